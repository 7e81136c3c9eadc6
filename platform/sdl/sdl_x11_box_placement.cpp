// The placement of a message box on X11, in the process that draws the box. SDL's box places
// itself by its own sums: without a window manager a wide box starts near the screen's centre
// and runs off its edge, and beside an owner window it lands far to the lower right. So this
// process watches the X server on a connection of its own for the box's window and, once it is
// on the screen, moves it where the engine places every box (SdlPlaceInside), the position also
// named in its size hints so that a window manager honours it. libX11 is loaded at run time
// (platform/imports/xlib_import.h), as SDL loads it.
#include "platform/imports/sdl_import.h"
#include "platform/imports/xlib_import.h"
#include <X11/Xatom.h>

#include <set>
#include <string>
#include <thread>

#include "platform/sdl/sdl_backend.h"

namespace {

// A window that went away while it was looked at is no fault of this process: the box process
// has nothing else on this connection to lose.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The frame a window manager put around the window: left, right, top, bottom (none without one).
void FrameOf(Display* d, Window w, long edges[4]) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    edges[0] = edges[1] = edges[2] = edges[3] = 0;
    const Atom frameExtents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    if (XGetWindowProperty(d, w, frameExtents, 0, 4, False, XA_CARDINAL, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && count == 4)
            for (int i = 0; i < 4; ++i) edges[i] = reinterpret_cast<long*>(data)[i];
        XFree(data);
    }
}

// Moves a window on the screen (a) where the engine places its boxes (SdlPlaceInside). The whole
// of it, frame included, is what must stand on the screen; the frame's corner goes where the
// window is moved to (the default gravity), and the position is also named in its size hints so
// that a window manager honours it.
void MoveFramedInside(Display* d, Window w, const XWindowAttributes& a, const PlatformRect& area,
                      const PlatformRect& screen) {
    long frame[4];
    FrameOf(d, w, frame);
    const int32_t outerW = a.width + 2 * a.border_width + int32_t(frame[0] + frame[1]);
    const int32_t outerH = a.height + 2 * a.border_width + int32_t(frame[2] + frame[3]);
    int32_t left = 0, top = 0;
    SdlPlaceInside(area, screen, outerW, outerH, &left, &top);
    if (XSizeHints* hints = XAllocSizeHints()) {
        long supplied = 0;
        if (!XGetWMNormalHints(d, w, hints, &supplied)) hints->flags = 0;
        hints->flags |= USPosition | PPosition;
        hints->x = left;
        hints->y = top;
        XSetWMNormalHints(d, w, hints);
        XFree(hints);
    }
    XMoveWindow(d, w, left, top);
    XSync(d, False);
}

class BoxPlacer {
public:
    BoxPlacer(Display* d, std::string title, PlatformRect area, PlatformRect screen, Window centreOn)
        : d_(d), title_(std::move(title)), area_(area), screen_(screen), centreOn_(centreOn) {
        netWmName_ = XInternAtom(d_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    }

    // Runs until the box has been placed; the process ends with the box.
    void Run() {
        for (;;) {
            XEvent ev;
            XNextEvent(d_, &ev);
            Window w = 0;
            if (ev.type == CreateNotify && !ev.xcreatewindow.override_redirect) {
                w = ev.xcreatewindow.window;
                created_.insert(w);
                // Its name and its showing come later, and may already have come.
                XSelectInput(d_, w, StructureNotifyMask | PropertyChangeMask);
            } else if (ev.type == MapNotify) {
                w = ev.xmap.window;
            } else if (ev.type == PropertyNotify) {
                w = ev.xproperty.window;
            }
            if (w && created_.count(w) && TryPlace(w)) return;
        }
    }

private:
    bool NameIs(Window w, Atom property, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool same = false;
        if (XGetWindowProperty(d_, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
                Success &&
            data) {
            same = format == 8 && actual == type && std::string(reinterpret_cast<char*>(data), count) == title_;
            XFree(data);
        }
        return same;
    }

    // The owner's place as the X server has it now: a window manager may have moved it since the
    // engine looked, and SDL's own word for a window it took in may be off by the frame's place.
    PlatformRect OwnerArea() {
        XWindowAttributes a;
        int x = 0, y = 0;
        Window child = 0;
        if (!centreOn_ || !XGetWindowAttributes(d_, centreOn_, &a) || a.map_state != IsViewable ||
            !XTranslateCoordinates(d_, centreOn_, a.root, 0, 0, &x, &y, &child))
            return area_;
        return {x, y, a.width, a.height};
    }

    // Moves the box once it is on the screen and known by its title.
    bool TryPlace(Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return false;
        if (!NameIs(w, netWmName_, utf8_) && !NameIs(w, XA_WM_NAME, XA_STRING)) return false;
        MoveFramedInside(d_, w, a, OwnerArea(), screen_);
        return true;
    }

    Display* d_;
    std::string title_;
    PlatformRect area_, screen_;
    Window centreOn_;
    Atom netWmName_ = 0, utf8_ = 0;
    std::set<Window> created_;
};

}  // namespace

bool SdlPlaceShownDialog(SDL_Window* window, const PlatformRect& area, const PlatformRect& screen) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!LoadXlib() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a)) return false;
    MoveFramedInside(info.info.x11.display, info.info.x11.window, a, area, screen);
    return true;
}

bool SdlPlaceBoxWhenShown(const std::string& titleUtf8, const PlatformRect* area, const PlatformRect* screen,
                          uint64_t centreOn) {
    if (!LoadXlib()) return false;
    // Opened here, before the box's process forks: the fork never finds the watcher inside
    // Xlib's start of a connection.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XSetErrorHandler(IgnoreXError);
    const Window root = XDefaultRootWindow(d);
    PlatformRect whole{0, 0, 0, 0};
    if (!area || !screen) {
        XWindowAttributes r;
        if (!XGetWindowAttributes(d, root, &r)) return false;
        whole = {0, 0, r.width, r.height};
    }
    XSelectInput(d, root, SubstructureNotifyMask);
    // The box's window is made after this: its creation is seen.
    XSync(d, False);
    std::thread([d, title = titleUtf8, a = area ? *area : whole, s = screen ? *screen : whole, o = Window(centreOn)] {
        BoxPlacer(d, title, a, s, o).Run();
    }).detach();
    return true;
}
