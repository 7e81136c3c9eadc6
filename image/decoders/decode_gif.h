// The engine's own GIF decoder (GIF87a and GIF89a): the first image of the file, placed on
// the logical screen, becomes a 32-bit BGRA picture; later images are parsed and passed over.
#pragma once

#include <cstdint>
#include <span>

#include "files/file_location.h"
#include "image/image_buffer.h"

constexpr int GIF_LZW_TABLE_SIZE = 4096;
constexpr uint16_t GIF_LZW_NO_CODE = 4098;  // prefix of an entry not yet defined

// Follows prefix links from code while it is above the clear code, at most 4096 steps, and
// returns the code reached (the first byte of the code's string).
uint32_t WalkLzwChain(const uint16_t* prefix, uint32_t code, uint32_t clearCode);

// 0 on success, non-zero on failure (100091 reported for a screen size out of range; other
// failures are reported by the caller as 100215).
int DecodeGifMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// Reads the located file, decodes it and releases the file image.
int DecodeGifImage(FileLocation* location, ImageBuffer* image, const char* name);
