// Building the menu sets from the menu definitions tree and handing them to the platform: the
// menu bar of a window, and the popup and tray menus that the frame step opens.
#include "core/menu_bar.h"

#include <cstring>
#include <algorithm>
#include <new>

#include "base/error_codes.h"
#include "core/display.h"
#include "core/app_window.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "core/full_screen.h"
#include "platform/events.h"
#include "base/object_tree.h"
#include "script/variables.h"

MenuBarState g_menuBar;
MenuState g_menus;

namespace {

void FreeMenuItem(void* payload) { delete static_cast<MenuItem*>(payload); }

int ConstructMenuTreePayload(ObjectNode* node, int) { return CreateMenuPayload(node, "") ? 0 : -1; }

// Removes a node from whichever menu set remembers it (the set is then empty).
void ForgetMenuSets(ObjectNode* node) {
    for (ObjectNode*& set : g_menus.setNodes)
        for (ObjectNode* n = set; n; n = n->parent)
            if (n == node) { set = nullptr; break; }
}

bool ValidSet(int set) { return set >= 0 && set < MENU_SET_COUNT; }

}  // namespace

void ResetMenuState() { g_menus = MenuState{}; }

void ResetMenuBar() { g_menuBar = MenuBarState{}; }

std::string MenuCaption(const char* text) {
    const size_t n = std::strlen(text);
    return std::string(text, BoundedTextLength(text, n, MENU_CAPTION_MAX));
}

MenuItem* CreateMenuPayload(ObjectNode* node, const char* caption) {
    if (!node) return nullptr;
    MenuItem* item = new (std::nothrow) MenuItem;
    if (!item) {
        ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    item->caption = MenuCaption(caption ? caption : "");
    if (node->payload && node->payloadFree) node->payloadFree(node->payload);
    node->payload = item;
    node->payloadFree = FreeMenuItem;
    return item;
}

MenuItem* NodeMenuItem(const ObjectNode* node) {
    return node && node->payloadFree == FreeMenuItem ? static_cast<MenuItem*>(node->payload) : nullptr;
}

void DeleteMenuNode(ObjectNode* node) {
    if (!node) return;
    ForgetMenuSets(node);
    FreeObjectNode(node);
}

void DeleteMenuChildren(ObjectNode* node) {
    if (!node) return;
    for (ObjectNode* c = node->firstChild; c;) {
        ObjectNode* next = c->next;
        if (c->isGroup) DeleteMenuChildren(c);
        DeleteMenuNode(c);
        c = next;
    }
}

void DeleteMenuGroup(ObjectNode* node) {
    DeleteMenuChildren(node);
    DeleteMenuNode(node);
}

void RegisterMenuTreePayload() { RegisterTreePayloadConstructor(TREE_MENUS, ConstructMenuTreePayload); }

void RequestPopupMenu(int set, int32_t x, int32_t y) {
    if (set != 1 && set != 2) return;
    g_menus.popupSet = uint8_t(set);
    g_menus.popupX = x;
    g_menus.popupY = y;
}

int BuildSubMenu(int set, const ObjectNode* node, std::vector<PlatformMenuItem>* out) {
    if (!ValidSet(set) || !node) return -1;
    const int32_t index = g_menuBar.handleCount++;
    if (index >= MENU_SET_MAX_MENUS) return -1;
    for (const ObjectNode* child = node->firstChild; child; child = child->next) {
        const MenuItem* item = NodeMenuItem(child);
        if (!item || !item->shown) continue;
        PlatformMenuItem row;
        row.id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(item->commandId)));
        row.enabled = item->enabled != 0;
        row.checked = item->ticked == 1;
        if (item->caption.empty()) {
            // A separator, even for a group with children: it is never a submenu.
            row.separator = true;
            row.enabled = false;
            out->push_back(std::move(row));
            continue;
        }
        row.caption = item->caption;
        const bool opensSubmenu = child->isGroup && child->firstChild;
        out->push_back(std::move(row));
        if (opensSubmenu && BuildSubMenu(set, child, &out->back().children) != 0) return -1;
    }
    return 0;
}

void DestroyMenus(int set) {
    if (!ValidSet(set)) return;
    g_menuBar.setItems[set].clear();
    if (set == 0 && g_menuBar.window) PlatformSetWindowMenuBar(g_menuBar.window, {});
    if (set == 0 && g_menuBar.barWindow) {
        PlatformSetWindowMenuBar(g_menuBar.barWindow, {});
        g_menuBar.barWindow = 0;
    }
}

