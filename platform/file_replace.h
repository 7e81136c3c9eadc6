// Replacing a file as a whole: the new contents go to a temporary file beside the target, which
// is flushed to the disk and renamed over the target only when complete, so a crash, a full
// disk or a file-size limit leaves either the old file or the new one, never a mix. The
// temporary names carry the writing process's id, so that temporaries a killed process left
// behind can be told apart from anyone else's files and from writes still under way.
#pragma once

#include <cstddef>
#include <string>

// The permissions the finished file gets when none are given: the target's own, or those a
// plain create gives (0666 less the umask) for a new file.
constexpr int PLATFORM_REPLACE_KEEP_MODE = -1;

// One replacement under way. Destroying it before a commit abandons it.
struct PlatformFileReplace {
    std::string target;
    std::string temp;
    int fd = -1;  // the temporary file, open for writing; -1 once committed or abandoned
    PlatformFileReplace() = default;
    PlatformFileReplace(const PlatformFileReplace&) = delete;
    PlatformFileReplace& operator=(const PlatformFileReplace&) = delete;
    ~PlatformFileReplace();
};

// Creates the temporary file beside target (mode: permission bits, or PLATFORM_REPLACE_KEEP_MODE).
// Before that, the temporaries that ended processes left in the folder are removed. Returns 0, or the errno of the failure (nothing is left behind).
int PlatformBeginReplace(PlatformFileReplace* file, const std::string& target, int mode);
// Writes all of data at the temporary file's current position. Returns 0 or an errno (ENOSPC
// when the system takes no more bytes). The replacement stays open either way.
int PlatformReplaceWrite(PlatformFileReplace* file, const void* data, size_t size);
// Flushes the temporary file to the disk, closes it, renames it over the target and flushes
// the folder. Returns 0, or the errno of the failed step (the temporary is then removed and
// the target is as it was).
int PlatformCommitReplace(PlatformFileReplace* file);
// Closes and removes the temporary file; the target is untouched. No effect once committed.
void PlatformAbandonReplace(PlatformFileReplace* file);

// Removes from folder the temporaries of replacements whose process has ended: only regular
// files of this user whose names have our temporary form and name a process that no longer
// runs. Returns how many were removed.
int PlatformRemoveLeftoverTemps(const std::string& folder);
