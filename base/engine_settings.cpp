// The engine settings records.
#include "base/engine_settings.h"

UserSettings g_userSettings;
ProjectSettings g_projectSettings;

void ResetUserSettings() { g_userSettings = UserSettings{}; }

void ResetProjectSettings() { g_projectSettings = ProjectSettings{}; }
