// What the picture decoders' fuzz programs share. Each runs one decoder on arbitrary bytes: it
// may refuse anything; it must never read or write outside its buffers, hang, or leave a
// picture whose size breaks the limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/engine_state.h"
#include "image/decoders/image_load.h"
#include "tests/fuzz/fuzz_seeds.h"

// A refused file may leave the engine's quit request behind; the next input starts without it.
inline void ForgetQuitRequest() { ResetProcessFlags(); }

// Decodes data as a file of fileType through the engine's in-memory load. A picture it takes
// must have a size inside the limits and pixels, or the program aborts; it then takes the pass
// every load makes after its decode.
inline void FuzzDecodeImage(int fileType, const uint8_t* data, size_t size) {
    ImageBuffer image;
    const int result = DecodeImageMemory(fileType, std::span<const uint8_t>(data, size), &image, "fuzz");
    if (result == 0 && (image.width < 1 || image.height < 1 || image.width > IMAGE_MAX_SIDE ||
                        image.height > IMAGE_MAX_SIDE || image.Empty()))
        std::abort();
    if (result == 0) FillTransparentPixels(&image);
    ForgetQuitRequest();
}
