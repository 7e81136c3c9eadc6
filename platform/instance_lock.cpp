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
#include <filesystem>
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

// Where the locks live, and the folders that must be the user's own for no one else to create,
// remove or swap them: root is the user's own folder the place hangs from ($XDG_RUNTIME_DIR,
// $XDG_CACHE_HOME or $HOME), below are the folders from it down to the lock folder.
struct LockPlace {
    std::string root;                // empty: no place is known (no HOME, no XDG_CACHE_HOME)
    std::vector<std::string> below;  // names under root, the last one the lock folder
    bool rootMayBeMade = false;      // $XDG_CACHE_HOME may be made; $HOME and the runtime folder never are
    std::string folder;              // the lock folder ("" when no place is known)
};

// What names the lock place when none is known: the folder the user would have to provide.
constexpr const char* UNKNOWN_PLACE = "$HOME/.cache/quaven/locks";

std::string AbsoluteFolder(const char* value) {
    if (!value || value[0] != '/') return "";
    std::string s = std::filesystem::path(value).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The folder holding path can rename or remove it when others may write there, unless its
// sticky bit keeps each name to its owner; root and the user are trusted with it.
bool ParentKeepsItsNames(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    struct stat st;
    if (stat(parent.empty() ? "/" : parent.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// A folder (not a link to one) of the user's own that no one else may write, in a folder no one
// else may rename it out of.
bool IsOwnPrivateFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && IsOwnPrivate(st) && ParentKeepsItsNames(path);
}

// The place from the environment: the runtime folder when it is the user's own and closed to
// others, else the cache folder. /tmp is never used: anyone may make or remove a name there
// first, and so decide where a start looks for the game's locks. Nothing another user can
// change moves the choice, so every start of the user's with the same environment agrees.
LockPlace ChoosePlace() {
    LockPlace p;
    const std::string runtime = AbsoluteFolder(std::getenv("XDG_RUNTIME_DIR"));
    const std::string cache = AbsoluteFolder(std::getenv("XDG_CACHE_HOME"));
    const std::string home = AbsoluteFolder(std::getenv("HOME"));
    if (!runtime.empty() && IsOwnPrivateFolder(runtime)) {
        p.root = runtime;
        p.below = {"quaven"};
    } else if (!cache.empty()) {
        p.root = cache;
        p.below = {"quaven", "locks"};
        p.rootMayBeMade = true;
    } else if (!home.empty()) {
        p.root = home;
        p.below = {".cache", "quaven", "locks"};
    } else {
        return p;
    }
    p.folder = p.root == "/" ? "" : p.root;
    for (const std::string& name : p.below) p.folder += "/" + name;
    return p;
}

// The place is chosen once for an environment: the engine's first look decides for the whole
// run, so a folder made or removed later cannot send a later lock or raise request elsewhere.
std::mutex placeLock;
std::string placeEnvironment = "\x01";
LockPlace chosenPlace;

LockPlace Place() {
    std::string env;
    for (const char* var : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
        const char* v = std::getenv(var);
        env += v ? std::string("=") + v : std::string("-");
        env += '\0';
    }
    std::lock_guard<std::mutex> guard(placeLock);
    if (env != placeEnvironment) {
        chosenPlace = ChoosePlace();
        placeEnvironment = env;
    }
    return chosenPlace;
}

std::string LockFolder() { return Place().folder; }

enum class FolderState { READY, MISSING, NOT_OWN };

// Makes the missing folders of the place (0700) and checks every one of them from the user's
// own folder down: a folder of another user, one others may write, or a link anywhere on the
// way would let another user plant, hold, remove or redirect our locks. fault names the folder
// that cannot be made or is refused.
FolderState EnsurePlace(std::string* fault) {
    const LockPlace p = Place();
    if (p.root.empty()) {
        *fault = UNKNOWN_PLACE;
        return FolderState::MISSING;
    }
    if (p.rootMayBeMade) mkdir(p.root.c_str(), 0700);
    struct stat st;
    if (lstat(p.root.c_str(), &st) != 0) {
        *fault = p.root;
        return FolderState::MISSING;
    }
    if (!IsOwnPrivateFolder(p.root)) {
        // The root itself, or, when it is sound, the folder that may rename it.
        const bool rootSound = S_ISDIR(st.st_mode) && IsOwnPrivate(st);
        *fault = rootSound ? std::filesystem::path(p.root).parent_path().string() : p.root;
        return FolderState::NOT_OWN;
    }
    std::string path = p.root == "/" ? "" : p.root;
    for (const std::string& name : p.below) {
        path += "/" + name;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            *fault = path;
            return FolderState::MISSING;
        }
        if (lstat(path.c_str(), &st) != 0) {
            *fault = path;
            return FolderState::MISSING;
        }
        if (!S_ISDIR(st.st_mode) || !IsOwnPrivate(st)) {
            *fault = path;
            return FolderState::NOT_OWN;
        }
    }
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

// A file of the lock folder; empty when no place is known.
std::string LockFolderFile(const char* name, const char* suffix) {
    const std::string folder = LockFolder();
    return folder.empty() ? "" : folder + "/" + FileBaseOf(name) + suffix;
}

std::string RequestPathOf(const char* name) { return LockFolderFile(name, ".raise"); }

}  // namespace

std::string PlatformInstanceLockPath(const char* name) { return LockFolderFile(name, ".lock"); }

PlatformInstanceLock PlatformAcquireInstanceLock(const char* name, bool* alreadyHeld, std::string* foreignPath,
                                                 std::string* unmadePath) {
    *alreadyHeld = false;
    if (foreignPath) foreignPath->clear();
    if (unmadePath) unmadePath->clear();
    std::string fault;
    const FolderState state = EnsurePlace(&fault);
    if (state != FolderState::READY) {
        std::string* named = state == FolderState::NOT_OWN ? foreignPath : unmadePath;
        if (named) *named = fault;
        return -1;
    }
    std::string path = PlatformInstanceLockPath(name);
    bool foreign = false;
    int fd = OpenOwnFile(path, O_RDWR | O_CREAT, &foreign);
    if (fd < 0) {
        std::string* named = foreign ? foreignPath : unmadePath;
        if (named) *named = path;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *alreadyHeld = errno == EWOULDBLOCK;
        if (!*alreadyHeld && unmadePath) *unmadePath = path;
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
    std::string fault;
    if (EnsurePlace(&fault) != FolderState::READY) return false;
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
