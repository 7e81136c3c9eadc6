// The window desktop services of the SDL backend on a real X server (Xvfb): the shape reaches
// the X Shape extension, the stacking order the X server's list of windows, a move handed to
// the desktop the window manager's request, and the call for attention the window's urgency
// hint. Read back on a connection of the test's own.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/cursor.h"
#include "platform/events.h"
#include "platform/other_windows.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "platform/window_desktop.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

// SDL's video start on X opens libdbus, which keeps a message of its own for the rest of the
// process; the other SDL-on-X tests run the engine as a child with leak checks off for the
// same reason. Only that library's allocations are let through here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

struct WindowDesktopX11Test : ::testing::Test {
    VirtualDisplay display;
    Display* x = nullptr;

    void SetUp() override {
        std::string error;
        const std::string log = std::string(QUAVEN_TEST_TMP) + "/xvfb-desktop-" + std::to_string(getpid()) + ".log";
        ASSERT_TRUE(display.Start("640x480x24", log, &error)) << error;
        setenv("DISPLAY", display.Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_SDL), PLATFORM_BACKEND_SDL) << PlatformSdlError();
        x = XOpenDisplay(display.Name().c_str());
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
        PlatformStop();
        unsetenv("SDL_VIDEODRIVER");
    }
    PlatformWindow Make(int32_t left, int32_t top) {
        PlatformWindow w = PlatformCreateWindow("desktop", left, top, 100, 80, PLATFORM_WINDOW_FRAMELESS, false);
        if (w) PlatformShowWindow(w);
        return w;
    }
    static Window XidOf(PlatformWindow w) {
        PlatformWindowRecord* r = PlatformRecordOf(w);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!r || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(r->native), &info)) return 0;
        return info.info.x11.window;
    }
    // The position of each window in the root's stacking order (bottom first); -1 when absent.
    std::vector<int> StackPositions(const std::vector<Window>& windows) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<int> positions(windows.size(), -1);
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return positions;
        for (unsigned int i = 0; i < count; ++i)
            for (size_t k = 0; k < windows.size(); ++k)
                if (children[i] == windows[k]) positions[k] = int(i);
        if (children) XFree(children);
        return positions;
    }
};

TEST_F(WindowDesktopX11Test, TheShapeReachesTheXServer) {
    PlatformWindow w = Make(10, 10);
    ASSERT_NE(w, 0);
    const Window xid = XidOf(w);
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(PlatformSetWindowShape(w, {{0, 0, 10, 1}, {30, 5, 20, 1}, {0, 79, 100, 1}}));
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x, xid, ShapeBounding, &count, &ordering);
    ASSERT_NE(rects, nullptr);
    std::vector<std::vector<int>> got;
    for (int i = 0; i < count; ++i) got.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    XFree(rects);
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0]; });
    const std::vector<std::vector<int>> want = {{0, 0, 10, 1}, {30, 5, 20, 1}, {0, 79, 100, 1}};
    EXPECT_EQ(got, want);
    // An empty shape gives the whole rectangle back.
    ASSERT_TRUE(PlatformSetWindowShape(w, {}));
    rects = XShapeGetRectangles(x, xid, ShapeBounding, &count, &ordering);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].width, 100);
    EXPECT_EQ(rects[0].height, 80);
    XFree(rects);
}

TEST_F(WindowDesktopX11Test, StackingOrdersReachTheXServer) {
    PlatformWindow a = Make(10, 10), b = Make(50, 50), c = Make(90, 90);
    ASSERT_TRUE(a && b && c);
    const std::vector<Window> ids = {XidOf(a), XidOf(b), XidOf(c)};
    XSync(x, False);
    ASSERT_TRUE(PlatformRestackWindow(c, PLATFORM_STACK_BEHIND, a));
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<int> p = StackPositions(ids);
        return p[2] >= 0 && p[0] >= 0 && p[2] == p[0] - 1;
    }));
    ASSERT_TRUE(PlatformRestackWindow(a, PLATFORM_STACK_BOTTOM, 0));
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<int> p = StackPositions(ids);
        return p[0] >= 0 && p[0] < p[1] && p[0] < p[2];
    }));
    ASSERT_TRUE(PlatformRestackWindow(a, PLATFORM_STACK_TOP, 0));
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<int> p = StackPositions(ids);
        return p[0] > p[1] && p[0] > p[2];
    }));
    // Behind itself or behind nothing is refused.
    EXPECT_FALSE(PlatformRestackWindow(a, PLATFORM_STACK_BEHIND, a));
    EXPECT_FALSE(PlatformRestackWindow(a, PLATFORM_STACK_BEHIND, 0));
}

