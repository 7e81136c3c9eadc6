// Small image files built in the tests: PNG and JPEG through libpng and libjpeg, BMP, GIF
// (with a small LZW encoder) and QCG by hand, plus capture of reports and message boxes.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "image/image_buffer.h"
#include "tools/qcgenc/qcg_write.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// --- observing reports and message boxes ---------------------------------------------------

inline std::vector<std::string>& Messages() {
    // A function-local static in an inline function gives one list for the whole test process, so
    // texts from an earlier test stay in it until the next ReportCapture clears it.
    static std::vector<std::string> list;
    return list;
}
// Keeps the second argument and drops the first, so Shown compares against the box text alone.
inline void RecordMessage(const char*, const char* text) { Messages().push_back(text); }

// Captures standard error (where every numbered report leaves "code text") and message boxes
// for the lifetime of the object, and clears the quit flag the fatal reports set.
struct ReportCapture {
    std::string err;
    // GetCapturedStderr ends the capture it reads, so it may run once per CaptureStderr; this flag
    // lets Finish be called repeatedly.
    bool done = false;
    ReportCapture() {
        Messages().clear();
        g_errorReportCallouts.messageBox = RecordMessage;
        // GoogleTest allows one capture of standard error at a time, so two ReportCapture objects
        // must not have captures open together.
        testing::internal::CaptureStderr();
    }
    // The first call stops the capture and keeps the text; later calls return the same text.
    // Reported and NothingReported go through here, so ask them after the code under test has run:
    // output written later is not seen.
    const std::string& Finish() {
        if (!done) {
            err = testing::internal::GetCapturedStderr();
            done = true;
        }
        return err;
    }
    // Searches for the code as six digits and a space, for example "100091 " or, for 42, "000042
    // ". The match may stand anywhere in the captured text.
    bool Reported(int code) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%06d ", code);
        return Finish().find(prefix) != std::string::npos;
    }
    bool NothingReported() { return Finish().empty(); }
    bool Shown(const std::string& text) {
        for (auto& m : Messages())
            if (m == text) return true;
        return false;
    }
    // Finishing here gives standard error back even when the test asked nothing. The message box
    // hook is set to null, not to whatever it held before.
    ~ReportCapture() {
        Finish();
        g_errorReportCallouts.messageBox = nullptr;
        ResetProcessFlags();
    }
};

// Reads the four bytes as one little-endian number, so blue lands in the low byte and the result
// compares directly with Bgra. The coordinates are not checked against the image size.
inline uint32_t PixelAt(const ImageBuffer& img, int x, int y) { return GetU32LE(img.Row(y) + 4 * x); }
inline uint32_t Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    // Alpha is widened to unsigned before the shift, because 255 << 24 does not fit a signed int.
    // Bgra(50, 100, 200, 255) gives 0xFFC86432.
    return b | (g << 8) | (r << 16) | (static_cast<uint32_t>(a) << 24);
}

