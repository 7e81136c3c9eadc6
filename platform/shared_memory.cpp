// Named shared memory through shm_open and mmap, and the exchange lock as flock on a shm object.
// Every object is checked after it is opened (fstat on the open descriptor, so what is checked
// is what is used): another local user can make an object under any name in the shared shm
// folder, and a block or lock planted there must be refused, not filled, read or waited on.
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

// Why the object scoped could not be opened: a link (O_NOFOLLOW refuses it), a folder, or a
// block that the user's own mode 0600 would have let them open is no block of the user's own,
// whoever planted it; anything else is the system's refusal.
SharedMemoryResult OpenFailure(int error, const std::string& scoped) {
    if (error == ENOENT) return SHARED_MEMORY_MISSING;
    if (error == EACCES || error == ELOOP || error == EISDIR) return SHARED_MEMORY_NOT_OWN;
    // The C library answers a folder with EINVAL, as it answers a name it refuses: whatever
    // stands under the name is not a block.
    struct stat st;
    if (error == EINVAL && lstat(("/dev/shm" + scoped).c_str(), &st) == 0) return SHARED_MEMORY_NOT_OWN;
    return SHARED_MEMORY_FAILED;
}

// The user's own and writable by nobody else.
bool IsOwnPrivateObject(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MapBlock(int fd, size_t size, SharedMemoryBlock* block) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    block->fd = fd;
    block->data = static_cast<uint8_t*>(p);
    block->size = size;
    return true;
}

// A planted FIFO must not hold an open until someone writes to it: O_NONBLOCK (which changes
// nothing for a real block), and the check after the open refuses it.
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr int CREATE_FLAGS = OPEN_FLAGS | O_RDWR | O_CREAT | O_EXCL;

// A block that already exists under scoped: removed when it is a leftover of the user's own;
// NOT_OWN when someone else made it (it stays where it is); OK when it went away meanwhile.
SharedMemoryResult RemoveOwnLeftover(const std::string& scoped) {
    int old = shm_open(scoped.c_str(), OPEN_FLAGS | O_RDONLY, 0);
    if (old < 0) {
        const SharedMemoryResult why = OpenFailure(errno, scoped);
        return why == SHARED_MEMORY_MISSING ? SHARED_MEMORY_OK : why;
    }
    const bool own = IsOwnPrivateObject(old);
    close(old);
    if (!own) return SHARED_MEMORY_NOT_OWN;
    shm_unlink(scoped.c_str());
    return SHARED_MEMORY_OK;
}

}  // namespace

std::string PlatformSharedMemoryPath(const char* name) { return "/dev/shm" + UserScopedName(name ? name : ""); }

SharedMemoryResult PlatformCreateSharedMemory(const char* name, size_t size, bool replaceLeftover,
                                              SharedMemoryBlock* block) {
    PlatformCloseSharedMemory(block);
    if (!name || size == 0) return SHARED_MEMORY_FAILED;
    std::string scoped = UserScopedName(name);
    int fd = shm_open(scoped.c_str(), CREATE_FLAGS, 0600);
    if (fd < 0 && errno == EEXIST && replaceLeftover) {
        SharedMemoryResult removed = RemoveOwnLeftover(scoped);
        if (removed != SHARED_MEMORY_OK) return removed;
        fd = shm_open(scoped.c_str(), CREATE_FLAGS, 0600);
    }
    if (fd < 0) return SHARED_MEMORY_FAILED;
    // Made here with O_EXCL, so it is ours; the check costs one call and holds whatever the
    // umask or the system did.
    if (!IsOwnPrivateObject(fd)) {
        close(fd);
        shm_unlink(scoped.c_str());
        return SHARED_MEMORY_NOT_OWN;
    }
    block->name = scoped;
    block->owner = true;
    // A fresh object reads as zeros once it has its size.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || !MapBlock(fd, size, block)) {
        close(fd);
        shm_unlink(scoped.c_str());
        *block = SharedMemoryBlock{};
        return SHARED_MEMORY_FAILED;
    }
    return SHARED_MEMORY_OK;
}

SharedMemoryResult PlatformOpenSharedMemory(const char* name, SharedMemoryBlock* block) {
    PlatformCloseSharedMemory(block);
    if (!name) return SHARED_MEMORY_MISSING;
    std::string scoped = UserScopedName(name);
    int fd = shm_open(scoped.c_str(), OPEN_FLAGS | O_RDWR, 0);
    if (fd < 0) return OpenFailure(errno, scoped);
    if (!IsOwnPrivateObject(fd)) {
        close(fd);
        return SHARED_MEMORY_NOT_OWN;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || !MapBlock(fd, static_cast<size_t>(st.st_size), block)) {
        close(fd);
        return SHARED_MEMORY_FAILED;
    }
    block->name = scoped;
    block->owner = false;
    return SHARED_MEMORY_OK;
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
    const std::string scoped = UserScopedName(lockName);
    int fd = shm_open(scoped.c_str(), OPEN_FLAGS | O_RDWR | O_CREAT, 0600);
    if (fd < 0) return OpenFailure(errno, scoped) == SHARED_MEMORY_NOT_OWN ? EXCHANGE_LOCK_NOT_OWN : EXCHANGE_LOCK_UNAVAILABLE;
    // A lock another user made could be held by them for ever.
    if (!IsOwnPrivateObject(fd)) {
        close(fd);
        return EXCHANGE_LOCK_NOT_OWN;
    }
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
    const std::string scoped = UserScopedName(name);
    int fd = shm_open(scoped.c_str(), OPEN_FLAGS | O_RDONLY, 0);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return OpenFailure(errno, scoped) == SHARED_MEMORY_NOT_OWN;  // there, but not openable by this user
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
