// Fuzz target for the user settings files: the input is split into a qvcfg.dat and a qvsfs.dat
// in a game folder and read as start-up reads them, with user folders of every length. Every
// setting must stay in its range and the save folder must stay a terminated path ending in '/'.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/paths.h"
#include "core/settings.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace {

std::string folder;

void RemoveFolder() { std::filesystem::remove_all(folder); }

void WriteSettingsFile(const char* name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

FuzzSeed SettingsSeed(uint8_t split, std::initializer_list<std::pair<int, int32_t>> values) {
    FuzzSeed seed(1 + 2 * 128, 0);
    seed[0] = split;
    for (auto [index, value] : values) {
        PutU32LE(&seed[1 + 4 * size_t(index)], uint32_t(value));
        PutU32LE(&seed[1 + 128 + 4 * size_t(index)], uint32_t(value));
    }
    return seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PlantFuzzSeeds(argc, argv,
                   {SettingsSeed(128, {{0, 1}, {7, 2}, {8, 1}, {13, 1}, {21, 2}}),
                    SettingsSeed(128, {{4, 0}, {6, 1}, {7, 9}, {8, -1}, {21, 3}, {22, 1}, {23, 1}}),
                    SettingsSeed(77, {{21, 1}}), SettingsSeed(0, {})});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (folder.empty()) {
        char pattern[] = "/tmp/quaven_fuzz_settings_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        folder = pattern;
        std::atexit(RemoveFolder);
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
    }
    // The first byte: where the two files divide the rest, and how long the user folders are.
    const size_t rest = size - 1;
    const size_t split = rest * data[0] / 255;
    WriteSettingsFile("qvcfg.dat", data + 1, split);
    WriteSettingsFile("qvsfs.dat", data + 1 + split, rest - split);
    const size_t userLength = size_t(data[size - 1]) * 16;  // up to 4080 bytes, near the buffer's size
    std::string user(std::min<size_t>(userLength, PATH_BUFFER_SIZE - 1), 'u');
    if (!user.empty()) user[0] = '/';
    std::snprintf(g_paths.appDataFolder, sizeof g_paths.appDataFolder, "%s", user.c_str());
    std::snprintf(g_paths.documentsFolder, sizeof g_paths.documentsFolder, "%s", user.c_str());

    ResetUserSettings();
    if (LoadUserSettings() != 0 || InitSaveFolder() != 0) std::abort();
    if (g_userSettings.aspectMode > 3 || g_userSettings.saveFolderMode < 0 || g_userSettings.saveFolderMode > 3 || g_userSettings.movieBackend > 1 ||
        g_userSettings.allowSse > 1 || g_userSettings.allowSse2 > 1 || g_userSettings.dpiAware > 1 || g_userSettings.disableDwm > 1 || g_userSettings.finalFilterPass < 0 ||
        g_userSettings.finalFilterPass > 3 || (g_userSettings.workerCap != 1 && g_userSettings.workerCap != 4) || (g_userSettings.textureBits != 16 && g_userSettings.textureBits != 32))
        std::abort();
    const size_t length = strnlen(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder);
    if (length == 0 || length >= sizeof g_userSettings.saveFolder || g_userSettings.saveFolder[length - 1] != '/') std::abort();
    return 0;
}
