// The menus the platform draws itself: layout and software drawing of popup menus and menu
// bars into BGRA pictures, with captions in the platform's own text (platform/ui_text.h).
// Internal to platform/; both backends use it (the SDL one to show the menus, the headless one
// for the window's frame picture), so what a test reads back is what a user sees.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/menu.h"
#include "platform/ui_text.h"

using MenuCanvas = UiCanvas;

// Rows of a popup: the top and height of each item, and the popup's whole size.
struct MenuPopupLayout {
    int32_t width = 0, height = 0;
    std::vector<int32_t> rowTop, rowHeight;
};

MenuPopupLayout LayoutMenuPopup(const std::vector<PlatformMenuItem>& items);
// Draws a popup (frame, rows, ticks, submenu marks) with row hot highlighted (-1: none).
void DrawMenuPopup(const MenuCanvas& canvas, const std::vector<PlatformMenuItem>& items, const MenuPopupLayout& layout,
                   int32_t hot);
// The row under y (popup coordinates), or -1.
int32_t MenuPopupRowAt(const MenuPopupLayout& layout, int32_t x, int32_t y);
// True when the row can be chosen or opened (not a separator, enabled).
bool MenuRowSelectable(const PlatformMenuItem& item);

// The left edges of the bar's entries, with one more edge after the last entry.
std::vector<int32_t> LayoutMenuBar(const std::vector<PlatformMenuItem>& items);
// Draws a bar PLATFORM_MENU_BAR_HEIGHT high across the canvas's first rows, entry hot
// highlighted (-1: none).
void DrawMenuBar(const MenuCanvas& canvas, const std::vector<PlatformMenuItem>& items, int32_t hot);
// The bar entry under x, or -1.
int32_t MenuBarEntryAt(const std::vector<PlatformMenuItem>& items, int32_t x);
