// PNG decoding. libpng reads through a callback that never goes past the file image; any
// libpng error returns to a recovery point and fails the decode, so success means the rows
// were decoded, not merely that nothing fatal happened elsewhere.
//
// The commonest picture, 8-bit RGB or RGBA without interlacing and without a chunk that
// changes its pixels, is decoded without libpng when it is whole and regular: libpng checks
// chunk CRCs and the zlib Adler-32 with zlib's byte-at-a-time routines, inflates in pieces
// of a row, then expands and swaps each row in two more passes, which made a 1280 x 720
// picture of stored (incompressible) data cost thirty times a copy of it. The plain path
// checks the CRCs and the Adler-32 with libdeflate, inflates the whole stream at once into the
// end of the picture's own buffer (the inflate whose verdict is always zlib's) and unfilters
// and converts each row in one pass. It only ever answers "this is the picture"; anything it
// does not take whole (another colour type, a chunk outside its short list, a CRC, length or
// filter that is wrong, a stream that does not give exactly the image's bytes) goes to
// libpng, which then decides and reports as it always has. Where libpng would accept a file
// with a warning the plain path accepts it too only when the picture is the same.
#include "image/decoders/decode_png.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/murmur_hash.h"
#include "base/zlib_inflate.h"
#include "image/decoders/decode_common.h"
#include "image/decoders/image_load.h"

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

    if (!AllocImageBuffer(job->image, width, height, job->name, job->reader.size)) return PNG_RUN_REPORTED;
    job->image->hasAlpha =
        colourType == PNG_COLOR_TYPE_GRAY_ALPHA || colourType == PNG_COLOR_TYPE_RGB_ALPHA || hasTrns;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, job->image->Row(static_cast<int32_t>(y)), nullptr);
    return PNG_RUN_OK;
}

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr uint32_t ChunkType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}
constexpr uint32_t CHUNK_IHDR = ChunkType("IHDR");
constexpr uint32_t CHUNK_IDAT = ChunkType("IDAT");
// Chunks libpng reads before the image data without changing the pixels or failing the
// decode (their faults are warnings): text, time and pixel size. Any other chunk sends the
// file to libpng, but for the two that declare the usual sRGB gamma below.
constexpr uint32_t PLAIN_PATH_CHUNKS[] = {ChunkType("tEXt"), ChunkType("zTXt"), ChunkType("iTXt"), ChunkType("tIME"),
                                          ChunkType("pHYs")};
// libpng refuses chunks above its allocation limit (8,000,000 bytes as Debian builds it); the
// plain path leaves larger ones to it.
constexpr uint32_t PLAIN_PATH_CHUNK_MAX = 1u << 20;
// A file gamma of 1 / 2.2 (sRGB's, which most tools write as an sRGB chunk or as gAMA 45455)
// against the screen gamma of 2.2 is a product within libpng's threshold of 1, so libpng
// leaves the pixels alone; any other gamma goes to libpng.
constexpr uint32_t CHUNK_SRGB = ChunkType("sRGB");
constexpr uint32_t CHUNK_GAMA = ChunkType("gAMA");
constexpr uint32_t SRGB_FILE_GAMMA = 45455;

struct PlainPngChunk {
    uint32_t type = 0;
    std::span<const uint8_t> data;
};

bool LeavesPixelsAlone(const PlainPngChunk& chunk) {
    for (uint32_t type : PLAIN_PATH_CHUNKS)
        if (chunk.type == type) return chunk.data.size() <= PLAIN_PATH_CHUNK_MAX;
    if (chunk.type == CHUNK_SRGB) return chunk.data.size() == 1 && chunk.data[0] <= 3;
    if (chunk.type == CHUNK_GAMA) {
        ByteReader value(chunk.data);
        return chunk.data.size() == 4 && value.U32BE() == SRGB_FILE_GAMMA;
    }
    return false;
}

