// qvasm: the keys of the script text's project line, each one value of the project settings
// the engine loads at start-up (qvbin/qvcfg.qbn).
#pragma once

#include <cstdint>
#include <string>

// The project settings as written; the initial values are what a project line leaves unsaid.
struct ProjectRecord {
    int width = 640, height = 480;
    int visible = 1;      // the main window is shown on the first frame
    int frameThread = 0;  // frames run on a thread of their own
    int debugMode = 0;    // developer mode: run-time errors offer the script in an editor
    int soundMode = 1;    // 0 off, 1 on, 2 on with the stricter message when no device opens
    int resizable = 0;    // the main window has a sizing frame
    int windowStyle = 0;  // 0 frameless, 1 captioned with a taskbar entry, 2 captioned tool window
    uint8_t imageExt[8] = {1, 2, 3, 4, 5, 0, 0, 0};  // default image extensions, tried in order
    uint8_t soundExt[4] = {1, 2, 0, 0};               // default sound extensions, tried in order
    std::string title = "quaven";
};

// Sets one key of a project line from its text; empty, or what is wrong with the key or value.
std::string SetProjectKey(ProjectRecord* record, const std::string& key, const std::string& value);
