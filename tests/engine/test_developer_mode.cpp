// Developer mode end to end: the engine binary started on a game folder without a compiled
// project runs the compiler in system/DIViz/DIViz.exe and takes its files over shared memory.
// A stand-in compiler plays every failure of the hand-over; qvasm plays the real compiler.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <spawn.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/compiler_exchange.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "core/system_probes.h"
#include "engine/seams.h"
#include "engine/startup.h"
#include "files/file_location.h"
#include "platform/cursor.h"
#include "platform/events.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/shared_memory.h"
#include "tests/test_child_environment.h"
#include "tests/test_commands_fixture.h"
#include "tests/test_game_pack.h"
#include "tests/test_script_harness.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* PROJECT_320 =
    "project width=320, height=200, title=\"dev\", visible=1\n"
    "SYSTEM_START:\n"
    "loop\n"
    "wait frames=1\n"
    "endloop\n";

struct DevRun {
    int status = -1;
    std::string err;
};

struct DeveloperModeTest : ::testing::Test {
    std::string base, game;
    void SetUp() override {
        base = std::string(QUAVEN_TEST_TMP) + "/devmode-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        game = base + "/game";
        fs::create_directories(game);
        fs::create_directories(base + "/run");
        game = fs::canonical(game).string();
    }
    void TearDown() override { fs::remove_all(base); }

    // Puts program into the game folder as the compiler, under the given spelling of its path.
    void PlaceCompiler(const std::string& program, const std::string& relative = "system/DIViz/DIViz.exe") {
        fs::create_directories(fs::path(game + "/" + relative).parent_path());
        fs::copy_file(program, game + "/" + relative, fs::copy_options::overwrite_existing);
        fs::permissions(game + "/" + relative, fs::perms::owner_all);
    }

    void WriteFile(const std::string& relative, const std::string& text) {
        std::ofstream(game + "/" + relative, std::ios::binary) << text;
    }

    // Starts the engine on the game folder with env added (a value of UNSET removes the
    // variable); its standard error goes to base/NAME.err. With uid given (the test runs as
    // root) the engine runs as that user instead of this test's.
    pid_t Start(std::map<std::string, std::string> env, const std::string& name = "engine", int uid = -1) {
        env["QUAVEN_PLATFORM"] = "headless";
        env["QUAVEN_GAME_DIR"] = game;
        if (!env.count("XDG_RUNTIME_DIR")) env["XDG_RUNTIME_DIR"] = base + "/run";
        if (!env.count("QUAVEN_MAX_FRAMES")) env["QUAVEN_MAX_FRAMES"] = "3";
        return StartProgram({QUAVEN_BINARY}, env, base + "/" + name + ".err", uid);
    }

    static constexpr const char* UNSET = "\x01";

    // Starts argv with this process's environment changed by env, standard error into errFile,
    // as user uid (and its group) when uid >= 0.
    pid_t StartProgram(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                       const std::string& errFile, int uid = -1) {
        ChildEnvironment envp(env, UNSET);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (uid >= 0) {
            // Only calls that are safe after fork in a threaded process, up to the exec.
            pid_t pid = fork();
            if (pid == 0) {
                int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, 2) < 0) _exit(120);
                if (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0) _exit(121);
                execve(argv[0], argv.data(), envp.Envp());
                _exit(122);
            }
            EXPECT_GT(pid, 0);
            return pid;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.Envp()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    DevRun Run(std::map<std::string, std::string> env) {
        pid_t pid = Start(std::move(env));
        DevRun run;
        // Other tests' engines may hold the exchange first: this one waits its turn.
        run.status = WaitForExit(pid, 120);
        run.err = ReadText(base + "/engine.err");
        return run;
    }

    // Width and height of a PNG file, 0 x 0 when it is missing.
    static std::pair<int, int> PngSize(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        unsigned char h[24] = {};
        if (!in.read(reinterpret_cast<char*>(h), 24)) return {0, 0};
        auto be = [&](int at) { return (h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3]; };
        return {be(16), be(20)};
    }
};

bool BlockExists(const char* name) { return PlatformSharedMemoryExists(name); }

// Takes the exchange lock as an engine would, so this test looks at the blocks while no engine
// of a test running beside it uses them.
struct HeldExchange {
    int lock = -1;
    HeldExchange() {
        EXPECT_TRUE(WaitUntil([&] { return (lock = PlatformTryExchangeLock("/QUAVENCompilerFileMapObject.lock")) >= 0; }, 120));
    }
    ~HeldExchange() { PlatformReleaseExchangeLock(lock); }
};

// A lock someone holds is worth waiting for; one that cannot be taken at all must not be, or a
// start would wait for ever (as it did when another user's run had left the lock behind).
TEST(ExchangeLock, TellsAHeldLockFromOneThatCannotBeTaken) {
    const char* name = "/QUAVENExchangeLockTest.lock";
    int first = PlatformTryExchangeLock(name);
    ASSERT_GE(first, 0);
    EXPECT_EQ(PlatformTryExchangeLock(name), EXCHANGE_LOCK_BUSY);
    PlatformReleaseExchangeLock(first);
    int again = PlatformTryExchangeLock(name);
    EXPECT_GE(again, 0);
    PlatformReleaseExchangeLock(again);
    EXPECT_EQ(PlatformTryExchangeLock("/no/such/folder.lock"), EXCHANGE_LOCK_UNAVAILABLE);
    EXPECT_EQ(PlatformTryExchangeLock(nullptr), EXCHANGE_LOCK_UNAVAILABLE);
}

struct FailureCase {
    const char* mode;
    const char* errText;  // expected on standard error, "" for nothing of ours
    const char* code;     // the one code reported on standard error
    bool dialog;          // the code's dialog is shown
};

