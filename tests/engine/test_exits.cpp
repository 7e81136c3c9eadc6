// The engine binary's exit status on the failures a caller can only see from outside: every
// failure ends with a six-digit code on stderr and status 1, and an output the run was asked
// to write (QUAVEN_SCREENSHOT, QUAVEN_AUDIO_OUT) is either whole or not there. The runs are
// started with fork and exec, so that a limit (file size, threads) can be set in the child
// alone before the engine starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "engine/instance_locks.h"
#include "engine/process_entry.h"
#include "engine/startup.h"
#include "files/appended_pack.h"
#include "platform/instance_lock.h"
#include "platform/headless/headless_probes.h"
#include "tests/test_child_environment.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_process_folders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What the child sets up between fork and exec.
struct ChildSetup {
    std::string folder;    // the folder the engine is started from (empty: the test's own)
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool noThreads = false;  // the process may start no thread (nor process)
    bool otherUser = false;  // when the test runs as root, the engine runs as OtherUser()
    std::string binary;      // the engine to start (empty: the one built)
};

// The user a child without threads (or one that needs a home of its own) runs as when the test
// runs as root: the kernel never applies the process limit to root's own processes. A user the
// password database does not know, so that its locks live below the HOME the test gives it.
uid_t OtherUser() {
    static const uid_t id = [] {
        uid_t candidate = uid_t(60000 + getpid() % 5000);
        while (getpwuid(candidate) || getgrgid(gid_t(candidate))) ++candidate;
        return candidate;
    }();
    return id;
}

struct EngineExits : ::testing::Test {
    std::string base, game, runtime, start;
    void SetUp() override {
        const ProcessTestFolders f = MakeProcessTestFolders("exits");
        base = fs::canonical(f.base).string(), game = f.game, runtime = base + "/run";
        start = base + "/start";
        fs::create_directories(start);
    }
    void TearDown() override { fs::remove_all(base); }

    // A released game whose SYSTEM task waits a frame at a time for ever.
    void AddGame(const std::string& pack = "data.qpf") {
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(WaitingGameSource(320, 240, "exits"), base + "/project", &error)) << error;
        ASSERT_TRUE(PackFolder(base + "/project", game + "/" + pack));
    }

    // Starts the engine; its process, with the read end of its standard error (a pipe: a file
    // would fall under the child's file-size limit too) in *errRead.
    pid_t Launch(std::map<std::string, std::string> env, const ChildSetup& setup, int* errRead) {
        if (!env.count("QUAVEN_PLATFORM")) env["QUAVEN_PLATFORM"] = "headless";
        if (!env.count("QUAVEN_GAME_DIR")) env["QUAVEN_GAME_DIR"] = game;
        if (!env.count("XDG_RUNTIME_DIR")) env["XDG_RUNTIME_DIR"] = runtime;
        const bool dropRoot = (setup.noThreads || setup.otherUser) && geteuid() == 0;
        if (dropRoot) {
            // The other user reads the game and keeps its locks below a home of its own (unless
            // the case names one).
            fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
            const std::string home = base + "/home";
            fs::create_directories(home);
            EXPECT_EQ(chown(home.c_str(), OtherUser(), OtherUser()), 0);
            fs::permissions(home, fs::perms::owner_all);
            if (!env.count("HOME")) env["HOME"] = home;
        }
        ChildEnvironment envp(env, "(unset)");
        std::string binary = setup.binary.empty() ? std::string(QUAVEN_BINARY) : setup.binary;
        char* argv[] = {binary.data(), nullptr};
        int errPipe[2];
        EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
        const int errFd = errPipe[1];
        const uid_t other = OtherUser();
        const pid_t pid = fork();
        if (pid == 0) {
            // Only calls that are safe between fork and exec in a threaded program.
            if (dup2(errFd, 2) < 0) _exit(120);
            if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) _exit(121);
            if (setup.fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
            }
            if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(gid_t(other)) != 0 || setuid(other) != 0)) _exit(123);
            if (setup.noThreads) {
                // This process counts as one: no further thread can start.
                const rlimit limit{1, 1};
                if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(124);
            }
            execve(argv[0], argv, envp.Envp());
            _exit(125);
        }
        ::close(errFd);
        EXPECT_GT(pid, 0);
        *errRead = errPipe[0];
        return pid;
    }

    // Reads what is in the pipe now (without waiting) onto *err.
    static void ReadAvailable(int errRead, std::string* err) {
        fcntl(errRead, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(errRead, buffer, sizeof buffer)) > 0;) err->append(buffer, static_cast<size_t>(n));
    }

    // Runs the engine to its end; its exit status (-2 killed by a signal, -1 did not end).
    int Run(std::map<std::string, std::string> env, const ChildSetup& setup, std::string* err) {
        int errRead = -1;
        const pid_t pid = Launch(std::move(env), setup, &errRead);
        const int status = WaitForExit(pid, 120);
        // The reports are a few lines, well inside the pipe's buffer.
        err->clear();
        ReadAvailable(errRead, err);
        ::close(errRead);
        return status;
    }

    // A copy of the engine whose size marker reads value instead of its value as built.
    std::string EngineWithSizeMarker(uint32_t value) {
        std::string bytes = ReadAll(QUAVEN_BINARY);
        const size_t at = bytes.find(std::string(QV_RES_TAG, 12));
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos || at + 16 > bytes.size()) return "";
        for (int i = 0; i < 4; ++i) bytes[at + 12 + size_t(i)] = char(value >> (8 * i));
        const std::string path = base + "/quaven-copy";
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Every name in folder, sorted.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static uint32_t GetU32(const std::string& bytes, size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
               uint32_t(uint8_t(bytes[at + 3])) << 24;
    }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The same pack twice (a copy beside the original): every file is in two packs, which is the
