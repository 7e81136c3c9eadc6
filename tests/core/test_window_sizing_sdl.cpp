// The main window on a real X server (Xvfb), as a run of the engine leaves it: the sizes the
// user may drag it between as the window manager reads them (WM_NORMAL_HINTS), a window without
// a sizing frame maximised by a real window manager (openbox) and given its fixed frame back,
// minimised and hidden sub-windows as the script's query tells them, the compositor switch of
// the user settings, and a press on the click map that moves the window on an X server without
// a window manager. Read back on a connection of the
// test's own, with the script's answers shown in a window title.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;

// The window named name among the root's descendants (a window manager puts the game's window
// inside a frame of its own), or 0.
Window FindNamed(Display* x, Window from, const std::string& name) {
    char* got = nullptr;
    if (XFetchName(x, from, &got) && got) {
        const bool same = name == got;
        XFree(got);
        if (same) return from;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = FindNamed(x, children[i], name);
    if (children) XFree(children);
    return found;
}

// The names of the windows among the root's descendants, for a failure's message.
std::string NamesUnder(Display* x, Window from) {
    std::string names;
    char* got = nullptr;
    if (XFetchName(x, from, &got) && got) {
        names = std::string("\"") + got + "\" ";
        XFree(got);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, from, &root, &parent, &children, &count)) return names;
    for (unsigned int i = 0; i < count; ++i) names += NamesUnder(x, children[i]);
    if (children) XFree(children);
    return names;
}

struct SizeHints {
    long flags = 0;
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    bool operator==(const SizeHints&) const = default;
};

SizeHints HintsOf(Display* x, Window w) {
    XSizeHints hints{};
    long supplied = 0;
    SizeHints out;
    if (!XGetWMNormalHints(x, w, &hints, &supplied)) return out;
    out.flags = hints.flags & (PMinSize | PMaxSize);
    if (hints.flags & PMinSize) out.minW = hints.min_width, out.minH = hints.min_height;
    if (hints.flags & PMaxSize) out.maxW = hints.max_width, out.maxH = hints.max_height;
    return out;
}

std::string Describe(const SizeHints& h) {
    return "min " + std::to_string(h.minW) + "x" + std::to_string(h.minH) + " max " + std::to_string(h.maxW) + "x" +
           std::to_string(h.maxH) + " flags " + std::to_string(h.flags);
}

struct Place {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool viewable = false;
};

Place PlaceOf(Display* x, Window w) {
    Place p;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, w, &a)) return p;
    Window child = 0;
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &p.x, &p.y, &child);
    p.width = unsigned(a.width);
    p.height = unsigned(a.height);
    p.viewable = a.map_state == IsViewable;
    return p;
}

