// PNG decoding through libpng from a file image in memory, into a 32-bit BGRA image.
#pragma once

#include <span>

#include "files/file_location.h"
#include "image/image_buffer.h"

// 0 on success, 1 on failure after a report (100091 size, 100200 libpng could not start or
// rejected the file).
int DecodePngMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// The plain path alone: 1 when it decoded the file into image (8-bit RGB or RGBA, not
// interlaced, only chunks that leave the pixels alone, every CRC, the stream and its checksum
// right); 0 for every other file, with nothing reported and image untouched.
int DecodePlainPng(std::span<const uint8_t> file, ImageBuffer* image);

// libpng alone: what DecodePngMemory does with every file the plain path does not take.
int DecodePngWithLibpng(std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// Reads the located file, decodes it and releases the file image. 0 or 1.
int DecodePngImage(FileLocation* location, ImageBuffer* image, const char* name);