// Reads one chunk with its CRC checked; false at the end of the bytes or on any fault.
bool ReadPlainChunk(ByteReader* r, PlainPngChunk* chunk) {
    const uint32_t length = r->U32BE();
    if (!r->Ok() || length > 0x7FFFFFFFu || !r->Has(size_t(length) + 8)) return false;
    const std::span<const uint8_t> typeAndData = r->Bytes(size_t(length) + 4);
    const uint32_t stored = r->U32BE();
    if (!r->Ok() || libdeflate_crc32(0, typeAndData.data(), typeAndData.size()) != stored) return false;
    chunk->type = uint32_t(typeAndData[0]) << 24 | uint32_t(typeAndData[1]) << 16 | uint32_t(typeAndData[2]) << 8 |
                  uint32_t(typeAndData[3]);
    chunk->data = typeAndData.subspan(4);
    return true;
}

// libpng's bound on one IDAT chunk (the image's filtered bytes plus zlib's and deflate's
// overhead); it allows at least this much.
uint64_t IdatLimit(uint32_t width, uint32_t height, uint32_t channels) {
    const uint64_t rowFactor = uint64_t(width) * channels + 1;
    uint64_t limit = uint64_t(height) * rowFactor;
    const uint64_t factor = rowFactor > 32566 ? 32566 : rowFactor;
    limit += 6 + 5 * (limit / factor + 1);
    return limit;
}

inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes one row's filter into row from its filtered bytes and the row above (zero for the
// first row); false for a filter type PNG does not have.
bool UnfilterRow(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* row, size_t n, size_t bpp) {
    switch (type) {
    case 0: std::memcpy(row, in, n); return true;
    case 1:
        for (size_t i = 0; i < n; ++i) row[i] = uint8_t(in[i] + (i >= bpp ? row[i - bpp] : 0));
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i) row[i] = uint8_t(in[i] + above[i]);
        return true;
    case 3:
        for (size_t i = 0; i < n; ++i) row[i] = uint8_t(in[i] + ((i >= bpp ? row[i - bpp] : 0) + above[i]) / 2);
        return true;
    case 4:
        for (size_t i = 0; i < n; ++i)
            row[i] = uint8_t(in[i] + (i >= bpp ? Paeth(row[i - bpp], above[i], above[i - bpp]) : above[i]));
        return true;
    default: return false;
    }
}

}  // namespace

