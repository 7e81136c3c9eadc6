// The engine settings every subsystem may read: the user settings (qvcfg.dat and the
// save-folder setting) and the project settings the compiled project carries (picture size,
// title, extension orders, sound mode...). Both records are plain data in the foundation so
// that a reader in any folder includes them without pointing up. The core's settings reader
// fills the user settings; the script loader fills the project settings and the engine shell
// applies them to the windows, files and sound.
#pragma once

#include <cstdint>
#include <string>

constexpr int SAVE_FOLDER_SIZE = 1024;

// The user settings, at their values for a missing settings file.
struct UserSettings {
    uint8_t movieBackend = 1;            // 0 MCI-like, 1 graph player
    uint8_t allowSse = 1;                // the SSE and SSE2 pixel routines may be used
    uint8_t allowSse2 = 1;
    int32_t workerCap = 4;               // 4, or 1 when extra image workers are off
    uint8_t fullScreenChangesMode = 0;
    uint8_t aspectMode = 1;              // 0 unscaled, 1 fit inside, 2 fill, 3 stretch
    int32_t finalFilterPass = 0;
    uint8_t useBilinearScaling = 1;
    uint8_t gpuPresent = 0;
    uint8_t gpuLayerMode = 0;
    uint8_t captionDoubleClick = 0;
    uint8_t userSettingsFlag10 = 0;
    uint8_t noHwVertexProcessing = 0;
    uint8_t use16BitTextures = 0;
    uint8_t textureDither = 1;
    uint8_t disableDwm = 0;
    uint8_t dpiAware = 0;
    int32_t textureBits = 0;
    int32_t textureFormat = 0;
    int32_t textureTileWidth = 0;        // 0 = no limit
    int32_t textureTileHeight = 0;
    int32_t samplerMagFilter = 0;
    int32_t samplerMinFilter = 0;
    int32_t samplerMipFilter = 0;
    uint8_t textureSwitch = 0;
    // Save folder (native path, '/' separators, ending in '/'; mode 0 is relative to the game
    // folder, which is the working folder).
    int32_t saveFolderMode = 0;
    char saveFolder[SAVE_FOLDER_SIZE] = "save/";
};
extern UserSettings g_userSettings;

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

// What the other folders use of the user settings: a read-only view, and a whole record
// handed back by the code that changes them (the settings reader, the GPU's fall-backs).
inline const UserSettings& UserSettingsView() { return g_userSettings; }
void StoreUserSettings(const UserSettings& settings);
// The GPU could not draw: the picture is drawn and presented by the CPU from now on.
void FallBackToCpuDrawing();

// Puts the user settings back to their values for a missing settings file.
void ResetUserSettings();
// The project settings: a read-only view, and the whole record handed back by the script
// loader and by start-up (which gives the desktop size before loading).
inline const ProjectSettings& ProjectSettingsView() { return g_projectSettings; }
void StoreProjectSettings(const ProjectSettings& settings);
// Puts the project settings back to their values before any project is loaded.
void ResetProjectSettings();
