// Replacing a file as a whole: the new contents go to a temporary file beside the target, which
// is flushed to the disk and renamed over the target only when complete, and the folder is
// flushed after the rename, so a crash, a power cut, a full disk or a file-size limit leaves
// either the old file or the new one, never a mix. The temporary names are short (a target
// name may use nearly all of the 255 bytes a folder entry allows) and carry the writing
// process's id, so that temporaries a killed process left behind can be told apart from anyone
// else's files and from writes still under way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// The permissions the finished file gets when none are given: the target's own, or those a
// plain create gives (0666 less the umask) for a new file.
constexpr int PLATFORM_REPLACE_KEEP_MODE = -1;

// The system calls a replacement makes, in one record: what reaches the disk, and in which
// order, is then visible at one place (a replacement is only as safe as that order: the data is
// flushed before the rename, the folder after it). Each entry has the contract of the system
// call it names; errors come back in errno.
struct PlatformReplaceSystemCalls {
    int (*makeTemp)(char* pattern, int flags);  // mkostemp
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*sync)(int fd);                                                      // fsync
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*openFolder)(const char* path);  // open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
    int (*unlink)(const char* path);
};
extern PlatformReplaceSystemCalls g_replaceSystemCalls;

// One replacement under way. Destroying it before a commit abandons it.
struct PlatformFileReplace {
    std::string target;
    std::string temp;
    int fd = -1;  // the temporary file, open for writing; -1 once committed or abandoned
    bool stream = false;  // fd is the target itself, a device or a pipe (PlatformBeginOutput)
    PlatformFileReplace() = default;
    PlatformFileReplace(const PlatformFileReplace&) = delete;
    PlatformFileReplace& operator=(const PlatformFileReplace&) = delete;
    ~PlatformFileReplace();
};

// Creates the temporary file beside target (mode: permission bits, or PLATFORM_REPLACE_KEEP_MODE).
// Before that, the temporaries that ended processes left in the folder are removed. Returns 0,
// or the errno of the failure (nothing is left behind); a target that exists and is not a
// regular file is refused (EISDIR for a folder, EINVAL for a device or a pipe).
int PlatformBeginReplace(PlatformFileReplace* file, const std::string& target, int mode);
// The same for an output a run was asked to write, which may also name a device or a pipe
// (/dev/stdout, a FIFO a check reads): such a target is opened (PlatformOpenOutput) and written
// straight through, as it holds no file that could be left half written. A folder is refused
// (EISDIR); a FIFO that nobody reads, EPIPE at once.
int PlatformBeginOutput(PlatformFileReplace* file, const std::string& target, int mode);
// Opens target for writing (O_WRONLY plus flags, e.g. O_CREAT | O_TRUNC, a new file made with
// mode) without waiting for a reader: a FIFO that no process has open for reading is an output
// that cannot be written, EPIPE at once, where a plain open would wait for ever. Writes on the
// descriptor block as usual. Returns the descriptor, or -1 with *err set to the errno.
int PlatformOpenOutput(const std::string& target, int flags, int mode, int* err);
// Writes all of data at the temporary file's current position. Returns 0 or an errno (ENOSPC
// when the system takes no more bytes, EFBIG past the file-size limit). The replacement stays
// open either way.
int PlatformReplaceWrite(PlatformFileReplace* file, const void* data, size_t size);
// Flushes the temporary file to the disk, closes it, renames it over the target and flushes
// the folder. Returns 0, or the errno of the failed step: before the rename the temporary is
// removed and the target is as it was; a failed flush of the folder leaves the new contents in
// place but not yet safe from a power cut, and is reported all the same.
int PlatformCommitReplace(PlatformFileReplace* file);
// Closes and removes the temporary file; the target is untouched. No effect once committed.
void PlatformAbandonReplace(PlatformFileReplace* file);

// Removes from folder the temporaries of replacements whose process has ended: only regular
// files of this user whose names have our temporary form and name a process that no longer
// runs. Returns how many were removed.
int PlatformRemoveLeftoverTemps(const std::string& folder);

// Setting a damaged file aside under a name of its own before a new file takes its place, so
// that nothing a player made is ever deleted by the engine. A second name never replaces an
// existing file: it is a hard link, or, on a file system without hard links, a rename that
// refuses to replace (renameat2 RENAME_NOREPLACE).

// Gives the regular file at nativePath a second name beside it: nativePath + suffix, or, when
// that is taken, nativePath + suffix + ".2", ".3" and so on (up to ".999"). No existing file is
// ever replaced. The file keeps its first name too, until the caller renames something over it
// (or removes that name itself). Returns 0 with *keptAs set to the new name, or an errno.
int PlatformKeepFileAside(const std::string& nativePath, const char* suffix, std::string* keptAs);

// Takes back what PlatformKeepFileAside did when the caller's new file could not be put in its
// place: the file is again under its first name only. 0 or an errno.
int PlatformUndoKeepAside(const std::string& nativePath, const std::string& keptAs);
