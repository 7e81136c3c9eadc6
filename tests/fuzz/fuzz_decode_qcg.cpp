// Fuzz target: the QCG decoder (on two workers every other input) on arbitrary bytes. It may refuse anything; it must never read
// or write outside its buffers, hang, or leave a picture whose size breaks the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/engine_state.h"
#include "image/decoders/decode_qcg.h"
#include "image/decoders/image_load.h"
#include "tests/fuzz/fuzz_seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PlantFuzzSeeds(argc, argv, QcgSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer image;
    g_qcgWorkerCount = size % 2 ? 2 : 1;
    int result = DecodeImageMemory(FILE_TYPE_QCG, std::span<const uint8_t>(data, size), &image, "fuzz");
    if (result == 0 && (image.width < 1 || image.height < 1 || image.width > IMAGE_MAX_SIDE ||
                        image.height > IMAGE_MAX_SIDE || image.Empty()))
        std::abort();
    if (result == 0) FillTransparentPixels(&image);
    g_quitRequested = 0;
    return 0;
}
