// BMP decoding. Every header field is checked against the file before it is used: the palette
// and the pixel rows must lie inside the file image, and indices can only reach a full-size
// colour table.
#include "image/decoders/decode_bmp.h"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "image/decoders/decode_common.h"
#include "image/decoders/image_load.h"

namespace {

constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_INFO_HEADER_MIN = 40;
constexpr uint32_t BMP_INFO_HEADER_MAX = 124;  // the largest header (version 5)

int FailBmp(int code, const char* name) {
    ReportScriptErrorFmt(code, 1, name);
    return -1;
}

uint64_t BmpRowBytes(uint32_t bitCount, uint64_t width) {
    switch (bitCount) {
    case 1: return (width + 31) / 32 * 4;
    case 4: return (width + 7) / 8 * 4;
    case 8: return (width + 3) / 4 * 4;
    case 24: return (width * 3 + 3) / 4 * 4;
    case 32: return width * 4;
    default: return 0;
    }
}

}  // namespace

int DecodeBmpMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    ByteReader r(file);
    uint8_t magic[2];
    if (!r.Copy(magic, 2) || magic[0] != 'B' || magic[1] != 'M') return FailBmp(ERR_BMP_SIGNATURE, name);
    if (file.size() < BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_MIN) return FailBmp(ERR_BMP_DATA_OFFSET, name);
    r.Seek(10);
    uint32_t dataOffset = r.U32();
    uint32_t infoSize = r.U32();
    int32_t width = r.I32();
    int32_t height = r.I32();
    r.U16();  // planes
    uint32_t bitCount = r.U16();
    uint32_t compression = r.U32();
    r.Seek(46);
    uint32_t coloursUsed = r.U32();
    if (!r.Ok()) return FailBmp(ERR_BMP_DATA_OFFSET, name);

    if (dataOffset <= 10) return FailBmp(ERR_BMP_DATA_OFFSET, name);
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return FailBmp(ERR_IMAGE_TOO_LARGE, name);
    if (height < 0) return FailBmp(ERR_BMP_NEGATIVE_HEIGHT, name);
    if (width <= 0 || height == 0) return FailBmp(ERR_IMAGE_TOO_LARGE, name);
    uint64_t rowBytes = BmpRowBytes(bitCount, static_cast<uint64_t>(width));
    // Other bit counts (16 in particular) and compressed palette images are not decoded; they
    // are refused rather than shown as an empty picture.
    if (rowBytes == 0 || ((bitCount == 4 || bitCount == 8) && compression != 0)) {
        ReportErrorFmt(ERR_BMP_COMPRESSED, 1, name);
        return -1;
    }
    if (static_cast<uint64_t>(dataOffset) + rowBytes * static_cast<uint64_t>(height) > file.size())
        return FailBmp(ERR_BMP_DATA_OFFSET, name);

    uint32_t table[256];
    uint32_t tableSize = bitCount <= 8 ? 1u << bitCount : 0;
    if (tableSize) {
        // The palette follows the info header, whose size differs between versions; a header
        // size outside the known ones is taken as the plain 40-byte header.
        uint32_t paletteOffset = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_MIN;
        if (infoSize >= BMP_INFO_HEADER_MIN && infoSize <= BMP_INFO_HEADER_MAX)
            paletteOffset = BMP_FILE_HEADER_SIZE + infoSize;
        uint32_t entries = coloursUsed == 0 ? tableSize : std::min(coloursUsed, tableSize);
        std::fill(table, table + tableSize, 0xFF000000u);
        ByteReader pal(file);
        if (!pal.Seek(paletteOffset)) return FailBmp(ERR_BMP_DATA_OFFSET, name);
        for (uint32_t i = 0; i < entries; ++i) table[i] |= pal.U32();
        if (!pal.Ok()) return FailBmp(ERR_BMP_DATA_OFFSET, name);
    }

    ImageBuffer decoded;
    if (!AllocImageBuffer(&decoded, width, height, name, file.size())) return -1;
    decoded.hasAlpha = bitCount == 32;
    const uint8_t* rows = file.data() + dataOffset;
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* src = rows + static_cast<size_t>(rowBytes) * static_cast<size_t>(j);
        uint8_t* dst = decoded.Row(height - 1 - j);
        for (int32_t x = 0; x < width; ++x, dst += 4) {
            switch (bitCount) {
            case 1: PutU32LE(dst, table[(src[x >> 3] >> (7 - (x & 7))) & 1]); break;
            case 4: PutU32LE(dst, table[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]); break;
            case 8: PutU32LE(dst, table[src[x]]); break;
            case 24:
                dst[0] = src[3 * x]; dst[1] = src[3 * x + 1]; dst[2] = src[3 * x + 2]; dst[3] = 255;
                break;
            case 32: std::memcpy(dst, src + 4 * static_cast<size_t>(x), 4); break;
            }
        }
    }
    *image = std::move(decoded);
    return 0;
}

int DecodeBmpImage(FileLocation* location, ImageBuffer* image, const char* name) {
    DecoderFileRelease release{location};
    if (!ReadDecoderFile(location, name)) return -1;
    return DecodeBmpMemory(DecoderFileBytes(location), image, name);
}
