// Presentation into a real X window: the picture a frame composed is on the window before the
// next frame step begins (the last frame of a run included), it is the same picture the headless
// run keeps, and the window path loads no OpenGL. Message boxes in a window: owned by the game's
// window, answered by the player, and gone with the game.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;

bool ReadPngRgb(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) return false;
    *w = image.width;
    *h = image.height;
    return true;
}

// A value that xwininfo prints as "  Label:  value".
int XwininfoField(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::atoi(text.c_str() + at + label.size());
}

struct WindowPlace {
    int x = -1, y = -1, w = -1, h = -1;
    bool operator==(const WindowPlace&) const = default;
};

WindowPlace PlaceOf(const std::string& xwininfo) {
    return WindowPlace{XwininfoField(xwininfo, "Absolute upper-left X:"), XwininfoField(xwininfo, "Absolute upper-left Y:"),
                       XwininfoField(xwininfo, "Width:"), XwininfoField(xwininfo, "Height:")};
}

class SdlPresentTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xwd", "xwininfo", "xprop", "xdotool"}) ASSERT_TRUE(HaveCommand(tool)) << tool << " is missing";
        base = std::string(QUAVEN_TEST_TMP) + "/present-sdl-" + std::to_string(getpid());
        fs::remove_all(base);
        fs::create_directories(base + "/project");
        fs::create_directories(base + "/game");
    }
    void TearDown() override { fs::remove_all(base); }

    // Frame 1 shows a green field; frame 2 adds a red box at the bottom left; frame 3 opens a
    // message box, which holds the frame step (and every later drawing) while it is open. Frame
    // skipping is off: on a loaded machine a late first frame would otherwise skip the drawing of
    // frame 2 in one run and not in the other.
    void BuildGame() {
        const char* source =
            "project width=640, height=480, title=\"present-two\", visible=1\n"
            "SYSTEM_START:\n"
            "framerate skip=0\n"
            "layer path=\"bg\", image=\"bg\", order=1\n"
            "wait frames=1\n"
            "layer path=\"box\", image=\"box\", order=2, x=20, y=400\n"
            "wait frames=1\n"
            "messagebox caption=\"present-barrier\", text=\"frame three\"\n"
            "loop\n"
            "wait frames=1\n"
            "endloop\n";
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
        ASSERT_TRUE(WriteSolidPng(base + "/project/bg.png", 640, 480, 20, 200, 40));
        ASSERT_TRUE(WriteSolidPng(base + "/project/box.png", 200, 60, 220, 30, 50));
        ASSERT_TRUE(PackFolder(base + "/project", base + "/game/data.qpf"));
    }

    std::string Env() const {
        return "QUAVEN_GAME_DIR='" + base + "/game' XDG_RUNTIME_DIR='" + base +
               "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
    }

    // The headless picture after n frames, and what the run wrote to standard error.
    void HeadlessShot(int frames, const std::string& png, std::string* err) {
        std::string command = Env() + "QUAVEN_PLATFORM=headless QUAVEN_MAX_FRAMES=" + std::to_string(frames) +
                              " QUAVEN_SCREENSHOT='" + png + "' '" + QUAVEN_BINARY + "' 2>'" + base + "/headless.err'";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(base + "/headless.err");
        *err = ReadText(base + "/headless.err");
    }

    std::string base;
};

