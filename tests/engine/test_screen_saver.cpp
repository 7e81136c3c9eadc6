// Screen-saver mode: the switch table, the window number, the stored preview picture, and the
// saver build end to end: a copy of the engine with a packed game and a preview picture
// appended by the packer, started headless with each kind of switch.
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "engine/instance_locks.h"
#include "base/paths.h"
#include "engine/screen_saver.h"
#include "files/appended_pack.h"
#include "platform/events.h"
#include "platform/foreign_window.h"
#include "platform/headless/headless_probes.h"
#include "platform/instance_lock.h"
#include "platform/platform.h"
#include "tests/test_xvfb_util.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_process_folders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A 24-bit BMP file image, rows padded to 4 bytes; pixel (x, y) (y from the top) is
// (blue x*40, green y*60, red 200).
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, bool topDown = false, uint16_t bits = 24) {
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> b(54 + stride * size_t(height), 0xEE);  // padding bytes are not black
    std::fill(b.begin(), b.begin() + 54, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutU32LE(&b[2], uint32_t(b.size()));
    PutU32LE(&b[10], 54);
    PutU32LE(&b[14], 40);
    PutU32LE(&b[18], uint32_t(width));
    PutU32LE(&b[22], uint32_t(topDown ? -height : height));
    b[26] = 1;
    b[28] = uint8_t(bits);
    PutU32LE(&b[30], 0);
    for (int32_t y = 0; y < height; ++y) {
        int32_t stored = topDown ? y : height - 1 - y;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &b[54 + stride * size_t(stored) + size_t(x) * 3];
            p[0] = uint8_t(x * 40);
            p[1] = uint8_t(y * 60);
            p[2] = 200;
        }
    }
    return b;
}

void ExpectPicturePixel(const uint8_t* bgra, int32_t stride, int32_t x, int32_t y) {
    const uint8_t* p = bgra + size_t(y) * size_t(stride) + size_t(x) * 4;
    EXPECT_EQ(p[0], uint8_t(x * 40)) << x << "," << y;
    EXPECT_EQ(p[1], uint8_t(y * 60)) << x << "," << y;
    EXPECT_EQ(p[2], 200) << x << "," << y;
}

TEST(ScreenSaverSwitches, TableOfArguments) {
    struct Case {
        std::vector<std::string> args;
        SaverAction action;
    } cases[] = {
        {{}, SAVER_INFO_BOX},                   // double-clicked
        {{"/c"}, SAVER_INFO_BOX},
        {{"-C"}, SAVER_INFO_BOX},
        {{"/c:1234"}, SAVER_INFO_BOX},          // only the first two characters count
        {{"/c", "1234"}, SAVER_INFO_BOX},       // configuration never starts the saver
        {{"/s"}, SAVER_RUN},
        {{"/S"}, SAVER_RUN},
        {{"-s"}, SAVER_RUN},
        {{"/x"}, SAVER_RUN},
        {{"s"}, SAVER_RUN},                     // no switch at all
        {{"/"}, SAVER_RUN},                     // too short to be a switch
        {{"/p"}, SAVER_RUN},                    // preview without a window
        {{"/p", "1234"}, SAVER_PREVIEW},
        {{"-P", "1234"}, SAVER_PREVIEW},
        {{"/p", "nonsense"}, SAVER_PREVIEW},    // read as a number, then refused as a window
        {{"p", "1234"}, SAVER_RUN},
        {{"/a", "1234"}, SAVER_END},
        {{"-A", "1234"}, SAVER_END},
        {{"/a"}, SAVER_END},                    // the password switch never starts the saver
        {{"/s", "1234"}, SAVER_RUN},
        {{"/p", "1", "2"}, SAVER_RUN},          // three or more
        {{"/c", "1", "2"}, SAVER_RUN},
    };
    for (const Case& c : cases) {
        std::vector<std::string> strings = {"saver"};
        strings.insert(strings.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::string trace;
        for (const std::string& s : c.args) trace += "[" + s + "]";
        SCOPED_TRACE(trace);
        EXPECT_EQ(SaverActionOf(int(strings.size()), argv.data()), c.action);
    }
    EXPECT_EQ(SaverSwitchOf("/Q"), 'q');
    EXPECT_EQ(SaverSwitchOf("-q:55"), 'q');
    EXPECT_EQ(SaverSwitchOf("q"), 0);
    EXPECT_EQ(SaverSwitchOf("-"), 0);
    EXPECT_EQ(SaverSwitchOf(nullptr), 0);
}

TEST(ScreenSaverSwitches, WindowNumbers) {
    struct Case { const char* text; uint64_t value; } cases[] = {
        {"123", 123},   {"  42abc", 42}, {"+7", 7},       {"-5", 0},
        {"abc", 0},     {"", 0},         {"4294967295", 4294967295ull},
        {"4294967296", 0}, {"99999999999999999999999", 0}, {"0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSaverWindowHandle(c.text), c.value);
    }
}

TEST(ScreenSaverPicture, BottomUpAndTopDownRowsWithPadding) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown);
        std::vector<uint8_t> bmp = MakeBmp(5, 3, topDown);  // 15-byte rows padded to 16
        SaverPicture p;
        ASSERT_TRUE(DecodeSaverPreviewBitmap(bmp, &p));
        ASSERT_EQ(p.width, 5);
        ASSERT_EQ(p.height, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                ExpectPicturePixel(p.bgra.data(), 20, x, y);
                EXPECT_EQ(p.bgra[size_t(y) * 20 + size_t(x) * 4 + 3], 0xFF);
            }
    }
}

