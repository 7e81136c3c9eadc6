// JPEG, PNG and BMP writers; the target is replaced only when the whole picture was written.
#include "image/decoders/image_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/error_report.h"
#include "image/decoders/decode_jpeg.h"
#include "platform/file_replace.h"

namespace {

// A file being written beside its target: the stdio stream the codecs write to runs on a
// duplicate of the replacement's descriptor, so closing the stream leaves the replacement to
// be committed or abandoned.
struct PendingFile {
    PlatformFileReplace replace;
    std::FILE* file = nullptr;
};

bool ImageCanBeWritten(const ImageBuffer* image) {
    return image && image->pixels && image->width >= 1 && image->height >= 1 && image->width <= IMAGE_MAX_SIDE &&
           image->height <= IMAGE_MAX_SIDE;
}

// Creates the temporary file; shows "File Create Error." when it cannot.
bool OpenPendingFile(PendingFile* out, const char* path) {
    if (PlatformBeginReplace(&out->replace, path, PLATFORM_REPLACE_KEEP_MODE) == 0) {
        const int fd = fcntl(out->replace.fd, F_DUPFD_CLOEXEC, 0);
        out->file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!out->file) {
            if (fd >= 0) close(fd);
            PlatformAbandonReplace(&out->replace);
        }
    }
    if (!out->file) {
        ShowMessageF(nullptr, "File Create Error.");
        return false;
    }
    return true;
}

void AbandonPendingFile(PendingFile* pending) {
    if (pending->file) std::fclose(pending->file);
    pending->file = nullptr;
    PlatformAbandonReplace(&pending->replace);
}

// Flushes the stream and replaces the target; false (temporary removed) when any step fails.
bool CommitPendingFile(PendingFile* pending) {
    std::FILE* f = pending->file;
    pending->file = nullptr;
    if (std::fclose(f) != 0) {
        PlatformAbandonReplace(&pending->replace);
        return false;
    }
    return PlatformCommitReplace(&pending->replace) == 0;
}

struct JpegWriteJob {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    std::FILE* file;
    const ImageBuffer* image;
    int quality;
};

// Every libjpeg call of a write. A library error longjmps back to the setjmp below; the row
// comes from the library's own pool, so nothing of ours needs freeing on that path.
int RunJpegWrite(JpegWriteJob* job) {
    j_compress_ptr cinfo = &job->cinfo;
    InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(cinfo), &job->err);
    if (setjmp(job->err.recovery)) return -2;
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, job->file);
    const ImageBuffer* image = job->image;
    cinfo->image_width = static_cast<JDIMENSION>(image->width);
    cinfo->image_height = static_cast<JDIMENSION>(image->height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                  static_cast<JDIMENSION>(image->width) * 3, 1);
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint8_t* s = image->Row(static_cast<int32_t>(cinfo->next_scanline));
        uint8_t* d = rows[0];
        for (int32_t x = 0; x < image->width; ++x, s += 4, d += 3) {
            d[0] = s[2]; d[1] = s[1]; d[2] = s[0];
        }
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return 0;
}

struct PngWriteJob {
    std::FILE* file;
    ImageBuffer* image;
    int level;
    png_structp png;
    png_infop info;
};

[[noreturn]] void PngWriteErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWriteWarningIgnored(png_structp, png_const_charp) {}

// Every libpng call of a write; a libpng error longjmps back to the setjmp below, so only
// trivially destructible locals live here.
int RunPngWrite(PngWriteJob* job) {
    png_structp png = job->png;
    png_infop info = job->info;
    if (setjmp(png_jmpbuf(png))) return 1;
    ImageBuffer* image = job->image;
    png_init_io(png, job->file);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_compression_level(png, job->level < 0 ? 0 : job->level > 9 ? 9 : job->level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_gAMA(png, info, 1.0 / 2.2);
    png_write_info(png, info);
    png_set_bgr(png);
    if (!image->hasAlpha)
        for (int32_t y = 0; y < image->height; ++y) {
            uint8_t* p = image->Row(y);
            for (int32_t x = 0; x < image->width; ++x) p[4 * x + 3] = 255;
        }
    for (int32_t y = 0; y < image->height; ++y) png_write_row(png, image->Row(y));
    png_write_end(png, info);
    return 0;
}

}  // namespace

int WriteJpegFile(const ImageBuffer* image, const char* path, int quality) {
    if (!ImageCanBeWritten(image)) return -2;
    PendingFile pending;
    if (!OpenPendingFile(&pending, path)) return -1;
    auto* job = new JpegWriteJob;
    std::memset(job, 0, sizeof *job);
    job->file = pending.file;
    job->image = image;
    job->quality = quality;
    int result = RunJpegWrite(job);
    jpeg_destroy_compress(&job->cinfo);
    delete job;
    if (result != 0) {
        AbandonPendingFile(&pending);
        return result;
    }
    return CommitPendingFile(&pending) ? 0 : -2;
}

int WritePngFile(ImageBuffer* image, const char* path, int level) {
    if (!ImageCanBeWritten(image)) return 1;
    PendingFile pending;
    if (!OpenPendingFile(&pending, path)) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngWriteErrorExit, PngWriteWarningIgnored);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    int result = 1;
    if (png && info) {
        PngWriteJob job{pending.file, image, level, png, info};
        result = RunPngWrite(&job);
    }
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (result != 0) {
        AbandonPendingFile(&pending);
        return result;
    }
    return CommitPendingFile(&pending) ? 0 : 1;
}

int WriteBmpFile(const ImageBuffer* image, const char* path) {
    if (!ImageCanBeWritten(image)) return -1;
    const size_t rowBytes = (static_cast<size_t>(image->width) * 3 + 3) / 4 * 4;
    const size_t pixelBytes = rowBytes * static_cast<size_t>(image->height);
    std::vector<uint8_t> out;
    try {
        out.assign(54 + pixelBytes, 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    PutU32LE(h + 2, static_cast<uint32_t>(54 + pixelBytes));
    PutU32LE(h + 10, 54);
    PutU32LE(h + 14, 40);
    PutU32LE(h + 18, static_cast<uint32_t>(image->width));
    PutU32LE(h + 22, static_cast<uint32_t>(image->height));
    PutU16LE(h + 26, 1);
    PutU16LE(h + 28, 24);
    for (int32_t i = 0; i < image->height; ++i) {
        const uint8_t* s = image->Row(image->height - 1 - i);
        uint8_t* d = h + 54 + rowBytes * static_cast<size_t>(i);
        for (int32_t x = 0; x < image->width; ++x, s += 4, d += 3) {
            d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
        }
    }
    PendingFile pending;
    if (!OpenPendingFile(&pending, path)) return -1;
    if (std::fwrite(out.data(), 1, out.size(), pending.file) != out.size()) {
        AbandonPendingFile(&pending);
        return -1;
    }
    return CommitPendingFile(&pending) ? 0 : -1;
}
