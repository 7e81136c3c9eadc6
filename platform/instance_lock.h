// Single-instance locks: named, process-wide locks that another process can test, and a way to
// ask the holder of a name to bring its window to the front. A lock is an flock(2) on a file
// in the lock folder; the kernel drops it when the process ends, so a crash never leaves a game
// locked.
//
// The lock folder is one place per user, <home>/.cache/quaven/locks, where home is the password
// database's home of the effective user (for a user the database does not know, $HOME). Nothing
// else of the environment chooses it ($XDG_RUNTIME_DIR, $XDG_CACHE_HOME and $HOME of a known
// user play no part), so every start of the user's game looks in the same place: from a desktop
// launcher, a terminal reached through su or ssh, or a cron job alike. The runtime folder is
// never used: it comes and goes with login sessions while a game may still run.
//
// The place is judged after following its links, one level at a time through descriptors, so
// nothing can be swapped between the check and the use: the resolved lock folder must be the
// user's own and closed to writing by group and others; every folder the walk looks a name up
// in must be root's or the user's and not writable by others unless sticky (group-writable only
// when its group is the user's private group: named as the user, with no other member); a link
// must be root's or the user's and must not lead into a folder group or others may write. The
// missing levels below the home are made 0700, the files 0600, all through the descriptor of
// the folder that holds them. Names are engine texts of any length (paths with ':' for
// separators); the file name is derived from the name and is stable across runs.
#pragma once

#include <cstdint>
#include <string>

using PlatformInstanceLock = int;  // a file descriptor; -1 = not held

// Why the lock place, or a lock file in it, cannot be used.
enum InstanceLockFaultCause {
    INSTANCE_LOCK_FAULT_NONE = 0,
    INSTANCE_LOCK_FAULT_NOT_MADE,      // missing and cannot be made (or no home is known at all)
    INSTANCE_LOCK_FAULT_OWNER,         // another user's
    INSTANCE_LOCK_FAULT_OTHERS_WRITE,  // others may write it
    INSTANCE_LOCK_FAULT_GROUP_WRITE,   // its group may write it, and the group is not the user's alone
    INSTANCE_LOCK_FAULT_LINK,          // a link that leads where group or others may write
    INSTANCE_LOCK_FAULT_NOT_PLAIN,     // a lock or request file that is no plain file (a link, a folder, a FIFO)
};

struct InstanceLockFault {
    InstanceLockFaultCause cause = INSTANCE_LOCK_FAULT_NONE;
    std::string path;    // the folder, link or file at fault; "$HOME/.cache/quaven/locks" when no home is known
    uint32_t mode = 0;   // its permission bits (with the sticky bit), for the modes' causes
    uint32_t owner = 0;  // its owner, for INSTANCE_LOCK_FAULT_OWNER
};

// Takes the named lock. Returns the lock, or -1 when another process holds it (alreadyHeld
// set) or the place or the lock file cannot be made or used (alreadyHeld clear; fault, when
// given, says which folder or file and why).
PlatformInstanceLock PlatformAcquireInstanceLock(const char* name, bool* alreadyHeld, InstanceLockFault* fault = nullptr);
// Releases a held lock and removes its file (so the folder does not fill with the files of every
// game the user ever ran); no effect on -1.
void PlatformReleaseInstanceLock(PlatformInstanceLock lock);
// Starts answering raise requests for name: the event pump then reports each request as
// PLATFORM_EVENT_RAISE_REQUEST for window, including one left before the watch began.
// Replaces an earlier watch of the same window.
void PlatformWatchRaiseRequests(const char* name, int window);
// Stops all watches of window.
void PlatformStopRaiseWatch(int window);
// Asks the process watching name to raise its window (leaves a request it finds on its next
// pump). Returns false when the request could not be left.
bool PlatformRequestRaise(const char* name);