int BuildMenuBar(const char* menuPath, PlatformWindow window, const char* commandName) {
    if (!menuPath || !menuPath[0]) {
        DestroyMenus(0);
        g_menuBar.handleCount = 0;
        if (window) PlatformSetWindowMenuBar(window, {});
        return 0;
    }
    ObjectNode* node = FindObjectByPath(TreeRoot(TREE_MENUS), menuPath, 2);
    if (!node) {
        ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, commandName ? commandName : "", menuPath);
        return -1;
    }
    DestroyMenus(0);
    g_menuBar.handleCount = 0;
    std::vector<PlatformMenuItem> bar;
    if (BuildSubMenu(0, node, &bar) != 0) return 0;  // a bar that could not be built is not attached
    g_menuBar.setItems[0] = std::move(bar);
    // The full-screen menu window carries the same bar.
    if (g_menuBar.window) PlatformSetWindowMenuBar(g_menuBar.window, g_menuBar.setItems[0]);
    if (window) {
        PlatformSetWindowMenuBar(window, g_menuBar.setItems[0]);
        g_menuBar.barWindow = window;
    }
    return 0;
}

void BuildPopupMenuSet(int set, const ObjectNode* node) {
    if (set != 1 && set != 2) return;
    DestroyMenus(set);
    // The set's top menu holds one item whose submenu is the popup: it counts as a menu.
    g_menuBar.handleCount = 1;
    if (node) BuildSubMenu(set, node, &g_menuBar.setItems[set]);
}

void CreateMenuWindow() {
    g_menuBar.barHeight = PLATFORM_MENU_BAR_HEIGHT;
    g_menuBar.windowShown = 0;
    DestroyMenuWindow();
    const AppWindow* w0 = g_gameWindows.list[0];
    const int32_t width = w0 && w0->logicalWidth > 0 ? w0->logicalWidth : 640;
    // The window is the bar strip above a client of one pixel (a client may not be empty).
    g_menuBar.window = PlatformCreateWindow("qvMncl", 0, 0, std::min(width, PLATFORM_MAX_WINDOW_SIDE), 1,
                                        PLATFORM_WINDOW_FRAMELESS | PLATFORM_WINDOW_TOPMOST, false);
    if (g_menuBar.window && !g_menuBar.setItems[0].empty()) PlatformSetWindowMenuBar(g_menuBar.window, g_menuBar.setItems[0]);
}

void DestroyMenuWindow() {
    if (g_menuBar.window) PlatformDestroyWindow(g_menuBar.window);
    g_menuBar.window = 0;
    g_menuBar.windowShown = 0;
}

namespace {

void HideMenuWindow() {
    if (g_menuBar.window) PlatformHideWindow(g_menuBar.window);
    g_menuBar.windowShown = 0;
}

}  // namespace

void UpdateFullScreenMenuBar() {
    AppWindow* w0 = g_gameWindows.list[0];
    if (!g_display.fullScreen || !w0 || !w0->handle) {
        if (g_menuBar.windowShown) HideMenuWindow();
        return;
    }
    int32_t y = w0->mouseY;
    if (y < g_menuBar.barHeight) {
        if (!g_menuBar.windowShown && g_menuBar.window && !g_menuBar.setItems[0].empty()) {
            // At the top edge of the main window's display, as wide as its picture.
            int32_t x0 = 0, y0 = 0, cw = 0, ch = 0;
            PlatformGetWindowPosition(w0->handle, &x0, &y0);
            PlatformGetWindowClientSize(w0->handle, &cw, &ch);
            if (cw > 0) PlatformSetWindowClientSize(g_menuBar.window, cw, 1);
            PlatformSetWindowPosition(g_menuBar.window, x0, y0 + PlatformWindowMenuBarHeight(g_menuBar.window));
            PlatformClearWindow(g_menuBar.window, 0xFFF0F0F0u);
            PlatformShowWindow(g_menuBar.window);
            g_menuBar.windowShown = 1;
        }
        int32_t cx = 0, cy = y;
        if (PlatformGetCursorInWindow(w0->handle, &cx, &cy)) y = cy;
    }
    if (y >= g_menuBar.barHeight && g_menuBar.windowShown) {
        HideMenuWindow();
        // The strip the bar covered shows the picture again.
        if (g_windowCallouts.redrawWindow) g_windowCallouts.redrawWindow(0);
    }
}

bool HandleMenuWindowEvent(const PlatformEvent& e) {
    if (!g_menuBar.window || e.window != g_menuBar.window) return false;
    // Its close is swallowed: the window lives as long as the main window.
    if (e.type == PLATFORM_EVENT_MENU_COMMAND) g_windowRequests.menuCommand = e.x;
    return true;
}

int32_t TrackPopupMenuSet(int set, int32_t x, int32_t y) {
    if (set != 1 && set != 2) return 0;
    AppWindow* w0 = g_gameWindows.list[0];
    return PlatformTrackPopupMenu(w0 ? w0->handle : 0, g_menuBar.setItems[set], x, y);
}
