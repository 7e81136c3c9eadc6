// The menu definitions: a tree of named items (caption, shown, enabled, tick, command id) that
// scripts build, query and delete, and from which the menu bar, the popup menu and the tray
// menu are made; and the tray icon command. The popup and tray menus are built when the
// command asks for them and opened by the frame step (core/menu_bar.h); the tray icon itself
// is core/tray_icon.h's.
#include <cstring>

#include "base/error_codes.h"
#include "core/display.h"
#include "commands/command_util.h"
#include "commands/platform_commands.h"
#include "core/app_window.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "image/layers/layer.h"
#include "platform/window.h"
#include "render/present.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "core/menu_bar.h"
#include "core/tray_icon.h"

namespace {

// Resolves a menu path argument: the kind (0 leaf, 1 group, -1 after a report) and the node.
int ResolveMenuPath(const CommandCall& call, int id, char* path, ObjectNode** node, int mode) {
    // The path is normalised against the current menu path into the caller's buffer, so it is
    // filled even when no node is found; CmdMenuItem then creates the node from it. A negative
    // mode looks for the kind the path itself spells, group or leaf.
    const int kind = NormalizeObjectPath(path, call.Text(id), TreeCurrentPath(TREE_MENUS), 0);
    if (kind < 0) return -1;
    *node = FindObjectByPath(TreeRoot(TREE_MENUS), path, mode < 0 ? (kind == 1 ? 1 : 0) : mode);
    return kind;
}

}  // namespace

// Creates the item when its path finds no node, otherwise changes just the arguments given. A new
// item needs both a caption (argument 1) and an order key (argument 2); an existing one needs
// neither.
int32_t CmdMenuItem(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MENU_ITEM)) return -1;
    char path[OBJECT_PATH_SIZE];
    ObjectNode* node = nullptr;
    const int kind = ResolveMenuPath(call, 0, path, &node, -1);
    if (kind < 0) return -1;
    int64_t key = -1;
    if (call.Present(2)) {
        // Relative operators work from the node's present key cut to 32 bits, or from 1 for a new
        // item: adding 5 to a new item gives 6.
        const int64_t base = node ? int64_t(int32_t(uint32_t(uint64_t(node->orderKey)))) : 1;
        const int64_t v = call.Int(2);
        int64_t k = base;
        switch (call.Operator(2)) {
            case 0: k = v; break;
            case 1: k = base + v; break;
            // Subtracting, multiplying and dividing keep the key at 1 or more: 10 minus 15 gives
            // 1, not -5. Setting and adding have no such floor, and a division by 0 keeps the old
            // key.
            case 2: k = std::max<int64_t>(1, base - v); break;
            case 3: k = std::max<int64_t>(1, base * v); break;
            case 4: k = v == 0 ? base : std::max<int64_t>(1, base / v); break;
            default: break;
        }
        // The key wraps to a signed 32-bit number, so 4294967297 becomes 1.
        key = int32_t(uint32_t(uint64_t(k)));
        if (node) ReorderObjectNode(node, key);
    }
    if (!node) {
        if (!call.Present(1)) {
            ReportScriptErrorFmt(ERR_MENU_NO_CAPTION, 1, CommandName(CMD_MENU_ITEM), call.Text(0));
            return -1;
        }
        // -1 marks a key that was not given, so a new item whose key comes to -1 is refused too.
        if (key == -1) {
            ReportScriptErrorFmt(ERR_NO_ORDER_KEY, 1, CommandName(CMD_MENU_ITEM));
            return -1;
        }
        node = CreateObjectNode(TreeRoot(TREE_MENUS), path, kind == 1 ? 1 : 0, key);
        if (!node || !CreateMenuPayload(node, call.Text(1))) return -1;
    } else if (call.Present(1)) {
        if (MenuItem* item = NodeMenuItem(node)) item->caption = MenuCaption(call.Text(1));
    }
    MenuItem* item = NodeMenuItem(node);
    if (!item) return -1;
    // Values are narrowed as they are stored: 256 for shown becomes 0.
    if (call.Present(3)) item->shown = uint8_t(call.Int(3));
    if (call.Present(4)) item->enabled = int16_t(uint16_t(call.Int(4)));
    if (call.Present(5)) item->ticked = uint8_t(call.Int(5));
    if (call.Present(6)) item->commandId = call.Int(6);
    return 0;
}

