// The window commands: create a sub-window and change any game window's title, placement,
// size, frame and shown layer set; hide a sub-window; read a window's properties. A window
// number always indexes the four window records only after it was checked, whatever range
// check the project's command list carries.
#include <algorithm>
#include <cstdio>

#include "base/error_codes.h"
#include "core/display.h"
#include "core/system_probes.h"
#include "commands/command_util.h"
#include "commands/platform_commands.h"
#include "core/app_window.h"
#include "core/input.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "core/full_screen.h"
#include "base/paths.h"
#include "base/engine_settings.h"
#include "base/sjis.h"
#include "core/window_fit.h"
#include "image/layers/compositor.h"
#include "image/layers/layer.h"
#include "platform/window.h"
#include "platform/window_desktop.h"
#include "core/frame_state.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "core/menu_bar.h"

namespace {

constexpr int32_t NEW_SUBWINDOW_SIDE = 128;
constexpr size_t REGION_RECT_LIMIT = 2000;  // the shape gives up when this many runs are stored

const char* ArgName(int code, int id) { return CommandArgName(code, id); }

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
    if (NormalizeObjectPath(path, call.Text(id), TreeCurrentPath(TREE_LAYERS), 0) < 0) {
        *rc = -1;
        return nullptr;
    }
    ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), path, 0);
    if (!node || !NodeLayer(node)) {
        ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, CommandName(CMD_WINDOW), call.Text(id));
        *rc = -1;
        return nullptr;
    }
    return node;
}

// The window shape of a layer: every run of pixels in a row that is not black (whatever its
// alpha) is one rectangle one pixel high, mapped into the main window's picture. False when
// the runs reach the limit (the window then keeps its shape).
bool RegionFromLayer(const Layer* layer, const AppWindow* w, std::vector<PlatformRect>* rects) {
    rects->clear();
    if (!layer->pixels) return true;
    const bool scaled = w->logicalWidth > 0 && w->logicalHeight > 0 && g_display.gameAreaWidth > 0 &&
                        g_display.gameAreaHeight > 0;
    auto mapX = [&](int64_t x) {
        return int32_t(scaled ? g_display.screenOffsetX + x * g_display.gameAreaWidth / w->logicalWidth : x);
    };
    auto mapY = [&](int64_t y) {
        return int32_t(scaled ? g_display.screenOffsetY + y * g_display.gameAreaHeight / w->logicalHeight : y);
    };
    for (int32_t y = 0; y < layer->height; ++y) {
        const uint8_t* row = layer->pixels + size_t(y) * size_t(layer->width) * 4;
        int32_t x = 0;
        while (x < layer->width) {
            while (x < layer->width && (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) == 0) ++x;
            if (x == layer->width) break;
            const int32_t start = x;
            while (x < layer->width && (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) != 0) ++x;
            const int32_t left = mapX(start), top = mapY(y);
            rects->push_back(PlatformRect{left, top, std::max(1, mapX(x) - left), std::max(1, mapY(y + 1) - top)});
            if (rects->size() >= REGION_RECT_LIMIT) return false;
        }
    }
    return true;
}

// A window size of 0 or less would later be divided by: it is refused as a bad argument.
bool RefuseBadSize(const CommandCall& call) {
    for (int id : {7, 8, 9, 10}) {
        if (call.Present(id) && call.Int(id) <= 0) {
            ReportScriptErrorFmt(ERR_ARG_BAD_VALUE, 1, CommandName(CMD_WINDOW), ArgName(CMD_WINDOW, id), call.Int(id));
            return true;
        }
    }
    return false;
}

void ResizeClient(AppWindow* w, int32_t width, int32_t height) {
    if (WindowExists(w)) PlatformSetWindowClientSize(w->handle, width, height);
}

// What every step of the window command works on: the call, the window it names and its number,
// and whether the window is a plain window on the desktop (neither full screen nor stretched),
// as it was when the command began.
struct WindowRequest {
    const CommandCall& call;
    AppWindow* w;
    int n;
    bool windowMode;
};

// Each step acts on its own arguments and gives 0 to go on, -1 after an error, or 1 to end the
// task's turn without one.
using WindowStep = int32_t (*)(const WindowRequest& r);

