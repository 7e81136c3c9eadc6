// The game windows and the one handler of their events. Closing follows the window's close
// mode; a window's destruction ends the main loop unless its mode is 3 (close only itself).
#include "core/app_window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/engine_state.h"
#include "core/display.h"
#include "core/input.h"
#include "core/window_fit.h"
#include "base/sjis.h"
#include "platform/events.h"
#include "platform/instance_lock.h"
#include "platform/message_box.h"
#include "core/menu_bar.h"
#include "core/tray_icon.h"
#include "base/object_tree.h"
#include "platform/window_desktop.h"
#include "files/appended_pack.h"

GameWindows g_gameWindows;
WindowCallouts g_windowCallouts;
WindowRequests g_windowRequests;

namespace {

// Closes asked for from any thread, carried out by the main thread's next drain.
std::atomic<uint8_t> closePosted[APP_WINDOW_COUNT];

bool ClickMapDragTest(PlatformWindow handle, int32_t x, int32_t y);

}  // namespace

void ResetAppWindow(AppWindow* w, int index) {
    *w = AppWindow{};
    w->index = index;
    g_input.mouseMoved = 0;
    g_input.wheelDelta = 0;
}

void ResetGameWindows() {
    GameWindows fresh;
    for (int i = 0; i < APP_WINDOW_COUNT; ++i) {
        fresh.list[i] = g_gameWindows.list[i];
        if (fresh.list[i]) ResetAppWindow(fresh.list[i], i);
    }
    g_gameWindows = fresh;
}

int CreateAppWindows() {
    for (int i = 0; i < APP_WINDOW_COUNT; ++i) {
        if (!g_gameWindows.list[i]) {
            g_gameWindows.list[i] = new (std::nothrow) AppWindow;
            if (!g_gameWindows.list[i]) return -1;
        }
        ResetAppWindow(g_gameWindows.list[i], i);
        g_gameWindows.created[i] = -1;
        closePosted[i] = 0;
    }
    g_gameWindows.quitPosted = 0;
    ResetWindowRequests();
    return 0;
}

void FreeAppWindows() {
    for (AppWindow*& w : g_gameWindows.list) {
        delete w;
        w = nullptr;
    }
}

void InitAppWindow(AppWindow* w, const char* title) {
    CopySjisBounded(w->title, sizeof w->title, title ? title : "");
    w->savedWidth = w->logicalWidth;
    w->savedHeight = w->logicalHeight;
    w->alpha = 256;
    w->closeMode = CLOSE_MODE_ASK;
    w->minimiseAllowed = 1;
    w->maximiseAllowed = w->index == 0 ? 1 : 0;
    if (w->index != 0) w->visible = 1;
    w->reshowOnMove = w->reshowOnButton = w->reshowOnWheel = 1;
    ApplyMaximizeRule(w);
}

void ApplyMaximizeRule(AppWindow* w) {
    if (w && w->handle) PlatformSetWindowMaximizable(w->handle, w->maximiseAllowed && w->maximizeBox);
}

void GiveStretchFrame() {
    const AppWindow* w = g_gameWindows.list[0];
    if (!w || !w->handle) return;
    const uint32_t flags = PlatformGetWindowFlags(w->handle);
    if (!(flags & PLATFORM_WINDOW_RESIZABLE)) PlatformSetWindowFlags(w->handle, flags | PLATFORM_WINDOW_RESIZABLE);
}

void BeginStretch() {
    AppWindow* w = g_gameWindows.list[0];
    if (!w || g_display.fullScreen || g_display.stretchedWindow) return;
    g_display.savedClientWidth = g_display.clientWidth;
    g_display.savedClientHeight = g_display.clientHeight;
    g_display.savedGameAreaWidth = g_display.gameAreaWidth;
    g_display.savedGameAreaHeight = g_display.gameAreaHeight;
    g_display.stretchedWindow = 1;
    // The limits go first: a frame given now would take the window-mode limits with it.
    ApplyTrackingLimits();
    GiveStretchFrame();
    // The client area may already have its maximised size: the picture follows it now.
    g_display.clientWidth = g_display.clientHeight = 0;
    if (g_windowCallouts.windowResized) g_windowCallouts.windowResized(0);
}

