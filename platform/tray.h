// The notification-area icon: one icon per process, with a tip text and a small picture, that
// tells the engine when the user activates it or asks for its menu. On the Linux desktops it
// is a StatusNotifierItem on the session D-Bus: the desktop's StatusNotifierWatcher lists it
// and its host (the panel) draws it. This works the same under every backend, since the bus
// has nothing to do with the display; a process without a session bus keeps the icon's state
// and shows nothing.
#pragma once

#include <cstdint>

// Adds the icon or updates it in place: the tip (Shift-JIS, converted here) and a BGRA picture
// (4 bytes a pixel, top-down, stride bytes a row; null, or an empty size, for the program's
// themed icon). The user's clicks arrive as PLATFORM_EVENT_TRAY_ACTIVATE (a single left
// click) and PLATFORM_EVENT_TRAY_MENU (the menu asked for) (platform/events.h) with the
// pointer's desktop position, held within PLATFORM_MAX_DESKTOP_COORD. Returns
// false when there is no session bus to put the icon on. Whether a panel shows it is the
// watcher's answer (PlatformTrayIconListed): an icon added before any watcher runs is offered
// again when one starts.
bool PlatformSetTrayIcon(const char* tipSjis, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride);

// Takes the icon away (leaves the bus); no effect when there is none. Also done by PlatformStop.
void PlatformRemoveTrayIcon();

// True once a StatusNotifierWatcher has accepted the current icon.
bool PlatformTrayIconListed();

// Inside platform/: serves the icon's bus requests that have arrived (never blocks) and takes
// the next click event; false when none is waiting. Called by PlatformPollEvent.
struct PlatformEvent;
bool PlatformPumpTray(PlatformEvent* event);
