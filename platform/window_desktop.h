// What a game window may ask of the desktop beyond its picture: a shape cut from a picture,
// drawing the taskbar's attention, its place in the stacking order, maximising, and a move of
// the window started by a press on it. On X11 the shape is the X Shape extension, the stacking
// order is set on the X server and a move is asked of the window manager (without one, the
// window follows the pointer itself until the button goes up); the rest goes through SDL. A
// desktop that cannot do a thing answers false (Wayland gives clients no shape and no
// stacking order, and moves a window only when SDL's hit test asks at the press).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window.h"

// Cuts the window to the union of rectangles in client coordinates; an empty list gives the
// whole window back. False when the desktop cannot shape windows (the window keeps its shape).
bool PlatformSetWindowShape(PlatformWindow window, const std::vector<PlatformRect>& rects);
// The rectangles of the window's shape as last set (empty: unshaped).
std::vector<PlatformRect> PlatformGetWindowShape(PlatformWindow window);

// Draws attention to the window's taskbar entry: count above 0 until the window gets the
// focus, 0 stops it. The interval is the system's own here.
void PlatformFlashWindow(PlatformWindow window, int32_t count, int32_t intervalMs);

enum PlatformStacking : uint8_t {
    PLATFORM_STACK_TOP = 0,      // above the other windows (without taking the focus)
    PLATFORM_STACK_BOTTOM = 1,   // below every other window
    PLATFORM_STACK_BEHIND = 2,   // just below the reference window
};
// Moves the window in the stacking order; false when the desktop does not let programs do it.
bool PlatformRestackWindow(PlatformWindow window, PlatformStacking order, PlatformWindow reference);

// Maximises the window or gives it its earlier size back (the window then reports
// PLATFORM_EVENT_MAXIMIZED or PLATFORM_EVENT_RESTORED).
void PlatformMaximizeWindow(PlatformWindow window, bool maximize);
// Whether the window may be maximised by the user; a refused maximise is undone at once and
// still reported as PLATFORM_EVENT_MAXIMIZED, so the engine sees the request.
void PlatformSetWindowMaximizable(PlatformWindow window, bool allowed);
bool PlatformIsWindowMaximized(PlatformWindow window);

// Starts moving the window as a drag of its caption would, for a left press at client position
// (x, y) that the engine chose to give to the system: the desktop then moves the window with
// the pointer until the button is released, and the window reports the button's release as
// PLATFORM_EVENT_MOUSE_UP (the press never ends in the window itself). False when the desktop
// does not let a program start a move (the press then stays the window's own).
bool PlatformBeginWindowDrag(PlatformWindow window, int32_t x, int32_t y);
// Where the desktop itself decides at the press whether a press moves the window (under
// Wayland, through SDL's hit test, the press then never reaches the window), it asks this
// test: true when a left press at client position (x, y) of the window moves it. Null (the
// start): no press does. Called on the thread that pumps the events, during the pump.
using PlatformDragTest = bool (*)(PlatformWindow window, int32_t x, int32_t y);
void PlatformSetWindowDragTest(PlatformDragTest test);
PlatformDragTest PlatformWindowDragTest();
