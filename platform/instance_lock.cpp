// Named single-instance locks over flock(2) in one lock folder per user, and raise requests left
// as small files beside them for the holder's event pump to find.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"

namespace {

// What names the lock place when no home is known: the folder the user would have to provide.
constexpr const char* UNKNOWN_PLACE = "$HOME/.cache/quaven/locks";
// The levels below the home; only these (and what their links lead to) are ever made.
constexpr const char* LEVELS_BELOW_HOME[] = {".cache", "quaven", "locks"};
// More links than this on the way is a loop, as the kernel counts it.
constexpr int MAX_LINKS = 40;

// The effective user as the password database knows it.
struct UserFacts {
    uid_t uid = 0;
    bool known = false;  // the database knows the uid
    std::string name;    // its name (empty when not known)
    std::string home;    // the home the locks hang from; empty when none is known
};

// A buffer size for the reentrant database calls, doubled while they say it is too small.
template <class Lookup>
bool LookUpEntry(long suggested, Lookup lookup) {
    std::vector<char> buffer(static_cast<size_t>(suggested > 0 ? suggested : 16384));
    for (;;) {
        const int rc = lookup(buffer);
        if (rc != ERANGE) return rc == 0;
        if (buffer.size() >= (1u << 22)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

UserFacts LookUpCurrentUser() {
    UserFacts u;
    u.uid = geteuid();
    std::string dir;
    LookUpEntry(sysconf(_SC_GETPW_R_SIZE_MAX), [&](std::vector<char>& buffer) {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int rc = getpwuid_r(u.uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == 0 && found) {
            u.known = true;
            u.name = entry.pw_name ? entry.pw_name : "";
            dir = entry.pw_dir ? entry.pw_dir : "";
        }
        return rc;
    });
    if (u.known) {
        // A user the database knows has the database's home whatever the environment says, so
        // that starts from a desktop, su, sudo or ssh agree. A home that is no absolute path is
        // named as it stands when nothing can be made under it.
        u.home = dir.empty() ? std::string("/") : dir;
    } else {
        const char* env = std::getenv("HOME");
        if (env && env[0] == '/') u.home = env;
    }
    return u;
}

// The user as the database answers once for the run: the answer does not change while a game
// runs, and a running game looks at its lock place again every half second (on the event pump),
// where a database that asks a directory service could take its time.
const UserFacts& CurrentUser() {
    static const UserFacts facts = LookUpCurrentUser();
    return facts;
}

// True when gid is the user's private group: named as the user, with no member but the user.
// A folder of that group that the group may write is writable by the user alone. Each group is
// asked about once for the run, for the reason above.
bool IsPrivateGroupOf(gid_t gid, const std::string& userName) {
    if (userName.empty()) return false;
    static std::mutex answersLock;
    static std::map<gid_t, bool> answers;
    std::lock_guard<std::mutex> guard(answersLock);
    if (const auto known = answers.find(gid); known != answers.end()) return known->second;
    bool privateGroup = false;
    LookUpEntry(sysconf(_SC_GETGR_R_SIZE_MAX), [&](std::vector<char>& buffer) {
        struct group entry;
        struct group* found = nullptr;
        const int rc = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == 0 && found && entry.gr_name && userName == entry.gr_name) {
            privateGroup = true;
            for (char** member = entry.gr_mem; member && *member; ++member)
                if (userName != *member) privateGroup = false;
        }
        return rc;
    });
    answers.emplace(gid, privateGroup);
    return privateGroup;
}

std::string Join(const std::string& folder, const std::string& name) { return (folder == "/" ? "" : folder) + "/" + name; }

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// One folder the walk stands in: a descriptor (O_PATH: a folder the user may only pass through
// is walked as well) and its resolved path.
struct Level {
    int fd;
    std::string path;
};

// Walks from / to the lock folder, a name at a time through descriptors: each folder a name is
// looked up in is judged before the name is used, each link is judged and followed by hand, and
// the missing levels below the home are made. What it ends on is the folder it judged: no path
// is looked up again between the check and the use.
class PlaceWalk {
public:
    explicit PlaceWalk(const UserFacts& user) : user_(user) {}
    ~PlaceWalk() {
        for (Level& l : stack_) close(l.fd);
    }
    PlaceWalk(const PlaceWalk&) = delete;
    PlaceWalk& operator=(const PlaceWalk&) = delete;

    // True with the lock folder on top; false with Fault() set.
    bool Walk() {
        if (user_.home.empty()) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, UNKNOWN_PLACE);
        if (user_.home[0] != '/') return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, user_.home + "/.cache/quaven/locks");
        const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, "/");
        stack_.push_back({root, "/"});
        // The home and the folders above it are never made: only the levels below it are.
        if (!Follow(SplitPath(user_.home), false)) return false;
        for (const char* level : LEVELS_BELOW_HOME)
            if (!Step(level, true)) return false;
        return JudgeLockFolder();
    }

