// The engine's own BMP reader: uncompressed 1-, 4-, 8-, 24- and 32-bit Windows bitmaps stored
// bottom-up, into a 32-bit BGRA image.
#pragma once

#include <span>

#include "files/file_location.h"
#include "image/image_buffer.h"

// 0 on success, -1 after a report (100070 not a bitmap, 100080 header, palette or rows not in
// the file, 100091 size, 100092 stored top-down, 100090 a form this reader does not decode).
int DecodeBmpMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// Reads the located file, decodes it and releases the file image. 0 or -1.
int DecodeBmpImage(FileLocation* location, ImageBuffer* image, const char* name);