void EndStretch() {
    AppWindow* w = g_gameWindows.list[0];
    if (!w || !g_display.stretchedWindow) return;
    g_display.stretchedWindow = 0;
    g_display.restorePending = 0;
    if (g_display.savedClientWidth > 0 && g_display.savedClientHeight > 0) {
        g_display.clientWidth = g_display.savedClientWidth;
        g_display.clientHeight = g_display.savedClientHeight;
        g_display.gameAreaWidth = g_display.savedGameAreaWidth;
        g_display.gameAreaHeight = g_display.savedGameAreaHeight;
        AllocScreenBuffer(g_display.gameAreaWidth, g_display.gameAreaHeight);
        if (w->handle) PlatformSetWindowClientSize(w->handle, g_display.clientWidth, g_display.clientHeight);
    }
    g_display.savedClientWidth = g_display.savedClientHeight = 0;
    g_display.savedGameAreaWidth = g_display.savedGameAreaHeight = 0;
    // A frame given only for the stretch goes with it.
    if (w->handle && !g_gameWindows.resizable)
        PlatformSetWindowFlags(w->handle, PlatformGetWindowFlags(w->handle) & ~uint32_t(PLATFORM_WINDOW_RESIZABLE));
    ApplyTrackingLimits();
    if (g_windowCallouts.redrawWindow) g_windowCallouts.redrawWindow(0);
}

int CreateAppWindow(AppWindow* w, const char* className, const char* title) {
    w->classRegistered = 1;
    uint32_t flags = 0;
    if (w->index == 0 && g_gameWindows.resizable) flags |= PLATFORM_WINDOW_RESIZABLE;
    if (w->index == 0 && g_gameWindows.styleOption == 0) flags = PLATFORM_WINDOW_FRAMELESS;
    if (g_gameWindows.styleOption == 1 && AppendedPackView().screenSaverBuild) flags |= PLATFORM_WINDOW_TOPMOST;
    // Any style but the normal one makes the main window a tool window, without a taskbar entry.
    if (g_gameWindows.styleOption != 1 && w->index == 0) flags |= PLATFORM_WINDOW_NO_TASKBAR;
    int32_t width = w->logicalWidth, height = w->logicalHeight;
    bool centre = w->index == 0 || g_gameWindows.styleOption == 0;
    int32_t x = 0, y = 0;
    if (centre) {
        PlatformRect area = PlatformGetDisplayInfo().workArea;
        if (area.width > 0 && area.height > 0) {
            width = std::min(width, area.width);
            height = std::min(height, area.height);
            x = area.x + area.width / 2 - width / 2;
            y = area.y + area.height / 2 - height / 2;
        }
    }
    PlatformWindow handle = PlatformCreateWindow(title, x, y, width, height, flags, false);
    if (!handle) return 0;
    PlatformSetWindowDragTest(ClickMapDragTest);
    w->handle = handle;
    g_gameWindows.created[w->index] = 1;
    ApplyMaximizeRule(w);
    if (w->index == 0) ApplyTrackingLimits();
    // A second start of the same game asks this window to come to the front.
    if (w->index == 0) PlatformWatchRaiseRequests(className, handle);
    return 1;
}

int AppWindowIndexOf(PlatformWindow handle) {
    if (!handle) return -1;
    for (int i = 0; i < APP_WINDOW_COUNT; ++i)
        if (g_gameWindows.list[i] && g_gameWindows.list[i]->handle == handle) return i;
    return -1;
}

void CloseAppWindow(int index) {
    AppWindow* w = index >= 0 && index < APP_WINDOW_COUNT ? g_gameWindows.list[index] : nullptr;
    if (!w || !w->handle) return;
    g_gameWindows.created[index] = -1;
    if (index == 0) {
        if (g_windowCallouts.stopFrameThread) g_windowCallouts.stopFrameThread();
        // The main window's last picture is kept on request before the window goes.
        if (g_windowCallouts.mainWindowClosing) g_windowCallouts.mainWindowClosing();
        RemoveTrayIcon();
        PlatformStopRaiseWatch(w->handle);
    }
    PlatformDestroyWindow(w->handle);
    w->handle = 0;
    w->active = 0;
    if (w->closeMode != CLOSE_MODE_CLOSE_ONLY) {
        DestroyMenus(0);
        g_gameWindows.quitPosted = 1;
    }
}