TEST(ScreenSaverPicture, RefusesWhatIsNotAWholeTwentyFourBitPicture) {
    std::vector<uint8_t> good = MakeBmp(4, 4);
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    std::vector<uint8_t> wide = MakeBmp(4, 4);
    PutU32LE(&wide[18], 0x7FFFFFFF);
    std::vector<uint8_t> tall = MakeBmp(4, 4);
    PutU32LE(&tall[22], 0x80000000u);  // the most negative height
    std::vector<uint8_t> packed = MakeBmp(4, 4);
    PutU32LE(&packed[30], 1);  // run-length coded
    std::vector<std::vector<uint8_t>> refused = {
        cut, wide, tall, packed, MakeBmp(4, 4, false, 32), MakeBmp(4, 4, false, 8), std::vector<uint8_t>(53, 0), {},
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        SaverPicture p;
        EXPECT_FALSE(DecodeSaverPreviewBitmap(refused[i], &p));
        EXPECT_EQ(p.width, 0);
        EXPECT_TRUE(p.bgra.empty());
    }
    SaverPicture p;
    EXPECT_TRUE(DecodeSaverPreviewBitmap(good, &p));
}

struct SaverProcessTest : ::testing::Test {
    std::string base, game, runtime, saver;
    std::vector<uint8_t> preview = MakeBmp(5, 3);

    void SetUp() override {
        const ProcessTestFolders f = MakeProcessTestFolders("saver");
        base = f.base, game = f.game, runtime = f.runtime;
    }
    void TearDown() override { fs::remove_all(base); }

    // The saver build: a game whose SYSTEM task waits a frame at a time, packed and appended to
    // a copy of the engine together with the preview picture.
    void BuildSaver() {
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(WaitingGameSource(320, 240, "saver"), base + "/project", &error)) << error;
        std::string pack = base + "/data.qpf";
        ASSERT_TRUE(PackFolder(base + "/project", pack));
        std::ofstream(base + "/preview.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(preview.data()), std::streamsize(preview.size()));
        saver = base + "/saver.scr";
        std::string command = std::string(QUAVEN_QPACK) + " append --preview " + base + "/preview.bmp " + QUAVEN_BINARY + " " +
                  pack + " " + saver;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        fs::permissions(saver, fs::perms::owner_all, fs::perm_options::add);
    }

