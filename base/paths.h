// The paths of this run, in one record filled once at process start: the executable's own
// path, the game folder from QUAVEN_GAME_DIR (else the executable's folder), the keys the game
// is locked by, and the user's folders. Start-up hands the game folder on to the file sources
// as a parameter (OpenFileSources); the other readers take it from here.
// On Linux the game folder is kept as the native path (UTF-8, '/' separators, ending in '/'),
// not lower-cased: file systems here are case-sensitive, and names inside the game are
// resolved case-insensitively below it by the disk file source.
#pragma once

constexpr int PATH_BUFFER_SIZE = 4096;

struct GamePaths {
    char exePath[PATH_BUFFER_SIZE];             // full path of the executable
    char gameFolder[PATH_BUFFER_SIZE];          // the game folder, ending in '/'
    char projectFolder[PATH_BUFFER_SIZE];       // the project folder (native, ending in '/'): the game folder or, in developer mode, the compiler's
    char instanceName[PATH_BUFFER_SIZE];        // the game's key: its folder, or the executable it is appended to, with every separator turned into ':'
    char folderInstanceName[PATH_BUFFER_SIZE];  // gameFolder likewise
    char appDataFolder[PATH_BUFFER_SIZE];       // the user's data folder (XDG data home)
    char documentsFolder[PATH_BUFFER_SIZE];     // the user's documents folder
};

extern GamePaths g_paths;

// The folder relative data names resolve in, as a working folder would: the project folder once
// start-up has set it (the game folder, or in developer mode the one the compiler named), the
// game folder before.
inline const char* ProjectFolder() { return g_paths.projectFolder[0] ? g_paths.projectFolder : g_paths.gameFolder; }

// What the other folders use of the paths: a read-only view, and the one setter the process
// entry and start-up fill them through, e.g. SetGamePath(&GamePaths::projectFolder, folder);
// the text is cut to fit.
inline const GamePaths& GamePathsView() { return g_paths; }
void SetGamePath(char (GamePaths::*path)[PATH_BUFFER_SIZE], const char* text);
