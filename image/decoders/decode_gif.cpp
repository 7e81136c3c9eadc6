// GIF decoding. The parse reads through a cursor that gives 0 at the end of the file image;
// the LZW decoder bounds every chain and code against its 4096-entry tables, writes only into
// its own row, and the first image is clipped to the logical screen. Indices past the colour
// table in force (or with no table at all) give fully transparent pixels.
#include "image/decoders/decode_gif.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/byte_reader.h"
#include "image/decoders/decode_common.h"
#include "image/decoders/image_load.h"

namespace {

constexpr uint32_t GIF_MAX_CODE_WIDTH = 12;
constexpr uint32_t GIF_MAX_MIN_CODE_SIZE = 11;  // a larger one leaves no room for the clear code
constexpr size_t GIF_STACK_SIZE = GIF_LZW_TABLE_SIZE + 2;

// Byte reads that give 0 at the end of the file image and stay there.
struct GifCursor {
    ByteReader reader;
    uint8_t Byte() { return reader.Remaining() ? reader.U8() : 0; }
    uint16_t Word() {
        size_t left = reader.Remaining();
        if (left >= 2) return reader.U16();
        return left == 1 ? reader.U8() : 0;
    }
    void SkipBytes(size_t n) {
        size_t left = reader.Remaining();
        reader.Skip(n < left ? n : left);
    }
    // Reads past data sub-blocks up to and including the zero-length one.
    void SkipSubBlocks() {
        for (uint8_t n; (n = Byte()) != 0;) SkipBytes(n);
    }
};

struct GifColourTable {
    uint32_t colours[256];
    uint32_t count = 0;
};

void ReadColourTable(GifCursor* cur, GifColourTable* table, uint32_t count) {
    table->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t red = cur->Byte(), green = cur->Byte(), blue = cur->Byte();
        table->colours[i] = blue | (green << 8) | (red << 16) | 0xFF000000u;
    }
}

// Codes least significant bit first from the image's data sub-blocks.
struct GifCodeReader {
    GifCursor* cur;
    uint8_t block[255];
    uint32_t blockLength = 0;
    uint32_t blockPos = 0;
    bool chainEnded = false;
    uint32_t bits = 0;
    uint32_t bitCount = 0;

    bool NextByte(uint8_t* out) {
        if (blockPos == blockLength) {
            if (chainEnded) return false;
            uint8_t n = cur->Byte();
            if (n == 0) { chainEnded = true; return false; }
            for (uint32_t i = 0; i < n; ++i) block[i] = cur->Byte();
            blockLength = n;
            blockPos = 0;
        }
        *out = block[blockPos++];
        return true;
    }
    // False once the sub-blocks are used up: nothing more can be decoded.
    bool ReadCode(uint32_t width, uint32_t* code) {
        while (bitCount < width) {
            uint8_t b;
            if (!NextByte(&b)) return false;
            bits |= static_cast<uint32_t>(b) << bitCount;
            bitCount += 8;
        }
        *code = bits & ((1u << width) - 1);
        bits >>= width;
        bitCount -= width;
        return true;
    }
    void SkipRest() {
        if (!chainEnded) cur->SkipSubBlocks();
        chainEnded = true;
    }
};

struct GifLzwState {
    uint16_t prefix[GIF_LZW_TABLE_SIZE];
    uint8_t suffix[GIF_LZW_TABLE_SIZE];
    uint8_t stack[GIF_STACK_SIZE];
    uint32_t stackSize = 0;
    uint32_t minCodeSize, clearCode, endCode, nextFree, width, previous;

    void Reset() {
        for (auto& p : prefix) p = GIF_LZW_NO_CODE;
        width = minCodeSize + 1;
        nextFree = endCode + 1;
        previous = GIF_LZW_NO_CODE;
    }
    // Pushes the string of a defined code (or a literal); false on a broken chain, with the
    // stack as it was.
    bool PushString(uint32_t code, uint32_t* first) {
        uint32_t mark = stackSize;
        uint32_t links = 0;
        while (code > clearCode) {
            if (code >= GIF_LZW_TABLE_SIZE || links >= GIF_LZW_TABLE_SIZE - 1 || stackSize >= GIF_STACK_SIZE) {
                stackSize = mark;
                return false;
            }
            stack[stackSize++] = suffix[code];
            code = prefix[code];
            ++links;
        }
        if (code >= clearCode || stackSize >= GIF_STACK_SIZE) {
            stackSize = mark;
            return false;
        }
        stack[stackSize++] = static_cast<uint8_t>(code);
        *first = code;
        return true;
    }
};