// A unique folder for one test (tests run in parallel as separate processes).
inline std::filesystem::path TestFolder() {
    // GoogleTest returns null here when no test is running, so call this from a test body or its
    // fixture, not from static initialisation.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir =
        std::filesystem::path(QUAVEN_TEST_TMP) / (std::string(info->test_suite_name()) + "." + info->name());
    // Files left by an earlier run of the same test would otherwise mix with the new ones. A
    // second call within one test empties the folder again.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Returns void because ASSERT_NE needs it. A failed open records a fatal failure but leaves just
// this function; the calling test carries on.
inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A file that cannot be opened gives an empty result, the same as an empty file; a test that must
// tell them apart has to check existence itself.
inline Bytes ReadFile(const std::filesystem::path& path) {
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// --- PNG --------------------------------------------------------------------------------------

struct PngLayout {
    uint32_t width = 1, height = 1;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<png_color> palette;
    // One alpha per palette entry, from entry 0 on. It may be shorter than the palette: PNG treats
    // the remaining entries as opaque.
    std::vector<uint8_t> trnsAlpha;      // palette images
    bool trnsColour = false;             // grey or RGB images
    png_color_16 trnsValue{};
    double gamma = 0;                    // written as gAMA when non-zero
    // Needs at least height rows, each long enough for the packed width at this depth and colour
    // type, since EncodePng passes bare pointers without checking lengths. 16-bit samples are low
    // byte first.
    std::vector<Bytes> rows;             // raw rows as libpng takes them
};

// libpng hands over the file in many pieces, so each call appends. The io pointer is the vector
// given to png_set_write_fn.
inline void PngWriteToVector(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// An explicit empty function is needed: with a null flush callback libpng falls back to its
// default, which treats the io pointer as a FILE.
inline void PngFlushNothing(png_structp) {}

inline Bytes EncodePng(const PngLayout& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point. The half-written bytes are dropped, the
    // test is marked failed and the caller gets an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng failed to write a fixture";
        return {};
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.trnsAlpha.empty())
        png_set_tRNS(png, info, s.trnsAlpha.data(), static_cast<int>(s.trnsAlpha.size()), nullptr);
    if (s.trnsColour) {
        png_color_16 v = s.trnsValue;
        png_set_tRNS(png, info, nullptr, 0, &v);
    }
    if (s.gamma != 0) png_set_gAMA(png, info, s.gamma);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, so a sample given as 34 12 is written as 12 34.
    if (s.bitDepth == 16) png_set_swap(png);  // rows are given little-endian
    // Gives 7 passes for Adam7 and 1 otherwise. The full set of rows is offered in every pass;
    // libpng picks the pixels that belong to it.
    int passes = png_set_interlace_handling(png);
    for (int p = 0; p < passes; ++p)
        for (uint32_t y = 0; y < s.height; ++y) png_write_row(png, const_cast<uint8_t*>(s.rows[y].data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// --- JPEG -------------------------------------------------------------------------------------

struct JpegLayout {
    uint32_t width = 8, height = 8;
    // Values other than 1 and 4 are declared to libjpeg as RGB.
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    bool progressive = false;
    int quality = 100;
    Bytes samples;  // width x height x components
};

inline Bytes EncodeJpeg(const JpegLayout& s) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler prints the error and exits the process, so a bad layout ends the test
    // run instead of returning. It must be in place before jpeg_create_compress, which can already
    // report errors.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // A null buffer with size 0 makes libjpeg allocate and grow the memory itself. It then belongs
    // to this function, and jpeg_destroy_compress does not free it.
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = s.width;
    cinfo.image_height = s.height;
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; quality and progression adjust
    // these defaults and must follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    if (s.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which drives the loop. With width 24 and 3
        // components, row 2 starts at byte 144.
        JSAMPROW row = const_cast<uint8_t*>(s.samples.data()) + cinfo.next_scanline * s.width * s.components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buf, buf + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    return out;
}

// --- BMP --------------------------------------------------------------------------------------

struct BmpLayout {
    int32_t width = 1, height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    // The header fields are written at fixed offsets up to byte 49, so the 14-byte file header,
    // this size and the palette must together reach 50 bytes. The usual 40 gives 54.
    uint32_t infoSize = 40;
    std::vector<uint32_t> palette;  // entries as stored: blue, green, red, reserved
    std::vector<Bytes> rows;        // file rows, bottom row first, unpadded
};

inline Bytes EncodeBmp(const BmpLayout& s) {
    uint32_t rowBytes;
    int32_t w = s.width < 0 ? -s.width : s.width;
    switch (s.bitCount) {
    // Rows are padded to whole groups of 4 bytes. A 1-bit row of 33 pixels needs 5 bytes and takes
    // 8; a 24-bit row of 5 pixels needs 15 and takes 16.
    case 1: rowBytes = (w + 31) / 32 * 4; break;
    case 4: rowBytes = (w + 7) / 8 * 4; break;
    case 8: rowBytes = (w + 3) / 4 * 4; break;
    case 24: rowBytes = (w * 3 + 3) / 4 * 4; break;
    default: rowBytes = (w * s.bitCount / 8 + 3) / 4 * 4; break;
    }
    uint32_t paletteOffset = 14 + s.infoSize;
    uint32_t dataOffset = paletteOffset + 4 * static_cast<uint32_t>(s.palette.size());
    // Zero fill covers the header fields not set below, such as the resolution. With infoSize 40
    // and two palette entries the pixels start at 14 + 40 + 8 = 62.
    Bytes out(dataOffset, 0);
    out[0] = 'B';
    out[1] = 'M';
    PutU32LE(&out[10], dataOffset);
    PutU32LE(&out[14], s.infoSize);
    PutU32LE(&out[18], static_cast<uint32_t>(s.width));
    PutU32LE(&out[22], static_cast<uint32_t>(s.height));
    PutU16LE(&out[26], 1);
    PutU16LE(&out[28], s.bitCount);
    PutU32LE(&out[30], s.compression);
    PutU32LE(&out[46], s.coloursUsed);
    for (size_t i = 0; i < s.palette.size(); ++i) PutU32LE(&out[paletteOffset + 4 * i], s.palette[i]);
    for (const Bytes& row : s.rows) {
        Bytes padded(rowBytes, 0);
        // Short rows end in zeros and long ones are cut to rowBytes. The empty checks keep null
        // pointers away from memcpy.
        if (!padded.empty() && !row.empty()) std::memcpy(padded.data(), row.data(), std::min<size_t>(row.size(), rowBytes));
        out.insert(out.end(), padded.begin(), padded.end());
    }
    // Written last because it needs the final length. It reflects the rows supplied, even when
    // their number differs from height.
    PutU32LE(&out[2], static_cast<uint32_t>(out.size()));
    return out;
}

// --- GIF --------------------------------------------------------------------------------------

// Variable-width LZW as GIF writes it: starts with a clear code, clears when the table fills
// (unless told to go on with 12-bit codes and a full table), ends with the end code.
inline Bytes EncodeGifLzw(const Bytes& indices, int minCodeSize, bool clearWhenFull = true) {
    // With minCodeSize 2 the colours are codes 0 to 3, clear is 4, end is 5, the first new string
    // gets 6, and codes start 3 bits wide. Indices must stay below the clear code.
    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    uint32_t width = minCodeSize + 1, next = end + 1;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    Bytes packed;
    uint32_t bits = 0, count = 0;
    auto emit = [&](uint32_t code) {
        // Codes are packed from the low bit up. At most 7 bits wait from before, so a 12-bit code
        // makes 19 and fits easily.
        bits |= code << count;
        count += width;
        while (count >= 8) {
            packed.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    emit(clear);
    bool haveString = false;
    uint32_t current = 0;
    for (uint8_t k : indices) {
        if (!haveString) { current = k; haveString = true; continue; }
        auto it = table.find({current, k});
        // A known string keeps growing; a code goes out when adding the next index makes a string
        // the table lacks.
        if (it != table.end()) { current = it->second; continue; }
        emit(current);
        if (next < 4096) {
            table[{current, k}] = next++;
            // The decoder adds its entries one code later than this encoder, so the width grows
            // when next passes the power of two, not when it reaches it: from 3 to 4 bits once
            // code 8 is assigned and next is 9.
            if (next > (1u << width) && width < 12) ++width;
        } else if (clearWhenFull) {
            // The clear code must go out at the old width, before the reset. The index k is not
            // lost: it starts the first string of the new table.
            emit(clear);
            table.clear();
            width = minCodeSize + 1;
            next = end + 1;
        }
        current = k;
    }
    if (haveString) emit(current);
    emit(end);
    if (count > 0) packed.push_back(static_cast<uint8_t>(bits));
    Bytes blocks;
    blocks.push_back(static_cast<uint8_t>(minCodeSize));
    // A length byte limits a sub-block to 255 bytes, so 600 packed bytes become 255, 255 and 90.
    // The zero length after the loop ends the chain.
    for (size_t i = 0; i < packed.size(); i += 255) {
        size_t n = std::min<size_t>(255, packed.size() - i);
        blocks.push_back(static_cast<uint8_t>(n));
        blocks.insert(blocks.end(), packed.begin() + i, packed.begin() + i + n);
    }
    blocks.push_back(0);
    return blocks;
}

struct GifFrame {
    uint16_t left = 0, top = 0, width = 1, height = 1;
    std::vector<uint32_t> localTable;  // 0xRRGGBB; empty = use the global table
    bool interlaced = false;
    bool control = false;  // write a graphic control extension first
    // Takes effect only together with control, because the flag and the index are stored in that
    // extension.
    bool transparent = false;
    uint8_t transparentIndex = 0;
    Bytes indices;         // width x height, in row order
    bool clearWhenFull = true;
};

struct GifLayout {
    uint16_t width = 1, height = 1;
    std::vector<uint32_t> globalTable;  // 0xRRGGBB
    size_t commentBytes = 0;            // a comment extension before the first frame
    std::vector<GifFrame> frames;
};

// Finds the GIF size field N, where the table holds 2 << N colours: 2 gives 0, 3 and 4 give 1, 5
// gives 2, 256 gives 7. Larger tables do not fit the three-bit field.
inline int GifTableBits(size_t n) {
    int bits = 0;
    while ((2u << bits) < n) ++bits;
    return bits;
}

// GIF tables have power-of-two sizes, so the rest is filled with black: 5 colours become 8
// entries, 24 bytes.
inline void AppendGifTable(Bytes* out, const std::vector<uint32_t>& table) {
    size_t n = 2u << GifTableBits(table.size());
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = i < table.size() ? table[i] : 0;
        out->push_back(static_cast<uint8_t>(c >> 16));
        out->push_back(static_cast<uint8_t>(c >> 8));
        out->push_back(static_cast<uint8_t>(c));
    }
}

inline Bytes EncodeGif(const GifLayout& s) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    out.push_back(s.width & 0xFF); out.push_back(s.width >> 8);
    out.push_back(s.height & 0xFF); out.push_back(s.height >> 8);
    out.push_back(s.globalTable.empty() ? 0 : static_cast<uint8_t>(0x80 | GifTableBits(s.globalTable.size())));
    out.push_back(0);
    out.push_back(0);
    if (!s.globalTable.empty()) AppendGifTable(&out, s.globalTable);
    if (s.commentBytes) {
        out.push_back(0x21); out.push_back(0xFE);
        for (size_t left = s.commentBytes; left > 0;) {
            size_t n = std::min<size_t>(255, left);
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), n, 'c');
            left -= n;
        }
        out.push_back(0);
    }
    for (const GifFrame& f : s.frames) {
        if (f.control) {
            out.insert(out.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(f.transparent ? 1 : 0), 0, 0,
                                   f.transparentIndex, 0});
        }
        out.push_back(0x2C);
        for (uint16_t v : {f.left, f.top, f.width, f.height}) { out.push_back(v & 0xFF); out.push_back(v >> 8); }
        uint8_t flags = f.interlaced ? 0x40 : 0;
        if (!f.localTable.empty()) flags |= 0x80 | GifTableBits(f.localTable.size());
        out.push_back(flags);
        if (!f.localTable.empty()) AppendGifTable(&out, f.localTable);
        Bytes stored = f.indices;
        if (f.interlaced) {  // rows in pass order
            stored.clear();
            // GIF interlacing in four passes: for height 10 the rows are stored as 0, 8, 4, 2, 6,
            // 1, 3, 5, 7, 9. The indices must hold the full width x height here.
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < f.height; y += step[p])
                    stored.insert(stored.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
        }
        size_t tableSize = f.localTable.empty() ? s.globalTable.size() : f.localTable.size();
        // GIF allows no code size below 2, even for two colours. A table of 5 is padded to 8 and
        // gives 3. A local table takes the place of the global one.
        int minCode = std::max(2, GifTableBits(tableSize) + 1);
        Bytes lzw = EncodeGifLzw(stored, minCode, f.clearWhenFull);
        out.insert(out.end(), lzw.begin(), lzw.end());
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace fixtures
