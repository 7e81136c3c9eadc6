// JPEG, PNG and BMP writers; the target is replaced only when the whole picture was written.
#include "image/decoders/image_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <png.h>

#include <cerrno>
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

// libpng writes through the replacement's descriptor; the first failed write stops it.
struct PngSink {
    PlatformFileReplace* file;
    int err = 0;  // the first failed write's errno
};

void PutPngBytes(png_structp png, png_bytep data, png_size_t size) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (sink->err == 0) sink->err = PlatformReplaceWrite(sink->file, data, size);
    // Nothing written after a failure can make the file whole: stop encoding at once.
    if (sink->err != 0) png_error(png, "write failed");
}

void FlushPngBytes(png_structp) {}

// A failure is told once by the caller: libpng's own lines stay off stderr.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Every libpng call of a write; a libpng error longjmps back to the setjmp below, so only
// trivially destructible locals live here.
bool RunPngWrite(png_structp png, png_infop info, PngSink* sink, const PngPicture& picture, uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, PutPngBytes, FlushPngBytes);
    if (picture.level >= 0) {
        png_set_filter(png, 0, PNG_ALL_FILTERS);
        png_set_compression_level(png, picture.level > 9 ? 9 : picture.level);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (picture.gamma) png_set_gAMA(png, info, 1.0 / 2.2);
    png_write_info(png, info);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* src = picture.bgra + static_cast<size_t>(y) * static_cast<size_t>(picture.stride);
        for (int32_t x = 0; x < picture.width; ++x) {
            row[x * 4 + 0] = src[x * 4 + 2];
            row[x * 4 + 1] = src[x * 4 + 1];
            row[x * 4 + 2] = src[x * 4 + 0];
            row[x * 4 + 3] = src[x * 4 + 3];
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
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

int EncodePng(PlatformFileReplace* file, const PngPicture& picture) {
    if (!picture.bgra || picture.width < 1 || picture.height < 1 || picture.stride / 4 < picture.width) return EINVAL;
    std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 4);
    PngSink sink{file};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool encoded = png && info && RunPngWrite(png, info, &sink, picture, row.data());
    png_destroy_write_struct(&png, &info);
    if (sink.err != 0) return sink.err;
    return encoded ? 0 : ENOMEM;  // libpng fails only when its own structures cannot be made
}

bool WritePngFile(const char* path, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, int* err) {
    int failure = 0;
    int* const out = err ? err : &failure;
    *out = EINVAL;
    if (!path || !*path || !bgra || width < 1 || height < 1 || stride / 4 < width) return false;
    PlatformFileReplace file;
    // A device or a pipe (/dev/stdout, a FIFO a check reads) is written straight through.
    if ((*out = PlatformBeginOutput(&file, path, PLATFORM_REPLACE_KEEP_MODE)) != 0) return false;
    *out = EncodePng(&file, PngPicture{bgra, width, height, stride});
    if (*out == 0) *out = PlatformCommitReplace(&file);  // on failure the temporary goes with file
    return *out == 0;
}

int WritePngFile(ImageBuffer* image, const char* path, int level) {
    if (!ImageCanBeWritten(image)) return 1;
    PlatformFileReplace file;
    if (PlatformBeginReplace(&file, path, PLATFORM_REPLACE_KEEP_MODE) != 0) {
        ShowMessageF(nullptr, "File Create Error.");
        return -1;
    }
    if (!image->hasAlpha)
        for (int32_t y = 0; y < image->height; ++y) {
            uint8_t* p = image->Row(y);
            for (int32_t x = 0; x < image->width; ++x) p[4 * x + 3] = 255;
        }
    PngPicture picture{image->pixels, image->width, image->height, static_cast<int32_t>(image->Stride())};
    picture.level = level < 0 ? 0 : level;
    picture.gamma = true;
    if (EncodePng(&file, picture) != 0) return 1;
    return PlatformCommitReplace(&file) == 0 ? 0 : 1;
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
