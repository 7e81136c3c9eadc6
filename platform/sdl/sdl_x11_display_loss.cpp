// The end of the X connection under SDL. Xlib's default answer to a lost connection is to print
// a line and call exit() on whichever thread made the request, while the other threads still
// run: static objects are torn down under them and the process crashes or hangs instead of
// ending. Since libX11 1.7 a program may take that exit over: the connection's I/O error
// handler returns, and the exit handler of SDL's connection only raises the quit flag and
// returns too. Xlib then marks the connection dead (every later request on it returns at once)
// and the engine ends through its normal quit path.
#include "platform/imports/sdl_import.h"
#include "platform/imports/xlib_import.h"
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
    static const char kNote[] = "quaven: the connection to the X display was lost; the game ends\n";
    (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
    PlatformRaiseTerminationFlag();
    return 0;
}

// Xlib takes the connection's user lock for good before it hands over to the handlers (a process
// about to exit keeps others off the connection); the process goes on, so the lock is given back
// and the other threads' requests return at once like this thread's. (Installed only once libX11
// is loaded.)
void KeepRunning(Display* display, void*) { XUnlockDisplay(display); }

}  // namespace

// The connection can die between two requests of one SDL call. SDL 2.26's keyboard state
// reconciliation (run on focus and keymap events) reads the modifier map, and Xlib's own
// XGetModifierMapping ignores a failed reply: it then reads the reply's length from an
// uninitialised record and either returns a null (which SDL does not test for) or aborts the
// process in _XRead ("Too much data requested"). The executable exports this definition
// (CMakeLists.txt), so it stands in front of Xlib's for SDL, and asks through the display's XCB
// connection, which reports a dead connection as a missing reply: the map then comes back empty
// (no modifiers), which every caller frees as usual. Xlib itself finds the loss at its next
// request and raises the quit flag as before.
namespace {

// The libraries are SDL's (libX11 and its libxcb are loaded whenever this runs); libX11-xcb is
// Mesa's too and is opened if nobody has yet. They stay open for the life of the process.
struct ModifierMapSources {
    bool xlib = false;     // XNewModifiermap at least
    bool xcb = false;      // the reply asked of XCB
    XModifierKeymap* (*xlibMapping)(Display*) = nullptr;  // only where libX11-xcb cannot be had
};

const ModifierMapSources& FindModifierMapSources() {
    static ModifierMapSources sources;
    static std::once_flag found;
    std::call_once(found, [] {
        if (!LoadXlib()) return;
        sources.xlib = true;
        if (XlibImports().XGetModifierMapping != &XGetModifierMapping)
            sources.xlibMapping = XlibImports().XGetModifierMapping;
        sources.xcb = LoadXcbModifierMap();
    });
    return sources;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) XModifierKeymap* XGetModifierMapping(Display* display) {
    const ModifierMapSources& from = FindModifierMapSources();
    if (!from.xlib) return nullptr;
    if (deviceLost.load()) return XNewModifiermap(0);
    if (!from.xcb) {
        XModifierKeymap* map = from.xlibMapping ? from.xlibMapping(display) : nullptr;
        return map || !deviceLost.load() ? map : XNewModifiermap(0);
    }
    xcb_connection_t* connection = XGetXCBConnection(display);
    if (!connection) return nullptr;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!reply) return XNewModifiermap(0);
    // Eight modifiers, each with the same number of key codes (0 where none is bound); a reply
    // shorter than its count claims is taken as no modifiers.
    const size_t bytes = static_cast<size_t>(reply->keycodes_per_modifier) * 8;
    const bool whole = static_cast<size_t>(reply->length) * 4 >= bytes;
    XModifierKeymap* map = XNewModifiermap(whole ? reply->keycodes_per_modifier : 0);
    if (map && whole && bytes > 0) std::memcpy(map->modifiermap, xcb_get_modifier_mapping_keycodes(reply), bytes);
    std::free(reply);
    return map;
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
