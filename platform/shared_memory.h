// Named shared memory between this process and a program it starts (POSIX shm objects), and
// the lock that keeps one exchange on a set of names at a time. Names are per user: two users'
// engines never see each other's blocks or lock.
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

// Creates the block name ("/Name") of size bytes, zeroed and mapped read-write, refusing a name
// that already exists, except that a block left behind by a run that ended without removing it
// is replaced when replaceLeftover is set (only for a caller holding the exchange lock, so no
// live owner can exist). False when it cannot be created or mapped.
bool PlatformCreateSharedMemory(const char* name, size_t size, bool replaceLeftover, SharedMemoryBlock* block);
// Opens an existing block and maps it whole (the started program's side). False when missing.
bool PlatformOpenSharedMemory(const char* name, SharedMemoryBlock* block);
// Unmaps and closes; a block created here is also removed. Safe on a block never opened.
void PlatformCloseSharedMemory(SharedMemoryBlock* block);

// True while the block name exists (created and not yet removed).
bool PlatformSharedMemoryExists(const char* name);

constexpr int EXCHANGE_LOCK_BUSY = -1;         // another process holds it: worth waiting for
constexpr int EXCHANGE_LOCK_UNAVAILABLE = -2;  // cannot be taken at all: waiting would never end
// Takes the exchange lock lockName ("/Name") without waiting: a descriptor (>= 0) to release,
// or one of the two codes above. The lock ends with its holder, however that ends.
int PlatformTryExchangeLock(const char* lockName);
void PlatformReleaseExchangeLock(int lock);

// 32-bit fields of a block written by the other side: read and written whole, with ordering,
// so a flag set after the data makes the data visible.
int32_t SharedLoadI32(const SharedMemoryBlock& block, size_t offset);
void SharedStoreI32(SharedMemoryBlock* block, size_t offset, int32_t value);