TEST_F(DeveloperModeTest, EveryBrokenHandOverStopsTheStartWithStatusOne) {
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    // The compiler's own failures (and a hand-over only it could have damaged) end with the
    // stop's code and no dialog of ours; a refused folder is the engine's to show.
    const FailureCase cases[] = {
        {"early", "", "901180 ", false},
        {"fail", "", "901180 ", false},
        {"walk", "hand-over is damaged (a file record runs past the data block)", "901180 ", false},
        {"noterm", "hand-over is damaged (the project folder is not a terminated text)", "111010 ", true},
        {"nofolder", "hand-over is damaged (the project folder is no folder)", "111010 ", true},
    };
    for (const FailureCase& c : cases) {
        fs::remove(game + "/shot.png");
        DevRun run = Run({{"QUAVEN_FAKE_COMPILER_MODE", c.mode}, {"QUAVEN_SCREENSHOT", game + "/shot.png"}});
        EXPECT_EQ(run.status, 1) << c.mode << run.err;
        EXPECT_FALSE(fs::exists(game + "/shot.png")) << c.mode << ": the game ran";
        if (*c.errText) {
            EXPECT_NE(run.err.find(c.errText), std::string::npos) << c.mode << run.err;
        }
        // A project folder that is no folder is refused with its code, never moved into. One
        // code per stop: the compiler's stop code only where nothing else said why.
        EXPECT_NE(run.err.find(c.code), std::string::npos) << c.mode << run.err;
        EXPECT_EQ(run.err.find("901180 ") != std::string::npos, std::string(c.code) == "901180 ") << c.mode << run.err;
        if (c.dialog) {
            EXPECT_NE(run.err.find("box [QUAVEN Debug Info.]"), std::string::npos) << c.mode << run.err;
        } else {
            EXPECT_EQ(run.err.find("box ["), std::string::npos) << c.mode << run.err;
        }
    }
    // The folder named by nofolder was not made along the way.
    EXPECT_FALSE(fs::exists(game + "/missing"));
}

TEST_F(DeveloperModeTest, NoFilesOrAnEmptyDataBlockLeaveTheOtherFileSources) {
    // The compiled project lies loose in the game folder, not in a pack: still developer mode.
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    for (const char* mode : {"nofiles", "size0"}) {
        fs::remove(game + "/shot.png");
        DevRun run = Run({{"QUAVEN_FAKE_COMPILER_MODE", mode}, {"QUAVEN_SCREENSHOT", game + "/shot.png"}});
        EXPECT_EQ(run.status, 0) << mode << run.err;
        EXPECT_EQ(PngSize(game + "/shot.png"), std::make_pair(320, 200)) << mode;
    }
}

