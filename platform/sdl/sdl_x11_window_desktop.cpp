// The SDL backend's window desktop services. On X11 the shape and the stacking order are asked
// of the X server directly on SDL's own connection (SDL offers neither for an ordinary
// window), and so is a move of the window (SDL starts one only from its own hit test, which
// decides before the engine sees the press), and so is a maximise a window manager will answer;
// attention goes through SDL. Callers hold the window lock. libX11 and libXext are loaded at
// run time (platform/imports/xlib_import.h), as SDL loads them, so a run without X loads neither.
#include "platform/imports/sdl_import.h"
#include "platform/imports/xlib_import.h"
#include <X11/Xatom.h>

#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/window_desktop.h"

namespace {

struct X11Window {
    Display* display = nullptr;
    Window window = 0;
};

// SDL's X connection and window for a window; false on any other video system.
bool X11Of(SDL_Window* native, X11Window* out) {
    if (!native || !LoadXext()) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    out->display = info.info.x11.display;
    out->window = info.info.x11.window;
    return out->display && out->window;
}

bool X11Of(const PlatformWindowRecord* w, X11Window* out) {
    return w && X11Of(static_cast<SDL_Window*>(w->native), out);
}

// True while a window manager holds the window (shown or iconified): it has given the window
// a WM_STATE other than withdrawn, and not yet taken it away.
bool HeldByWindowManager(const X11Window& xw) {
    const Atom wmState = XInternAtom(xw.display, "WM_STATE", False);
    if (wmState == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(xw.display, xw.window, wmState, 0, 2, False, AnyPropertyType, &type, &format,
                                         &count, &after, &data) == Success;
    const bool held = read && data && type != None && format == 32 && count >= 1 &&
                      reinterpret_cast<const long*>(data)[0] != WithdrawnState;
    if (data) XFree(data);
    return held;
}

Bool IsMapNotifyOf(Display*, XEvent* e, XPointer window) {
    return e->type == MapNotify && e->xmap.window == *reinterpret_cast<const Window*>(window);
}

// The X server's answers a window waits for come from a window manager that may never give
// them: done() is looked at every 2 ms until it holds (true), limitMs pass or the run is asked to
// end (false).
template <class Done>
bool AwaitWithin(uint32_t limitMs, Done done) {
    const uint32_t start = PlatformTimeMs();
    for (;;) {
        if (done()) return true;
        if (PlatformTimeMs() - start >= limitMs || PlatformTerminationRequested()) return false;
        PlatformSleepMs(2);
    }
}

}  // namespace

bool SdlApplyWindowShape(PlatformWindowRecord* w) {
    X11Window x;
    if (!X11Of(w, &x)) return false;
    int eventBase = 0, errorBase = 0;
    if (!XShapeQueryExtension(x.display, &eventBase, &errorBase)) return false;
    if (w->shape.empty()) {
        XShapeCombineMask(x.display, x.window, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        const int32_t bar = MenuBarHeightOf(w);
        std::vector<XRectangle> rects;
        rects.reserve(w->shape.size() + 1);
        if (bar > 0) rects.push_back(XRectangle{0, 0, static_cast<unsigned short>(w->width), static_cast<unsigned short>(bar)});
        for (const PlatformRect& r : w->shape)
            rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y + bar),
                                       static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
        XShapeCombineRectangles(x.display, x.window, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                                ShapeSet, Unsorted);
    }
    XSync(x.display, False);
    return true;
}

void SdlFlashWindow(PlatformWindowRecord* w, int32_t count) {
    SDL_FlashWindow(static_cast<SDL_Window*>(w->native), count > 0 ? SDL_FLASH_UNTIL_FOCUSED : SDL_FLASH_CANCEL);
    // SDL leaves the hint in its request buffer until its next event pump.
    X11Window x;
    if (X11Of(w, &x)) XSync(x.display, False);
}

bool SdlRestackWindow(PlatformWindowRecord* w, PlatformStacking order, PlatformWindowRecord* reference) {
    X11Window x, ref;
    if (!X11Of(w, &x)) return false;
    switch (order) {
        case PLATFORM_STACK_TOP: XRaiseWindow(x.display, x.window); break;
        case PLATFORM_STACK_BOTTOM: XLowerWindow(x.display, x.window); break;
        case PLATFORM_STACK_BEHIND: {
            if (!X11Of(reference, &ref)) return false;
            XWindowChanges changes{};
            changes.sibling = ref.window;
            changes.stack_mode = Below;
            XConfigureWindow(x.display, x.window, CWSibling | CWStackMode, &changes);
            break;
        }
    }
    XSync(x.display, False);
    return true;
}

uint64_t SdlNativeX11Window(const PlatformWindowRecord* w) {
    if (!w || !w->native) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(w->native), &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return uint64_t(info.info.x11.window);
}

// ICCCM: a window withdrawn while a window manager runs may be mapped again only once the
// manager has let it go (WM_STATE removed or Withdrawn). Mapped earlier, the map can be lost
// in the manager's unmanaging of the window, and SDL then waits for ever for the window to
// appear. The wait is bounded: a manager that never answers leaves the map to SDL as it is.
void SdlAwaitWithdrawal(PlatformWindowRecord* w) {
    constexpr uint32_t WITHDRAWAL_WAIT_MS = 10000;
    X11Window xw;
    if (!X11Of(w, &xw)) return;
    AwaitWithin(WITHDRAWAL_WAIT_MS, [&] { return !HeldByWindowManager(xw); });
}

// SDL shows a window on X11 by asking for the map and then waiting, without a bound, for the
// window to appear; a window manager that loses the request (openbox does with one that comes
// while it starts) would hold the game there for ever, deaf to a signal. The map is asked for
// here and asked again each second, the wait bounded and ended by a signal; once the window
// is on the screen SDL's own show finds it there and waits for nothing, and its notice is
// taken from the queue as SDL's wait would take it. A window still unmapped at the end stays
// hidden for SDL until the manager maps it, which SDL then reports as shown.
bool SdlAwaitMapping(SDL_Window* native) {
    constexpr uint32_t MAPPING_WAIT_MS = 3000, MAPPING_ASK_MS = 1000;
    X11Window xw;
    if (!X11Of(native, &xw)) return true;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(xw.display, xw.window, &attributes)) return true;
    if (attributes.map_state != IsUnmapped) return true;
    XMapRaised(xw.display, xw.window);
    uint32_t asked = PlatformTimeMs();
    return AwaitWithin(MAPPING_WAIT_MS, [&] {
        XEvent e;
        if (XCheckIfEvent(xw.display, &e, IsMapNotifyOf, reinterpret_cast<XPointer>(&xw.window))) return true;
        if (PlatformTimeMs() - asked >= MAPPING_ASK_MS) {
            XMapRaised(xw.display, xw.window);
            asked = PlatformTimeMs();
        }
        return false;
    });
}

