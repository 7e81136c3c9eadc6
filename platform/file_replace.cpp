// The one way the engine replaces a file: temporary file beside the target, write, fsync,
// rename, fsync of the folder. Temporaries are named "<target>.tmp.quaven-<pid>-XXXXXX"; the
// process id lets a later run tell a killed writer's leftovers from a write still under way in
// another process, and the fixed form keeps every file of another name out of reach.
#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char TEMP_MARK[] = ".tmp.quaven-";
constexpr size_t TEMP_RANDOM_LENGTH = 6;  // the XXXXXX mkostemp fills

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The writer's process id when name has our temporary form, else 0.
long TempOwner(const char* name) {
    const char* mark = nullptr;
    for (const char* p = std::strstr(name, TEMP_MARK); p; p = std::strstr(p + 1, TEMP_MARK)) mark = p;
    if (!mark || mark == name) return 0;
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
    if (mode == PLATFORM_REPLACE_KEEP_MODE) {
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            mode = static_cast<int>(st.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = static_cast<int>(0666 & ~mask);
        }
    }
    std::string temp = target + TEMP_MARK + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return err;
    }
    file->target = target;
    file->temp = std::move(temp);
    file->fd = fd;
    return 0;
}

int PlatformReplaceWrite(PlatformFileReplace* file, const void* data, size_t size) {
    if (file->fd < 0) return EBADF;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(file->fd, p, size);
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
    int err = ::fsync(file->fd) == 0 ? 0 : errno;
    if (::close(file->fd) != 0 && err == 0) err = errno;
    file->fd = -1;
    if (err == 0 && ::rename(file->temp.c_str(), file->target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(file->temp.c_str());
        return err;
    }
    // The rename lives in the folder: without this a crash can bring the old name back.
    SyncFolder(FolderOf(file->target));
    return 0;
}

void PlatformAbandonReplace(PlatformFileReplace* file) {
    if (file->fd < 0) return;
    ::close(file->fd);
    ::unlink(file->temp.c_str());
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