TEST_F(DeveloperModeTest, HandedOverProjectRunsInTheProjectFolderAndLeftoverBlocksAreReplaced) {
    fs::create_directories(game + "/proj");
    PlaceCompiler(QUAVEN_FAKE_COMPILER, "SYSTEM/diviz/DIVIZ.EXE");
    {
        // A crashed run's blocks: the next exchange must replace them, not refuse or reuse them.
        HeldExchange held;
        SharedMemoryBlock stale;
        for (const char* name : {"/QUAVENCompilerFileMapObject", "/QUAVENCompilerFileMapObject2"}) {
            ASSERT_EQ(PlatformCreateSharedMemory(name, 64, true, &stale), SHARED_MEMORY_OK);
            stale.data[0] = 1;  // reads as "compiled" if it were taken over
            stale.owner = false;
            PlatformCloseSharedMemory(&stale);
        }
    }
    // The project handed back runs and presents its picture. (A relative screenshot path names a
    // file under the folder the engine was started from, whatever the engine's working folder.)
    DevRun run = Run({{"QUAVEN_FAKE_COMPILER_MODE", "good"}, {"QUAVEN_SCREENSHOT", game + "/proj/shot.png"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PngSize(game + "/proj/shot.png"), std::make_pair(320, 200));
    HeldExchange held;
    EXPECT_FALSE(BlockExists("/QUAVENCompilerFileMapObject"));
    EXPECT_FALSE(BlockExists("/QUAVENCompilerFileMapObject2"));
}

TEST_F(DeveloperModeTest, QvasmCompilesTheGameFolderSources) {
    PlaceCompiler(QUAVEN_QVASM);
    WriteFile("a_settings.qvs", "project width=320, height=200, title=\"dev\", visible=1\n");
    WriteFile("b_main.qvs", "SYSTEM_START:\nloop\nwait frames=1\nendloop\n");
    DevRun run = Run({{"QUAVEN_SCREENSHOT", game + "/shot.png"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PngSize(game + "/shot.png"), std::make_pair(320, 200));
    EXPECT_FALSE(fs::exists(game + "/qvbin")) << "compiled files go over shared memory, not to disk";
}

TEST_F(DeveloperModeTest, QvasmSyntaxErrorStopsTheStartNamingFileAndLine) {
    PlaceCompiler(QUAVEN_QVASM);
    WriteFile("a_settings.qvs", "project width=320, height=200, title=\"dev\", visible=1\n");
    WriteFile("b_main.qvs", "SYSTEM_START:\nloop\nwait frames=(1\nendloop\n");
    DevRun run = Run({{"QUAVEN_SCREENSHOT", game + "/shot.png"}});
    EXPECT_EQ(run.status, 1) << run.err;
    // The compiler's own message, then the engine's code for the stop after it; the compiler
    // has said why, so no dialog of ours is shown.
    const size_t compilerSaid = run.err.find("qvasm: b_main.qvs:3: ");
    EXPECT_NE(compilerSaid, std::string::npos) << run.err;
    const size_t stopCode = run.err.find("901180 [エラー]  スクリプトコンパイラが起動を中止しました。\n");
    EXPECT_NE(stopCode, std::string::npos) << run.err;
    EXPECT_LT(compilerSaid, stopCode) << run.err;
    EXPECT_EQ(run.err.find("box ["), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(game + "/shot.png"));
}

TEST_F(DeveloperModeTest, RuntimeErrorNamesTheSourceLineAndTheEditorOpensThere) {
    PlaceCompiler(QUAVEN_QVASM);
    WriteFile("a_settings.qvs", "project width=320, height=200, title=\"dev\", visible=1\nvar int n = 0\n");
    // The failing assignment is line 5 of the second file: the lines count within each file.
    WriteFile("b_main.qvs",
              "SYSTEM_START:\n"
              "n = 1\n"
              "; a comment line\n"
              "wait frames=1\n"
              "@70000[0] = 2\n"
              "end\n");
    // A fake editor that records the arguments it was started with. Its name is one the engine
    // knows the line switch of.
    fs::create_directories(base + "/bin");
    const std::string editor = base + "/bin/vim";
    std::ofstream(editor) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
    fs::permissions(editor, fs::perms::owner_all);

    DevRun run = Run({{"VISUAL", editor}, {"QUAVEN_MAX_FRAMES", "50"}});
    EXPECT_EQ(run.status, 1) << run.err;
    // The report names the file and line in its header, on standard error and in the dialog.
    EXPECT_NE(run.err.find("108010 [対象ファイル] b_main.qvs  [場所] 5 行目  [内容]  変数が存在しません。"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("quaven-headless: box [QUAVEN Debug Info.] [対象ファイル]"), std::string::npos) << run.err;
    // The dialog's default button in developer mode is the editor's: it starts at that line.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(editor + ".args"); }, 60)) << run.err;
    EXPECT_EQ(ReadText(editor + ".args"), "+5\n" + game + "/b_main.qvs\n");
}

TEST_F(DeveloperModeTest, ScriptStatementsAndOpenBlocksStopAtTheirFile) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"SYSTEM_START:\nscript other\nend\n", "qvasm: b_main.qvs:2: a source file is one script file"},
        {"SYSTEM_START:\nloop\nwait frames=1\n", "qvasm: b_main.qvs:3: a block is not closed at the end of the file"},
    };
    PlaceCompiler(QUAVEN_QVASM);
    WriteFile("a_settings.qvs", "project width=320, height=200, title=\"dev\", visible=1\n");
    for (const Case& c : cases) {
        WriteFile("b_main.qvs", c.text);
        WriteFile("c_more.qvs", "endloop\nend\n");
        DevRun run = Run({});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("901180 "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("box ["), std::string::npos) << run.err;
    }
}

TEST_F(DeveloperModeTest, TablesAreBuiltWhileTheCompilerWorks) {
    // In-process: a compiler that ends at once still finds the tables built by the exchange.
    ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", game.c_str());
    g_diskSource.gameFolder = g_paths.gameFolder;
    setenv("QUAVEN_FAKE_COMPILER_MODE", "early", 1);
    g_run.tablesBuilt = 0;
    EXPECT_EQ(ExchangeWithScriptCompiler(QUAVEN_FAKE_COMPILER), 1);
    unsetenv("QUAVEN_FAKE_COMPILER_MODE");
    EXPECT_EQ(g_run.tablesBuilt, 1);
    PlatformStop();
}

TEST_F(DeveloperModeTest, ASecondEngineWaitsForTheFirstOnesExchange) {
    // The first engine's compiler holds the exchange until the gate file appears; the second
    // engine (another game) says it waits, and its compiler refuses to run while the gate is
    // closed, so a second exchange beside the first would fail its start.
    const std::string gate = base + "/gate";
    const std::string other = base + "/other";
    fs::create_directories(other);
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, other, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    fs::create_directories(other + "/system/DIViz");
    fs::copy_file(game + "/system/DIViz/DIViz.exe", other + "/system/DIViz/DIViz.exe");

    pid_t first = Start({{"QUAVEN_FAKE_COMPILER_MODE", "gate"}, {"QUAVEN_FAKE_COMPILER_GATE", gate}}, "first");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(gate + ".waiting"); }, 120));
    std::string savedGame = game;
    game = other;
    pid_t second = Start({{"QUAVEN_FAKE_COMPILER_MODE", "gate"}, {"QUAVEN_FAKE_COMPILER_GATE", gate},
                          {"QUAVEN_FAKE_COMPILER_REFUSE_CLOSED", "1"}},
                         "second");
    game = savedGame;
    EXPECT_TRUE(WaitUntil([&] { return ReadText(base + "/second.err").find("waiting for another game's script compiler") !=
                                       std::string::npos; }, 120));
    std::ofstream(gate) << "open";
    EXPECT_EQ(WaitForExit(first, 120), 0) << ReadText(base + "/first.err");
    EXPECT_EQ(WaitForExit(second, 120), 0) << ReadText(base + "/second.err");
}

