// Making a released game in a test: a script in the project writer's text form is compiled into
// a folder, and the folder is packed with the project's packer, as the external tools would.
#pragma once

#include <cstdlib>
#include <string>

#include "tools/qvasm/assembler.h"

// Compiles source into folder/qvbin; false with error set when it does not assemble or write.
inline bool WriteAssembledProject(const std::string& source, const std::string& folder, std::string* error) {
    AssembledProject project;
    if (!AssembleProject(source, &project, error)) return false;
    if (WriteProjectFiles(project, folder)) return true;
    *error = "cannot write " + folder;
    return false;
}

// The source of a released game of width x height whose SYSTEM task waits a frame at a time for
// ever: what process tests start when only the engine around the script matters.
inline std::string WaitingGameSource(int width, int height, const std::string& title) {
    return "project width=" + std::to_string(width) + ", height=" + std::to_string(height) + ", title=\"" + title +
           "\", visible=1\n"
           "SYSTEM_START:\n"
           "loop\n"
           "wait frames=1\n"
           "endloop\n";
}

// Packs every file below folder into the pack file at packPath.
inline bool PackFolder(const std::string& folder, const std::string& packPath) {
    std::string command = std::string(QUAVEN_QPACK) + " pack " + folder + " " + packPath;
    return std::system(command.c_str()) == 0;
}
