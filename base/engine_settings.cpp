// The engine settings records.
#include "base/engine_settings.h"

// Holds both settings records; stores and resets replace a whole record, while the CPU fallback
// changes four fields in place.
UserSettings g_userSettings;
ProjectSettings g_projectSettings;

void ResetUserSettings() { g_userSettings = UserSettings{}; }

void StoreUserSettings(const UserSettings& settings) { g_userSettings = settings; }

void FallBackToCpuDrawing() {
    g_userSettings.finalFilterPass = 0;
    g_userSettings.useBilinearScaling = 1;
    g_userSettings.gpuLayerMode = 0;
    g_userSettings.gpuPresent = 0;
}

// This also returns the desktop size to 1280 by 720, discarding any size stored earlier.
void ResetProjectSettings() { g_projectSettings = ProjectSettings{}; }

void StoreProjectSettings(const ProjectSettings& settings) { g_projectSettings = settings; }
