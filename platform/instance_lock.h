// Single-instance locks: named, process-wide locks that another process can test, and a way to
// ask the holder of a name to bring its window to the front. A lock is an flock(2) on a file
// in the lock folder; the kernel drops it when the process ends, so a crash never leaves a game
// locked. The lock folder is $XDG_RUNTIME_DIR/quaven when the runtime folder is the user's own
// and no one else may write it, else $XDG_CACHE_HOME/quaven/locks (else ~/.cache/quaven/locks);
// never a shared folder such as /tmp, where another user could make or remove the name first
// and so decide which folder one start looks in and the next one. The place is chosen on the
// first use for an environment and kept. Every folder from the user's own ($XDG_RUNTIME_DIR,
// $XDG_CACHE_HOME or $HOME) down to the lock folder must be the effective user's, closed to
// writing by group and others and no link, in a folder no one else may rename it out of; the
// missing ones are made 0700, the files 0600. Names are engine texts of any length (paths with
// ':' for separators); the file name is derived from the name and is stable across runs.
#pragma once

#include <string>

using PlatformInstanceLock = int;  // a file descriptor; -1 = not held

// Takes the named lock. Returns the lock, or -1 when another process holds it (alreadyHeld
// set) or the lock file cannot be made or used (alreadyHeld clear). The folder or lock file at
// fault is named (when the string is given): foreignPath when it is refused as not the user's
// own, unmadePath when it cannot be made (with no place known at all, the text
// "$HOME/.cache/quaven/locks"); each is left empty otherwise.
PlatformInstanceLock PlatformAcquireInstanceLock(const char* name, bool* alreadyHeld,
                                                 std::string* foreignPath = nullptr,
                                                 std::string* unmadePath = nullptr);
// Releases a held lock; no effect on -1.
void PlatformReleaseInstanceLock(PlatformInstanceLock lock);
// The lock file of a name (tests inspect it); empty when no place is known.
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
