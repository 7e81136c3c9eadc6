// The tray icon's state and its clicks. A click brings the main window forward and repaints
// it; the menu request also opens the tray menu where the pointer is, in the coordinates of
// the main window's picture, as the popup menu command does.
#include "core/tray_icon.h"

#include "base/error_report.h"
#include "base/sjis.h"
#include "core/app_window.h"
#include "core/display.h"
#include "core/menu_bar.h"
#include "platform/events.h"
#include "platform/tray.h"
#include "platform/window.h"

TrayIconState g_trayIcon;

void ResetTrayIconState() {
    RemoveTrayIcon();
    g_trayIcon = TrayIconState{};
}

void AddTrayIcon(const uint8_t* bgra) {
    if (bgra)
        PlatformSetTrayIcon(g_trayIcon.tip.c_str(), bgra, TRAY_ICON_SIDE, TRAY_ICON_SIDE, TRAY_ICON_SIDE * 4);
    else
        PlatformSetTrayIcon(g_trayIcon.tip.c_str(), nullptr, 0, 0, 0);
    g_trayIcon.added = 1;
}

void RemoveTrayIcon() {
    if (!g_trayIcon.added) return;
    g_trayIcon.added = 0;
    PlatformRemoveTrayIcon();
}

bool HandleTrayEvent(const PlatformEvent& e) {
    if (e.type != PLATFORM_EVENT_TRAY_ACTIVATE && e.type != PLATFORM_EVENT_TRAY_MENU) return false;
    if (!g_trayIcon.added) return true;  // a click that raced the removal
    AppWindow* w0 = g_gameWindows.list[0];
    if (!w0 || !w0->handle) return true;
    ActivateAppWindow(0);
    if (g_windowCallouts.redrawWindow) g_windowCallouts.redrawWindow(0);
    int32_t originX = 0, originY = 0;
    PlatformGetWindowPosition(w0->handle, &originX, &originY);
    RequestPopupMenu(2, e.x - originX - g_display.screenOffsetX, e.y - originY - g_display.screenOffsetY);
    return true;
}