// On X11 the server is asked: SDL keeps the global pointer from its last look until XInput
// reports a device motion, which a pointer moved by a program (a warp) never brings, so a
// window following it from SDL's answer could stay where the press left it.
bool SdlGlobalPointer(const PlatformWindowRecord* w, int* x, int* y) {
    X11Window xw;
    if (X11Of(w, &xw)) {
        Window root = 0, child = 0;
        int winX = 0, winY = 0;
        unsigned int mask = 0;
        if (XQueryPointer(xw.display, DefaultRootWindow(xw.display), &root, &child, x, y, &winX, &winY, &mask))
            return (mask & Button1Mask) != 0;
    }
    return (SDL_GetGlobalMouseState(x, y) & SDL_BUTTON_LMASK) != 0;
}

void SdlAllowScreenSaver(bool allow) {
    if (allow) SDL_EnableScreenSaver();
    else SDL_DisableScreenSaver();
}

namespace {

// The atoms of a root-window property of type ATOM (empty when it is missing).
std::vector<Atom> RootAtoms(Display* display, const char* property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, DefaultRootWindow(display), name, 0, 4096, False, XA_ATOM, &type, &format,
                               &count, &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        atoms.assign(values, values + count);
    }
    if (data) XFree(data);
    return atoms;
}

// True when a window manager runs (it names itself on the root window).
bool WindowManagerRuns(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool running = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                                &format, &count, &after, &data) == Success &&
                         data && type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return running;
}

// True when a window manager runs that names the hint among those it supports.
bool WindowManagerSupports(Display* display, const char* hint) {
    if (!WindowManagerRuns(display)) return false;
    const Atom wanted = XInternAtom(display, hint, False);
    for (Atom a : RootAtoms(display, "_NET_SUPPORTED"))
        if (a == wanted) return true;
    return false;
}

// True when a window manager runs that says it moves windows for their programs.
bool WindowManagerMoves(Display* display) { return WindowManagerSupports(display, "_NET_WM_MOVERESIZE"); }

