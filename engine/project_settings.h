// The project settings put to work: the script loader reads qvcfg into the project-settings
// record only; this is where the engine shell hands the record to the windows, the file
// sources, the sound and the start-up switches.
#pragma once

#include "base/engine_settings.h"

// Window 0's picture size and first visibility, the window title, style and resizing, the
// image and sound extension orders, the sound mode, the frame-thread mode and developer mode.
void ApplyProjectSettings(const ProjectSettings& settings);

// Loads the project settings with the desktop's size as the default picture size (when the
// desktop size is known) and applies them. The loader's result: 0, -1 missing or unreadable,
// 1 after a value error; nothing is applied unless it is 0.
int LoadAndApplyProjectSettings(int32_t desktopWidth, int32_t desktopHeight);
