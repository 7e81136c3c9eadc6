// The SDL2 backend: real windows, keyboard, mouse, dropped files, message boxes and joysticks.
// Only the video, events and joystick subsystems are started here; SDL counts subsystem starts,
// so the audio service can start and stop its own subsystem independently.
#include "platform/imports/sdl_import.h"
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/sdl/sdl_backend.h"
#include "platform/other_windows.h"
#include "platform/foreign_window.h"
#include "platform/text_codec.h"

namespace {

constexpr uint32_t SUBSYSTEMS = SDL_INIT_VIDEO | SDL_INIT_EVENTS;
constexpr int64_t WHEEL_NOTCHES_MAX = 1000;
SDL_Joystick* sdlJoysticks[PLATFORM_MAX_JOYSTICKS];
// Joysticks start with the first read after the first picture is on a window, not with the
// backend: SDL's scan of the input devices (udev, hidraw) would delay the first frame, and a
// controller may join a slot at any time anyway, so one present at start joins a frame later.
bool joysticksStarted = false;
bool pictureShown = false;

SDL_Window* Native(const PlatformWindowRecord* w) { return static_cast<SDL_Window*>(w->native); }

uint16_t KeyOfScancode(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return static_cast<uint16_t>(PKEY_A + (s - SDL_SCANCODE_A));
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return static_cast<uint16_t>(PKEY_1 + (s - SDL_SCANCODE_1));
    if (s == SDL_SCANCODE_0) return PKEY_0;
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return static_cast<uint16_t>(PKEY_F1 + (s - SDL_SCANCODE_F1));
    if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F24) return static_cast<uint16_t>(PKEY_F13 + (s - SDL_SCANCODE_F13));
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) return static_cast<uint16_t>(PKEY_KP_1 + (s - SDL_SCANCODE_KP_1));
    switch (s) {
        case SDL_SCANCODE_KP_0: return PKEY_KP_0;
        case SDL_SCANCODE_RETURN: return PKEY_RETURN;
        case SDL_SCANCODE_ESCAPE: return PKEY_ESCAPE;
        case SDL_SCANCODE_BACKSPACE: return PKEY_BACKSPACE;
        case SDL_SCANCODE_TAB: return PKEY_TAB;
        case SDL_SCANCODE_SPACE: return PKEY_SPACE;
        case SDL_SCANCODE_MINUS: return PKEY_MINUS;
        case SDL_SCANCODE_EQUALS: return PKEY_EQUALS;
        case SDL_SCANCODE_LEFTBRACKET: return PKEY_LEFTBRACKET;
        case SDL_SCANCODE_RIGHTBRACKET: return PKEY_RIGHTBRACKET;
        case SDL_SCANCODE_BACKSLASH: return PKEY_BACKSLASH;
        case SDL_SCANCODE_NONUSHASH: return PKEY_BACKSLASH;
        case SDL_SCANCODE_SEMICOLON: return PKEY_SEMICOLON;
        case SDL_SCANCODE_APOSTROPHE: return PKEY_APOSTROPHE;
        case SDL_SCANCODE_GRAVE: return PKEY_GRAVE;
        case SDL_SCANCODE_COMMA: return PKEY_COMMA;
        case SDL_SCANCODE_PERIOD: return PKEY_PERIOD;
        case SDL_SCANCODE_SLASH: return PKEY_SLASH;
        case SDL_SCANCODE_CAPSLOCK: return PKEY_CAPSLOCK;
        case SDL_SCANCODE_PRINTSCREEN: return PKEY_PRINTSCREEN;
        case SDL_SCANCODE_SCROLLLOCK: return PKEY_SCROLLLOCK;
        case SDL_SCANCODE_PAUSE: return PKEY_PAUSE;
        case SDL_SCANCODE_INSERT: return PKEY_INSERT;
        case SDL_SCANCODE_HOME: return PKEY_HOME;
        case SDL_SCANCODE_PAGEUP: return PKEY_PAGEUP;
        case SDL_SCANCODE_DELETE: return PKEY_DELETE;
        case SDL_SCANCODE_END: return PKEY_END;
        case SDL_SCANCODE_PAGEDOWN: return PKEY_PAGEDOWN;
        case SDL_SCANCODE_RIGHT: return PKEY_RIGHT;
        case SDL_SCANCODE_LEFT: return PKEY_LEFT;
        case SDL_SCANCODE_DOWN: return PKEY_DOWN;
        case SDL_SCANCODE_UP: return PKEY_UP;
        case SDL_SCANCODE_NUMLOCKCLEAR: return PKEY_NUMLOCK;
        case SDL_SCANCODE_KP_DIVIDE: return PKEY_KP_DIVIDE;
        case SDL_SCANCODE_KP_MULTIPLY: return PKEY_KP_MULTIPLY;
        case SDL_SCANCODE_KP_MINUS: return PKEY_KP_MINUS;
        case SDL_SCANCODE_KP_PLUS: return PKEY_KP_PLUS;
        case SDL_SCANCODE_KP_ENTER: return PKEY_KP_ENTER;
        case SDL_SCANCODE_KP_PERIOD: return PKEY_KP_PERIOD;
        case SDL_SCANCODE_NONUSBACKSLASH: return PKEY_NONUS_BACKSLASH;
        case SDL_SCANCODE_APPLICATION: return PKEY_MENU;
        case SDL_SCANCODE_HELP: return PKEY_HELP;
        case SDL_SCANCODE_INTERNATIONAL1: return PKEY_INTERNATIONAL1;
        case SDL_SCANCODE_INTERNATIONAL3: return PKEY_INTERNATIONAL3;
        case SDL_SCANCODE_LCTRL: return PKEY_LCTRL;
        case SDL_SCANCODE_LSHIFT: return PKEY_LSHIFT;
        case SDL_SCANCODE_LALT: return PKEY_LALT;
        case SDL_SCANCODE_LGUI: return PKEY_LGUI;
        case SDL_SCANCODE_RCTRL: return PKEY_RCTRL;
        case SDL_SCANCODE_RSHIFT: return PKEY_RSHIFT;
        case SDL_SCANCODE_RALT: return PKEY_RALT;
        case SDL_SCANCODE_RGUI: return PKEY_RGUI;
        default: return PKEY_NONE;
    }
}

uint32_t WindowFlags(uint32_t flags) {
    uint32_t f = SDL_WINDOW_HIDDEN;
    if (flags & PLATFORM_WINDOW_RESIZABLE) f |= SDL_WINDOW_RESIZABLE;
    if (flags & PLATFORM_WINDOW_FRAMELESS) f |= SDL_WINDOW_BORDERLESS;
    if (flags & PLATFORM_WINDOW_TOPMOST) f |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (flags & PLATFORM_WINDOW_NO_TASKBAR) f |= SDL_WINDOW_SKIP_TASKBAR;
    return f;
}