// A signal while the compiler runs, or while another game's exchange is waited for, is the
// user's quit: the start ends through the normal quit path (status 0) with no code, and not as
// a start the compiler stopped.
TEST_F(DeveloperModeTest, ASignalWhileTheCompilerRunsOrIsWaitedForEndsTheStartQuietly) {
    const std::string gate = base + "/gate";
    const std::string other = base + "/other";
    fs::create_directories(other);
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, other, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    fs::create_directories(other + "/system/DIViz");
    fs::copy_file(game + "/system/DIViz/DIViz.exe", other + "/system/DIViz/DIViz.exe");

    pid_t first = Start({{"QUAVEN_FAKE_COMPILER_MODE", "gate"}, {"QUAVEN_FAKE_COMPILER_GATE", gate}}, "first");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(gate + ".waiting"); }, 120));
    std::string savedGame = game;
    game = other;
    pid_t second = Start({{"QUAVEN_FAKE_COMPILER_MODE", "nofiles"}}, "second");
    game = savedGame;
    EXPECT_TRUE(WaitUntil([&] { return ReadText(base + "/second.err").find("waiting for another game's script compiler") !=
                                       std::string::npos; }, 120));
    ASSERT_EQ(kill(second, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(second, 120), 0) << ReadText(base + "/second.err");
    ASSERT_EQ(kill(first, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(first, 120), 0) << ReadText(base + "/first.err");
    // The compiler of the first is ended with it: it never passed the gate.
    std::ofstream(gate) << "open";
    for (const char* name : {"first", "second"}) {
        const std::string err = ReadText(base + "/" + name + ".err");
        for (const char* code : {"901180", "901100", "111030"}) EXPECT_EQ(err.find(code), std::string::npos) << name << err;
    }
}

// Every termination signal ends either wait for the compiler at once, through the normal quit
// path: the wait for its announcement (the compiler holds back before announcing) and the wait
// for its end once it has handed its files over (it holds back before ending, deaf to SIGTERM).
// The compiler is ended with the start, the deaf one too.
struct CompilerWaitCase {
    const char* name;
    int signal;
    const char* mode;  // gate: held before the announcement; linger: held after the hand-over
};

TEST_F(DeveloperModeTest, EachTerminationSignalEndsEitherWaitForTheCompilerAtOnce) {
    const CompilerWaitCase cases[] = {
        {"SIGTERM before the announcement", SIGTERM, "gate"}, {"SIGINT before the announcement", SIGINT, "gate"},
        {"SIGHUP before the announcement", SIGHUP, "gate"},   {"SIGTERM after the hand-over", SIGTERM, "linger"},
        {"SIGINT after the hand-over", SIGINT, "linger"},     {"SIGHUP after the hand-over", SIGHUP, "linger"},
    };
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    int round = 0;
    for (const CompilerWaitCase& c : cases) {
        const std::string gate = base + "/gate" + std::to_string(++round);
        const std::string name = "engine" + std::to_string(round);
        // No frame limit: only the signal ends this run.
        ChildProcess engine(Start({{"QUAVEN_FAKE_COMPILER_MODE", c.mode}, {"QUAVEN_FAKE_COMPILER_GATE", gate},
                                   {"QUAVEN_MAX_FRAMES", "0"}},
                                  name));
        ASSERT_GT(engine.Id(), 0);
        // Other tests' engines may hold the exchange first.
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(gate + ".waiting") || engine.Ended(); }, 120)) << c.name;
        ASSERT_FALSE(engine.Ended()) << c.name << ReadText(base + "/" + name + ".err");
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(engine.Id(), c.signal), 0);
        const int status = engine.Wait(60);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        const std::string err = ReadText(base + "/" + name + ".err");
        EXPECT_EQ(status, 0) << c.name << err;
        EXPECT_LT(seconds, 10.0) << c.name << ": the start went on after the signal";
        for (const char* code : {"901180", "901100", "111030"}) EXPECT_EQ(err.find(code), std::string::npos) << c.name << err;
        if (std::string(c.mode) == "linger") {
            // The compiler that was still running after its hand-over went with the start.
            const pid_t compiler = std::atoi(ReadText(gate + ".waiting").c_str());
            ASSERT_GT(compiler, 0) << c.name;
            EXPECT_TRUE(WaitUntil([&] {
                const std::string stat = ReadText("/proc/" + std::to_string(compiler) + "/stat");
                const size_t close = stat.rfind(')');
                return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
            }, 10)) << c.name << ": the compiler was left running";
        }
    }
}

TEST_F(DeveloperModeTest, QvasmWithoutAnEngineSaysSo) {
    // Started by hand, qvasm finds no handshake block (or one of another engine, in which case
    // this test would have to wait for its turn like an engine).
    HeldExchange held;
    // Under the lock no engine owns a block, so one found now was left by a run that ended
    // without removing it (a test beside this one leaves such blocks on purpose): it is
    // replaced and removed, as the next engine's exchange would.
    for (const char* name : {"/QUAVENCompilerFileMapObject", "/QUAVENCompilerFileMapObject2"}) {
        if (!BlockExists(name)) continue;
        SharedMemoryBlock leftover;
        ASSERT_EQ(PlatformCreateSharedMemory(name, 64, true, &leftover), SHARED_MEMORY_OK) << name;
        PlatformCloseSharedMemory(&leftover);
    }
    ASSERT_FALSE(BlockExists("/QUAVENCompilerFileMapObject"));
    std::string cmd = std::string(QUAVEN_QVASM) + " qv 2>" + base + "/qvasm.err";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(base + "/qvasm.err");
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("no engine waits for a compiler"), std::string::npos) << line;
}

// ---- The project folder ---------------------------------------------------------------------

// The pixel at x, y of a PNG as red, green, blue; false when it cannot be read.
bool PixelOfPng(const std::string& path, uint32_t x, uint32_t y, uint8_t rgb[3]) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) || x >= image.width || y >= image.height)
        return false;
    const size_t at = (size_t(y) * image.width + x) * 3;
    for (int c = 0; c < 3; ++c) rgb[c] = pixels[at + c];
    return true;
}

