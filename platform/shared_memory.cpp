// Named shared memory through shm_open and mmap, and the exchange lock as flock on a shm object.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Shared-memory names are one namespace for the whole machine, but an exchange belongs to one
// user: another user's objects (mode 0600) could neither be opened nor locked, and a start would
// wait for a compiler that is not there. Each user gets names of their own.
std::string UserScopedName(const char* name) {
    return std::string(name) + "." + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool MapBlock(int fd, size_t size, SharedMemoryBlock* block) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    block->fd = fd;
    block->data = static_cast<uint8_t*>(p);
    block->size = size;
    return true;
}

}  // namespace

bool PlatformCreateSharedMemory(const char* name, size_t size, bool replaceLeftover, SharedMemoryBlock* block) {
    PlatformCloseSharedMemory(block);
    if (!name || size == 0) return false;
    std::string scoped = UserScopedName(name);
    int fd = shm_open(scoped.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && replaceLeftover) {
        shm_unlink(scoped.c_str());
        fd = shm_open(scoped.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    block->name = scoped;
    block->owner = true;
    // A fresh object reads as zeros once it has its size.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || !MapBlock(fd, size, block)) {
        close(fd);
        shm_unlink(scoped.c_str());
        *block = SharedMemoryBlock{};
        return false;
    }
    return true;
}

bool PlatformOpenSharedMemory(const char* name, SharedMemoryBlock* block) {
    PlatformCloseSharedMemory(block);
    if (!name) return false;
    std::string scoped = UserScopedName(name);
    int fd = shm_open(scoped.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || !MapBlock(fd, static_cast<size_t>(st.st_size), block)) {
        close(fd);
        return false;
    }
    block->name = scoped;
    block->owner = false;
    return true;
}

void PlatformCloseSharedMemory(SharedMemoryBlock* block) {
    if (block->data) munmap(block->data, block->size);
    if (block->fd >= 0) close(block->fd);
    if (block->owner && !block->name.empty()) shm_unlink(block->name.c_str());
    *block = SharedMemoryBlock{};
}

int PlatformTryExchangeLock(const char* lockName) {
    // The lock object is never removed: removing it would let a late comer lock a new object
    // while an earlier one still holds the old.
    if (!lockName) return EXCHANGE_LOCK_UNAVAILABLE;
    int fd = shm_open(UserScopedName(lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return EXCHANGE_LOCK_UNAVAILABLE;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? EXCHANGE_LOCK_BUSY : EXCHANGE_LOCK_UNAVAILABLE;
    }
    return fd;
}

bool PlatformSharedMemoryExists(const char* name) {
    if (!name) return false;
    int fd = shm_open(UserScopedName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void PlatformReleaseExchangeLock(int lock) {
    if (lock >= 0) close(lock);
}

int32_t SharedLoadI32(const SharedMemoryBlock& block, size_t offset) {
    if (!block.data || offset % 4 != 0 || offset + 4 > block.size) return 0;
    return __atomic_load_n(reinterpret_cast<int32_t*>(block.data + offset), __ATOMIC_ACQUIRE);
}

void SharedStoreI32(SharedMemoryBlock* block, size_t offset, int32_t value) {
    if (!block->data || offset % 4 != 0 || offset + 4 > block->size) return;
    __atomic_store_n(reinterpret_cast<int32_t*>(block->data + offset), value, __ATOMIC_RELEASE);
}
