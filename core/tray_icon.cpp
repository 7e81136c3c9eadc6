// The tray icon's state and its clicks. A single click brings the main window forward and
// repaints it; a double click or a menu request does the same, marks the whole picture for the
// next frame and opens the tray menu where the pointer is, in the coordinates of the main
// window's picture, as the popup menu command does.
#include "core/tray_icon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/sjis.h"
#include "core/app_window.h"
#include "core/display.h"
#include "core/menu_bar.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "script/variables.h"

TrayIconState g_trayIcon;

void ResetTrayIconState() {
    RemoveTrayIcon();
    g_trayIcon = TrayIconState{};
}

void SetTrayIconTip(const char* tip) {
    g_trayIcon.tip.assign(tip, BoundedTextLength(tip, std::strlen(tip), TRAY_TIP_MAX));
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

namespace {

// A single click completes a pending one into a double click when it comes soon enough and
// close enough; a double click starts no new pair.
bool IsDoubleClick(const PlatformEvent& e) {
    const uint32_t now = PlatformTimeMs();
    const bool doubled = g_trayIcon.clickPending && now - g_trayIcon.clickTime <= TRAY_DOUBLE_CLICK_MS &&
                         std::llabs(int64_t(e.x) - g_trayIcon.clickX) <= TRAY_DOUBLE_CLICK_SLOP &&
                         std::llabs(int64_t(e.y) - g_trayIcon.clickY) <= TRAY_DOUBLE_CLICK_SLOP;
    g_trayIcon.clickPending = doubled ? 0 : 1;
    g_trayIcon.clickTime = now;
    g_trayIcon.clickX = e.x;
    g_trayIcon.clickY = e.y;
    return doubled;
}

int32_t ToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

bool HandleTrayEvent(const PlatformEvent& e) {
    if (e.type != PLATFORM_EVENT_TRAY_ACTIVATE && e.type != PLATFORM_EVENT_TRAY_MENU) return false;
    if (!g_trayIcon.added) return true;  // a click that raced the removal
    AppWindow* w0 = g_gameWindows.list[0];
    if (!w0 || !w0->handle) return true;
    const bool menu = e.type == PLATFORM_EVENT_TRAY_MENU || IsDoubleClick(e);
    ActivateAppWindow(0);
    if (!menu) {
        if (g_windowCallouts.redrawWindow) g_windowCallouts.redrawWindow(0);
        return true;
    }
    if (g_windowCallouts.markWholePicture) g_windowCallouts.markWholePicture(0);
    // The pointer is a desktop position from another program: the sums are taken in 64 bits.
    int32_t originX = 0, originY = 0;
    PlatformGetWindowPosition(w0->handle, &originX, &originY);
    RequestPopupMenu(2, ToInt32(int64_t(e.x) - originX - g_display.screenOffsetX),
                     ToInt32(int64_t(e.y) - originY - g_display.screenOffsetY));
    return true;
}
