// The game windows on a real X server (Xvfb), as a run of the engine leaves them: the sizes the
// user may drag the main window between as the window manager reads them (WM_NORMAL_HINTS) after
// each kind of change of its logical size, a moved window's place in the stacking order, the
// size of a sub-window made in full screen or stretched, a window without a sizing frame
// maximised by a real window manager (openbox) and given its fixed frame back, a stretch that
// begins only once the manager has answered the maximise, minimised and hidden sub-windows as
// the script's query tells them, the compositor switch of the user settings, and a press on the
// click map that moves the window on an X server without a window manager. Read back on a
// connection of the test's own, with the script's answers shown in a window title.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_window_manager.h"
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

// The atoms of an atom-list property of a window, by name.
std::vector<std::string> AtomNames(Display* x, Window w, const char* property) {
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return names;
    if (format == 32)
        for (unsigned long i = 0; i < count; ++i)
            if (char* name = XGetAtomName(x, reinterpret_cast<Atom*>(data)[i])) {
                names.push_back(name);
                XFree(name);
            }
    XFree(data);
    return names;
}
// The WM_STATE a window manager gave the window (NormalState, IconicState), or -1 for none.
long WindowStateOf(Display* x, Window w) {
    const Atom wmState = XInternAtom(x, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long state = -1;
    if (XGetWindowProperty(x, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 1)
        state = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    return state;
}
bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Asks the window manager to add two states to the window, as a player's keyboard shortcut or
// pager does (_NET_WM_STATE).
void AskForStates(Display* x, Window w, const char* first, const char* second) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = long(XInternAtom(x, first, False));
    e.xclient.data.l[2] = second ? long(XInternAtom(x, second, False)) : 0;
    e.xclient.data.l[3] = 1;  // from an application; the source does not change what is allowed
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x);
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
        // The test itself as the window manager: every request to map or place a window comes
        // to its connection (Serve).
        if (testIsManager) {
            XSelectInput(x, DefaultRootWindow(x), SubstructureRedirectMask);
            XSync(x, False);
        }
        if (withWindowManager) {
            windowManager = std::make_unique<ChildProcess>(StartInBackground(
                display.Env() + "HOME='" + base + "' exec openbox --sm-disable", base + "/openbox.log"));
            ASSERT_TRUE(AwaitWindowManager(display)) << ReadText(base + "/openbox.log");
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

    // As the test's window manager: places windows as asked and maps a window at the
    // mapOn-th request for it (never when 0); requests counts them per window.
    void Serve(int mapOn, std::map<Window, int>* requests) {
        while (XPending(x)) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == MapRequest) {
                if (++(*requests)[e.xmaprequest.window] == mapOn) XMapWindow(x, e.xmaprequest.window);
            } else if (e.type == ConfigureRequest) {
                const XConfigureRequestEvent& r = e.xconfigurerequest;
                XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(x, r.window, unsigned(r.value_mask), &changes);
            }
        }
        XFlush(x);
    }

    Window StartClickMapGame(Place* shown);
    bool Xdotool(const std::string& args);
    bool ExpectWindowAt(Window w, int wantX, int wantY);

    std::string base;
    bool testIsManager = false;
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

// A script loop that waits until the main window's stretch is the given one (1 stretched).
std::string WaitForStretch(int stretched) {
    return "loop\n"
           "windowquery window=0, stretched=1, var=s\n"
           "if s == " + std::to_string(stretched) + "\n"
           "break\n"
           "endif\n"
           "wait frames=1\n"
           "endloop\n";
}

