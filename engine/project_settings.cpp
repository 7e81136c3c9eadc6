// Applying the loaded project settings to the subsystems that use them.
#include "engine/project_settings.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/sjis.h"
#include "core/app_window.h"
#include "engine/startup.h"
#include "files/file_location.h"
#include "script/project_files.h"
#include "sound/sound.h"

void ApplyProjectSettings(const ProjectSettings& s) {
    // Without a window 0 its size and visibility are skipped, not kept for later; every other
    // setting still takes effect.
    if (AppWindow* w = g_gameWindows.list[0]) {
        w->logicalWidth = s.width;
        w->logicalHeight = s.height;
        w->visible = s.visible;
    }
    CopySjisBounded(g_gameWindows.title, sizeof g_gameWindows.title, s.title.c_str());
    SetExtensionOrders(s.imageExtOrder, s.soundExtOrder);
    // The main loop reads this on each pass: when set, it only sleeps and leaves StepFrame to the
    // frame thread.
    g_run.frameThreadMode = s.frameThreadMode;
    g_run.debugMode = s.debugMode;
    SetSoundMode(s.soundMode);
    g_gameWindows.resizable = s.resizableWindow;
    g_gameWindows.styleOption = s.windowStyleOption;
}

int LoadAndApplyProjectSettings(int32_t desktopWidth, int32_t desktopHeight) {
    // Both sides must be positive: 1920 by 0 leaves the record's desktop size as it was.
    if (desktopWidth > 0 && desktopHeight > 0) {
        // Changes a copy of the whole record so its other fields survive, and stores it before the
        // load, which takes its default picture size from there.
        ProjectSettings s = ProjectSettingsView();
        s.desktopWidth = desktopWidth;
        s.desktopHeight = desktopHeight;
        StoreProjectSettings(s);
    }
    const int r = LoadProjectSettings();
    if (r == 0) ApplyProjectSettings(ProjectSettingsView());
    return r;
}