TEST_F(DeveloperModeTest, ScriptReadsDataFilesFromTheProjectFolderNotTheGameFolder) {
    // The compiler names "proj" (relative, so inside the game folder) as the project folder. The
    // game folder and the project folder hold a CSV and a picture of the same names. The CSV
    // names the picture the script shows over the whole window ("red" in the game folder,
    // "blue" in the project folder; both pictures lie in both folders), and the picture over the
    // right half is the game folder's white one or the project folder's green one.
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    fs::create_directories(game + "/proj");
    WriteFile("main.qvs",
              "project width=320, height=200, title=\"dev\", visible=1\n"
              "var str t[2] = \"-\"\n"
              "SYSTEM_START:\n"
              "csvread file=\"probe.csv\", store=1, var=t\n"
              "fileop file=\"probe.csv\", dest=\"copied.csv\", copy=1\n"
              "layer path=\"bg\", image=t[0], order=1\n"
              "layer path=\"half\", image=\"half\", order=2, x=160\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n");
    WriteFile("probe.csv", "red,\r\n");
    WriteFile("proj/probe.csv", "blue,\r\n");
    for (const std::string& folder : {game, game + "/proj"}) {
        ASSERT_TRUE(WriteSolidPng(folder + "/red.png", 320, 200, 220, 20, 20));
        ASSERT_TRUE(WriteSolidPng(folder + "/blue.png", 320, 200, 20, 20, 220));
    }
    ASSERT_TRUE(WriteSolidPng(game + "/half.png", 160, 200, 250, 250, 250));
    ASSERT_TRUE(WriteSolidPng(game + "/proj/half.png", 160, 200, 20, 200, 40));
    DevRun run = Run({{"QUAVEN_FAKE_COMPILER_MODE", "sources"}, {"QUAVEN_SCREENSHOT", game + "/shot.png"}});
    EXPECT_EQ(run.status, 0) << run.err;
    uint8_t left[3] = {}, right[3] = {};
    ASSERT_TRUE(PixelOfPng(game + "/shot.png", 80, 100, left)) << run.err;
    ASSERT_TRUE(PixelOfPng(game + "/shot.png", 240, 100, right)) << run.err;
    EXPECT_EQ(std::vector<int>(left, left + 3), std::vector<int>({20, 20, 220})) << "the CSV read";
    EXPECT_EQ(std::vector<int>(right, right + 3), std::vector<int>({20, 200, 40})) << "the picture read";
    // A file command's relative names lie in the project folder too, at both ends of a copy.
    EXPECT_EQ(ReadText(game + "/proj/copied.csv"), "blue,\r\n");
    EXPECT_FALSE(fs::exists(game + "/copied.csv"));
}

// ---- The four corners ------------------------------------------------------------------------

// Developer mode in-process: a project compiled with debug=1 runs its passes through the real
// scheduler, seams and headless platform (with a main window to own the box) while the test
// moves the desktop cursor.
struct DeveloperCorners : CommandTest {
    ScriptProject& project = p;
    ScriptCallouts savedScript{};
    ErrorReportCallouts savedReports{};
    int boxesBefore = 0;

    void SetUp() override {
        CommandTest::SetUp();
        savedScript = g_scriptCallouts;
        savedReports = g_errorReportCallouts;
        ASSERT_EQ(ConnectSubsystems(), nullptr);
        ReadSystemCaps();
        boxesBefore = PlatformHeadlessBoxCount();
    }
    void TearDown() override {
        PlatformSetInjectedCursor(0, 0);
        g_scriptCallouts = savedScript;
        g_errorReportCallouts = savedReports;
        ResetProjectSettings();
        CommandTest::TearDown();
    }

    // Builds a project whose one task runs about 2000 instructions a pass.
    void Build(int debug) {
        ASSERT_TRUE(project.Build("project width=320, height=200, title=\"dev\", visible=1, debug=" +
                                  std::to_string(debug) +
                                  "\nvar int n = 0\n"
                                  "SYSTEM_START:\n"
                                  "loop\n"
                                  "n = n + 1\n"
                                  "if n % 500 == 0\n"
                                  "wait frames=1\n"
                                  "endif\n"
                                  "endloop\n"))
            << project.error;
        ASSERT_EQ(LoadProjectSettings(), 0);
        ASSERT_EQ(g_projectSettings.debugMode, debug);
    }

    // Puts the cursor at a desktop position and runs passes until the interpreter has run
    // well over one reading period there (or the run ends).
    void Visit(int32_t x, int32_t y) {
        PlatformSetInjectedCursor(x, y);
        const int64_t before = ReadIntElement(project.Var("n"), 0);
        for (int pass = 0; pass < 100 && !QuitRequested(); ++pass) {
            project.Run(1);
            // Each iteration of the loop runs at least two instructions.
            if (ReadIntElement(project.Var("n"), 0) - before > int64_t(DEVELOPER_CORNER_PERIOD)) break;
        }
    }
    int Boxes() const { return PlatformHeadlessBoxCount() - boxesBefore; }
};

TEST_F(DeveloperCorners, AllFourCornersAskOnceAndNoStartsTheRoundAgainAndYesQuits) {
    Build(1);
    const int32_t w = g_systemProbes.desktopWidth, h = g_systemProbes.desktopHeight;
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NO);
    // Any order; the middle of the desktop and a second visit of a corner change nothing.
    Visit(w - 1, h - 1);
    Visit(w / 2, h / 2);
    Visit(0, 0);
    Visit(w - 1, h - 1);
    Visit(0, h - 1);
    EXPECT_EQ(Boxes(), 0);
    Visit(w - 1, 0);
    ASSERT_EQ(Boxes(), 1);
    EXPECT_EQ(PlatformHeadlessLastBoxTitle(), SjisText("[デバッグ機能]"));
    EXPECT_EQ(PlatformHeadlessLastBoxText(),
              SjisText("マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？"));
    EXPECT_FALSE(QuitRequested()) << "No goes on";
    // No forgot the corners: three of them again do not ask, the fourth does.
    Visit(w - 1, 0);
    Visit(0, 0);
    Visit(0, h - 1);
    EXPECT_EQ(Boxes(), 1);
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_YES);
    Visit(w - 1, h - 1);
    EXPECT_EQ(Boxes(), 2);
    EXPECT_TRUE(QuitRequested()) << "Yes ends the run";
    // The run stops: further passes run nothing.
    const int64_t n = ReadIntElement(project.Var("n"), 0);
    project.Run(5);
    EXPECT_EQ(ReadIntElement(project.Var("n"), 0), n);
}