    // The lock folder, valid until the walk ends; TakeFolder hands it over.
    int Folder() const { return stack_.back().fd; }
    const std::string& FolderPath() const { return stack_.back().path; }
    int TakeFolder() {
        const int fd = stack_.back().fd;
        stack_.pop_back();
        return fd;
    }
    const InstanceLockFault& Fault() const { return fault_; }

private:
    bool Fail(InstanceLockFaultCause cause, const std::string& path, const struct stat* st = nullptr) {
        fault_.cause = cause;
        fault_.path = path;
        fault_.mode = st ? static_cast<uint32_t>(st->st_mode & 07777) : 0;
        fault_.owner = st ? static_cast<uint32_t>(st->st_uid) : 0;
        return false;
    }

    bool GroupWriteIsTheUsersAlone(const struct stat& st) const { return IsPrivateGroupOf(st.st_gid, user_.name); }

    // A folder a name is looked up in: whoever may add, remove or rename names in it decides
    // where the walk goes. Root's or the user's; a sticky folder keeps each name to its owner.
    bool JudgeLookedIn(const Level& here) {
        struct stat st;
        if (fstat(here.fd, &st) != 0) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, here.path);
        if (st.st_uid != 0 && st.st_uid != user_.uid) return Fail(INSTANCE_LOCK_FAULT_OWNER, here.path, &st);
        if (st.st_mode & S_ISVTX) return true;
        if (st.st_mode & S_IWOTH) return Fail(INSTANCE_LOCK_FAULT_OTHERS_WRITE, here.path, &st);
        if ((st.st_mode & S_IWGRP) && !GroupWriteIsTheUsersAlone(st)) return Fail(INSTANCE_LOCK_FAULT_GROUP_WRITE, here.path, &st);
        return true;
    }

    // Where a link leads must not be a folder that group or others may write, sticky or not: a
    // link is the user's choice of place, and a shared folder lets anyone take the names the
    // walk would make there first.
    bool LinkTargetIsClosed() const {
        struct stat st;
        if (fstat(stack_.back().fd, &st) != 0) return false;
        if (st.st_mode & S_IWOTH) return false;
        return !(st.st_mode & S_IWGRP) || GroupWriteIsTheUsersAlone(st);
    }

    bool JudgeLockFolder() {
        struct stat st;
        const Level& here = stack_.back();
        if (fstat(here.fd, &st) != 0) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, here.path);
        if (st.st_uid != user_.uid) return Fail(INSTANCE_LOCK_FAULT_OWNER, here.path, &st);
        if (st.st_mode & S_IWOTH) return Fail(INSTANCE_LOCK_FAULT_OTHERS_WRITE, here.path, &st);
        if (st.st_mode & S_IWGRP) return Fail(INSTANCE_LOCK_FAULT_GROUP_WRITE, here.path, &st);
        return true;
    }

    // Walks names from the folder on top (from / when absolute).
    bool Follow(const std::vector<std::string>& names, bool mayMake) {
        for (const std::string& name : names) {
            if (name == ".") continue;
            if (name == "..") {
                if (stack_.size() > 1) {
                    close(stack_.back().fd);
                    stack_.pop_back();
                }
                continue;
            }
            if (!Step(name, mayMake)) return false;
        }
        return true;
    }

    // Goes one name down from the folder on top: into a folder (made 0700 when missing and
    // mayMake), or along a link.
    bool Step(const std::string& name, bool mayMake) {
        const Level here = stack_.back();
        if (!JudgeLookedIn(here)) return false;
        const std::string spelled = Join(here.path, name);
        struct stat st;
        if (fstatat(here.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !mayMake) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, spelled);
            if (mkdirat(here.fd, name.c_str(), 0700) != 0 && errno != EEXIST) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, spelled);
            if (fstatat(here.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, spelled);
        }
        if (S_ISLNK(st.st_mode)) {
            // Whoever owns a link in a sticky folder may replace it.
            if (st.st_uid != 0 && st.st_uid != user_.uid) return Fail(INSTANCE_LOCK_FAULT_OWNER, spelled, &st);
            if (++links_ > MAX_LINKS) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, spelled);
            std::string target(4096, '\0');
            const ssize_t n = readlinkat(here.fd, name.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, spelled);
            target.resize(static_cast<size_t>(n));
            if (target[0] == '/') {
                while (stack_.size() > 1) {
                    close(stack_.back().fd);
                    stack_.pop_back();
                }
            }
            if (!Follow(SplitPath(target), mayMake)) return false;
            if (!LinkTargetIsClosed()) {
                struct stat led;
                fstat(stack_.back().fd, &led);
                return Fail(INSTANCE_LOCK_FAULT_LINK, spelled, &led);
            }
            return true;
        }
        // A file where a folder should be: no folder can be made there.
        if (!S_ISDIR(st.st_mode)) return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, spelled);
        const int fd = openat(here.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
            if (fd >= 0) close(fd);
            return Fail(INSTANCE_LOCK_FAULT_NOT_MADE, spelled);
        }
        stack_.push_back({fd, spelled});
        return true;
    }

    const UserFacts& user_;
    std::vector<Level> stack_;
    int links_ = 0;
    InstanceLockFault fault_;
};