// How composed pictures reach the screen. The window surface is SDL's plain framebuffer: on X11
// a shared-memory image that the changed rectangle is copied into and put on the window before
// the frame step goes on, with no OpenGL loaded. Left to itself SDL would hide a GL texture
// behind the same surface, which on a machine without a GPU (a virtual machine, a remote
// desktop) is Mesa's software rasteriser loaded and run on every frame, and whose last frame
// may still sit unsent when the program ends. QUAVEN_PRESENT=renderer asks for SDL's texture
// presentation all the same (a hardware renderer when the machine has one).
const char* presentationPath = "surface";

void ChoosePresentationPath() {
    const char* forced = std::getenv("QUAVEN_PRESENT");
    presentationPath = forced && std::strcmp(forced, "renderer") == 0 ? "renderer" : "surface";
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, std::strcmp(presentationPath, "renderer") == 0 ? "1" : "0");
}

// libdbus, which SDL loads for input methods and its screen-saver inhibit, starts a session bus
// of its own (it runs dbus-launch and waits for it) when no bus is named in
// DBUS_SESSION_BUS_ADDRESS and none listens at $XDG_RUNTIME_DIR/bus: a process spawned on the
// way to the first frame, and a daemon left behind for a bus nothing else uses. Where no bus
// can be found, SDL is shown an address that names none while it starts (it then stays off
// D-Bus for the run); the engine's own bus users, the tray and the screen-saver inhibit over
// sd-bus, look for a bus themselves when they first need one.
bool SessionBusFindable() {
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    std::string socket = std::string(runtime) + "/bus";
    return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// SDL opens Xlib's input method as its video starts, and Xlib then compiles the locale's
// Compose table (half a megabyte of text for UTF-8 locales) on every start. Xlib keeps the
// compiled table in a cache folder when it is given one, and reads it back at the next start:
// where the user has named none (XCOMPOSECACHE, or ~/.compose-cache, which Xlib looks for by
// itself), the engine offers its own folder under the user's cache folder. (Xlib caches nothing
// for root.)
std::string ComposeCacheFolder() {
    if (std::getenv("XCOMPOSECACHE")) return {};
    const char* home = std::getenv("HOME");
    struct stat st;
    if (home && *home && stat((std::string(home) + "/.compose-cache").c_str(), &st) == 0) return {};
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base = cache && *cache ? std::string(cache) : home && *home ? std::string(home) + "/.cache" : std::string();
    if (base.empty()) return {};
    std::string folder = base;
    for (const char* part : {"", "/quaven", "/compose"}) {
        folder += part;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    }
    return folder;
}

// SDL's start with the two environment variables above set only while it runs, so that the
// environment children inherit is the one the engine was given.
}  // namespace

bool SdlInitWithoutBusAutolaunch(uint32_t subsystems) {
    const bool hideBus = !SessionBusFindable();
    if (hideBus) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const std::string composeCache = ComposeCacheFolder();
    if (!composeCache.empty()) setenv("XCOMPOSECACHE", composeCache.c_str(), 1);
    bool started = SDL_InitSubSystem(subsystems) == 0;
    if (hideBus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!composeCache.empty()) unsetenv("XCOMPOSECACHE");
    return started;
}

namespace {

// SDL tries its video drivers in turn, and after a failed x11 goes on to Wayland and to the
// console's DRM devices. Where only an X display is named, x11 is the one driver that can serve
// it, so it is the one asked for. A hint gives way to the environment: a user's SDL_VIDEODRIVER
// still decides.
void ChooseVideoDriver() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 && *x11 && !(wayland && *wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

// Why the last start refused a driver SDL had started; empty when it did not.
std::string startRefusal;

// When no display answers, SDL ends its search with drivers that show nothing (offscreen,
// dummy). A game window nobody can see is no window: unless the user named that driver, the
// start fails and says so.
bool ReachesADisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)) return true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked && std::strstr(asked, driver)) return true;
    startRefusal = std::string("no display could be reached: SDL found only its ") + driver +
                     " driver (DISPLAY and WAYLAND_DISPLAY name no display that answers)";
    SDL_QuitSubSystem(SUBSYSTEMS);
    return false;
}

bool OnX11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

bool Start() {
    startRefusal.clear();
    if (!LoadSdlLibrary()) return false;  // no libSDL2: no window (a headless run never loads it)
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ChooseVideoDriver();
    ChoosePresentationPath();
    // Which full-screen windows give way on focus loss is decided in PollEvent, not by SDL.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A press that gives a window the focus is the game's press like any other (a click-map
    // press starts a move at once). Left to itself, SDL on X11 drops a press it reads within
    // 10 ms of reading the window's focus: the click that focuses a window under a window
    // manager, and, where there is none, the first press after the window is shown when the
    // engine reads both in one go because it was slow to look.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (!SdlInitWithoutBusAutolaunch(SUBSYSTEMS)) return false;
    if (!ReachesADisplay()) return false;
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // The X events themselves, for the moves the engine makes itself (TrackLeftButton).
    if (OnX11()) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    std::memset(sdlJoysticks, 0, sizeof sdlJoysticks);
    return true;
}

