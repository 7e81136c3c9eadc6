// Image writers: a 32-bit BGRA image saved as a JPEG file (libjpeg), a PNG file (libpng) or a
// 24-bit BMP file. Each writes a temporary file beside the target and renames it over the
// target only when everything was written, so a failed write never leaves a cut-short file
// in place of a good one. Paths are native (UTF-8, '/' separators).
#pragma once

#include "image/image_buffer.h"

// Quality 1 to 100 (baseline). 0 written, -1 the file cannot be created ("File Create Error."
// shown), -2 libjpeg or the file system failed while writing.
int WriteJpegFile(const ImageBuffer* image, const char* path, int quality);

// zlib level 0 to 9, 8-bit RGBA with a gAMA chunk of 1/2.2. An image whose has-alpha flag is
// clear gets alpha 255 in its own pixels first and is written opaque. 0 written, -1 the file
// cannot be created ("File Create Error." shown), 1 libpng or the file system failed.
int WritePngFile(ImageBuffer* image, const char* path, int level);

// 24-bit bottom-up BMP with a 54-byte header; alpha is dropped. 0 written, -1 the file cannot
// be created ("File Create Error." shown) or writing it failed.
int WriteBmpFile(const ImageBuffer* image, const char* path);
