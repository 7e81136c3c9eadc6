// User settings, save-folder setting and command line. A missing, short or odd settings file
// is never an error: each value outside its accepted set leaves its setting alone.
#include "core/settings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/byte_reader.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "platform/file_names.h"
#include "platform/file_open.h"

CommandLine g_commandLine;

namespace {

constexpr int32_t TEXTURE_FORMAT_A8R8G8B8 = 21;
constexpr int32_t TEXTURE_FORMAT_A4R4G4B4 = 26;

// Reads up to 32 little-endian values into a zero-filled table; false when the file does not open.
bool ReadSettingsFile(const char* fileName, int32_t values[SETTINGS_VALUE_COUNT]) {
    std::memset(values, 0, sizeof(int32_t) * SETTINGS_VALUE_COUNT);
    // Found in the game folder whatever the case it was shipped in.
    std::string path;
    if (ResolveGameFileName(g_paths.gameFolder, fileName, &path) != NATIVE_FILE) return false;
    FILE* f = PlatformOpenRegularStream(path);  // a FIFO or device in its place is no settings file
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
    CommandLine line;
    line.args[0] = argc > 0 && argv && argv[0] ? argv[0] : "";
    for (int i = 1; i < argc && line.count < COMMAND_ARG_MAX; ++i) line.args[++line.count] = argv[i] ? argv[i] : "";
    g_commandLine = std::move(line);
}

void ApplyUserSettingsValues(const int32_t v[SETTINGS_VALUE_COUNT]) {
    g_userSettings.movieBackend = Switch01(v[0], g_userSettings.movieBackend);
    g_userSettings.disableDwm = Switch01(v[22], g_userSettings.disableDwm);
    g_userSettings.dpiAware = Switch01(v[23], g_userSettings.dpiAware);
    // Index 1 is read and ignored.
    g_userSettings.allowSse = Switch01(v[2], g_userSettings.allowSse);
    g_userSettings.allowSse2 = Switch01(v[3], g_userSettings.allowSse2);
    if (v[4] == 0) g_userSettings.workerCap = 1;
    // Index 5 is read and ignored.
    if (v[6] == 0) g_userSettings.fullScreenChangesMode = 1;
    else if (v[6] == 1) g_userSettings.fullScreenChangesMode = 0;
    static const uint8_t kAspectOf[4] = {1, 2, 3, 0};
    if (v[7] >= 0 && v[7] <= 3) g_userSettings.aspectMode = kAspectOf[v[7]];
    switch (v[8]) {
        case 0: g_userSettings.finalFilterPass = 3; g_userSettings.useBilinearScaling = 1; g_userSettings.gpuPresent = 1; break;
        case 1: g_userSettings.finalFilterPass = 2; g_userSettings.useBilinearScaling = 1; g_userSettings.gpuPresent = 1; break;
        case 2: g_userSettings.finalFilterPass = 1; g_userSettings.useBilinearScaling = 1; g_userSettings.gpuPresent = 0; g_userSettings.gpuLayerMode = 0; break;
        case 3: g_userSettings.finalFilterPass = 0; g_userSettings.useBilinearScaling = 0; g_userSettings.gpuPresent = 0; g_userSettings.gpuLayerMode = 0; break;
        default: break;
    }
    g_userSettings.captionDoubleClick = Switch01(v[9], g_userSettings.captionDoubleClick);
    g_userSettings.userSettingsFlag10 = Switch01(v[10], g_userSettings.userSettingsFlag10);
    g_userSettings.noHwVertexProcessing = Switch01(v[12], g_userSettings.noHwVertexProcessing);
    g_userSettings.use16BitTextures = Switch01(v[13], g_userSettings.use16BitTextures);
    if (g_userSettings.use16BitTextures) { g_userSettings.textureBits = 16; g_userSettings.textureFormat = TEXTURE_FORMAT_A4R4G4B4; }
    else { g_userSettings.textureBits = 32; g_userSettings.textureFormat = TEXTURE_FORMAT_A8R8G8B8; }
    g_userSettings.textureDither = Switch01(v[14], g_userSettings.textureDither);
    // Index 15 is read and ignored.
    g_userSettings.textureTileWidth = 512;
    g_userSettings.textureTileHeight = 256;
    g_userSettings.samplerMagFilter = 1;
    g_userSettings.samplerMinFilter = 1;
    g_userSettings.samplerMipFilter = 0;
    g_userSettings.textureSwitch = 0;
}

int LoadUserSettings() {
    int32_t values[SETTINGS_VALUE_COUNT];
    if (ReadSettingsFile("qvcfg.dat", values)) ApplyUserSettingsValues(values);
    return 0;
}

int InitSaveFolder() {
    int32_t values[SETTINGS_VALUE_COUNT];
    if (ReadSettingsFile("qvsfs.dat", values) && values[21] >= 0 && values[21] <= 3) g_userSettings.saveFolderMode = values[21];
    const std::string suffix = "/MySoftware_SaveData/MyGame/save/";
    std::string folder;
    switch (g_userSettings.saveFolderMode) {
        case 1: folder = std::string(g_paths.appDataFolder) + suffix; break;
        case 2: folder = std::string(g_paths.documentsFolder) + suffix; break;
        case 3: folder = std::string(g_paths.documentsFolder) + "/My Games" + suffix; break;
        default: folder = "save/"; break;
    }
    // A user folder too long for the setting would be cut into some other folder; the game
    // folder's own save folder is used instead.
    if (folder.size() >= sizeof g_userSettings.saveFolder) folder = "save/";
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", folder.c_str());
    return 0;
}
