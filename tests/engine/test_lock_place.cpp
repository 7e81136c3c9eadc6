// Where a game's locks live, end to end: the engine binary started as a user of its own (the
// test, as root, plays that user and another one, NOBODY) under the environments a player's
// starts come with. Every start of one user's game looks in the same place, whatever its
// environment; the user's ordinary setups start; what another user could change is refused with
// a report that names it and says why. A start that the password database is to know runs in a
// mount namespace of its own where a password and group file of the test's lie over the
// machine's, so the machine's own files are never touched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/instance_locks.h"
#include "platform/instance_lock.h"
#include "platform/headless/headless_probes.h"
#include "tests/test_child_environment.h"
#include "tests/test_text_file.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;
// An environment value that removes the variable.
constexpr const char* UNSET = "\x01";

using Env = std::map<std::string, std::string>;

// The first id from `from` up that this machine's password and group databases do not know.
uid_t FreeId(uid_t from) {
    while (getpwuid(from) || getgrgid(gid_t(from))) ++from;
    return from;
}

// True when some process holds an flock on the file.
bool LockHeld(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// Each thread of a running process: its name and the kernel function it waits in.
std::string ThreadWaits(pid_t pid) {
    std::string out;
    std::error_code ec;
    for (const fs::directory_entry& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = ReadText(t.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        out += t.path().filename().string() + " " + name + ": " + ReadText(t.path() / "wchan") + "\n";
    }
    return out;
}

uid_t OwnerOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Makes a folder with owner (and group) and mode.
bool MakeFolder(const std::string& path, uid_t owner, mode_t mode, gid_t group = gid_t(-1)) {
    return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), owner, group == gid_t(-1) ? gid_t(owner) : group) == 0 &&
           chmod(path.c_str(), mode) == 0;
}

bool MakeLink(const std::string& target, const std::string& path, uid_t owner) {
    return symlink(target.c_str(), path.c_str()) == 0 && lchown(path.c_str(), owner, owner) == 0;
}

// The texts of the refusal's second line (111040), as the report writes each cause.
std::string OwnerCause(uid_t owner) { return "他のユーザー（uid " + std::to_string(owner) + "）のものであるため"; }
std::string ModeCause(const char* mode) { return std::string("他のユーザーが書き込める（モード ") + mode + "）ため"; }
std::string GroupCause(const char* mode) { return std::string("グループの他のユーザーが書き込める（モード ") + mode + "）ため"; }
std::string LinkCause(const char* mode) { return std::string("他のユーザーが書き込める場所（モード ") + mode + "）へのリンクであるため"; }
const char* const NOT_PLAIN_CAUSE = "通常のファイルではない（リンク、フォルダなど）ため";

