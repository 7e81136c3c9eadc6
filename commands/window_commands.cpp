// The window commands: create a sub-window and change any game window's title, placement,
// size, frame and shown layer set; hide a sub-window; read a window's properties. A window
// number always indexes the four window records only after it was checked, whatever range
// check the project's command list carries.
#include <algorithm>
#include <cstdio>

#include "core/display.h"
#include "core/system_probes.h"
#include "commands/command_util.h"
#include "commands/platform_commands.h"
#include "core/app_window.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "core/full_screen.h"
#include "base/paths.h"
#include "base/engine_settings.h"
#include "base/sjis.h"
#include "core/window_fit.h"
#include "image/compositor.h"
#include "image/layer.h"
#include "platform/window.h"
#include "render/present.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "core/menu_bar.h"

uint8_t g_clickMapEnabled;
Layer* g_clickMapLayer;
ObjectNode* g_clickMapNode;

namespace {

constexpr int32_t ERR_ARG_BAD_VALUE = 101310, ERR_SUBWINDOW_NO_TITLE = 101320, ERR_HIDE_MAIN_WINDOW = 101330;
constexpr int32_t ERR_LAYER_MISSING = 101250;
constexpr int32_t NEW_SUBWINDOW_SIDE = 128;

const char* ArgName(int code, int id) {
    if (code < 0 || size_t(code) >= g_commandList.size()) return "";
    const auto& names = g_commandList[size_t(code)].argNames;
    return id >= 0 && size_t(id) < names.size() ? names[size_t(id)].c_str() : "";
}

// The window number of argument 0, or -1 when it names none of the four windows.
int WindowNumber(const CommandCall& call) {
    const int64_t n = call.Int(0);
    return n >= 0 && n < APP_WINDOW_COUNT ? int(n) : -1;
}

bool WindowExists(const AppWindow* w) { return w->handle != 0 && PlatformWindowExists(w->handle); }

uint32_t FlagsOf(const AppWindow* w) { return PlatformGetWindowFlags(w->handle); }

void RedrawWholeRoot(ObjectNode* root) {
    Layer* layer = NodeLayer(root);
    if (!layer) return;
    layer->changed = 1;
    layer->fullRedraw = 1;
    layer->dirty = 1;
    layer->dirtyCount = 1;
    layer->dirtyRect = LayerRect{0, 0, layer->width - 1, layer->height - 1};
}

// Finds a leaf layer for a region or click map: the node, or null after a report (-1 in *rc)
// or a bad path.
ObjectNode* FindLeafLayer(const CommandCall& call, int id, int32_t* rc) {
    char path[OBJECT_PATH_SIZE];
    if (NormalizeObjectPath(path, call.Text(id), g_trees.layerCurPath, 0) < 0) {
        *rc = -1;
        return nullptr;
    }
    ObjectNode* node = FindObjectByPath(g_trees.layerRoot, path, 0);
    if (!node || !NodeLayer(node)) {
        ReportScriptErrorFmt(ERR_LAYER_MISSING, 1, CommandName(CMD_WINDOW), call.Text(id));
        *rc = -1;
        return nullptr;
    }
    return node;
}

void ResizeClient(AppWindow* w, int32_t width, int32_t height) {
    if (WindowExists(w)) PlatformSetWindowClientSize(w->handle, width, height);
}

}  // namespace