// The lock folder, walked and judged now. folder >= 0 on success (the caller closes it).
struct Place {
    int folder = -1;
    std::string path;  // its resolved path
    InstanceLockFault fault;
};

Place OpenPlace() {
    const UserFacts& user = CurrentUser();
    PlaceWalk walk(user);
    Place p;
    if (!walk.Walk()) {
        p.fault = walk.Fault();
        return p;
    }
    p.path = walk.FolderPath();
    p.folder = walk.TakeFolder();
    return p;
}

// A file name for any engine text: a readable tail of the name plus a 64-bit hash of all of it,
// so long or odd names stay unique and within the file system's name limit.
std::string FileBaseOf(const char* name) {
    std::string s = name ? name : "";
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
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

std::string LockFileOf(const char* name) { return FileBaseOf(name) + ".lock"; }
std::string RequestFileOf(const char* name) { return FileBaseOf(name) + ".raise"; }

// Fills fault for a file of the lock folder that is not a plain file of the user's own.
bool JudgeOwnFile(const struct stat& st, const std::string& path, InstanceLockFault* fault) {
    InstanceLockFaultCause cause = INSTANCE_LOCK_FAULT_NONE;
    if (!S_ISREG(st.st_mode)) cause = INSTANCE_LOCK_FAULT_NOT_PLAIN;
    else if (st.st_uid != geteuid()) cause = INSTANCE_LOCK_FAULT_OWNER;
    else if (st.st_mode & S_IWOTH) cause = INSTANCE_LOCK_FAULT_OTHERS_WRITE;
    else if (st.st_mode & S_IWGRP) cause = INSTANCE_LOCK_FAULT_GROUP_WRITE;
    if (cause == INSTANCE_LOCK_FAULT_NONE) return true;
    fault->cause = cause;
    fault->path = path;
    fault->mode = static_cast<uint32_t>(st.st_mode & 07777);
    fault->owner = static_cast<uint32_t>(st.st_uid);
    return false;
}

// Opens a file of the lock folder (made 0600 when missing and flags hold O_CREAT) and checks
// that it is a plain file of the user's own that no one else may write; -1 with fault set
// otherwise.
int OpenOwnFile(const Place& place, const std::string& file, int flags, InstanceLockFault* fault) {
    const std::string path = Join(place.path, file);
    const int fd = openat(place.folder, file.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st;
    if (fd < 0) {
        const int openError = errno;
        // Why it would not open: a link, a folder or another user's file is named for what it is.
        if (fstatat(place.folder, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !JudgeOwnFile(st, path, fault)) return -1;
        fault->cause = openError == ENOENT && !(flags & O_CREAT) ? INSTANCE_LOCK_FAULT_NONE : INSTANCE_LOCK_FAULT_NOT_MADE;
        fault->path = path;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !JudgeOwnFile(st, path, fault)) {
        if (fault->cause == INSTANCE_LOCK_FAULT_NONE) {
            fault->cause = INSTANCE_LOCK_FAULT_NOT_MADE;
            fault->path = path;
        }
        close(fd);
        return -1;
    }
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True while the folder's entry file is the open file fd.
bool StillNamed(int folder, const std::string& file, int fd) {
    struct stat named, held;
    return fstatat(folder, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 && SameFile(named, held);
}

// A lock this process holds: its descriptor (the engine's handle), the folder it was taken in
// and its file there. A released lock's file is removed; the folder and file let a lock whose
// folder was removed or moved while the game ran be taken again where a new start looks.
struct HeldLock {
    int fd;
    int folder;
    std::string file;
};
std::mutex heldLock;
std::vector<HeldLock> held;

// Takes the lock file in place's folder: the open file whose flock is taken must still be the
// one the name leads to, since a holder removes its file when it lets go (a start that opened
// the file just before would otherwise lock a file no one else can find). -1 with *busy set when
// another process holds it, or with fault set.
int LockFileIn(const Place& place, const std::string& file, bool* busy, InstanceLockFault* fault) {
    *busy = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = OpenOwnFile(place, file, O_RDWR | O_CREAT, fault);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            *busy = errno == EWOULDBLOCK;
            if (!*busy) {
                fault->cause = INSTANCE_LOCK_FAULT_NOT_MADE;
                fault->path = Join(place.path, file);
            }
            close(fd);
            return -1;
        }
        if (StillNamed(place.folder, file, fd)) return fd;
        close(fd);  // removed (and perhaps made anew) by its last holder since it was opened
    }
    fault->cause = INSTANCE_LOCK_FAULT_NOT_MADE;
    fault->path = Join(place.path, file);
    return -1;
}

struct RaiseWatch {
    int folder;  // the lock folder the requests are left in (owned by the watch)
    std::string file;
    int window;
};
std::mutex watchLock;
std::vector<RaiseWatch> watches;
// The event pump asks for requests every frame. Removing a request file that is not there
// costs a path lookup in the kernel each time; an inotify watch on the lock folder tells
// instead when a file was made or removed there, and the files are tried only then, once when a
// watch begins (for a request left before it), and every half second all the same (a folder
// removed and made anew is no longer watched). -1: no inotify, every pump tries the files.
int raiseNotify = -1;
bool raiseCheckDue = true;
uint32_t raiseCheckedAt = 0;
uint32_t heldCheckedAt = 0;
constexpr uint32_t RAISE_RECHECK_MS = 500;
constexpr uint32_t WATCHED_EVENTS = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

void WatchFolder(const std::string& path) {
    if (raiseNotify >= 0 && inotify_add_watch(raiseNotify, path.c_str(), WATCHED_EVENTS) < 0) {
        close(raiseNotify);  // this folder cannot be watched: every pump tries the files
        raiseNotify = -1;
    }
}

// A running game's locks stay where every start looks: when the lock folder was removed, moved
// or replaced while the game ran (a cleaner emptied ~/.cache), each held lock is taken again at
// the place as it is now, and the raise requests are watched there. Called under watchLock.
void KeepHeldLocksInPlace() {
    std::lock_guard<std::mutex> guard(heldLock);
    if (held.empty()) return;
    bool inPlace = true;
    Place place = OpenPlace();
    if (place.folder < 0) return;  // the place is refused now: a new start is refused as well
    for (const HeldLock& h : held) inPlace = inPlace && StillNamed(place.folder, h.file, h.fd);
    if (inPlace) {
        close(place.folder);
        return;
    }
    for (HeldLock& h : held) {
        if (StillNamed(place.folder, h.file, h.fd)) continue;
        bool busy = false;
        InstanceLockFault fault;
        const int fd = LockFileIn(place, h.file, &busy, &fault);
        if (fd < 0) {
            if (busy) std::fprintf(stderr, "quaven: a lock of this game was removed while it ran and another start took it\n");
            continue;
        }
        // The engine's handle stays the same number: it now holds the new file's lock.
        dup2(fd, h.fd);
        close(fd);
        close(h.folder);
        h.folder = dup(place.folder);
    }
    for (RaiseWatch& w : watches) {
        close(w.folder);
        w.folder = dup(place.folder);
    }
    if (!watches.empty()) WatchFolder(place.path);
    close(place.folder);
}

// The lock folder as the home spells it, before any link is followed; empty when no home is known.
std::string LockFolderAsSpelled() {
    const UserFacts& user = CurrentUser();
    return user.home.empty() ? std::string() : Join(user.home, ".cache/quaven/locks");
}

}  // namespace

std::string PlatformInstanceLockFileName(const char* name) { return LockFileOf(name); }

std::string PlatformInstanceLockPath(const char* name) {
    const std::string folder = LockFolderAsSpelled();
    return folder.empty() ? "" : folder + "/" + LockFileOf(name);
}

PlatformInstanceLock PlatformAcquireInstanceLock(const char* name, bool* alreadyHeld, InstanceLockFault* fault) {
    *alreadyHeld = false;
    InstanceLockFault local;
    InstanceLockFault* f = fault ? fault : &local;
    *f = InstanceLockFault{};
    Place place = OpenPlace();
    if (place.folder < 0) {
        *f = place.fault;
        return -1;
    }
    const std::string file = LockFileOf(name);
    const int fd = LockFileIn(place, file, alreadyHeld, f);
    if (fd < 0) {
        close(place.folder);
        return -1;
    }
    std::lock_guard<std::mutex> guard(heldLock);
    held.push_back({fd, place.folder, file});
    return fd;
}

void PlatformReleaseInstanceLock(PlatformInstanceLock lock) {
    if (lock < 0) return;
    std::lock_guard<std::mutex> guard(heldLock);
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].fd != lock) continue;
        // Removed while still locked, and only when the name still leads to this file: a start
        // that opened it before the removal finds, once it has the lock, that the name leads
        // elsewhere and tries again.
        if (StillNamed(held[i].folder, held[i].file, lock)) unlinkat(held[i].folder, held[i].file.c_str(), 0);
        close(held[i].folder);
        held.erase(held.begin() + static_cast<long>(i));
        break;
    }
    flock(lock, LOCK_UN);
    close(lock);
}

