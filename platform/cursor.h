// The mouse cursor over the game windows: shown or hidden, its shape (a system shape or a
// picture with a hotspot) and its position. Under the headless backend every change is kept
// in memory for tests, and a moved cursor becomes the injected cursor position.
#pragma once

#include <cstdint>

#include "platform/window.h"

enum PlatformCursorShape : int32_t {
    PLATFORM_CURSOR_ARROW = 0,
    PLATFORM_CURSOR_IBEAM,
    PLATFORM_CURSOR_WAIT,
    PLATFORM_CURSOR_CROSS,
    PLATFORM_CURSOR_UP_ARROW,     // drawn by the engine (no system counterpart)
    PLATFORM_CURSOR_SIZE_NWSE,
    PLATFORM_CURSOR_SIZE_NESW,
    PLATFORM_CURSOR_SIZE_WE,
    PLATFORM_CURSOR_SIZE_NS,
    PLATFORM_CURSOR_SIZE_ALL,
    PLATFORM_CURSOR_NO,
    PLATFORM_CURSOR_HAND,
    PLATFORM_CURSOR_APP_STARTING,
    PLATFORM_CURSOR_HELP,         // drawn by the engine (no system counterpart)
    PLATFORM_CURSOR_SHAPE_COUNT,
    PLATFORM_CURSOR_PICTURE = 100,  // what PlatformCursorShapeNow answers after a picture cursor
};

// Shows or hides the cursor over every game window.
void PlatformShowCursor(bool show);
bool PlatformIsCursorShown();

// Sets a system shape for every game window; a value outside the list gives the arrow.
void PlatformSetCursorShape(int32_t shape);

// What became of a picture cursor: made and in use, or which step failed (the current cursor
// then stays).
enum PlatformCursorPictureResult : int32_t {
    PLATFORM_CURSOR_PICTURE_MADE = 0,
    PLATFORM_CURSOR_PICTURE_BAD = 1,      // no cursor picture could be made of it (empty, too large, no memory)
    PLATFORM_CURSOR_PICTURE_REFUSED = 2,  // the system refused to make a cursor of the picture
};
// Makes a cursor from a BGRA picture (4 bytes a pixel, top-down, stride bytes a row; alpha
// shapes the cursor) with its hotspot, and uses it. A picture that is empty or larger than
// PLATFORM_MAX_WINDOW_SIDE a side is BAD.
PlatformCursorPictureResult PlatformSetCursorPicture(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                                                     int32_t hotX, int32_t hotY);

// The shape in use: a PlatformCursorShape, or PLATFORM_CURSOR_PICTURE.
int32_t PlatformCursorShapeNow();

// Moves the cursor to a client position of window (may lie outside the client area).
void PlatformWarpCursor(PlatformWindow window, int32_t x, int32_t y);

// The cursor's position on the desktop, wherever it is (the headless backend: the injected
// position a test set); false (x and y 0) when no backend can tell.
bool PlatformGetCursorOnDesktop(int32_t* x, int32_t* y);

// Releases the cursors made here (backend stop and tests); the arrow is shown again.
void PlatformResetCursor();
