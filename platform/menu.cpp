// The menu service's entry points: argument checks, the window menu bars kept in the window
// table, and the frame picture. The running backend shows popups and bars: the drawn menus of
// the SDL backend are in sdl/menu_sdl.cpp, the answered ones of the headless backend in
// headless/menu_headless.cpp.
#include <cstring>
#include <mutex>

#include "platform/backend.h"
#include "platform/menu_draw.h"
#include "platform/platform.h"

int32_t PlatformTrackPopupMenu(PlatformWindow owner, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y) {
    if (items.empty()) return 0;
    // Held for the whole popup: its loop is the one event pump while it is open.
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformBackendOps* ops = PlatformRunningBackend();
    // The backend adds the owner's place on the desktop to a position the script chose.
    return ops ? ops->trackPopupMenu(owner, items, ClampDesktopCoord(x), ClampDesktopCoord(y)) : 0;
}

void PlatformSetWindowMenuBar(PlatformWindow window, const std::vector<PlatformMenuItem>& items) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return;
    int32_t oldBar = MenuBarHeightOf(w);
    w->menuBar = items;
    if (const PlatformBackendOps* ops = PlatformRunningBackend()) ops->menuBarChanged(w, oldBar);
}

int32_t PlatformWindowMenuBarHeight(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    return MenuBarHeightOf(PlatformRecordOf(window));
}

std::vector<uint8_t> PlatformGetWindowFramePicture(PlatformWindow window, int32_t* width, int32_t* height) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    *width = *height = 0;
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return {};
    int32_t bar = MenuBarHeightOf(w);
    std::vector<uint8_t> frame(static_cast<size_t>(w->width) * static_cast<size_t>(w->height + bar) * 4);
    if (bar) DrawMenuBar(MenuCanvas{frame.data(), w->width, bar}, w->menuBar, -1);
    PlatformSyncPicture(w);
    if (!w->picture.empty()) std::memcpy(frame.data() + static_cast<size_t>(bar) * w->width * 4, w->picture.data(), w->picture.size());
    *width = w->width;
    *height = w->height + bar;
    return frame;
}
