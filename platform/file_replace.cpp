// The one way the engine replaces a file: temporary file beside the target, write, fsync,
// rename, fsync of the folder. Temporaries are named ".tmp.quaven-<pid>-XXXXXX" in the target's
// folder: short whatever the target's name (a name near the 255-byte limit could not take a
// suffix), the process id lets a later run tell a killed writer's leftovers from a write still
// under way in another process, and the fixed form keeps every file of another name out of
// reach. Engines before this one put the target's name in front; their leftovers are still
// recognised. Also here, as the engine's only other rename: a damaged file's second name.
#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

PlatformReplaceSystemCalls g_replaceSystemCalls = {
    .makeTemp = [](char* pattern, int flags) { return ::mkostemp(pattern, flags); },
    .write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
    .sync = [](int fd) { return ::fsync(fd); },
    .close = [](int fd) { return ::close(fd); },
    .rename = [](const char* from, const char* to) { return ::rename(from, to); },
    .openFolder = [](const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
    .unlink = [](const char* path) { return ::unlink(path); },
};

namespace {

constexpr char TEMP_MARK[] = ".tmp.quaven-";
constexpr size_t TEMP_RANDOM_LENGTH = 6;  // the XXXXXX mkostemp fills

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// 0 or the errno of the failed step.
int SyncFolder(const std::string& folder) {
    const PlatformReplaceSystemCalls& sys = g_replaceSystemCalls;
    const int fd = sys.openFolder(folder.c_str());
    if (fd < 0) return errno;
    int err = sys.sync(fd) == 0 ? 0 : errno;
    if (sys.close(fd) != 0 && err == 0) err = errno;
    return err;
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The writer's process id when name has our temporary form, else 0.
long TempOwner(const char* name) {
    const char* mark = nullptr;
    for (const char* p = std::strstr(name, TEMP_MARK); p; p = std::strstr(p + 1, TEMP_MARK)) mark = p;
    if (!mark) return 0;
    const char* p = mark + sizeof TEMP_MARK - 1;
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-') return 0;
    ++p;
    for (size_t i = 0; i < TEMP_RANDOM_LENGTH; ++i)
        if (!IsAlnum(p[i])) return 0;
    return p[TEMP_RANDOM_LENGTH] == '\0' ? pid : 0;
}

}  // namespace

PlatformFileReplace::~PlatformFileReplace() { PlatformAbandonReplace(this); }

int PlatformBeginReplace(PlatformFileReplace* file, const std::string& target, int mode) {
    PlatformAbandonReplace(file);
    // A folder listing costs far less than the fsync every replacement ends with.
    PlatformRemoveLeftoverTemps(FolderOf(target));
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A device, a pipe or a folder cannot be replaced by a file: renaming over one would put a
    // file where the device was (or fail only after all was written).
    if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (mode == PLATFORM_REPLACE_KEEP_MODE) {
        if (exists) {
            mode = static_cast<int>(st.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = static_cast<int>(0666 & ~mask);
        }
    }
    const PlatformReplaceSystemCalls& sys = g_replaceSystemCalls;
    const size_t slash = target.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + TEMP_MARK +
                       std::to_string(::getpid()) + "-XXXXXX";
    const int fd = sys.makeTemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        sys.close(fd);
        sys.unlink(temp.c_str());
        return err;
    }
    file->target = target;
    file->temp = std::move(temp);
    file->fd = fd;
    file->stream = false;
    return 0;
}

int PlatformBeginOutput(PlatformFileReplace* file, const std::string& target, int mode) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return PlatformBeginReplace(file, target, mode);
    PlatformAbandonReplace(file);
    int err = 0;
    const int fd = PlatformOpenOutput(target, 0, 0, &err);
    if (fd < 0) return err;
    file->target = target;
    file->temp.clear();
    file->fd = fd;
    file->stream = true;
    return 0;
}

int PlatformOpenOutput(const std::string& target, int flags, int mode, int* err) {
    // O_NONBLOCK only for the open: a FIFO without a reader then fails with ENXIO instead of
    // holding the run until someone reads it.
    int fd;
    do fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno;
        struct stat st {};
        if (*err == ENXIO && ::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) *err = EPIPE;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

int PlatformReplaceWrite(PlatformFileReplace* file, const void* data, size_t size) {
    if (file->fd < 0) return EBADF;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = g_replaceSystemCalls.write(file->fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int PlatformCommitReplace(PlatformFileReplace* file) {
    if (file->fd < 0) return EBADF;
    const PlatformReplaceSystemCalls& sys = g_replaceSystemCalls;
    if (file->stream) {
        const int err = sys.close(file->fd) == 0 ? 0 : errno;
        file->fd = -1;
        return err;
    }
    // The data reaches the disk before the name does: renamed first, a power cut could leave
    // the target's name on a file whose blocks were never written.
    int err = sys.sync(file->fd) == 0 ? 0 : errno;
    if (sys.close(file->fd) != 0 && err == 0) err = errno;
    file->fd = -1;
    if (err == 0 && sys.rename(file->temp.c_str(), file->target.c_str()) != 0) err = errno;
    if (err != 0) {
        sys.unlink(file->temp.c_str());
        return err;
    }
    // The rename lives in the folder: without this a power cut can bring the old name back.
    return SyncFolder(FolderOf(file->target));
}

void PlatformAbandonReplace(PlatformFileReplace* file) {
    if (file->fd < 0) return;
    g_replaceSystemCalls.close(file->fd);
    if (!file->stream) g_replaceSystemCalls.unlink(file->temp.c_str());
    file->fd = -1;
}

int PlatformRemoveLeftoverTemps(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const long pid = TempOwner(e->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        // A process that still runs (or that we may not ask about) may be writing it now.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

int PlatformKeepFileAside(const std::string& nativePath, const char* suffix, std::string* keptAs) {
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    for (int n = 1; n <= 999; ++n) {
        char number[16] = "";
        if (n > 1) std::snprintf(number, sizeof number, ".%d", n);
        const std::string name = nativePath + suffix + number;
        // A hard link never replaces an existing name, and the file stays under its own name
        // until the caller's new file takes it: at no moment is the file under neither.
        if (::link(nativePath.c_str(), name.c_str()) == 0) {
            *keptAs = name;
            return 0;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
        // A file system without hard links: a rename that refuses to replace does the same,
        // except that the first name is free from now on.
        if (::renameat2(AT_FDCWD, nativePath.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            *keptAs = name;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int PlatformUndoKeepAside(const std::string& nativePath, const std::string& keptAs) {
    struct stat first {}, second {};
    if (::lstat(keptAs.c_str(), &second) != 0) return errno;
    if (::lstat(nativePath.c_str(), &first) == 0) {
        // Both names are the one file (the hard-link way): only the second name goes.
        if (first.st_dev != second.st_dev || first.st_ino != second.st_ino) return EEXIST;
        return ::unlink(keptAs.c_str()) == 0 ? 0 : errno;
    }
    if (errno != ENOENT) return errno;
    return ::renameat2(AT_FDCWD, keptAs.c_str(), AT_FDCWD, nativePath.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}
