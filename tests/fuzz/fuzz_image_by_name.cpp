// Fuzz target for loading a picture by name as the layer command does: the input is a file of
// the game folder whose ending (and so decoder) the first byte picks, named with or without
// its ending, loaded through the file sources and the dispatch by file type. A load either
// fails or leaves a picture within the size limits whose transparent pixels are all one colour.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "image/decoders/image_load.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace {

std::string folder;
const char* const ENDINGS[] = {".gif", ".bmp", ".png", ".jpg", ".qcg", ".psd", ".psb", ".txt"};

void RemoveFolder() { std::filesystem::remove_all(folder); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSeeds seeds;
    for (const FuzzSeed& s : GifSeeds()) seeds.push_back(WithPrefix(0, s));
    for (const FuzzSeed& s : GifSeeds()) seeds.push_back(WithPrefix(8, s));  // named without its ending
    for (const FuzzSeed& s : BmpSeeds()) seeds.push_back(WithPrefix(1, s));
    for (const FuzzSeed& s : BmpSeeds()) seeds.push_back(WithPrefix(9, s));
    seeds.push_back(WithPrefix(2, PngSeeds()[0]));
    seeds.push_back(WithPrefix(3, JpegSeeds()[0]));
    PlantFuzzSeeds(argc, argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (folder.empty()) {
        char pattern[] = "/tmp/quaven_fuzz_image_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        folder = pattern;
        std::atexit(RemoveFolder);
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
        g_diskSource.gameFolder = g_paths.gameFolder;
        // A bare name tries every image ending, as a project's settings list them.
        const uint8_t order[5] = {1, 2, 3, 4, 5};
        std::memcpy(g_extensionOrders.image, order, sizeof order);
    }
    const char* ending = ENDINGS[data[0] % 8];
    const bool bareName = (data[0] >> 3) & 1;
    for (const char* e : ENDINGS) std::filesystem::remove(folder + "/pic" + e);
    const std::string path = folder + "/pic" + ending;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    ImageBuffer image;
    ImageLoadInfo info;
    const std::string name = bareName ? "pic" : std::string("pic") + ending;
    if (LoadImageByName(&image, name.c_str(), &info) == 0) {
        if (image.width < 1 || image.height < 1 || image.width > IMAGE_MAX_SIDE || image.height > IMAGE_MAX_SIDE ||
            image.Empty())
            std::abort();
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) {
                const uint8_t* p = image.Row(y) + 4 * size_t(x);
                if (p[3] == 0 && GetU32LE(p) != g_transparentColor) std::abort();
            }
    }
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
    return 0;
}
