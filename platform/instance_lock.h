// Single-instance locks: named, process-wide locks that another process can test, and a way to
// ask the holder of a name to bring its window to the front. A lock is an flock(2) on a file
// in the folder $XDG_RUNTIME_DIR/quaven (else /tmp/quaven-<euid>, or, when another user made
// that one first, $XDG_CACHE_HOME/quaven/locks or ~/.cache/quaven/locks); the kernel drops it
// when the process ends, so a crash never leaves a game locked. Names are engine texts of any length
// (paths with ':' for separators); the file name is derived from the name and is stable across
// runs. The folder is made with mode 0700 and the files with 0600; a folder or lock file that
// is not the effective user's own, or that others may write, is never used: another user could
// otherwise hold a planted lock for ever or point the folder somewhere else.
#pragma once

#include <string>

using PlatformInstanceLock = int;  // a file descriptor; -1 = not held

// Takes the named lock. Returns the lock, or -1 when another process holds it (alreadyHeld
// set) or the lock file cannot be made or used (alreadyHeld clear). When the folder or the
// lock file is refused because it is not the user's own, foreignPath (when given) names it;
// it is left empty otherwise.
PlatformInstanceLock PlatformAcquireInstanceLock(const char* name, bool* alreadyHeld,
                                                 std::string* foreignPath = nullptr);
// Releases a held lock; no effect on -1.
void PlatformReleaseInstanceLock(PlatformInstanceLock lock);
// The lock file of a name (tests inspect it).
std::string PlatformInstanceLockPath(const char* name);
// True when some process holds the named lock (a lock file that is not the user's own counts
// as not held: nothing of it is used).
bool PlatformIsInstanceLockHeld(const char* name);

// Starts answering raise requests for name: the event pump then reports each request as
// PLATFORM_EVENT_RAISE_REQUEST for window, including one left before the watch began.
// Replaces an earlier watch of the same window.
void PlatformWatchRaiseRequests(const char* name, int window);
// Stops all watches of window.
void PlatformStopRaiseWatch(int window);
// Asks the process watching name to raise its window (leaves a request it finds on its next
// pump). Returns false when the request could not be left.
bool PlatformRequestRaise(const char* name);
