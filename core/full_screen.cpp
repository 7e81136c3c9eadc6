// Full screen of the main window and the display modes. The platform keeps the window's frame,
// place and size for the way back; this file keeps the engine's side of it (client and
// game-area sizes, the fit, a stretch that full screen interrupted) so that leaving full
// screen gives the picture back exactly as it was.
//
// Other programs' windows are not saved and put back around a mode change here: no program
// may move another's windows on this system, and the window manager keeps them in place.
#include "core/full_screen.h"

#include <algorithm>
#include <vector>

#include "base/error_codes.h"
#include "core/system_probes.h"
#include "core/display.h"
#include "core/app_window.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/engine_settings.h"
#include "base/sjis.h"
#include "core/window_fit.h"
#include "platform/cursor.h"


namespace {

// The engine's window-mode picture state, taken when full screen begins.
struct WindowModeState {
    bool valid;
    int32_t clientWidth, clientHeight, gameAreaWidth, gameAreaHeight;
    uint8_t fitMode;
    uint8_t stretched;
};
WindowModeState windowModeState;

AppWindow* MainWindow(int window) {
    if (window != 0) return nullptr;
    AppWindow* w = g_gameWindows.list[0];
    return w && w->handle && PlatformWindowExists(w->handle) ? w : nullptr;
}

bool GpuDrawing() { return UserSettingsView().gpuPresent || UserSettingsView().gpuLayerMode; }

std::vector<PlatformDisplayMode> ListModes(int32_t display) {
    // Displays list a few dozen modes; the buffer grows only as far as they go.
    std::vector<PlatformDisplayMode> modes(256);
    int32_t n = PlatformListDisplayModes(display, modes.data(), static_cast<int32_t>(modes.size()));
    if (n == static_cast<int32_t>(modes.size())) {
        modes.resize(DISPLAY_MODE_LIST_MAX);
        n = PlatformListDisplayModes(display, modes.data(), DISPLAY_MODE_LIST_MAX);
    }
    modes.resize(static_cast<size_t>(std::clamp(n, 0, DISPLAY_MODE_LIST_MAX)));
    return modes;
}

// The cursor goes to the centre of the display holding the window.
void CentreCursorOnDisplay(PlatformWindow handle) {
    int32_t wx = 0, wy = 0;
    if (!PlatformGetWindowPosition(handle, &wx, &wy) || g_display.monitorWidth <= 0 || g_display.monitorHeight <= 0) return;
    int64_t cx = static_cast<int64_t>(g_display.monitorX) + g_display.monitorWidth / 2 - wx;
    int64_t cy = static_cast<int64_t>(g_display.monitorY) + g_display.monitorHeight / 2 - wy;
    PlatformWarpCursor(handle, static_cast<int32_t>(std::clamp<int64_t>(cx, INT32_MIN, INT32_MAX)),
                       static_cast<int32_t>(std::clamp<int64_t>(cy, INT32_MIN, INT32_MAX)));
}

// Puts back the sizes the picture had in window mode and the screen buffer for them.
void RestoreWindowModeSizes(const AppWindow* w) {
    if (windowModeState.valid) {
        g_display.clientWidth = windowModeState.clientWidth;
        g_display.clientHeight = windowModeState.clientHeight;
        g_display.gameAreaWidth = windowModeState.gameAreaWidth;
        g_display.gameAreaHeight = windowModeState.gameAreaHeight;
        g_display.fitMode = windowModeState.fitMode;
    } else {
        g_display.clientWidth = g_display.gameAreaWidth = w->logicalWidth;
        g_display.clientHeight = g_display.gameAreaHeight = w->logicalHeight;
        g_display.fitMode = FIT_UNSCALED;
    }
    AllocScreenBuffer(g_display.gameAreaWidth, g_display.gameAreaHeight);
}

void ShowWholePicture(int window) {
    if (g_windowCallouts.forgetPresentedPictures) g_windowCallouts.forgetPresentedPictures();
    if (g_windowCallouts.redrawWindow) g_windowCallouts.redrawWindow(window);
}

}  // namespace

int32_t FindWindowDisplay(PlatformWindow window, char* name, size_t capacity) {
    if (name && capacity > 0) name[0] = '\0';
    PlatformWindowDisplay d;
    if (!window || !PlatformGetWindowDisplay(window, &d)) return 0;
    g_display.monitorX = d.bounds.x;
    g_display.monitorY = d.bounds.y;
    g_display.monitorWidth = d.current.width;
    g_display.monitorHeight = d.current.height;
    if (name && capacity > 0) CopySjisBounded(name, capacity, d.name);
    return d.index < 0 ? 0 : d.index;
}

