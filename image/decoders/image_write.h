// Image writers: a 32-bit BGRA image saved as a JPEG file (libjpeg), a PNG file (libpng) or a
// 24-bit BMP file. Each writes a temporary file beside the target and renames it over the
// target only when everything was written, so a failed write never leaves a cut-short file
// in place of a good one. Paths are native (UTF-8, '/' separators).
#pragma once

#include <cstdint>

#include "image/image_buffer.h"
#include "platform/file_replace.h"

// Quality 1 to 100 (baseline). 0 written, -1 the file cannot be created ("File Create Error."
// shown), -2 libjpeg or the file system failed while writing.
int WriteJpegFile(const ImageBuffer* image, const char* path, int quality);

// zlib level 0 to 9, 8-bit RGBA with a gAMA chunk of 1/2.2. An image whose has-alpha flag is
// clear gets alpha 255 in its own pixels first and is written opaque. 0 written, -1 the file
// cannot be created ("File Create Error." shown), 1 libpng or the file system failed.
int WritePngFile(ImageBuffer* image, const char* path, int level);

// The one PNG encoder: width x height BGRA pixels, rows stride bytes apart, written as 8-bit
// RGBA into an output begun by the file replace service (which the caller commits).
struct PngPicture {
    const uint8_t* bgra = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    int level = -1;      // zlib level 0 to 9 with every row filter tried; -1 libpng's defaults
    bool gamma = false;  // a gAMA chunk of 1/2.2
};
// 0 written, else an errno (EINVAL a bad picture, ENOMEM libpng could not start, or the write's).
int EncodePng(PlatformFileReplace* file, const PngPicture& picture);

// Replaces the file at path with a BGRA picture as PNG (libpng's defaults, no gAMA), whole or
// not at all; a device or a pipe is written straight through. False on failure, with its errno
// in *err when err is given.
bool WritePngFile(const char* path, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                  int* err = nullptr);

// 24-bit bottom-up BMP with a 54-byte header; alpha is dropped. 0 written, -1 the file cannot
// be created ("File Create Error." shown) or writing it failed.
int WriteBmpFile(const ImageBuffer* image, const char* path);