// A 640 x 480 picture on a 1024 x 768 display may be dragged between a quarter of its height at
// its aspect (160 x 120) and the largest size of its aspect on the display (1024 x 768). Every
// way the logical size changes moves those limits: the window command's 800 x 600 (the smallest
// 200 x 150) and 120 x 90 (29 x 22, and the window as small as that), the settings command's
// portrait 480 x 640 (90 x 120 to 432 x 576; the 120 x 90 window, lower than that, is brought
// into them at the new aspect, though the settings command leaves a window's size alone
// otherwise), and the settings command's 320 x 240 given in full screen, whose limits the
// window has once it is back in window mode (80 x 60 to 1024 x 768).
TEST_F(WindowSizingSdl, TheTrackingLimitsAreTheWindowsSizeHints) {
    Start("project width=640, height=480, title=\"sizing\", visible=1\n"
          "var int go = 0\n"
          "SYSTEM_START:\n"
          "window window=0, resizable=1\n" +
              WaitForFile("bigger") +
              "window window=0, width=800, height=600\n" +
              WaitForFile("smaller") +
              "window window=0, width=120, height=90\n" +
              WaitForFile("portrait") +
              "settings width=480, height=640\n" +
              WaitForFile("fullscreen") +
              "window window=0, fullscreen=1\n"
              "wait frames=2\n"
              "settings width=320, height=240\n"
              "wait frames=2\n"
              "window window=0, fullscreen=0\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
          "1024x768x24", false);
    const Window w = WaitForWindow("sizing");
    ASSERT_NE(w, 0u);
    struct Step {
        const char* signal;  // the file that lets the script make the change (none: start-up)
        SizeHints hints;
        unsigned width, height;  // the client size the change gives the window (0: not looked at)
    };
    const Step steps[] = {
        {nullptr, {PMinSize | PMaxSize, 160, 120, 1024, 768}, 640, 480},
        {"bigger", {PMinSize | PMaxSize, 200, 150, 1024, 768}, 800, 600},
        // Below the smallest size of the one before: the new limits let the window be that small.
        {"smaller", {PMinSize | PMaxSize, 29, 22, 1024, 768}, 120, 90},
        {"portrait", {PMinSize | PMaxSize, 90, 120, 432, 576}, 90, 120},
        {"fullscreen", {PMinSize | PMaxSize, 80, 60, 1024, 768}, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.signal ? step.signal : "start-up");
        if (step.signal) Signal(step.signal);
        SizeHints got;
        EXPECT_TRUE(WaitUntil([&] { return (got = HintsOf(x, w)) == step.hints; }, 60))
            << Describe(got) << "\n" << ReadText(base + "/engine.err");
        if (!step.width) continue;
        Place p;
        EXPECT_TRUE(WaitUntil([&] {
            p = PlaceOf(x, w);
            return p.width == step.width && p.height == step.height;
        }, 60)) << p.width << "x" << p.height;
    }
    EndEngine();
}