int32_t CmdWindow(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_WINDOW)) return -1;
    const int n = WindowNumber(call);
    if (n < 0 || !g_appWindows[n]) return -1;
    AppWindow* w = g_appWindows[n];
    const bool windowMode = !g_display.fullScreen && !g_display.stretchedWindow;

    // Outer size from a wanted client width or height, keeping the logical aspect.
    if (windowMode && w->logicalWidth > 0 && w->logicalHeight > 0) {
        if (call.Present(9)) {
            const int64_t width = std::min<int64_t>(call.Int(9), g_systemProbes.desktopWidth);
            if (width > 0) ResizeClient(w, int32_t(width), int32_t(width * w->logicalHeight / w->logicalWidth));
        }
        if (call.Present(10)) {
            const int64_t height = std::min<int64_t>(call.Int(10), g_systemProbes.desktopHeight);
            if (height > 0) ResizeClient(w, int32_t(height * w->logicalWidth / w->logicalHeight), int32_t(height));
        }
    }
    const bool sizeCounts = windowMode && (call.Present(7) || call.Present(8));
    if (sizeCounts && WindowExists(w)) {
        const int32_t width = call.Present(7) ? int32_t(call.Int(7)) : w->logicalWidth;
        const int32_t height = call.Present(8) ? int32_t(call.Int(8)) : w->logicalHeight;
        if (width >= 1 && height >= 1 && width <= PLATFORM_MAX_WINDOW_SIDE && height <= PLATFORM_MAX_WINDOW_SIDE &&
            (width != w->logicalWidth || height != w->logicalHeight)) {
            w->logicalWidth = width;
            w->logicalHeight = height;
            ResizeClient(w, width, height);
            w->savedWidth = width;
            w->savedHeight = height;
        }
    }
    if (!WindowExists(w)) {
        if (n == 0) return -1;  // the main window is made at start-up and lives until the end
        w->x = w->y = 0;
        w->logicalWidth = call.Present(7) && call.Int(7) >= 1 && call.Int(7) <= PLATFORM_MAX_WINDOW_SIDE ? int32_t(call.Int(7))
                                                                                                   : NEW_SUBWINDOW_SIDE;
        w->logicalHeight = call.Present(8) && call.Int(8) >= 1 && call.Int(8) <= PLATFORM_MAX_WINDOW_SIDE
                               ? int32_t(call.Int(8))
                               : NEW_SUBWINDOW_SIDE;
        if (!call.Present(1)) {
            ReportScriptErrorFmt(ERR_SUBWINDOW_NO_TITLE, 1, CommandName(CMD_WINDOW));
            return -1;
        }
        char className[PATH_BUFFER_SIZE + 16];
        std::snprintf(className, sizeof className, "%s_sub_%d", g_instanceName, n);
        const char* title = call.Text(1)[0] ? call.Text(1) : " ";
        if (!CreateAppWindow(w, className, title)) return -1;
        PlatformShowWindow(w->handle);
        InitAppWindow(w, title);
        w->visible = 1;
        g_appWindowCreated[n] = 1;
    }
    if (call.Present(1)) {
        const char* title = call.Text(1)[0] ? call.Text(1) : " ";
        CopySjisBounded(w->title, sizeof w->title, title);
        if (WindowExists(w)) PlatformSetWindowTitle(w->handle, w->title);
    }
    if (call.Present(2)) w->alpha = int32_t(call.Int(2));
    if (call.Present(3)) {
        const uint8_t visible = uint8_t(call.Int(3));
        if (visible != w->visible && WindowExists(w)) {
            if (int8_t(visible) > 0) PlatformShowWindow(w->handle);
            else PlatformHideWindow(w->handle);
        }
        w->visible = visible;
    }
    if (call.Present(4) || call.Present(5)) {
        if (call.Present(4)) w->x = int32_t(call.Int(4));
        if (call.Present(5)) w->y = int32_t(call.Int(5));
        if (WindowExists(w)) PlatformSetWindowPosition(w->handle, w->x, w->y);
    }
    if (call.Present(6)) {
        const int64_t z = call.Int(6);
        if (z == 3 && n == 0) {
            ReportScriptErrorFmt(ERR_ARG_BAD_VALUE, 1, CommandName(CMD_WINDOW), ArgName(CMD_WINDOW, 6), z);
            return -1;
        }
        // Topmost is the one order this system lets a program set; the others only clear it.
        if (WindowExists(w)) {
            PlatformSetWindowFlags(w->handle, z == 1 ? (FlagsOf(w) | PLATFORM_WINDOW_TOPMOST)
                                                     : (FlagsOf(w) & ~uint32_t(PLATFORM_WINDOW_TOPMOST)));
        }
    }
    if (call.Present(16)) w->maximiseAllowed = uint8_t(call.Int(16));
    if (call.Present(17)) w->minimiseAllowed = uint8_t(call.Int(17));
    if (call.Present(18)) {
        const int64_t mode = call.Int(18);
        w->closeMode = uint8_t(mode);
        if (n == 0 && (mode < 0 || mode > 2)) {
            ReportScriptErrorFmt(ERR_ARG_BAD_VALUE, 1, CommandName(CMD_WINDOW), ArgName(CMD_WINDOW, 18), mode);
            return -1;
        }
    }
    if (call.Present(21)) {
        char path[OBJECT_PATH_SIZE];
        if (NormalizeObjectPath(path, call.Text(21), g_trees.layerCurPath, 0) < 0) return -1;
        if (Layer* old = NodeLayer(w->rootLayer)) old->windowRoot = 0;
        ObjectNode* group = FindObjectByPath(g_trees.layerRoot, path, 1);
        Layer* layer = NodeLayer(group);
        if (!layer) {
            ReportScriptErrorFmt(ERR_LAYER_MISSING, 1, CommandName(CMD_WINDOW), call.Text(21));
            return -1;
        }
        w->rootLayer = group;
        layer->windowRoot = 1;
        MarkDirty(group);
        if (layer->width == 0 || layer->height == 0) {
            ShowMessageF("", "%s", SjisText("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
            w->rootLayer = nullptr;
            layer->windowRoot = 0;
            SetQuitRequested();
            return -1;
        }
        RedrawWholeRoot(group);
    }
    if (call.Present(22)) {
        w->menuPath[0] = '\0';
        if (call.Text(22)[0]) {
            char path[OBJECT_PATH_SIZE];
            if (NormalizeObjectPath(path, call.Text(22), g_trees.menuCurPath, 0) < 0) return -1;
            CopySjisBounded(w->menuPath, sizeof w->menuPath, path);
        }
        if (BuildMenuBar(w->menuPath, w->handle, CommandName(CMD_WINDOW)) != 0) return -1;
    }
    if (call.Present(23)) {
        int32_t rc = 0;
        // The window keeps its rectangle: this system's windows take no shape from a picture.
        if (!FindLeafLayer(call, 23, &rc)) return rc;
    }
    if (call.Present(24)) {
        int32_t rc = 0;
        ObjectNode* node = FindLeafLayer(call, 24, &rc);
        if (!node) return rc;
        g_clickMapLayer = NodeLayer(node);
        g_clickMapNode = node;
        g_clickMapEnabled = 1;
    }
    if (call.Present(11) && call.Int(11) == 1 && WindowExists(w)) PlatformRaiseWindow(w->handle);
    if (call.Present(13) && n == 0 && SetFullScreen(call.Int(13))) RedrawWholeRoot(w->rootLayer);
    if (call.Present(14) && WindowExists(w)) {
        if (call.Int(14) == 1) {
            PlatformHideWindow(w->handle);
        } else if (call.Int(14) == 0) {
            PlatformShowWindow(w->handle);
            PlatformRaiseWindow(w->handle);
            g_display.restorePending = 0;
            g_display.stretchedWindow = 0;
            if (g_userSettings.fullScreenChangesMode) g_display.recreateDevice = 1;
            RedrawWindowLayer(n);
        }
    }
    if (call.Present(25) && uint8_t(call.Int(25)) != g_resizableWindow) {
        g_resizableWindow = uint8_t(call.Int(25));
        if (!g_display.fullScreen && WindowExists(w)) {
            // Client sizes are what this system sets, so the frame adds nothing to remember.
            g_display.savedFrameExtraWidth = g_display.savedFrameExtraHeight = 0;
            g_display.frameChangePending = 1;
            PlatformSetWindowFlags(w->handle, g_resizableWindow ? (FlagsOf(w) | PLATFORM_WINDOW_RESIZABLE)
                                                                : (FlagsOf(w) & ~uint32_t(PLATFORM_WINDOW_RESIZABLE)));
            if (g_userSettings.gpuPresent && g_userSettings.fullScreenChangesMode) g_display.recreateDevice = 1;
        }
    }
    return 0;
}

int32_t CmdWindowHide(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_WINDOW_HIDE)) return -1;
    if (!call.Present(0)) return 0;
    const int64_t n = call.Int(0);
    if (n == 0) {
        ReportScriptErrorFmt(ERR_HIDE_MAIN_WINDOW, 1, CommandName(CMD_WINDOW_HIDE), ArgName(CMD_WINDOW_HIDE, 0), n);
        return -1;
    }
    if (n < 0 || n >= APP_WINDOW_COUNT) return -1;
    AppWindow* w = g_appWindows[n];
    if (w && WindowExists(w)) PlatformHideWindow(w->handle);
    return 0;
}