namespace {

// What the plain path takes from a file before it decodes: the picture's size and layout and
// where its compressed stream lies. Nothing is allocated.
struct PlainPngLayout {
    uint32_t width = 0, height = 0;
    size_t channels = 0;
    size_t rowBytes = 0, filteredSize = 0, total = 0, filteredAt = 0;
    std::vector<std::span<const uint8_t>> idat;
    uint64_t compressedSize = 0;
};

// True when the plain path takes the file (every check it makes before decoding passed).
bool ParsePlainPng(std::span<const uint8_t> file, PlainPngLayout* out) {
    ByteReader r(file);
    const std::span<const uint8_t> signature = r.Bytes(sizeof PNG_SIGNATURE);
    if (!r.Ok() || std::memcmp(signature.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) return false;
    PlainPngChunk chunk;
    if (!ReadPlainChunk(&r, &chunk) || chunk.type != CHUNK_IHDR || chunk.data.size() != 13) return false;
    ByteReader header(chunk.data);
    const uint32_t width = header.U32BE(), height = header.U32BE();
    const uint8_t bitDepth = header.U8(), colourType = header.U8();
    const uint8_t compression = header.U8(), filterMethod = header.U8(), interlace = header.U8();
    if (width < 1 || height < 1 || width > uint32_t(IMAGE_MAX_SIDE) || height > uint32_t(IMAGE_MAX_SIDE)) return false;
    if (bitDepth != 8 || (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA)) return false;
    if (compression != 0 || filterMethod != 0 || interlace != 0) return false;
    const size_t channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : 4;

    // The chunks up to the image data, then the run of IDAT chunks. libpng reads nothing after
    // the chunk the zlib stream ends in, so what follows the run is not looked at.
    std::vector<std::span<const uint8_t>>& idat = out->idat;
    idat.clear();
    uint64_t compressedSize = 0;
    const uint64_t idatLimit = IdatLimit(width, height, uint32_t(channels));
    for (;;) {
        const size_t at = r.pos;
        if (!idat.empty() && r.Has(8)) {
            r.Skip(4);
            const bool more = r.U32BE() == CHUNK_IDAT;
            r.Seek(at);
            if (!more) break;
        }
        // A damaged or cut chunk, also one in the run that the stream may not reach: libpng
        // decides whether it matters.
        if (!ReadPlainChunk(&r, &chunk)) return false;
        if (chunk.type == CHUNK_IDAT) {
            if (chunk.data.size() > idatLimit) return false;
            idat.push_back(chunk.data);
            compressedSize += chunk.data.size();
            continue;
        }
        if (!LeavesPixelsAlone(chunk)) return false;
    }
    // A window other than 32 KiB: libpng holds the stream to the window it declares, a whole-
    // buffer inflate does not.
    if (compressedSize < 2 || (idat[0].empty() ? 0 : idat[0][0] >> 4) != 7) return false;

    // The filtered rows are inflated into the end of the picture's buffer and converted from
    // the top: a converted row never reaches the filtered rows still to be read (checked
    // below for the few shapes where it would, which are left to libpng).
    out->width = width;
    out->height = height;
    out->channels = channels;
    out->rowBytes = size_t(width) * channels;
    out->filteredSize = size_t(height) * (out->rowBytes + 1);
    out->total = ImageBufferBytes(width, height);
    out->compressedSize = compressedSize;
    const size_t stride = size_t(width) * 4;
    if (out->filteredSize > out->total) return false;
    out->filteredAt = out->total - out->filteredSize;
    for (size_t y : {size_t(0), size_t(height) - 1})
        if (stride * (y + 1) > out->filteredAt + (y + 1) * (out->rowBytes + 1)) return false;
    return true;
}

// Decodes a parsed file into decoded, whose block of layout.total bytes is allocated and
// holds anything: every byte of it is written. False (decoded's bytes then meaningless) when
// the stream or a filter turns out wrong.
bool DecodePlainPngRows(const PlainPngLayout& layout, ImageBuffer* decoded) {
    const uint32_t width = layout.width, height = layout.height;
    const size_t channels = layout.channels, rowBytes = layout.rowBytes;
    const size_t total = layout.total, filteredAt = layout.filteredAt, filteredSize = layout.filteredSize;
    const size_t stride = decoded->Stride();
    const std::vector<std::span<const uint8_t>>& idat = layout.idat;
    const uint64_t compressedSize = layout.compressedSize;
    const uint8_t* stream = idat[0].data();
    std::vector<uint8_t> joined;
    if (idat.size() > 1) {
        // Several chunks: their data joined, in front of the filtered rows when it fits there.
        uint8_t* to = nullptr;
        if (compressedSize <= filteredAt) {
            to = decoded->pixels;
        } else {
            joined.resize(size_t(compressedSize));
            to = joined.data();
        }
        stream = to;
        for (auto part : idat) {
            std::memcpy(to, part.data(), part.size());
            to += part.size();
        }
    }
    uint8_t* filtered = decoded->pixels + filteredAt;
    size_t produced = 0;
    if (InflateZlibStream(filtered, filteredSize, stream, size_t(compressedSize), &produced) != Z_OK ||
        produced != filteredSize)
        return false;
    std::vector<uint8_t> rows(rowBytes * 2 + 4, 0);
    uint8_t* above = rows.data();
    uint8_t* row = rows.data() + rowBytes;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = filtered + size_t(y) * (rowBytes + 1);
        if (!UnfilterRow(in[0], in + 1, above, row, rowBytes, channels)) return false;
        uint8_t* out = decoded->Row(int32_t(y));
        if (channels == 3) {
            for (size_t x = 0; x < width; ++x) {
                out[4 * x] = row[3 * x + 2];
                out[4 * x + 1] = row[3 * x + 1];
                out[4 * x + 2] = row[3 * x];
                out[4 * x + 3] = 255;
            }
        } else {
            for (size_t x = 0; x < width; ++x) {
                out[4 * x] = row[4 * x + 2];
                out[4 * x + 1] = row[4 * x + 1];
                out[4 * x + 2] = row[4 * x];
                out[4 * x + 3] = row[4 * x + 3];
            }
        }
        std::swap(above, row);
    }
    // The spare row and the bytes past it held filtered data; a decoded picture has them clear.
    std::memset(decoded->pixels + stride * height, 0, total - stride * height);
    decoded->hasAlpha = channels == 4;
    return true;
}

// The picture's block for a parsed file, its pages made ready by the image workers (not
// cleared: the decode writes every byte), with the file hashed beside that when hashOut is set.
bool AllocPlainPngPicture(const PlainPngLayout& layout, size_t sourceBytes, ImageBuffer* decoded,
                          std::span<const uint8_t> hashIn = {}, uint32_t* hashOut = nullptr) {
    decoded->Free();
    decoded->pixels = AllocPicturePages(layout.total, false, hashIn, hashOut, sourceBytes);
    if (!decoded->pixels) return false;
    decoded->width = int32_t(layout.width);
    decoded->height = int32_t(layout.height);
    return true;
}

}  // namespace

