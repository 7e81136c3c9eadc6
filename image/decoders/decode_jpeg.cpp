// JPEG decoding. The memory source hands libjpeg the file image once; when the library asks
// for more it gets an end-of-image marker and the decode fails as cut short, so it never
// re-reads the file or steps past it. libjpeg errors return to a recovery point.
#include "image/decoders/decode_jpeg.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>

#include "base/error_report.h"
#include "image/decoders/decode_common.h"
#include "image/decoders/image_load.h"

namespace {

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->recovery, 1);
}
void JpegOutputIgnored(j_common_ptr) {}

const JOCTET JPEG_END_OF_IMAGE[2] = {0xFF, JPEG_EOI};

void JpegResetSource(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
    src->pub.next_input_byte = src->data;
    src->pub.bytes_in_buffer = src->size;
    src->ranOut = false;
}

boolean JpegFillFromMemory(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
    src->ranOut = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = JPEG_END_OF_IMAGE;
    src->pub.bytes_in_buffer = sizeof JPEG_END_OF_IMAGE;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
    if (count <= 0) return;
    if (static_cast<unsigned long>(count) >= src->pub.bytes_in_buffer) {
        // Skipping to or past the end leaves the source empty; the next read ends the image.
        src->pub.next_input_byte += src->pub.bytes_in_buffer;
        src->pub.bytes_in_buffer = 0;
        return;
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

}  // namespace

void InstallJpegErrorManager(j_common_ptr cinfo, JpegErrorManager* err) {
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = JpegErrorExit;
    err->pub.output_message = JpegOutputIgnored;
}

void InstallJpegMemorySource(j_decompress_ptr cinfo, JpegMemorySource* src, const uint8_t* data, size_t size) {
    src->pub.init_source = JpegResetSource;
    src->pub.fill_input_buffer = JpegFillFromMemory;
    src->pub.skip_input_data = JpegSkipInput;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpegTermSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->data = data;
    src->size = size;
    src->ranOut = false;
    cinfo->src = &src->pub;
}

namespace {

struct JpegDecodeJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    JpegMemorySource src;
    ImageBuffer* image;
    const char* name;
};

inline uint8_t CmykChannel(unsigned colour, unsigned black, bool inverted) {
    // Adobe writes CMYK inverted (0 is full ink); others store it plainly.
    if (inverted) return static_cast<uint8_t>(colour * black / 255);
    return static_cast<uint8_t>((255 - colour) * (255 - black) / 255);
}

// Every libjpeg call of a decode. A library error longjmps back to the setjmp below, so only
// trivially destructible locals may live here, and none is read after the jump.
int RunJpegDecode(JpegDecodeJob* job) {
    j_decompress_ptr cinfo = &job->cinfo;
    InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(cinfo), &job->err);
    if (setjmp(job->err.recovery)) return -2;
    jpeg_create_decompress(cinfo);
    InstallJpegMemorySource(cinfo, &job->src, job->src.data, job->src.size);

    jpeg_read_header(cinfo, TRUE);
    if (!CheckDecodedSize(cinfo->image_width, cinfo->image_height, job->name)) return -3;
    // Colour and grey pictures come out of libjpeg-turbo as BGRA with alpha 255, written
    // straight into the image rows: its colour conversion is the one its RGB output uses, only
    // the byte order differs. CMYK has no such output and is converted here.
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(cinfo);
    const uint32_t width = cinfo->output_width;
    const uint32_t height = cinfo->output_height;
    const int components = cinfo->output_components;
    if (width != cinfo->image_width || height != cinfo->image_height || components != 4) return -2;
    if (!AllocImageBuffer(job->image, width, height, job->name, job->src.size)) return -3;
    if (!cmyk) {
        // As many rows per call as the library has ready (its rows per iMCU), no copy after.
        constexpr int ROWS_PER_READ = 16;
        JSAMPROW rows[ROWS_PER_READ];
        while (cinfo->output_scanline < height) {
            uint32_t y = cinfo->output_scanline;
            uint32_t n = std::min<uint32_t>(ROWS_PER_READ, height - y);
            for (uint32_t i = 0; i < n; ++i) rows[i] = job->image->Row(static_cast<int32_t>(y + i));
            if (jpeg_read_scanlines(cinfo, rows, n) == 0) return -2;
        }
    } else {
        JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, width * 4 + 16, 1);
        const bool adobeInverted = cinfo->saw_Adobe_marker != 0;
        while (cinfo->output_scanline < height) {
            uint32_t y = cinfo->output_scanline;
            if (jpeg_read_scanlines(cinfo, row, 1) != 1) return -2;
            const uint8_t* p = row[0];
            uint8_t* d = job->image->Row(static_cast<int32_t>(y));
            for (uint32_t x = 0; x < width; ++x, d += 4, p += 4) {
                d[0] = CmykChannel(p[2], p[3], adobeInverted);
                d[1] = CmykChannel(p[1], p[3], adobeInverted);
                d[2] = CmykChannel(p[0], p[3], adobeInverted);
                d[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return job->src.ranOut ? -2 : 0;
}

}  // namespace

int DecodeJpegMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    ImageBuffer decoded;
    auto* job = new JpegDecodeJob;
    std::memset(job, 0, sizeof *job);
    job->src.data = file.data();
    job->src.size = file.size();
    job->image = &decoded;
    job->name = name;
    int result = RunJpegDecode(job);
    jpeg_destroy_decompress(&job->cinfo);
    delete job;
    if (result != 0) return result;
    decoded.hasAlpha = false;
    *image = std::move(decoded);
    return 0;
}

int DecodeJpegImage(FileLocation* location, ImageBuffer* image, const char* name) {
    DecoderFileRelease release{location};
    if (!ReadDecoderFile(location, name)) return -1;
    return DecodeJpegMemory(DecoderFileBytes(location), image, name);
}
