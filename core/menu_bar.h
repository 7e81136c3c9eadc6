// Menus made from the menu definitions tree: the window menu bar (menu set 0), the popup menu
// (set 1) and the tray menu (set 2). A set is built from a subtree at the moment a command
// asks for it and kept as it was built, so later changes to the tree show only when the set is
// built again. The platform shows the sets (platform/menu.h): the bar as a strip above the
// window's picture, the popups when the frame step opens them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/menu.h"
#include "platform/window.h"

struct ObjectNode;

constexpr int MENU_SET_COUNT = 3;
constexpr size_t MENU_CAPTION_MAX = 260;

// The payload of a menu-tree node.
struct MenuItem {
    std::string caption;  // empty: a separator
    uint8_t shown = 1;
    int16_t enabled = 256;
    uint8_t ticked = 0;
    int64_t commandId = 0;
};

// The menus' own state: the node each set was last built from and the popup the frame step
// opens at its end. ResetMenuState forgets both (start-up, tests).
struct MenuState {
    ObjectNode* setNodes[MENU_SET_COUNT] = {};  // 0 bar, 1 popup, 2 tray; null when none
    uint8_t popupSet = 0;                       // 0 none, 1 popup menu, 2 tray menu
    int32_t popupX = 0, popupY = 0;             // where it opens, in the main window's picture
};
extern MenuState g_menus;
void ResetMenuState();
// Remembers node as the one set 1 (popup) or 2 (tray) is built from.
inline void SetMenuSetNode(int set, ObjectNode* node) {
    if (set >= 0 && set < MENU_SET_COUNT) g_menus.setNodes[set] = node;
}
// Takes the popup the frame step must open at its end: false when none was asked for.
inline bool TakePopupRequest(uint8_t* set, int32_t* x, int32_t* y) {
    if (!g_menus.popupSet) return false;
    *set = g_menus.popupSet;
    *x = g_menus.popupX;
    *y = g_menus.popupY;
    g_menus.popupSet = 0;
    return true;
}

// Attaches a new MenuItem to node (caption cut to 260 bytes); null for a null node.
MenuItem* CreateMenuPayload(ObjectNode* node, const char* caption);
// The MenuItem of a menu-tree node, or null.
MenuItem* NodeMenuItem(const ObjectNode* node);
// A caption cut to MENU_CAPTION_MAX bytes on a character boundary.
std::string MenuCaption(const char* text);
void DeleteMenuNode(ObjectNode* node);
void DeleteMenuChildren(ObjectNode* node);
void DeleteMenuGroup(ObjectNode* node);
// Registers the menu tree's payload constructor (start-up, before the trees are built).
void RegisterMenuTreePayload();
// Asks the frame step to open popup set 1 or 2 at (x, y) of the main window's picture once the
// frame is drawn.
void RequestPopupMenu(int set, int32_t x, int32_t y);
constexpr int32_t MENU_SET_MAX_MENUS = 127;  // menus (the top one and every submenu) in one set

// The built menu sets and the windows that show them. One record; ResetMenuBar forgets it all
// (start-up; the menu window is destroyed by DestroyMenuWindow, not here).
struct MenuBarState {
    int32_t handleCount = 0;                         // menus used so far while a set is being built
    int32_t barHeight = PLATFORM_MENU_BAR_HEIGHT;    // height of a menu bar strip
    uint8_t windowShown = 0;                         // the full-screen menu bar is showing
    // The full-screen menu window: a borderless window on top that carries menu set 0 at the top
    // edge of the screen while the main window covers it (0 before CreateMenuWindow).
    PlatformWindow window = 0;
    PlatformWindow barWindow = 0;                    // the game window that shows set 0 as its bar
    // The items of each built set: set 0 the bar's entries, sets 1 and 2 the popup's rows.
    std::vector<PlatformMenuItem> setItems[MENU_SET_COUNT];
};
extern MenuBarState g_menuBar;
void ResetMenuBar();

// Builds menu set 0 from the node at the (absolute) menu path and gives it to window as its
// menu bar; an empty path removes the bar. 0, or -1 when the path names no menu node (101250,
// fatal, with commandName and the path) or the set ran out of menus (the bar is then left off).
int BuildMenuBar(const char* menuPath, PlatformWindow window, const char* commandName);
// Appends one menu's rows made from node's shown children to out, submenus built in turn.
// 0, or -1 when the set runs out of menus.
int BuildSubMenu(int set, const ObjectNode* node, std::vector<PlatformMenuItem>* out);
// Builds popup set 1 or 2 afresh from node's children (what was built stays when the set runs
// out of menus).
void BuildPopupMenuSet(int set, const ObjectNode* node);
// Forgets a set's menus; set 0 also leaves the window it was the bar of.
void DestroyMenus(int set);
// Start-up (after the main window): the bar height and the hidden full-screen menu window.
void CreateMenuWindow();
// Shutdown and tests: destroys the menu window.
void DestroyMenuWindow();
// Every frame: in full screen the menu window shows while the main window's mouse is within
// the bar's height of the top edge, and hides (the main window painted again) when it leaves.
void UpdateFullScreenMenuBar();
// An event of the menu window: its chosen item becomes the menu command. True when the event
// was the menu window's.
bool HandleMenuWindowEvent(const struct PlatformEvent& event);
// Opens popup set 1 or 2 at (x, y) of the main window's client area and waits for the user.
// The chosen command id, 0 when nothing was chosen.
int32_t TrackPopupMenuSet(int set, int32_t x, int32_t y);