void PostAppWindowClose(int index) {
    if (index >= 0 && index < APP_WINDOW_COUNT) closePosted[index] = 1;
}

void ActivateAppWindow(int index) {
    AppWindow* w = index >= 0 && index < APP_WINDOW_COUNT ? g_gameWindows.list[index] : nullptr;
    if (w && w->handle) PlatformRaiseWindow(w->handle);
}

void OnWindowCloseBox(int index) {
    AppWindow* w = g_gameWindows.list[index];
    if (!w) return;
    switch (w->closeMode) {
        case CLOSE_MODE_TELL_SCRIPT:
            g_windowRequests.close = 1;
            return;
        case CLOSE_MODE_ASK: {
            SetModalPause(1);
            ForceCursorVisible();
            static const PlatformButton YES_NO[] = {
                {PLATFORM_BUTTON_YES, "Yes", true},
                {PLATFORM_BUTTON_NO, "No", false},
            };
            int32_t answer = PlatformShowMessageBox(w->handle, g_gameWindows.title, SjisText("終了します。よろしいですか？"),
                                                    YES_NO, 2, PLATFORM_BOX_INFORMATION);
            SetModalPause(0);
            if (answer != PLATFORM_BUTTON_YES) return;
            SetQuitRequested();
            CloseAppWindow(index);
            return;
        }
        case CLOSE_MODE_CLOSE_ONLY:
            CloseAppWindow(index);
            return;
        default:  // 2 and anything above 3
            SetQuitRequested();
            CloseAppWindow(index);
            return;
    }
}

void StoreDroppedFiles(const std::vector<std::string>& paths) {
    std::lock_guard<std::recursive_mutex> guard(EngineLock());
    const size_t kept = std::min<size_t>(paths.size(), DROPPED_FILE_MAX);
    g_windowRequests.droppedFiles.assign(paths.begin(), paths.begin() + static_cast<long>(kept));
    g_windowRequests.droppedFileCount = static_cast<int32_t>(g_windowRequests.droppedFiles.size());
}

void ResetWindowRequests() {
    std::lock_guard<std::recursive_mutex> guard(EngineLock());
    g_windowRequests = WindowRequests{};
}

void RedrawGameWindow(int window) {
    if (g_windowCallouts.redrawWindow) g_windowCallouts.redrawWindow(window);
}

namespace {

std::vector<std::string> dropBatch;


// Whether a left press at client (x, y) of a window lies on a non-black pixel of the click map.
// The pixel is read now, so what the script drew on the layer since it chose the click map
// counts.
bool ClickMapUnderPress(int index, int32_t x, int32_t y) {
    if (index < 0 || !g_input.clickMapEnabled || !g_windowCallouts.clickMapHit) return false;
    int64_t px = 0, py = 0;
    WindowPointToPicture(index, x, y, &px, &py);
    return g_windowCallouts.clickMapHit(px, py);
}

// The same test for a desktop that decides at the press itself (SDL's hit test).
bool ClickMapDragTest(PlatformWindow handle, int32_t x, int32_t y) {
    return ClickMapUnderPress(AppWindowIndexOf(handle), x, y);
}

// A left press on a non-black pixel of the click map moves the window like its caption: the
// next input step hands the press to the desktop.
void RequestClickMapDrag(int index, int32_t x, int32_t y) {
    if (!ClickMapUnderPress(index, x, y)) return;
    g_input.dragRequestWindow = index + 1;
    g_input.dragRequestX = x;
    g_input.dragRequestY = y;
}

}  // namespace