    // Runs the saver with the arguments; the exit status (-1 when it did not end in 90 s: a
    // deadline for a hang, far beyond a sanitizer build's run on a busy machine).
    int Run(const std::vector<std::string>& args, std::map<std::string, std::string> env, std::string* err) {
        env["QUAVEN_PLATFORM"] = "headless";
        env["QUAVEN_GAME_DIR"] = game;
        env["XDG_RUNTIME_DIR"] = runtime;
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (!env.count(s.substr(0, s.find('=')))) envStrings.push_back(s);
        }
        for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStrings = {saver};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : argStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::string errFile = base + "/run.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -3;
        int result = WaitForExit(pid, 90);
        std::ifstream in(errFile);
        std::stringstream s;
        s << in.rdbuf();
        *err = s.str();
        return result;
    }

    // The saver is a game appended to a copy of the engine: its locks are keyed by that copy;
    // the folder's keys are checked too.
    bool AnyLockHeld() const {
        std::string path = fs::canonical(saver).string(), folder = game + "/";
        for (const std::string& key : {GameInstanceKey(path.c_str(), folder.c_str(), true),
                                       GameInstanceKey(path.c_str(), folder.c_str(), false)})
            for (int slot : {INSTANCE_LOCK_STARTUP, INSTANCE_LOCK_PATH, INSTANCE_LOCK_FOLDER})
                if (PlatformIsInstanceLockHeld(InstanceLockName(slot, key.c_str()).c_str())) return true;
        return false;
    }
};

bool ReadPngRgba(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba->assign(PNG_IMAGE_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
    *width = image.width;
    *height = image.height;
    return ok;
}

struct SaverSwitchCase {
    const char* name;
    std::vector<std::string> args;
    bool showsBox;
    bool runsGame;
};

void PrintTo(const SaverSwitchCase& c, std::ostream* out) { *out << c.name; }

const SaverSwitchCase SAVER_SWITCH_CASES[] = {
    {"NoArguments", {}, true, false},
    {"Configuration", {"/c"}, true, false},
    {"ConfigurationWithItsWindow", {"/C:4660"}, true, false},
    {"Password", {"/a", "4660"}, false, false},
    {"PreviewOfNoWindow", {"/p", "0"}, false, false},
    {"PreviewOfGarbage", {"-p", "window"}, false, false},
    {"Saver", {"/s"}, false, true},
    {"SaverByADash", {"-S"}, false, true},
    {"UnknownSwitch", {"/z"}, false, true},
};

// One test per switch: each starts the saver, and a slow machine runs them side by side.
class SaverSwitchTest : public SaverProcessTest, public ::testing::WithParamInterface<SaverSwitchCase> {};

TEST_P(SaverSwitchTest, EndToEnd) {
    const SaverSwitchCase& c = GetParam();
    BuildSaver();
    const std::string box = "box [情報] スクリーンセーバー  Version 1.00";
    std::string err;
    std::string shot = base + "/shot.png";
    int status = Run(c.args, {{"QUAVEN_MAX_FRAMES", "3"}, {"QUAVEN_SCREENSHOT", shot}}, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find(box) != std::string::npos, c.showsBox) << err;
    EXPECT_EQ(err.find("adopted"), std::string::npos) << err;
    // Only a running game leaves a main-window picture behind.
    EXPECT_EQ(fs::exists(shot), c.runsGame) << err;
    if (c.runsGame) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(ReadPngRgba(shot, &w, &h, &rgba));
        EXPECT_GT(w, 320u);  // the saver's main window takes the desktop's size, not the project's
    }
    EXPECT_FALSE(AnyLockHeld());
}

INSTANTIATE_TEST_SUITE_P(EachSwitch, SaverSwitchTest, ::testing::ValuesIn(SAVER_SWITCH_CASES),
                         [](const ::testing::TestParamInfo<SaverSwitchCase>& info) { return std::string(info.param.name); });

TEST_F(SaverProcessTest, PreviewDrawsTheStoredPictureIntoTheGivenWindow) {
    BuildSaver();
    std::string err;
    std::string shot = base + "/preview.png";
    int status = Run({"/p", "4660"}, {{"QUAVEN_MAX_FRAMES", "3"}, {"QUAVEN_SCREENSHOT", shot}}, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("quaven-headless: foreign window 4660 adopted (152 x 112)"), std::string::npos) << err;
    EXPECT_EQ(err.find("box ["), std::string::npos) << err;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ReadPngRgba(shot, &w, &h, &rgba)) << err;
    ASSERT_EQ(w, 152u);
    ASSERT_EQ(h, 112u);
    // The picture at 0, 0 in its own size (RGBA here), the rest of the window black.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const uint8_t* p = &rgba[(y * w + x) * 4];
            EXPECT_EQ(p[0], 200);
            EXPECT_EQ(p[1], uint8_t(y * 60));
            EXPECT_EQ(p[2], uint8_t(x * 40));
        }
    for (auto [x, y] : {std::pair{5u, 0u}, {0u, 3u}, {151u, 111u}}) {
        const uint8_t* p = &rgba[(y * w + x) * 4];
        EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
    }
    EXPECT_FALSE(AnyLockHeld());
}

