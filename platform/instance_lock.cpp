// Named single-instance locks over flock(2), and raise requests left as small files beside
// them for the holder's event pump to find.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"

namespace {

struct RaiseWatch {
    std::string requestPath;
    int window;
};
std::mutex watchLock;
std::vector<RaiseWatch> watches;
// The event pump asks for requests every frame. Removing a request file that is not there
// costs a path lookup in the kernel each time; an inotify watch on the lock folder tells
// instead when a file was made there, and the files are tried only then, once when a watch
// begins (for a request left before it), and every half second all the same (a folder removed
// and made anew is no longer watched). -1: no inotify, every pump tries the files.
int raiseNotify = -1;
bool raiseCheckDue = true;
uint32_t raiseCheckedAt = 0;
constexpr uint32_t RAISE_RECHECK_MS = 500;

// The user's own and writable by nobody else.
bool IsOwnPrivate(const struct stat& st) {
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder below the user's cache folder ($XDG_CACHE_HOME, else ~/.cache) that holds the locks
// when /tmp cannot: only the user can make names there. Empty when neither is known.
std::string CacheLockFolder() {
    std::string cache;
    const char* xdgCache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdgCache && xdgCache[0] == '/') cache = xdgCache;
    else if (home && home[0] == '/') cache = std::string(home) + "/.cache";
    else return "";
    while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
    return cache + "/quaven/locks";
}

// The folder the locks live in: $XDG_RUNTIME_DIR/quaven, else /tmp/quaven-<euid>. Anyone may make
// names in /tmp: when that folder is there and is not the user's own private folder (another
// user made it first, or it is a link), the locks live below the user's cache folder instead.
// Every start of the user looks at the same folders in the same order, so all of them agree.
std::string LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        struct stat st;
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(runtime) + "/quaven";
    }
    const std::string shared = "/tmp/quaven-" + std::to_string(geteuid());
    struct stat st;
    if (lstat(shared.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && IsOwnPrivate(st))) return shared;
    const std::string own = CacheLockFolder();
    return own.empty() ? shared : own;
}

enum class FolderState { READY, MISSING, NOT_OWN };

// Makes the lock folder (0700, and for the cache folder every missing folder above it) or takes
// the one there, which must be a folder (not a link to one) of the user's own: a folder planted
// by another user would let them plant, hold or remove our locks.
FolderState EnsureFolder(const std::string& folder) {
    if (folder == CacheLockFolder())
        for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
            mkdir(folder.substr(0, slash).c_str(), 0700);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return FolderState::MISSING;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return FolderState::MISSING;
    if (!S_ISDIR(st.st_mode) || !IsOwnPrivate(st)) return FolderState::NOT_OWN;
    return FolderState::READY;
}

// Opens a file of the lock folder (made 0600 when missing and create is set) and checks that
// it is a plain file of the user's own; -1 (foreign set when that is why) otherwise.
int OpenOwnFile(const std::string& path, int flags, bool* foreign) {
    *foreign = false;
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        *foreign = errno == EACCES || errno == ELOOP;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !IsOwnPrivate(st)) {
        *foreign = true;
        close(fd);
        return -1;
    }
    return fd;
}

// A file name for any engine text: a readable tail of the name plus a 64-bit hash of all of it,
// so long or odd names stay unique and within the file system's name limit.
std::string FileBaseOf(const char* name) {
    std::string s = name ? name : "";
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) { h ^= c; h *= 1099511628211ull; }
    std::string tail;
    size_t start = s.size() > 48 ? s.size() - 48 : 0;
    for (size_t i = start; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        tail += (c < 0x80 && (isalnum(c) || c == '.' || c == '-' || c == '_')) ? static_cast<char>(c) : '_';
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return tail + "-" + hex;
}

std::string RequestPathOf(const char* name) { return LockFolder() + "/" + FileBaseOf(name) + ".raise"; }

}  // namespace

