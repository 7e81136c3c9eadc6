// Opening files that a game folder or a player's save folder supplies. Such a path may name a
// FIFO, a device or a socket (by mistake or by malice); opening one of those for reading waits
// for a writer that may never come, and reading a device may never end. Every open of game or
// save data goes through here: the open itself never waits, and only a regular file is handed
// back.
#pragma once

#include <cstdio>
#include <string>

// Opens a regular file read-only (close-on-exec, blocking reads). Returns the descriptor, or -1
// with *err (when given) set: the open's own errno, EISDIR for a folder, ENXIO for any other
// file that is not a regular file (the code open gives for a FIFO it cannot open at once).
int PlatformOpenRegularFile(const std::string& nativePath, int* err = nullptr);

// Opens relative below the folder folderFd holds, never leaving it: ".." and absolute link
// targets, and links that climb out, fail with EXDEV; links through /proc with ELOOP. Where the
// kernel lacks openat2 a realpath check stands in. The descriptor, or minus the errno.
int PlatformOpenBeneath(int folderFd, const std::string& relative, int flags);

// PlatformOpenRegularFile for a file that must stay in its folder: a link that leads out of
// the folder nativePath names is refused with EXDEV (or ELOOP); links within it are followed.
int PlatformOpenRegularFileInFolder(const std::string& nativePath, int* err = nullptr);

// The same as a stdio stream for binary reading ("rb"), or null with *err set likewise.
std::FILE* PlatformOpenRegularStream(const std::string& nativePath, int* err = nullptr);
