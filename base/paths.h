// The paths every other part builds on, recorded once at process start.
// On Linux the game folder is kept as the native path (UTF-8, '/' separators, ending in '/'),
// not lower-cased: file systems here are case-sensitive, and names inside the game are
// resolved case-insensitively below it by the disk file source.
#pragma once

constexpr int PATH_BUFFER_SIZE = 4096;

extern char g_exePath[PATH_BUFFER_SIZE];          // full path of the executable
extern char g_gameFolder[PATH_BUFFER_SIZE];       // the game folder, ending in '/'
extern char g_projectFolder[PATH_BUFFER_SIZE];    // the project folder (native, ending in '/'); the game folder or, in developer mode, the compiler's
extern char g_instanceName[PATH_BUFFER_SIZE];     // the game's key: its folder, or the executable it is appended to, with every separator turned into ':'
extern char g_folderInstanceName[PATH_BUFFER_SIZE];  // g_gameFolder likewise
extern char g_appDataFolder[PATH_BUFFER_SIZE];    // the user's data folder (XDG data home)
extern char g_documentsFolder[PATH_BUFFER_SIZE];  // the user's documents folder