// Ids 9 and 10: the outer size from a wanted client width or height, keeping the logical aspect
// (the logical size itself stays).
int32_t FitSizeToAspect(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.windowMode || w->logicalWidth <= 0 || w->logicalHeight <= 0) return 0;
    if (r.call.Present(9)) {
        const int64_t width = std::min<int64_t>(r.call.Int(9), g_systemProbes.desktopWidth);
        if (width > 0) ResizeClient(w, int32_t(width), int32_t(width * w->logicalHeight / w->logicalWidth));
    }
    if (r.call.Present(10)) {
        const int64_t height = std::min<int64_t>(r.call.Int(10), g_systemProbes.desktopHeight);
        if (height > 0) ResizeClient(w, int32_t(height * w->logicalWidth / w->logicalHeight), int32_t(height));
    }
    return 0;
}

// Ids 7 and 8 on a window that exists: a new logical size, which the client area takes.
int32_t ChangeLogicalSize(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.windowMode || !(r.call.Present(7) || r.call.Present(8)) || !WindowExists(w)) return 0;
    const int32_t width = r.call.Present(7) ? int32_t(r.call.Int(7)) : w->logicalWidth;
    const int32_t height = r.call.Present(8) ? int32_t(r.call.Int(8)) : w->logicalHeight;
    if (width >= 1 && height >= 1 && width <= PLATFORM_MAX_WINDOW_SIDE && height <= PLATFORM_MAX_WINDOW_SIDE &&
        (width != w->logicalWidth || height != w->logicalHeight)) {
        // The limits first: the old ones would hold the new client size to the old aspect.
        SetLogicalSize(w, width, height);
        ResizeClient(w, width, height);
        w->savedWidth = width;
        w->savedHeight = height;
    }
    return 0;
}

// The side of a new sub-window from id 7 or 8, or the default side. In full screen or while the
// main window is stretched a client size counts for no window, a new one included.
int32_t NewSubWindowSide(const WindowRequest& r, int id) {
    const bool given = r.windowMode && r.call.Present(id) && r.call.Int(id) >= 1 &&
                       r.call.Int(id) <= PLATFORM_MAX_WINDOW_SIDE;
    return given ? int32_t(r.call.Int(id)) : NEW_SUBWINDOW_SIDE;
}

// A sub-window that has no window yet is made (shown, at 0, 0); it needs a title.
int32_t CreateSubWindow(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (WindowExists(w)) return 0;
    if (r.n == 0) return -1;  // the main window is made at start-up and lives until the end
    w->x = w->y = 0;
    SetLogicalSize(w, NewSubWindowSide(r, 7), NewSubWindowSide(r, 8));
    if (!r.call.Present(1)) {
        ReportScriptErrorFmt(ERR_SUBWINDOW_NO_TITLE, 1, CommandName(CMD_WINDOW));
        return -1;
    }
    const std::string className = std::string(GamePathsView().instanceName) + "_sub_" + std::to_string(r.n);
    const char* title = r.call.Text(1)[0] ? r.call.Text(1) : " ";
    if (!CreateAppWindow(w, className.c_str(), title)) return -1;
    PlatformShowWindow(w->handle);
    InitAppWindow(w, title);
    w->visible = 1;
    g_gameWindows.created[r.n] = 1;
    return 0;
}

// Id 1, the title (an empty one becomes a space); id 2, the alpha, only stored; id 3, whether
// the window shows.
int32_t SetTitleAndVisibility(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (r.call.Present(1)) {
        const char* title = r.call.Text(1)[0] ? r.call.Text(1) : " ";
        CopySjisBounded(w->title, sizeof w->title, title);
        if (WindowExists(w)) PlatformSetWindowTitle(w->handle, w->title);
    }
    if (r.call.Present(2)) w->alpha = int32_t(r.call.Int(2));
    if (r.call.Present(3)) {
        const uint8_t visible = uint8_t(r.call.Int(3));
        if (visible != w->visible && WindowExists(w)) {
            if (int8_t(visible) > 0) PlatformShowWindow(w->handle);
            else PlatformHideWindow(w->handle);
        }
        w->visible = visible;
    }
    return 0;
}

