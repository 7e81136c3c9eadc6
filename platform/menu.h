// Menus: what the engine may ask of the platform about popup menus and window menu bars. The
// engine hands over plain item lists that it built from its own menu definitions; the platform
// shows them, tracks the user's choice and answers with the chosen item's id. Captions are
// Shift-JIS; "&" before a character marks a mnemonic ("&&" is a plain "&") and a tab splits
// the caption from a right-aligned key hint, as menu texts have always been written.
//
// Under SDL the platform draws the menus itself (no native menus exist there): a popup is a
// borderless window on top of everything, a menu bar is a strip above the window's client
// area. The client area keeps its size and its coordinates: the window grows by the strip.
// Under the headless backend nothing is drawn: each popup is written to stderr as one line and
// answered by the policy that tests set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

struct PlatformMenuItem {
    std::string caption;      // Shift-JIS
    int32_t id = 0;           // answered when chosen (0 is never an answer: it means nothing chosen)
    bool enabled = true;      // a disabled item is grey and cannot be chosen
    bool checked = false;     // shown with a tick
    bool separator = false;   // a line between groups; caption, id and children are ignored
    std::vector<PlatformMenuItem> children;  // non-empty: the item opens this submenu
};

// Height of a menu bar strip and of one popup row, in pixels.
constexpr int32_t PLATFORM_MENU_BAR_HEIGHT = 20;

// Shows items as a popup menu with its top-left corner at (x, y) of owner's client area (a
// desktop position when owner is 0) and waits until the user chooses an item or cancels
// (Escape, a click outside, the owner closing). Returns the chosen item's id, 0 when nothing
// was chosen (also for an empty list or a failure to show the menu). Submenus open beside
// their item; disabled items and separators are passed over by the keyboard and cannot be
// chosen. Blocks like a modal box: window events that arrive meanwhile are kept for later.
int32_t PlatformTrackPopupMenu(PlatformWindow owner, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y);

// Gives a window a menu bar made of items (each top-level item an entry of the bar; an entry
// with children opens them as a popup, one without children is chosen at once), or removes
// it with an empty list. The window's client size and client position stay as they are: the
// window grows or shrinks by the strip. A chosen entry reaches the engine as a
// PLATFORM_EVENT_MENU_COMMAND event of that window with the item's id in x; a dismissed
// menu sends nothing.
void PlatformSetWindowMenuBar(PlatformWindow window, const std::vector<PlatformMenuItem>& items);
// The height of the window's menu bar strip (0 without a bar or for a dead handle).
int32_t PlatformWindowMenuBarHeight(PlatformWindow window);

// The window as the screen shows it: the menu bar strip (when it has one) above the client
// picture; width x (strip + client height) BGRA, opaque. Empty for a dead handle.
std::vector<uint8_t> PlatformGetWindowFramePicture(PlatformWindow window, int32_t* width, int32_t* height);
