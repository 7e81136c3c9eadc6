// The end of the X connection under SDL. Xlib's default answer to a lost connection is to print
// a line and call exit() on whichever thread made the request, while the other threads still
// run: static objects are torn down under them and the process crashes or hangs instead of
// ending. Since libX11 1.7 a program may take that exit over: the connection's I/O error
// handler returns, and the exit handler of SDL's connection only raises the quit flag and
// returns too. Xlib then marks the connection dead (every later request on it returns at once)
// and the engine ends through its normal quit path.
#include "platform/imports/sdl_import.h"
// Xlib's request machinery (LockDisplay, GetEmptyReq, the reply record), before the table's names.
#include <X11/Xlibint.h>
#undef min
#undef max
#include "platform/imports/xlib_import.h"
#include <unistd.h>

#include <atomic>
#include <climits>

#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_x11_connection.h"
#include "platform/process.h"

namespace {

std::atomic<Display*> watched{nullptr};
std::atomic<bool> deviceLost{false};
std::atomic<pid_t> watchingProcess{0};

// Only calls safe wherever Xlib finds the loss (any thread, inside any request). A loss found on
// any connection of ours (SDL's or one the engine opened to the same server) is the server's
// loss: from then on no entry of the backend reaches Xlib. A connection opened by another
// library keeps Xlib's own exit handler, which ends the process after this returns.
int OnConnectionLost(Display*) {
    // SDL shows a message box from a forked child of this process: there only this one thread
    // was copied, so exit() could wait for ever on a lock another thread held. It ends at once.
    if (getpid() != watchingProcess.load()) _exit(1);
    if (deviceLost.exchange(true)) return 0;
    static const char NOTE[] = "quaven: the connection to the X display was lost; the game ends\n";
    (void)!write(STDERR_FILENO, NOTE, sizeof NOTE - 1);
    PlatformRaiseTerminationFlag();
    return 0;
}

// Xlib's request buffer on a dead connection: a request is still written into it and then never
// sent, and Xlib 1.8 keeps what can never be sent. SDL still handles every event already queued
// when the loss is found, with requests (a window move's handling makes two), so a long queue
// fills the buffer, and a request that then finds no room gets a null to write into (SDL's
// XTranslateCoordinates writes through it). So from the loss on, what a request function left
// in the buffer is dropped as it ends (Xlib's after function runs at the end of each), and the
// last request is one that nothing can be added to.
const xReq NO_REQUEST{};

int DropUnsent(Display* dpy) {
    dpy->bufptr = dpy->buffer;
    dpy->last_req = const_cast<char*>(reinterpret_cast<const char*>(&NO_REQUEST));
    return 0;
}

// Xlib takes the connection's user lock for good before it hands over to the handlers (a process
// about to exit keeps others off the connection); the process goes on, so the lock is given back
// and the other threads' requests return at once like this thread's, and from then on the
// requests of the dead connection are dropped. (Installed only once libX11 is loaded.)
void KeepRunning(Display* display, void*) {
    XUnlockDisplay(display);
    XSetAfterFunction(display, DropUnsent);
}

}  // namespace

// The connection can die between two requests of one SDL call. SDL 2.26's keyboard state
// reconciliation (run on focus and keymap events) reads the modifier map, and Xlib's own
// XGetModifierMapping ignores a failed reply: it then reads the reply's length from an
// uninitialised record and either returns a null (which SDL does not test for) or aborts the
// process in _XRead ("Too much data requested"). The executable exports this definition
// (CMakeLists.txt), so it stands in front of Xlib's for SDL (and for Xlib's own key handling):
// the same request through Xlib's own request machinery (as every X extension library makes
// its requests), where a failed reply (Xlib found the loss there and raised the quit flag) is
// answered by an empty map (no modifiers), which every caller frees as usual.
//
// The request is never made through the display's XCB connection: XCB asks Xlib for the socket
// back for it, and Xlib leaves its request buffer with no room until its next request takes the
// socket again. A server that ends in between leaves Xlib unable to take it: every later
// request gets no buffer, and those that write into it (SDL's handling of a window move still
// waiting in the queue calls XTranslateCoordinates) write through a null.
extern "C" __attribute__((visibility("default"))) XModifierKeymap* XGetModifierMapping(Display* dpy) {
    if (!LoadXlib()) return nullptr;  // not reached: whoever holds a display has libX11 loaded
    if (deviceLost.load()) return XNewModifiermap(0);
    xGetModifierMappingReply reply;
    LockDisplay(dpy);
    const bool lostBefore = (dpy->flags & XlibDisplayIOError) != 0;
    [[maybe_unused]] xReq* request = nullptr;
    GetEmptyReq(GetModifierMapping, request);
    if (!_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
        // Xlib gives the display's lock up as it finds the loss, and does not take it again.
        if (lostBefore || !(dpy->flags & XlibDisplayIOError)) UnlockDisplay(dpy);
        SyncHandle();
        return XNewModifiermap(0);
    }
    // Eight modifiers, each with the same number of key codes (0 where none is bound): a reply
    // whose length is not that many is read past and taken as no modifiers.
    const unsigned long words = reply.length;
    const bool whole = words < (INT_MAX >> 2) && words == 2ul * reply.numKeyPerModifier;
    XModifierKeymap* map = whole ? XNewModifiermap(reply.numKeyPerModifier) : nullptr;
    if (map && words > 0) _XReadPad(dpy, reinterpret_cast<char*>(map->modifiermap), static_cast<long>(words << 2));
    else _XEatDataWords(dpy, words);
    UnlockDisplay(dpy);
    SyncHandle();
    return map ? map : XNewModifiermap(0);
}

namespace {

// Takes Xlib's exit over for one connection (see the top of the file); false where libX11 is
// too old to let a program do so.
bool KeepRunningAfterLoss(Display* display) {
    // SDL has loaded libX11 already; an older one without the exit handler keeps Xlib's own exit.
    if (!LoadXlib() || !XlibImports().XSetIOErrorExitHandler) return false;
    watchingProcess = getpid();
    XlibImports().XSetIOErrorExitHandler(display, KeepRunning, nullptr);
    XSetIOErrorHandler(OnConnectionLost);
    return true;
}

}  // namespace

void SdlWatchForDisplayLoss(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    if (!display || watched.load() == display) return;
    if (KeepRunningAfterLoss(display)) watched = display;
}

void SdlWatchOwnConnection(Display* display) {
    if (display) KeepRunningAfterLoss(display);
}

bool SdlDisplayLost() { return deviceLost.load(); }
