// The game's icon in the notification area: whether it is added, its tip, and what a click on
// it does. A single click brings the main window to the front and repaints it; a double click
// or a menu request (the right button) also opens the tray menu, menu set 2, at the pointer.
// The platform puts it on the desktop (platform/tray.h).
#pragma once

#include <cstdint>
#include <string>

struct PlatformEvent;

constexpr size_t TRAY_TIP_MAX = 63;
constexpr int32_t TRAY_ICON_SIDE = 16;
// The desktop reports single clicks only; two of them this close in time and place are the
// double click (the times and the square the games were made with).
constexpr uint32_t TRAY_DOUBLE_CLICK_MS = 500;
constexpr int32_t TRAY_DOUBLE_CLICK_SLOP = 2;  // pixels either way from the first click

// The tray icon's state. ResetTrayIconState takes the icon away and forgets the tip.
struct TrayIconState {
    uint8_t added = 0;     // the icon is in the notification area
    std::string tip;       // the tip text last given, at most TRAY_TIP_MAX bytes (Shift-JIS)
    // The single click a second one may complete into a double click.
    uint8_t clickPending = 0;
    uint32_t clickTime = 0;
    int32_t clickX = 0, clickY = 0;
};
extern TrayIconState g_trayIcon;
void ResetTrayIconState();
// Keeps tip (Shift-JIS) as the icon's tip text, cut to TRAY_TIP_MAX bytes on a character boundary.
void SetTrayIconTip(const char* tip);

// Adds the icon or updates it in place with the staged tip and a TRAY_ICON_SIDE square BGRA
// picture (null: the program's icon).
void AddTrayIcon(const uint8_t* bgra);
// Takes the icon away when it is added (the main window's end, the tray command).
void RemoveTrayIcon();
// A click or a menu request on the icon: true when the event was the tray's.
bool HandleTrayEvent(const PlatformEvent& event);