struct LockPlace : ::testing::Test {
    std::string base, game, home;
    uid_t user = 0;
    std::string userName;
    std::vector<std::string> planted;  // removed at the end (outside base)

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "playing two users needs root";
        base = std::string(QUAVEN_TEST_TMP) + "/lockplace-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        fs::create_directories(base + "/game");
        fs::create_directories(base + "/project");
        fs::create_directories(base + "/identity");
        base = fs::canonical(base).string();
        game = base + "/game";
        home = base + "/home";
        user = FreeId(uid_t(50000 + getpid() % 10000));
        userName = "qvt" + std::to_string(user);
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(WaitingGameSource(320, 240, "locks"), base + "/project", &error)) << error;
        ASSERT_TRUE(PackFolder(base + "/project", game + "/data.qpf"));
        // The test's folders are the user's; the home is made by each case.
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(base)) lchown(e.path().c_str(), user, user);
        ASSERT_EQ(chown(base.c_str(), user, user), 0);
        ASSERT_TRUE(MakeFolder(home, user, 0700));
        WriteIdentity(home, {userName + ":x:" + std::to_string(user) + ":"});
    }
    void TearDown() override {
        for (const std::string& p : planted) fs::remove_all(p);
        if (!base.empty()) fs::remove_all(base);
    }

    // The password and group files the user's starts see when the database is to know the user:
    // the machine's own with the user (home passwdHome, its group the user's id) and groupLines
    // added.
    void WriteIdentity(const std::string& passwdHome, const std::vector<std::string>& groupLines) {
        std::string passwd = ReadText("/etc/passwd"), group = ReadText("/etc/group");
        if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
        if (!group.empty() && group.back() != '\n') group += '\n';
        passwd += userName + ":x:" + std::to_string(user) + ":" + std::to_string(user) + ":quaven test:" + passwdHome + ":/bin/sh\n";
        for (const std::string& line : groupLines) group += line + "\n";
        std::ofstream(base + "/identity/passwd", std::ios::binary | std::ios::trunc) << passwd;
        std::ofstream(base + "/identity/group", std::ios::binary | std::ios::trunc) << group;
        fs::permissions(base + "/identity/passwd", fs::perms(0644));
        fs::permissions(base + "/identity/group", fs::perms(0644));
    }

    // Starts the engine on the game as the user, with this process's environment changed by env
    // (UNSET removes a variable; HOME is the test's home, XDG_RUNTIME_DIR and XDG_CACHE_HOME are
    // unset unless env says otherwise); standard error goes to base/NAME.err. known: the
    // password database knows the user (from WriteIdentity's files).
    pid_t Start(Env env, const std::string& name, bool known) {
        env["QUAVEN_PLATFORM"] = "headless";
        env["QUAVEN_GAME_DIR"] = game;
        if (!env.count("QUAVEN_MAX_FRAMES")) env["QUAVEN_MAX_FRAMES"] = "3";
        if (!env.count("HOME")) env["HOME"] = home;
        if (!env.count("XDG_RUNTIME_DIR")) env["XDG_RUNTIME_DIR"] = UNSET;
        if (!env.count("XDG_CACHE_HOME")) env["XDG_CACHE_HOME"] = UNSET;
        ChildEnvironment envp(env, UNSET);
        std::string binary = QUAVEN_BINARY;
        char* argv[] = {binary.data(), nullptr};
        const std::string errFile = base + "/" + name + ".err";
        const std::string passwd = base + "/identity/passwd", group = base + "/identity/group";
        const pid_t pid = fork();
        if (pid == 0) {
            // Only calls that are safe after fork in a threaded process, up to the exec.
            const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(120);
            if (known) {
                // The test's files over the machine's, seen by this process alone.
                if (unshare(CLONE_NEWNS) != 0) _exit(121);
                if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(122);
                if (mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) _exit(123);
                if (mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) _exit(124);
            }
            if (setgroups(0, nullptr) != 0 || setgid(gid_t(user)) != 0 || setuid(user) != 0) _exit(125);
            execve(argv[0], argv, envp.Envp());
            _exit(126);
        }
        EXPECT_GT(pid, 0);
        return pid;
    }

    std::string Key() const { return GameInstanceKey(QUAVEN_BINARY, (game + "/").c_str(), false); }
    // The file of one of the game's locks in a lock folder.
    std::string LockFile(const std::string& folder, int slot) const {
        return folder + "/" + PlatformInstanceLockFileName(InstanceLockName(slot, Key().c_str()).c_str());
    }
    bool GameLockedIn(const std::string& folder) const { return LockHeld(LockFile(folder, INSTANCE_LOCK_FOLDER)); }

    // Starts the game (it runs until ended), waits until it holds its lock in folder, and ends it
    // with SIGTERM: the status (-3 when it never locked there) and standard error.
    int RunLockingIn(const Env& env, bool known, const std::string& folder, std::string* err) {
        Env running = env;
        running["QUAVEN_MAX_FRAMES"] = "0";
        ChildProcess engine(Start(running, "engine", known));
        const bool locked = WaitUntil([&] { return GameLockedIn(folder) || engine.Ended(); }, 120) && !engine.Ended();
        kill(engine.Id(), SIGTERM);
        // A run that does not end says where its threads wait, with the failure.
        std::string waits;
        if (!WaitUntil([&] { return engine.Ended(); }, 60)) waits = ThreadWaits(engine.Id());
        const int status = engine.Wait(60);
        *err = ReadText(base + "/engine.err");
        if (!waits.empty()) *err += "\nstill running 60 s after SIGTERM; its threads wait in:\n" + waits;
        return locked ? status : -3;
    }

    // A start that is refused: status and standard error.
    int RunRefused(const Env& env, bool known, std::string* err) {
        const int status = WaitForExit(Start(env, "engine", known), 120);
        *err = ReadText(base + "/engine.err");
        return status;
    }
};

// ---- One place for every start of the user --------------------------------------------------