// Opens the popup menu at the cursor, using menu set 1. A missing node or a value other than 1
// does nothing and still succeeds.
int32_t CmdMenuShow(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MENU_SHOW)) return -1;
    char path[OBJECT_PATH_SIZE];
    ObjectNode* node = nullptr;
    if (ResolveMenuPath(call, 0, path, &node, 2) < 0) return -1;
    if (!node || !call.Present(1) || call.Int(1) != 1) return 0;
    SetMenuSetNode(1, node);
    BuildPopupMenuSet(1, node);
    // Without a main window the cursor counts as 0, 0. Taking off the screen offset turns a window
    // position into one in the game picture: x 300 with an offset of 80 gives 220.
    int32_t x = 0, y = 0;
    if (g_gameWindows.list[0] && g_gameWindows.list[0]->handle) PlatformGetCursorInWindow(g_gameWindows.list[0]->handle, &x, &y);
    RequestPopupMenu(1, x - g_display.screenOffsetX, y - g_display.screenOffsetY);
    return 0;
}

int32_t CmdMenuDelete(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MENU_DELETE)) return -1;
    char path[OBJECT_PATH_SIZE];
    ObjectNode* node = nullptr;
    const int kind = ResolveMenuPath(call, 0, path, &node, -1);
    if (kind < 0) return -1;
    // Deleting a missing item succeeds, and the root of the menu tree is never deleted.
    if (!node || node == TreeRoot(TREE_MENUS)) return 0;
    if (kind == 1) DeleteMenuGroup(node);
    else DeleteMenuNode(node);
    return 0;
}

// Answers one question about the item at path argument 1 into the variable of argument 0.
int32_t CmdMenuQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MENU_QUERY)) return -1;
    char path[OBJECT_PATH_SIZE];
    ObjectNode* node = nullptr;
    if (ResolveMenuPath(call, 1, path, &node, -1) < 0) return -1;
    const MenuItem* item = NodeMenuItem(node);
    if (!item) {
        StoreEmptyAnswer(call, 0);
        return 0;
    }
    // The first id present in this order is answered and the rest are ignored: with 5 and 2 both
    // given, shown is stored and the caption is not.
    static const int ORDER[] = {3, 5, 6, 4, 7, 8, 2};
    for (int id : ORDER) {
        if (!call.Present(id)) continue;
        switch (id) {
            // Reaching this point means the item exists, so the answer is 1.
            case 3: StoreAnswerInt(call, 0, 1); break;
            case 5: StoreAnswerInt(call, 0, item->shown); break;
            case 6: StoreAnswerInt(call, 0, item->enabled); break;
            case 4: StoreAnswerInt(call, 0, node->orderKey); break;
            case 7: StoreAnswerInt(call, 0, item->ticked); break;
            case 8: StoreAnswerInt(call, 0, item->commandId); break;
            case 2:
                // A variable that is not a string keeps its value.
                if (AnswerType(call, 0) == VAR_TYPE_STRING)
                    SetStringElement(call.Variable(0), call.Element(0), item->caption.data(), item->caption.size());
                break;
        }
        break;
    }
    return 0;
}

// Handles the icon layer, tip, icon and tray menu in that order, each from its own optional
// argument.
int32_t CmdTrayIcon(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_TRAY_ICON)) return -1;
    const Layer* iconLayer = nullptr;
    if (call.Present(2)) {
        char path[OBJECT_PATH_SIZE];
        if (NormalizeObjectPath(path, call.Text(2), TreeCurrentPath(TREE_LAYERS), 0) < 0) return -1;
        iconLayer = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), path, 2));
        // A layer that is not found ends the command before the tip, icon or menu is touched.
        if (!iconLayer) return 0;
    }
    if (call.Present(1)) {
        const char* tip = call.Text(1);
        SetTrayIconTip(tip);
    }
    if (call.Present(0) && call.Int(0) != 1) RemoveTrayIcon();
    if (call.Present(0) && call.Int(0) == 1) {
        // The picture must be exactly TRAY_ICON_SIDE on both sides and hold pixels. Otherwise a
        // message is shown and the icon is still added, with null for its picture.
        const bool fits = iconLayer && iconLayer->width == TRAY_ICON_SIDE && iconLayer->height == TRAY_ICON_SIDE &&
                          iconLayer->pixels;
        if (iconLayer && !fits)
            ShowMessageF("", SjisText("ICON ERR.\r\nレイヤサイズが %dx%d ではありません。"), TRAY_ICON_SIDE,
                         TRAY_ICON_SIDE);
        AddTrayIcon(fits ? iconLayer->pixels : nullptr);
    }
    // The tray menu is set 2 and is built whatever argument 0 says; a missing node leaves that set
    // as it was.
    if (call.Present(3)) {
        char path[OBJECT_PATH_SIZE];
        ObjectNode* node = nullptr;
        if (ResolveMenuPath(call, 3, path, &node, 2) < 0) return -1;
        if (node) {
            SetMenuSetNode(2, node);
            BuildPopupMenuSet(2, node);
        }
    }
    return 0;
}