void HandleWindowEvent(const PlatformEvent& e) {
    if (e.type == PLATFORM_EVENT_RAISE_REQUEST) {
        ActivateAppWindow(0);
        return;
    }
    if (HandleTrayEvent(e)) return;
    if (HandleMenuWindowEvent(e)) return;
    int index = AppWindowIndexOf(e.window);
    if (index < 0) return;
    AppWindow* w = g_gameWindows.list[index];
    switch (e.type) {
        case PLATFORM_EVENT_CLOSE: OnWindowCloseBox(index); break;
        case PLATFORM_EVENT_FOCUS_GAINED: w->active = 1; RedrawGameWindow(index); break;
        case PLATFORM_EVENT_FOCUS_LOST: w->active = 0; RedrawGameWindow(index); break;
        case PLATFORM_EVENT_EXPOSE: RedrawGameWindow(index); break;
        case PLATFORM_EVENT_MOUSE_MOVE: g_input.mouseMoved = KEY_DOWN_BIT; break;
        case PLATFORM_EVENT_MOUSE_DOWN:
            SetLiveMouseButton(e.button, true);
            if (e.button == PLATFORM_MOUSE_LEFT) {
                g_windowRequests.mouseButtonEvent = 1;
                RequestClickMapDrag(index, e.x, e.y);
            } else if (e.button == PLATFORM_MOUSE_RIGHT) g_windowRequests.mouseButtonEvent = 2;
            else if (e.button == PLATFORM_MOUSE_MIDDLE) g_windowRequests.mouseButtonEvent = 4;
            break;
        case PLATFORM_EVENT_MOUSE_UP: SetLiveMouseButton(e.button, false); break;
        case PLATFORM_EVENT_MOUSE_WHEEL:
            g_input.wheelDelta = static_cast<int16_t>(std::clamp<int32_t>(e.wheel, INT16_MIN, INT16_MAX));
            break;
        case PLATFORM_EVENT_KEY_DOWN: {
            SetLiveKey(e.key, true);
            if (uint8_t code = KeyCodeOfPlatformKey(e.key)) g_windowRequests.lastKeyDown = code;
            break;
        }
        case PLATFORM_EVENT_KEY_UP: SetLiveKey(e.key, false); break;
        case PLATFORM_EVENT_DROP_FILE: dropBatch.push_back(e.text); break;  // already in the engine's form
        case PLATFORM_EVENT_RESIZED:
            if (g_windowCallouts.windowResized) g_windowCallouts.windowResized(index);
            break;
        case PLATFORM_EVENT_MOVED:
            if (index == 0 && g_windowCallouts.windowMoved) g_windowCallouts.windowMoved(index);
            break;
        case PLATFORM_EVENT_MINIMIZED:
            g_windowRequests.minimize = static_cast<uint8_t>(index + 1);
            // A window the script did not allow the user to minimise is given back at once (the
            // script still sees the request); an exclusive full screen that minimised itself on
            // losing the focus is the engine's own doing and stays down.
            if (!w->minimiseAllowed && PlatformGetWindowFullScreen(w->handle) != PLATFORM_FULLSCREEN_EXCLUSIVE)
                PlatformRaiseWindow(w->handle);
            break;
        case PLATFORM_EVENT_MAXIMIZED:
            g_windowRequests.maximize = static_cast<uint8_t>(index + 1);
            if (index == 0 && w->maximiseAllowed && w->maximizeBox) BeginStretch();
            break;
        case PLATFORM_EVENT_RESTORED:
            if (index == 0 && !PlatformIsWindowMinimized(w->handle)) EndStretch();
            break;
        case PLATFORM_EVENT_MENU_COMMAND: g_windowRequests.menuCommand = e.x; break;  // an item chosen from the menu bar
        default: break;
    }
}

bool DrainWindowEvents() {
    PlatformEvent e;
    while (PlatformPollEvent(&e)) HandleWindowEvent(e);
    // One drop hands over its whole list at once, as the script expects.
    if (!dropBatch.empty()) {
        StoreDroppedFiles(dropBatch);
        dropBatch.clear();
    }
    for (int i = 0; i < APP_WINDOW_COUNT; ++i) {
        if (!closePosted[i].exchange(0)) continue;
        if (g_gameWindows.list[i] && g_gameWindows.list[i]->handle) CloseAppWindow(i);
        else if (i == 0) g_gameWindows.quitPosted = 1;  // nothing left to close: end the loop rather than wait forever
    }
    if (g_gameWindows.quitPosted) {
        g_gameWindows.quitPosted = 0;
        return false;
    }
    return true;
}