void Stop() {
    for (SDL_Joystick*& j : sdlJoysticks)
        if (j) { SDL_JoystickClose(j); j = nullptr; }
    PlatformSettleForeignWindowErrors();
    if (joysticksStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    joysticksStarted = pictureShown = false;
    // Under the window lock like every entry that reaches the display (see WhileConnected):
    // no other thread is half way through a request when the check passes.
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    if (!SdlDisplayLost()) SDL_QuitSubSystem(SUBSYSTEMS);
}

// Where the desktop moves a window only at SDL's word during the press (Wayland: no program
// may start a move later, as the engine does on X11), the press is put to the engine's drag
// test there and then.
SDL_HitTestResult HitTest(SDL_Window* win, const SDL_Point* area, void*) {
    const PlatformDragTest test = PlatformWindowDragTest();
    const PlatformWindow id = PlatformWindowOfNative(win);
    const PlatformWindowRecord* w = PlatformRecordOf(id);
    if (!test || !w || !area) return SDL_HITTEST_NORMAL;
    const int32_t x = area->x, y = area->y - MenuBarHeightOf(w);
    if (x < 0 || y < 0 || x >= w->width || y >= w->height) return SDL_HITTEST_NORMAL;
    return test(id, x, y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

// A move on an X server without a window manager is the engine's own: the window follows the
// pointer while the left button is held. The engine hands a click-map press over a frame after
// it came, and a busy engine reads its events later still, so by then the pointer may have gone
// on, been let go and even been pressed again elsewhere: where it is now says nothing about
// where this press took it. The moves are therefore worked out from the X server's own word in
// the events, read in their order (SDL hands each X event over just before the events it makes
// of it): the press's place on the root and the native window's corner then, the pointer's
// place at each move, and at the release.
struct PressTrack {
    uint64_t xWindow = 0;
    int pressX = 0, pressY = 0;    // in the native window, the menu bar's strip included
    int rootX = 0, rootY = 0;      // on the root
    int cornerX = 0, cornerY = 0;  // the native window's corner on the root at the press
    int nowX = 0, nowY = 0;        // the pointer at the last place known since, or at the release
    bool held = false;
};
// The last few left presses, the latest at lastPress: a press handed over late may have others
// after it.
constexpr size_t PRESS_TRACKS = 4;
PressTrack pressTracks[PRESS_TRACKS];
size_t lastPress = 0;
// The window moving with the latest press, or 0.
PlatformWindow draggedWindow = 0;
// The last X event read was a pointer event of the core protocol, whose place the latest press
// has taken: SDL's motion event made of it needs no more.
bool placeRead = false;

void MoveWithPress(PlatformWindowRecord* w, const PressTrack& t) {
    SDL_SetWindowPosition(Native(w), ClampDesktopCoord(int64_t(t.cornerX) + t.nowX - t.rootX),
                          ClampDesktopCoord(int64_t(t.cornerY) + t.nowY - t.rootY));
}

void FollowLatestPress() {
    PlatformWindowRecord* w = draggedWindow ? PlatformRecordOf(draggedWindow) : nullptr;
    if (w && w->native) MoveWithPress(w, pressTracks[lastPress]);
    if (!w || !w->native || !pressTracks[lastPress].held) draggedWindow = 0;
}

// The pointer at (x, y) on the root as the X server reported it with an event read now.
void PointerReadAt(int x, int y) {
    PressTrack& t = pressTracks[lastPress];
    if (!t.held) return;
    t.nowX = x;
    t.nowY = y;
    placeRead = true;
    FollowLatestPress();
}

// An X event as SDL read it: the left button's presses and releases, and the pointer's places.
void TrackLeftButton(const XEvent& x) {
    placeRead = false;
    PressTrack& t = pressTracks[lastPress];
    switch (x.type) {
        case ButtonPress:
            if (x.xbutton.button != Button1) return;
            // A new press: the last one's button went up, wherever its release went.
            t.held = false;
            draggedWindow = 0;
            lastPress = (lastPress + 1) % PRESS_TRACKS;
            pressTracks[lastPress] = PressTrack{uint64_t(x.xbutton.window), x.xbutton.x, x.xbutton.y,
                                                x.xbutton.x_root, x.xbutton.y_root, x.xbutton.x_root - x.xbutton.x,
                                                x.xbutton.y_root - x.xbutton.y, x.xbutton.x_root, x.xbutton.y_root, true};
            return;
        case ButtonRelease:
            if (x.xbutton.button != Button1 || !t.held) return;
            t.nowX = x.xbutton.x_root;
            t.nowY = x.xbutton.y_root;
            t.held = false;
            FollowLatestPress();
            return;
        case MotionNotify:
            // The button is up without a release read here (another program took the pointer):
            // the move ends where the pointer was before.
            if (t.held && !(x.xmotion.state & Button1Mask)) {
                t.held = false;
                draggedWindow = 0;
                placeRead = true;
                return;
            }
            PointerReadAt(x.xmotion.x_root, x.xmotion.y_root);
            return;
        case EnterNotify:
        case LeaveNotify: PointerReadAt(x.xcrossing.x_root, x.xcrossing.y_root); return;
        default: return;
    }
}

// SDL's motion event. One SDL read from the X extension for input devices (XInput2) comes with
// no event of the core protocol to give its place on the root: the X server is asked where the
// pointer is. A button already up there moves nothing, the release, still to be read, ends the
// move where it was let go.
void FollowMotion(const SDL_MouseMotionEvent& m) {
    const bool placed = placeRead;
    placeRead = false;
    if (!draggedWindow || placed) return;
    PlatformWindowRecord* w = PlatformRecordOf(draggedWindow);
    if (!w || !w->native || !(m.state & SDL_BUTTON_LMASK)) {
        draggedWindow = 0;  // the window went, or the release went elsewhere
        return;
    }
    PressTrack& t = pressTracks[lastPress];
    int x = 0, y = 0;
    if (!SdlGlobalPointer(w, &x, &y)) return;
    t.nowX = x;
    t.nowY = y;
    MoveWithPress(w, t);
}

// SDL's release of the left button on a move that no X event ended (SDL gave none): the move
// ends where the pointer is.
void EndMoveAtRelease() {
    PlatformWindowRecord* w = draggedWindow ? PlatformRecordOf(draggedWindow) : nullptr;
    draggedWindow = 0;
    if (!w || !w->native) return;
    PressTrack& t = pressTracks[lastPress];
    SdlGlobalPointer(w, &t.nowX, &t.nowY);
    t.held = false;
    MoveWithPress(w, t);
}

bool CreateWindow(PlatformWindow, PlatformWindowRecord* w, bool centre) {
    int x = centre ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : w->x;
    int y = centre ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : w->y;
    // SDL reads the compositor hint as it makes each X11 window (_NET_WM_BYPASS_COMPOSITOR): left
    // to itself it would ask every compositor to stand aside, which the engine does only when
    // the user settings switch the desktop's composition off.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, w->bypassCompositor ? "1" : "0");
    uint32_t flags = WindowFlags(w->flags);
    if (w->highDpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    SDL_Window* win = SDL_CreateWindow(w->titleUtf8.c_str(), x, y, w->width, w->height, flags);
    if (!win) return false;
    // The window's surface is made now: making it may re-create the native window at the
    // place SDL last saw, which would undo a later move (such as the one into full screen).
    SDL_GetWindowSurface(win);
    if (!OnX11()) SDL_SetWindowHitTest(win, HitTest, nullptr);
    SdlWatchForDisplayLoss(win);
    w->native = win;
    SDL_GetWindowPosition(win, &w->x, &w->y);
    return true;
}

// Once the X connection is lost, SDL would wait for ever for the server's word that a window
// was unmapped (it waits for that event, which a dead connection never brings): the window is
// left to the process's end.
void DestroyWindow(PlatformWindowRecord* w) {
    w->pictureBehind = PlatformRect{};
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    if (w->native && !SdlDisplayLost()) SDL_DestroyWindow(Native(w));
    PlatformSettleForeignWindowErrors();
}

void ShowWindow(PlatformWindowRecord* w, bool show) {
    if (SdlDisplayLost()) return;
    if (show && !w->shown) SdlAwaitWithdrawal(w);
    if (show) SdlHoldClientPlace(w);
    if (!show) SDL_HideWindow(Native(w));
    else if (SdlAwaitMapping(Native(w))) SDL_ShowWindow(Native(w));
}

void RaiseWindow(PlatformWindow, PlatformWindowRecord* w) {
    // Restoring an iconified window shows it again, with SDL's unbounded wait for the map.
    if ((SDL_GetWindowFlags(Native(w)) & SDL_WINDOW_MINIMIZED) && SdlAwaitMapping(Native(w))) SDL_RestoreWindow(Native(w));
    SDL_RaiseWindow(Native(w));
}

void ApplyTitle(PlatformWindowRecord* w) { SDL_SetWindowTitle(Native(w), w->titleUtf8.c_str()); }
// A menu bar strip lies above the client area inside the native window (platform/sdl/menu_sdl.cpp).
void ApplyClientSize(PlatformWindowRecord* w) { SDL_SetWindowSize(Native(w), w->width, w->height + MenuBarHeightOf(w)); }
void ApplyPosition(PlatformWindowRecord* w) { SdlMoveWindowTo(w, w->x, w->y - MenuBarHeightOf(w)); }
void ApplyFlags(PlatformWindowRecord* w) {
    SDL_SetWindowResizable(Native(w), (w->flags & PLATFORM_WINDOW_RESIZABLE) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowBordered(Native(w), (w->flags & PLATFORM_WINDOW_FRAMELESS) ? SDL_FALSE : SDL_TRUE);
    SDL_SetWindowAlwaysOnTop(Native(w), (w->flags & PLATFORM_WINDOW_TOPMOST) ? SDL_TRUE : SDL_FALSE);
}

void ApplySizeLimits(PlatformWindowRecord* w) { SdlApplySizeLimits(w); }

void MinimizeWindow(PlatformWindowRecord* w) { SDL_MinimizeWindow(Native(w)); }

void CursorInWindow(const PlatformWindowRecord* w, int32_t* x, int32_t* y) {
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(Native(w), &wx, &wy);
    *x = gx - wx;
    *y = gy - wy - MenuBarHeightOf(w);
}

bool CursorOnDesktop(int32_t* x, int32_t* y) {
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    *x = gx;
    *y = gy;
    return true;
}

PlatformDisplayInfo DisplayInfo() {
    PlatformDisplayInfo info{1920, 1080, 32, 60, {0, 0, 1920, 1080}};
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        info.width = mode.w;
        info.height = mode.h;
        info.bitsPerPixel = SDL_BYTESPERPIXEL(mode.format) == 4 ? 32 : static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
        info.refreshRate = mode.refresh_rate;
    }
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0) info.workArea = PlatformRect{r.x, r.y, r.w, r.h};
    else info.workArea = PlatformRect{0, 0, info.width, info.height};
    return info;
}

// True when a surface keeps its pixels as the engine does: 4 bytes, blue, green, red, then a byte
// the window ignores (ARGB8888 and RGB888 on little-endian machines).
bool SameByteOrder(const SDL_Surface* s) {
    const SDL_PixelFormat* f = s->format;
    return f->BytesPerPixel == 4 && f->Rmask == 0x00FF0000u && f->Gmask == 0x0000FF00u && f->Bmask == 0x000000FFu;
}

// A new window surface (after a resize or a full-screen switch) shows nothing yet, and the
// window system may have grown the window with nothing drawn in the new part: the first picture
// put on a surface is the whole client area, so no part of the window keeps stale contents
// beside a freshly presented game area.
bool IsNewSurface(SDL_Window* win, SDL_Surface* screen) {
    void* size = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(screen->w) << 16 | static_cast<uint32_t>(screen->h)));
    bool same = SDL_GetWindowData(win, "quaven-surface") == screen && SDL_GetWindowData(win, "quaven-surface-size") == size;
    SDL_SetWindowData(win, "quaven-surface", screen);
    SDL_SetWindowData(win, "quaven-surface-size", size);
    return !same;
}

// Copies rows of opaque pixels: the alpha byte is forced, so the window and a read-back show
// the colour whatever the source's alpha.
void CopyOpaqueRows(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int32_t width, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
        for (int32_t i = 0; i < width; ++i) {
            uint32_t pixel;
            std::memcpy(&pixel, s + static_cast<size_t>(i) * 4, 4);
            pixel |= 0xFF000000u;
            std::memcpy(d + static_cast<size_t>(i) * 4, &pixel, 4);
        }
    }
}

