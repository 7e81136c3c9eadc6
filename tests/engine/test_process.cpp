// The engine binary end to end under the headless backend: an empty game folder, the frame
// limit and the exit picture, two starts on one game folder, the start-up switches, and the
// exit status.
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "engine/instance_locks.h"
#include "platform/instance_lock.h"
#include "platform/headless/headless_probes.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_process_folders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct EngineRun {
    int pid = -1;
    std::string errFile;
};

struct EngineProcessTest : ::testing::Test {
    std::string base, game, runtime;
    void SetUp() override {
        const ProcessTestFolders f = MakeProcessTestFolders("process");
        base = f.base, game = f.game, runtime = f.runtime;
    }
    void TearDown() override { fs::remove_all(base); }

    // A released game: a 640 x 480 project whose SYSTEM task waits a frame at a time forever,
    // assembled and packed into the game folder as the external tools would.
    void AddGame() {
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(WaitingGameSource(640, 480, "test"), base + "/project", &error)) << error;
        ASSERT_TRUE(PackFolder(base + "/project", game + "/data.qpf"));
    }

    // errorFd: the engine's standard error (-1: the run's error file).
    EngineRun Start(const std::vector<std::string>& args, std::map<std::string, std::string> env, const std::string& tag,
                    const std::string& binary = QUAVEN_BINARY, int errorFd = -1) {
        if (!env.count("QUAVEN_PLATFORM")) env["QUAVEN_PLATFORM"] = "headless";
        if (!env.count("QUAVEN_GAME_DIR")) env["QUAVEN_GAME_DIR"] = game;
        env["XDG_RUNTIME_DIR"] = runtime;
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            std::string key = s.substr(0, s.find('='));
            if (!env.count(key)) envStrings.push_back(s);
        }
        for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStrings = {binary};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : argStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        EngineRun run;
        run.errFile = base + "/" + tag + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
        else posix_spawn_file_actions_addopen(&actions, 2, run.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        run.pid = pid;
        return run;
    }

    // Waits at most 120 s (a slow machine or the sanitizer trees start the engine many times
    // slower); -1 when the program did not end (it is then killed).
    int Wait(const EngineRun& run) { return WaitForExit(run.pid, 120); }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The game's key is its folder: the locks of one game, whichever engine runs it.
    std::string Key() const { return GameInstanceKey(QUAVEN_BINARY, (game + "/").c_str(), false); }
    std::string FolderLockName() const { return InstanceLockName(INSTANCE_LOCK_FOLDER, Key().c_str()); }
    std::string GameLockName() const { return InstanceLockName(INSTANCE_LOCK_PATH, Key().c_str()); }
    void ExpectNoLockHeld() {
        EXPECT_FALSE(PlatformIsInstanceLockHeld(InstanceLockName(INSTANCE_LOCK_STARTUP, Key().c_str()).c_str()));
        EXPECT_FALSE(PlatformIsInstanceLockHeld(GameLockName().c_str()));
        EXPECT_FALSE(PlatformIsInstanceLockHeld(FolderLockName().c_str()));
    }
};

TEST_F(EngineProcessTest, EmptyGameFolderShowsTheLicenseNoticeAndEndsWithEveryLockReleased) {
    EngineRun run = Start({}, {}, "empty");
    EXPECT_EQ(Wait(run), 1);  // the missing compiler is a fatal report
    std::string err = ReadAll(run.errFile);
    EXPECT_NE(err.find("100000 ■ライセンスについて"), std::string::npos) << err;
    EXPECT_NE(err.find("box [License Information]"), std::string::npos) << err;
    ExpectNoLockHeld();
    // The folder was not locked against the next start: it ends the same way, not as a second instance.
    EngineRun again = Start({}, {}, "again");
    EXPECT_EQ(Wait(again), 1);
    EXPECT_NE(ReadAll(again.errFile).find("100000 "), std::string::npos);
    ExpectNoLockHeld();
}

// Standard error is a pipe whose reader has gone (a launcher that read it and quit): the report
// cannot be written, and the engine still ends through its normal path with its own status
// instead of being killed by the write.
TEST_F(EngineProcessTest, AReportNobodyReadsStillEndsTheRunWithItsStatus) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    EngineRun run = Start({}, {}, "unread", QUAVEN_BINARY, fds[1]);
    close(fds[1]);
    EXPECT_EQ(Wait(run), 1);
    ExpectNoLockHeld();
}

