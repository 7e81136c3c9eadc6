// Storage of the run's paths; filled by the process entry.
#include "base/paths.h"

#include <cstdio>

GamePaths g_paths;

void ResetGamePaths() { g_paths = GamePaths{}; }

void SetGamePath(char (&path)[PATH_BUFFER_SIZE], const char* text) {
    std::snprintf(path, PATH_BUFFER_SIZE, "%s", text ? text : "");
}
