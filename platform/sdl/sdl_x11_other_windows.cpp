// Other programs' window placements on X11, asked of the X server on a connection of our own
// (libX11 loaded at run time through platform/imports/xlib_import.h, as SDL loads it). The SDL
// backend saves them before it switches a display to another mode and puts them back when the
// display has its desktop mode again.
#include "platform/imports/xlib_import.h"
#include <X11/Xatom.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_x11_connection.h"
#include "platform/other_windows.h"

namespace {

constexpr size_t MAX_SAVED_WINDOWS = 1024;

struct Placement {
    Window window;
    int x, y;
    unsigned int width, height;
};

std::mutex lock;
std::vector<Placement> saved;

// A window may vanish between listing and asking: such errors are expected and ignored.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A connection of our own with errors ignored while it is used.
struct Connection {
    Display* display = nullptr;
    XErrorHandler previous = nullptr;
    Connection() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name || !LoadXlib()) return;
        // Not to a server already lost: every request would meet the loss again.
        if (SdlDisplayLost()) return;
        display = XOpenDisplay(name);
        SdlWatchOwnConnection(display);
        if (display) previous = XSetErrorHandler(IgnoreXError);
    }
    ~Connection() {
        if (!display) return;
        if (!SdlDisplayLost()) XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
    }
};

// The top-level windows: the window manager's client list, or the root's children.
std::vector<Window> TopLevelWindows(Display* d) {
    std::vector<Window> list;
    const Window root = DefaultRootWindow(d);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", True);
    if (clientList != None &&
        XGetWindowProperty(d, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count > 0) {
        const unsigned long* ids = reinterpret_cast<const unsigned long*>(data);
        list.assign(ids, ids + count);
    }
    if (data) XFree(data);
    if (!list.empty()) return list;
    Window rootOut = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &rootOut, &parent, &children, &n) && children) {
        list.assign(children, children + n);
        XFree(children);
    }
    return list;
}

// The X windows of the engine's own game windows (never moved by us).
bool IsOwnWindow(Window window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    for (PlatformWindow id = 1; id <= 4096; ++id) {
        const PlatformWindowRecord* r = PlatformRecordOf(id);
        if (r && SdlNativeX11Window(r) == uint64_t(window)) return true;
    }
    return false;
}

}  // namespace

int32_t PlatformSaveOtherWindowPlacements() {
    std::lock_guard<std::mutex> guard(lock);
    saved.clear();
    Connection c;
    if (!c.display) return 0;
    const Window root = DefaultRootWindow(c.display);
    for (Window w : TopLevelWindows(c.display)) {
        if (saved.size() >= MAX_SAVED_WINDOWS) break;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.display, w, &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        char* name = nullptr;
        const bool named = XFetchName(c.display, w, &name) && name && *name;
        if (name) XFree(name);
        if (!named || IsOwnWindow(w)) continue;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(c.display, w, root, 0, 0, &x, &y, &child)) continue;
        saved.push_back(Placement{w, x, y, unsigned(a.width), unsigned(a.height)});
    }
    return int32_t(saved.size());
}

int32_t PlatformRestoreOtherWindowPlacements() {
    std::lock_guard<std::mutex> guard(lock);
    int32_t restored = 0;
    Connection c;
    if (c.display) {
        for (const Placement& p : saved) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(c.display, p.window, &a)) continue;  // gone meanwhile
            XMoveResizeWindow(c.display, p.window, p.x, p.y, p.width, p.height);
            ++restored;
        }
    }
    saved.clear();
    return restored;
}