// The surface a direct present last wrote into stays alive until SDL_GetWindowSurface replaces
// it, which SDL does only after a resize (it announces one with a window event). Copies the
// part of the record's picture left behind in it back into the picture.
void SyncPicture(PlatformWindowRecord* w) {
    PlatformRect r = w->pictureBehind;
    w->pictureBehind = PlatformRect{};
    if (!w->native || r.width <= 0 || r.height <= 0 || w->picture.empty()) return;
    auto* screen = static_cast<SDL_Surface*>(SDL_GetWindowData(Native(w), "quaven-behind"));
    if (!screen) return;
    const int32_t bar = static_cast<int32_t>(reinterpret_cast<intptr_t>(SDL_GetWindowData(Native(w), "quaven-behind-bar")));
    const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int32_t x1 = std::min({r.x + r.width, w->width, screen->w});
    const int32_t y1 = std::min({r.y + r.height, w->height, screen->h - bar});
    if (x1 <= x0 || y1 <= y0) return;
    CopyOpaqueRows(&w->picture[(static_cast<size_t>(y0) * w->width + x0) * 4], static_cast<size_t>(w->width) * 4,
                   static_cast<const uint8_t*>(screen->pixels) + static_cast<size_t>(y0 + bar) * screen->pitch + static_cast<size_t>(x0) * 4,
                   static_cast<size_t>(screen->pitch), x1 - x0, y1 - y0);
}

