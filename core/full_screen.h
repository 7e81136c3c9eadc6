// Full screen of the main window and the display modes. Full screen either keeps the desktop's
// mode and covers the display with a borderless window, or, when the user settings ask for it
// (UserSettingsView().fullScreenChangesMode), switches the display to the smallest mode of the desktop's shape
// and depth that holds the logical picture. Leaving full screen puts the window back exactly
// where and as large as it was. This file also finds the display that holds the main window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/display.h"
#include "platform/window.h"

// At most this many modes of a display are looked at.
constexpr int32_t DISPLAY_MODE_LIST_MAX = 10000;
constexpr int32_t DISPLAY_NAME_SIZE = 64;

// Switches the main window to full screen (the low byte of on non-zero) or back. 1 when it
// switched, 0 when it already was in that state, has no window, or the switch failed (the
// window is then in window mode).
int SetFullScreen(int64_t on);

// Window 0 into full screen: 0, or -1 when the display refused (window mode is then back).
int SwitchToFullScreen(int window);
// Window 0 back to window mode at its earlier place, size and picture fit. 0.
int SwitchToWindowMode(int window);
// Puts the window into the full-screen state the setting asks for at g_display.clientWidth x
// g_display.clientHeight. 0, or -1 after the failure was told (window mode is then back).
int ChangeToFullScreenMode(int window, const char* displayName, int32_t displayNumber);
// The platform part of leaving full screen: the display's desktop mode, the window's frame,
// place and size, and the end of a stretch that full screen interrupted. 0.
int RestoreWindowModeNoDirectX(int window);

// The number of the display holding the window (0 when unknown); sets g_display.monitorX/Y and
// g_display.monitorWidth/Height (left as they were when the display cannot be found) and copies the
// display's name into name (capacity bytes) when given.
int32_t FindWindowDisplay(PlatformWindow window, char* name, size_t capacity);

// The smallest mode whose shape (width x 1000 / height) is the desktop's, that holds the
// logical size and has the wanted depth. False when none does (or the desktop has no shape).
bool ChooseFullScreenMode(const PlatformDisplayMode* modes, int32_t count, int32_t desktopW, int32_t desktopH,
                          int32_t logicalW, int32_t logicalH, int32_t bitsPerPixel, PlatformDisplayMode* chosen);
// The first mode of exactly that size and depth.
bool FindDisplayMode(const PlatformDisplayMode* modes, int32_t count, int32_t width, int32_t height,
                     int32_t bitsPerPixel, PlatformDisplayMode* found);
