// The engine settings every subsystem may read: the project settings the compiled project
// carries (picture size, title, extension orders, sound mode...). The record is plain data in
// the foundation so that a reader in any folder includes it without pointing up; the script
// loader fills it and the engine shell applies it to the windows, files and sound.
#pragma once

#include <cstdint>
#include <string>

struct ProjectSettings {
    int32_t desktopWidth = 1280;   // the desktop size (the engine gives it before loading)
    int32_t desktopHeight = 720;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t visible = 0;
    uint8_t imageExtOrder[8] = {};
    uint8_t soundExtOrder[4] = {};
    uint8_t frameThreadMode = 0;
    uint8_t debugMode = 0;
    uint8_t soundMode = 0;
    uint8_t resizableWindow = 0;
    uint8_t windowStyleOption = 0;
    std::string title;
};
extern ProjectSettings g_projectSettings;

// Puts the project settings back to their values before any project is loaded.
void ResetProjectSettings();