TEST_F(DeveloperCorners, ACornerIsTheNinePixelsNextToBothEdges) {
    Build(1);
    const int32_t w = g_systemProbes.desktopWidth, h = g_systemProbes.desktopHeight;
    const struct {
        int32_t x, y;
        uint8_t corner;
    } cases[] = {
        {0, 0, 1},         {8, 8, 1},         {9, 8, 0},         {8, 9, 0},
        {0, h - 9, 2},     {8, h - 1, 2},     {9, h - 1, 0},     {0, h - 10, 0},
        {w - 9, 0, 4},     {w - 1, 8, 4},     {w - 10, 0, 0},    {w - 1, 9, 0},
        {w - 9, h - 9, 8}, {w - 1, h - 1, 8}, {w - 10, h - 1, 0}, {w - 1, h - 10, 0},
        {w / 2, h / 2, 0}, {-5, -5, 1},       {w + 5, h + 5, 8},
    };
    for (const auto& c : cases) {
        g_script.cornerBits = 0;
        PlatformSetInjectedCursor(c.x, c.y);
        CheckDeveloperCorners();
        EXPECT_EQ(g_script.cornerBits, c.corner) << c.x << "," << c.y;
    }
    EXPECT_EQ(Boxes(), 0);
}

TEST_F(DeveloperCorners, OutsideDeveloperModeTheCornersAskNothing) {
    Build(0);
    const int32_t w = g_systemProbes.desktopWidth, h = g_systemProbes.desktopHeight;
    for (int round = 0; round < 2; ++round) {
        Visit(0, 0);
        Visit(0, h - 1);
        Visit(w - 1, 0);
        Visit(w - 1, h - 1);
    }
    EXPECT_EQ(Boxes(), 0);
    EXPECT_FALSE(QuitRequested());
    EXPECT_GT(ReadIntElement(project.Var("n"), 0), int64_t(8 * DEVELOPER_CORNER_PERIOD)) << "the script ran";
}

// ---- Nothing another user made is used ---------------------------------------------------------

// The exchange waits for another engine's, but not for ever.
TEST(ExchangeLock, AWaitForAnotherExchangeEndsWithItsCode) {
    // Held as another engine of this user would hold it (a test beside this one may hold it
    // first: then this waits its turn).
    int other = -1;
    ASSERT_TRUE(WaitUntil([&] { return (other = PlatformTryExchangeLock(EXCHANGE_LOCK_OBJECT_NAME)) >= 0; }, 120));
    std::string codes = ReportedCodes([] { EXPECT_EQ(WaitForExchangeLock(300), EXCHANGE_LOCK_BUSY); });
    EXPECT_EQ(codes, "111030");
    PlatformReleaseExchangeLock(other);
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
    // Free again, it is taken (after any other test's exchange that came first).
    int lock = WaitForExchangeLock(120000);
    EXPECT_GE(lock, 0);
    PlatformReleaseExchangeLock(lock);
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
}

// Makes path a file of size bytes with owner and mode, as another user (or this one) would.
bool PlantFile(const std::string& path, uid_t owner, mode_t mode, size_t size = 512) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(size)) == 0 && fchown(fd, owner, owner) == 0 && fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

uid_t OwnerOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

constexpr uid_t NOBODY = 65534;

// The shared-memory service alone, on names of this test's own: a block or lock planted by
// another user, or one that others may write, is refused and left where it is; a leftover of
// the user's own is replaced.
TEST(SharedMemoryOwner, PlantedObjectsAreRefusedAndLeftAlone) {
    const bool root = geteuid() == 0;
    const std::string name = "/QUAVENOwnerTest" + std::to_string(getpid());
    const std::string path = PlatformSharedMemoryPath(name.c_str());
    EXPECT_EQ(path, "/dev/shm" + name + "." + std::to_string(geteuid()));
    const struct {
        bool foreign;  // owned by another user (only root can make such a file)
        mode_t mode;
        SharedMemoryResult result;
    } cases[] = {
        {false, 0600, SHARED_MEMORY_OK},     {false, 0666, SHARED_MEMORY_NOT_OWN}, {false, 0620, SHARED_MEMORY_NOT_OWN},
        {false, 0602, SHARED_MEMORY_NOT_OWN}, {true, 0600, SHARED_MEMORY_NOT_OWN},  {true, 0666, SHARED_MEMORY_NOT_OWN},
    };
    for (const auto& c : cases) {
        if (c.foreign && !root) continue;  // a user cannot give a file away; root plays the other user
        SCOPED_TRACE(std::to_string(c.foreign) + " " + std::to_string(c.mode));
        const uid_t owner = c.foreign ? NOBODY : geteuid();
        // Opening, as a compiler does.
        ASSERT_TRUE(PlantFile(path, owner, c.mode));
        SharedMemoryBlock block;
        EXPECT_EQ(PlatformOpenSharedMemory(name.c_str(), &block), c.result);
        EXPECT_EQ(block.data != nullptr, c.result == SHARED_MEMORY_OK);
        PlatformCloseSharedMemory(&block);
        // Creating over it, as an engine does.
        EXPECT_EQ(PlatformCreateSharedMemory(name.c_str(), 64, true, &block), c.result);
        if (c.result == SHARED_MEMORY_OK) {
            ASSERT_NE(block.data, nullptr);
            struct stat st;
            ASSERT_EQ(fstat(block.fd, &st), 0);
            EXPECT_EQ(st.st_size, 64) << "a fresh block, not the leftover";
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            PlatformCloseSharedMemory(&block);
            EXPECT_FALSE(fs::exists(path));
        } else {
            EXPECT_EQ(OwnerOf(path), owner) << "left where it was";
            EXPECT_EQ(fs::file_size(path), 512u);
        }
        // The lock under the same rules (a lock file of the user's own is used as it is).
        const int lock = PlatformTryExchangeLock(name.c_str());
        if (c.result == SHARED_MEMORY_OK) {
            EXPECT_GE(lock, 0);
            PlatformReleaseExchangeLock(lock);
        } else {
            EXPECT_EQ(lock, EXCHANGE_LOCK_NOT_OWN);
        }
        unlink(path.c_str());
    }
    SharedMemoryBlock block;
    EXPECT_EQ(PlatformOpenSharedMemory(name.c_str(), &block), SHARED_MEMORY_MISSING);
}

