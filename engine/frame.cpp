// The frame step and its pacing. Frame times are 16.16 fixed-point milliseconds so that rates
// that do not divide 1000 keep their average without drift; the clock is the wrapping 32-bit
// millisecond clock, compared only by unsigned difference.
#include "engine/frame.h"

#include "core/app_window.h"
#include "base/engine_state.h"
#include "core/input.h"
#include "base/engine_settings.h"
#include "image/decoders/image_load.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "media/movie.h"
#include "media/emote.h"
#include "image/layers/layer.h"
#include "image/layers/compositor.h"
#include "base/object_tree.h"
#include "engine/window_present.h"
#include "script/script_task.h"
#include "sound/sound.h"
#include "core/menu_bar.h"

namespace {

constexpr uint32_t LATE_RESET_MS = 250;  // a frame this late is a stall, not a reason to skip

void ShowMainWindowOnFirstFrame() {
    AppWindow* w0 = g_gameWindows.list[0];
    if (!w0 || w0->visible != 1 || !w0->handle) return;
    PlatformShowWindow(w0->handle);
    // Showing waits for the window system to map the window (tens of milliseconds on a busy X
    // server). That wait is start-up, like a long load: counted as lateness it would skip the
    // second frame's drawing, and a window would miss a picture the headless run shows. Nor is
    // the composed first picture held back for a frame period: it goes out at once, and the
    // second frame follows one period after it.
    MakeFrameDueNow();
}

}  // namespace

int ComposeGameWindow(int window) {
    if (window < 0 || window >= APP_WINDOW_COUNT || !g_gameWindows.list[window]) return QuitRequested();
    AppWindow* w = g_gameWindows.list[window];
    return ComposeWindow(window, w->visible, &w->pictureShown);
}

const FrameCallouts DEFAULT_FRAME_CALLOUTS = {
    ProcessFrameInput, RunScriptTasks, CommitLayerChanges, ComposeGameWindow, ShowMainWindowOnFirstFrame,
    PaceFrame, UpdateFullScreenMenuBar, PresentWindowLayer, ResetDirtyRects, TrackPopupMenuSet, ServiceMovie,
};
FrameCallouts g_frameCallouts = DEFAULT_FRAME_CALLOUTS;

void RestartFrameClock() { g_frame.frameBaseTime = PlatformTimeMs(); }

void MakeFrameDueNow() {
    int32_t fps = g_frame.framesPerSecond < 1 ? 1 : g_frame.framesPerSecond;
    uint32_t period = 65536000u / static_cast<uint32_t>(fps);
    // The base one period back, by the same sum PaceFrame makes: the frame is then exactly due.
    g_frame.frameBaseTime = PlatformTimeMs() - ((g_frame.periodFraction + period) >> 16);
}

void ResetFrameState() {
    g_frame = FrameState{};
    ResetScriptPasses();
    SetModalPause(0);
    ClearRedrawRequest();
}

int IsAnyEmoteBusy() {
    for (Layer* layer : g_emote.layers) {
        if (!layer) continue;
        if (IsEmotePlayerAnimating(layer) == 1) return 1;
        if (IsEmoteTimelinePlaying(layer, "") == 1) return 1;
    }
    return 0;
}

uint8_t PaceFrame() {
    int32_t fps = g_frame.framesPerSecond < 1 ? 1 : g_frame.framesPerSecond;
    uint32_t period = 65536000u / static_cast<uint32_t>(fps);
    uint32_t now = PlatformTimeMs();
    g_frame.pacingTimeStamps[0] = g_frame.pacingTimeStamps[1] = now;
    uint32_t acc = g_frame.periodFraction + period;
    g_frame.periodFraction = static_cast<uint16_t>(acc & 0xFFFF);
    uint32_t ms = acc >> 16;
    uint32_t elapsed = now - g_frame.frameBaseTime;
    if (g_emote.loaded) {
        for (int slot = 0; slot < EMOTE_SLOT_COUNT; ++slot)
            if (g_emote.layers[slot] && g_emote.pendingElapsed[slot] != 0.0f) {
                AdvanceEmotePlayer(g_emote.layers[slot], g_emote.pendingElapsed[slot]);
                g_emote.pendingElapsed[slot] = 0.0f;
            }
        for (int slot = 0; slot < EMOTE_SLOT_COUNT; ++slot)
            if (g_emote.layers[slot]) g_emote.pendingElapsed[slot] = elapsed > 10000 ? 16.666f : static_cast<float>(elapsed);
    }
    if (elapsed < ms) {
        PlatformSleepMs(ms - elapsed);
        g_frame.frameBaseTime += ms;
        g_frame.pacingTimeStamps[0] = g_frame.pacingTimeStamps[1] = PlatformTimeMs();
        return 0;
    }
    uint32_t late = elapsed - ms;
    if (late >= LATE_RESET_MS) late = 0;
    uint8_t skip = (static_cast<uint64_t>(late) >= 3ull * ms && (g_frame.frameSkipAllowed & 1)) ? 1 : 0;
    g_frame.frameBaseTime = now + late;
    g_frame.pacingTimeStamps[0] = now + late;
    return skip;
}

uint8_t StepFrame() {
    const FrameCallouts& call = g_frameCallouts;
    g_frame.frameCount += 1;
    if (ModalPaused()) return 0;
    if (QuitRequested()) return 1;
    call.processFrameInput();
    NoteSoundPauseInputs();
    do {
        BeginScriptPass();
        if (call.runScriptTasks(TreeRoot(TREE_TASKS)) != 0 || QuitRequested()) {
            SetQuitRequested();
            return 1;
        }
    } while (ScriptRerunAsked());
    call.commitLayerChanges(FirstTreeNode(TREE_LAYERS));
    if (!g_frame.skipThisFrame && !MovieHoldsScreen())
        for (int window = 0; window < 4; ++window)
            if (call.composeWindow(window) != 0) return 1;
    if (!g_frame.firstFrameShown) {
        g_frame.firstFrameShown = 1;
        call.showMainWindow();
    }
    g_frame.skipNextFrame = call.paceFrame();
    if (g_emote.loaded && IsAnyEmoteBusy() == 1) RequestRedraw();
    call.updateFullScreenMenuBar();
    if (!g_frame.skipThisFrame && !MovieHoldsScreen()) {
        for (int window = 0; window < 4; ++window)
            if (call.presentWindowLayer(window) != 0) return 1;
        call.resetDirtyRects(FirstTreeNode(TREE_LAYERS));
    }
    call.serviceMovie();
    uint8_t popupSet = 0;
    int32_t popupX = 0, popupY = 0;
    if (TakePopupRequest(&popupSet, &popupX, &popupY)) {
        int32_t chosen = call.trackPopupMenu(popupSet, popupX, popupY);
        g_windowRequests.menuCommand = chosen;  // the posted menu command: 0 when nothing was chosen
    }
    g_frame.skipThisFrame = g_frame.skipNextFrame;
    return QuitRequested();
}