// Ids 4 and 5: the window's place on the screen. A window put somewhere is put there to be
// seen: it also goes to the top of the stacking order (without taking the focus).
int32_t MoveWindowTo(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.call.Present(4) && !r.call.Present(5)) return 0;
    if (r.call.Present(4)) w->x = int32_t(r.call.Int(4));
    if (r.call.Present(5)) w->y = int32_t(r.call.Int(5));
    if (!WindowExists(w)) return 0;
    PlatformSetWindowPosition(w->handle, w->x, w->y);
    PlatformRestackWindow(w->handle, PLATFORM_STACK_TOP, 0);
    return 0;
}

// Id 6: 0 top, 1 topmost, 2 bottom, 3 just behind the main window (not for the main window).
int32_t RestackWindow(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.call.Present(6)) return 0;
    const int64_t z = r.call.Int(6);
    if (z == 3 && r.n == 0) {
        ReportScriptErrorFmt(ERR_ARG_BAD_VALUE, 1, CommandName(CMD_WINDOW), ArgName(CMD_WINDOW, 6), z);
        return -1;
    }
    if (!WindowExists(w)) return 0;
    PlatformSetWindowFlags(w->handle, z == 1 ? (FlagsOf(w) | PLATFORM_WINDOW_TOPMOST)
                                             : (FlagsOf(w) & ~uint32_t(PLATFORM_WINDOW_TOPMOST)));
    const AppWindow* main = g_gameWindows.list[0];
    if (z == 0) PlatformRestackWindow(w->handle, PLATFORM_STACK_TOP, 0);
    else if (z == 2) PlatformRestackWindow(w->handle, PLATFORM_STACK_BOTTOM, 0);
    else if (z == 3 && main && WindowExists(main)) PlatformRestackWindow(w->handle, PLATFORM_STACK_BEHIND, main->handle);
    return 0;
}

// Ids 16 to 18: whether the window may be maximised and minimised, and what its close box does.
int32_t SetWindowRules(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (r.call.Present(16)) {
        w->maximiseAllowed = uint8_t(r.call.Int(16));
        ApplyMaximizeRule(w);
    }
    if (r.call.Present(17)) w->minimiseAllowed = uint8_t(r.call.Int(17));
    if (r.call.Present(18)) {
        const int64_t mode = r.call.Int(18);
        // Refused before it is stored: the main window keeps a mode its close box can act on.
        if (r.n == 0 && (mode < 0 || mode > 2)) {
            ReportScriptErrorFmt(ERR_ARG_BAD_VALUE, 1, CommandName(CMD_WINDOW), ArgName(CMD_WINDOW, 18), mode);
            return -1;
        }
        w->closeMode = uint8_t(mode);
    }
    return 0;
}

// Ids 19 and 20: the taskbar button flashes count times at an interval.
int32_t FlashTaskbarButton(const WindowRequest& r) {
    if (r.call.Present(19) && WindowExists(r.w))
        PlatformFlashWindow(r.w->handle, int32_t(std::clamp<int64_t>(r.call.Int(19), 0, INT32_MAX)),
                            r.call.Present(20) ? int32_t(std::clamp<int64_t>(r.call.Int(20), 0, INT32_MAX)) : 0);
    return 0;
}

// Id 21: the layer group the window shows. A group without a picture cannot be shown and ends
// the program.
int32_t ShowLayerSet(const WindowRequest& r) {
    if (!r.call.Present(21)) return 0;
    char path[OBJECT_PATH_SIZE];
    if (NormalizeObjectPath(path, r.call.Text(21), TreeCurrentPath(TREE_LAYERS), 0) < 0) return -1;
    if (Layer* old = NodeLayer(WindowRootNode(r.n))) old->windowRoot = 0;
    ObjectNode* group = FindObjectByPath(TreeRoot(TREE_LAYERS), path, 1);
    Layer* layer = NodeLayer(group);
    if (!layer) {
        ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, CommandName(CMD_WINDOW), r.call.Text(21));
        return -1;
    }
    SetWindowRootNode(r.n, group);
    layer->windowRoot = 1;
    MarkDirty(group);
    if (layer->width == 0 || layer->height == 0) {
        ShowMessageF("", "%s", SjisText("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
        SetWindowRootNode(r.n, nullptr);
        layer->windowRoot = 0;
        SetQuitRequested();
        return -1;
    }
    RedrawWholeRoot(group);
    return 0;
}

// Id 22: the menu bar from a menu-tree path; an empty one removes the bar.
int32_t SetMenuBar(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.call.Present(22)) return 0;
    w->menuPath[0] = '\0';
    if (r.call.Text(22)[0]) {
        char path[OBJECT_PATH_SIZE];
        if (NormalizeObjectPath(path, r.call.Text(22), TreeCurrentPath(TREE_MENUS), 0) < 0) return -1;
        CopySjisBounded(w->menuPath, sizeof w->menuPath, path);
    }
    return BuildMenuBar(w->menuPath, w->handle, CommandName(CMD_WINDOW)) != 0 ? -1 : 0;
}

