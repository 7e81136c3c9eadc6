// The plain PNG path (8-bit RGB and RGBA without interlacing) held to libpng: every file it
// takes decodes to libpng's bytes, and every file it leaves gets libpng's result and reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "image/decoders/decode_png.h"
#include "image/image_buffer.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {

// PNG files are assembled here byte by byte from a PlainPng description, which allows shapes and
// damage that an ordinary encoder would not produce. BuildPng filters the rows, compresses them
// and splits the stream into chunks. Compare then decodes the file by the plain path, by libpng
// alone and by DecodePngMemory, and condenses the outcome into Verdicts. One group of files must
// be taken by the plain path and another must be left, and in both DecodePngMemory has to agree
// with libpng in result, picture and reports.
void PutBE(Bytes* out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out->push_back(uint8_t(v >> (8 * i)));
}

void AddChunk(Bytes* out, const char* type, const Bytes& data, bool badCrc = false) {
    PutBE(out, uint32_t(data.size()));
    // Taken after the length has been written, because a PNG chunk's CRC covers the type and the
    // data but not the length.
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    uint32_t crc = uint32_t(crc32(0, out->data() + start, uInt(out->size() - start)));
    PutBE(out, badCrc ? crc ^ 1 : crc);
}

// A picture of the given shape, its rows filtered by the encoder here, with control over what
// PNG encoders differ in or what a damaged file shows.
struct PlainPng {
    // The defaults describe a small regular file that the plain path takes, so each case states
    // just what it changes.
    uint32_t width = 5, height = 4;
    int channels = 3;            // 3 RGB, 4 RGBA
    int filter = -1;             // each row's filter; -1: every row its own, 0 to 4 in turn
    int level = 6;               // zlib level; 0 gives stored blocks
    // As a power of two: 15 is a 32 KiB window.
    int windowBits = 15;
    // Must be in ascending order, since each cut ends one chunk and starts the next. Cuts at or
    // past the end of the stream are ignored.
    std::vector<size_t> idatCuts;  // offsets into the zlib stream where a new IDAT begins
    std::vector<std::pair<std::string, Bytes>> before;  // chunks between IHDR and IDAT
    uint32_t seed = 1;
    // This and bitDepth go into the header alone; the rows are still written as 8-bit samples
    // without interlacing.
    int interlace = 0;
    int bitDepth = 8;
    Bytes trailing;  // bytes after the zlib stream inside the last IDAT
    // The header keeps the plain height, so the stream and the header disagree when this is not
    // zero.
    int extraRows = 0;  // filtered rows beyond the image's in the stream (negative: fewer)
    int badFilterRow = -1;  // this row gets filter type 5
    // Used as a modulus, so it must be at least 1; 1 means no noise.
    int noise = 9;          // levels of noise over the ramps
};