int DecodePlainPng(std::span<const uint8_t> file, ImageBuffer* image) {
    PlainPngLayout layout;
    ImageBuffer decoded;
    if (!ParsePlainPng(file, &layout) || !AllocPlainPngPicture(layout, file.size(), &decoded) || !DecodePlainPngRows(layout, &decoded))
        return 0;
    *image = std::move(decoded);
    return 1;
}

int DecodePngMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    if (DecodePlainPng(file, image)) return 0;
    return DecodePngWithLibpng(file, image, name);
}

int DecodePngWithLibpng(std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarningIgnored);
    if (!png) {
        ReportError(ERR_PNG_DECODE, 1);
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        ReportError(ERR_PNG_DECODE, 1);
        return 1;
    }
    ImageBuffer decoded;
    PngDecodeJob job{{file.data(), file.size(), 0}, png, info, &decoded, name};
    PngRunResult run = RunPngDecode(&job);
    png_destroy_read_struct(&png, &info, nullptr);
    if (run == PNG_RUN_REJECTED) ReportError(ERR_PNG_DECODE, 1);
    if (run != PNG_RUN_OK) return 1;
    *image = std::move(decoded);
    return 0;
}

int DecodePngImage(FileLocation* location, ImageBuffer* image, const char* name) {
    DecoderFileRelease release{location};
    // A stored pack entry comes unverified: its checksum is computed beside the preparation of
    // the picture's memory and settled before anything of the picture is decoded, with the
    // reports, the repair and the failure the read itself would have given.
    location->deferPackCheck = true;
    const bool read = ReadDecoderFile(location, name);
    location->deferPackCheck = false;
    if (!read) return 1;
    const std::span<const uint8_t> file = DecoderFileBytes(location);
    uint32_t hash = 0;
    bool hashed = !location->packCheckPending;
    PlainPngLayout layout;
    ImageBuffer decoded;
    bool plain = ParsePlainPng(file, &layout);
    if (plain) {
        plain = AllocPlainPngPicture(layout, file.size(), &decoded, file, hashed ? nullptr : &hash);
        hashed = hashed || plain;
    }
    if (!hashed) hash = MurmurHash2(file.data(), file.size());
    const int settled = SettlePackEntryCheck(location, name, hash);
    if (settled < 0) return 1;
    if (settled == 1) return DecodePngMemory(DecoderFileBytes(location), image, name);  // rebuilt bytes
    if (plain && DecodePlainPngRows(layout, &decoded)) {
        *image = std::move(decoded);
        return 0;
    }
    decoded.Free();
    return DecodePngWithLibpng(file, image, name);
}
