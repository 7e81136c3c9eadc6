// The file commands' reach on disk: which folders a script's file name may name, and every
// change or look they make there (reading, writing through a replacement, copying, deleting,
// creating and removing folders, sizes). Names are Shift-JIS with '\\' or '/' separators, as the
// game's authors wrote them. A relative name lies below the first allowed folder (the game
// folder); an absolute one must lie below one of the allowed folders as its text says. ".."
// components, drive names and names outside every allowed folder are refused, and so is every
// symbolic link whose target lies outside the folder it was reached from: each operation opens
// its target relative to the allowed folder's own descriptor with the kernel keeping the walk
// beneath it (openat2 RESOLVE_BENEATH; a realpath check where the kernel lacks openat2), so a
// link cannot carry a read, a write or a delete out. Existing components match
// case-insensitively as ResolveGameFileName does; the leading components that spell an allowed
// folder case-blindly are taken as that folder spells them. No shell is ever used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The folders file commands may reach, as native paths; relative names resolve below the first.
// Empty entries and the file system's root are never allowed.
using FileRoots = std::vector<std::string>;

// Resolution of a name that lies outside every allowed folder, or leaves one through a link.
constexpr int ROOTED_REFUSED = -1;

// A name resolved below one allowed folder. The folder stays open, so every operation acts below
// that very folder even when a link above it changes meanwhile.
struct RootedPath {
    int rootFd = -1;          // the allowed folder (O_PATH)
    std::string rootFolder;   // its native path, ending in '/'
    std::string relative;     // below it, '/' separators, existing entries as spelled on disk; empty: the folder itself
    bool exists = false;      // the entry exists (links inside followed)
    bool parentExists = false;  // every folder above the entry exists
    RootedPath() = default;
    RootedPath(RootedPath&& other) noexcept;
    RootedPath& operator=(RootedPath&& other) noexcept;
    RootedPath(const RootedPath&) = delete;
    RootedPath& operator=(const RootedPath&) = delete;
    ~RootedPath();
};

// Resolves sjisName below roots. ROOTED_REFUSED, or the kind of the entry (NATIVE_MISSING,
// NATIVE_FILE, NATIVE_FOLDER; devices and pipes are NATIVE_MISSING with exists set). When more
// than one allowed folder holds the name's text, the first that resolves it without refusal wins.
int ResolveRootedPath(const FileRoots& roots, const char* sjisName, RootedPath* out);

// The same for a native UTF-8 name ('/' separators), such as a path built from the text of a
// folder the engine named itself.
int ResolveRootedNativeName(const FileRoots& roots, const std::string& utf8Name, RootedPath* out);

// Creates every missing folder of the native path utf8Folder below roots, each as spelled there
// (an existing folder of another case is used). False when refused or a folder cannot be made.
bool CreateRootedNativeFolders(const FileRoots& roots, const std::string& utf8Folder);

// The native path of a resolved entry, to hand to another program.
std::string RootedNativePath(const RootedPath& path);

// Opens a resolved entry (flags of open(2) without O_CREAT); the descriptor or -1.
int OpenRootedFile(const RootedPath& path, int flags);

// The whole contents of a regular file; false when it is refused, missing or unreadable.
bool ReadRootedFile(const FileRoots& roots, const char* sjisName, std::vector<uint8_t>* bytes);

// Size of a regular file, or -1 (refused, missing, not a file).
int64_t RootedFileSize(const FileRoots& roots, const char* sjisName);

// A file about to be written whole through the replacement service: folderFd holds the folder
// it goes into open, and path names the file through that descriptor, so the replacement lands
// in that folder whatever happens to the links above it.
struct RootedWriteTarget {
    int folderFd = -1;
    std::string path;
    RootedWriteTarget() = default;
    RootedWriteTarget(const RootedWriteTarget&) = delete;
    RootedWriteTarget& operator=(const RootedWriteTarget&) = delete;
    ~RootedWriteTarget();
};

// Prepares writing sjisName: the folders above it must exist, the last component is taken as
// written unless an entry of that name exists under another letter case. An existing entry
// that is not a regular file (a folder, a device, a link leading out) is refused. False when
// refused or a folder above is missing.
bool PrepareRootedWrite(const FileRoots& roots, const char* sjisName, RootedWriteTarget* target);
// The same for an entry already resolved (whatever it is; the caller judges that).
bool PrepareRootedWriteAt(const RootedPath& path, RootedWriteTarget* target);

// Creates each folder of sjisPath up to its last separator (existing ones are kept). False
// when the path is refused or a folder cannot be made.
bool CreateRootedFolders(const FileRoots& roots, const char* sjisPath);

// Copies a regular file onto another name, replacing the target only when the whole copy was
// written (see file_replace.h). Never copies onto a folder or onto the source itself.
bool CopyRootedFile(const FileRoots& roots, const char* sjisFrom, const char* sjisTo);

// Deletes the entry sjisName names when it is not a folder. A link is removed itself; what it
// points to is never touched.
bool DeleteRootedFile(const FileRoots& roots, const char* sjisName);

// Removes the folder sjisPath names when it is empty (a link to a folder is not removed).
bool RemoveRootedFolder(const FileRoots& roots, const char* sjisPath);

// The program that opens documents and addresses with their associated programs on this
// system (xdg-open), or empty when none is installed.
std::string PlatformDocumentOpener();
