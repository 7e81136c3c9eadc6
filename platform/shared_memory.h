// Named shared memory between this process and a program it starts (POSIX shm objects), and
// the lock that keeps one exchange on a set of names at a time. Names are per user: two users'
// engines never see each other's blocks or lock. The names are still predictable and the shm
// folder is shared by every user of the machine, so nothing found under them is used unless it
// is the user's own: owned by the effective user and writable by nobody else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SharedMemoryBlock {
    std::string name;
    int fd = -1;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool owner = false;  // created here: removed again on close
};

// What creating or opening a block came to.
enum SharedMemoryResult : int32_t {
    SHARED_MEMORY_OK = 0,
    SHARED_MEMORY_MISSING,  // no block of that name (opening only)
    SHARED_MEMORY_FAILED,   // the system refused to create, size or map it
    SHARED_MEMORY_NOT_OWN,  // a block of that name belongs to another user, or others may write it
};

// Creates the block name ("/Name") of size bytes, zeroed and mapped read-write (mode 0600),
// refusing a name that already exists, except that a block of the user's own left behind by a
// run that ended without removing it is replaced when replaceLeftover is set (only for a
// caller holding the exchange lock, so no live owner can exist). Another user's block is never
// touched: SHARED_MEMORY_NOT_OWN.
SharedMemoryResult PlatformCreateSharedMemory(const char* name, size_t size, bool replaceLeftover,
                                              SharedMemoryBlock* block);
// Opens an existing block of the user's own and maps it whole (the started program's side).
SharedMemoryResult PlatformOpenSharedMemory(const char* name, SharedMemoryBlock* block);
// Unmaps and closes; a block created here is also removed. Safe on a block never opened.
void PlatformCloseSharedMemory(SharedMemoryBlock* block);

// True while the block name exists (created and not yet removed), whoever made it.
bool PlatformSharedMemoryExists(const char* name);
// The file the system keeps the per-user object name ("/Name") in: "/dev/shm/Name.<euid>".
std::string PlatformSharedMemoryPath(const char* name);

constexpr int EXCHANGE_LOCK_BUSY = -1;         // another process holds it: worth waiting for
constexpr int EXCHANGE_LOCK_UNAVAILABLE = -2;  // cannot be taken at all: waiting would never end
constexpr int EXCHANGE_LOCK_NOT_OWN = -3;      // the lock object is another user's, or others may write it
// Takes the exchange lock lockName ("/Name") without waiting: a descriptor (>= 0) to release,
// or one of the codes above. The lock ends with its holder, however that ends.
int PlatformTryExchangeLock(const char* lockName);
void PlatformReleaseExchangeLock(int lock);

// 32-bit fields of a block written by the other side: read and written whole, with ordering,
// so a flag set after the data makes the data visible.
int32_t SharedLoadI32(const SharedMemoryBlock& block, size_t offset);
void SharedStoreI32(SharedMemoryBlock* block, size_t offset, int32_t value);
