// Shutdown in its fixed order. Every step skips what was never made (state -1, null handles,
// a plug-in that never loaded), so a start-up that stopped anywhere shuts down cleanly.
#include "engine/shutdown.h"

#include "core/display.h"
#include "base/engine_state.h"
#include "engine/frame_thread.h"
#include "base/engine_settings.h"
#include "engine/startup.h"
#include "sound/sound.h"
#include "media/movie.h"
#include "media/emote.h"
#include "media/flash.h"
#include "render/gpu_device.h"
#include "image/pixels/image_workers.h"
#include "core/menu_bar.h"
#include "save/save_format.h"
#include "text/glyph.h"
#include "text/font_slots.h"
#include "text/text_state.h"
#include "core/input.h"
#include "core/full_screen.h"
#include "core/window_fit.h"

void ShutdownEngine() {
    SetQuitRequested();
    StopFontListWorker();  // one still waiting to list ends at once
    // The sound thread ends by itself on the quit flag; its end is awaited and the thread joined.
    if (GetSoundThreadState() != -1) WaitSoundThreadEnd();
    // The frame thread ends by itself once it sees the quit flag; joining it is the whole wait
    // (its state is 9 once it has returned).
    JoinFrameThread();
    DestroyImageWorkers();
    if (g_emote.loaded) {
        for (Layer*& layer : g_emote.layers) {
            if (!layer) continue;
            FreeLayerEmoteBuffers(layer);
            ReleaseLayerEmote(layer);
            layer = nullptr;
        }
        ReleaseEmoteDriver();
    }
    if (UserSettingsView().gpuLayerMode || UserSettingsView().gpuPresent) {
        ReleaseCaptureTextures();
        GpuStopDevice();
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
    ResetTextState();
    FreeSaveRecordBuffers(-1);
    ReleaseFlashControl();
    if (g_emote.loaded) FreeEmoteModule();
}
