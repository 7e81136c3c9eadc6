// Storage of the run's paths; filled by the process entry.
#include "base/paths.h"

#include <cstdio>
#include <cstring>

GamePaths g_paths;

void SetGamePath(char (GamePaths::*path)[PATH_BUFFER_SIZE], const char* text) {
    // The copy goes through a buffer: text may be another path of the record.
    char copy[PATH_BUFFER_SIZE];
    std::snprintf(copy, PATH_BUFFER_SIZE, "%s", text ? text : "");
    std::memcpy(g_paths.*path, copy, PATH_BUFFER_SIZE);
}