// A held left press handed to the desktop asks the window manager to move the window from
// that point (_NET_WM_MOVERESIZE sent to the root window, as a press on a caption does), and
// the window reports the button's release, which from then on goes to the manager. The test
// names itself on the root window as a manager that moves windows.
TEST_F(WindowDesktopX11Test, APressHandedToTheDesktopAsksTheWindowManagerToMoveTheWindow) {
    PlatformWindow w = Make(30, 40);
    ASSERT_NE(w, 0);
    const Window xid = XidOf(w);
    ASSERT_NE(xid, 0u);
    const Window root = DefaultRootWindow(x);
    XSetWindowAttributes attributes{};
    const Window manager = XCreateWindow(x, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0,
                                         &attributes);
    XChangeProperty(x, root, XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&manager), 1);
    const Atom supported[] = {XInternAtom(x, "_NET_WM_MOVERESIZE", False)};
    XChangeProperty(x, root, XInternAtom(x, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 1);
    XSelectInput(x, root, SubstructureNotifyMask);
    XSync(x, False);
    // The press, as the X server would deliver it to the window.
    PlatformEvent e;
    bool down = false;
    ASSERT_TRUE(WaitUntil([&] {
        if (!down) {
            XEvent press{};
            press.xbutton.type = ButtonPress;
            press.xbutton.window = xid;
            press.xbutton.root = root;
            press.xbutton.x = 12;
            press.xbutton.y = 7;
            press.xbutton.button = Button1;
            press.xbutton.same_screen = True;
            XSendEvent(x, xid, False, ButtonPressMask, &press);
            XSync(x, False);
        }
        while (PlatformPollEvent(&e))
            if (e.type == PLATFORM_EVENT_MOUSE_DOWN && e.window == w && e.button == PLATFORM_MOUSE_LEFT) down = true;
        return down;
    }));

    ASSERT_TRUE(PlatformBeginWindowDrag(w, 12, 7));
    const Atom moveResize = XInternAtom(x, "_NET_WM_MOVERESIZE", False);
    XEvent asked{};
    bool found = false;
    ASSERT_TRUE(WaitUntil([&] {
        while (XPending(x)) {
            XEvent ev;
            XNextEvent(x, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == moveResize) {
                asked = ev;
                found = true;
            }
        }
        return found;
    }));
    int rootX = 0, rootY = 0;
    Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(x, xid, root, 12, 7, &rootX, &rootY, &child));
    EXPECT_EQ(asked.xclient.window, xid);
    EXPECT_EQ(asked.xclient.format, 32);
    EXPECT_EQ(asked.xclient.data.l[0], rootX);
    EXPECT_EQ(asked.xclient.data.l[1], rootY);
    EXPECT_EQ(asked.xclient.data.l[2], 8);  // a move
    EXPECT_EQ(asked.xclient.data.l[3], Button1);

    bool released = false;
    EXPECT_TRUE(WaitUntil([&] {
        while (PlatformPollEvent(&e))
            if (e.type == PLATFORM_EVENT_MOUSE_UP && e.window == w && e.button == PLATFORM_MOUSE_LEFT) released = true;
        return released;
    }));
    // Outside the client area there is no press to hand over: no request reaches the manager
    // before the next window the engine makes (its requests reach the server in order).
    for (auto [px, py] : {std::pair{-1, 5}, std::pair{100, 5}, std::pair{5, 80}, std::pair{INT32_MIN, INT32_MAX}})
        EXPECT_FALSE(PlatformBeginWindowDrag(w, px, py)) << px << "," << py;
    ASSERT_NE(Make(200, 40), 0);
    bool marked = false;
    int moves = 0;
    ASSERT_TRUE(WaitUntil([&] {
        while (!marked && XPending(x)) {
            XEvent ev;
            XNextEvent(x, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == moveResize) ++moves;
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) marked = true;
        }
        return marked;
    }));
    EXPECT_EQ(moves, 0);
}