enum GifRowEnd { GIF_ROW_FULL, GIF_ROW_CUT, GIF_DATA_USED_UP };

// Decodes the next row of width indices into row; *filled tells how many were written.
GifRowEnd DecodeGifRow(GifLzwState* lzw, GifCodeReader* codes, uint8_t* row, uint32_t width, uint32_t* filled) {
    uint32_t x = 0;
    GifRowEnd end = GIF_ROW_FULL;
    while (x < width) {
        if (lzw->stackSize > 0) {
            row[x++] = lzw->stack[--lzw->stackSize];
            continue;
        }
        uint32_t c;
        if (!codes->ReadCode(lzw->width, &c)) { end = GIF_DATA_USED_UP; break; }
        if (c == lzw->clearCode) { lzw->Reset(); continue; }
        if (c == lzw->endCode) { end = GIF_ROW_CUT; break; }
        uint32_t first = 0;
        if (c < lzw->clearCode || (c < GIF_LZW_TABLE_SIZE && lzw->prefix[c] != GIF_LZW_NO_CODE)) {
            if (!lzw->PushString(c, &first)) { end = GIF_ROW_CUT; break; }
        } else if (c == lzw->nextFree && lzw->previous != GIF_LZW_NO_CODE) {
            // The code being defined: the previous string followed by its own first byte.
            uint32_t f = WalkLzwChain(lzw->prefix, lzw->previous, lzw->clearCode);
            if (f >= lzw->clearCode) { end = GIF_ROW_CUT; break; }
            lzw->stack[lzw->stackSize++] = static_cast<uint8_t>(f);
            uint32_t ignored;
            if (!lzw->PushString(lzw->previous, &ignored)) { lzw->stackSize = 0; end = GIF_ROW_CUT; break; }
            first = f;
        } else {
            end = GIF_ROW_CUT;
            break;
        }
        if (lzw->previous != GIF_LZW_NO_CODE && lzw->nextFree < GIF_LZW_TABLE_SIZE) {
            lzw->prefix[lzw->nextFree] = static_cast<uint16_t>(lzw->previous);
            lzw->suffix[lzw->nextFree] = static_cast<uint8_t>(first);
            ++lzw->nextFree;
            if (lzw->nextFree >= (1u << lzw->width) && lzw->width < GIF_MAX_CODE_WIDTH) ++lzw->width;
        }
        lzw->previous = c;
    }
    *filled = x;
    return end;
}

struct GifFirstImage {
    bool seen = false;
    bool transparent = false;
    uint32_t transparentIndex = 0;
};

// Decodes the first image's pixels straight onto the screen picture, clipped to it.
bool DecodeFirstImage(GifCursor* cur, ImageBuffer* screen, const GifColourTable& table, const GifFirstImage& info,
                      uint32_t left, uint32_t top, uint32_t width, uint32_t height, bool interlaced) {
    uint32_t minCodeSize = cur->Byte();
    if (minCodeSize > GIF_MAX_MIN_CODE_SIZE) return false;
    auto lzw = std::make_unique<GifLzwState>();
    lzw->minCodeSize = minCodeSize;
    lzw->clearCode = 1u << minCodeSize;
    lzw->endCode = lzw->clearCode + 1;
    lzw->Reset();
    auto codes = std::make_unique<GifCodeReader>();
    codes->cur = cur;
    std::vector<uint8_t> row(width);

    static const uint32_t PASS_START[4] = {0, 4, 2, 1};
    static const uint32_t PASS_STEP[4] = {8, 8, 4, 2};
    const uint32_t passes = interlaced ? 4 : 1;
    bool usedUp = false;
    for (uint32_t pass = 0; pass < passes && !usedUp; ++pass) {
        uint32_t start = interlaced ? PASS_START[pass] : 0;
        uint32_t step = interlaced ? PASS_STEP[pass] : 1;
        for (uint32_t y = start; y < height && !usedUp; y += step) {
            uint32_t filled = 0;
            usedUp = DecodeGifRow(lzw.get(), codes.get(), row.data(), width, &filled) == GIF_DATA_USED_UP;
            uint64_t sy = static_cast<uint64_t>(top) + y;
            if (sy >= static_cast<uint64_t>(screen->height)) continue;
            uint8_t* dst = screen->Row(static_cast<int32_t>(sy));
            for (uint32_t x = 0; x < filled; ++x) {
                uint64_t sx = static_cast<uint64_t>(left) + x;
                if (sx >= static_cast<uint64_t>(screen->width)) break;
                uint32_t k = row[x];
                uint32_t pixel = 0;  // outside the colour table: fully transparent
                if (k < table.count) pixel = table.colours[k];
                if (info.transparent && k == info.transparentIndex) pixel &= 0x00FFFFFFu;
                PutU32LE(dst + 4 * sx, pixel);
            }
        }
    }
    codes->SkipRest();
    return true;
}

