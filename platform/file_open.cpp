// Opens that never wait on a FIFO or a device.
#include "platform/file_open.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// Set once the kernel answered ENOSYS: from then on the realpath check stands in.
std::atomic<bool> openat2Missing{false};

// A concurrent rename can make openat2 give up with EAGAIN; a few tries settle it.
constexpr int OPENAT2_TRIES = 8;

// The realpath of the folder the descriptor holds, ending in '/'.
std::string FolderRealPath(int folderFd) {
    char resolved[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
    const ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
    if (n <= 0) return {};
    std::string path(resolved, size_t(n));
    if (path.back() != '/') path += '/';
    return path;
}

// Where openat2 is missing: the entry's realpath must lie below the folder's. A link swapped
// between the check and the open can still mislead this; only openat2 closes that gap.
int OpenBeneathByRealPath(int folderFd, const std::string& relative, int flags) {
    const std::string root = FolderRealPath(folderFd);
    if (root.empty()) return -EACCES;
    char resolved[PATH_MAX];
    if (!::realpath((root + relative).c_str(), resolved)) return -errno;
    const std::string real = resolved;
    if (real + '/' != root && real.compare(0, root.size(), root) != 0) return -EXDEV;
    const int fd = ::open(resolved, flags | O_CLOEXEC | O_NOFOLLOW);
    return fd >= 0 ? fd : -errno;
}

}  // namespace

int PlatformOpenBeneath(int folderFd, const std::string& relative, int flags) {
    const std::string name = relative.empty() ? "." : relative;
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < OPENAT2_TRIES; ++attempt) {
            const long fd = ::syscall(SYS_openat2, folderFd, name.c_str(), &how, sizeof how);
            if (fd >= 0) return int(fd);
            if (errno == EAGAIN || errno == EINTR) continue;
            if (errno != ENOSYS) return -errno;
            openat2Missing.store(true, std::memory_order_relaxed);
            break;
        }
        if (!openat2Missing.load(std::memory_order_relaxed)) return -EAGAIN;
    }
    return OpenBeneathByRealPath(folderFd, relative, flags);
}

// fd when it is a regular file, blocking again; otherwise it is closed and the answer is -1
// with EISDIR or ENXIO (a FIFO, a device, a socket).
static int KeepIfRegular(int fd, int* err) {
    struct stat st {};
    int failure = 0;
    if (::fstat(fd, &st) != 0) failure = errno;
    else if (S_ISDIR(st.st_mode)) failure = EISDIR;
    else if (!S_ISREG(st.st_mode)) failure = ENXIO;
    else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) failure = errno;
    }
    if (failure != 0) {
        ::close(fd);
        if (err) *err = failure;
        return -1;
    }
    return fd;
}

int PlatformOpenRegularFileInFolder(const std::string& nativePath, int* err) {
    const size_t slash = nativePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : nativePath.substr(0, slash);
    const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        if (err) *err = errno;
        return -1;
    }
    const int fd = PlatformOpenBeneath(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    ::close(folderFd);
    if (fd < 0) {
        if (err) *err = -fd;
        return -1;
    }
    return KeepIfRegular(fd, err);
}

int PlatformOpenRegularFile(const std::string& nativePath, int* err) {
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; the
    // flag is cleared again once the file is known to be regular, where it changes nothing.
    int fd;
    do {
        fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (err) *err = errno;
        return -1;
    }
    return KeepIfRegular(fd, err);
}

std::FILE* PlatformOpenRegularStream(const std::string& nativePath, int* err) {
    const int fd = PlatformOpenRegularFile(nativePath, err);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        if (err) *err = errno;
        ::close(fd);
    }
    return f;
}
