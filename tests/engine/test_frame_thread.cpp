// A game run with its frames on their own thread: the run ends through the quit path at its
// frame limit, by a signal and by the main window's close box, with the frame thread stopped
// before the main window goes, and the last picture is the one the game composed. In the tsan
// tree these runs are where the frame thread, the main thread and the sound thread meet.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <png.h>
#include <signal.h>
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

// The centre pixel of a PNG file, or false when it cannot be read.
bool CentreOfPng(const std::string& path, uint8_t rgb[3]) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
    const size_t at = (size_t(image.height / 2) * image.width + image.width / 2) * 3;
    for (int c = 0; c < 3; ++c) rgb[c] = pixels[at + c];
    return true;
}

// The top-level window of that name on the display (searched below the root), or 0.
Window FindWindowNamed(Display* x, Window under, const std::string& name) {
    char* title = nullptr;
    if (XFetchName(x, under, &title) && title) {
        const bool same = name == title;
        XFree(title);
        if (same) return under;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = FindWindowNamed(x, children[i], name);
    if (children) XFree(children);
    return found;
}

// What a window manager sends when the user clicks a window's close box.
bool ClickCloseBox(const VirtualDisplay& display, const std::string& title) {
    Display* x = XOpenDisplay(display.Name().c_str());
    if (!x) return false;
    const Window w = FindWindowNamed(x, DefaultRootWindow(x), title);
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, w, False, NoEventMask, &e);
        XSync(x, False);
    }
    XCloseDisplay(x);
    return w != 0;
}

class FrameThreadRun : public ::testing::Test {
protected:
    void SetUp() override {
        base = std::string(QUAVEN_TEST_TMP) + "/frame-thread-" + std::to_string(getpid());
        fs::remove_all(base);
        fs::create_directories(base + "/project");
        fs::create_directories(base + "/game");
        // A green picture, a layer that moves every frame (so every frame composes and
        // presents), and a close box that quits without asking.
        const char* source =
            "project width=320, height=240, title=\"threaded\", visible=1, framethread=1\n"
            "var int x = 0\n"
            "SYSTEM_START:\n"
            "window window=0, closemode=2\n"
            "layer path=\"bg\", image=\"bg\", order=1\n"
            "layer path=\"box\", image=\"box\", order=2, y=10\n"
            "loop\n"
            "x = (x + 3) % 200\n"
            "layer path=\"box\", x=x\n"
            "wait frames=1\n"
            "endloop\n";
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
        ASSERT_TRUE(WriteSolidPng(base + "/project/bg.png", 320, 240, 20, 200, 40));
        ASSERT_TRUE(WriteSolidPng(base + "/project/box.png", 40, 40, 220, 30, 50));
        ASSERT_TRUE(PackFolder(base + "/project", base + "/game/data.qpf"));
    }
    void TearDown() override { fs::remove_all(base); }

    std::string Env() const {
        return "QUAVEN_GAME_DIR='" + base + "/game' XDG_RUNTIME_DIR='" + base + "' QUAVEN_SCREENSHOT='" + base +
               "/last.png' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
    }

    void ExpectGreenLastPicture() {
        uint8_t centre[3] = {};
        ASSERT_TRUE(CentreOfPng(base + "/last.png", centre)) << "no last picture was written";
        EXPECT_EQ(centre[0], 20);
        EXPECT_EQ(centre[1], 200);
        EXPECT_EQ(centre[2], 40);
    }

    std::string base;
};

TEST_F(FrameThreadRun, HeadlessRunEndsAtItsFrameLimit) {
    std::string command = Env() + "QUAVEN_PLATFORM=headless QUAVEN_MAX_FRAMES=60 '" + QUAVEN_BINARY + "' 2>'" + base +
                          "/err.txt'";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(base + "/err.txt");
    ExpectGreenLastPicture();
}

// Each way to end a windowed run while frames are being presented: the engine exits 0 and
// keeps the picture it last presented.
TEST_F(FrameThreadRun, WindowedRunEndsCleanlyWhileFramesArePresented) {
    for (const char* tool : {"Xvfb"}) ASSERT_TRUE(HaveCommand(tool)) << tool << " is missing";
    for (const std::string way : {"signal", "close box"}) {
        SCOPED_TRACE(way);
        fs::remove(base + "/last.png");
        VirtualDisplay display;
        std::string error;
        ASSERT_TRUE(display.Start("640x480x24", base + "/xvfb.log", &error)) << error;
        const std::string firstFrame = base + "/first-frame";
        fs::remove(firstFrame);
        ChildProcess engine(StartInBackground(display.Env() + Env() + "QUAVEN_PLATFORM=sdl QUAVEN_FIRST_FRAME_FILE='" +
                                                  firstFrame + "' exec '" + QUAVEN_BINARY + "'",
                                              base + "/err.txt"));
        ASSERT_GT(engine.Id(), 0);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(firstFrame) || engine.Ended(); }, 60) && !engine.Ended())
            << ReadText(base + "/err.txt");
        // Some frames after the first, so the frame thread is presenting when the run is ended.
        RootDump dump;
        WaitForScreen(display, base + "/root.xwd", &dump, [](const RootDump& d) { return d.Is(320, 240, 20, 200, 40); });
        if (way == "signal") {
            kill(engine.Id(), SIGTERM);
        } else {
            // The window may still be getting its name when the first frame is out.
            ASSERT_TRUE(WaitUntil([&] { return ClickCloseBox(display, "threaded"); }, 30));
        }
        EXPECT_EQ(engine.Wait(60), 0) << ReadText(base + "/err.txt");
        ExpectGreenLastPicture();
    }
}

}  // namespace