// What stands under a block's name but is no block at all: a link (to a file of the user's
// own, which must stay as it is), a FIFO (which must not hold an open) or a folder. Each is
// refused as not the user's own, by the opening side, the creating side and the lock alike.
TEST(SharedMemoryOwner, ALinkFifoOrFolderUnderTheNameIsRefusedAndLeftAlone) {
    const std::string name = "/QUAVENPlantTest" + std::to_string(getpid());
    const std::string path = PlatformSharedMemoryPath(name.c_str());
    const std::string target = std::string(QUAVEN_TEST_TMP) + "/plant-target-" + std::to_string(getpid());
    enum Kind { LINK, DANGLING_LINK, FIFO, FOLDER };
    for (Kind kind : {LINK, DANGLING_LINK, FIFO, FOLDER}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(PlantFile(target, geteuid(), 0600, 100));
        int made = -1;
        if (kind == LINK) made = symlink(target.c_str(), path.c_str());
        if (kind == DANGLING_LINK) made = symlink((target + "-none").c_str(), path.c_str());
        if (kind == FIFO) made = mkfifo(path.c_str(), 0600);
        if (kind == FOLDER) made = mkdir(path.c_str(), 0700);
        ASSERT_EQ(made, 0);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        SharedMemoryBlock block;
        EXPECT_EQ(PlatformOpenSharedMemory(name.c_str(), &block), SHARED_MEMORY_NOT_OWN);
        EXPECT_EQ(PlatformCreateSharedMemory(name.c_str(), 64, true, &block), SHARED_MEMORY_NOT_OWN);
        EXPECT_EQ(block.data, nullptr);
        EXPECT_EQ(PlatformTryExchangeLock(name.c_str()), EXCHANGE_LOCK_NOT_OWN);
        EXPECT_TRUE(PlatformSharedMemoryExists(name.c_str()));
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0) << "left where it was";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(fs::file_size(target), 100u) << "the link's target is untouched";
        EXPECT_FALSE(fs::exists(target + "-none"));
        fs::remove(path);
        fs::remove(target);
    }
}

// End to end, with the engine and qvasm run as a user of their own (the test, as root, plays
// both that user and another one, NOBODY): objects NOBODY planted under the user's names, or that
// others may write, stop the start with a code instead of being used or waited on. A user of
// its own also keeps these runs apart from other tests' exchanges.
struct PlantedObjects : DeveloperModeTest {
    uid_t user = 0;
    std::vector<std::string> planted;

    void SetUp() override {
        DeveloperModeTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "playing two users needs root";
        user = uid_t(50000 + getpid() % 10000);
        fs::create_directories(base + "/home");
    }
    void TearDown() override {
        for (const std::string& p : planted) fs::remove_all(p);
        for (const char* n : {HANDSHAKE_BLOCK_NAME, DATA_BLOCK_NAME, EXCHANGE_LOCK_OBJECT_NAME})
            unlink(("/dev/shm" + std::string(n) + "." + std::to_string(user)).c_str());
        DeveloperModeTest::TearDown();
    }
    // Hands the test's folders to the user.
    void GiveFolders() {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(base)) lchown(e.path().c_str(), user, user);
        lchown(base.c_str(), user, user);
        fs::permissions(base + "/run", fs::perms::owner_all);
    }
    std::string ShmPath(const char* name) const { return "/dev/shm" + std::string(name) + "." + std::to_string(user); }
    DevRun RunAsUser(std::map<std::string, std::string> env) {
        if (!env.count("HOME")) env["HOME"] = base + "/home";
        DevRun run;
        run.status = WaitForExit(Start(std::move(env), "engine", int(user)), 120);
        run.err = ReadText(base + "/engine.err");
        return run;
    }
};