// duplicate the game cannot start with.
TEST_F(EngineExits, TheSamePackTwiceEndsWithItsCodeAndStatus1) {
    AddGame();
    fs::copy_file(game + "/data.qpf", game + "/data - copy.qpf");
    std::string err;
    EXPECT_EQ(Run({{"QUAVEN_MAX_FRAMES", "5"}}, {}, &err), 1);
    EXPECT_NE(err.find("104150 "), std::string::npos) << err;
    // The game starts again once the copy is gone.
    fs::remove(game + "/data - copy.qpf");
    EXPECT_EQ(Run({{"QUAVEN_MAX_FRAMES", "5"}}, {}, &err), 0) << err;
}

// Each output the run was asked to write, into each place that cannot take it whole. Nothing
// truncated is left: the picture is replaced whole or not at all, so one that was there before
// stays; the sound capture is written as the game plays (a check may listen meanwhile), so a
// failed one is removed.
TEST_F(EngineExits, AnOutputThatCannotBeWrittenEndsWithItsCodeAndLeavesNoTruncatedFile) {
    AddGame();
    struct Case {
        const char* variable;
        const char* target;  // relative to the test's folder, or a device
        rlim_t fileSizeLimit;
    } const cases[] = {
        {"QUAVEN_SCREENSHOT", "out/shot.png", 64},        {"QUAVEN_SCREENSHOT", "/dev/full", RLIM_INFINITY},
        {"QUAVEN_SCREENSHOT", "missing/shot.png", RLIM_INFINITY},
        {"QUAVEN_AUDIO_OUT", "out/sound.wav", 4096},      {"QUAVEN_AUDIO_OUT", "/dev/full", RLIM_INFINITY},
        {"QUAVEN_AUDIO_OUT", "missing/sound.wav", RLIM_INFINITY},
    };
    const std::string picture = "QUAVEN_SCREENSHOT";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.target);
        fs::remove_all(base + "/out");
        fs::create_directories(base + "/out");
        const bool device = c.target[0] == '/';
        const std::string target = device ? c.target : base + "/" + c.target;
        const bool existing = !device && fs::exists(fs::path(target).parent_path());
        if (existing) std::ofstream(target, std::ios::binary) << "before";
        ChildSetup setup;
        setup.fileSizeLimit = c.fileSizeLimit;
        std::string err;
        // Thirty frames: half a second of sound, far more than the limit lets through.
        EXPECT_EQ(Run({{c.variable, target}, {"QUAVEN_MAX_FRAMES", "30"}}, setup, &err), 1);
        EXPECT_NE(err.find("901070 [" + target + "]"), std::string::npos) << err;
        if (existing && c.variable == picture) {
            EXPECT_EQ(ReadAll(target), "before");
            EXPECT_EQ(Names(base + "/out"), std::vector<std::string>{fs::path(target).filename()});
        } else if (existing) {
            EXPECT_TRUE(Names(base + "/out").empty());
        } else if (!device) {
            EXPECT_FALSE(fs::exists(fs::path(target).parent_path()));
        }
    }
}