// Id 23: the main window's shape from a layer's picture, whatever window the command names. A
// shape that cannot be set ends the task's turn.
int32_t ShapeMainWindow(const WindowRequest& r) {
    if (!r.call.Present(23)) return 0;
    int32_t rc = 0;
    ObjectNode* node = FindLeafLayer(r.call, 23, &rc);
    if (!node) return rc;
    AppWindow* main = g_gameWindows.list[0];
    std::vector<PlatformRect> rects;
    if (!main || !WindowExists(main) || !RegionFromLayer(NodeLayer(node), main, &rects) ||
        !PlatformSetWindowShape(main->handle, rects))
        return 1;
    return 0;
}

// Id 24: the click map, a layer whose pixel under a press tells which area was hit.
int32_t SetClickMap(const WindowRequest& r) {
    if (!r.call.Present(24)) return 0;
    int32_t rc = 0;
    if (!FindLeafLayer(r.call, 24, &rc)) return rc;
    // Kept by path: each press reads the layer that is there then (FindLeafLayer checked the
    // path, so it normalises again without a report).
    NormalizeObjectPath(g_input.clickMapPath, r.call.Text(24), TreeCurrentPath(TREE_LAYERS), 0);
    g_input.clickMapEnabled = 1;
    return 0;
}

// Id 12 outside full screen: the maximise box; id 11: the window comes to the foreground.
int32_t SetMaximizeBoxAndRaise(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (r.call.Present(12) && !g_display.fullScreen) {
        w->maximizeBox = r.call.Int(12) == 1;
        ApplyMaximizeRule(w);
    }
    if (r.call.Present(11) && r.call.Int(11) == 1 && WindowExists(w)) PlatformRaiseWindow(w->handle);
    return 0;
}

// Id 13, the main window only: full screen on or off; a switch redraws the whole picture.
int32_t SwitchFullScreen(const WindowRequest& r) {
    if (r.call.Present(13) && r.n == 0 && SetFullScreen(r.call.Int(13))) RedrawWholeRoot(WindowRootNode(r.n));
    return 0;
}

// Id 14: 1 minimises and hides the window, 0 brings it back unstretched and redraws it.
int32_t MinimizeOrRestore(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.call.Present(14) || !WindowExists(w)) return 0;
    if (r.call.Int(14) == 1) {
        // Hidden first: a window manager asked to iconify a window it is about to lose may act
        // on either request last and leave the window on the screen.
        PlatformHideWindow(w->handle);
        PlatformMinimizeWindow(w->handle);
    } else if (r.call.Int(14) == 0) {
        PlatformShowWindow(w->handle);
        PlatformRaiseWindow(w->handle);
        g_display.restorePending = 0;
        g_display.stretchedWindow = 0;
        if (UserSettingsView().fullScreenChangesMode) g_display.recreateDevice = 1;
        RedrawGameWindow(r.n);
    }
    return 0;
}

// Id 15, the main window outside full screen: maximise (the stretch follows) or restore.
int32_t StretchOrRestore(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.call.Present(15) || r.n != 0 || !WindowExists(w) || g_display.fullScreen) return 0;
    if (!g_display.stretchedWindow) {
        GiveStretchFrame();
        PlatformMaximizeWindow(w->handle, true);
    } else {
        PlatformMaximizeWindow(w->handle, false);
    }
    return 0;
}