// True when SDL has queued a resize of the window that the engine has not taken yet: its
// surface is then replaced (and the old one freed) by the next SDL_GetWindowSurface.
bool ResizePending(SDL_Window* win) {
    SDL_Event events[32];
    const int n = SDL_PeepEvents(events, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    if (n >= 32) return true;  // more than can be looked at: assume the worst
    const Uint32 id = SDL_GetWindowID(win);
    for (int i = 0; i < n; ++i)
        if (events[i].window.windowID == id &&
            (events[i].window.event == SDL_WINDOWEVENT_SIZE_CHANGED || events[i].window.event == SDL_WINDOWEVENT_RESIZED))
            return true;
    return false;
}

// The window's surface, with whatever a direct present left behind in the old one taken back
// first when SDL is about to replace it.
SDL_Surface* WindowSurface(PlatformWindowRecord* w) {
    if (w->pictureBehind.width > 0 && ResizePending(Native(w))) SyncPicture(w);
    SDL_Surface* screen = SDL_GetWindowSurface(Native(w));
    if (screen != SDL_GetWindowData(Native(w), "quaven-behind")) {
        // Replaced without notice: what it held cannot be read any more.
        w->pictureBehind = PlatformRect{};
        SDL_SetWindowData(Native(w), "quaven-behind", nullptr);
    }
    return screen;
}

void ShowPicture(PlatformWindowRecord* w, const PlatformRect& asked) {
    PlatformSyncPicture(w);
    SDL_Surface* screen = WindowSurface(w);
    if (!screen || w->picture.empty()) return;
    PlatformRect rect = IsNewSurface(Native(w), screen) ? PlatformRect{0, 0, w->width, w->height} : asked;
    int32_t bar = MenuBarHeightOf(w);
    // The native window may not have taken a new size yet: only what both hold is copied.
    int32_t x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    int32_t x1 = std::min({rect.x + rect.width, w->width, screen->w});
    int32_t y1 = std::min({rect.y + rect.height, w->height, screen->h - bar});
    if (x1 <= x0 || y1 <= y0) return;
    SDL_Rect d{x0, y0 + bar, x1 - x0, y1 - y0};
    if (SameByteOrder(screen)) {
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0) return;
        size_t rowBytes = static_cast<size_t>(d.w) * 4;
        for (int32_t y = y0; y < y1; ++y)
            std::memcpy(static_cast<uint8_t*>(screen->pixels) + static_cast<size_t>(y + bar) * screen->pitch + static_cast<size_t>(x0) * 4,
                        &w->picture[(static_cast<size_t>(y) * w->width + x0) * 4], rowBytes);
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
    } else {
        // ARGB8888 is B, G, R, A in memory on little-endian machines: the engine's byte order.
        SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(w->picture.data(), w->width, w->height, 32, w->width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
        if (!src) return;
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        SDL_Rect r{x0, y0, d.w, d.h};
        SDL_Rect to = d;
        SDL_BlitSurface(src, &r, screen, &to);
        SDL_FreeSurface(src);
    }
    // On X11 this puts the rectangle on the window and waits until the server has it, so the
    // frame that composed the picture is the frame that shows it, the last one included.
    SDL_UpdateWindowSurfaceRects(Native(w), &d, 1);
    pictureShown = true;
}

// The frame's changed rectangle goes once, straight into the window surface (on X11 the shared
// image the server reads), instead of into the record's picture and from there into the
// surface. Only a surface in the engine's byte order that needs no locking takes it.
bool PresentDirect(PlatformWindowRecord* w, const uint8_t* src, size_t stride, const PlatformRect& rect) {
    if (!w->native || w->picture.empty()) return false;
    SDL_Surface* screen = WindowSurface(w);
    if (!screen || !SameByteOrder(screen) || SDL_MUSTLOCK(screen)) return false;
    const bool wholeClient = rect.x <= 0 && rect.y <= 0 && static_cast<int64_t>(rect.x) + rect.width >= w->width &&
                             static_cast<int64_t>(rect.y) + rect.height >= w->height;
    if (IsNewSurface(Native(w), screen) && !wholeClient) {
        // A new surface starts from the whole picture (see IsNewSurface), then takes the change.
        // A change that covers the whole client area (a window's first frame) is that picture
        // already: putting the old one first would only cost the X server a second copy.
        PlatformSyncPicture(w);
        SDL_SetWindowData(Native(w), "quaven-surface", nullptr);
        ShowPicture(w, PlatformRect{0, 0, w->width, w->height});
    }
    const int32_t bar = MenuBarHeightOf(w);
    const int32_t x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int32_t x1 = std::min({rect.x + rect.width, w->width, screen->w});
    const int32_t y1 = std::min({rect.y + rect.height, w->height, screen->h - bar});
    if (x1 <= x0 || y1 <= y0) return true;
    if (w->pictureBehind.width > 0 &&
        SDL_GetWindowData(Native(w), "quaven-behind-bar") != reinterpret_cast<void*>(static_cast<intptr_t>(bar)))
        PlatformSyncPicture(w);  // what is behind lies at the old menu bar's offset
    CopyOpaqueRows(static_cast<uint8_t*>(screen->pixels) + static_cast<size_t>(y0 + bar) * screen->pitch + static_cast<size_t>(x0) * 4,
                   static_cast<size_t>(screen->pitch), src + static_cast<size_t>(y0 - rect.y) * stride + static_cast<size_t>(x0 - rect.x) * 4,
                   stride, x1 - x0, y1 - y0);
    PlatformRect& behind = w->pictureBehind;
    if (behind.width <= 0 || behind.height <= 0) {
        behind = PlatformRect{x0, y0, x1 - x0, y1 - y0};
    } else {
        const int32_t bx1 = std::max(behind.x + behind.width, x1), by1 = std::max(behind.y + behind.height, y1);
        behind.x = std::min(behind.x, x0);
        behind.y = std::min(behind.y, y0);
        behind.width = bx1 - behind.x;
        behind.height = by1 - behind.y;
    }
    SDL_SetWindowData(Native(w), "quaven-behind", screen);
    SDL_SetWindowData(Native(w), "quaven-behind-bar", reinterpret_cast<void*>(static_cast<intptr_t>(bar)));
    SDL_Rect d{x0, y0 + bar, x1 - x0, y1 - y0};
    // As in ShowPicture: the server holds the rectangle before the frame step goes on.
    SDL_UpdateWindowSurfaceRects(Native(w), &d, 1);
    pictureShown = true;
    return true;
}

int32_t BitsOfFormat(uint32_t format) {
    return SDL_BYTESPERPIXEL(format) == 4 ? 32 : static_cast<int32_t>(SDL_BITSPERPIXEL(format));
}

PlatformDisplayMode ModeOf(const SDL_DisplayMode& m) {
    return PlatformDisplayMode{m.w, m.h, BitsOfFormat(m.format), m.refresh_rate};
}

bool WindowDisplay(const PlatformWindowRecord* w, PlatformWindowDisplay* d) {
    int index = SDL_GetWindowDisplayIndex(Native(w));
    if (index < 0) return false;
    SDL_Rect b;
    SDL_DisplayMode current, desktop;
    if (SDL_GetDisplayBounds(index, &b) != 0 || SDL_GetCurrentDisplayMode(index, &current) != 0 ||
        SDL_GetDesktopDisplayMode(index, &desktop) != 0)
        return false;
    d->index = index;
    const char* name = SDL_GetDisplayName(index);
    std::snprintf(d->name, sizeof d->name, "%s", name ? name : "");
    d->bounds = PlatformRect{b.x, b.y, b.w, b.h};
    d->current = ModeOf(current);
    d->desktop = ModeOf(desktop);
    return true;
}

int32_t ListModes(int32_t display, PlatformDisplayMode* modes, int32_t capacity) {
    if (display >= SDL_GetNumVideoDisplays()) return 0;
    int count = SDL_GetNumDisplayModes(display);
    int32_t n = 0;
    for (int i = 0; i < count && n < capacity; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) == 0) modes[n++] = ModeOf(m);
    }
    return n;
}

// Full screen is a window-manager state on X11: without a window manager nothing would take
// the window over the display. So the window is first made borderless over exactly the area
// that full screen gives it, and full screen is asked for on top of that.
void PlaceOver(SDL_Window* win, int x, int y, int width, int height) {
    if (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN) return;
    SDL_SetWindowBordered(win, SDL_FALSE);
    SDL_SetWindowPosition(win, x, y);
    SDL_SetWindowSize(win, width, height);
}

