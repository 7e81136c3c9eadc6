// The one place where the subsystems' callout records are filled. Each record lives with the
// subsystem that calls out (it may not include what lies above it); the functions it points at
// live with the subsystems that answer, or here when the answer ties several together.
#include "engine/seams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "core/app_window.h"
#include "core/display.h"
#include "core/error_dialog.h"
#include "engine/entry.h"
#include "engine/frame.h"
#include "engine/startup.h"
#include "image/image_callouts.h"
#include "media/emote.h"
#include "media/flash.h"
#include "media/movie.h"
#include "render/present.h"
#include "render/capture.h"
#include "render/gpu_device.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "sound/sound.h"
#include "text/layer_text.h"
#include "text/message_commands.h"

namespace {

// What the sound thread's pause rule reads each pass: the interpreter's engine-paused byte, the
// main window's focus, and whether the script lets the game run while inactive.
void ReadSoundPauseInputs(uint8_t* enginePaused, uint8_t* windowActive, uint8_t* runWhileInactive) {
    *enginePaused = g_script.pausedByte;
    *windowActive = MainWindowHasFocus() ? 1 : 0;
    *runWhileInactive = g_script.runWhileInactive;
}

// The main window's last picture goes to QUAVEN_SCREENSHOT before the window is destroyed.
void KeepExitPicture() { WriteExitScreenshot(); }

}  // namespace

void FollowGameWindowSize(int window) {
    OnAppWindowSize(window);
    if (window != 0) return;
    // The Flash window and the movie picture move with the main window's picture.
    const AppWindow* w = g_appWindows[0];
    const double sx = w && w->logicalWidth > 0 ? double(g_display.clientWidth) / w->logicalWidth : 1.0;
    const double sy = w && w->logicalHeight > 0 ? double(g_display.clientHeight) / w->logicalHeight : 1.0;
    RepositionFlashWindow(sx, sy);
    RepositionMovie(sx, sy);
    // The players draw through the device's transforms, which a new window size may have reset.
    SetEmoteTransformsIfLoaded();
}

bool MainWindowHasFocus() { return g_appWindows[0] ? g_appWindows[0]->active != 0 : true; }

bool PumpEventsWhilePaused() {
    // With a frame thread the main thread keeps handling window events (and the focus flags the
    // gate reads); only the main thread may take them from the platform, and it does so while
    // this frame gives up its turn.
    if (g_run.frameThreadMode) return YieldFrameTurn();
    if (!DrainWindowEvents()) {
        g_run.running = 0;  // the main loop sees it after this frame, as it would have from its own drain
        return false;
    }
    return g_run.running != 0;
}

const char* FindUnfilledSeamEntry() {
    const struct {
        const char* name;
        bool filled;
    } entries[] = {
        {"ErrorReportCallouts.scriptLocation", g_errorReportCallouts.scriptLocation != nullptr},
        {"ErrorReportCallouts.errorDialog", g_errorReportCallouts.errorDialog != nullptr},
        {"ErrorReportCallouts.messageBox", g_errorReportCallouts.messageBox != nullptr},
        {"ScriptCallouts.mainWindowActive", g_scriptCallouts.mainWindowActive != nullptr},
        {"ScriptCallouts.pumpMessages", g_scriptCallouts.pumpMessages != nullptr},
        {"ScriptCallouts.updateMessageOutput", g_scriptCallouts.updateMessageOutput != nullptr},
        {"ScriptCallouts.emoteLoaded", g_scriptCallouts.emoteLoaded != nullptr},
        {"ImageCallouts.resetFrameClock", g_imageCallouts.resetFrameClock != nullptr},
        {"ImageCallouts.loadPsbModel", g_imageCallouts.loadPsbModel != nullptr},
        {"ImageCallouts.buildLayerTextures", g_imageCallouts.buildLayerTextures != nullptr},
        {"ImageCallouts.drawGpuFrameNow", g_imageCallouts.drawGpuFrameNow != nullptr},
        {"ImageCallouts.captureScreenToLayer", g_imageCallouts.captureScreenToLayer != nullptr},
        {"ImageCallouts.pasteLayerSprite", g_imageCallouts.pasteLayerSprite != nullptr},
        {"ImageCallouts.selectTextSlot", g_imageCallouts.selectTextSlot != nullptr},
        {"ImageCallouts.drawLayerText", g_imageCallouts.drawLayerText != nullptr},
        {"ImageCallouts.messageTargetFreed", g_imageCallouts.messageTargetFreed != nullptr},
        {"ImageCallouts.releaseLayerEmote", g_imageCallouts.releaseLayerEmote != nullptr},
        {"ImageCallouts.moveEmotePlayer", g_imageCallouts.moveEmotePlayer != nullptr},
        {"SoundCallouts.readPauseInputs", g_soundCallouts.readPauseInputs != nullptr},
        {"WindowCallouts.redrawWindow", g_windowCallouts.redrawWindow != nullptr},
        {"WindowCallouts.windowResized", g_windowCallouts.windowResized != nullptr},
        {"WindowCallouts.windowMoved", g_windowCallouts.windowMoved != nullptr},
        {"WindowCallouts.forgetPresentedPictures", g_windowCallouts.forgetPresentedPictures != nullptr},
        {"WindowCallouts.mainWindowClosing", g_windowCallouts.mainWindowClosing != nullptr},
        {"WindowCallouts.stopFrameThread", g_windowCallouts.stopFrameThread != nullptr},
    };
    for (const auto& e : entries)
        if (!e.filled) return e.name;
    return nullptr;
}

const char* ConnectSubsystems() {
    g_errorReportCallouts = ErrorReportCallouts{
        .scriptLocation = ScriptReportLocation,
        .errorDialog = ShowErrorDialog,
        .messageBox = ShowWarningBox,
    };
    g_scriptCallouts = ScriptCallouts{
        .mainWindowActive = MainWindowHasFocus,
        .pumpMessages = PumpEventsWhilePaused,
        .updateMessageOutput = AdvanceTaskMessage,
        .emoteLoaded = IsEmoteDriverLoaded,
    };
    g_imageCallouts = ImageCallouts{
        .resetFrameClock = RestartFrameClock,
        .loadPsbModel = LoadEmoteModel,
        .buildLayerTextures = BuildLayerTextures,
        .drawGpuFrameNow = DrawGpuFrameNow,
        .captureScreenToLayer = CaptureScreenToLayer,
        .pasteLayerSprite = PasteLayerSprite,
        .selectTextSlot = SelectLayerTextSlot,
        .drawLayerText = DrawLayerText,
        .messageTargetFreed = ForgetFreedMessageTarget,
        .releaseLayerEmote = DropLayerEmote,
        .moveEmotePlayer = MoveEmotePlayer,
    };
    g_soundCallouts = SoundCallouts{
        .readPauseInputs = ReadSoundPauseInputs,
    };
    g_windowCallouts = WindowCallouts{
        .redrawWindow = RedrawWindowLayer,
        .windowResized = FollowGameWindowSize,
        .windowMoved = OnAppWindowMove,
        .forgetPresentedPictures = InvalidatePresentedPictures,
        .mainWindowClosing = KeepExitPicture,
        .stopFrameThread = StopFrameThread,
    };
    const char* missing = FindUnfilledSeamEntry();
#ifndef NDEBUG
    if (missing) {
        std::fprintf(stderr, "quaven: the seam entry %s was not filled at start-up\n", missing);
        std::abort();
    }
#endif
    return missing;
}