// A capture named through a link (as /dev/stdout is, redirected to a file) that fails: the
// failure is reported, and the link stays where its owner made it.
TEST_F(EngineExits, AFailedCaptureNamedThroughALinkLeavesTheLink) {
    AddGame();
    fs::create_directories(base + "/out");
    const std::string link = base + "/out/link.wav";
    fs::create_symlink("sound.wav", link);
    ChildSetup setup;
    setup.fileSizeLimit = 4096;
    std::string err;
    EXPECT_EQ(Run({{"QUAVEN_AUDIO_OUT", link}, {"QUAVEN_MAX_FRAMES", "30"}}, setup, &err), 1);
    EXPECT_NE(err.find("901070 [" + link + "]"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "sound.wav");
}

// An output named by a FIFO: nobody reading it is an output that cannot be written, reported at
// once (never a run held at its end, nor taken for a frozen one); a reader gets the whole file.
TEST_F(EngineExits, AnOutputIntoAFifoNeverWaitsForAReader) {
    AddGame();
    for (const char* variable : {"QUAVEN_SCREENSHOT", "QUAVEN_AUDIO_OUT"}) {
        for (const bool read : {false, true}) {
            SCOPED_TRACE(std::string(variable) + (read ? " read" : " unread"));
            const std::string fifo = base + "/out.fifo";
            fs::remove(fifo);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // The reader drains the FIFO while the run lasts, so no write ever waits for room.
            std::string received;
            std::atomic<bool> ended{false};
            std::thread reader;
            int readFd = -1;
            if (read) {
                readFd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(readFd, 0);
                reader = std::thread([&] {
                    char buffer[65536];
                    for (;;) {
                        const bool last = ended.load();
                        pollfd p{readFd, POLLIN, 0};
                        poll(&p, 1, 50);
                        for (ssize_t n; (n = ::read(readFd, buffer, sizeof buffer)) > 0;)
                            received.append(buffer, static_cast<size_t>(n));
                        if (last) break;
                    }
                });
            }
            std::string err;
            const int status = Run({{variable, fifo}, {"QUAVEN_MAX_FRAMES", "30"}}, {}, &err);
            ended = true;
            if (reader.joinable()) reader.join();
            if (readFd >= 0) ::close(readFd);
            if (!read) {
                EXPECT_EQ(status, 1) << err;
                EXPECT_NE(err.find("901070 [" + fifo + "]"), std::string::npos) << err;
                EXPECT_EQ(err.find("901100"), std::string::npos) << err;
                continue;
            }
            EXPECT_EQ(status, 0) << err;
            if (std::string(variable) == "QUAVEN_SCREENSHOT") {
                ASSERT_GT(received.size(), 8u + 12u);
                EXPECT_EQ(received.substr(0, 8), "\x89PNG\r\n\x1a\n");
                EXPECT_EQ(received.substr(received.size() - 8, 4), "IEND");
            } else {
                // A pipe cannot go back: the header claims the longest length, the samples follow whole.
                ASSERT_GT(received.size(), 44u);
                EXPECT_EQ(received.substr(0, 4), "RIFF");
                EXPECT_EQ(received.substr(36, 4), "data");
                EXPECT_EQ(GetU32(received, 4), 0xFFFFFFF0u);
                EXPECT_EQ((received.size() - 44) % 4, 0u);
            }
        }
    }
}

// Relative output names are the caller's: all three name files under the folder the engine
// was started from, never under the game folder the engine works in.
TEST_F(EngineExits, RelativeOutputsLandInTheFolderTheEngineWasStartedFrom) {
    AddGame();
    fs::create_directories(start + "/sub");
    fs::create_directories(game + "/sub");
    ChildSetup setup;
    setup.folder = start;
    std::string err;
    ASSERT_EQ(Run({{"QUAVEN_SCREENSHOT", "shot.png"},
                   {"QUAVEN_AUDIO_OUT", "sub/sound.wav"},
                   {"QUAVEN_FIRST_FRAME_FILE", "sub/first"},
                   {"QUAVEN_MAX_FRAMES", "10"}},
                  setup, &err),
              0)
        << err;
    EXPECT_EQ(Names(start), (std::vector<std::string>{"shot.png", "sub"}));
    EXPECT_EQ(Names(start + "/sub"), (std::vector<std::string>{"first", "sound.wav"}));
    EXPECT_EQ(ReadAll(start + "/sub/first"), "presented\n");
    EXPECT_FALSE(fs::exists(game + "/shot.png"));
    EXPECT_TRUE(fs::is_empty(game + "/sub"));
    const std::string png = ReadAll(start + "/shot.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The header of the capture tells the length that was written.
    const std::string wav = ReadAll(start + "/sub/sound.wav");
    ASSERT_GE(wav.size(), 44u);
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
               uint32_t(uint8_t(wav[at + 3])) << 24;
    };
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(u32(40), wav.size() - 44);
    EXPECT_GT(wav.size(), 44u);
}

// SDL asked for where no display can be reached: the run ends with a code, not silently.
TEST_F(EngineExits, SdlWithoutADisplayEndsWithItsCodeAndStatus1) {
    AddGame();
    std::string err;
    EXPECT_EQ(Run({{"QUAVEN_PLATFORM", "sdl"}, {"DISPLAY", "(unset)"}, {"WAYLAND_DISPLAY", "(unset)"},
                   {"SDL_VIDEODRIVER", "(unset)"}, {"QUAVEN_MAX_FRAMES", "5"}},
                  {}, &err),
              1);
    EXPECT_NE(err.find("901080 "), std::string::npos) << err;
}

// A process that may start no more threads: the image workers cannot start, and the run says
// so with its code instead of a box without one.
TEST_F(EngineExits, ImageWorkersThatCannotStartEndWithTheirCodeAndStatus1) {
    AddGame();
    ChildSetup setup;
    setup.noThreads = true;
    std::string err;
    EXPECT_EQ(Run({{"QUAVEN_MAX_FRAMES", "5"}}, setup, &err), 1);
    EXPECT_NE(err.find("901060 "), std::string::npos) << err;
}

// Each way a start can fail before the game runs, whether the step said why in a box, on
// stderr without a code, or not at all: the run ends with the failure's code and status 1.
TEST_F(EngineExits, EveryFailedStartEndsWithItsCodeAndStatus1) {
    struct Case {
        const char* what;
        const char* source;   // the game's script source (null: the waiting game)
        const char* home;  // HOME of a user the password database does not know (null: the test's own user)
        bool damagedExecutable;
        int32_t code;
    } const cases[] = {
        {"scripts without their entry label",
         "project width=320, height=240, title=\"exits\", visible=1\nELSEWHERE:\nwait frames=1\n", nullptr, false,
         ERR_NO_SYSTEM_START},
        // A home the lock folder cannot be made in.
        {"no lock folder", nullptr, "/proc", false, ERR_LOCK_NOT_MADE},
        {"an executable whose size marker reads 0", nullptr, nullptr, true, ERR_EXECUTABLE_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can start the engine as a user whose home the test chooses.
        if (c.home && geteuid() != 0) continue;
        fs::remove_all(base + "/project");
        fs::remove_all(game);
        fs::create_directories(game);
        std::string error;
        const std::string source = c.source ? c.source : WaitingGameSource(320, 240, "exits");
        ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
        ASSERT_TRUE(PackFolder(base + "/project", game + "/data.qpf"));
        ChildSetup setup;
        if (c.damagedExecutable) setup.binary = EngineWithSizeMarker(0);
        std::map<std::string, std::string> env{{"QUAVEN_MAX_FRAMES", "5"}};
        if (c.home) {
            env["HOME"] = c.home;
            setup.otherUser = true;
        }
        std::string err;
        EXPECT_EQ(Run(env, setup, &err), 1) << err;
        EXPECT_NE(err.find(std::to_string(c.code) + " "), std::string::npos) << err;
    }
}

// The start-up lock of a game, held by this process (the same user as the engine, so it names
// and takes the lock as the engine does) until it leaves the scope on any path.
struct HeldStartupLock {
    PlatformInstanceLock lock = -1;
    explicit HeldStartupLock(const std::string& key) {
        bool held = false;
        InstanceLockFault fault;
        lock = PlatformAcquireInstanceLock(InstanceLockName(INSTANCE_LOCK_STARTUP, key.c_str()).c_str(), &held, &fault);
        EXPECT_GE(lock, 0) << fault.path;
    }
    ~HeldStartupLock() { PlatformReleaseInstanceLock(lock); }
};

// A start that waits in vain for another start of the same game to finish starting gives up
// with its code; it leaves the other start's lock alone and takes none of its own.
TEST_F(EngineExits, AStartThatWaitsInVainForTheStartUpLockEndsWithItsCodeAndStatus1) {
    AddGame();
    const std::string key = GameInstanceKey(QUAVEN_BINARY, (game + "/").c_str(), false);
    std::string err;
    {
        const HeldStartupLock startup(key);
        ASSERT_GE(startup.lock, 0);
        EXPECT_EQ(Run({{"QUAVEN_MAX_FRAMES", "5"}}, {}, &err), 1) << err;
        EXPECT_NE(err.find(std::to_string(ERR_STARTUP_LOCK_WAIT) + " "), std::string::npos) << err;
        EXPECT_FALSE(PlatformIsInstanceLockHeld(InstanceLockName(INSTANCE_LOCK_PATH, key.c_str()).c_str()));
    }
    // With the lock free the same game starts.
    EXPECT_EQ(Run({{"QUAVEN_MAX_FRAMES", "5"}}, {}, &err), 0) << err;
}

// A start waiting for another start of the same game is ended by the user's first SIGTERM,
// SIGINT or SIGHUP at once, through the quit path: status 0, no code, no lock taken.
TEST_F(EngineExits, ATerminationSignalEndsTheWaitForTheStartUpLockAtOnce) {
    AddGame();
    const std::string key = GameInstanceKey(QUAVEN_BINARY, (game + "/").c_str(), false);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const HeldStartupLock startup(key);
        ASSERT_GE(startup.lock, 0);
        int errRead = -1;
        const pid_t pid = Launch({{"QUAVEN_MAX_FRAMES", "0"}}, {}, &errRead);
        ChildProcess engine(pid);
        std::string err;
        ASSERT_TRUE(WaitUntil([&] {
            ReadAvailable(errRead, &err);
            return err.find("is under way; waiting for it") != std::string::npos || engine.Ended();
        }, 120)) << err;
        ASSERT_FALSE(engine.Ended()) << err;
        ASSERT_EQ(kill(pid, signal), 0);
        // Unanswered, the wait would go on for the rest of its 10 s and end with status 1 and its
        // code: status 0 without the code is the signal's answer, however slow the machine.
        const int status = engine.Wait(60);
        ReadAvailable(errRead, &err);
        ::close(errRead);
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err.find(std::to_string(ERR_STARTUP_LOCK_WAIT)), std::string::npos) << err;
        EXPECT_FALSE(PlatformIsInstanceLockHeld(InstanceLockName(INSTANCE_LOCK_PATH, key.c_str()).c_str()));
    }
}

}  // namespace
