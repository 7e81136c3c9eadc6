// Changing files below a game folder for the file commands: naming a file that may not exist
// yet, creating folders, copying, deleting and removing empty folders. Names are Shift-JIS with
// '\\' or '/' separators, as the game's authors wrote them; they never leave the folder given
// (absolute names, drives and ".." are refused), and every existing component is matched
// case-insensitively as ResolveGameFileName does. No shell is ever used.
#pragma once

#include <string>

// The native path of a file that may not exist yet: the folders above it must exist (matched
// case-insensitively), the last component is taken as written unless an entry of that name
// already exists under another letter case. False when the name is refused or a folder above
// it is missing.
bool ResolveNewGameFileName(const std::string& baseFolder, const char* sjisName, std::string* nativePath);

// Creates each folder of sjisPath below baseFolder up to its last separator (existing ones are
// kept). False when the path is refused or a folder cannot be made.
bool CreateGameFolders(const std::string& baseFolder, const char* sjisPath);

// Copies a regular file, replacing the target only when the whole copy was written (see
// file_replace.h). Never copies onto a folder or onto the source itself.
bool PlatformCopyFile(const std::string& fromNative, const std::string& toNative);

// Deletes a regular file (never a folder). Removes a folder only when it is empty.
bool PlatformDeleteFile(const std::string& nativePath);
bool PlatformRemoveEmptyFolder(const std::string& nativePath);

// The program that opens documents and addresses with their associated programs on this
// system (xdg-open), or empty when none is installed.
std::string PlatformDocumentOpener();
