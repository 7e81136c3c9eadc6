// QCG, the engine's own image format: a 56-byte header and 32-bit BGRA pixels, stored raw
// (mode 0) or as two zlib streams (mode 1) that inflate side by side on two workers.
#pragma once

#include <cstdint>
#include <span>

#include "files/file_location.h"
#include "image/image_buffer.h"

constexpr uint32_t QCG_HEADER_SIZE = 56;
constexpr uint32_t QCG_MODE_RAW = 0;
constexpr uint32_t QCG_MODE_ZLIB = 1;

// One part of a mode-1 image: the work of an image-part decompression job. Part 0 inflates
// into the start of the pixels, part 1 directly behind part 0's declared size.
struct QcgInflatePart {
    const uint8_t* packed;
    uint32_t packedSize;
    uint8_t* out;
    uint32_t unpackedSize;
    int status;  // 0 inflated to exactly unpackedSize bytes, else the failure
};

// The one-thread form of an image-part decompression job: inflates one part and records its
// status.
void InflateQcgPart(QcgInflatePart* part);

// 0 on success, -1 on failure after a report (message "File Check Error." for a header that
// does not fit the file, 100091 for the size, "Uncompress Status Error 1." or "... 2." for a
// part that does not inflate).
int DecodeQcgMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// Reads the located file, decodes it and releases the file image. 0 or -1.
int DecodeQcgImage(FileLocation* location, ImageBuffer* image, const char* name);
