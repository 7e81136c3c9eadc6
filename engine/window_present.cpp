// The game windows as presentation and the layers see them. Presentation is handed a view per
// window rather than reading the window table and the display record itself, so that what it
// draws with is settled in one place, here, under the lock that keeps a repaint from the window
// thread out of a composition or a present under way on the frame thread.
#include "engine/window_present.h"

#include <mutex>

#include "base/engine_settings.h"
#include "base/engine_state.h"
#include "core/app_window.h"
#include "core/display.h"
#include "core/full_screen.h"
#include "core/system_probes.h"
#include "core/window_fit.h"
#include "image/image_callouts.h"
#include "image/pixels/image_workers.h"
#include "image/layers/layer.h"

static_assert(APP_WINDOW_COUNT == WINDOW_ROOT_COUNT, "every game window has one root slot");

namespace {

AppWindow* WindowRecord(int window) {
    return window >= 0 && window < APP_WINDOW_COUNT ? g_gameWindows.list[window] : nullptr;
}

// Where the main window's picture sits in its client area: centred when full screen or a
// stretched window scales it to the game area, else at the corner.
void PlaceMainPicture() {
    if (g_display.fullScreen || g_display.stretchedWindow) {
        g_display.screenOffsetX = (g_display.clientWidth - g_display.gameAreaWidth) / 2;
        g_display.screenOffsetY = (g_display.clientHeight - g_display.gameAreaHeight) / 2;
    } else {
        g_display.screenOffsetX = 0;
        g_display.screenOffsetY = 0;
    }
}

// The view a present or repaint is handed, the main picture placed first. Settled under the
// image lock, which presentation takes again for the picture itself; what lies over the main
// window (a movie) is drawn outside it.
PresentView PlacedView(int window) {
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    if (window == 0) PlaceMainPicture();
    return ViewOfGameWindow(window);
}

}  // namespace

PresentView ViewOfGameWindow(int window) {
    PresentView v;
    AppWindow* w = WindowRecord(window);
    if (!w) return v;
    v.exists = true;
    v.index = window;
    v.handle = w->handle;
    v.logicalWidth = w->logicalWidth;
    v.logicalHeight = w->logicalHeight;
    v.visible = w->visible;
    v.rootLayer = WindowRootNode(window);
    v.pictureShown = &w->pictureShown;
    v.clientWidth = g_display.clientWidth;
    v.clientHeight = g_display.clientHeight;
    v.gameAreaWidth = g_display.gameAreaWidth;
    v.gameAreaHeight = g_display.gameAreaHeight;
    v.offsetX = g_display.screenOffsetX;
    v.offsetY = g_display.screenOffsetY;
    v.fullScreen = g_display.fullScreen;
    v.stretchedWindow = g_display.stretchedWindow;
    v.screenBuffer = g_display.screenBuffer;
    return v;
}

int PresentWindowLayer(int window) {
    if (!WindowRecord(window)) return QuitRequested();
    return PresentToWindow(PlacedView(window));
}

void RedrawWindowLayer(int window) {
    if (!WindowRecord(window)) return;
    RepaintWindow(PlacedView(window));
}

void OnAppWindowSize(int window) {
    if (window < 0 || window >= APP_WINDOW_COUNT || !g_gameWindows.list[window]) return;
    AppWindow* w = g_gameWindows.list[window];
    if (!w->handle) return;
    int32_t cw = 0, ch = 0;
    if (!PlatformGetWindowClientSize(w->handle, &cw, &ch)) return;
    if (window != 0) {
        // Sub-windows keep their logical size.
        if ((cw != w->logicalWidth || ch != w->logicalHeight) && w->logicalWidth > 0 && w->logicalHeight > 0)
            PlatformSetWindowClientSize(w->handle, w->logicalWidth, w->logicalHeight);
    } else if (g_display.fullScreen || g_display.stretchedWindow) {
        if (cw != g_display.clientWidth || ch != g_display.clientHeight) {
            g_display.clientWidth = cw;
            g_display.clientHeight = ch;
            ResizeScreenBuffer(w->logicalWidth, w->logicalHeight, cw, ch);
        }
    } else {
        int32_t fw = cw, fh = ch;
        FitClientToAspect(&fw, &fh, w->logicalWidth, w->logicalHeight, g_systemProbes.desktopWidth, g_systemProbes.desktopHeight);
        if (fw > 0 && fh > 0) {
            if (fw != cw || fh != ch) PlatformSetWindowClientSize(w->handle, fw, fh);
            bool changed = fw != g_display.gameAreaWidth || fh != g_display.gameAreaHeight;
            g_display.clientWidth = g_display.gameAreaWidth = fw;
            g_display.clientHeight = g_display.gameAreaHeight = fh;
            if (changed || !g_display.screenBuffer) AllocScreenBuffer(fw, fh);
        }
    }
    RedrawWindowLayer(window);
}

void OnAppWindowMove(int window) {
    if (window != 0 || !g_gameWindows.list[0]) return;
    int32_t display = FindWindowDisplay(g_gameWindows.list[0]->handle, nullptr, 0);
    if (g_display.monitorWidth > 0 && g_display.monitorHeight > 0) {
        g_systemProbes.desktopWidth = g_display.monitorWidth;
        g_systemProbes.desktopHeight = g_display.monitorHeight;
    }
    if (display != g_display.displayNumber) {
        g_display.displayNumber = display;
        ApplyTrackingLimits();  // the new display's size bounds the window
        if ((UserSettingsView().gpuPresent || UserSettingsView().gpuLayerMode) && !g_display.fullScreen && !g_display.stretchedWindow && UserSettingsView().fullScreenChangesMode)
            g_display.recreateDevice = 1;
    }
}

bool ReadImageWindow(int window, ImageWindowView* view) {
    const AppWindow* w = WindowRecord(window);
    if (!w || !view) return false;
    view->logicalWidth = w->logicalWidth;
    view->logicalHeight = w->logicalHeight;
    view->mouseX = w->mouseX;
    view->mouseY = w->mouseY;
    return true;
}

bool TakeDeviceRecreateRequest() {
    if (!g_display.recreateDevice) return false;
    g_display.recreateDevice = 0;
    return true;
}