bool PlatformIsInstanceLockHeld(const char* name) {
    Place place = OpenPlace();
    if (place.folder < 0) return false;
    InstanceLockFault fault;
    const int fd = OpenOwnFile(place, LockFileOf(name), O_RDONLY, &fault);
    close(place.folder);
    if (fd < 0) return false;
    const bool isHeld = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!isHeld) flock(fd, LOCK_UN);
    close(fd);
    return isHeld;
}

void PlatformWatchRaiseRequests(const char* name, int window) {
    std::lock_guard<std::mutex> guard(watchLock);
    // A request left before the watch began is kept: a second start that came while this one
    // was still starting up is answered as soon as the window exists.
    Place place = OpenPlace();
    raiseCheckDue = true;
    if (watches.empty() && raiseNotify < 0) raiseNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (place.folder >= 0) WatchFolder(place.path);
    for (RaiseWatch& w : watches) {
        if (w.window != window) continue;
        if (w.folder >= 0) close(w.folder);
        w.folder = place.folder;
        w.file = RequestFileOf(name);
        return;
    }
    watches.push_back({place.folder, RequestFileOf(name), window});
}

void PlatformStopRaiseWatch(int window) {
    std::lock_guard<std::mutex> guard(watchLock);
    for (size_t i = 0; i < watches.size();) {
        if (watches[i].window == window) {
            if (watches[i].folder >= 0) close(watches[i].folder);
            watches.erase(watches.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

bool PlatformRequestRaise(const char* name) {
    Place place = OpenPlace();
    if (place.folder < 0) return false;
    InstanceLockFault fault;
    const int fd = OpenOwnFile(place, RequestFileOf(name), O_WRONLY | O_CREAT, &fault);
    close(place.folder);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool PlatformTakeRaiseRequest(PlatformEvent* event) {
    std::lock_guard<std::mutex> guard(watchLock);
    bool reported = false;
    if (raiseNotify >= 0) {
        // Drain what the folder reported; nothing reported and nothing left over: no request.
        alignas(inotify_event) char events[4096];
        while (read(raiseNotify, events, sizeof events) > 0) reported = true;
    }
    const uint32_t now = PlatformTimeMs();
    // The held locks are looked after when the folder reported a change, and every half second.
    if (reported || now - heldCheckedAt >= RAISE_RECHECK_MS) {
        heldCheckedAt = now;
        KeepHeldLocksInPlace();
    }
    if (watches.empty()) return false;
    if (reported) raiseCheckDue = true;
    if (raiseNotify >= 0) {
        if (!raiseCheckDue && now - raiseCheckedAt < RAISE_RECHECK_MS) return false;
        raiseCheckDue = false;
        raiseCheckedAt = now;
    }
    for (const RaiseWatch& w : watches) {
        // Taking the request is its removal: only one pump can succeed.
        if (w.folder >= 0 && unlinkat(w.folder, w.file.c_str(), 0) == 0) {
            event->type = PLATFORM_EVENT_RAISE_REQUEST;
            event->window = w.window;
            raiseCheckDue = true;  // another watch's request may have come in the same batch
            return true;
        }
    }
    return false;
}
