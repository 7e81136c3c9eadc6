// PNG decoding. libpng reads through a callback that never goes past the file image; any
// libpng error returns to a recovery point and fails the decode, so success means the rows
// were decoded, not merely that nothing fatal happened elsewhere.
#include "image/decode_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "base/error_report.h"
#include "image/decode_common.h"
#include "image/image_load.h"

namespace {

// Screen gamma 2.2 as the single-precision value it has always been applied as.
constexpr double PNG_SCREEN_GAMMA = static_cast<double>(2.2f);

struct PngMemoryReader {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

void PngReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->offset) png_error(png, "data cut short");
    std::memcpy(out, reader->data + reader->offset, count);
    reader->offset += count;
}

[[noreturn]] void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarningIgnored(png_structp, png_const_charp) {}

struct PngDecodeJob {
    PngMemoryReader reader;
    png_structp png;
    png_infop info;
    ImageBuffer* image;
    const char* name;
};

enum PngRunResult { PNG_RUN_OK, PNG_RUN_REJECTED, PNG_RUN_REPORTED };

// Every libpng call of a decode. A libpng error longjmps back to the setjmp below, so only
// trivially destructible locals may live here, and none is read after the jump.
PngRunResult RunPngDecode(PngDecodeJob* job) {
    png_structp png = job->png;
    png_infop info = job->info;
    if (setjmp(png_jmpbuf(png))) return PNG_RUN_REJECTED;
    png_set_read_fn(png, &job->reader, PngReadFromMemory);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (!CheckDecodedSize(width, height, job->name)) return PNG_RUN_REPORTED;

    bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE || (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) || hasTrns)
        png_set_expand(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (colourType != PNG_COLOR_TYPE_GRAY_ALPHA && colourType != PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_filler(png, 255, PNG_FILLER_AFTER);
    double fileGamma = 0;
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, PNG_SCREEN_GAMMA, fileGamma);
    // The pass count must be asked for before the update, or libpng leaves interlaced rows
    // unexpanded.
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) return PNG_RUN_REJECTED;

    if (!AllocImageBuffer(job->image, width, height, job->name)) return PNG_RUN_REPORTED;
    job->image->hasAlpha =
        colourType == PNG_COLOR_TYPE_GRAY_ALPHA || colourType == PNG_COLOR_TYPE_RGB_ALPHA || hasTrns;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, job->image->Row(static_cast<int32_t>(y)), nullptr);
    return PNG_RUN_OK;
}

}  // namespace

int DecodePngMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarningIgnored);
    if (!png) {
        ReportError(100200, 1);
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        ReportError(100200, 1);
        return 1;
    }
    ImageBuffer decoded;
    PngDecodeJob job{{file.data(), file.size(), 0}, png, info, &decoded, name};
    PngRunResult run = RunPngDecode(&job);
    png_destroy_read_struct(&png, &info, nullptr);
    if (run == PNG_RUN_REJECTED) ReportError(100200, 1);
    if (run != PNG_RUN_OK) return 1;
    *image = std::move(decoded);
    return 0;
}

int DecodePngImage(FileLocation* location, ImageBuffer* image, const char* name) {
    DecoderFileRelease release{location};
    if (!ReadDecoderFile(location, name)) return 1;
    return DecodePngMemory(DecoderFileBytes(location), image, name);
}
