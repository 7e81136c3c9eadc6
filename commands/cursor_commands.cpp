// The mouse cursor over the main window: shown, hidden or hidden after an idle time, its
// position, and its shape (a system shape or a picture taken from a layer). Visibility changes
// are only requested here and by the input step; ApplyCursorRequest carries out at most one per
// frame.
#include <algorithm>

#include "base/error_report.h"
#include "base/sjis.h"
#include "core/display.h"
#include "commands/platform_commands.h"
#include "core/app_window.h"
#include "core/input.h"
#include "image/layers/layer.h"
#include "platform/cursor.h"
#include "render/present.h"
#include "script/dispatch.h"
#include "base/object_tree.h"

namespace {

// A picture coordinate in game-area pixels (unscaled when either size is unknown).
int32_t ScaleToGameArea(int64_t v, int32_t area, int32_t logical) {
    if (area <= 0 || logical <= 0) return int32_t(v);
    return int32_t(std::clamp<int64_t>(v * area / logical, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t CmdMouse(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MOUSE)) return -1;
    AppWindow* w = g_gameWindows.list[0];
    if (!w) return 0;
    if (call.Present(0)) {
        switch (call.Int(0)) {
            case 0:
                if (g_input.cursorShown == 1) {
                    g_input.cursorRequest = 2;
                    g_input.cursorShown = 0;
                }
                w->autoHidden = 0;
                g_input.cursorAutoHide = 0;
                g_input.cursorMode = 0;
                break;
            case 1:
                if (!w->autoHidden && !g_input.cursorShown) ForceCursorVisible();
                g_input.cursorAutoHide = 1;
                g_input.cursorMode = 1;
                break;
            case 2:
                ForceCursorVisible();
                w->autoHidden = 0;
                g_input.cursorAutoHide = 0;
                g_input.cursorMode = 2;
                break;
            default: break;  // the argument's range check keeps other values out
        }
    }
    if (call.Present(1)) g_input.cursorHideDelay = uint32_t(uint64_t(call.Int(1)));
    if (call.Present(2)) w->reshowOnMove = uint8_t(call.Int(2));
    if (call.Present(3)) w->reshowOnButton = uint8_t(call.Int(3));
    if (call.Present(4)) w->reshowOnWheel = uint8_t(call.Int(4));
    if ((call.Present(5) || call.Present(6)) && w->handle) {
        int32_t x = 0, y = 0;
        PlatformGetCursorInWindow(w->handle, &x, &y);
        // The script gives a position in the picture; the window shows the picture scaled into
        // the game area at the picture offset.
        if (call.Present(5)) {
            w->mouseX = int32_t(call.Int(5));
            x = g_display.screenOffsetX + ScaleToGameArea(w->mouseX, g_display.gameAreaWidth, w->logicalWidth);
        }
        if (call.Present(6)) {
            w->mouseY = int32_t(call.Int(6));
            y = g_display.screenOffsetY + ScaleToGameArea(w->mouseY, g_display.gameAreaHeight, w->logicalHeight);
        }
        PlatformWarpCursor(w->handle, x, y);
    }
    if (call.Present(7)) {
        const int64_t shape = call.Int(7);
        PlatformSetCursorShape(shape >= 1 && shape <= 13 ? int32_t(shape) : PLATFORM_CURSOR_ARROW);
    }
    const int32_t hotX = call.Present(8) ? int32_t(uint16_t(call.Int(8))) : 0;
    const int32_t hotY = call.Present(9) ? int32_t(uint16_t(call.Int(9))) : 0;
    if (call.Present(10)) {
        char path[OBJECT_PATH_SIZE];
        if (NormalizeObjectPath(path, call.Text(10), TreeCurrentPath(TREE_LAYERS), 0) < 0) return -1;
        const Layer* layer = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), path, 2));
        if (!layer) return 0;
        // A layer the cursor cannot be made of is told, naming the step that failed; the
        // cursor in use stays.
        switch (PlatformSetCursorPicture(layer->pixels, layer->width, layer->height, layer->width * 4, hotX, hotY)) {
            case PLATFORM_CURSOR_PICTURE_BAD: ShowMessageF("", "%s", SjisText("CURSOR 画像の作成エラー")); break;
            case PLATFORM_CURSOR_PICTURE_REFUSED: ShowMessageF("", "%s", SjisText("CURSOR カーソルの作成エラー")); break;
            default: break;
        }
    }
    return 0;
}
