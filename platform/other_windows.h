// Other programs' windows around a display-mode change: a mode change makes the desktop move
// and shrink them to fit, so their places are taken before and given back after. On X11 the
// windows are the window manager's client list (EWMH _NET_CLIENT_LIST), or without a window
// manager the root's mapped, named children. Wayland lets no program move another's windows,
// and the headless backend has none: there nothing is saved.
#pragma once

#include "platform/window.h"

// Keeps the place and size of every other visible, named top-level window (at most 1024; the
// engine's own windows are left out). Returns how many were kept.
int32_t PlatformSaveOtherWindowPlacements();
// Puts every kept window that still exists back at its place and size, then forgets them.
// Returns how many were put back.
int32_t PlatformRestoreOtherWindowPlacements();
