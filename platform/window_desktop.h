// What a game window may ask of the desktop beyond its picture: a shape cut from a picture,
// drawing the taskbar's attention, its place in the stacking order, maximising, and areas that
// move the window when dragged. On X11 the shape is the X Shape extension and the stacking
// order is set on the X server; the rest goes through SDL. A desktop that cannot do a thing
// answers false (Wayland gives clients no shape and no stacking order).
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
// How many times attention was asked for (tests).
int32_t PlatformWindowFlashCount(PlatformWindow window);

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

// Areas that move the window like its caption when the left button drags them: a mask of
// maskWidth x maskHeight bytes (non-zero: drags) laid over the client rectangle (x, y, width,
// height), scaled to it. An empty mask takes the areas away.
void PlatformSetWindowDragMask(PlatformWindow window, const std::vector<uint8_t>& mask, int32_t maskWidth,
                               int32_t maskHeight, const PlatformRect& area);
// True when a left press at client position (x, y) would drag the window.
bool PlatformWindowDragsAt(PlatformWindow window, int32_t x, int32_t y);