TEST_F(PlantedObjects, EngineRefusesAPlantedLockOrBlockWithItsCode) {
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    fs::permissions(game + "/system/DIViz/DIViz.exe", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                                          fs::perms::group_read | fs::perms::others_read);
    GiveFolders();
    // Without anything planted the user's run is fine: what follows is refused for the plant.
    DevRun clean = RunAsUser({{"QUAVEN_FAKE_COMPILER_MODE", "nofiles"}});
    ASSERT_EQ(clean.status, 0) << clean.err;
    const struct {
        const char* name;
        bool foreign;
        mode_t mode;
    } cases[] = {
        {EXCHANGE_LOCK_OBJECT_NAME, true, 0666},  // held by its maker: without the check, a wait
        {EXCHANGE_LOCK_OBJECT_NAME, false, 0666},
        {HANDSHAKE_BLOCK_NAME, true, 0666},
        {HANDSHAKE_BLOCK_NAME, false, 0622},
        {DATA_BLOCK_NAME, true, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.foreign ? " foreign " : " own ") + std::to_string(c.mode));
        const std::string path = ShmPath(c.name);
        planted.push_back(path);
        const uid_t owner = c.foreign ? NOBODY : user;
        ASSERT_TRUE(PlantFile(path, owner, c.mode));
        int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        DevRun run = RunAsUser({{"QUAVEN_FAKE_COMPILER_MODE", "nofiles"}});
        close(holder);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("111020 [" + path + "]"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("waiting for another"), std::string::npos) << run.err;
        EXPECT_EQ(OwnerOf(path), owner) << "left where it was";
        EXPECT_EQ(fs::file_size(path), 512u);
        unlink(path.c_str());
    }
}

// A link (to a file of the user's own) or a FIFO planted under an exchange object's name is no
// object of the user's own either: the same code names it, not the compiler's generic failure.
TEST_F(PlantedObjects, EngineRefusesALinkOrFifoUnderAnExchangeNameWithItsCode) {
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    fs::permissions(game + "/system/DIViz/DIViz.exe", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                                          fs::perms::group_read | fs::perms::others_read);
    const std::string target = base + "/home/mine";
    std::ofstream(target) << "the user's own file";
    GiveFolders();
    enum Kind { LINK, FIFO };
    for (const char* name : {EXCHANGE_LOCK_OBJECT_NAME, HANDSHAKE_BLOCK_NAME, DATA_BLOCK_NAME}) {
        for (Kind kind : {LINK, FIFO}) {
            SCOPED_TRACE(std::string(name) + (kind == LINK ? " link" : " fifo"));
            const std::string path = ShmPath(name);
            planted.push_back(path);
            ASSERT_EQ(kind == LINK ? symlink(target.c_str(), path.c_str()) : mkfifo(path.c_str(), 0666), 0);
            ASSERT_EQ(lchown(path.c_str(), NOBODY, NOBODY), 0);
            DevRun run = RunAsUser({{"QUAVEN_FAKE_COMPILER_MODE", "nofiles"}});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("111020 [" + path + "]"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("901180"), std::string::npos) << run.err;
            EXPECT_EQ(OwnerOf(path), NOBODY) << "left where it was";
            EXPECT_EQ(ReadText(target), "the user's own file");
            unlink(path.c_str());
        }
    }
}

// A project folder handed back that the user may not enter is refused as that folder (its
// code and name), not as a start that stopped for no named reason.
TEST_F(PlantedObjects, AProjectFolderTheUserCannotEnterIsRefusedWithItsCode) {
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    fs::permissions(game + "/system/DIViz/DIViz.exe", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                                          fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(game + "/proj");
    GiveFolders();
    fs::permissions(game + "/proj", fs::perms::owner_read | fs::perms::owner_write);
    DevRun run = RunAsUser({{"QUAVEN_FAKE_COMPILER_MODE", "good"}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("111010 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(game + "/proj/"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("901100"), std::string::npos) << run.err;
    fs::permissions(game + "/proj", fs::perms::owner_all);
}

TEST_F(PlantedObjects, QvasmRefusesAPlantedHandshakeAndCompilesNothing) {
    // The user's private sources, which a planted handshake names as the folder to compile.
    const std::string secret = base + "/secret";
    fs::create_directories(secret);
    std::ofstream(secret + "/a.qvs") << "project width=320, height=200, title=\"mine\", visible=1\nSYSTEM_START:\nend\n";
    GiveFolders();
    fs::permissions(secret, fs::perms::owner_all);
    const struct {
        bool foreign;
        mode_t mode;
    } cases[] = {{true, 0666}, {true, 0644}, {false, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.foreign) + " " + std::to_string(c.mode));
        const std::string path = ShmPath(HANDSHAKE_BLOCK_NAME);
        planted.push_back(path);
        ASSERT_TRUE(PlantFile(path, c.foreign ? NOBODY : user, c.mode, HANDSHAKE_SIZE));
        {
            std::fstream block(path, std::ios::in | std::ios::out | std::ios::binary);
            const int32_t version = COMPILER_HANDSHAKE_VERSION;
            block.seekp(OFFSET_VERSION);
            block.write(reinterpret_cast<const char*>(&version), 4);
            block.seekp(OFFSET_FOLDER);
            block << secret << '\0';
        }
        pid_t pid = StartProgram({QUAVEN_QVASM, "qv"}, {{"HOME", base + "/home"}}, base + "/qvasm.err", int(user));
        EXPECT_EQ(WaitForExit(pid, 120), 3);
        const std::string err = ReadText(base + "/qvasm.err");
        EXPECT_NE(err.find("qvasm: 111020 the shared-memory block " + path), std::string::npos) << err;
        // Nothing was announced in the block, so nothing of the sources reached its maker.
        const std::string bytes = ReadText(path);
        ASSERT_EQ(bytes.size(), HANDSHAKE_SIZE);
        for (size_t at : {OFFSET_COMPILED, OFFSET_SUCCESS, OFFSET_FILE_COUNT, OFFSET_DATA_SIZE})
            EXPECT_EQ(bytes.substr(at, 4), std::string(4, '\0')) << at;
        EXPECT_FALSE(fs::exists(ShmPath(DATA_BLOCK_NAME)));
        unlink(path.c_str());
    }
}

}  // namespace