// The preview under SDL on a real X server (Xvfb): drawn into the root window it is read back
// from the server; drawn into another program's window it ends by itself when that program
// closes its window; a number that names no window ends at once without an X error.
TEST_F(SaverProcessTest, PreviewOnAnXServer) {
    BuildSaver();
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.Start("640x480x24", base + "/xvfb.log", &error)) << error;
    auto read = [this](const std::string& name) {
        std::ifstream in(base + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto windowId = [&](const std::string& which) {
        std::string out = base + "/xwininfo.txt";
        std::string cmd = display.Env() + "xwininfo " + which + " 2>/dev/null | awk '/Window id/ {print $4}' > '" + out + "'";
        if (std::system(cmd.c_str()) != 0) return 0ul;
        return std::strtoul(read("xwininfo.txt").c_str(), nullptr, 16);
    };
    std::string env = display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + game + "' XDG_RUNTIME_DIR='" + runtime +
                      "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";

    // Into the root window: read back once presented, then ended through the normal quit path.
    unsigned long root = windowId("-root");
    ASSERT_NE(root, 0ul);
    std::string firstFrame = base + "/root.first";
    pid_t sp = StartInBackground(env + "QUAVEN_FIRST_FRAME_FILE='" + firstFrame + "' exec '" + saver + "' /p " +
                                     std::to_string(root),
                                 base + "/root.err");
    ASSERT_GT(sp, 0);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(firstFrame); }, 60)) << read("root.err");
    // The picture at 0, 0, black beyond it.
    auto showsPicture = [](const RootDump& d) {
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                if (!d.Is(x, y, 200, int(y * 60), int(x * 40))) return false;
        return d.Is(100, 100, 0, 0, 0);
    };
    RootDump dump;
    bool shown = WaitForScreen(display, base + "/root.xwd", &dump, showsPicture);
    kill(sp, SIGTERM);
    EXPECT_EQ(WaitForExit(sp), 0) << read("root.err");
    ASSERT_EQ(dump.w, 640u);
    ASSERT_EQ(dump.h, 480u);
    EXPECT_TRUE(shown);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) EXPECT_TRUE(dump.Is(x, y, 200, int(y * 60), int(x * 40))) << x << "," << y;
    EXPECT_TRUE(dump.Is(100, 100, 0, 0, 0));

    // Into another program's window: the preview ends by itself when that window goes.
    pid_t lp = StartInBackground(display.Env() + "exec xlogo -geometry 160x120+300+300", base + "/xlogo.log");
    ASSERT_GT(lp, 0);
    unsigned long logo = 0;
    EXPECT_TRUE(WaitUntil([&] { return (logo = windowId("-name xlogo")) != 0; })) << read("xlogo.log");
    firstFrame = base + "/logo.first";
    sp = StartInBackground(env + "QUAVEN_FIRST_FRAME_FILE='" + firstFrame + "' exec '" + saver + "' /p " +
                               std::to_string(logo),
                           base + "/logo.err");
    ASSERT_GT(sp, 0);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(firstFrame); }, 60)) << read("logo.err");
    kill(lp, SIGTERM);
    WaitForExit(lp);
    EXPECT_EQ(WaitForExit(sp), 0) << read("logo.err");  // ended with its window, not killed at the deadline

    // A number that names no window.
    int status = std::system((env + "'" + saver + "' /p 123456789 2>'" + base + "/bad.err'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read("bad.err");
    EXPECT_EQ(read("bad.err").find("X Error"), std::string::npos) << read("bad.err");
}

// The preview ends cleanly (status 0, no X error) whenever its host window disappears: before
// the preview has drawn anything, as soon as it has presented, and once its picture is on the
// screen. Each moment is tried a few times, since the first one races the adoption itself.
TEST_F(SaverProcessTest, PreviewEndsCleanlyWhenItsHostWindowIsKilledAtAnyMoment) {
    BuildSaver();
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.Start("640x480x24", base + "/xvfb.log", &error)) << error;
    auto read = [this](const std::string& name) {
        std::ifstream in(base + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string env = display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + game + "' XDG_RUNTIME_DIR='" + runtime +
                      "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
    enum Moment { AT_START, AFTER_FIRST_PICTURE, PICTURE_ON_SCREEN };
    for (Moment moment : {AT_START, AFTER_FIRST_PICTURE, PICTURE_ON_SCREEN}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE("moment " + std::to_string(moment) + ", attempt " + std::to_string(attempt));
            // The host: the drawing area (the one child window) of another process's window at a
            // known place; it is drawn once when it appears, so what the preview draws stays.
            pid_t host = StartInBackground(display.Env() + "exec xlogo -geometry 160x120+300+300", base + "/xlogo.log");
            ASSERT_GT(host, 0);
            unsigned long id = 0;
            ASSERT_TRUE(WaitUntil([&] {
                std::string cmd = display.Env() + "xwininfo -children -name xlogo 2>/dev/null | awk '/child:/ {getline; print $1}' > '" +
                                  base + "/host.txt'";
                return std::system(cmd.c_str()) == 0 && (id = std::strtoul(read("host.txt").c_str(), nullptr, 16)) != 0;
            })) << read("xlogo.log") << read("xvfb.log");
            std::string firstFrame = base + "/kill.first";
            fs::remove(firstFrame);
            pid_t sp = StartInBackground(env + "QUAVEN_FIRST_FRAME_FILE='" + firstFrame + "' exec '" + saver + "' /p " +
                                             std::to_string(id),
                                         base + "/kill.err");
            ASSERT_GT(sp, 0);
            if (moment != AT_START) {
                EXPECT_TRUE(WaitUntil([&] { return fs::exists(firstFrame); }, 60)) << read("kill.err");
            }
            if (moment == PICTURE_ON_SCREEN) {
                RootDump dump;
                // The preview's picture at the window's top-left corner (inside its border):
                // its pixel (1, 1) is (200, 60, 40).
                EXPECT_TRUE(WaitForScreen(display, base + "/kill.xwd", &dump, [](const RootDump& d) {
                    for (uint32_t y = 300; y < 306; ++y)
                        for (uint32_t x = 300; x < 306; ++x)
                            if (d.Is(x, y, 200, 60, 40)) return true;
                    return false;
                }));
            }
            kill(host, SIGKILL);
            WaitForExit(host);
            EXPECT_EQ(WaitForExit(sp), 0) << read("kill.err");
            EXPECT_EQ(read("kill.err").find("X Error"), std::string::npos) << read("kill.err");
        }
    }
}

// In-process: the preview of a saver whose appended picture is damaged still opens its window
// (black) and ends when the window's owner closes it.
TEST_F(SaverProcessTest, DamagedPictureGivesABlackPreviewThatEndsWithItsWindow) {
    std::vector<uint8_t> exe(4096, 0x90);
    std::vector<uint8_t> trailer(16, 0);
    std::memcpy(trailer.data(), "QVER", 4);
    PutU32LE(&trailer[8], 0x7FFFFFF0u);  // a picture size far beyond the file
    exe.insert(exe.end(), trailer.begin(), trailer.end());
    std::string path = base + "/damaged";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
    std::snprintf(g_paths.exePath, sizeof g_paths.exePath, "%s", path.c_str());
    int64_t savedOffset = g_appendedPack.dataOffset;
    g_appendedPack.dataOffset = 4096;
    EXPECT_TRUE(ReadSaverPreviewBitmap().empty());

    ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
    g_saverPreview.saverPreviewParent = 99;
    ASSERT_EQ(CreateSaverPreviewWindow(), 0);
    PlatformWindow window = g_saverPreview.saverPreviewWindow;
    int32_t w = 0, h = 0;
    const uint8_t* picture = PlatformGetWindowPicture(window, &w, &h);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(w, 152);
    EXPECT_EQ(picture[0] | picture[1] | picture[2], 0);
    PlatformEvent close;
    close.type = PLATFORM_EVENT_CLOSE;
    close.window = window;
    PlatformInjectEvent(close);
    RunSaverPreview();  // returns once the close arrives; no frame limit is set here
    EXPECT_FALSE(PlatformWindowExists(window));
    EXPECT_EQ(g_saverPreview.saverPreviewWindow, 0);
    g_saverPreview.saverPreviewParent = 0;
    EXPECT_EQ(CreateSaverPreviewWindow(), 1);  // no window 0
    PlatformStop();
    g_appendedPack.dataOffset = savedOffset;
}

}  // namespace