bool ReadPng(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB_ALPHA && png_get_bit_depth(png, info) == 8) {
            rgba->assign(static_cast<size_t>(*width) * *height * 4, 0);
            for (uint32_t y = 0; y < *height; ++y) png_read_row(png, rgba->data() + static_cast<size_t>(y) * *width * 4, nullptr);
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

TEST_F(EngineProcessTest, FrameLimitEndsTheRunNormallyAndTheExitPictureIsWritten) {
    AddGame();
    std::string shot = base + "/shot.png";
    auto started = std::chrono::steady_clock::now();
    EngineRun run = Start({}, {{"QUAVEN_MAX_FRAMES", "12"}, {"QUAVEN_SCREENSHOT", shot}}, "frames");
    EXPECT_EQ(Wait(run), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(ms, 150);  // twelve paced frames at 60 fps
    std::string err = ReadAll(run.errFile);
    EXPECT_EQ(err.find("100000"), std::string::npos) << err;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ReadPng(shot, &w, &h, &rgba));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[3], 255);
    ExpectNoLockHeld();
}

TEST_F(EngineProcessTest, SecondStartOnTheSameFolderEndsAndRaisesTheFirst) {
    AddGame();
    // The first run lives until the test ends it: one that ended on a frame count could be gone
    // before a slow second start looks for it, and the second would then simply run.
    EngineRun first = Start({}, {}, "first");
    ASSERT_TRUE(WaitUntil([&] { return PlatformIsInstanceLockHeld(FolderLockName().c_str()); }));
    EngineRun second = Start({}, {{"QUAVEN_MAX_FRAMES", "1000"}}, "second");
    EXPECT_EQ(Wait(second), 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(first.errFile).find("quaven-headless: window 1 raised") != std::string::npos; }, 60))
        << ReadAll(first.errFile);
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(ReadAll(second.errFile).find("raised"), std::string::npos);
    EXPECT_NE(ReadAll(second.errFile).find("is already running; it was asked to come to the front"), std::string::npos)
        << ReadAll(second.errFile);
    ExpectNoLockHeld();
}

// One installed engine runs every game: twenty games started at the same moment (eighteen in
// folders of their own, two appended to copies of the engine in one folder) all run, none is
// refused and none raises another.
TEST_F(EngineProcessTest, TwentyDifferentGamesStartedAtOnceAllRun) {
    AddGame();
    std::vector<EngineRun> runs;
    std::vector<std::string> firstFrames;
    fs::create_directories(base + "/appended");
    for (int i = 0; i < 2; ++i) {
        std::string copy = base + "/appended/game" + std::to_string(i);
        std::string command = std::string(QUAVEN_QPACK) + " append " + QUAVEN_BINARY + " " + game + "/data.qpf " + copy;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    }
    std::vector<std::map<std::string, std::string>> envs;
    std::vector<std::string> binaries;
    for (int i = 0; i < 20; ++i) {
        std::string frame = base + "/first" + std::to_string(i);
        firstFrames.push_back(frame);
        if (i < 18) {
            std::string folder = base + "/games/g" + std::to_string(i);
            fs::create_directories(folder);
            fs::copy_file(game + "/data.qpf", folder + "/data.qpf");
            envs.push_back({{"QUAVEN_GAME_DIR", folder}, {"QUAVEN_FIRST_FRAME_FILE", frame}});
            binaries.push_back(QUAVEN_BINARY);
        } else {
            // An appended game's folder is its executable's.
            envs.push_back({{"QUAVEN_GAME_DIR", base + "/appended"}, {"QUAVEN_FIRST_FRAME_FILE", frame}});
            binaries.push_back(base + "/appended/game" + std::to_string(i - 18));
        }
    }
    for (int i = 0; i < 20; ++i) runs.push_back(Start({}, envs[i], "game" + std::to_string(i), binaries[i]));
    bool allRunning = WaitUntil(
        [&] {
            for (const std::string& f : firstFrames)
                if (!fs::exists(f)) return false;
            return true;
        },
        120);
    for (const EngineRun& run : runs) kill(run.pid, SIGTERM);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("game " + std::to_string(i));
        EXPECT_EQ(Wait(runs[i]), 0);
        std::string err = ReadAll(runs[i].errFile);
        EXPECT_TRUE(fs::exists(firstFrames[i])) << err;
        EXPECT_EQ(err.find("already running"), std::string::npos) << err;
        EXPECT_EQ(err.find("raised"), std::string::npos) << err;
    }
    EXPECT_TRUE(allRunning);
}

