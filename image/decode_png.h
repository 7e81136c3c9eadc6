// PNG decoding through libpng from a file image in memory, into a 32-bit BGRA image.
#pragma once

#include <span>

#include "files/file_location.h"
#include "image/image_buffer.h"

// 0 on success, 1 on failure after a report (100091 size, 100200 libpng could not start or
// rejected the file).
int DecodePngMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// Reads the located file, decodes it and releases the file image. 0 or 1.
int DecodePngImage(FileLocation* location, ImageBuffer* image, const char* name);
