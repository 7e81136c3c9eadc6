// Pieces every image decoder shares: reading the located file whole and releasing it on every
// path, and the one size rule applied before anything is allocated.
#pragma once

#include <cstdint>
#include <span>

#include "files/file_location.h"
#include "image/image_buffer.h"

// Reads the located file through its source's reader, which reports its own failures (a
// source outside the four fails at once without a report). True with location->data filled.
bool ReadDecoderFile(FileLocation* location, const char* name);

// Frees the location's file image when the decode leaves, whichever way it leaves.
// What the picture decoders report.
constexpr int32_t ERR_IMAGE_FILE_TYPE = 100030;     // no decoder for the file's kind
constexpr int32_t ERR_BMP_SIGNATURE = 100070;       // not a BMP file
constexpr int32_t ERR_BMP_DATA_OFFSET = 100080;     // the pixel data is not where the headers say
constexpr int32_t ERR_BMP_COMPRESSED = 100090;      // a compressed or unsupported bit count
constexpr int32_t ERR_IMAGE_TOO_LARGE = 100091;     // wider or taller than the engine draws (or empty)
constexpr int32_t ERR_BMP_NEGATIVE_HEIGHT = 100092;
constexpr int32_t ERR_PNG_DECODE = 100200;
constexpr int32_t ERR_JPEG_DECODE = 100210;
constexpr int32_t ERR_GIF_DECODE = 100215;
constexpr int32_t ERR_PSD_NOT_DRAWN = 100220;       // a PSD file, which the engine does not draw

struct DecoderFileRelease {
    FileLocation* location;
    ~DecoderFileRelease();
};

// True for a picture of 1..8192 pixels a side. Otherwise reports 100091 (fatal, with the
// script location and the name) and returns false; nothing has been allocated yet.
bool CheckDecodedSize(int64_t width, int64_t height, const char* name);

// The location's file image as a byte view.
inline std::span<const uint8_t> DecoderFileBytes(const FileLocation* location) {
    return {location->data.data(), location->data.size()};
}