class WindowSizingSdl : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "openbox"}) ASSERT_TRUE(HaveCommand(tool)) << tool << " is missing";
        base = std::string(QUAVEN_TEST_TMP) + "/window-sizing-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        fs::create_directories(base + "/project");
        fs::create_directories(base + "/game");
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
        x = nullptr;
        engine.reset();
        windowManager.reset();
        fs::remove_all(base);
    }

    // Writes the game and starts the display (with openbox as the window manager when asked),
    // then the engine on it.
    void Start(const std::string& source, const std::string& screen, bool withWindowManager,
               const std::function<void()>& more = {}) {
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
        if (more) more();
        ASSERT_TRUE(PackFolder(base + "/project", base + "/game/data.qpf"));
        ASSERT_TRUE(display.Start(screen, base + "/xvfb.log", &error)) << error;
        x = XOpenDisplay(display.Name().c_str());
        ASSERT_NE(x, nullptr);
        // Windows come and go while the test looks through them (the window manager's frames,
        // the engine's own): a request on one already gone is no failure of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (withWindowManager) {
            windowManager = std::make_unique<ChildProcess>(StartInBackground(
                display.Env() + "HOME='" + base + "' exec openbox --sm-disable", base + "/openbox.log"));
            // The manager names itself on the root window once it runs.
            const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
            ASSERT_TRUE(WaitUntil([&] {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                const bool there = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                                      &format, &count, &after, &data) == Success &&
                                   count == 1;
                if (data) XFree(data);
                return there;
            }, 60)) << ReadText(base + "/openbox.log");
        }
        engine = std::make_unique<ChildProcess>(StartInBackground(
            display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + base + "/game' XDG_RUNTIME_DIR='" + base +
                "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 exec '" + QUAVEN_BINARY + "'",
            base + "/engine.err"));
        ASSERT_GT(engine->Id(), 0);
    }

    // The engine's window of that title, once it exists.
    Window WaitForWindow(const std::string& title) {
        Window w = 0;
        EXPECT_TRUE(WaitUntil([&] { return (w = FindNamed(x, DefaultRootWindow(x), title)) != 0 || engine->Ended(); }, 60))
            << "windows: " << NamesUnder(x, DefaultRootWindow(x)) << "\n" << ReadText(base + "/engine.err");
        return w;
    }
    // Lets the script go on past its wait for the file name in the game folder.
    void Signal(const std::string& name) { std::ofstream(base + "/game/" + name) << "go\n"; }
    std::string Title(Window w) {
        char* got = nullptr;
        std::string title;
        if (XFetchName(x, w, &got) && got) {
            title = got;
            XFree(got);
        }
        return title;
    }
    // Back to no engine, no display and an empty folder (a test that runs the engine twice).
    void Restart() {
        if (x) XCloseDisplay(x);
        x = nullptr;
        engine.reset();
        windowManager.reset();
        display.End();
        TearDown();
        SetUp();
    }
    void EndEngine() {
        kill(engine->Id(), SIGTERM);
        EXPECT_EQ(engine->Wait(), 0) << ReadText(base + "/engine.err");
    }

    std::string base;
    VirtualDisplay display;
    Display* x = nullptr;
    std::unique_ptr<ChildProcess> windowManager, engine;
};

// A script line that waits until the test puts the named file into the game folder.
std::string WaitForFile(const std::string& name) {
    return "loop\n"
           "filequery data=\"" + name + "\", exists=1, var=go\n"
           "if go == 1\n"
           "break\n"
           "endif\n"
           "wait frames=1\n"
           "endloop\n"
           "go = 0\n";
}

// A 640 x 480 picture on a 1024 x 768 display may be dragged between a quarter of its height at
// its aspect (160 x 120) and the largest size of its aspect on the display (1024 x 768); a new
// logical size of 800 x 600 moves the smallest to 200 x 150.
TEST_F(WindowSizingSdl, TheTrackingLimitsAreTheWindowsSizeHints) {
    Start("project width=640, height=480, title=\"sizing\", visible=1\n"
          "var int go = 0\n"
          "SYSTEM_START:\n"
          "window window=0, resizable=1\n" +
              WaitForFile("bigger") +
              "window window=0, width=800, height=600\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
          "1024x768x24", false);
    const Window w = WaitForWindow("sizing");
    ASSERT_NE(w, 0u);
    const SizeHints first{PMinSize | PMaxSize, 160, 120, 1024, 768};
    SizeHints got;
    EXPECT_TRUE(WaitUntil([&] { return (got = HintsOf(x, w)) == first; }, 60)) << Describe(got);
    Signal("bigger");
    const SizeHints second{PMinSize | PMaxSize, 200, 150, 1024, 768};
    EXPECT_TRUE(WaitUntil([&] { return (got = HintsOf(x, w)) == second; }, 60)) << Describe(got);
    EndEngine();
}

