// The game's icon in the notification area: whether it is added, its tip, and what a click on
// it does (the main window comes to the front and the tray menu, menu set 2, opens at the
// pointer). The platform puts it on the desktop (platform/tray.h).
#pragma once

#include <cstdint>
#include <string>

struct PlatformEvent;

constexpr size_t TRAY_TIP_MAX = 63;
constexpr int32_t TRAY_ICON_SIDE = 16;

// The tray icon's state. ResetTrayIconState takes the icon away and forgets the tip.
struct TrayIconState {
    uint8_t added = 0;     // the icon is in the notification area
    std::string tip;       // the tip text last given, at most TRAY_TIP_MAX bytes (Shift-JIS)
};
extern TrayIconState g_trayIcon;
void ResetTrayIconState();

// Adds the icon or updates it in place with the staged tip and a TRAY_ICON_SIDE square BGRA
// picture (null: the program's icon).
void AddTrayIcon(const uint8_t* bgra);
// Takes the icon away when it is added (the main window's end, the tray command).
void RemoveTrayIcon();
// A click on the icon: true when the event was the tray's.
bool HandleTrayEvent(const PlatformEvent& event);
