// The engine settings records.
#include "base/engine_settings.h"

ProjectSettings g_projectSettings;

void ResetProjectSettings() { g_projectSettings = ProjectSettings{}; }
