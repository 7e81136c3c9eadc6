// Loading a script project for a benchmark: the source is assembled with the project writer,
// written to a folder of the benchmark's own under the temporary folder, and loaded as the game's
// compiled project with fresh object trees, as start-up would.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/engine_state.h"
#include "base/object_tree.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "script/dispatch.h"
#include "script/project_files.h"
#include "tools/qvasm/assembler.h"

// False (with the reason on standard error, after the benchmark's name) when it does not load.
inline bool LoadBenchProject(const std::string& source, const char* benchName) {
    AssembledProject project;
    std::string error;
    if (!AssembleProject(source, &project, &error)) {
        std::fprintf(stderr, "%s: %s\n", benchName, error.c_str());
        return false;
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / (std::string("quaven_") + benchName)).string();
    std::filesystem::remove_all(folder);
    if (!WriteProjectFiles(project, folder)) return false;
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
    g_diskSource.gameFolder = g_paths.gameFolder;
    g_process.quitRequested = 0;
    ResetLoadedProject();
    InitScriptTables();
    CreateObjectTrees();
    return LoadProjectSettings() == 0 && LoadCompiledScripts() == 0;
}