std::string PlatformInstanceLockPath(const char* name) { return LockFolder() + "/" + FileBaseOf(name) + ".lock"; }

PlatformInstanceLock PlatformAcquireInstanceLock(const char* name, bool* alreadyHeld, std::string* foreignPath) {
    *alreadyHeld = false;
    if (foreignPath) foreignPath->clear();
    std::string folder = LockFolder();
    FolderState state = EnsureFolder(folder);
    // Planted between the look and the making: the next look chooses the user's own folder.
    if (state == FolderState::NOT_OWN && LockFolder() != folder) state = EnsureFolder(folder = LockFolder());
    if (state != FolderState::READY) {
        if (state == FolderState::NOT_OWN && foreignPath) *foreignPath = folder;
        return -1;
    }
    std::string path = PlatformInstanceLockPath(name);
    bool foreign = false;
    int fd = OpenOwnFile(path, O_RDWR | O_CREAT, &foreign);
    if (fd < 0) {
        if (foreign && foreignPath) *foreignPath = path;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *alreadyHeld = errno == EWOULDBLOCK;
        close(fd);
        return -1;
    }
    return fd;
}

void PlatformReleaseInstanceLock(PlatformInstanceLock lock) {
    if (lock < 0) return;
    // The file stays: removing it while another process waits to lock it would let two
    // processes each hold a lock on a different file of the same name.
    flock(lock, LOCK_UN);
    close(lock);
}

bool PlatformIsInstanceLockHeld(const char* name) {
    std::string path = PlatformInstanceLockPath(name);
    bool foreign = false;
    int fd = OpenOwnFile(path, O_RDONLY, &foreign);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held) flock(fd, LOCK_UN);
    close(fd);
    return held;
}

void PlatformWatchRaiseRequests(const char* name, int window) {
    std::lock_guard<std::mutex> guard(watchLock);
    // A request left before the watch began is kept: a second start that came while this one
    // was still starting up is answered as soon as the window exists.
    std::string path = RequestPathOf(name);
    raiseCheckDue = true;
    if (watches.empty() && raiseNotify < 0) raiseNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (raiseNotify >= 0 && inotify_add_watch(raiseNotify, LockFolder().c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
        close(raiseNotify);  // this folder cannot be watched: every pump tries the files
        raiseNotify = -1;
    }
    for (RaiseWatch& w : watches)
        if (w.window == window) { w.requestPath = path; return; }
    watches.push_back({path, window});
}

void PlatformStopRaiseWatch(int window) {
    std::lock_guard<std::mutex> guard(watchLock);
    for (size_t i = 0; i < watches.size();)
        if (watches[i].window == window) watches.erase(watches.begin() + static_cast<long>(i));
        else ++i;
}

bool PlatformRequestRaise(const char* name) {
    if (EnsureFolder(LockFolder()) != FolderState::READY) return false;
    bool foreign = false;
    int fd = OpenOwnFile(RequestPathOf(name), O_WRONLY | O_CREAT, &foreign);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool PlatformTakeRaiseRequest(PlatformEvent* event) {
    std::lock_guard<std::mutex> guard(watchLock);
    if (watches.empty()) return false;
    if (raiseNotify >= 0) {
        // Drain what the folder reported; nothing reported and nothing left over: no request.
        alignas(inotify_event) char events[4096];
        while (read(raiseNotify, events, sizeof events) > 0) raiseCheckDue = true;
        const uint32_t now = PlatformTimeMs();
        if (!raiseCheckDue && now - raiseCheckedAt < RAISE_RECHECK_MS) return false;
        raiseCheckDue = false;
        raiseCheckedAt = now;
    }
    for (const RaiseWatch& w : watches) {
        // Taking the request is its removal: only one pump can succeed.
        if (unlink(w.requestPath.c_str()) == 0) {
            event->type = PLATFORM_EVENT_RAISE_REQUEST;
            event->window = w.window;
            raiseCheckDue = true;  // another watch's request may have come in the same batch
            return true;
        }
    }
    return false;
}
