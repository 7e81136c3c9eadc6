// The SDL backend's adoption of another program's window (the service entries are in
// platform.cpp beside the window table). On X11 the window id is first checked on a
// connection of our own, with an error handler that records X errors instead of ending the
// process (Xlib's default handler exits on the first error, and a vanished window is an
// ordinary event here). libX11 is loaded at run time (platform/imports/xlib_import.h): SDL
// loads it the same way, so both share one library and one error handler, and nothing changes
// where no X server is used.
#include "platform/imports/sdl_import.h"
#include "platform/imports/xlib_import.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_x11_connection.h"

namespace {

std::mutex xlock;
Display* ownDisplay = nullptr;                 // our connection for window checks
Display* sdlDisplay = nullptr;                 // SDL's connection, once it drew into a foreign window
std::atomic<unsigned long> lostWindow{0};      // the last window an X error named as bad
bool handlerInstalled = false;

int RecordXError(Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch)
        lostWindow.store(e->resourceid);
    return 0;
}

// True when the X server knows the window now. Caller holds xlock.
bool XWindowExists(uint64_t id, XWindowAttributes* attributes) {
    if (!ownDisplay) return false;
    XWindowAttributes a{};
    Status ok = XGetWindowAttributes(ownDisplay, static_cast<Window>(id), &a);
    XSync(ownDisplay, False);
    if (attributes) *attributes = a;
    return ok != 0;
}

bool OpenX11ForeignWindow(uint64_t id, PlatformWindowRecord* w) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return false;  // only X11 hands windows over by id
    std::lock_guard<std::mutex> guard(xlock);
    if (!LoadXlib()) return false;
    if (!handlerInstalled) {
        // Kept for the rest of the run: from now on the engine draws into a window that its
        // owner may destroy at any moment.
        XSetErrorHandler(RecordXError);
        handlerInstalled = true;
    }
    if (!ownDisplay) {
        ownDisplay = XOpenDisplay(nullptr);
        SdlWatchOwnConnection(ownDisplay);
    }
    XWindowAttributes a{};
    if (!XWindowExists(id, &a) || a.width < 1 || a.height < 1 || a.c_class == InputOnly)
        return false;
    SDL_Window* win = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(id)));
    if (!win) return false;
    // SDL's connection draws into the adopted window: its loss ends the run through the quit
    // path, as for a window of our own, instead of Xlib's exit on whichever thread finds it.
    SdlWatchForDisplayLoss(win);
    w->native = win;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11) sdlDisplay = info.info.x11.display;
    SDL_GetWindowSize(win, &w->width, &w->height);
    if (w->width < 1 || w->height < 1) {
        w->width = a.width;
        w->height = a.height;
    }
    w->x = a.x;
    w->y = a.y;
    return true;
}

}  // namespace

bool SdlOpenForeignWindow(uint64_t id, PlatformWindowRecord* w) { return OpenX11ForeignWindow(id, w); }

bool SdlForeignWindowAlive(uint64_t id) {
    std::lock_guard<std::mutex> guard(xlock);
    if (!ownDisplay) return false;
    if (lostWindow.load() == id) return false;
    return XWindowExists(id, nullptr);
}

void PlatformSettleForeignWindowErrors() {
    std::lock_guard<std::mutex> guard(xlock);
    // A lost connection takes no more requests: there is nothing left to settle.
    if (SdlDisplayLost()) return;
    // Requests about a vanished window (freeing the graphics context SDL made on it, a last
    // picture) may still wait in SDL's queue. SDL hands Xlib's default handler back when its
    // video ends, and that handler exits the process on the first error: so every reply is
    // fetched now, while the recording handler still answers.
    if (sdlDisplay && LoadXlib()) XSync(sdlDisplay, False);
}