bool SetFullScreen(PlatformWindowRecord* w, PlatformFullScreenMode mode, const PlatformDisplayMode* wanted,
                   PlatformRect* area) {
    SDL_Window* win = Native(w);
    if (mode == PLATFORM_FULLSCREEN_OFF) {
        const bool ok = SDL_SetWindowFullscreen(win, 0) == 0;
        // The desktop's mode is back: other programs' windows go back where they were.
        if (w->fullScreen == PLATFORM_FULLSCREEN_EXCLUSIVE) PlatformRestoreOtherWindowPlacements();
        return ok;
    }
    int display = SDL_GetWindowDisplayIndex(win);
    SDL_Rect b;
    if (display < 0 || SDL_GetDisplayBounds(display, &b) != 0) return false;
    if (mode == PLATFORM_FULLSCREEN_DESKTOP) {
        PlaceOver(win, b.x, b.y, b.w, b.h);
        if (SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            SDL_SetWindowFullscreen(win, 0);
            return false;
        }
        *area = PlatformRect{b.x, b.y, b.w, b.h};
        return true;
    }
    // Only a mode the display lists is asked for: SDL would otherwise pick the closest one.
    int count = SDL_GetNumDisplayModes(display);
    SDL_DisplayMode chosen;
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
        PlatformDisplayMode p = ModeOf(m);
        if (p.width == wanted->width && p.height == wanted->height && p.bitsPerPixel == wanted->bitsPerPixel &&
            (wanted->refreshRate == 0 || p.refreshRate == wanted->refreshRate)) {
            chosen = m;
            found = true;
        }
    }
    if (!found || SDL_SetWindowDisplayMode(win, &chosen) != 0) return false;
    // A mode change moves and shrinks other programs' windows: their places are kept first.
    PlatformSaveOtherWindowPlacements();
    PlaceOver(win, b.x, b.y, chosen.w, chosen.h);
    if (SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN) != 0) {
        SDL_SetWindowFullscreen(win, 0);
        PlatformRestoreOtherWindowPlacements();
        return false;
    }
    *area = PlatformRect{b.x, b.y, chosen.w, chosen.h};
    return true;
}

void OpenJoystick(int deviceIndex) {
    SDL_Joystick* j = SDL_JoystickOpen(deviceIndex);
    if (!j) return;
    for (SDL_Joystick*& slot : sdlJoysticks)
        if (!slot) { slot = j; return; }
    SDL_JoystickClose(j);
}

void CloseJoystick(SDL_JoystickID id) {
    for (SDL_Joystick*& slot : sdlJoysticks)
        if (slot && SDL_JoystickInstanceID(slot) == id) { SDL_JoystickClose(slot); slot = nullptr; }
}

PlatformWindow WindowOfId(uint32_t sdlId) {
    SDL_Window* win = SDL_GetWindowFromID(sdlId);
    return win ? PlatformWindowOfNative(win) : 0;
}

bool PollEvent(PlatformEvent* e) {
    // Once the X connection is gone SDL's event pump would only work on a dead display; the
    // quit path is under way and needs no more events.
    if (SdlDisplayLost()) return false;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        // The pump that brought this event may have found the loss: answering it would put
        // requests on the dead connection (a window's picture, its size).
        if (SdlDisplayLost()) return false;
        switch (ev.type) {
            case SDL_WINDOWEVENT: {
                e->window = WindowOfId(ev.window.windowID);
                if (!e->window) break;
                PlatformWindowRecord* w = PlatformRecordOf(e->window);
                switch (ev.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: e->type = PLATFORM_EVENT_CLOSE; return true;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: e->type = PLATFORM_EVENT_FOCUS_GAINED; return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        // An exclusive mode is the user's whole screen: leaving the game gives
                        // the desktop its own mode back (SDL restores the mode on minimising).
                        if (w->fullScreen == PLATFORM_FULLSCREEN_EXCLUSIVE) SDL_MinimizeWindow(Native(w));
                        e->type = PLATFORM_EVENT_FOCUS_LOST;
                        return true;
                    case SDL_WINDOWEVENT_EXPOSED:
                        SdlRepaintWindow(w);
                        e->type = PLATFORM_EVENT_EXPOSE;
                        return true;
                    case SDL_WINDOWEVENT_SIZE_CHANGED: {
                        const int64_t clientHeight = int64_t(ev.window.data2) - MenuBarHeightOf(w);
                        if (ev.window.data1 >= 1 && clientHeight >= 1 && ev.window.data1 <= PLATFORM_MAX_WINDOW_SIDE &&
                            clientHeight <= PLATFORM_MAX_WINDOW_SIDE)
                            PlatformResizePicture(w, ev.window.data1, int32_t(clientHeight));
                        SdlDrawMenuBar(w);
                        e->type = PLATFORM_EVENT_RESIZED;
                        e->x = w->width;
                        e->y = w->height;
                        return true;
                    }
                    case SDL_WINDOWEVENT_MOVED: {
                        int32_t x = ev.window.data1, y = ev.window.data2;
                        SdlSettleWindowOrigin(w, &x, &y);
                        w->x = ClampDesktopCoord(x);
                        w->y = ClampDesktopCoord(int64_t(y) + MenuBarHeightOf(w));
                        e->type = PLATFORM_EVENT_MOVED;
                        e->x = w->x;
                        e->y = w->y;
                        return true;
                    }
                    case SDL_WINDOWEVENT_MINIMIZED:
                        // SDL also calls the unmapping of a window the engine hid a minimise:
                        // a hidden window is only hidden.
                        if (!w->shown) break;
                        w->minimized = true;
                        e->type = PLATFORM_EVENT_MINIMIZED;
                        return true;
                    case SDL_WINDOWEVENT_RESTORED: w->minimized = false; w->maximized = false; e->type = PLATFORM_EVENT_RESTORED; return true;
                    case SDL_WINDOWEVENT_MAXIMIZED:
                        // A window that may not be maximised is put back at once; the engine
                        // still learns of the request.
                        if (!w->maximizable) SDL_RestoreWindow(static_cast<SDL_Window*>(w->native));
                        else w->maximized = true;
                        e->type = PLATFORM_EVENT_MAXIMIZED;
                        return true;
                    default: break;
                }
                break;
            }
            case SDL_MOUSEMOTION: {
                e->window = WindowOfId(ev.motion.windowID);
                FollowMotion(ev.motion);
                int32_t bar = MenuBarHeightOf(PlatformRecordOf(e->window));
                // Over the menu bar the pointer is outside the client area: no client move. A
                // pointer held outside the window (above it: y below 0) still moves.
                if (ev.motion.y >= 0 && ev.motion.y < bar) {
                    *e = PlatformEvent{};
                    break;
                }
                e->type = PLATFORM_EVENT_MOUSE_MOVE;
                e->x = ClampDesktopCoord(ev.motion.x);
                e->y = ClampDesktopCoord(int64_t(ev.motion.y) - bar);
                return true;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                uint8_t b = ev.button.button == SDL_BUTTON_LEFT ? PLATFORM_MOUSE_LEFT
                            : ev.button.button == SDL_BUTTON_RIGHT ? PLATFORM_MOUSE_RIGHT
                            : ev.button.button == SDL_BUTTON_MIDDLE ? PLATFORM_MOUSE_MIDDLE
                            : ev.button.button == SDL_BUTTON_X1 ? PLATFORM_MOUSE_X1
                            : ev.button.button == SDL_BUTTON_X2 ? PLATFORM_MOUSE_X2 : 0;
                if (!b) break;
                e->window = WindowOfId(ev.button.windowID);
                PlatformWindowRecord* w = PlatformRecordOf(e->window);
                if (ev.type == SDL_MOUSEBUTTONUP && b == PLATFORM_MOUSE_LEFT && draggedWindow) EndMoveAtRelease();
                int32_t bar = MenuBarHeightOf(w);
                if (ev.button.y < bar) {
                    // A press on the menu bar opens the entry; nothing else of the bar reaches the game.
                    if (ev.type == SDL_MOUSEBUTTONDOWN && b == PLATFORM_MOUSE_LEFT &&
                        SdlMenuBarClick(e->window, w, ev.button.x, e))
                        return true;
                    *e = PlatformEvent{};
                    break;
                }
                e->type = ev.type == SDL_MOUSEBUTTONDOWN ? PLATFORM_EVENT_MOUSE_DOWN : PLATFORM_EVENT_MOUSE_UP;
                e->button = b;
                e->x = ClampDesktopCoord(ev.button.x);
                e->y = ClampDesktopCoord(int64_t(ev.button.y) - bar);
                return true;
            }
            case SDL_MOUSEWHEEL: {
                // A notch is 120; no device turns more than a few hundred notches at once.
                int64_t notches = std::clamp<int64_t>(ev.wheel.y, -WHEEL_NOTCHES_MAX, WHEEL_NOTCHES_MAX);
                if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
                if (notches == 0) break;
                e->window = WindowOfId(ev.wheel.windowID);
                e->type = PLATFORM_EVENT_MOUSE_WHEEL;
                e->wheel = int32_t(notches * 120);
                return true;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                uint16_t key = KeyOfScancode(ev.key.keysym.scancode);
                if (key == PKEY_NONE) break;
                e->window = WindowOfId(ev.key.windowID);
                e->type = ev.type == SDL_KEYDOWN ? PLATFORM_EVENT_KEY_DOWN : PLATFORM_EVENT_KEY_UP;
                e->key = key;
                e->repeat = ev.key.repeat != 0;
                return true;
            }
            case SDL_DROPFILE: {
                e->window = WindowOfId(ev.drop.windowID);
                e->type = PLATFORM_EVENT_DROP_FILE;
                e->text = ev.drop.file ? ev.drop.file : "";
                SDL_free(ev.drop.file);
                struct stat st;
                e->directory = stat(e->text.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                return true;
            }
            case SDL_SYSWMEVENT: SdlTrackX11Event(ev); break;
            case SDL_JOYDEVICEADDED: OpenJoystick(ev.jdevice.which); break;
            case SDL_JOYDEVICEREMOVED: CloseJoystick(ev.jdevice.which); break;
            default: break;
        }
    }
    return false;
}

