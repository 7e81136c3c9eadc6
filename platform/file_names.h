// Game file names at the platform edge. The engine names files in Shift-JIS with '\\'
// separators, as the game's authors wrote them on Windows; here they become native UTF-8 paths
// below the game folder, found case-insensitively because game data made on Windows never
// matches the case of its own file names exactly. Nothing above this layer touches native paths.
//
// The one rule every lookup on disk follows (file sources, saves, the file commands, movies,
// developer mode): an existing entry is found whatever its case; when several entries of a
// folder differ only in case, the one spelled exactly as asked wins, else the byte-smallest
// name, so the answer never depends on directory order. A missing entry is made as the caller
// spells it, inside the existing folder that matched. The exact name is always tried first;
// a folder is scanned only when it is missing, and nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum NativeFileKind : int {
    NATIVE_MISSING = 0,
    NATIVE_FILE = 1,
    NATIVE_FOLDER = 2,
};

// Resolves sjisName ('\\' or '/' separators) below gameFolder (a native path ending in '/', or
// empty for the working folder), each component by the rule above. A name that is absolute,
// names a drive, or has a ".." component never leaves the game folder: it is missing. Returns
// the kind found; *nativePath is set when found.
int ResolveGameFileName(const std::string& gameFolder, const char* sjisName, std::string* nativePath);

// The same for a native UTF-8 name ('/' separators) below folder.
int ResolveNativeName(const std::string& folder, const std::string& utf8Name, std::string* nativePath);

// The entry of the open folder (any descriptor of it, O_PATH too) whose name equals name by the
// rule above, or empty when there is none. The only place a folder is scanned for a name.
std::string FindFolderEntryNoCase(int folderFd, const std::string& name);

// Kind of an existing native path (symbolic links followed).
int NativePathKind(const std::string& nativePath);

// True when a regular file exists there and this process may read it (opened without waiting).
bool NativeFileReadable(const std::string& nativePath);

// True when a file can be created in the folder (a native path ending in '/'): one is made
// and removed again.
bool NativeFolderWritable(const std::string& nativeFolder);

// The absolute form of a native path: resolved through links when it exists, else joined to
// the working folder as written.
std::string NativeAbsolutePath(const std::string& nativePath);

// Makes the native paths held by the environment variables names[0..count) absolute against
// the working folder of this moment, joined as written (an unset, empty or absolute value
// stays), so that the process and every program it starts find the same files after the
// working folder changes. Call it before any thread starts.
void AnchorPathVariables(const char* const* names, size_t count);

struct FolderEntry {
    std::string name;  // native UTF-8
    bool isFolder = false;
};

// The entries of a folder without "." and "..", sorted by name bytes so scans are repeatable.
// False when the folder cannot be read.
bool ListNativeFolder(const std::string& nativeFolder, std::vector<FolderEntry>* entries);

// Equality of two native names as the system the games were made on compares them: ASCII,
// Latin-1, Greek, Cyrillic and full-width Latin letters are equal to their other case; every
// other character (kana and kanji have no case) must match byte for byte.
bool NativeNamesEqualNoCase(const std::string& a, const std::string& b);