// A window without a sizing frame cannot be maximised by a window manager that keeps fixed
// windows at their size: the script's maximise gives it a frame first; the picture then
// stretches over the maximised window, and the restore takes the frame away again.
TEST_F(WindowSizingSdl, AFixedWindowIsGivenAFrameForTheStretchAndLosesItAfter) {
    Start("project width=320, height=240, title=\"fixed\", visible=1\n"
          "var int go = 0\n"
          "var int s = 0\n"
          "SYSTEM_START:\n" +
              WaitForFile("maximize") +
              "window window=0, maximize=1\n"
              "wait frames=2\n"
              "loop\n"
              "windowquery window=0, stretched=1, var=s\n"
              "if s == 1\n"
              "break\n"
              "endif\n"
              "wait frames=1\n"
              "endloop\n"
              "window window=0, title=\"stretched\"\n" +
              WaitForFile("restore") +
              "window window=0, maximize=1\n"
              "loop\n"
              "windowquery window=0, stretched=1, var=s\n"
              "if s == 0\n"
              "break\n"
              "endif\n"
              "wait frames=1\n"
              "endloop\n"
              "window window=0, title=\"restored\"\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
          "800x600x24", true);
    Window w = WaitForWindow("fixed");
    ASSERT_NE(w, 0u);
    const SizeHints fixed{PMinSize | PMaxSize, 320, 240, 320, 240};
    SizeHints got;
    EXPECT_TRUE(WaitUntil([&] { return (got = HintsOf(x, w)) == fixed; }, 60)) << Describe(got);
    Signal("maximize");
    ASSERT_NE(WaitForWindow("stretched"), 0u);
    // Maximised by the window manager: far larger than its picture, and free to be resized.
    Place p;
    EXPECT_TRUE(WaitUntil([&] {
        p = PlaceOf(x, w);
        return p.width > 600 && p.height > 400;
    }, 60)) << p.width << "x" << p.height;
    got = HintsOf(x, w);
    EXPECT_TRUE(!(got.flags & PMaxSize) || got.maxW > 320 || got.maxH > 240) << Describe(got);
    Signal("restore");
    ASSERT_NE(WaitForWindow("restored"), 0u);
    EXPECT_TRUE(WaitUntil([&] {
        p = PlaceOf(x, w);
        return p.width == 320 && p.height == 240 && HintsOf(x, w) == fixed;
    }, 60)) << p.width << "x" << p.height << " " << Describe(HintsOf(x, w));
    EndEngine();
}

// A hidden sub-window is not minimised; one minimised (and so hidden) is, until it is brought
// back. The script shows its three answers in the main window's title.
TEST_F(WindowSizingSdl, TheMinimisedQueryTellsAHiddenWindowFromAMinimisedOne) {
    Start("project width=320, height=240, title=\"main\", visible=1\n"
          "var int a = -1\n"
          "var int b = -1\n"
          "var int c = -1\n"
          "var int go = 0\n"
          "SYSTEM_START:\n"
          "window window=1, title=\"sub\"\n"
          "wait frames=2\n"
          "window window=1, visible=0\n"
          "windowquery window=1, minimized=1, var=a\n"
          "window window=1, visible=1\n"
          "wait frames=2\n"
          "window window=1, minimize=1\n"
          "windowquery window=1, minimized=1, var=b\n"
          "window window=0, title=\"min\" + str(a) + str(b)\n" +
              WaitForFile("restore") +
              "windowquery window=1, minimized=1, var=b\n"
          "window window=1, minimize=0\n"
          "windowquery window=1, minimized=1, var=c\n"
          "window window=0, title=\"min\" + str(a) + str(b) + str(c)\n"
          "loop\n"
          "wait frames=1\n"
          "endloop\n",
          "800x600x24", true);
    ASSERT_NE(WaitForWindow("min01"), 0u);
    // Looked for until found: the window manager may be moving it out of its frame just now.
    const Window sub = WaitForWindow("sub");
    ASSERT_NE(sub, 0u);
    // Minimised and hidden: nothing of it is on the screen.
    EXPECT_FALSE(PlaceOf(x, sub).viewable);
    Signal("restore");
    ASSERT_NE(WaitForWindow("min010"), 0u) << "the minimised window stopped answering as minimised";
    EXPECT_TRUE(WaitUntil([&] { return PlaceOf(x, sub).viewable; }, 60));
    EndEngine();
}

// With desktop composition switched off in the user settings, each window asks the compositor
// to stand aside; without it the windows leave the compositor alone.
TEST_F(WindowSizingSdl, TheCompositionSwitchAsksTheCompositorToStandAside) {
    for (const bool off : {true, false}) {
        SCOPED_TRACE(off ? "composition off" : "composition on");
        Restart();
        Start("project width=320, height=240, title=\"composed\", visible=1\n"
              "SYSTEM_START:\n"
              "window window=1, title=\"second\"\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
              "640x480x24", false, [&] {
                  // The user settings: 32 values of 4 bytes. Drawing on the processor (8 = 2),
                  // and value 22 switches composition off.
                  std::vector<int32_t> settings(32, 0);
                  settings[8] = 2;
                  settings[22] = off ? 1 : 0;
                  std::ofstream out(base + "/game/qvcfg.dat", std::ios::binary);
                  out.write(reinterpret_cast<const char*>(settings.data()), std::streamsize(settings.size() * 4));
              });
        const Atom bypass = XInternAtom(x, "_NET_WM_BYPASS_COMPOSITOR", False);
        for (const char* title : {"composed", "second"}) {
            const Window w = WaitForWindow(title);
            ASSERT_NE(w, 0u) << title;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            ASSERT_EQ(XGetWindowProperty(x, w, bypass, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data),
                      Success);
            if (off) {
                ASSERT_EQ(count, 1u) << title;
                EXPECT_EQ(reinterpret_cast<const long*>(data)[0], 1) << title;
            } else {
                EXPECT_EQ(count, 0u) << title;
            }
            if (data) XFree(data);
        }
        EndEngine();
    }
}

