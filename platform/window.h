// Game windows and presentation: what the engine may ask of the platform about its windows.
// Windows are named by a small positive handle (0 = none). Titles are Shift-JIS; the platform
// converts them at its edge. Sizes are client-area sizes in pixels.
#pragma once

#include <cstdint>

using PlatformWindow = int32_t;

constexpr int32_t PLATFORM_MAX_WINDOWS = 16;
// No side of a window or a presented picture may exceed this.
constexpr int32_t PLATFORM_MAX_WINDOW_SIDE = 16384;
// No desktop position lies further than this from the origin. Positions handed in from outside
// (the desktop, other programs on the session bus, scripts) are held within it, so that sums
// of a few of them can never overflow.
constexpr int32_t PLATFORM_MAX_DESKTOP_COORD = 1 << 20;

// A position from outside held within PLATFORM_MAX_DESKTOP_COORD either way.
inline int32_t ClampDesktopCoord(int64_t v) {
    return v < -PLATFORM_MAX_DESKTOP_COORD ? -PLATFORM_MAX_DESKTOP_COORD
           : v > PLATFORM_MAX_DESKTOP_COORD ? PLATFORM_MAX_DESKTOP_COORD
                                            : int32_t(v);
}

enum PlatformWindowFlags : uint32_t {
    PLATFORM_WINDOW_RESIZABLE = 1,  // the user may drag the frame
    PLATFORM_WINDOW_FRAMELESS = 2,  // no caption and no border
    PLATFORM_WINDOW_TOPMOST = 4,    // stays above other windows
    PLATFORM_WINDOW_NO_TASKBAR = 8, // a tool window: no entry in the taskbar (set at creation only)
};

struct PlatformRect {
    int32_t x, y, width, height;
};

// Creates a hidden window with the given client size at (x, y) on the desktop, or centred in
// the work area when centre is set. Returns its handle, or 0 on failure.
PlatformWindow PlatformCreateWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                                    uint32_t flags, bool centre);
// Destroys a window; its handle is never reused while the backend runs. No effect on 0.
void PlatformDestroyWindow(PlatformWindow window);
// True while the handle names a live window.
bool PlatformWindowExists(PlatformWindow window);
// Shows a hidden window (without stealing focus from another program when avoidable).
void PlatformShowWindow(PlatformWindow window);
// Hides a window without destroying it.
void PlatformHideWindow(PlatformWindow window);
bool PlatformIsWindowShown(PlatformWindow window);
bool PlatformIsWindowMinimized(PlatformWindow window);
// Restores a minimised window and brings it to the front with the keyboard focus.
void PlatformRaiseWindow(PlatformWindow window);
// Sets the caption (Shift-JIS).
void PlatformSetWindowTitle(PlatformWindow window, const char* title);
// Changes the client size (1..PLATFORM_MAX_WINDOW_SIDE each side; other values are ignored).
void PlatformSetWindowClientSize(PlatformWindow window, int32_t width, int32_t height);
// Reads the client size; false (and 0 x 0) for a dead handle.
bool PlatformGetWindowClientSize(PlatformWindow window, int32_t* width, int32_t* height);
// Moves the window's client area to a desktop position / reads it.
void PlatformSetWindowPosition(PlatformWindow window, int32_t x, int32_t y);
bool PlatformGetWindowPosition(PlatformWindow window, int32_t* x, int32_t* y);
// Sets the window's flags (resizable, frameless, topmost) after creation.
void PlatformSetWindowFlags(PlatformWindow window, uint32_t flags);
// The smallest and the largest client size the user may give the window by dragging its frame
// (a side of 0: no limit that way). Kept until changed, whatever the flags; a window that is
// not resizable keeps its size anyway, and full screen is not held to them. The window is
// grown or shrunk into them at once.
void PlatformSetWindowSizeLimits(PlatformWindow window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                                 int32_t maxHeight);
// The limits as last set (all 0 for a dead handle or a window never given any).
void PlatformGetWindowSizeLimits(PlatformWindow window, int32_t* minWidth, int32_t* minHeight, int32_t* maxWidth,
                                 int32_t* maxHeight);
// Minimises the window to the taskbar. From then on PlatformIsWindowMinimized answers true,
// also while the window is hidden, until the window is restored, raised or shown again; a
// window that is only hidden is not minimised.
void PlatformMinimizeWindow(PlatformWindow window);