// Two starts of one game by one user, each with the environment one way of starting it gives:
// a desktop launcher (runtime folder set), a terminal reached through su, sudo or ssh without a
// login session (none), XDG_CACHE_HOME set, unset or a link, HOME unset, another folder, a link
// or another user's; and the runtime folder removed and made again or opened to others, or the
// cache folder moved away and removed, while the first runs. The second start always finds the
// first: it ends with status 0 and the first is asked to come to the front; never do two run.
TEST_F(LockPlace, TwoStartsOfOneGameAgreeOnTheLockPlaceWhateverTheirEnvironment) {
    const std::string run = base + "/run", cache = base + "/xdg-cache", cacheLink = base + "/xdg-cache-link";
    const std::string otherHome = base + "/other-home", homeLink = base + "/home-link";
    ASSERT_TRUE(MakeFolder(cache, user, 0700));
    ASSERT_TRUE(MakeLink(cache, cacheLink, user));
    ASSERT_TRUE(MakeFolder(otherHome, user, 0700));
    ASSERT_TRUE(MakeLink(home, homeLink, user));
    const std::string locks = home + "/.cache/quaven/locks";
    enum Between { NOTHING, RUNTIME_REMADE, RUNTIME_OPENED, CACHE_EMPTIED };
    const Env desktop{{"XDG_RUNTIME_DIR", run}}, terminal{};
    const struct {
        const char* what;
        Env first, second;
        Between between;
    } cases[] = {
        {"desktop launcher, then a terminal without a login session", desktop, terminal, NOTHING},
        {"a terminal without a login session, then the desktop launcher", terminal, desktop, NOTHING},
        {"XDG_CACHE_HOME set, then unset", {{"XDG_CACHE_HOME", cache}}, terminal, NOTHING},
        {"XDG_CACHE_HOME unset, then a link", terminal, {{"XDG_CACHE_HOME", cacheLink}}, NOTHING},
        {"HOME unset, then set", {{"HOME", UNSET}}, terminal, NOTHING},
        {"HOME another folder, then a link to the home", {{"HOME", otherHome}}, {{"HOME", homeLink}}, NOTHING},
        {"sudo -u keeping root's HOME, then the desktop", {{"HOME", "/root"}}, desktop, NOTHING},
        {"the runtime folder removed and made again", desktop, desktop, RUNTIME_REMADE},
        {"the runtime folder opened to others", desktop, desktop, RUNTIME_OPENED},
        {"the cache folder moved away and removed while the game runs", desktop, terminal, CACHE_EMPTIED},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = "first" + std::to_string(++round), second = "second" + std::to_string(round);
        fs::remove_all(run);
        ASSERT_TRUE(MakeFolder(run, user, 0700));
        Env firstEnv = c.first;
        firstEnv["QUAVEN_MAX_FRAMES"] = "0";  // it runs until the test ends it
        ChildProcess running(Start(firstEnv, first, true));
        ASSERT_TRUE(WaitUntil([&] { return GameLockedIn(locks) || running.Ended(); }, 120) && !running.Ended())
            << ReadText(base + "/" + first + ".err");
        if (c.between == RUNTIME_REMADE) {
            fs::remove_all(run);
            ASSERT_TRUE(MakeFolder(run, user, 0700));
        }
        if (c.between == RUNTIME_OPENED) {
            ASSERT_EQ(chmod(run.c_str(), 0777), 0);
        }
        if (c.between == CACHE_EMPTIED) {
            // A cleaner moves ~/.cache away and removes it: the running game takes its locks again
            // where a start looks.
            ASSERT_EQ(rename((home + "/.cache").c_str(), (base + "/cache-gone").c_str()), 0);
            fs::remove_all(base + "/cache-gone");
            ASSERT_TRUE(WaitUntil([&] { return GameLockedIn(locks); }, 60)) << ReadText(base + "/" + first + ".err");
        }
        const int status = WaitForExit(Start(c.second, second, true), 120);
        const std::string secondErr = ReadText(base + "/" + second + ".err");
        EXPECT_EQ(status, 0) << secondErr;
        EXPECT_NE(secondErr.find("is already running; it was asked to come to the front"), std::string::npos) << secondErr;
        EXPECT_TRUE(WaitUntil([&] { return ReadText(base + "/" + first + ".err").find("window 1 raised") != std::string::npos; }, 60))
            << ReadText(base + "/" + first + ".err");
        EXPECT_FALSE(running.Ended()) << "the first instance still runs";
        kill(running.Id(), SIGTERM);
        EXPECT_EQ(running.Wait(120), 0) << ReadText(base + "/" + first + ".err");
        // Nothing of the locks went to the runtime folder or the XDG cache folder.
        EXPECT_FALSE(fs::exists(run + "/quaven"));
        EXPECT_FALSE(fs::exists(cache + "/quaven"));
        EXPECT_FALSE(fs::exists(otherHome + "/.cache"));
    }
}