uint8_t PaethOf(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // The order of the tests settles ties as PNG requires: left, then above, then upper left. With
    // a = 10, b = 20, c = 5, p is 25 and the distances are 15, 5 and 20, so b is chosen.
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

Bytes BuildPng(const PlainPng& s) {
    std::mt19937 rng(s.seed);
    const size_t rowBytes = size_t(s.width) * size_t(s.channels);
    // Smooth ramps with noise, so that every filter has work and the stream has matches.
    std::vector<Bytes> rows(s.height + std::max(0, s.extraRows), Bytes(rowBytes));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t i = 0; i < rowBytes; ++i) rows[y][i] = uint8_t(i * 3 + y * 5 + rng() % uint32_t(s.noise));
    Bytes filtered;
    // The row above the first one counts as zeros.
    Bytes above(rowBytes, 0);
    const int bpp = s.channels;
    const int rowCount = int(s.height) + s.extraRows;
    for (int y = 0; y < rowCount; ++y) {
        const Bytes& row = rows[size_t(y)];
        int type = s.filter >= 0 ? s.filter : y % 5;
        // A bad row changes its type byte alone; its data stays filtered with the regular type.
        filtered.push_back(uint8_t(y == s.badFilterRow ? 5 : type));
        for (size_t i = 0; i < rowBytes; ++i) {
            // bpp bytes back is the same channel of the pixel to the left, and before the first
            // pixel that counts as zero. Prediction uses unfiltered bytes, because those are what
            // a decoder has rebuilt by then.
            int a = i >= size_t(bpp) ? row[i - bpp] : 0, b = above[i], c = i >= size_t(bpp) ? above[i - bpp] : 0;
            int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? PaethOf(a, b, c) : 0;
            // The difference wraps modulo 256: 3 with prediction 5 is stored as 254, and a decoder
            // gets 254 + 5 = 259, which is 3 again.
            filtered.push_back(uint8_t(row[i] - pred));
        }
        above = row;
    }
    z_stream z{};
    deflateInit2(&z, s.level, Z_DEFLATED, s.windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives enough room for the whole stream, so the single Z_FINISH call below can
    // complete it.
    Bytes stream(deflateBound(&z, uLong(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = uInt(filtered.size());
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    deflate(&z, Z_FINISH);
    stream.resize(z.total_out);
    deflateEnd(&z);
    // Appended after compression, so these bytes follow the zlib checksum yet are covered by the
    // CRC of the last IDAT.
    stream.insert(stream.end(), s.trailing.begin(), s.trailing.end());

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBE(&ihdr, s.width);
    PutBE(&ihdr, s.height);
    ihdr.push_back(uint8_t(s.bitDepth));
    // Colour type 2 is RGB and 6 is RGBA. The header then ends with compression method, filter
    // method and interlacing, in that order.
    ihdr.push_back(s.channels == 3 ? 2 : 6);
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(uint8_t(s.interlace));
    AddChunk(&out, "IHDR", ihdr);
    for (auto& [type, data] : s.before) AddChunk(&out, type.c_str(), data);
    size_t at = 0;
    for (size_t cut : s.idatCuts) {
        if (cut >= stream.size()) break;
        AddChunk(&out, "IDAT", Bytes(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(cut)));
        at = cut;
    }
    // Takes what the cuts left over, so at least one IDAT is written even without cuts.
    AddChunk(&out, "IDAT", Bytes(stream.begin() + std::ptrdiff_t(at), stream.end()));
    AddChunk(&out, "IEND", {});
    return out;
}

// Both decoders on the same file: the plain path's answer, and libpng's result, picture and
// reports against DecodePngMemory's.
struct Verdicts {
    // What DecodePlainPng returned: 1 when it took the file, 0 when it left it.
    int plain = 0;
    bool plainMatchesLibpng = false;
    bool sameAsLibpng = false;  // DecodePngMemory gave libpng's result, picture and reports
};

bool SamePicture(const ImageBuffer& a, const ImageBuffer& b) {
    if (a.width != b.width || a.height != b.height || a.hasAlpha != b.hasAlpha || a.Empty() != b.Empty()) return false;
    // Two empty images count as equal and are settled before memcmp, so two refusals compare as
    // the same picture.
    return a.Empty() || std::memcmp(a.pixels, b.pixels, ImageBufferBytes(a.width, a.height)) == 0;
}

Verdicts Compare(const Bytes& file) {
    Verdicts v;
    ImageBuffer plain, reference, combined;
    v.plain = DecodePlainPng(file, &plain);
    int libpngResult, combinedResult;
    std::string libpngReports, combinedReports;
    {
        // Each decoder runs under its own capture in its own scope, so the two report texts can be
        // compared as a whole.
        ReportCapture capture;
        libpngResult = DecodePngWithLibpng(file, &reference, "t.png");
        libpngReports = capture.Finish();
    }
    {
        ReportCapture capture;
        combinedResult = DecodePngMemory(file, &combined, "t.png");
        combinedReports = capture.Finish();
    }
    // False also when the plain path left the file, so it has meaning just where v.plain is 1.
    v.plainMatchesLibpng = v.plain == 1 && libpngResult == 0 && SamePicture(plain, reference);
    v.sameAsLibpng = combinedResult == libpngResult && combinedReports == libpngReports && SamePicture(combined, reference);
    return v;
}

TEST(DecodePlainPng, TakesRegularFilesAndGivesLibpngsPicture) {
    struct Case {
        const char* what;
        PlainPng png;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        PlainPng p;
        change(p);
        cases.push_back({what, p});
    };
    add("RGB, every filter", [](PlainPng&) {});
    add("RGBA, every filter", [](PlainPng& p) { p.channels = 4; });
    // Each filter runs alone on all rows, including the first, where the row above is zeros.
    for (int f = 0; f <= 4; ++f) {
        add("RGB, one filter", [f](PlainPng& p) { p.filter = f; p.width = 33; p.height = 7; });
        add("RGBA, one filter", [f](PlainPng& p) { p.filter = f; p.channels = 4; p.width = 17; p.height = 9; });
    }
    add("one pixel", [](PlainPng& p) { p.width = 1; p.height = 1; });
    add("one column RGBA", [](PlainPng& p) { p.width = 1; p.height = 5; p.channels = 4; });
    add("one row", [](PlainPng& p) { p.width = 300; p.height = 1; });
    // The filtered data is 150 * 601 = 90150 bytes, more than the 65535 a stored block can hold,
    // so the stream has several blocks.
    add("stored blocks", [](PlainPng& p) { p.level = 0; p.width = 200; p.height = 150; });
    add("best compression", [](PlainPng& p) { p.level = 9; p.width = 120; p.height = 80; p.channels = 4; });
    add("IDAT of one byte each", [](PlainPng& p) {
        p.width = 9; p.height = 3;
        // Makes 39 one-byte chunks, so the zlib header and the first deflate codes are spread over
        // many IDATs; a last chunk holds the rest.
        for (size_t i = 1; i < 40; ++i) p.idatCuts.push_back(i);
    });
    add("IDATs of 8 KiB", [](PlainPng& p) {
        p.width = 400; p.height = 100;
        for (size_t i = 8192; i < 60000; i += 8192) p.idatCuts.push_back(i);
    });
    add("IDATs of 8 KiB, joined in the picture's buffer", [](PlainPng& p) {
        // With noise 1 the rows are bare ramps, which compress to a short stream; the cuts
        // therefore come every 200 bytes.
        p.width = 400; p.height = 100; p.noise = 1; p.level = 9;
        for (size_t i = 200; i < 2000; i += 200) p.idatCuts.push_back(i);
    });
    add("IDATs of 8 KiB, stored, joined apart", [](PlainPng& p) {
        // Stored data takes at least 100 * 1601 = 160100 bytes, more than the 160000 bytes of the
        // decoded picture. The 19 cuts give 20 chunks.
        p.width = 400; p.height = 100; p.level = 0; p.channels = 4;
        for (size_t i = 8192; i < 160000; i += 8192) p.idatCuts.push_back(i);
    });
    add("text, time and pixel size first", [](PlainPng& p) {
        p.before = {{"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}},
                    {"tIME", {7, 0xE9, 1, 2, 3, 4, 5}},
                    {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
                    {"iTXt", {'k', 0, 0, 0, 0, 0, 'v'}}};
    });
    add("damaged text chunk contents (libpng warns)", [](PlainPng& p) {
        // The CRCs are right, because AddChunk computes them over these contents. What is wrong is
        // inside: text without its zero separator, and pHYs and tIME with too few bytes.
        p.before = {{"tEXt", {'n', 'o', 'n', 'u', 'l'}}, {"pHYs", {1, 2, 3}}, {"tIME", {}}};
    });
    add("sRGB, then its gamma as gAMA (libpng leaves the pixels alone)", [](PlainPng& p) {
        // PNG stores gamma times 100000: 0xB18F is 45455, or 1 / 2.2.
        p.before = {{"sRGB", {0}}, {"gAMA", {0, 0, 0xB1, 0x8F}}};
    });
    add("sRGB gamma alone", [](PlainPng& p) { p.before = {{"gAMA", {0, 0, 0xB1, 0x8F}}}; p.channels = 4; });
    add("bytes after the stream in its IDAT (libpng warns)", [](PlainPng& p) { p.trailing = {1, 2, 3, 4, 5}; });
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = BuildPng(c.png);
        if (!c.png.idatCuts.empty()) {
            int idatChunks = 0;
            for (size_t i = 0; i + 4 <= file.size(); ++i) idatChunks += std::memcmp(&file[i], "IDAT", 4) == 0;
            // Makes sure the cuts really fell inside the stream. If it compressed to less than
            // expected, the case would quietly turn into one with few chunks.
            EXPECT_GT(idatChunks, 3);
        }
        Verdicts v = Compare(file);
        EXPECT_EQ(v.plain, 1);
        EXPECT_TRUE(v.plainMatchesLibpng);
        EXPECT_TRUE(v.sameAsLibpng);
    }
}

TEST(DecodePlainPng, FilesWrittenByLibpngDecodeTheSame) {
    for (int colourType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        PngLayout s;
        s.width = 301; s.height = 77; s.colourType = colourType;
        const size_t channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : 4;
        std::mt19937 rng(5);
        for (uint32_t y = 0; y < s.height; ++y) {
            Bytes row(s.width * channels);
            // All channels of a pixel share the same ramp and differ by noise of 0 to 4.
            for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i / channels) * 2 + y + rng() % 5);
            s.rows.push_back(row);
        }
        Verdicts v = Compare(EncodePng(s));
        EXPECT_EQ(v.plain, 1) << colourType;
        EXPECT_TRUE(v.plainMatchesLibpng) << colourType;
        EXPECT_TRUE(v.sameAsLibpng) << colourType;
    }
}

// Files the plain path leaves to libpng, each then decoded (or refused, with its reports) as
// libpng alone does.
TEST(DecodePlainPng, LeavesEveryOtherFileToLibpng) {
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    auto png = [](auto change) {
        // Returns a maker instead of bytes, so the file is built when its case runs. The change is
        // captured by copy, since the lambda passed in is gone by then.
        return [change] {
            PlainPng p;
            change(p);
            return BuildPng(p);
        };
    };
    // Flips bits in one byte of the finished file, counted from its end. IEND takes 12 bytes and
    // the IDAT CRC 4, so 12 + 1 is the last byte of that CRC and 12 + 4 + 1 the last byte of the
    // zlib stream.
    auto patched = [](auto change, size_t fromEnd, uint8_t mask) {
        return [change, fromEnd, mask] {
            PlainPng p;
            change(p);
            Bytes b = BuildPng(p);
            b[b.size() - fromEnd] ^= mask;
            return b;
        };
    };
    // The gamma cases hold 100000 (1.0) and 45000 (0.45). The second is close to the 45455 that
    // the plain path takes, yet it must be left to libpng.
    std::vector<Case> cases = {
        {"gamma 1.0", png([](PlainPng& p) { p.before = {{"gAMA", {0, 1, 0x86, 0xA0}}}; })},
        {"gamma 0.45", png([](PlainPng& p) { p.before = {{"gAMA", {0, 0, 0xAF, 0xC8}}}; })},
        {"sRGB with an intent that does not exist", png([](PlainPng& p) { p.before = {{"sRGB", {4}}}; })},
        {"chromaticities", png([](PlainPng& p) { p.before = {{"cHRM", Bytes(32, 1)}}; })},
        {"transparent colour", png([](PlainPng& p) { p.before = {{"tRNS", {0, 1, 0, 2, 0, 3}}}; })},
        {"suggested palette", png([](PlainPng& p) { p.before = {{"PLTE", {1, 2, 3}}}; })},
        {"unknown critical chunk", png([](PlainPng& p) { p.before = {{"QUAV", {1}}}; })},
        {"text chunk with a wrong CRC", [] {
             PlainPng p;
             p.before = {{"tEXt", {'a', 0, 'b'}}};
             Bytes b = BuildPng(p);
             // Past 8 bytes of signature, 25 of IHDR, 8 of length and type and 3 of text comes the
             // first byte of the CRC.
             b[8 + 25 + 8 + 3] ^= 1;  // the tEXt chunk's CRC
             return b;
         }},
        {"interlaced", png([](PlainPng& p) { p.interlace = 1; })},
        {"16-bit", png([](PlainPng& p) { p.bitDepth = 16; })},
        {"a 16 KiB window", png([](PlainPng& p) { p.windowBits = 14; })},
        {"filter type 5", png([](PlainPng& p) { p.badFilterRow = 2; })},
        {"one row too many in the stream", png([](PlainPng& p) { p.extraRows = 1; })},
        {"one row too few in the stream", png([](PlainPng& p) { p.extraRows = -1; })},
        {"wrong Adler-32", patched([](PlainPng&) {}, 12 + 4 + 1, 0x10)},
        {"wrong IDAT CRC", patched([](PlainPng&) {}, 12 + 1, 0x01)},
        {"damaged deflate data", patched([](PlainPng& p) { p.level = 9; p.width = 60; }, 12 + 4 + 30, 0x5A)},
        {"wider than the engine takes", png([](PlainPng& p) { p.width = 8193; p.height = 1; })},
        {"RGBA taller than the buffer holds behind its rows", png([](PlainPng& p) {
             // Each row unpacks to 5 bytes with its filter byte but fills 4 in the picture, so 40
             // rows need 200 bytes against 160. The column of 5 rows above, 25 against 20, is
             // still taken.
             p.width = 1; p.height = 40; p.channels = 4;
         })},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Verdicts v = Compare(c.make());
        EXPECT_EQ(v.plain, 0);
        // libpng may accept or refuse these files; either way DecodePngMemory must give the same
        // outcome.
        EXPECT_TRUE(v.sameAsLibpng);
    }
    // Every cut of a regular file.
    const Bytes whole = BuildPng(PlainPng{});
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
        SCOPED_TRACE(n);
        Verdicts v = Compare(cut);
        EXPECT_TRUE(v.sameAsLibpng);
        // Shorter cuts lose part of the image chunk, so the plain path must leave them. When just
        // IEND is damaged or gone, its own answer is left open and the agreement above is what
        // counts.
        if (n + 12 < whole.size()) {
            EXPECT_EQ(v.plain, 0);
        }
    }
}

}  // namespace
