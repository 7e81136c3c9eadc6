// The user settings (qvcfg.dat), the save-folder setting (qvsfs.dat) and the command line: the
// inputs that configure the engine before anything else starts. Nothing here writes a file.
#pragma once

#include <cstdint>

#include "media/movie.h"  // g_movieBackend, which the settings choose

constexpr int COMMAND_ARG_MAX = 8;         // arguments kept after the program name
constexpr int SETTINGS_VALUE_COUNT = 32;   // int32 values in each settings file
constexpr int SAVE_FOLDER_SIZE = 1024;

// Command line: g_args[0] the program name, 1..8 the arguments (empty texts past the last).
extern const char* g_args[COMMAND_ARG_MAX + 1];
extern int32_t g_argCount;

// Settings read from qvcfg.dat (initial values apply when the file is missing).
extern uint8_t g_allowSse;
extern uint8_t g_allowSse2;
extern int32_t g_workerCap;               // 4, or 1 when extra image workers are off
extern uint8_t g_fullScreenChangesMode;
extern uint8_t g_aspectMode;              // 0 unscaled, 1 fit inside, 2 fill, 3 stretch
extern int32_t g_finalFilterPass;
extern uint8_t g_useBilinearScaling;
extern uint8_t g_gpuPresent;
extern uint8_t g_gpuLayerMode;
extern uint8_t g_captionDoubleClick;
extern uint8_t g_userSettingsFlag10;
extern uint8_t g_noHwVertexProcessing;
extern uint8_t g_use16BitTextures;
extern uint8_t g_textureDither;
extern uint8_t g_disableDwm;
extern uint8_t g_dpiAware;
extern int32_t g_textureBits;
extern int32_t g_textureFormat;
extern int32_t g_textureTileWidth;        // 0 = no limit
extern int32_t g_textureTileHeight;
extern int32_t g_samplerMagFilter;
extern int32_t g_samplerMinFilter;
extern int32_t g_samplerMipFilter;
extern uint8_t g_textureSwitch;

// Save folder (native path, '/' separators, ending in '/'; mode 0 is relative to the game
// folder, which is the working folder).
extern int32_t g_saveFolderMode;
extern char g_saveFolder[SAVE_FOLDER_SIZE];

// The start-up switches, recognised only as the first argument and in any letter case.
enum StartupSwitch { STARTUP_SWITCH_NONE = 0, STARTUP_SWITCH_QVCFG = 1, STARTUP_SWITCH_INFO = 2 };
int StartupSwitchOf(const char* firstArgument);

// Copies at most 8 arguments after the program name into private texts.
void CopyCommandLineArgs(int argc, char** argv);
// Puts every setting of this file back to its initial value (tests and a fresh start).
void ResetUserSettings();
// Reads qvcfg.dat from the game folder when it opens; always 0.
int LoadUserSettings();
// Applies the 32 values of a settings file, in the order the engine has always used.
void ApplyUserSettingsValues(const int32_t values[SETTINGS_VALUE_COUNT]);
// Reads qvsfs.dat when it opens and builds g_saveFolder; always 0.
int InitSaveFolder();
