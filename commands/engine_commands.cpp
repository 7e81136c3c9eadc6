// END, the frame rate, the input switches and the engine settings: short commands that set
// engine-wide switches the core reads every frame.
#include <cstring>

#include "core/display.h"
#include "commands/platform_commands.h"
#include "core/app_window.h"
#include "base/engine_state.h"
#include "core/frame_state.h"
#include "core/input.h"
#include "core/window_fit.h"
#include "platform/clock.h"
#include "platform/screen_saver_inhibit.h"
#include "platform/window.h"
#include "script/dispatch.h"
#include "script/script_task.h"
#include "core/full_screen.h"

void SetFrameRate(int32_t rate) {
    if (rate < 1) return;
    g_frame.framesPerSecond = rate;
    g_frame.frameBaseTime = PlatformTimeMs();
    g_frame.periodFraction = 0;
}

int ClearWindowBlack(AppWindow* window) {
    if (window && window->handle) PlatformClearWindow(window->handle, 0xFF000000u);
    return 0;
}

int32_t CmdEnd(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_END)) return -1;
    if (call.Present(0)) SetRunProgramOnExit(uint8_t(call.Int(0)));
    RequestQuit();
    return 0;
}

int32_t CmdFrameRate(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FRAME_RATE)) return -1;
    if (call.Present(0)) SetFrameRate(int32_t(uint32_t(uint64_t(call.Int(0)))));
    if (call.Present(1)) g_frame.frameSkipAllowed = int32_t(uint32_t(uint64_t(call.Int(1))));
    return 0;
}

int32_t CmdInputSettings(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_INPUT_SETTINGS)) return -1;
    if (call.Present(0)) g_input.keyboardEnabled = uint8_t(call.Int(0));
    if (call.Present(1)) g_input.joystickEnabled = uint8_t(call.Int(1));
    if (call.Present(2)) {
        const int64_t v = call.Int(2);
        if (g_input.mouseEnabled == 1 && v == 0) {
            g_input.cursorRequest = 2;
            g_input.cursorShown = 0;
        } else if (g_input.mouseEnabled == 0 && v == 1) {
            g_input.cursorRequest = 1;
            g_input.cursorShown = 1;
        }
        g_input.mouseEnabled = uint8_t(v);
    }
    return 0;
}

int32_t CmdEngineSettings(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_ENGINE_SETTINGS)) return -1;
    if (call.Present(0)) {
        SetScreenSaverBlock(uint8_t(call.Int(0)));
        PlatformBlockScreenSaver(ScreenSaverBlocked());
    }
    AppWindow* w0 = g_gameWindows.list[0];
    if (call.Present(1) && w0 && w0->active == 1) SetRunWhileInactive(uint8_t(call.Int(1)));
    const int32_t w = call.Present(2) ? int32_t(uint32_t(uint64_t(call.Int(2)))) : 0;
    const int32_t h = call.Present(3) ? int32_t(uint32_t(uint64_t(call.Int(3)))) : 0;
    // The logical size sizes the screen buffer; a side beyond what a picture may have would
    // only fail later in the compositor, so it is refused here like a size of 0.
    if (w > 0 && h > 0 && w <= 8192 && h <= 8192 && w0) {
        // The window's size stays, but the sizes the user may drag it between follow the new
        // aspect at once (a window outside them is brought into them).
        SetLogicalSize(w0, w, h);
        if (g_display.fullScreen || g_display.stretchedWindow) {
            ResizeScreenBuffer(w, h, g_display.clientWidth, g_display.clientHeight);
            ClearWindowBlack(w0);
        } else {
            g_display.clientWidth = g_display.gameAreaWidth = w;
            g_display.clientHeight = g_display.gameAreaHeight = h;
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (!call.Present(4 + k)) continue;
        const int8_t v = int8_t(uint8_t(call.Int(4 + k)));
        SetScriptTimerRunning(k, v, PlatformTimeMs());
    }
    return 0;
}