// ---- The user's own setups ------------------------------------------------------------------

// Ordinary setups of the user's own start (with no runtime folder): links to the user's own
// folders, HOME unset, a home its private group may write. Each starts with its locks where the
// place's links lead. A home that a group shared with others may write is refused, and the
// report says the home's mode is why.
TEST_F(LockPlace, TheUsersOwnSetupsStartAndAGroupWritableHomeIsJudgedByItsGroup) {
    const std::string privateCache = base + "/private-cache", homeLink = base + "/home-link", elsewhere = base + "/elsewhere";
    const gid_t shared = gid_t(FreeId(user + 1));
    const std::string privateGroup = userName + ":x:" + std::to_string(user) + ":";
    enum Setup { CACHE_LINK, DATABASE_HOME_LINK, ENV_HOME_LINK, XDG_CACHE_LINK, HOME_UNSET, HOME_PRIVATE_GROUP,
                 HOME_SHARED_GROUP, HOME_USERS_GROUP_WITH_A_MEMBER, HOME_GROUP_OF_AN_UNKNOWN_USER };
    const struct {
        Setup setup;
        bool known;          // the password database knows the user
        const char* locks;   // where the locks are, below base ("" when refused)
    } cases[] = {
        {CACHE_LINK, true, "/private-cache/quaven/locks"},
        {DATABASE_HOME_LINK, true, "/home/.cache/quaven/locks"},
        {ENV_HOME_LINK, false, "/home/.cache/quaven/locks"},
        {XDG_CACHE_LINK, true, "/home/.cache/quaven/locks"},
        {HOME_UNSET, true, "/home/.cache/quaven/locks"},
        {HOME_PRIVATE_GROUP, true, "/home/.cache/quaven/locks"},
        {HOME_SHARED_GROUP, true, ""},
        {HOME_USERS_GROUP_WITH_A_MEMBER, true, ""},
        {HOME_GROUP_OF_AN_UNKNOWN_USER, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        for (const std::string& p : {home, privateCache, homeLink, elsewhere}) fs::remove_all(p);
        ASSERT_TRUE(MakeFolder(home, user, 0700));
        std::string passwdHome = home;
        std::vector<std::string> groups{privateGroup};
        Env env;
        switch (c.setup) {
            case CACHE_LINK:
                ASSERT_TRUE(MakeFolder(privateCache, user, 0700));
                ASSERT_TRUE(MakeLink(privateCache, home + "/.cache", user));
                break;
            case DATABASE_HOME_LINK:
                ASSERT_TRUE(MakeLink(home, homeLink, user));
                passwdHome = homeLink;
                env["HOME"] = UNSET;
                break;
            case ENV_HOME_LINK:
                ASSERT_TRUE(MakeLink(home, homeLink, user));
                env["HOME"] = homeLink;
                break;
            case XDG_CACHE_LINK:
                ASSERT_TRUE(MakeFolder(elsewhere, user, 0700));
                ASSERT_TRUE(MakeLink(elsewhere, homeLink, user));
                env["XDG_CACHE_HOME"] = homeLink;
                break;
            case HOME_UNSET: env["HOME"] = UNSET; break;
            case HOME_PRIVATE_GROUP: ASSERT_EQ(chmod(home.c_str(), 0775), 0); break;
            case HOME_SHARED_GROUP:
                groups.push_back("qvs" + std::to_string(shared) + ":x:" + std::to_string(shared) + ":" + userName + ",nobody");
                ASSERT_EQ(chown(home.c_str(), user, shared), 0);
                ASSERT_EQ(chmod(home.c_str(), 0775), 0);
                break;
            case HOME_USERS_GROUP_WITH_A_MEMBER:
                groups = {privateGroup + "nobody"};
                ASSERT_EQ(chmod(home.c_str(), 0775), 0);
                break;
            case HOME_GROUP_OF_AN_UNKNOWN_USER: ASSERT_EQ(chmod(home.c_str(), 0775), 0); break;
        }
        WriteIdentity(passwdHome, groups);
        std::string err;
        if (*c.locks) {
            const std::string locks = base + c.locks;
            EXPECT_EQ(RunLockingIn(env, c.known, locks, &err), 0) << err;
            struct stat st;
            ASSERT_EQ(lstat(locks.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, user);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(err.find("111040"), std::string::npos) << err;
            if (c.setup == XDG_CACHE_LINK) {
                EXPECT_TRUE(fs::is_empty(elsewhere));
            }
        } else {
            EXPECT_EQ(RunRefused(env, c.known, &err), 1) << err;
            EXPECT_NE(err.find("111040 ロック[" + home + "]は " + GroupCause("0775") + " 使えません。"), std::string::npos) << err;
            EXPECT_FALSE(fs::exists(home + "/.cache"));
        }
    }
}

// ---- Nothing another user can change is used --------------------------------------------------

// Where the locks would live but the place is unusable, the start stops with a code whose report
// names the folder, link or file at fault and says why: one it cannot make (901110), or one that
// another user owns, that others (or a group of others) may write, or a link into a folder others
// may write (111040). The user is one the password database does not know, so $HOME is the home.
// A folder another user planted in /tmp plays no part, and nothing is made through a link.
TEST_F(LockPlace, EachUnusableLockPlaceStopsTheStartNamingWhatIsAtFaultAndWhy) {
    const std::string tmpFolder = "/tmp/quaven-" + std::to_string(user);
    planted.push_back(tmpFolder);
    fs::remove_all(tmpFolder);
    ASSERT_TRUE(MakeFolder(tmpFolder, NOBODY, 0777));
    const std::string places = base + "/places";
    // A folder open to every user, with the sticky bit of /tmp.
    const std::string shared = base + "/shared";
    enum Setup {
        HOME_UNSET, HOME_MISSING, HOME_READ_ONLY, HOME_FOREIGN, HOME_OPEN, HOME_GROUP_WRITABLE, CACHE_LINK_TO_SHARED,
        CACHE_LINK_OF_ANOTHER_USER, CACHE_QUAVEN_FOREIGN, CACHE_READ_ONLY, CACHE_FOREIGN, CACHE_IN_OPEN_FOLDER,
        LOCKS_FOREIGN, LOCKS_OPEN, LOCK_FILE_OPEN, LOCK_FILE_FOREIGN, LOCK_FILE_LINK, LOCK_FILE_FOLDER
    };
    const std::string startupFile = PlatformInstanceLockFileName(InstanceLockName(INSTANCE_LOCK_STARTUP, Key().c_str()).c_str());
    const std::string lockFile = "/home/.cache/quaven/locks/" + startupFile;
    const struct {
        Setup setup;
        int32_t code;
        std::string fault;  // below the places folder ("$HOME..." as it stands)
        std::string cause;  // the second line of 111040
    } cases[] = {
        {HOME_UNSET, 901110, "$HOME/.cache/quaven/locks", ""},
        {HOME_MISSING, 901110, "/home", ""},
        {HOME_READ_ONLY, 901110, "/home/.cache", ""},
        {HOME_FOREIGN, 111040, "/home", OwnerCause(NOBODY)},
        {HOME_OPEN, 111040, "/home", ModeCause("0777")},
        {HOME_GROUP_WRITABLE, 111040, "/home", GroupCause("0775")},
        {CACHE_LINK_TO_SHARED, 111040, "/home/.cache", LinkCause("1777")},
        {CACHE_LINK_OF_ANOTHER_USER, 111040, "/home/.cache", OwnerCause(NOBODY)},
        {CACHE_QUAVEN_FOREIGN, 111040, "/home/.cache/quaven", OwnerCause(NOBODY)},
        {CACHE_READ_ONLY, 901110, "/home/.cache/quaven", ""},
        {CACHE_FOREIGN, 111040, "/home/.cache", OwnerCause(NOBODY)},
        {CACHE_IN_OPEN_FOLDER, 111040, "/open-to-all", ModeCause("0777")},
        {LOCKS_FOREIGN, 111040, "/home/.cache/quaven/locks", OwnerCause(NOBODY)},
        {LOCKS_OPEN, 111040, "/home/.cache/quaven/locks", ModeCause("0777")},
        {LOCK_FILE_OPEN, 111040, lockFile, ModeCause("0666")},
        {LOCK_FILE_FOREIGN, 111040, lockFile, OwnerCause(NOBODY)},
        {LOCK_FILE_LINK, 111040, lockFile, NOT_PLAIN_CAUSE},
        {LOCK_FILE_FOLDER, 111040, lockFile, NOT_PLAIN_CAUSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        fs::remove_all(places);
        fs::remove_all(shared);
        ASSERT_TRUE(MakeFolder(places, user, 0755));
        ASSERT_TRUE(MakeFolder(shared, 0, 01777));
        const std::string h = places + "/home", locks = h + "/.cache/quaven/locks";
        Env env{{"HOME", c.setup == HOME_UNSET ? std::string(UNSET) : h}};
        auto lockFolders = [&](uid_t lastOwner, mode_t lastMode) {
            return MakeFolder(h, user, 0700) && MakeFolder(h + "/.cache", user, 0700) &&
                   MakeFolder(h + "/.cache/quaven", user, 0700) && MakeFolder(locks, lastOwner, lastMode);
        };
        const std::string file = locks + "/" + startupFile;
        bool ok = true;
        switch (c.setup) {
            case HOME_UNSET:
            case HOME_MISSING: break;
            case HOME_READ_ONLY: ok = MakeFolder(h, user, 0500); break;
            case HOME_FOREIGN: ok = MakeFolder(h, NOBODY, 0755); break;
            case HOME_OPEN: ok = MakeFolder(h, user, 0777); break;
            case HOME_GROUP_WRITABLE: ok = MakeFolder(h, user, 0775); break;
            case CACHE_LINK_TO_SHARED: ok = MakeFolder(h, user, 0700) && MakeLink(shared, h + "/.cache", user); break;
            case CACHE_LINK_OF_ANOTHER_USER:
                // Root plants it in the user's home as another user's: whoever owns a link may swap it.
                ok = MakeFolder(h, user, 0700) && MakeFolder(places + "/mine", user, 0700) &&
                     MakeLink(places + "/mine", h + "/.cache", NOBODY);
                break;
            case CACHE_QUAVEN_FOREIGN:
                ok = MakeFolder(h, user, 0700) && MakeFolder(h + "/.cache", user, 0700) && MakeFolder(h + "/.cache/quaven", NOBODY, 0755);
                break;
            case CACHE_READ_ONLY: ok = MakeFolder(h, user, 0700) && MakeFolder(h + "/.cache", user, 0500); break;
            case CACHE_FOREIGN: ok = MakeFolder(h, user, 0700) && MakeFolder(h + "/.cache", NOBODY, 0700); break;
            case CACHE_IN_OPEN_FOLDER:
                // Others may write the folder the cache's link leads into: they could swap its folder.
                ok = MakeFolder(h, user, 0700) && MakeFolder(places + "/open-to-all", user, 0777) &&
                     MakeFolder(places + "/open-to-all/cache", user, 0700) && MakeLink(places + "/open-to-all/cache", h + "/.cache", user);
                break;
            case LOCKS_FOREIGN: ok = lockFolders(NOBODY, 0700); break;
            case LOCKS_OPEN: ok = lockFolders(user, 0777); break;
            case LOCK_FILE_OPEN:
            case LOCK_FILE_FOREIGN: {
                ok = lockFolders(user, 0700);
                const uid_t owner = c.setup == LOCK_FILE_OPEN ? user : NOBODY;
                const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                ok = ok && fd >= 0 && fchown(fd, owner, owner) == 0 && fchmod(fd, 0666) == 0;
                if (fd >= 0) close(fd);
                break;
            }
            case LOCK_FILE_LINK:
                ok = lockFolders(user, 0700) && MakeFolder(places + "/mine", user, 0700);
                {
                    std::ofstream(places + "/mine/file") << "the user's own";
                    ok = ok && MakeLink(places + "/mine/file", file, user);
                }
                break;
            case LOCK_FILE_FOLDER: ok = lockFolders(user, 0700) && MakeFolder(file, user, 0700); break;
        }
        ASSERT_TRUE(ok);
        std::string err;
        EXPECT_EQ(RunRefused(env, false, &err), 1) << err;
        const std::string fault = c.fault[0] == '$' ? c.fault : places + c.fault;
        if (c.code == 901110) {
            EXPECT_NE(err.find("901110 [エラー]  ロックファイルかその置き場所 [" + fault + "] が作れない"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find("111040 ロック[" + fault + "]は " + c.cause + " 使えません。"), std::string::npos) << err;
        }
        EXPECT_EQ(err.find("/tmp/quaven"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_empty(tmpFolder));
        EXPECT_TRUE(fs::is_empty(shared)) << "nothing made through the link";
        if (c.setup == CACHE_IN_OPEN_FOLDER) {
            EXPECT_TRUE(fs::is_empty(places + "/open-to-all/cache"));
        }
        if (c.setup == LOCK_FILE_LINK) {
            EXPECT_EQ(ReadText(places + "/mine/file"), "the user's own");
        }
        if (c.setup == LOCK_FILE_FOREIGN) {
            EXPECT_EQ(OwnerOf(file), NOBODY) << "left where it was";
        }
    }
}

// Whatever stands at /tmp/quaven-<uid> (another user's, open to all, a link, or nothing) and
// whatever XDG_CACHE_HOME names (even a lock folder of another user's), the locks live below the
// user's home, where only the user can make names; nothing in /tmp is used nor made.
TEST_F(LockPlace, ALockFolderInTmpOrTheXdgCacheIsLeftForTheOneInTheHome) {
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_TRUE(MakeFolder(elsewhere, user, 0700));
    const std::string folder = "/tmp/quaven-" + std::to_string(user);
    planted.push_back(folder);
    const std::string locks = home + "/.cache/quaven/locks";
    const std::string otherCache = base + "/other-cache";
    enum What { FOREIGN, OPEN_TO_ALL, LINK, NONE, FOREIGN_XDG_CACHE };
    for (What what : {FOREIGN, OPEN_TO_ALL, LINK, NONE, FOREIGN_XDG_CACHE}) {
        SCOPED_TRACE(what);
        fs::remove_all(folder);
        fs::remove_all(home + "/.cache");
        fs::remove_all(otherCache);
        if (what == LINK) {
            ASSERT_TRUE(MakeLink(elsewhere, folder, user));
        } else if (what == FOREIGN || what == OPEN_TO_ALL) {
            ASSERT_TRUE(MakeFolder(folder, what == OPEN_TO_ALL ? user : NOBODY, 0777));
        }
        Env env;
        if (what == FOREIGN_XDG_CACHE) {
            fs::create_directories(otherCache + "/quaven/locks");
            for (const std::string& f : {otherCache, otherCache + "/quaven"}) ASSERT_EQ(chown(f.c_str(), user, user), 0);
            ASSERT_EQ(chown((otherCache + "/quaven/locks").c_str(), NOBODY, NOBODY), 0);
            env["XDG_CACHE_HOME"] = otherCache;
        }
        std::string err;
        EXPECT_EQ(RunLockingIn(env, false, locks, &err), 0) << err;
        struct stat st;
        ASSERT_EQ(lstat(locks.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(err.find("/tmp/quaven"), std::string::npos) << err;
        if (what == FOREIGN || what == OPEN_TO_ALL) {
            EXPECT_TRUE(fs::is_empty(folder));
            EXPECT_EQ(OwnerOf(folder), what == OPEN_TO_ALL ? user : NOBODY);
        }
        if (what == NONE) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
        }
        if (what == FOREIGN_XDG_CACHE) {
            EXPECT_TRUE(fs::is_empty(otherCache + "/quaven/locks"));
        }
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

// Another user makes /tmp/quaven-<uid> before one start of the user's game and removes it
// before the next (or the other way round). Both starts look for the game's locks in the same
// place all the same: the second finds the first running, asks it to come forward and ends
// with status 0, and only one instance ever runs on the game's files.
TEST_F(LockPlace, AFolderPlantedOrRemovedInTmpBetweenTwoStartsLeavesOneInstance) {
    const std::string folder = "/tmp/quaven-" + std::to_string(user);
    planted.push_back(folder);
    const std::string locks = home + "/.cache/quaven/locks";
    auto plant = [&](bool there) {
        fs::remove_all(folder);
        if (there) {
            ASSERT_TRUE(MakeFolder(folder, NOBODY, 0777));
        }
    };
    for (bool plantedFirst : {true, false}) {
        SCOPED_TRACE(plantedFirst ? "planted, then removed" : "absent, then planted");
        ASSERT_NO_FATAL_FAILURE(plant(plantedFirst));
        ChildProcess first(Start({{"QUAVEN_MAX_FRAMES", "0"}}, "first", false));
        ASSERT_TRUE(WaitUntil([&] { return GameLockedIn(locks) || first.Ended(); }, 120) && !first.Ended())
            << ReadText(base + "/first.err");
        ASSERT_NO_FATAL_FAILURE(plant(!plantedFirst));
        const int second = WaitForExit(Start({}, "second", false), 120);
        const std::string secondErr = ReadText(base + "/second.err");
        EXPECT_EQ(second, 0) << secondErr;
        EXPECT_NE(secondErr.find("is already running; it was asked to come to the front"), std::string::npos) << secondErr;
        EXPECT_TRUE(WaitUntil([&] { return ReadText(base + "/first.err").find("window 1 raised") != std::string::npos; }, 60))
            << ReadText(base + "/first.err");
        EXPECT_FALSE(first.Ended()) << "the first instance still runs";
        kill(first.Id(), SIGTERM);
        EXPECT_EQ(first.Wait(120), 0) << ReadText(base + "/first.err");
        // Neither start made or used anything in /tmp.
        if (plantedFirst) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
        } else {
            EXPECT_TRUE(fs::is_empty(folder));
        }
    }
}

// A lock's file is removed when its holder lets go; a start that opened the file just before
// must not take a lock no other start can find. Eight starts of one game at once, each with
// another environment: one runs, the seven others end with status 0 as second starts, twice
// over (the second time the files of the first round are gone).
TEST_F(LockPlace, StartsOfOneGameAtOnceLeaveOneRunning) {
    const std::string locks = home + "/.cache/quaven/locks";
    const std::string run = base + "/run";
    ASSERT_TRUE(MakeFolder(run, user, 0700));
    const Env envs[] = {{}, {{"XDG_RUNTIME_DIR", run}}, {{"HOME", UNSET}}, {{"XDG_CACHE_HOME", base + "/xc"}}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<ChildProcess>> starts;
        for (int i = 0; i < 8; ++i) {
            Env env = envs[i % 4];
            env["QUAVEN_MAX_FRAMES"] = "0";
            starts.push_back(std::make_unique<ChildProcess>(Start(env, "start" + std::to_string(i), true)));
        }
        auto ended = [&] {
            int n = 0;
            for (auto& s : starts) n += s->Ended() ? 1 : 0;
            return n;
        };
        EXPECT_TRUE(WaitUntil([&] { return ended() >= 7 && GameLockedIn(locks); }, 120));
        EXPECT_EQ(ended(), 7) << "exactly one start runs";
        int running = 0;
        for (int i = 0; i < 8; ++i) {
            const std::string err = ReadText(base + "/start" + std::to_string(i) + ".err");
            if (!starts[size_t(i)]->Ended()) {
                ++running;
                kill(starts[size_t(i)]->Id(), SIGTERM);
                EXPECT_EQ(starts[size_t(i)]->Wait(120), 0) << err;
                continue;
            }
            EXPECT_EQ(starts[size_t(i)]->Wait(), 0) << err;
            EXPECT_NE(err.find("is already running; it was asked to come to the front"), std::string::npos) << err;
        }
        EXPECT_EQ(running, 1);
        // Every lock was let go, and its file removed with it.
        EXPECT_TRUE(WaitUntil([&] {
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator(locks, ec))
                if (e.path().extension() == ".lock") return false;
            return true;
        }, 10));
    }
}

// Whatever the runtime folder is (the user's own and closed, another user's, open to all, or a
// link), the locks live in the home and nothing is made in the runtime folder.
TEST_F(LockPlace, TheRuntimeFolderHoldsNoLocksWhateverItIs) {
    const std::string runtime = base + "/rt", target = base + "/rt-target";
    const std::string locks = home + "/.cache/quaven/locks";
    enum What { OWN, FOREIGN, OPEN_TO_ALL, LINK };
    for (What what : {OWN, FOREIGN, OPEN_TO_ALL, LINK}) {
        SCOPED_TRACE(what);
        fs::remove_all(runtime);
        fs::remove_all(target);
        if (what == LINK) {
            ASSERT_TRUE(MakeFolder(target, user, 0700));
            ASSERT_TRUE(MakeLink(target, runtime, user));
        } else {
            ASSERT_TRUE(MakeFolder(runtime, what == FOREIGN ? NOBODY : user, what == OPEN_TO_ALL ? 0777 : 0700));
        }
        std::string err;
        EXPECT_EQ(RunLockingIn({{"XDG_RUNTIME_DIR", runtime}}, true, locks, &err), 0) << err;
        EXPECT_TRUE(fs::is_empty(what == LINK ? target : runtime));
    }
}

}  // namespace
