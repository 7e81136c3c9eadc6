// User settings, save-folder setting and command line. A missing, short or odd settings file
// is never an error: each value outside its accepted set leaves its setting alone.
#include "core/settings.h"

#include "image/cpu_features.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/paths.h"
#include "base/sjis.h"

const char* g_args[COMMAND_ARG_MAX + 1];
int32_t g_argCount = 0;

int32_t g_workerCap;
uint8_t g_fullScreenChangesMode;
uint8_t g_aspectMode;
int32_t g_finalFilterPass;
uint8_t g_useBilinearScaling;
uint8_t g_gpuPresent;
uint8_t g_gpuLayerMode;
uint8_t g_captionDoubleClick;
uint8_t g_userSettingsFlag10;
uint8_t g_noHwVertexProcessing;
uint8_t g_use16BitTextures;
uint8_t g_textureDither;
uint8_t g_disableDwm;
uint8_t g_dpiAware;
int32_t g_textureBits;
int32_t g_textureFormat;
int32_t g_textureTileWidth;
int32_t g_textureTileHeight;
int32_t g_samplerMagFilter;
int32_t g_samplerMinFilter;
int32_t g_samplerMipFilter;
uint8_t g_textureSwitch;
int32_t g_saveFolderMode;
char g_saveFolder[SAVE_FOLDER_SIZE];

namespace {

std::string g_argStore[COMMAND_ARG_MAX + 1];

constexpr int32_t TEXTURE_FORMAT_A8R8G8B8 = 21;
constexpr int32_t TEXTURE_FORMAT_A4R4G4B4 = 26;

// Reads up to 32 little-endian values into a zero-filled table; false when the file does not open.
bool ReadSettingsFile(const char* fileName, int32_t values[SETTINGS_VALUE_COUNT]) {
    std::memset(values, 0, sizeof(int32_t) * SETTINGS_VALUE_COUNT);
    std::string path = std::string(g_gameFolder) + fileName;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t bytes[SETTINGS_VALUE_COUNT * 4] = {};
    size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    // A value only partly present reads as 0, like the rest of a short file.
    ByteReader r(bytes, n - n % 4);
    for (int i = 0; i < SETTINGS_VALUE_COUNT && r.Has(4); ++i) values[i] = r.I32();
    return true;
}

uint8_t Switch01(int32_t v, uint8_t current) { return v == 0 || v == 1 ? static_cast<uint8_t>(v) : current; }

}  // namespace

int StartupSwitchOf(const char* arg) {
    if (!arg) return STARTUP_SWITCH_NONE;
    if (CompareNamesNoCase(arg, "/qvcfg") == 0) return STARTUP_SWITCH_QVCFG;
    if (CompareNamesNoCase(arg, "/info") == 0) return STARTUP_SWITCH_INFO;
    return STARTUP_SWITCH_NONE;
}

void CopyCommandLineArgs(int argc, char** argv) {
    for (std::string& s : g_argStore) s.clear();
    g_argStore[0] = argc > 0 && argv && argv[0] ? argv[0] : "";
    g_argCount = 0;
    for (int i = 1; i < argc && g_argCount < COMMAND_ARG_MAX; ++i) g_argStore[++g_argCount] = argv[i] ? argv[i] : "";
    for (int i = 0; i <= COMMAND_ARG_MAX; ++i) g_args[i] = g_argStore[i].c_str();
}

void ResetUserSettings() {
    g_movieBackend = 1;
    g_allowSse = 1;
    g_allowSse2 = 1;
    g_workerCap = 4;
    g_fullScreenChangesMode = 0;
    g_aspectMode = 1;
    g_finalFilterPass = 0;
    g_useBilinearScaling = 1;
    g_gpuPresent = 0;
    g_gpuLayerMode = 0;
    g_captionDoubleClick = 0;
    g_userSettingsFlag10 = 0;
    g_noHwVertexProcessing = 0;
    g_use16BitTextures = 0;
    g_textureDither = 1;
    g_disableDwm = 0;
    g_dpiAware = 0;
    g_textureBits = 0;
    g_textureFormat = 0;
    g_textureTileWidth = 0;
    g_textureTileHeight = 0;
    g_samplerMagFilter = 0;
    g_samplerMinFilter = 0;
    g_samplerMipFilter = 0;
    g_textureSwitch = 0;
    g_saveFolderMode = 0;
    std::snprintf(g_saveFolder, sizeof g_saveFolder, "save/");
}

