// Shutdown in its fixed order. Every step skips what was never made (state -1, null handles,
// a plug-in that never loaded), so a start-up that stopped anywhere shuts down cleanly.
#include "engine/shutdown.h"

#include <mutex>

#include "core/display.h"
#include "base/engine_state.h"
#include "engine/entry.h"
#include "base/engine_settings.h"
#include "engine/startup.h"
#include "platform/clock.h"
#include "sound/sound.h"
#include "media/movie.h"
#include "media/emote.h"
#include "media/flash.h"
#include "render/gpu_device.h"
#include "image/image_workers.h"
#include "core/menu_bar.h"
#include "save/save_format.h"
#include "text/glyph.h"
#include "text/font_slots.h"
#include "core/input.h"
#include "core/full_screen.h"
#include "core/window_fit.h"

namespace {

int8_t ReadLocked(const int8_t& state) {
    std::lock_guard<std::recursive_mutex> guard(g_engineLock);
    return state;
}

}  // namespace

void ShutdownEngine() {
    SetQuitRequested();
    StopFontListWorker();  // one still waiting to list ends at once
    // The sound thread ends by itself on the quit flag; its end is awaited and the thread joined.
    if (g_soundThreadState.load() != -1) WaitSoundThreadEnd();
    JoinFrameThread();  // the frame thread ends by itself once it sees the quit flag
    if (ReadLocked(g_run.frameThreadState) != -1)
        while (ReadLocked(g_run.frameThreadState) != 9) PlatformSleepMs(1);
    DestroyImageWorkers();
    if (g_emoteLoaded) {
        for (Layer*& layer : g_emoteLayers) {
            if (!layer) continue;
            FreeLayerEmoteBuffers(layer);
            ReleaseLayerEmote(layer);
            layer = nullptr;
        }
        ReleaseEmoteDriver();
    }
    if (g_userSettings.gpuLayerMode || g_userSettings.gpuPresent) {
        ReleaseCaptureTextures();
        ReleaseDirect3D();
    }
    StopMovieGraph();
    CloseMciMovie();
    for (int set = 0; set < 3; ++set) DestroyMenus(set);
    if (g_display.fullScreen) {
        SwitchToWindowMode(0);
        g_display.fullScreen = 0;
        g_display.stretchedWindow = 0;
    }
    RestoreCursorVisibility();
    EndTimerResolution();
    ReleaseGlyphSurfaces();
    FreeSaveRecordBuffers(-1);
    ReleaseFlashControl();
    if (g_emoteLoaded) FreeEmoteModule();
}
