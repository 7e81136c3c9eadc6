// The single-instance scheme. One installed engine runs many games, and each game only once:
// every lock is keyed by the game (its folder, or for a game appended to a copy of the engine,
// that copy). A start-up lock guards the moment of starting, the game lock and then the folder
// lock keep a second start of the same game out, and that start asks the first to come
// forward. Every refusal to start says why on stderr.
#pragma once

#include <cstdint>
#include <string>

#include "platform/instance_lock.h"

enum InstanceLockSlot { INSTANCE_LOCK_STARTUP = 0, INSTANCE_LOCK_PATH = 1, INSTANCE_LOCK_FOLDER = 2 };

// What taking a lock came to: taken, held by another start of the game (which was asked to
// come forward, or which did not finish starting in time), failed (reported with its code), or
// ended by a termination signal while waiting (the user's quit: nothing reported).
enum class LockResult { TAKEN, HELD, FAILED, ENDED };

// The key of a game's locks and raise requests: its folder, or the executable when the game is
// appended to it, with every separator turned into ':'.
std::string GameInstanceKey(const char* exePath, const char* gameFolder, bool appended);
// The name of one slot's lock for a key (each slot has a lock file of its own).
std::string InstanceLockName(int slot, const char* key);
// Asks the running instance whose main window watches name to come to the front.
void ActivateExistingInstance(const char* name);
void ReleaseInstanceMutex(int slot);
void ReleaseInstanceMutexes();
// The start-up lock, waited for while another start of the game holds it (at most 10 s; a
// termination signal ends the wait at once with ENDED); then the game lock, after which the
// start-up lock is let go. HELD: another instance runs (asked to come to the front). Every lock
// is released unless TAKEN.
LockResult TakeStartupLocks();
// The folder lock of start-up: TAKEN (the path lock is then released), HELD another instance
// runs here (it has been asked to come to the front), FAILED after a report. Every lock is
// released unless it was taken.
LockResult AcquireFolderInstanceLock();