void ApplyUserSettingsValues(const int32_t v[SETTINGS_VALUE_COUNT]) {
    g_movieBackend = Switch01(v[0], g_movieBackend);
    g_disableDwm = Switch01(v[22], g_disableDwm);
    g_dpiAware = Switch01(v[23], g_dpiAware);
    // Index 1 is read and ignored.
    g_allowSse = Switch01(v[2], g_allowSse);
    g_allowSse2 = Switch01(v[3], g_allowSse2);
    if (v[4] == 0) g_workerCap = 1;
    // Index 5 is read and ignored.
    if (v[6] == 0) g_fullScreenChangesMode = 1;
    else if (v[6] == 1) g_fullScreenChangesMode = 0;
    static const uint8_t kAspectOf[4] = {1, 2, 3, 0};
    if (v[7] >= 0 && v[7] <= 3) g_aspectMode = kAspectOf[v[7]];
    switch (v[8]) {
        case 0: g_finalFilterPass = 3; g_useBilinearScaling = 1; g_gpuPresent = 1; break;
        case 1: g_finalFilterPass = 2; g_useBilinearScaling = 1; g_gpuPresent = 1; break;
        case 2: g_finalFilterPass = 1; g_useBilinearScaling = 1; g_gpuPresent = 0; g_gpuLayerMode = 0; break;
        case 3: g_finalFilterPass = 0; g_useBilinearScaling = 0; g_gpuPresent = 0; g_gpuLayerMode = 0; break;
        default: break;
    }
    g_captionDoubleClick = Switch01(v[9], g_captionDoubleClick);
    g_userSettingsFlag10 = Switch01(v[10], g_userSettingsFlag10);
    g_noHwVertexProcessing = Switch01(v[12], g_noHwVertexProcessing);
    g_use16BitTextures = Switch01(v[13], g_use16BitTextures);
    if (g_use16BitTextures) { g_textureBits = 16; g_textureFormat = TEXTURE_FORMAT_A4R4G4B4; }
    else { g_textureBits = 32; g_textureFormat = TEXTURE_FORMAT_A8R8G8B8; }
    g_textureDither = Switch01(v[14], g_textureDither);
    // Index 15 is read and ignored.
    g_textureTileWidth = 512;
    g_textureTileHeight = 256;
    g_samplerMagFilter = 1;
    g_samplerMinFilter = 1;
    g_samplerMipFilter = 0;
    g_textureSwitch = 0;
}

int LoadUserSettings() {
    int32_t values[SETTINGS_VALUE_COUNT];
    if (ReadSettingsFile("qvcfg.dat", values)) ApplyUserSettingsValues(values);
    return 0;
}

int InitSaveFolder() {
    int32_t values[SETTINGS_VALUE_COUNT];
    if (ReadSettingsFile("qvsfs.dat", values) && values[21] >= 0 && values[21] <= 3) g_saveFolderMode = values[21];
    const std::string suffix = "/MySoftware_SaveData/MyGame/save/";
    std::string folder;
    switch (g_saveFolderMode) {
        case 1: folder = std::string(g_appDataFolder) + suffix; break;
        case 2: folder = std::string(g_documentsFolder) + suffix; break;
        case 3: folder = std::string(g_documentsFolder) + "/My Games" + suffix; break;
        default: folder = "save/"; break;
    }
    // A user folder too long for the setting would be cut into some other folder; the game
    // folder's own save folder is used instead.
    if (folder.size() >= sizeof g_saveFolder) folder = "save/";
    std::snprintf(g_saveFolder, sizeof g_saveFolder, "%s", folder.c_str());
    return 0;
}

// The initial values hold from load, before any start-up step runs.
[[maybe_unused]] static const bool kSettingsInitialised = (ResetUserSettings(), true);