// Whether the blocks after the header reach the trailer through blocks the decoder knows, with
// a first image whose code size it can take: the decode's own checks, made without decoding
// anything, so that a damaged file fails before a picture the size of its screen exists.
// Sub-blocks delimit themselves, so the walk ends where the decode would.
bool GifBlocksReachTrailer(GifCursor cur) {
    bool seenImage = false;
    for (;;) {
        const uint8_t introducer = cur.Byte();
        if (introducer == 0x2C) {
            cur.SkipBytes(8);  // left, top, width, height
            const uint8_t flags = cur.Byte();
            if (flags & 0x80) cur.SkipBytes(3 * (2u << (flags & 7)));
            const uint8_t minCodeSize = cur.Byte();
            if (!seenImage && minCodeSize > GIF_MAX_MIN_CODE_SIZE) return false;
            cur.SkipSubBlocks();
            seenImage = true;
        } else if (introducer == 0x21) {
            const uint8_t label = cur.Byte();
            if (label == 0xF9) cur.SkipBytes(6);
            else if (label == 0xFE || label == 0x01 || label == 0xFF) cur.SkipSubBlocks();
            else return false;
        } else {
            return introducer == 0x3B && seenImage;
        }
    }
}

}  // namespace

uint32_t WalkLzwChain(const uint16_t* prefix, uint32_t code, uint32_t clearCode) {
    for (int steps = 0; code > clearCode && code < GIF_LZW_TABLE_SIZE && steps < GIF_LZW_TABLE_SIZE; ++steps)
        code = prefix[code];
    return code;
}

int DecodeGifMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    GifCursor cur{ByteReader(file)};
    cur.SkipBytes(6);  // signature and version
    uint32_t screenWidth = cur.Word();
    uint32_t screenHeight = cur.Word();
    uint8_t screenFlags = cur.Byte();
    cur.Byte();  // background colour index
    cur.Byte();  // pixel aspect ratio
    auto global = std::make_unique<GifColourTable>();
    if (screenFlags & 0x80) ReadColourTable(&cur, global.get(), 2u << (screenFlags & 7));
    if (!CheckDecodedSize(screenWidth, screenHeight, name)) return 1;
    if (!GifBlocksReachTrailer(cur)) return 1;

    ImageBuffer decoded;
    GifFirstImage first;
    bool controlTransparent = false;
    uint32_t controlIndex = 0;
    auto local = std::make_unique<GifColourTable>();
    for (;;) {
        uint8_t introducer = cur.Byte();
        if (introducer == 0x2C) {
            uint32_t left = cur.Word(), top = cur.Word(), width = cur.Word(), height = cur.Word();
            uint8_t flags = cur.Byte();
            bool hasLocal = (flags & 0x80) != 0;
            if (hasLocal) ReadColourTable(&cur, local.get(), 2u << (flags & 7));
            if (first.seen) {
                cur.Byte();  // minimum code size
                cur.SkipSubBlocks();
                continue;
            }
            first.seen = true;
            first.transparent = controlTransparent;
            first.transparentIndex = controlIndex;
            if (!AllocImageBuffer(&decoded, screenWidth, screenHeight, name, file.size())) return 1;
            decoded.hasAlpha = first.transparent;
            if (!DecodeFirstImage(&cur, &decoded, hasLocal ? *local : *global, first, left, top, width, height,
                                  (flags & 0x40) != 0))
                return 1;
        } else if (introducer == 0x21) {
            uint8_t label = cur.Byte();
            if (label == 0xF9) {
                cur.Byte();  // block size
                uint8_t packed = cur.Byte();
                cur.Word();  // delay
                controlIndex = cur.Byte();
                cur.Byte();  // terminator
                controlTransparent = (packed & 1) != 0;
            } else if (label == 0xFE || label == 0x01 || label == 0xFF) {
                cur.SkipSubBlocks();
            } else {
                return 1;
            }
        } else if (introducer == 0x3B) {
            break;
        } else {
            return 1;  // unknown block, or the file ended before its trailer
        }
    }
    if (!first.seen) return 1;
    *image = std::move(decoded);
    return 0;
}

int DecodeGifImage(FileLocation* location, ImageBuffer* image, const char* name) {
    DecoderFileRelease release{location};
    if (!ReadDecoderFile(location, name)) return 1;
    return DecodeGifMemory(DecoderFileBytes(location), image, name);
}
