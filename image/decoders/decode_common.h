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