// On an X server without a window manager, a press on a non-black pixel of the click map and a
// drag move the window by the drag; a press on a black pixel moves nothing. The first press
// comes with the focus, as a window manager gives it to a window clicked while another had it:
// the engine reads the focus and the press together, and the press still counts.
TEST_F(WindowSizingSdl, AClickMapDragMovesTheWindowWithoutAWindowManager) {
    Start("project width=320, height=240, title=\"dragged\", visible=1\n"
          "SYSTEM_START:\n"
          "layer path=\"map\", image=\"map\", order=1\n"
          "window window=0, clickmap=\"map\"\n"
          "window window=0, title=\"ready\"\n"
          "loop\n"
          "wait frames=1\n"
          "endloop\n",
          "800x600x24", false, [&] {
              // Red on the left half, black on the right.
              ASSERT_TRUE(WriteSolidPng(base + "/project/map.png", 160, 240, 200, 0, 0));
          });
    const Window w = WaitForWindow("ready");
    ASSERT_NE(w, 0u);
    Place before;
    ASSERT_TRUE(WaitUntil([&] { return (before = PlaceOf(x, w)).viewable; }, 60));
    auto xdotool = [&](const std::string& args) {
        const std::string command = display.Env() + "xdotool " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    // Press (right after giving the window the focus, when asked), then move the pointer (each
    // move waits until the X server has it) and hold the button until the window stands at
    // `until` (when given): the engine has then followed the whole drag, and the release ends it.
    auto drag = [&](int fromX, int fromY, int dx, int dy, const Place* until, bool focusing = false) {
        const std::string focus = focusing ? "windowfocus " + std::to_string(w) + " " : "";
        xdotool("mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) + " " + focus +
                "mousedown 1 mousemove --sync " + std::to_string(fromX + dx / 2) + " " +
                std::to_string(fromY + dy / 2) + " mousemove --sync " + std::to_string(fromX + dx) + " " +
                std::to_string(fromY + dy));
        if (until) WaitUntil([&] {
            const Place now = PlaceOf(x, w);
            return now.x == until->x && now.y == until->y;
        }, 60);
        xdotool("mouseup 1");
    };
    // The focus leaves the window (it went there when the window was shown), so that the first
    // press brings it back.
    XSetInputFocus(x, None, RevertToNone, CurrentTime);
    XSync(x, False);
    Place target = before;
    target.x += 120;
    target.y += 70;
    drag(before.x + 40, before.y + 100, 120, 70, &target, true);
    Place after;
    EXPECT_TRUE(WaitUntil([&] {
        after = PlaceOf(x, w);
        return after.x == before.x + 120 && after.y == before.y + 70;
    }, 60)) << before.x << "," << before.y << " -> " << after.x << "," << after.y << "\n" << ReadText(base + "/engine.err");
    // A press beside the red picture (on the window's black) and a drag leave the window where
    // it is: the next drag from the picture moves it from there alone.
    drag(after.x + 260, after.y + 100, -90, 40, nullptr);
    target = after;
    target.x += 30;
    target.y += 20;
    drag(after.x + 40, after.y + 100, 30, 20, &target);
    Place last;
    EXPECT_TRUE(WaitUntil([&] {
        last = PlaceOf(x, w);
        return last.x == after.x + 30 && last.y == after.y + 20;
    }, 60)) << after.x << "," << after.y << " -> " << last.x << "," << last.y << "\n" << ReadText(base + "/engine.err");
    EndEngine();
}

}  // namespace
