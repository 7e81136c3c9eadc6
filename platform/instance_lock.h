// Single-instance locks: named, process-wide locks that another process can test, and a way to
// ask the holder of a name to bring its window to the front. A lock is an flock(2) on a file
// under $XDG_RUNTIME_DIR (else /tmp/quaven-<uid>); the kernel drops it when the process ends,
// so a crash never leaves a game locked. Names are engine texts of any length (paths with ':'
// for separators); the file name is derived from the name and is stable across runs.
#pragma once

#include <string>

using PlatformInstanceLock = int;  // a file descriptor; -1 = not held

// Takes the named lock. Returns the lock, or -1 when another process holds it (alreadyHeld
// set) or the lock file cannot be made (alreadyHeld clear).
PlatformInstanceLock PlatformAcquireInstanceLock(const char* name, bool* alreadyHeld);
// Releases a held lock; no effect on -1.
void PlatformReleaseInstanceLock(PlatformInstanceLock lock);
// The lock file of a name (tests inspect it).
std::string PlatformInstanceLockPath(const char* name);
// True when some process holds the named lock.
bool PlatformIsInstanceLockHeld(const char* name);

// Starts answering raise requests for name: the event pump then reports each request as
// PLATFORM_EVENT_RAISE_REQUEST for window. Replaces an earlier watch of the same window.
void PlatformWatchRaiseRequests(const char* name, int window);
// Stops all watches of window.
void PlatformStopRaiseWatch(int window);
// Asks the process watching name to raise its window (leaves a request it finds on its next
// pump). Returns false when the request could not be left.
bool PlatformRequestRaise(const char* name);