int32_t MessageBox(PlatformWindowRecord* owner, const std::string& titleUtf8, const std::string& textUtf8,
                   const PlatformButton* buttons, int32_t count, int32_t defaultIndex, PlatformBoxIcon icon) {
    return SdlShowMessageBox(owner, titleUtf8, textUtf8, buttons, count, defaultIndex, icon);
}

// Devices already present when the subsystem starts arrive as SDL_JOYDEVICEADDED events, which
// PollEvent opens.
void StartJoysticksWhenDue() {
    if (joysticksStarted || !pictureShown) return;
    joysticksStarted = true;
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
}

// SDL's axes are signed around 0; the engine's are 0..65535 around 32767. A small dead zone
// keeps a resting stick from reading as pushed.
uint32_t EngineAxis(int16_t v) {
    if (v > -4000 && v < 4000) return 32767;
    int32_t a = static_cast<int32_t>(v) + 32767;
    return static_cast<uint32_t>(a < 0 ? 0 : a > 65535 ? 65535 : a);
}

bool ReadJoystick(int32_t index, PlatformJoystickState* state) {
    StartJoysticksWhenDue();
    SDL_Joystick* j = sdlJoysticks[index];
    if (!j || !SDL_JoystickGetAttached(j)) return false;
    state->x = SDL_JoystickNumAxes(j) > 0 ? EngineAxis(SDL_JoystickGetAxis(j, 0)) : 32767;
    state->y = SDL_JoystickNumAxes(j) > 1 ? EngineAxis(SDL_JoystickGetAxis(j, 1)) : 32767;
    state->buttons = 0;
    int buttons = SDL_JoystickNumButtons(j);
    for (int b = 0; b < buttons && b < 32; ++b)
        if (SDL_JoystickGetButton(j, b)) state->buttons |= 1u << b;
    return true;
}

}  // namespace

void SdlRepaintWindow(PlatformWindowRecord* w) {
    SdlDrawMenuBar(w);
    ShowPicture(w, PlatformRect{0, 0, w->width, w->height});
}

namespace {

// Once the X connection is lost, Xlib and its extension libraries are not safe to call again:
// a request on the dead connection gets no buffer, and libXext's shared-memory put writes
// through the null it gets. Every entry that reaches the display runs under the window lock
// (recursive: most callers hold it already) and is answered, once the loss is known, as by a
// backend that can do nothing (no window, no picture, no answer) while the quit path runs.
// Xlib finds the loss inside one of these calls, so no other thread is half way through a
// request when the check passes. The text dialog is modal and only checks: it may stay open
// for long, and the frame that asked holds its turn meanwhile, so no event pump runs beside it.
template <auto Entry, bool Exclusive = true>
struct WhileConnected;

template <typename Result, typename... Args, Result (*Entry)(Args...), bool Exclusive>
struct WhileConnected<Entry, Exclusive> {
    static Result Call(Args... args) {
        std::unique_lock<std::recursive_mutex> guard(PlatformWindowLock(), std::defer_lock);
        if constexpr (Exclusive) guard.lock();
        if (SdlDisplayLost()) {
            if constexpr (std::is_void_v<Result>) return;
            else return Result{};
        }
        return Entry(args...);
    }
};

template <auto Entry, bool Exclusive = true>
constexpr auto Connected = &WhileConnected<Entry, Exclusive>::Call;

}  // namespace

