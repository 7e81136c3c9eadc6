// Menus made from the menu definitions tree: the window menu bar (menu set 0), the popup menu
// (set 1) and the tray menu (set 2). A set is built from a subtree at the moment a command
// asks for it and kept as it was built, so later changes to the tree show only when the set is
// built again. The platform shows the sets (platform/menu.h): the bar as a strip above the
// window's picture, the popups when the frame step opens them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/menu.h"
#include "platform/window.h"

struct ObjectNode;

constexpr int MENU_SET_COUNT = 3;
constexpr int32_t MENU_SET_MAX_MENUS = 127;  // menus (the top one and every submenu) in one set

extern int32_t g_menuHandleCount;   // menus used so far while a set is being built
extern int32_t g_menuBarHeight;     // height of a menu bar strip
extern uint8_t g_menuWindowShown;   // the full-screen menu bar is showing
// The items of each built set: set 0 the bar's entries, sets 1 and 2 the popup's rows.
extern std::vector<PlatformMenuItem> g_menuSetItems[MENU_SET_COUNT];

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
// Start-up: the bar height and the full-screen menu state.
void CreateMenuWindow();
// Every frame: keeps the full-screen menu state in step with full screen.
void UpdateFullScreenMenuBar();
// Opens popup set 1 or 2 at (x, y) of the main window's client area and waits for the user.
// The chosen command id, 0 when nothing was chosen.
int32_t TrackPopupMenuSet(int set, int32_t x, int32_t y);
