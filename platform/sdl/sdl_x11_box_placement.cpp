// The placement of a message box on X11, in the process that draws the box. SDL's box places
// itself by its own sums: without a window manager a wide box starts near the screen's centre
// and runs off its edge, and beside an owner window it lands far to the lower right. So this
// process watches the X server on a connection of its own for the box's window and, once it is
// on the screen, moves it where the engine places every box (SdlPlaceInside), the position also
// named in its size hints so that a window manager honours it. libX11 is loaded at run time, as
// SDL loads it.
#include "platform/imports/sdl_import.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <set>
#include <string>
#include <thread>

#include "platform/sdl/sdl_backend.h"

namespace {

struct XBoxApi {
    Display* (*openDisplay)(const char*) = nullptr;
    Window (*defaultRootWindow)(Display*) = nullptr;
    int (*selectInput)(Display*, Window, long) = nullptr;
    int (*nextEvent)(Display*, XEvent*) = nullptr;
    Status (*getWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
    int (*moveWindow)(Display*, Window, int, int) = nullptr;
    XSizeHints* (*allocSizeHints)() = nullptr;
    Status (*getWMNormalHints)(Display*, Window, XSizeHints*, long*) = nullptr;
    void (*setWMNormalHints)(Display*, Window, XSizeHints*) = nullptr;
    Atom (*internAtom)(Display*, const char*, Bool) = nullptr;
    int (*getWindowProperty)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                             unsigned long*, unsigned char**) = nullptr;
    int (*free)(void*) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    XErrorHandler (*setErrorHandler)(XErrorHandler) = nullptr;
    Bool (*translateCoordinates)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
};

template <class F>
bool Bind(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

bool LoadXBoxApi(XBoxApi* x) {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    return lib && Bind(lib, "XOpenDisplay", &x->openDisplay) && Bind(lib, "XDefaultRootWindow", &x->defaultRootWindow) &&
           Bind(lib, "XSelectInput", &x->selectInput) && Bind(lib, "XNextEvent", &x->nextEvent) &&
           Bind(lib, "XGetWindowAttributes", &x->getWindowAttributes) && Bind(lib, "XMoveWindow", &x->moveWindow) &&
           Bind(lib, "XAllocSizeHints", &x->allocSizeHints) && Bind(lib, "XGetWMNormalHints", &x->getWMNormalHints) &&
           Bind(lib, "XSetWMNormalHints", &x->setWMNormalHints) && Bind(lib, "XInternAtom", &x->internAtom) &&
           Bind(lib, "XGetWindowProperty", &x->getWindowProperty) && Bind(lib, "XFree", &x->free) &&
           Bind(lib, "XFlush", &x->flush) && Bind(lib, "XSync", &x->sync) &&
           Bind(lib, "XSetErrorHandler", &x->setErrorHandler) &&
           Bind(lib, "XTranslateCoordinates", &x->translateCoordinates);
}

// A window that went away while it was looked at is no fault of this process: the box process
// has nothing else on this connection to lose.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The frame a window manager put around the window: left, right, top, bottom (none without one).
void FrameOf(const XBoxApi& x, Display* d, Window w, long edges[4]) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    edges[0] = edges[1] = edges[2] = edges[3] = 0;
    const Atom frameExtents = x.internAtom(d, "_NET_FRAME_EXTENTS", False);
    if (x.getWindowProperty(d, w, frameExtents, 0, 4, False, XA_CARDINAL, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && count == 4)
            for (int i = 0; i < 4; ++i) edges[i] = reinterpret_cast<long*>(data)[i];
        x.free(data);
    }
}

// Moves a window on the screen (a) where the engine places its boxes (SdlPlaceInside). The whole
// of it, frame included, is what must stand on the screen; the frame's corner goes where the
// window is moved to (the default gravity), and the position is also named in its size hints so
// that a window manager honours it.
void MoveFramedInside(const XBoxApi& x, Display* d, Window w, const XWindowAttributes& a, const PlatformRect& area,
                      const PlatformRect& screen) {
    long frame[4];
    FrameOf(x, d, w, frame);
    const int32_t outerW = a.width + 2 * a.border_width + int32_t(frame[0] + frame[1]);
    const int32_t outerH = a.height + 2 * a.border_width + int32_t(frame[2] + frame[3]);
    int32_t left = 0, top = 0;
    SdlPlaceInside(area, screen, outerW, outerH, &left, &top);
    if (XSizeHints* hints = x.allocSizeHints()) {
        long supplied = 0;
        if (!x.getWMNormalHints(d, w, hints, &supplied)) hints->flags = 0;
        hints->flags |= USPosition | PPosition;
        hints->x = left;
        hints->y = top;
        x.setWMNormalHints(d, w, hints);
        x.free(hints);
    }
    x.moveWindow(d, w, left, top);
    x.sync(d, False);
}

class BoxPlacer {
public:
    BoxPlacer(const XBoxApi& x, Display* d, std::string title, PlatformRect area, PlatformRect screen, Window centreOn)
        : x_(x), d_(d), title_(std::move(title)), area_(area), screen_(screen), centreOn_(centreOn) {
        netWmName_ = x_.internAtom(d_, "_NET_WM_NAME", False);
        utf8_ = x_.internAtom(d_, "UTF8_STRING", False);
    }