// Start runs before any connection; Stop and DestroyWindow leave the display alone once it is
// lost; a message box is drawn by a child process on a connection of its own; the joysticks do
// not use the display.
const PlatformBackendOps SDL2_BACKEND = {
    .name = "sdl",
    .start = Start,
    .stop = Stop,
    .createWindow = Connected<CreateWindow>,
    .destroyWindow = DestroyWindow,
    .showWindow = Connected<ShowWindow>,
    .raiseWindow = Connected<RaiseWindow>,
    .applyTitle = Connected<ApplyTitle>,
    .applyClientSize = Connected<ApplyClientSize>,
    .applyPosition = Connected<ApplyPosition>,
    .applyFlags = Connected<ApplyFlags>,
    .applySizeLimits = Connected<ApplySizeLimits>,
    .minimizeWindow = Connected<MinimizeWindow>,
    .cursorInWindow = Connected<CursorInWindow>,
    .cursorOnDesktop = Connected<CursorOnDesktop>,
    .displayInfo = Connected<DisplayInfo>,
    .showPicture = Connected<ShowPicture>,
    .pollEvent = Connected<PollEvent>,
    .messageBox = MessageBox,
    .readJoystick = ReadJoystick,
    .windowDisplay = Connected<WindowDisplay>,
    .listModes = Connected<ListModes>,
    .setFullScreen = Connected<SetFullScreen>,
    .showCursor = Connected<SdlShowCursor>,
    .cursorShown = Connected<SdlCursorShown>,
    .setCursorShape = Connected<SdlSetCursorShape>,
    .setCursorPicture = Connected<SdlSetCursorPicture>,
    .warpCursor = Connected<SdlWarpCursor>,
    .resetCursor = Connected<SdlResetCursor>,
    .setClipboardText = Connected<SdlSetClipboardText>,
    .getClipboardText = Connected<SdlGetClipboardText>,
    .trackPopupMenu = Connected<SdlTrackPopupMenuOf>,
    .menuBarChanged = Connected<SdlMenuBarChanged>,
    .openForeignWindow = Connected<SdlOpenForeignWindow>,
    .foreignWindowAlive = Connected<SdlForeignWindowAlive>,
    .displayCount = Connected<SdlDisplayCount>,
    .describeDisplay = Connected<SdlDescribeDisplay>,
    .askText = Connected<SdlAskText, false>,
    .applyShape = Connected<SdlApplyWindowShape>,
    .flashWindow = Connected<SdlFlashWindow>,
    .restackWindow = Connected<SdlRestackWindow>,
    .maximizeWindow = Connected<SdlMaximizeWindow>,
    .beginDrag = Connected<SdlBeginWindowDrag>,
    .allowScreenSaver = Connected<SdlAllowScreenSaver>,
    .presentDirect = Connected<PresentDirect>,
    .syncPicture = SyncPicture,
};

const char* PlatformSdlError() {
    if (!startRefusal.empty()) return startRefusal.c_str();
    return LoadSdlLibrary() ? SDL_GetError() : PlatformSdlLoadError();
}

namespace {

// True when the later event leaves the earlier one nothing to tell the game: both say where
// something is now (the pointer in a window, a stick's axis or hat) or that a window was
// uncovered, moved or resized, of the same thing; PollEvent takes only the latest's word.
bool Supersedes(const SDL_Event& later, const SDL_Event& earlier) {
    if (later.type != earlier.type) return false;
    switch (later.type) {
        case SDL_MOUSEMOTION:
            return later.motion.windowID == earlier.motion.windowID && later.motion.which == earlier.motion.which;
        case SDL_JOYAXISMOTION: return later.jaxis.which == earlier.jaxis.which && later.jaxis.axis == earlier.jaxis.axis;
        case SDL_JOYHATMOTION: return later.jhat.which == earlier.jhat.which && later.jhat.hat == earlier.jhat.hat;
        case SDL_WINDOWEVENT:
            switch (later.window.event) {
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_MOVED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    return later.window.windowID == earlier.window.windowID && later.window.event == earlier.window.event;
                default: return false;
            }
        default: return false;
    }
}

}  // namespace

void SdlKeepForTheGame(std::vector<SDL_Event>* kept, SDL_Event ev) {
    if (ev.type == SDL_SYSWMEVENT) {
        SdlTrackX11Event(ev);
        return;
    }
    for (auto it = kept->rbegin(); it != kept->rend(); ++it) {
        if (!Supersedes(ev, *it)) continue;
        if (ev.type == SDL_MOUSEMOTION) {
            ev.motion.xrel += it->motion.xrel;
            ev.motion.yrel += it->motion.yrel;
        }
        kept->erase(std::next(it).base());
        break;
    }
    kept->push_back(ev);
}

void SdlTrackX11Event(const SDL_Event& ev) {
    if (ev.type == SDL_SYSWMEVENT && ev.syswm.msg && ev.syswm.msg->subsystem == SDL_SYSWM_X11)
        TrackLeftButton(ev.syswm.msg->msg.x11.event);
}

// The move is measured from the press, which the engine hands over a frame after it came: the
// latest press read at that place of the window. One already let go ends the move where it was
// let go; one still held moves the window as far as the pointer went meanwhile. Where no X event
// told of the press, the press is taken to be where the window stands now.
void SdlFollowPointerWhileHeld(PlatformWindow id, PlatformWindowRecord* w, int32_t x, int32_t y) {
    draggedWindow = 0;
    const uint64_t xWindow = SdlNativeX11Window(w);
    const int pressY = y + MenuBarHeightOf(w);
    size_t found = PRESS_TRACKS;
    for (size_t back = 0; back < PRESS_TRACKS && found == PRESS_TRACKS; ++back) {
        const size_t i = (lastPress + PRESS_TRACKS - back) % PRESS_TRACKS;
        const PressTrack& t = pressTracks[i];
        if (xWindow && t.xWindow == xWindow && t.pressX == x && t.pressY == pressY) found = i;
    }
    if (found == PRESS_TRACKS) {
        PressTrack t;
        t.xWindow = xWindow;
        t.pressX = x;
        t.pressY = pressY;
        SDL_GetWindowPosition(Native(w), &t.cornerX, &t.cornerY);
        t.rootX = t.nowX = t.cornerX + x;
        t.rootY = t.nowY = t.cornerY + pressY;
        t.held = true;
        lastPress = (lastPress + 1) % PRESS_TRACKS;
        pressTracks[lastPress] = t;
        found = lastPress;
    }
    PressTrack& t = pressTracks[found];
    if (found == lastPress && t.held) {
        int gx = 0, gy = 0;
        if (SdlGlobalPointer(w, &gx, &gy)) t.nowX = gx, t.nowY = gy;
        draggedWindow = id;
    }
    MoveWithPress(w, t);
}

// SDL's limits are on the native window, which a menu bar makes taller than the client area.
// SDL refuses a minimum above the maximum in force, so the minimum is first let down to the
// smallest size, then the maximum set (SDL's "no limit" is a maximum as large as any window).
void SdlApplySizeLimits(PlatformWindowRecord* w) {
    SDL_Window* win = Native(w);
    const int bar = MenuBarHeightOf(w);
    SDL_SetWindowMinimumSize(win, 1, 1);
    SDL_SetWindowMaximumSize(win, w->maxWidth > 0 ? w->maxWidth : PLATFORM_MAX_WINDOW_SIDE,
                             (w->maxHeight > 0 ? w->maxHeight : PLATFORM_MAX_WINDOW_SIDE) + bar);
    if (w->minWidth > 0 || w->minHeight > 0)
        SDL_SetWindowMinimumSize(win, w->minWidth > 0 ? w->minWidth : 1, (w->minHeight > 0 ? w->minHeight : 1) + bar);
}
