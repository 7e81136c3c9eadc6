// Game file names at the platform edge. The engine names files in Shift-JIS with '\\'
// separators, as the game's authors wrote them on Windows; here they become native UTF-8 paths
// below the game folder, found case-insensitively because game data made on Windows never
// matches the case of its own file names exactly. Nothing above this layer touches native paths.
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
// empty for the working folder). Each component matches an existing entry exactly or, failing
// that, under ASCII case folding (the byte-smallest such entry wins, so the answer never depends
// on directory order). A name that is absolute, names a drive, or has a ".." component never
// leaves the game folder: it is missing. Returns the kind found; *nativePath is set when found.
int ResolveGameFileName(const std::string& gameFolder, const char* sjisName, std::string* nativePath);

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

// Makes the native path held by the environment variable name absolute against the working
// folder, joined as written (an unset, empty or absolute value stays), so that the process
// and every program it starts find the same file after the working folder changes. Call it
// before any thread starts.
void AnchorPathVariable(const char* name);

// Size of a regular file, or -1.
int64_t NativeFileSize(const std::string& nativePath);

struct FolderEntry {
    std::string name;  // native UTF-8
    bool isFolder = false;
};

// The entries of a folder without "." and "..", sorted by name bytes so scans are repeatable.
// False when the folder cannot be read.
bool ListNativeFolder(const std::string& nativeFolder, std::vector<FolderEntry>* entries);

// ASCII case-insensitive equality of two native names.
bool NativeNamesEqualNoCase(const std::string& a, const std::string& b);
