// Developer mode end to end: the engine binary started on a game folder without a compiled
// project runs the compiler in system/DIViz/DIViz.exe and takes its files over shared memory.
// A stand-in compiler plays every failure of the hand-over; qvasm plays the real compiler.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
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

#include "engine/startup.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "platform/platform.h"
#include "platform/shared_memory.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Reads a whole file; empty when it is missing.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

    // Starts the engine on the game folder with env added; its standard error goes to
    // base/NAME.err.
    pid_t Start(std::map<std::string, std::string> env, const std::string& name = "engine") {
        env["QUAVEN_PLATFORM"] = "headless";
        env["QUAVEN_GAME_DIR"] = game;
        env["XDG_RUNTIME_DIR"] = base + "/run";
        if (!env.count("QUAVEN_MAX_FRAMES")) env["QUAVEN_MAX_FRAMES"] = "3";
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (!env.count(s.substr(0, s.find('=')))) envStrings.push_back(s);
        }
        for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string binary = QUAVEN_BINARY;
        std::vector<char*> argv = {binary.data(), nullptr};
        std::string errFile = base + "/" + name + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    DevRun Run(std::map<std::string, std::string> env) {
        pid_t pid = Start(std::move(env));
        DevRun run;
        // Other tests' engines may hold the exchange first: this one waits its turn.
        run.status = WaitForExit(pid, 120);
        run.err = ReadWhole(base + "/engine.err");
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
};

TEST_F(DeveloperModeTest, EveryBrokenHandOverStopsTheStartWithStatusOne) {
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(PROJECT_320, game, &error)) << error;
    PlaceCompiler(QUAVEN_FAKE_COMPILER);
    const FailureCase cases[] = {
        {"early", ""},
        {"fail", ""},
        {"walk", "hand-over is damaged (a file record runs past the data block)"},
        {"noterm", "hand-over is damaged (the project folder is not a terminated text)"},
    };
    for (const FailureCase& c : cases) {
        fs::remove(game + "/shot.png");
        DevRun run = Run({{"QUAVEN_FAKE_COMPILER_MODE", c.mode}, {"QUAVEN_SCREENSHOT", game + "/shot.png"}});
        EXPECT_EQ(run.status, 1) << c.mode << run.err;
        EXPECT_FALSE(fs::exists(game + "/shot.png")) << c.mode << ": the game ran";
        if (*c.errText) {
            EXPECT_NE(run.err.find(c.errText), std::string::npos) << c.mode << run.err;
        }
        EXPECT_EQ(run.err.find("box ["), std::string::npos) << c.mode << run.err;
    }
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
            ASSERT_TRUE(PlatformCreateSharedMemory(name, 64, true, &stale));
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
    EXPECT_NE(run.err.find("qvasm: b_main.qvs:3: "), std::string::npos) << run.err;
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
    EXPECT_EQ(ReadWhole(editor + ".args"), "+5\n" + game + "/b_main.qvs\n");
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
    }
}

TEST_F(DeveloperModeTest, TablesAreBuiltWhileTheCompilerWorks) {
    // In-process: a compiler that ends at once still finds the tables built by the exchange.
    ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", game.c_str());
    g_diskSource.gameFolder = g_paths.gameFolder;
    setenv("QUAVEN_FAKE_COMPILER_MODE", "early", 1);
    g_tablesBuilt = 0;
    EXPECT_EQ(ExchangeWithScriptCompiler(QUAVEN_FAKE_COMPILER), 1);
    unsetenv("QUAVEN_FAKE_COMPILER_MODE");
    EXPECT_EQ(g_tablesBuilt, 1);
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
    EXPECT_TRUE(WaitUntil([&] { return ReadWhole(base + "/second.err").find("waiting for another game's script compiler") !=
                                       std::string::npos; }, 120));
    std::ofstream(gate) << "open";
    EXPECT_EQ(WaitForExit(first, 120), 0) << ReadWhole(base + "/first.err");
    EXPECT_EQ(WaitForExit(second, 120), 0) << ReadWhole(base + "/second.err");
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
        ASSERT_TRUE(PlatformCreateSharedMemory(name, 64, true, &leftover)) << name;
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

}  // namespace