TEST_F(SdlPresentTest, SecondFrameIsOnTheWindowWhenTheThirdBeginsAndNoOpenGlIsLoaded) {
    BuildGame();
    // The headless contract's picture of the same two frames: the box is in frame 2 and the
    // message box of frame 3 has not run yet.
    std::string err;
    HeadlessShot(1, base + "/frame1.png", &err);
    HeadlessShot(2, base + "/frame2.png", &err);
    EXPECT_EQ(err.find("present-barrier"), std::string::npos) << err;
    uint32_t sw = 0, sh = 0, w1 = 0, h1 = 0;
    std::vector<uint8_t> shot, first;
    ASSERT_TRUE(ReadPngRgb(base + "/frame2.png", &sw, &sh, &shot));
    ASSERT_TRUE(ReadPngRgb(base + "/frame1.png", &w1, &h1, &first));
    ASSERT_EQ(sw, 640u);
    ASSERT_EQ(sh, 480u);
    ASSERT_EQ(shot.size(), first.size());
    size_t boxPixel = (static_cast<size_t>(430) * sw + 100) * 3;
    ASSERT_EQ(shot[boxPixel], 220);  // frame 2 differs from frame 1 where the box lies
    ASSERT_EQ(first[boxPixel], 20);

    // The window run: once the message box of frame 3 exists, the engine draws nothing more, so
    // the window holds what frame 2 presented. The process's mappings are read at that moment.
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.Start("1024x768x24", base + "/xvfb.log", &error)) << error;
    ChildProcess engine(StartInBackground(display.Env() + Env() + "QUAVEN_PLATFORM=sdl exec '" + QUAVEN_BINARY + "'",
                                          base + "/sdl.err"));
    ASSERT_GT(engine.Id(), 0);
    auto windowInfo = [&](const std::string& name) {
        std::string command = display.Env() + "xwininfo -name " + name + " > '" + base + "/" + name + ".txt' 2>&1";
        return std::system(command.c_str()) == 0;
    };
    // The box's window carries its name before it is placed and mapped: it counts once it is on
    // show, and the root's picture only when the box stood in the same place before and after it.
    bool ended = false;  // the engine ended before its message box: the checks below say how
    auto boxPlace = [&] { return windowInfo("present-barrier") ? PlaceOf(ReadText(base + "/present-barrier.txt")) : WindowPlace{}; };
    bool opened = WaitUntil([&] {
        if (windowInfo("present-barrier") && ReadText(base + "/present-barrier.txt").find("IsViewable") != std::string::npos)
            return true;
        ended = engine.Ended();
        return ended;
    }, 60) && !ended;
    windowInfo("present-two");
    std::string maps = ReadText("/proc/" + std::to_string(engine.Id()) + "/maps");
    uint32_t rw = 0, rh = 0;
    std::vector<uint8_t> root;
    WindowPlace barrier;
    WindowPlace window;
    size_t compared = 0, boxCompared = 0, wrong = 0;
    std::string firstWrong;
    // The window against frame 2, outside the box: the box may have uncovered a part of the
    // window when it was moved to its place, which the engine repaints while it waits.
    auto compare = [&] {
        compared = boxCompared = wrong = 0;
        firstWrong.clear();
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                int sx = window.x + x, sy = window.y + y;
                if (sx < 0 || sy < 0 || sx >= static_cast<int>(rw) || sy >= static_cast<int>(rh)) continue;
                if (sx >= barrier.x && sx < barrier.x + barrier.w && sy >= barrier.y && sy < barrier.y + barrier.h) continue;
                const uint8_t* s = &root[(static_cast<size_t>(sy) * rw + sx) * 3];
                const uint8_t* e = &shot[(static_cast<size_t>(y) * sw + x) * 3];
                ++compared;
                if (e[0] == 220) ++boxCompared;
                if (s[0] != e[0] || s[1] != e[1] || s[2] != e[2]) {
                    if (wrong++ == 0)
                        firstWrong = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(s[0]) + " " +
                                     std::to_string(s[1]) + " " + std::to_string(s[2]);
                }
            }
    };
    bool dumped = false;
    const bool settled = opened && WaitUntil([&] {
        WindowPlace before = boxPlace();
        if (!DumpRoot(display, base + "/root.xwd", &rw, &rh, &root)) return false;
        barrier = boxPlace();
        if (barrier.w <= 0 || !(barrier == before)) return false;
        dumped = true;
        window = PlaceOf(ReadText(base + "/present-two.txt"));
        compare();
        return wrong == 0;
    }, 30);
    // The engine waits in its message box for good: it is killed (and reaped) here, or by the
    // ChildProcess on any failed assertion above.
    if (!ended) kill(engine.Id(), SIGKILL);
    engine.Wait();

    std::string barrierInfo = ReadText(base + "/present-barrier.txt");
    ASSERT_TRUE(opened && barrier.w > 0) << "the message box of frame 3 never opened: " << barrierInfo << ReadText(base + "/sdl.err");
    ASSERT_EQ(window.w, 640);
    ASSERT_EQ(window.h, 480);

    ASSERT_FALSE(maps.empty());
    for (const char* library : {"libGL.so", "libGLX", "libEGL", "swrast_dri", "llvmpipe", "libgallium"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";

    ASSERT_TRUE(dumped);
    EXPECT_GT(compared, 200000u);
    EXPECT_GT(boxCompared, 6000u);  // most of frame 2's box lies outside the message box
    EXPECT_TRUE(settled && wrong == 0u) << wrong << " pixels differ, the first at " << firstWrong;
}

// The box is drawn by a process of its own (see platform/sdl/message_box_sdl.cpp): it must still
// belong to the game's window, hand the player's answer back to the script, and not outlive a
// game that is killed while it is open.
TEST_F(SdlPresentTest, MessageBoxBelongsToTheGameWindowAnswersTheScriptAndEndsWithTheGame) {
    const char* source =
        "project width=320, height=240, title=\"box-owner\", visible=1\n"
        "var int n = 0\n"
        "SYSTEM_START:\n"
        "messagebox caption=\"box-question\", text=\"pick one\", yesno=1, defbutton=2, var=n\n"
        "if n == 2\n"
        "messagebox caption=\"answer-no\", text=\"the default button\"\n"
        "endif\n"
        "messagebox caption=\"answer-other\", text=\"not the default button\"\n";
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
    ASSERT_TRUE(PackFolder(base + "/project", base + "/game/data.qpf"));

    VirtualDisplay display;
    ASSERT_TRUE(display.Start("800x600x24", base + "/xvfb.log", &error)) << error;
    ChildProcess engine(StartInBackground(display.Env() + Env() + "QUAVEN_PLATFORM=sdl exec '" + QUAVEN_BINARY + "'",
                                          base + "/sdl.err"));
    ASSERT_GT(engine.Id(), 0);
    auto run = [&](const std::string& command, std::string* out) {
        std::string file = base + "/command.txt";
        int status = std::system((display.Env() + command + " > '" + file + "' 2>&1").c_str());
        *out = ReadText(file);
        return status == 0;
    };
    // The id of the window with that name, once it is on the screen (or only made, for the game's
    // window: the game may still be starting when its box opens).
    auto windowId = [&](const std::string& name, bool onScreen = true) {
        std::string info;
        if (!run("xwininfo -name " + name, &info) || (onScreen && info.find("IsViewable") == std::string::npos))
            return std::string();
        size_t at = info.find("Window id: ");
        return at == std::string::npos ? std::string() : info.substr(at + 11, info.find(' ', at + 11) - at - 11);
    };
    std::string box, owner;
    ASSERT_TRUE(WaitUntil([&] { return !(box = windowId("box-question")).empty() || engine.Ended(); }, 60) && !box.empty())
        << ReadText(base + "/sdl.err");
    owner = windowId("box-owner", false);
    ASSERT_FALSE(owner.empty());
    std::string transient;
    ASSERT_TRUE(run("xprop -id " + box + " WM_TRANSIENT_FOR", &transient)) << transient;
    EXPECT_NE(transient.find("window id # " + owner), std::string::npos) << transient << " owner " << owner;

    // Return takes the default button ("no"), which the script answers with a box of its own.
    std::string out;
    ASSERT_TRUE(run("xdotool windowfocus --sync " + box + " key Return", &out)) << out;
    std::string answered;
    ASSERT_TRUE(WaitUntil([&] {
        if (!windowId("answer-no").empty()) answered = "answer-no";
        else if (!windowId("answer-other").empty()) answered = "answer-other";
        return !answered.empty() || engine.Ended();
    }, 60)) << ReadText(base + "/sdl.err");
    EXPECT_EQ(answered, "answer-no");

    // Killed with its box open, the game takes the box with it.
    kill(engine.Id(), SIGKILL);
    engine.Wait();
    std::string left;
    EXPECT_TRUE(WaitUntil([&] { return !run("xwininfo -name " + answered, &left); }, 60)) << left;
}

}  // namespace