    // Runs until the box has been placed; the process ends with the box.
    void Run() {
        for (;;) {
            XEvent ev;
            x_.nextEvent(d_, &ev);
            Window w = 0;
            if (ev.type == CreateNotify && !ev.xcreatewindow.override_redirect) {
                w = ev.xcreatewindow.window;
                created_.insert(w);
                // Its name and its showing come later, and may already have come.
                x_.selectInput(d_, w, StructureNotifyMask | PropertyChangeMask);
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
        if (x_.getWindowProperty(d_, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
                Success &&
            data) {
            same = format == 8 && actual == type && std::string(reinterpret_cast<char*>(data), count) == title_;
            x_.free(data);
        }
        return same;
    }

    // The owner's place as the X server has it now: a window manager may have moved it since the
    // engine looked, and SDL's own word for a window it took in may be off by the frame's place.
    PlatformRect OwnerArea() {
        XWindowAttributes a;
        int x = 0, y = 0;
        Window child = 0;
        if (!centreOn_ || !x_.getWindowAttributes(d_, centreOn_, &a) || a.map_state != IsViewable ||
            !x_.translateCoordinates(d_, centreOn_, a.root, 0, 0, &x, &y, &child))
            return area_;
        return {x, y, a.width, a.height};
    }

    // Moves the box once it is on the screen and known by its title.
    bool TryPlace(Window w) {
        XWindowAttributes a;
        if (!x_.getWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return false;
        if (!NameIs(w, netWmName_, utf8_) && !NameIs(w, XA_WM_NAME, XA_STRING)) return false;
        MoveFramedInside(x_, d_, w, a, OwnerArea(), screen_);
        return true;
    }

    const XBoxApi& x_;
    Display* d_;
    std::string title_;
    PlatformRect area_, screen_;
    Window centreOn_;
    Atom netWmName_ = 0, utf8_ = 0;
    std::set<Window> created_;
};

}  // namespace

bool SdlPlaceShownDialog(SDL_Window* window, const PlatformRect& area, const PlatformRect& screen) {
    static XBoxApi x;
    static const bool loaded = LoadXBoxApi(&x);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!loaded || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    XWindowAttributes a;
    if (!x.getWindowAttributes(info.info.x11.display, info.info.x11.window, &a)) return false;
    MoveFramedInside(x, info.info.x11.display, info.info.x11.window, a, area, screen);
    return true;
}

bool SdlPlaceBoxWhenShown(const std::string& titleUtf8, const PlatformRect* area, const PlatformRect* screen,
                          uint64_t centreOn) {
    static XBoxApi x;
    if (!LoadXBoxApi(&x)) return false;
    // Opened here, before the box's process forks: the fork never finds the watcher inside
    // Xlib's start of a connection.
    Display* d = x.openDisplay(nullptr);
    if (!d) return false;
    x.setErrorHandler(IgnoreXError);
    const Window root = x.defaultRootWindow(d);
    PlatformRect whole{0, 0, 0, 0};
    if (!area || !screen) {
        XWindowAttributes r;
        if (!x.getWindowAttributes(d, root, &r)) return false;
        whole = {0, 0, r.width, r.height};
    }
    x.selectInput(d, root, SubstructureNotifyMask);
    // The box's window is made after this: its creation is seen.
    x.sync(d, False);
    std::thread([d, title = titleUtf8, a = area ? *area : whole, s = screen ? *screen : whole, o = Window(centreOn)] {
        BoxPlacer(x, d, title, a, s, o).Run();
    }).detach();
    return true;
}
