// JPEG decoding through libjpeg from a file image in memory, into a 32-bit BGRA image. The
// memory source and the error exit are shared with the JPEG frame sequences.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
// libjpeg's headers expect size_t and FILE to be declared first.
#include <jpeglib.h>

#include "files/file_location.h"
#include "image/image_buffer.h"

// libjpeg's error manager with the recovery point directly behind it, so that the error exit
// finds the jump buffer from the error manager alone. Shared by the JPEG reader, writer and
// frame sequences.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf recovery;
};

// Installs err as cinfo's error manager: library errors longjmp to err->recovery, warnings and
// traces are discarded.
void InstallJpegErrorManager(j_common_ptr cinfo, JpegErrorManager* err);

// A source that hands libjpeg one file image in memory. Once it is used up the library gets
// an end-of-image marker and ranOut is set (the data ended before the picture did); a skip
// never moves past the end.
struct JpegMemorySource {
    jpeg_source_mgr pub;
    const uint8_t* data;
    size_t size;
    bool ranOut;
};
void InstallJpegMemorySource(j_decompress_ptr cinfo, JpegMemorySource* src, const uint8_t* data, size_t size);

// 0 on success; -2 libjpeg rejected the data or the data ended before the picture did; -3 the
// size is refused (100091 reported) or no memory for the pixels (reported). The caller reports
// 100210 for any failure.
int DecodeJpegMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// Reads the located file, decodes it and releases the file image. -1 when the read failed,
// otherwise as DecodeJpegMemory.
int DecodeJpegImage(FileLocation* location, ImageBuffer* image, const char* name);