// How windows made from now on meet the desktop; both off at the backend's start. Bypassing
// the compositor asks a compositing desktop to leave the windows' pictures alone (they go
// straight to the screen, as with the desktop's composition switched off; X11's
// _NET_WM_BYPASS_COMPOSITOR). High DPI lets a desktop that scales windows by itself (Wayland)
// give them their pixels unscaled; X11 never scales them.
void PlatformSetWindowBypassCompositor(bool bypass);
void PlatformSetWindowHighDpi(bool highDpi);
// The window's flags (0 for a dead handle).
uint32_t PlatformGetWindowFlags(PlatformWindow window);

// The cursor position relative to the window's client area (may lie outside it); false for a
// dead handle (x and y then 0).
bool PlatformGetCursorInWindow(PlatformWindow window, int32_t* x, int32_t* y);

// The desktop: size of the primary display, its colour depth and refresh rate (Hz, 0 unknown),
// and the work area (the desktop without panels).
struct PlatformDisplayInfo {
    int32_t width, height, bitsPerPixel, refreshRate;
    PlatformRect workArea;
};
PlatformDisplayInfo PlatformGetDisplayInfo();

// Full screen. A window is windowed, covers its display borderless while the display keeps
// the desktop's mode, or covers it with the display switched to a chosen mode (exclusive).
enum PlatformFullScreenMode : uint8_t {
    PLATFORM_FULLSCREEN_OFF = 0,
    PLATFORM_FULLSCREEN_DESKTOP = 1,
    PLATFORM_FULLSCREEN_EXCLUSIVE = 2,
};

// One display mode: size in pixels, colour depth (a 4-byte pixel counts as 32) and refresh
// rate in Hz (0 unknown).
struct PlatformDisplayMode {
    int32_t width, height, bitsPerPixel, refreshRate;
};

// The display that holds a window (the one under its centre): its number (0 the first), its
// name (ASCII), its rectangle on the desktop (origin and current mode size), the mode it
// shows now and the desktop's own mode.
struct PlatformWindowDisplay {
    int32_t index;
    char name[64];
    PlatformRect bounds;
    PlatformDisplayMode current, desktop;
};
// Fills display for a live window; false (display zeroed) for a dead handle or when the
// system cannot tell.
bool PlatformGetWindowDisplay(PlatformWindow window, PlatformWindowDisplay* display);

// The modes a display offers, at most capacity of them, in the system's order; returns the
// number written (0 for an unknown display, a null list or a capacity below 1).
int32_t PlatformListDisplayModes(int32_t display, PlatformDisplayMode* modes, int32_t capacity);

// Switches a window between windowed and full screen on the display that holds it.
// DESKTOP: borderless, covering the display at its current mode. EXCLUSIVE: the display takes
// *mode first, which must be one the display lists (size and depth equal; a refresh rate of 0
// takes any). OFF: the window goes back to the client size, position and flags it had before
// it left window mode, and the display to its desktop mode. After a switch the window's
// picture is black at the new client size. Returns false when the system refused the switch
// or the mode is not listed; the window is then windowed again (at its earlier place) and the
// display in its desktop mode. The mode change is never stored as the system's default.
// A window in exclusive mode that loses the keyboard focus is minimised and its display goes
// back to the desktop mode until the window is raised or restored; desktop full screen stays
// in place when the focus goes.
bool PlatformSetWindowFullScreen(PlatformWindow window, PlatformFullScreenMode mode, const PlatformDisplayMode* displayMode);
// The window's full-screen state (OFF for a dead handle).
PlatformFullScreenMode PlatformGetWindowFullScreen(PlatformWindow window);

// Presents a BGRA picture (4 bytes a pixel, top-down, stride bytes a row) into a window: the
// picture's pixel (0, 0) lands at client position (destX, destY). With part non-null only that
// rectangle of the picture is copied (the rest of the window keeps what it shows); null copies
// the whole picture. Everything is clipped to the picture and the client area. Alpha is
// ignored: the window shows the colour. The window keeps the result as its current picture
// (PlatformGetWindowPicture) until the next present or a resize.
// This is the one way a composed frame reaches the screen.
void PlatformPresent(PlatformWindow window, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                     int32_t destX, int32_t destY, const PlatformRect* part);

// Fills the whole client area with one BGRA colour (used for black borders and blank windows).
void PlatformClearWindow(PlatformWindow window, uint32_t bgra);

// The window's current picture: client-size BGRA, stride = width x 4, opaque; initially black.
// Returns null for a dead handle. The pointer stays valid until the next present, resize or
// destroy of that window.
const uint8_t* PlatformGetWindowPicture(PlatformWindow window, int32_t* width, int32_t* height);
