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
    if (ResolveGameFileName(GamePathsView().gameFolder, fileName, &path) != NATIVE_FILE) return false;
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
    UserSettings s = UserSettingsView();
    s.movieBackend = Switch01(v[0], s.movieBackend);
    s.disableDwm = Switch01(v[22], s.disableDwm);
    s.dpiAware = Switch01(v[23], s.dpiAware);
    // Index 1 is read and ignored.
    s.allowSse = Switch01(v[2], s.allowSse);
    s.allowSse2 = Switch01(v[3], s.allowSse2);
    if (v[4] == 0) s.workerCap = 1;
    // Index 5 is read and ignored.
    if (v[6] == 0) s.fullScreenChangesMode = 1;
    else if (v[6] == 1) s.fullScreenChangesMode = 0;
    static const uint8_t ASPECT_OF[4] = {1, 2, 3, 0};
    if (v[7] >= 0 && v[7] <= 3) s.aspectMode = ASPECT_OF[v[7]];
    switch (v[8]) {
        case 0: s.finalFilterPass = 3; s.useBilinearScaling = 1; s.gpuPresent = 1; break;
        case 1: s.finalFilterPass = 2; s.useBilinearScaling = 1; s.gpuPresent = 1; break;
        case 2: s.finalFilterPass = 1; s.useBilinearScaling = 1; s.gpuPresent = 0; s.gpuLayerMode = 0; break;
        case 3: s.finalFilterPass = 0; s.useBilinearScaling = 0; s.gpuPresent = 0; s.gpuLayerMode = 0; break;
        default: break;
    }
    s.captionDoubleClick = Switch01(v[9], s.captionDoubleClick);
    s.userSettingsFlag10 = Switch01(v[10], s.userSettingsFlag10);
    s.noHwVertexProcessing = Switch01(v[12], s.noHwVertexProcessing);
    s.use16BitTextures = Switch01(v[13], s.use16BitTextures);
    if (s.use16BitTextures) { s.textureBits = 16; s.textureFormat = TEXTURE_FORMAT_A4R4G4B4; }
    else { s.textureBits = 32; s.textureFormat = TEXTURE_FORMAT_A8R8G8B8; }
    s.textureDither = Switch01(v[14], s.textureDither);
    // Index 15 is read and ignored.
    s.textureTileWidth = 512;
    s.textureTileHeight = 256;
    s.samplerMagFilter = 1;
    s.samplerMinFilter = 1;
    s.samplerMipFilter = 0;
    s.textureSwitch = 0;
    StoreUserSettings(s);
}

int LoadUserSettings() {
    int32_t values[SETTINGS_VALUE_COUNT];
    if (ReadSettingsFile("qvcfg.dat", values)) ApplyUserSettingsValues(values);
    return 0;
}

int InitSaveFolder() {
    UserSettings s = UserSettingsView();
    int32_t values[SETTINGS_VALUE_COUNT];
    if (ReadSettingsFile("qvsfs.dat", values) && values[21] >= 0 && values[21] <= 3) s.saveFolderMode = values[21];
    const std::string suffix = "/MySoftware_SaveData/MyGame/save/";
    std::string folder;
    switch (s.saveFolderMode) {
        case 1: folder = std::string(GamePathsView().appDataFolder) + suffix; break;
        case 2: folder = std::string(GamePathsView().documentsFolder) + suffix; break;
        case 3: folder = std::string(GamePathsView().documentsFolder) + "/My Games" + suffix; break;
        default: folder = "save/"; break;
    }
    // A user folder too long for the setting would be cut into some other folder; the game
    // folder's own save folder is used instead.
    if (folder.size() >= sizeof s.saveFolder) folder = "save/";
    std::snprintf(s.saveFolder, sizeof s.saveFolder, "%s", folder.c_str());
    StoreUserSettings(s);
    return 0;
}