// Id 25: a frame the user can resize, or a fixed one.
int32_t SetResizableFrame(const WindowRequest& r) {
    AppWindow* w = r.w;
    if (!r.call.Present(25) || uint8_t(r.call.Int(25)) == g_gameWindows.resizable) return 0;
    g_gameWindows.resizable = uint8_t(r.call.Int(25));
    if (g_display.fullScreen || !WindowExists(w)) return 0;
    // Client sizes are what this system sets, so the frame adds nothing to remember.
    g_display.savedFrameExtraWidth = g_display.savedFrameExtraHeight = 0;
    g_display.frameChangePending = 1;
    PlatformSetWindowFlags(w->handle, g_gameWindows.resizable ? (FlagsOf(w) | PLATFORM_WINDOW_RESIZABLE)
                                                              : (FlagsOf(w) & ~uint32_t(PLATFORM_WINDOW_RESIZABLE)));
    if (UserSettingsView().gpuPresent && UserSettingsView().fullScreenChangesMode) g_display.recreateDevice = 1;
    return 0;
}

// The window command's steps in their order: the size first, so that a new sub-window is made
// at it, then everything that needs the window, the frame last.
constexpr WindowStep WINDOW_STEPS[] = {
    FitSizeToAspect, ChangeLogicalSize, CreateSubWindow,    SetTitleAndVisibility, MoveWindowTo,
    RestackWindow,   SetWindowRules,    FlashTaskbarButton, ShowLayerSet,          SetMenuBar,
    ShapeMainWindow, SetClickMap,       SetMaximizeBoxAndRaise, SwitchFullScreen,  MinimizeOrRestore,
    StretchOrRestore, SetResizableFrame,
};

}  // namespace

int32_t CmdWindow(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_WINDOW)) return -1;
    const int n = WindowNumber(call);
    if (n < 0 || !g_gameWindows.list[n]) return -1;
    if (RefuseBadSize(call)) return -1;
    const WindowRequest request{call, g_gameWindows.list[n], n, !g_display.fullScreen && !g_display.stretchedWindow};
    for (WindowStep step : WINDOW_STEPS)
        if (const int32_t rc = step(request); rc != 0) return rc;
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
    AppWindow* w = g_gameWindows.list[n];
    if (w && WindowExists(w)) PlatformHideWindow(w->handle);
    return 0;
}

int32_t CmdWindowQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_WINDOW_QUERY)) return -1;
    const int n = WindowNumber(call);
    if (n < 0 || !g_gameWindows.list[n]) return -1;
    AppWindow* w = g_gameWindows.list[n];
    if (g_gameWindows.created[n] == -1 || !WindowExists(w)) {
        StoreEmptyAnswer(call, 1);
        return 0;
    }
    static const int ORDER[] = {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 14, 17};
    int query = 0;
    for (int id : ORDER)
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
            StoreAnswerInt(call, 1, PlatformIsWindowMinimized(w->handle) ? 1 : 0);
            break;
        default: break;
    }
    return 0;
}

bool ClickMapHit(int64_t x, int64_t y) {
    if (!g_input.clickMapEnabled) return false;
    const ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), g_input.clickMapPath, 0);
    const Layer* map = NodeLayer(node);
    if (!map || !map->pixels || map->width <= 0 || map->height <= 0) return false;
    // The layer's origin in the window: its position plus those of its groups below the root.
    // Scripts may place layers anywhere in 64 bits; a layer whose place does not fit lies under
    // no press.
    int64_t ox = 0, oy = 0;
    for (const ObjectNode* n = node; n && n->parent; n = n->parent)
        if (const Layer* l = NodeLayer(n); l && !l->windowRoot)
            if (__builtin_add_overflow(ox, l->x, &ox) || __builtin_add_overflow(oy, l->y, &oy)) return false;
    int64_t lx = 0, ly = 0;
    if (__builtin_sub_overflow(x, ox, &lx) || __builtin_sub_overflow(y, oy, &ly)) return false;
    if (lx < 0 || ly < 0 || lx >= map->width || ly >= map->height) return false;
    const uint8_t* p = map->pixels + (size_t(ly) * size_t(map->width) + size_t(lx)) * 4;
    return (p[0] | p[1] | p[2]) != 0;  // black, whatever its alpha, does not drag
}

void MarkWholeWindowPicture(int window) {
    if (window >= 0 && window < APP_WINDOW_COUNT && g_gameWindows.list[window])
        RedrawWholeRoot(WindowRootNode(window));
}
