// The end of the X connection under SDL. Xlib's default answer to a lost connection is to print
// a line and call exit() on whichever thread made the request, while the other threads still
// run: static objects are torn down under them and the process crashes or hangs instead of
// ending. Since libX11 1.7 a program may take that exit over: the connection's I/O error
// handler returns, and the exit handler of SDL's connection only raises the quit flag and
// returns too. Xlib then marks the connection dead (every later request on it returns at once)
// and the engine ends through its normal quit path.
#include "platform/sdl_import.h"
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/backend.h"
#include "platform/process.h"

namespace {

using SetIOErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
using SetExitHandler = void (*)(Display*, XIOErrorExitHandler, void*);

std::atomic<Display*> g_watched{nullptr};
std::atomic<bool> g_lost{false};
std::atomic<pid_t> g_watchingProcess{0};

// Only calls safe wherever Xlib finds the loss (any thread, inside any request). A connection
// other than SDL's keeps Xlib's own exit handler, which ends the process after this returns.
int OnConnectionLost(Display*) {
    // SDL shows a message box from a forked child of this process: there only this one thread
    // was copied, so exit() could wait for ever on a lock another thread held. It ends at once.
    if (getpid() != g_watchingProcess.load()) _exit(1);
    if (g_lost.exchange(true)) return 0;
    static const char kNote[] = "quaven: the connection to the X display was lost; the game ends\n";
    (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
    PlatformRaiseTerminationFlag();
    return 0;
}

using UnlockDisplay = void (*)(Display*);
std::atomic<UnlockDisplay> g_unlockDisplay{nullptr};

// Xlib takes the connection's user lock for good before it hands over to the handlers (a process
// about to exit keeps others off the connection); the process goes on, so the lock is given back
// and the other threads' requests return at once like this thread's.
void KeepRunning(Display* display, void*) {
    if (UnlockDisplay unlock = g_unlockDisplay.load()) unlock(display);
}

}  // namespace

// The connection can die between two requests of one SDL call. SDL 2.26's keyboard state
// reconciliation (run on focus and keymap events) reads the modifier map without testing for
// the null that a lost connection gives back, and crashes in the middle of the event pump.
// The executable exports this definition (CMakeLists.txt), so it stands in front of Xlib's
// for SDL: a map lost with the connection comes back empty (no modifiers), which every caller
// frees as usual. Any other failure stays a null, as from Xlib.
extern "C" __attribute__((visibility("default"))) XModifierKeymap* XGetModifierMapping(Display* display) {
    using GetMapping = XModifierKeymap* (*)(Display*);
    using NewMap = XModifierKeymap* (*)(int);
    static GetMapping real = nullptr;
    static NewMap makeEmpty = nullptr;
    static std::once_flag found;
    std::call_once(found, [] {
        // Whoever calls this has libX11 loaded; its own definition is the one behind this.
        if (void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
            real = reinterpret_cast<GetMapping>(dlsym(lib, "XGetModifierMapping"));
            makeEmpty = reinterpret_cast<NewMap>(dlsym(lib, "XNewModifiermap"));
            dlclose(lib);
        }
    });
    XModifierKeymap* map = real && real != &XGetModifierMapping ? real(display) : nullptr;
    if (!map && g_lost.load() && makeEmpty) map = makeEmpty(0);
    return map;
}

void SdlWatchForDisplayLoss(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    if (!display || g_watched.load() == display) return;
    // SDL has loaded libX11 already; an older one without the entry keeps Xlib's own exit.
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return;
    auto setHandler = reinterpret_cast<SetIOErrorHandler>(dlsym(lib, "XSetIOErrorHandler"));
    auto setExit = reinterpret_cast<SetExitHandler>(dlsym(lib, "XSetIOErrorExitHandler"));
    auto unlock = reinterpret_cast<UnlockDisplay>(dlsym(lib, "XUnlockDisplay"));
    if (setHandler && setExit && unlock) {
        g_unlockDisplay = unlock;
        g_watchingProcess = getpid();
        setExit(display, KeepRunning, nullptr);
        setHandler(OnConnectionLost);
        g_watched = display;
    }
    dlclose(lib);
}

bool SdlDisplayLost() { return g_lost.load(); }
