// The exit picture of the headless contract: QUAVEN_SCREENSHOT names a PNG file that receives
// the main window's last presented picture when the program ends. The file is replaced whole
// or not at all: a run whose picture cannot be written (a full disk, a file-size limit, a
// missing folder) reports it with a code and ends with status 1, and leaves no truncated file
// that a check could take for the picture.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "core/app_window.h"
#include "engine/screenshot.h"
#include "platform/file_replace.h"
#include "platform/window.h"

namespace {

struct PngSink {
    PlatformFileReplace file;
    int err = 0;  // the first failed write's errno
};

void PutPngBytes(png_structp png, png_bytep data, png_size_t size) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (sink->err == 0) sink->err = PlatformReplaceWrite(&sink->file, data, size);
    // Nothing written after a failure can make the file whole: stop encoding at once.
    if (sink->err != 0) png_error(png, "write failed");
}

void FlushPngBytes(png_structp) {}

// The failure is told once, with its code, by the caller: libpng's own lines stay off stderr.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

namespace {

// Encodes the picture into the sink; false when libpng failed (a failed write among them).
bool EncodePng(PngSink* sink, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool encoded = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, sink, PutPngBytes, FlushPngBytes);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = bgra + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (int32_t x = 0; x < width; ++x) {
                row[x * 4 + 0] = src[x * 4 + 2];
                row[x * 4 + 1] = src[x * 4 + 1];
                row[x * 4 + 2] = src[x * 4 + 0];
                row[x * 4 + 3] = src[x * 4 + 3];
            }
            png_write_row(png, row);
        }
        png_write_end(png, nullptr);
        encoded = true;
    }
    png_destroy_write_struct(&png, &info);
    return encoded;
}

}  // namespace

bool WritePngFile(const char* path, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, int* err) {
    int failure = 0;
    int* const out = err ? err : &failure;
    *out = EINVAL;
    if (!path || !*path || !bgra || width < 1 || height < 1 || stride < width * 4) return false;
    PngSink sink;
    // A device or a pipe (/dev/stdout, a FIFO a check reads) is written straight through.
    if ((*out = PlatformBeginOutput(&sink.file, path, PLATFORM_REPLACE_KEEP_MODE)) != 0) return false;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    const bool encoded = EncodePng(&sink, bgra, width, height, stride, row.data());
    if (sink.err != 0) *out = sink.err;  // the temporary goes with the sink
    else if (!encoded) *out = ENOMEM;    // libpng's own structures could not be made
    else *out = PlatformCommitReplace(&sink.file);
    return *out == 0;
}

bool WriteRequestedScreenshot(const uint8_t* picture, int32_t width, int32_t height) {
    const char* path = std::getenv("QUAVEN_SCREENSHOT");
    // A run that ended before any picture was made (a refused second start) has none to keep.
    if (!path || !*path || !picture) return false;
    int err = 0;
    if (WritePngFile(path, picture, width, height, width * 4, &err)) return true;
    ReportErrorFmt(ERR_OUTPUT_NOT_WRITTEN, 1, path, std::strerror(err));
    return false;
}

bool WriteExitScreenshot() {
    const char* path = std::getenv("QUAVEN_SCREENSHOT");
    if (!path || !*path) return false;
    int32_t w = 0, h = 0;
    const uint8_t* picture = nullptr;
    if (g_gameWindows.list[0] && g_gameWindows.list[0]->handle)
        picture = PlatformGetWindowPicture(g_gameWindows.list[0]->handle, &w, &h);
    return WriteRequestedScreenshot(picture, w, h);
}