bool FindDisplayMode(const PlatformDisplayMode* modes, int32_t count, int32_t width, int32_t height,
                     int32_t bitsPerPixel, PlatformDisplayMode* found) {
    if (!modes) return false;
    for (int32_t i = 0; i < std::min(count, DISPLAY_MODE_LIST_MAX); ++i) {
        const PlatformDisplayMode& m = modes[i];
        if (m.width == width && m.height == height && m.bitsPerPixel == bitsPerPixel) {
            *found = m;
            return true;
        }
    }
    return false;
}

bool ChooseFullScreenMode(const PlatformDisplayMode* modes, int32_t count, int32_t desktopW, int32_t desktopH,
                          int32_t logicalW, int32_t logicalH, int32_t bitsPerPixel, PlatformDisplayMode* chosen) {
    // A desktop without a height has no shape to keep (and would divide by zero).
    if (!modes || desktopW <= 0 || desktopH <= 0) return false;
    const int64_t shape = static_cast<int64_t>(desktopW) * 1000 / desktopH;
    if (shape <= 0) return false;
    bool have = false;
    PlatformDisplayMode best{};
    for (int32_t i = 0; i < std::min(count, DISPLAY_MODE_LIST_MAX); ++i) {
        const PlatformDisplayMode& m = modes[i];
        // A mode without a height is nonsense from a driver, not a division by zero.
        if (m.width <= 0 || m.height <= 0) continue;
        if (static_cast<int64_t>(m.width) * 1000 / m.height != shape) continue;
        if (m.width < logicalW || m.height < logicalH || m.bitsPerPixel != bitsPerPixel) continue;
        if (!have || (m.width < best.width && m.height < best.height)) {
            best = m;
            have = true;
        }
    }
    if (have) *chosen = best;
    return have;
}

int SetFullScreen(int64_t on) {
    // A switch argument counts by its low byte: any value but 0 is "on", so a second "on"
    // with another number cannot switch again over the saved window state.
    const uint8_t want = static_cast<uint8_t>(on) != 0 ? 1 : 0;
    if (want == g_display.fullScreen) return 0;
    if (!MainWindow(0)) return 0;
    // The window-mode tracking limits would hold the window to less than its display.
    if (want) {
        g_display.fullScreen = 1;
        ApplyTrackingLimits();
        const int rc = SwitchToFullScreen(0);
        ApplyTrackingLimits();  // a refused switch is back in window mode
        return rc != 0 ? 0 : g_display.fullScreen;
    }
    SwitchToWindowMode(0);
    g_display.fullScreen = 0;
    g_display.stretchedWindow = 0;
    ApplyTrackingLimits();
    return 1;
}

int SwitchToFullScreen(int window) {
    AppWindow* w = MainWindow(window);
    if (!w) return -1;
    char name[DISPLAY_NAME_SIZE];
    const int32_t number = FindWindowDisplay(w->handle, name, sizeof name);
    if (g_display.monitorWidth > 0 && g_display.monitorHeight > 0) {
        g_systemProbes.desktopWidth = g_display.monitorWidth;
        g_systemProbes.desktopHeight = g_display.monitorHeight;
    }
    // A stretched window comes back at the size it had before it was maximised.
    windowModeState.valid = true;
    windowModeState.stretched = g_display.stretchedWindow;
    if (g_display.stretchedWindow && g_display.savedClientWidth > 0 && g_display.savedClientHeight > 0 && g_display.savedGameAreaWidth > 0 &&
        g_display.savedGameAreaHeight > 0) {
        windowModeState.clientWidth = g_display.savedClientWidth;
        windowModeState.clientHeight = g_display.savedClientHeight;
        windowModeState.gameAreaWidth = g_display.savedGameAreaWidth;
        windowModeState.gameAreaHeight = g_display.savedGameAreaHeight;
        windowModeState.fitMode = FIT_UNSCALED;
    } else {
        windowModeState.clientWidth = g_display.clientWidth;
        windowModeState.clientHeight = g_display.clientHeight;
        windowModeState.gameAreaWidth = g_display.gameAreaWidth;
        windowModeState.gameAreaHeight = g_display.gameAreaHeight;
        windowModeState.fitMode = g_display.fitMode;
    }

    int32_t targetW = g_display.monitorWidth, targetH = g_display.monitorHeight;
    if (UserSettingsView().fullScreenChangesMode) {
        std::vector<PlatformDisplayMode> modes = ListModes(number);
        PlatformDisplayMode m{};
        if (ChooseFullScreenMode(modes.data(), static_cast<int32_t>(modes.size()), g_systemProbes.desktopWidth, g_systemProbes.desktopHeight,
                                 w->logicalWidth, w->logicalHeight, g_display.fullScreenBpp, &m)) {
            targetW = m.width;
            targetH = m.height;
        }
    }
    if (targetW <= 0 || targetH <= 0) {
        // The display could not be read: nothing to fit the picture into.
        g_display.fullScreen = 0;
        windowModeState.valid = false;
        return -1;
    }
    g_display.clientWidth = targetW;
    g_display.clientHeight = targetH;
    ResizeScreenBuffer(w->logicalWidth, w->logicalHeight, targetW, targetH);
    if (ChangeToFullScreenMode(window, name, number) != 0) return -1;
    FindWindowDisplay(w->handle, nullptr, 0);
    CentreCursorOnDisplay(w->handle);
    ShowWholePicture(window);
    return 0;
}

