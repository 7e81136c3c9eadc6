// Windows of other programs that the engine draws into: the screen-saver preview area that a
// settings program hands over by its native window id.
#pragma once

#include <cstdint>

#include "platform/window.h"

// Adopts the window of another program named by its native id: under SDL on X11 the X window
// id; the headless backend takes any id from 1 to 2^32 - 1 as a 152 x 112 window and writes
// "quaven-headless: foreign window ID adopted (W x H)". Returns a handle whose client size is
// that window's size, usable with PlatformPresent, PlatformClearWindow, PlatformGetWindowPicture
// and PlatformDestroyWindow (which lets the window go without destroying it), or 0 when the id
// names no window the engine can draw into.
PlatformWindow PlatformAdoptForeignWindow(uint64_t nativeId);

// False once the program that owns the adopted window has destroyed it. Under SDL on X11 an X
// error about the window (it vanished while being drawn) also counts as gone rather than ending
// the process.
bool PlatformForeignWindowAlive(uint64_t nativeId);

// Inside platform/: opens the native side for PlatformAdoptForeignWindow, filling the record's
// native pointer, client size and position; false when there is no such window.
struct PlatformWindowRecord;
bool PlatformOpenForeignWindow(uint64_t nativeId, PlatformWindowRecord* w);
// Inside platform/: fetches every outstanding X error about foreign windows while the engine's
// error handler is installed; called after a window goes and before the video system ends.
void PlatformSettleForeignWindowErrors();