// A window without a sizing frame cannot be maximised by a window manager that keeps fixed
// windows at their size: the window manager offers the player no maximise for it and refuses a
// request for one, so only the script's maximise stretches it. That maximise gives it a frame
// first; the picture then stretches over the maximised window, and the restore takes the frame
// away again.
TEST_F(WindowSizingSdl, AFixedWindowIsGivenAFrameForTheStretchAndLosesItAfter) {
    Start("project width=320, height=240, title=\"fixed\", visible=1\n"
          "var int go = 0\n"
          "var int s = 0\n"
          "SYSTEM_START:\n" +
              WaitForFile("maximize") +
              "window window=0, maximize=1\n"
              "wait frames=2\n" +
              WaitForStretch(1) +
              "window window=0, title=\"stretched\"\n" +
              WaitForFile("restore") +
              "window window=0, maximize=1\n" +
              WaitForStretch(0) +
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
    // Nothing to maximise with: the window manager names the actions it offers for the window.
    std::vector<std::string> actions;
    EXPECT_TRUE(WaitUntil([&] { return Has(actions = AtomNames(x, w, "_NET_WM_ALLOWED_ACTIONS"), "_NET_WM_ACTION_MOVE"); }, 60));
    EXPECT_FALSE(Has(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ") || Has(actions, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    // A player's request is refused: once the window manager has taken the request after it
    // (keep above), the window is neither maximised nor larger.
    AskForStates(x, w, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    AskForStates(x, w, "_NET_WM_STATE_ABOVE", nullptr);
    std::vector<std::string> states;
    EXPECT_TRUE(WaitUntil([&] { return Has(states = AtomNames(x, w, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }, 60));
    EXPECT_FALSE(Has(states, "_NET_WM_STATE_MAXIMIZED_VERT") || Has(states, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    Place p = PlaceOf(x, w);
    EXPECT_TRUE(p.width == 320 && p.height == 240) << p.width << "x" << p.height;
    Signal("maximize");
    ASSERT_NE(WaitForWindow("stretched"), 0u);
    // Maximised by the window manager: far larger than its picture, and free to be resized.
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

// The script's maximise is the window manager's to grant: the window counts as stretched only
// once the manager has maximised it, never on the request alone, so a state change the manager
// makes meanwhile (a player's "keep above") cannot undo the stretch as it would undo a stretch
// assumed too early. The manager is held (stopped) while the script asks and looks.
TEST_F(WindowSizingSdl, TheStretchWaitsForTheWindowManagersAnswer) {
    Start("project width=320, height=240, title=\"answer\", visible=1\n"
          "var int go = 0\n"
          "var int s = -1\n"
          "SYSTEM_START:\n"
          "window window=0, resizable=1\n" +
              WaitForFile("maximize") +
              "window window=0, maximize=1\n"
              "wait frames=5\n"
              "windowquery window=0, stretched=1, var=s\n"
              "window window=0, title=\"asked\" + str(s)\n" +
              WaitForStretch(1) +
              "window window=0, title=\"stretched\"\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
          "800x600x24", true);
    const Window w = WaitForWindow("answer");
    ASSERT_NE(w, 0u);
    // Managed and shown, with its sizing frame: the manager offers to maximise it. (A manager
    // names the actions while it takes the window, before it shows it.)
    ASSERT_TRUE(WaitUntil([&] {
        return Has(AtomNames(x, w, "_NET_WM_ALLOWED_ACTIONS"), "_NET_WM_ACTION_MAXIMIZE_HORZ") &&
               WindowStateOf(x, w) == NormalState && PlaceOf(x, w).viewable;
    }, 60));
    const pid_t manager = windowManager->Id();
    ASSERT_EQ(kill(manager, SIGSTOP), 0);
    struct Resume {
        pid_t id;
        ~Resume() { kill(id, SIGCONT); }
    } resume{manager};
    Signal("maximize");
    EXPECT_NE(WaitForWindow("asked0"), 0u) << "the window counted as stretched before the manager answered";
    kill(manager, SIGCONT);
    ASSERT_NE(WaitForWindow("stretched"), 0u);
    Place p;
    EXPECT_TRUE(WaitUntil([&] {
        p = PlaceOf(x, w);
        return p.width > 600 && p.height > 400;
    }, 60)) << p.width << "x" << p.height;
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

// A window manager may lose a request to map a window (openbox loses one that comes while it
// starts) or never answer it. Neither holds the game: the script goes on past the windows it
// shows (the main window is shown once the first frame is drawn), a window is asked for again
// until a request is answered, and a signal still ends the run. The test is the manager here,
// answering the second request for each window, or none.
TEST_F(WindowSizingSdl, AMapRequestTheWindowManagerLosesHoldsNothing) {
    for (const int mapOn : {2, 0}) {
        SCOPED_TRACE(mapOn ? "the second request answered" : "no request answered");
        Restart();
        testIsManager = true;
        Start("project width=320, height=240, title=\"main\", visible=1\n"
              "SYSTEM_START:\n"
              "window window=1, title=\"sub\"\n"
              "wait frames=2\n"
              "window window=0, title=\"went on\"\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
              "640x480x24", false);
        std::map<Window, int> requests;
        Window main = 0, sub = 0;
        ASSERT_TRUE(WaitUntil([&] {
            Serve(mapOn, &requests);
            return (main = FindNamed(x, DefaultRootWindow(x), "went on")) != 0 || engine->Ended();
        }, 60)) << "the script was held; windows: " << NamesUnder(x, DefaultRootWindow(x)) << "\n"
                << ReadText(base + "/engine.err");
        ASSERT_NE(main, 0u) << ReadText(base + "/engine.err");
        sub = FindNamed(x, DefaultRootWindow(x), "sub");
        ASSERT_NE(sub, 0u);
        if (mapOn) {
            EXPECT_TRUE(WaitUntil([&] {
                Serve(mapOn, &requests);
                return PlaceOf(x, main).viewable && PlaceOf(x, sub).viewable;
            }, 60)) << "requests for the main window " << requests[main] << ", for the sub-window " << requests[sub];
        } else {
            EXPECT_GE(requests[main], 2);
            EXPECT_FALSE(PlaceOf(x, main).viewable);
        }
        EndEngine();
    }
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

// Where a window stands among the others: the place of its top-level window (itself without a
// window manager, else the manager's frame around it) among the root's children, bottom first;
// -1 when it is not there.
int StackPlace(Display* x, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    for (Window at = w;; at = parent) {
        if (!XQueryTree(x, at, &root, &parent, &children, &count)) return -1;
        if (children) XFree(children);
        children = nullptr;
        if (parent == root) {
            w = at;
            break;
        }
    }
    if (!XQueryTree(x, root, &root, &parent, &children, &count)) return -1;
    int place = -1;
    for (unsigned int i = 0; i < count; ++i)
        if (children[i] == w) place = int(i);
    if (children) XFree(children);
    return place;
}

// A window the script moves also comes to the top of the stacking order: the sub-window put at
// the bottom and then moved goes above the main window, and the main window moved goes above it
// again; with and without a window manager.
TEST_F(WindowSizingSdl, AMovedWindowComesToTheTop) {
    for (const bool withWindowManager : {false, true}) {
        SCOPED_TRACE(withWindowManager ? "openbox" : "no window manager");
        Restart();
        Start("project width=320, height=240, title=\"first\", visible=1\n"
              "var int go = 0\n"
              "SYSTEM_START:\n"
              "window window=1, title=\"second\", width=200, height=150\n"
              "wait frames=2\n"
              "window window=1, z=2\n"
              "window window=0, title=\"first ready\"\n" +
                  WaitForFile("movesecond") +
                  "window window=1, x=300, y=200\n"
                  "window window=1, title=\"second moved\"\n" +
                  WaitForFile("movefirst") +
                  "window window=0, x=40, y=30\n"
                  "window window=0, title=\"first moved\"\n"
                  "loop\n"
                  "wait frames=1\n"
                  "endloop\n",
              "800x600x24", withWindowManager);
        const Window first = WaitForWindow("first ready");
        const Window second = WaitForWindow("second");
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, 0u);
        auto above = [&](Window upper, Window lower) {
            const int u = StackPlace(x, upper), l = StackPlace(x, lower);
            return u >= 0 && l >= 0 && u > l;
        };
        auto places = [&] {
            return "first at " + std::to_string(StackPlace(x, first)) + ", second at " +
                   std::to_string(StackPlace(x, second));
        };
        // The sub-window starts at the bottom, below the main window.
        ASSERT_TRUE(WaitUntil([&] { return above(first, second); }, 60)) << places();
        Signal("movesecond");
        ASSERT_NE(WaitForWindow("second moved"), 0u);
        EXPECT_TRUE(WaitUntil([&] { return above(second, first); }, 60)) << places();
        Signal("movefirst");
        ASSERT_NE(WaitForWindow("first moved"), 0u);
        EXPECT_TRUE(WaitUntil([&] { return above(first, second); }, 60)) << places();
        EndEngine();
    }
}

// In full screen, and while the main window is stretched, a client size counts for no window:
// a sub-window made then is 128 x 128 whatever width and height it was given; one made before,
// in window mode, has the size it was given.
TEST_F(WindowSizingSdl, ANewSubWindowTakesNoSizeInFullScreenOrStretched) {
    struct Case {
        const char* name;
        const char* enter;  // the script lines that leave window mode
        bool withWindowManager;
    };
    const Case cases[] = {
        {"full screen", "window window=0, fullscreen=1\nwait frames=2\n", false},
        {"stretched",
         "window window=0, maximize=1\n"
         "loop\n"
         "windowquery window=0, stretched=1, var=s\n"
         "if s == 1\n"
         "break\n"
         "endif\n"
         "wait frames=1\n"
         "endloop\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Start(std::string("project width=320, height=240, title=\"main\", visible=1\n"
                          "var int s = 0\n"
                          "SYSTEM_START:\n"
                          "window window=2, title=\"before\", width=200, height=100\n") +
                  c.enter +
                  "window window=1, title=\"during\", width=200, height=100\n"
                  "window window=0, title=\"done\"\n"
                  "loop\n"
                  "wait frames=1\n"
                  "endloop\n",
              "800x600x24", c.withWindowManager);
        ASSERT_NE(WaitForWindow("done"), 0u);
        const Window before = WaitForWindow("before");
        const Window during = WaitForWindow("during");
        ASSERT_NE(before, 0u);
        ASSERT_NE(during, 0u);
        Place p;
        EXPECT_TRUE(WaitUntil([&] {
            p = PlaceOf(x, before);
            return p.width == 200 && p.height == 100;
        }, 60)) << "before: " << p.width << "x" << p.height;
        EXPECT_TRUE(WaitUntil([&] {
            p = PlaceOf(x, during);
            return p.width == 128 && p.height == 128;
        }, 60)) << "during: " << p.width << "x" << p.height << "\n" << ReadText(base + "/engine.err");
        EndEngine();
    }
}

// The game of the click-map tests: a 320 x 240 main window whose click map is red on its left
// half and black on its right; its window once shown, with its place then.
Window WindowSizingSdl::StartClickMapGame(Place* shown) {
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
    if (w) {
        EXPECT_TRUE(WaitUntil([&] { return (*shown = PlaceOf(x, w)).viewable; }, 60));
    }
    return w;
}

// Runs xdotool on the test's display; false (with a failure) when it fails.
bool WindowSizingSdl::Xdotool(const std::string& args) {
    const std::string command = display.Env() + "xdotool " + args;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

// Waits until the window stands at (x, y); false after a failure that names where it stands
// instead.
bool WindowSizingSdl::ExpectWindowAt(Window w, int wantX, int wantY) {
    Place now;
    const bool there = WaitUntil([&] {
        now = PlaceOf(x, w);
        return now.x == wantX && now.y == wantY;
    }, 60);
    EXPECT_TRUE(there) << "at " << now.x << "," << now.y << ", not " << wantX << "," << wantY << "\n"
                       << ReadText(base + "/engine.err");
    return there;
}

// On an X server without a window manager, a press on a non-black pixel of the click map and a
// drag move the window by the drag; a press on a black pixel moves nothing. The first press
// comes with the focus, as a window manager gives it to a window clicked while another had it:
// the engine reads the focus and the press together, and the press still counts.
TEST_F(WindowSizingSdl, AClickMapDragMovesTheWindowWithoutAWindowManager) {
    Place before;
    const Window w = StartClickMapGame(&before);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(before.viewable);
    // Press (right after giving the window the focus, when asked), then move the pointer (each
    // move waits until the X server has it) and hold the button until the window stands at
    // (untilX, untilY) (when asked): the engine has then followed the whole drag, and the
    // release ends it.
    auto drag = [&](int fromX, int fromY, int dx, int dy, bool waitForMove, int untilX = 0, int untilY = 0,
                    bool focusing = false) {
        const std::string focus = focusing ? "windowfocus " + std::to_string(w) + " " : "";
        Xdotool("mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) + " " + focus +
                "mousedown 1 mousemove --sync " + std::to_string(fromX + dx / 2) + " " +
                std::to_string(fromY + dy / 2) + " mousemove --sync " + std::to_string(fromX + dx) + " " +
                std::to_string(fromY + dy));
        if (waitForMove) ExpectWindowAt(w, untilX, untilY);
        Xdotool("mouseup 1");
    };
    // The focus leaves the window (it went there when the window was shown), so that the first
    // press brings it back.
    XSetInputFocus(x, None, RevertToNone, CurrentTime);
    XSync(x, False);
    drag(before.x + 40, before.y + 100, 120, 70, true, before.x + 120, before.y + 70, true);
    // A press beside the red picture (on the window's black) and a drag leave the window where
    // the first drag let it go, however late the engine reads that drag's release: the next
    // drag from the picture moves it from there alone.
    const int afterX = before.x + 120, afterY = before.y + 70;
    drag(afterX + 260, afterY + 100, -90, 40, false);
    drag(afterX + 40, afterY + 100, 30, 20, true, afterX + 30, afterY + 20);
    ExpectWindowAt(w, afterX + 30, afterY + 20);
    EndEngine();
}

// A drag the engine reads late, as a busy machine leaves it, ends where it was let go: while
// the engine stands still (stopped), a drag from the click map is made and let go, and the
// button pressed again on the black and moved while held. Once the engine goes on, the window
// stands where the first drag left it and does not follow the second press; a drag from the
// picture then moves it from there alone.
TEST_F(WindowSizingSdl, AClickMapDragReadLateEndsWhereItWasLetGo) {
    Place before;
    const Window w = StartClickMapGame(&before);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(before.viewable);
    auto at = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py) + " "; };
    const pid_t engineId = engine->Id();
    auto state = [&] {
        const std::string stat = ReadText("/proc/" + std::to_string(engineId) + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    };
    // Without a window manager the engine gives its window the focus as it shows it; that is
    // over (the X server has it) before the engine stops.
    ASSERT_TRUE(WaitUntil([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus == w;
    }, 60));
    ASSERT_EQ(kill(engineId, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([&] { return state() == 'T'; }, 60)) << state();
    const int fromX = before.x + 40, fromY = before.y + 100;     // on the red
    const int blackX = before.x + 260, blackY = before.y + 100;  // on the black
    const bool madeDrags =
        Xdotool("mousemove " + at(fromX, fromY) + "mousedown 1 mousemove --sync " + at(fromX + 60, fromY + 35) +
                "mousemove --sync " + at(fromX + 120, fromY + 70) + "mouseup 1 mousemove --sync " + at(blackX, blackY) +
                "mousedown 1 mousemove --sync " + at(blackX - 90, blackY + 40));
    ASSERT_EQ(kill(engineId, SIGCONT), 0);
    ASSERT_TRUE(madeDrags);
    ASSERT_TRUE(ExpectWindowAt(w, before.x + 120, before.y + 70));
    // The held press goes on and is let go; then a drag from the picture by 30, 20.
    const int afterX = before.x + 120, afterY = before.y + 70;
    Xdotool("mousemove --sync " + at(blackX - 150, blackY + 60) + "mouseup 1");
    Xdotool("mousemove " + at(afterX + 40, afterY + 100) + "mousedown 1 mousemove --sync " +
            at(afterX + 55, afterY + 110) + "mousemove --sync " + at(afterX + 70, afterY + 120));
    ExpectWindowAt(w, afterX + 30, afterY + 20);
    Xdotool("mouseup 1");
    ExpectWindowAt(w, afterX + 30, afterY + 20);
    EndEngine();
}

}  // namespace