int ChangeToFullScreenMode(int window, const char* /*displayName*/, int32_t displayNumber) {
    AppWindow* w = MainWindow(window);
    if (!w) return -1;
    const bool changesMode = UserSettingsView().fullScreenChangesMode != 0;
    if (GpuDrawing() && changesMode) g_display.recreateDevice = 1;
    int failure = 0;
    if (!changesMode) {
        // Keeping the desktop's mode needs no mode at all: a borderless window over the display.
        if (!PlatformSetWindowFullScreen(w->handle, PLATFORM_FULLSCREEN_DESKTOP, nullptr)) failure = 2;
    } else {
        std::vector<PlatformDisplayMode> modes = ListModes(displayNumber);
        PlatformDisplayMode m{};
        if (!FindDisplayMode(modes.data(), static_cast<int32_t>(modes.size()), g_display.clientWidth, g_display.clientHeight,
                             g_display.fullScreenBpp, &m))
            failure = 1;
        else if (!PlatformSetWindowFullScreen(w->handle, PLATFORM_FULLSCREEN_EXCLUSIVE, &m))
            failure = 2;
    }
    if (failure == 0) return 0;
    if (GpuDrawing() && changesMode) g_display.recreateDevice = 0;
    const int32_t wantedW = g_display.clientWidth, wantedH = g_display.clientHeight;
    g_display.fullScreen = 0;
    RestoreWindowModeNoDirectX(window);
    // The picture goes back to its window-mode size too, not only the window.
    RestoreWindowModeSizes(w);
    windowModeState.valid = false;
    ShowWholePicture(window);
    if (failure == 1)
        ShowMessageF("", SjisText("PC環境が %d x %d 解像度でのフルスクリーンに対応していません。"), wantedW, wantedH);
    else
        ReportError(ERR_DISPLAY_MODE_REFUSED, 0);
    return -1;
}

int RestoreWindowModeNoDirectX(int window) {
    AppWindow* w = MainWindow(window);
    if (!w) return 0;
    // The platform gives the display its desktop mode back and the window its frame, place
    // and size from before full screen.
    PlatformSetWindowFullScreen(w->handle, PLATFORM_FULLSCREEN_OFF, nullptr);
    if (windowModeState.valid && windowModeState.stretched) {
        // The stretch ends: the window takes its earlier size, centred in the work area.
        PlatformSetWindowClientSize(w->handle, windowModeState.clientWidth, windowModeState.clientHeight);
        PlatformRect area = PlatformGetDisplayInfo().workArea;
        int32_t x = 0, y = 0;
        if (area.width > 0 && area.height > 0) {
            x = area.x + area.width / 2 - windowModeState.clientWidth / 2;
            y = area.y + area.height / 2 - windowModeState.clientHeight / 2;
        }
        PlatformSetWindowPosition(w->handle, x, y);
        g_display.stretchedWindow = 0;
        g_display.restorePending = 0;
        g_display.savedClientWidth = g_display.savedClientHeight = g_display.savedGameAreaWidth = g_display.savedGameAreaHeight = 0;
        windowModeState.stretched = 0;
    }
    return 0;
}

int SwitchToWindowMode(int window) {
    AppWindow* w = MainWindow(window);
    if (!w) {
        windowModeState.valid = false;
        return 0;
    }
    RestoreWindowModeNoDirectX(window);
    if (GpuDrawing() && UserSettingsView().fullScreenChangesMode) g_display.recreateDevice = 1;
    RestoreWindowModeSizes(w);
    windowModeState.valid = false;
    FindWindowDisplay(w->handle, nullptr, 0);
    if (g_display.monitorWidth > 0 && g_display.monitorHeight > 0) {
        g_systemProbes.desktopWidth = g_display.monitorWidth;
        g_systemProbes.desktopHeight = g_display.monitorHeight;
    }
    CentreCursorOnDisplay(w->handle);
    ShowWholePicture(window);
    return 0;
}
