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
    if (AppWindow* w = g_gameWindows.list[0]) {
        w->logicalWidth = s.width;
        w->logicalHeight = s.height;
        w->visible = s.visible;
    }
    CopySjisBounded(g_gameWindows.title, sizeof g_gameWindows.title, s.title.c_str());
    std::memcpy(g_extensionOrders.image, s.imageExtOrder, sizeof g_extensionOrders.image);
    std::memcpy(g_extensionOrders.sound, s.soundExtOrder, sizeof g_extensionOrders.sound);
    g_run.frameThreadMode = s.frameThreadMode;
    g_run.debugMode = s.debugMode;
    g_sound.soundMode.store(s.soundMode);
    g_gameWindows.resizable = s.resizableWindow;
    g_gameWindows.styleOption = s.windowStyleOption;
}

int LoadAndApplyProjectSettings(int32_t desktopWidth, int32_t desktopHeight) {
    if (desktopWidth > 0 && desktopHeight > 0) {
        g_projectSettings.desktopWidth = desktopWidth;
        g_projectSettings.desktopHeight = desktopHeight;
    }
    const int r = LoadProjectSettings();
    if (r == 0) ApplyProjectSettings(g_projectSettings);
    return r;
}