// Two starts of one game at the same moment: one runs, the other says so and asks it to come
// forward.
TEST_F(EngineProcessTest, TwoStartsOfOneGameAtOnceGiveOneRunningGame) {
    AddGame();
    std::string frames[2] = {base + "/first-a", base + "/first-b"};
    EngineRun runs[2] = {Start({}, {{"QUAVEN_FIRST_FRAME_FILE", frames[0]}}, "a"),
                         Start({}, {{"QUAVEN_FIRST_FRAME_FILE", frames[1]}}, "b")};
    int ended = -1, status = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < 2; ++i) {
                int s = 0;
                if (waitpid(runs[i].pid, &s, WNOHANG) == runs[i].pid) {
                    ended = i;
                    status = WIFEXITED(s) ? WEXITSTATUS(s) : -2;
                    return true;
                }
            }
            return false;
        },
        60));
    const EngineRun& refused = runs[ended];
    const EngineRun& running = runs[1 - ended];
    EXPECT_EQ(status, 0);
    EXPECT_NE(ReadAll(refused.errFile).find("is already running"), std::string::npos) << ReadAll(refused.errFile);
    EXPECT_FALSE(fs::exists(frames[ended]));
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(frames[1 - ended]); }, 60)) << ReadAll(running.errFile);
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(running.errFile).find("raised") != std::string::npos; }, 60))
        << ReadAll(running.errFile);
    kill(running.pid, SIGTERM);
    EXPECT_EQ(Wait(running), 0);
    ExpectNoLockHeld();
}

TEST_F(EngineProcessTest, StartupSwitchesCountOnlyAsTheFirstArgument) {
    AddGame();
    struct Case {
        std::vector<std::string> args;
        int status;
        bool license;
    } cases[] = {
        {{"/INFO"}, 1, true},
        {{"/info"}, 1, true},
        {{"x", "/info"}, 0, false},
        {{"/qvcfg"}, 0, false},  // would start the settings tool (absent here) and end
    };
    int n = 0;
    for (const Case& c : cases) {
        EngineRun run = Start(c.args, {{"QUAVEN_MAX_FRAMES", "2"}}, "switch" + std::to_string(n++));
        EXPECT_EQ(Wait(run), c.status) << c.args[0];
        std::string err = ReadAll(run.errFile);
        EXPECT_EQ(err.find("box [License Information]") != std::string::npos, c.license) << c.args[0] << err;
        ExpectNoLockHeld();
    }
}

TEST_F(EngineProcessTest, StartUpLeavesTheUsersFilesAlone) {
    AddGame();
    std::ofstream(game + "/info.txt") << "mine";
    // Drawing mode 0 asks for graphics-processor output, the path that used to delete info.txt.
    std::vector<uint8_t> settings(128, 0);
    PutU32LE(&settings[8 * 4], 0);
    std::ofstream(game + "/qvcfg.dat", std::ios::binary).write(reinterpret_cast<const char*>(settings.data()), 128);
    EngineRun run = Start({}, {{"QUAVEN_MAX_FRAMES", "2"}}, "files");
    EXPECT_EQ(Wait(run), 0);
    EXPECT_EQ(ReadAll(game + "/info.txt"), "mine");
}