// True when a window manager runs that maximises windows on request, and it holds this window.
bool WindowManagerMaximizes(const X11Window& xw) {
    return WindowManagerSupports(xw.display, "_NET_WM_STATE_MAXIMIZED_VERT") && HeldByWindowManager(xw);
}

}  // namespace

// With a window manager that manages the window, only its answer counts: it is asked directly
// (_NET_WM_STATE), and SDL reports the state the manager then gives the window. SDL's own
// maximise would mark the window maximised before the manager has acted, so a state change the
// manager made just before (a player's "keep above", say) would reach the engine after it as a
// restore, and the engine would give the stretch up while the manager went on to maximise.
// With no manager to answer, SDL's maximise stands, and the event the engine waits for is put
// in SDL's queue here, as if an answer had brought it.
void SdlMaximizeWindow(PlatformWindow, PlatformWindowRecord* w, bool maximize) {
    SDL_Window* native = static_cast<SDL_Window*>(w->native);
    X11Window xw;
    if (X11Of(w, &xw) && WindowManagerMaximizes(xw)) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = xw.display;
        e.xclient.window = xw.window;
        e.xclient.message_type = XInternAtom(xw.display, "_NET_WM_STATE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = maximize ? 1 : 0;  // add or remove
        e.xclient.data.l[1] = long(XInternAtom(xw.display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        e.xclient.data.l[2] = long(XInternAtom(xw.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        e.xclient.data.l[3] = 1;  // a normal application
        XSendEvent(xw.display, DefaultRootWindow(xw.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(xw.display, False);
        return;
    }
    if (maximize) SDL_MaximizeWindow(native);
    else SDL_RestoreWindow(native);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(native);
    e.window.event = maximize ? SDL_WINDOWEVENT_MAXIMIZED : SDL_WINDOWEVENT_RESTORED;
    SDL_PushEvent(&e);
}

// The window manager is asked to move the window (_NET_WM_MOVERESIZE, as a press on the
// caption would). The press's implicit grab is given up first, so that the manager can take
// the pointer; the release then goes to the manager, so the window is told of it here. With
// no window manager to ask, the window follows the pointer itself while the button is held,
// and the release comes to it as any release does.
bool SdlBeginWindowDrag(PlatformWindow id, PlatformWindowRecord* w, int32_t x, int32_t y) {
    constexpr long NET_WM_MOVERESIZE_MOVE = 8;
    X11Window xw;
    if (!X11Of(w, &xw)) return false;
    if (!WindowManagerMoves(xw.display)) {
        SdlFollowPointerWhileHeld(id, w, x, y);
        return true;
    }
    const Atom moveResize = XInternAtom(xw.display, "_NET_WM_MOVERESIZE", False);
    if (moveResize == None) return false;
    const Window root = DefaultRootWindow(xw.display);
    const int localX = x, localY = y + MenuBarHeightOf(w);
    int rootX = 0, rootY = 0;
    Window child = 0;
    if (!XTranslateCoordinates(xw.display, xw.window, root, localX, localY, &rootX, &rootY, &child)) return false;

    XEvent release{};
    release.xbutton.type = ButtonRelease;
    release.xbutton.display = xw.display;
    release.xbutton.window = xw.window;
    release.xbutton.root = root;
    release.xbutton.time = CurrentTime;
    release.xbutton.x = localX;
    release.xbutton.y = localY;
    release.xbutton.x_root = rootX;
    release.xbutton.y_root = rootY;
    release.xbutton.state = Button1Mask;
    release.xbutton.button = Button1;
    release.xbutton.same_screen = True;

    XEvent move{};
    move.xclient.type = ClientMessage;
    move.xclient.display = xw.display;
    move.xclient.window = xw.window;
    move.xclient.message_type = moveResize;
    move.xclient.format = 32;
    move.xclient.data.l[0] = rootX;
    move.xclient.data.l[1] = rootY;
    move.xclient.data.l[2] = NET_WM_MOVERESIZE_MOVE;
    move.xclient.data.l[3] = Button1;
    move.xclient.data.l[4] = 1;  // a normal application

    XUngrabPointer(xw.display, CurrentTime);
    XSendEvent(xw.display, xw.window, False, ButtonReleaseMask, &release);
    XSendEvent(xw.display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &move);
    XSync(xw.display, False);
    return true;
}

bool SdlX11WindowRect(const PlatformWindowRecord* w, PlatformRect* rect) {
    X11Window xw;
    if (!X11Of(w, &xw)) return false;
    XWindowAttributes a;
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(xw.display, xw.window, &a) ||
        !XTranslateCoordinates(xw.display, xw.window, DefaultRootWindow(xw.display), 0, 0, &x, &y, &child))
        return false;
    *rect = {x, y, a.width, a.height};
    return true;
}

// SDL works a window's place out of each ConfigureNotify through the window's parent as it is
// when SDL reads the event, not as it was when the server sent it: a move made before a window
// manager took the window into its frame is read through the frame, and the place comes out
// as far again from the frame's corner (a window at 420,320 is reported at 840,640). SDL keeps
// that place for itself too (the place full screen returns to, the display the window is on),
// so it is told the server's word as a window manager tells it (a synthetic ConfigureNotify,
// whose place is the root's), on its own connection's queue: no other client sees it.
void SdlSettleWindowOrigin(const PlatformWindowRecord* w, int32_t* x, int32_t* y) {
    PlatformRect real;
    if (!SdlX11WindowRect(w, &real) || (real.x == *x && real.y == *y)) return;
    X11Window xw;
    X11Of(w, &xw);
    XEvent told{};
    told.xconfigure.type = ConfigureNotify;
    told.xconfigure.send_event = True;
    told.xconfigure.display = xw.display;
    told.xconfigure.event = xw.window;
    told.xconfigure.window = xw.window;
    told.xconfigure.x = real.x;
    told.xconfigure.y = real.y;
    told.xconfigure.width = real.width;
    told.xconfigure.height = real.height;
    XPutBackEvent(xw.display, &told);
    *x = real.x;
    *y = real.y;
}

// A window manager puts a window where its size hints' gravity says (ICCCM): by default
// (NorthWest) the frame's corner goes where the window asks to be, with StaticGravity the
// window's own corner. SDL 2.26 asks for a place less the frame's extents it last read
// (_NET_FRAME_EXTENTS), and for the place as it is where it knows no frame: before the manager
// first framed the window, until SDL next reads its events after that, and once the window was
// withdrawn; under the default the frame would then go where the window was to be. So the
// engine's windows are mapped under StaticGravity, and every move asks for the window's own
// place: SDL is handed the place plus the frame it knows. (The default with SDL's sums would
// not do either: openbox lets a withdrawn window go at the place it last asked for, which would
// be its frame's corner, where StaticGravity would show the window itself next time.)
namespace {

// True for a window of the engine's own on X11 under a window manager, with its X window.
bool IsUnderWindowManager(const PlatformWindowRecord* w, X11Window* xw) {
    return X11Of(w, xw) && !(SDL_GetWindowFlags(static_cast<SDL_Window*>(w->native)) & SDL_WINDOW_FOREIGN) &&
           WindowManagerRuns(xw->display);
}

// The window's size hints name StaticGravity; the rest of them stay as they are.
void HoldOwnCorner(const X11Window& xw) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(xw.display, xw.window, hints, &supplied)) hints->flags = 0;
    if (!(hints->flags & PWinGravity) || hints->win_gravity != StaticGravity) {
        hints->flags |= PWinGravity;
        hints->win_gravity = StaticGravity;
        XSetWMNormalHints(xw.display, xw.window, hints);
    }
    XFree(hints);
}

}  // namespace

void SdlHoldClientPlace(PlatformWindowRecord* w) {
    X11Window xw;
    if (IsUnderWindowManager(w, &xw)) HoldOwnCorner(xw);
}

void SdlMoveWindowTo(PlatformWindowRecord* w, int x, int y) {
    SDL_Window* native = static_cast<SDL_Window*>(w->native);
    X11Window xw;
    if (!IsUnderWindowManager(w, &xw)) {
        SDL_SetWindowPosition(native, x, y);
        return;
    }
    HoldOwnCorner(xw);
    // Where both the X server and SDL have the window there already nothing is asked: SDL would
    // wait for a move that never comes, about a tenth of a second each time.
    PlatformRect now;
    int sdlX = 0, sdlY = 0;
    SDL_GetWindowPosition(native, &sdlX, &sdlY);
    if (SdlX11WindowRect(w, &now) && now.x == x && now.y == y && sdlX == x && sdlY == y) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(native, &top, &left, &bottom, &right) != 0) top = left = 0;
    SDL_SetWindowPosition(native, x + left, y + top);
}