int32_t CmdWindowQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_WINDOW_QUERY)) return -1;
    const int n = WindowNumber(call);
    if (n < 0 || !g_appWindows[n]) return -1;
    AppWindow* w = g_appWindows[n];
    if (g_appWindowCreated[n] == -1 || !WindowExists(w)) {
        StoreEmptyAnswer(call, 1);
        return 0;
    }
    static const int kOrder[] = {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 14, 17};
    int query = 0;
    for (int id : kOrder)
        if (call.Present(id)) { query = id; break; }
    int32_t a = 0, b = 0;
    switch (query) {
        case 2: StoreAnswerInt(call, 1, 1); break;
        case 3: StoreAnswerInt(call, 1, w->alpha); break;
        case 4: StoreAnswerInt(call, 1, w->visible); break;
        case 5: StoreAnswerInt(call, 1, w->active); break;
        case 6:
            if (AnswerType(call, 1) == VAR_TYPE_STRING) StoreStringElement(call.Variable(1), call.Element(1), w->title);
            break;
        case 7:
        case 8:
            PlatformGetWindowPosition(w->handle, &a, &b);
            if (query == 7) w->x = a;
            else w->y = b;
            StoreAnswerInt(call, 1, query == 7 ? a : b);
            break;
        case 10: StoreAnswerInt(call, 1, w->logicalWidth); break;
        case 11: StoreAnswerInt(call, 1, w->logicalHeight); break;
        case 12:
        case 13:
            PlatformGetWindowClientSize(w->handle, &a, &b);
            StoreAnswerInt(call, 1, query == 12 ? a : b);
            break;
        case 15: StoreAnswerInt(call, 1, g_display.fullScreen); break;
        case 16: StoreAnswerInt(call, 1, g_display.stretchedWindow); break;
        case 14: StoreAnswerInt(call, 1, g_display.displayNumber); break;
        case 17:
            StoreAnswerInt(call, 1, PlatformIsWindowMinimized(w->handle) || !PlatformIsWindowShown(w->handle) ? 1 : 0);
            break;
        default: break;
    }
    return 0;
}