TEST_F(WindowDesktopX11Test, AttentionSetsTheUrgencyHint) {
    PlatformWindow a = Make(10, 10);
    ASSERT_NE(a, 0);
    const Window xid = XidOf(a);
    auto urgent = [&] {
        XWMHints* hints = XGetWMHints(x, xid);
        const bool set = hints && (hints->flags & XUrgencyHint);
        if (hints) XFree(hints);
        return set;
    };
    EXPECT_FALSE(urgent());
    PlatformFlashWindow(a, 3, 500);
    EXPECT_TRUE(WaitUntil(urgent));
    PlatformFlashWindow(a, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !urgent(); }));
}

}  // namespace

namespace {

// The cursor the X server shows now, through XFixes.
struct ShownCursor {
    int width = 0, height = 0, hotX = -1, hotY = -1;
    std::vector<unsigned long> argb;
};

bool ReadShownCursor(Display* x, ShownCursor* out) {
    XFixesCursorImage* image = XFixesGetCursorImage(x);
    if (!image) return false;
    out->width = image->width;
    out->height = image->height;
    out->hotX = image->xhot;
    out->hotY = image->yhot;
    out->argb.assign(image->pixels, image->pixels + size_t(image->width) * image->height);
    XFree(image);
    return true;
}

TEST_F(WindowDesktopX11Test, TheUpArrowAndHelpAreCursorsOfTheirOwn) {
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XFixesQueryExtension(x, &eventBase, &errorBase));
    PlatformWindow a = Make(10, 10);
    ASSERT_NE(a, 0);
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 50, 50);  // over the window
    XSync(x, False);
    struct Case {
        int32_t shape;
        int hotX, hotY;
        int blackX, blackY, whiteX, whiteY;  // one pixel of each colour
    } cases[] = {
        {PLATFORM_CURSOR_UP_ARROW, 7, 0, 7, 0, 7, 1},
        {PLATFORM_CURSOR_HELP, 0, 0, 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        PlatformSetCursorShape(c.shape);
        ShownCursor shown;
        ASSERT_TRUE(WaitUntil([&] {
            PlatformEvent e;
            while (PlatformPollEvent(&e)) {}
            return ReadShownCursor(x, &shown) && shown.width == 16 && shown.hotX == c.hotX && shown.hotY == c.hotY;
        })) << c.shape << ": " << shown.width << "x" << shown.height << " hot " << shown.hotX << "," << shown.hotY;
        EXPECT_EQ(shown.argb[size_t(c.blackY) * 16 + size_t(c.blackX)] & 0xFFFFFFFFu, 0xFF000000u) << c.shape;
        EXPECT_EQ(shown.argb[size_t(c.whiteY) * 16 + size_t(c.whiteX)] & 0xFFFFFFFFu, 0xFFFFFFFFu) << c.shape;
    }
    // A picture cursor larger than the old 256 limit is made too.
    std::vector<uint8_t> big(300 * 300 * 4, 0xFF);
    EXPECT_EQ(PlatformSetCursorPicture(big.data(), 300, 300, 300 * 4, 1, 1), PLATFORM_CURSOR_PICTURE_MADE);
}

}  // namespace

namespace {

TEST_F(WindowDesktopX11Test, OtherProgramsWindowsGoBackWhereTheyWere) {
    PlatformWindow own = Make(10, 10);
    ASSERT_NE(own, 0);
    // Another program's window, named and shown.
    XSetWindowAttributes attributes{};
    Window other = XCreateWindow(x, DefaultRootWindow(x), 200, 150, 120, 90, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, 0, &attributes);
    XStoreName(x, other, "other program");
    XMapWindow(x, other);
    XSync(x, False);
    EXPECT_EQ(PlatformSaveOtherWindowPlacements(), 1);  // the engine's own window is left out
    // The mode change pushes it into a corner and shrinks it.
    XMoveResizeWindow(x, other, 0, 0, 40, 30);
    XSync(x, False);
    EXPECT_EQ(PlatformRestoreOtherWindowPlacements(), 1);
    XWindowAttributes a{};
    ASSERT_TRUE(WaitUntil([&] {
        XSync(x, False);
        return XGetWindowAttributes(x, other, &a) && a.x == 200 && a.y == 150;
    })) << a.x << "," << a.y;
    EXPECT_EQ(a.width, 120);
    EXPECT_EQ(a.height, 90);
    // Nothing is kept after a restore.
    EXPECT_EQ(PlatformRestoreOtherWindowPlacements(), 0);
    XDestroyWindow(x, other);
}

}  // namespace