TEST_F(EngineProcessTest, BackendChoiceFromTheEnvironment) {
    // Forced SDL without working video ends with a failure status instead of running unseen.
    EngineRun forced = Start({}, {{"QUAVEN_PLATFORM", "sdl"}, {"SDL_VIDEODRIVER", "no-such-driver"}}, "forced");
    EXPECT_EQ(Wait(forced), 1);
    EXPECT_NE(ReadAll(forced.errFile).find("SDL video could not start"), std::string::npos);
    // Unset, without a display: headless (its boxes are written to stderr).
    EngineRun automatic = Start({}, {{"QUAVEN_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "auto");
    EXPECT_EQ(Wait(automatic), 1);
    EXPECT_NE(ReadAll(automatic.errFile).find("quaven-headless: box [License Information]"), std::string::npos);
    ExpectNoLockHeld();
}

// A drawing mode that asks for GPU output makes the device at start-up; without a usable EGL
// library the engine says it falls back and draws on the processor to the end.
TEST_F(EngineProcessTest, GpuDrawingModeWithoutEglFallsBackToTheProcessor) {
    AddGame();
    std::vector<uint8_t> settings(32 * 4, 0);  // drawing mode 0: GPU output
    std::ofstream(game + "/qvcfg.dat", std::ios::binary).write(reinterpret_cast<const char*>(settings.data()), settings.size());
    std::string shot = base + "/shot.png";
    EngineRun run = Start({}, {{"QUAVEN_MAX_FRAMES", "6"}, {"QUAVEN_SCREENSHOT", shot}, {"QUAVEN_EGL_LIBRARY", "/nonexistent/libEGL.so.1"}},
                          "noegl");
    EXPECT_EQ(Wait(run), 0);
    std::string err = ReadAll(run.errFile);
    EXPECT_NE(err.find("GPU描画が出来ませんでした。CPU描画に移行します。"), std::string::npos) << err;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(ReadPng(shot, &w, &h, &rgba));
    // With the library there the device starts quietly.
    EngineRun ok = Start({}, {{"QUAVEN_MAX_FRAMES", "6"}}, "egl");
    EXPECT_EQ(Wait(ok), 0);
    err = ReadAll(ok.errFile);
    EXPECT_EQ(err.find("GPU描画が出来ませんでした"), std::string::npos) << err;
    ExpectNoLockHeld();
}

}  // namespace

namespace {

// A game that brings an E-mote driver: start-up loads it and enters GPU layer mode, the model's
// player draws into its layer's tile, the frame reads the device back into the off-screen
// layer the processor composes, and shutdown releases the players, the driver object, the
// device and the library in that order and ends with status 0.
TEST_F(EngineProcessTest, AGameWithAnEmoteDriverDrawsItsModelAndShutsDownCleanly) {
    const char* source =
        "project width=128, height=48, title=\"test\", visible=1\n"
        "SYSTEM_START:\n"
        "layer path=\"out\", image=\"blank.bmp\", order=1, offscreen=1\n"
        "layer path=\"m\", image=\"model.psb\", order=2, texture=1\n"
        "loop\n"
        "wait frames=1\n"
        "endloop\n";
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
    ASSERT_TRUE(PackFolder(base + "/project", game + "/data.qpf"));
    fs::copy_file(QUAVEN_TEST_EMOTE_DRIVER, game + "/QVEmote.so");
    fs::copy_file(QUAVEN_TEST_EMOTE_RUNTIME, game + "/emotedriver.so");
    std::ofstream(game + "/model.psb") << "qvemote-test-model\nrect -40 5 -10 30\ncolor FF3060C0\n";
    // The off-screen layer: a 128 x 48 bottom-up 32-bit picture, nearly transparent black.
    std::vector<uint8_t> bmp(54 + 128 * 48 * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) { for (int k = 0; k < 4; ++k) bmp[at + k] = uint8_t(v >> (8 * k)); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 128);
    put32(22, 48);
    bmp[26] = 1;
    bmp[28] = 32;
    for (size_t i = 54 + 3; i < bmp.size(); i += 4) bmp[i] = 1;
    std::ofstream(game + "/blank.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    const std::string log = base + "/driver.txt";
    const std::string shot = base + "/shot.png";
    EngineRun run = Start({}, {{"QUAVEN_MAX_FRAMES", "6"}, {"QUAVEN_SCREENSHOT", shot}, {"QVEMOTE_TEST_LOG", log}}, "emote");
    EXPECT_EQ(Wait(run), 0);
    const std::string err = ReadAll(run.errFile);
    EXPECT_EQ(err.find("box"), std::string::npos) << err;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ReadPng(shot, &w, &h, &rgba));
    ASSERT_EQ(w, 128u);
    // The model's rectangle, mirrored by the view, covers pixels 11..40 x 5..29.
    auto rgb = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = rgba.data() + 4 * (y * w + x);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    for (auto [x, y] : {std::pair{12u, 6u}, {39u, 28u}, {25u, 17u}}) {
        const std::vector<int> c = rgb(x, y);
        EXPECT_NEAR(c[0], 0x30, 2) << x << "," << y;
        EXPECT_NEAR(c[1], 0x60, 2) << x << "," << y;
        EXPECT_NEAR(c[2], 0xC0, 2) << x << "," << y;
    }
    EXPECT_EQ(rgb(90, 40), (std::vector<int>{0, 0, 0}));
    // The driver saw the player made, drawn, and released before its driver object.
    const std::string calls = ReadAll(log);
    for (const char* line : {"2 device\n", "205 p1\n", "256 p1\n", "202 p1\n102\n"})
        EXPECT_NE(calls.find(line), std::string::npos) << line << " in\n" << calls;
    ExpectNoLockHeld();
}

}  // namespace
