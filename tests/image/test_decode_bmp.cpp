// BMP reader: every bit count, palettes and their limits, header checks and files cut short.
#include <gtest/gtest.h>

#include "image/decoders/decode_bmp.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {


// Each test describes a small bitmap in a BmpLayout, has EncodeBmp turn it into file bytes and
// decodes those from memory, then compares single pixels as 32-bit values. The failure tests
// damage the layout before encoding or the bytes after it, and expect -1. Rows are listed in file
// order, bottom row first, and the encoder pads them to a multiple of four bytes.
int Decode(const Bytes& file, ImageBuffer* image) { return DecodeBmpMemory(file, image, "t.bmp"); }

TEST(DecodeBmp, TwentyFourBitWidthOneReadsFourBytesARow) {
    BmpLayout s;
    s.width = 1; s.height = 2;
    s.rows = {{10, 20, 30}, {40, 50, 60}};  // bottom row first
    Bytes file = EncodeBmp(s);
    // The two headers take 14 + 40 = 54 bytes, and each row of 3 bytes is padded to 4.
    ASSERT_EQ(file.size(), 54u + 2 * 4);
    ImageBuffer img;
    ASSERT_EQ(Decode(file, &img), 0);
    EXPECT_EQ(PixelAt(img, 0, 0), Bgra(40, 50, 60, 255));  // the file's last row is the top
    EXPECT_EQ(PixelAt(img, 0, 1), Bgra(10, 20, 30, 255));
    EXPECT_FALSE(img.hasAlpha);
}

TEST(DecodeBmp, OneBitWidth33ReadsEightBytesARow) {
    BmpLayout s;
    s.width = 33; s.height = 1; s.bitCount = 1;
    s.palette = {0x00102030, 0x00A0B0C0};
    // 33 pixels of one bit need 5 bytes, which padding raises to 8.
    Bytes row(8, 0);
    row[0] = 0x80;  // pixel 0 set
    row[4] = 0x80;  // pixel 32 set
    s.rows = {row};
    Bytes file = EncodeBmp(s);
    // The headers are followed by two palette entries of 4 bytes and one row of 8.
    EXPECT_EQ(file.size(), 54u + 8 + 8);
    ImageBuffer img;
    ASSERT_EQ(Decode(file, &img), 0);
    ASSERT_EQ(img.width, 33);
    // The fourth byte of a palette entry is 0 in the file, yet the pixel comes out opaque.
    EXPECT_EQ(PixelAt(img, 0, 0), 0xFFA0B0C0u);
    EXPECT_EQ(PixelAt(img, 1, 0), 0xFF102030u);
    EXPECT_EQ(PixelAt(img, 31, 0), 0xFF102030u);
    EXPECT_EQ(PixelAt(img, 32, 0), 0xFFA0B0C0u);
}

TEST(DecodeBmp, FourBitHighNibbleFirst) {
    BmpLayout s;
    s.width = 3; s.height = 1; s.bitCount = 4;
    s.palette.assign(16, 0);
    s.palette[1] = 0x00010203;
    s.palette[15] = 0x00F0F1F2;
    // Three pixels use three nibbles: 1, 15 and 1. The last low nibble is unused.
    s.rows = {{0x1F, 0x10}};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeBmp(s), &img), 0);
    EXPECT_EQ(PixelAt(img, 0, 0), 0xFF010203u);
    EXPECT_EQ(PixelAt(img, 1, 0), 0xFFF0F1F2u);
    EXPECT_EQ(PixelAt(img, 2, 0), 0xFF010203u);
}

TEST(DecodeBmp, EightBitColoursUsedSixteenLeavesTheRestOpaqueBlack) {
    BmpLayout s;
    s.width = 4; s.height = 1; s.bitCount = 8; s.coloursUsed = 16;
    // Entry i holds grey i + 1, so even entry 0 differs from the black expected for indices
    // without an entry.
    for (uint32_t i = 0; i < 16; ++i) s.palette.push_back(0x00010101 * (i + 1));
    // Index 15 is the last entry in the file; 16 and 255 lie past it.
    s.rows = {{0, 15, 16, 255}};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeBmp(s), &img), 0);
    EXPECT_EQ(PixelAt(img, 0, 0), 0xFF010101u);
    EXPECT_EQ(PixelAt(img, 1, 0), 0xFF101010u);
    EXPECT_EQ(PixelAt(img, 2, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(img, 3, 0), 0xFF000000u);
}

TEST(DecodeBmp, ColoursUsedBeyondTheTableIsBounded) {
    BmpLayout s;
    // One-bit pixels can address only two entries, and the file holds just those two. Trusting the
    // count would read far past its end.
    s.width = 2; s.height = 1; s.bitCount = 1; s.coloursUsed = 100000;
    s.palette = {0x00000010, 0x00000020};
    s.rows = {{0x40}};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeBmp(s), &img), 0);
    EXPECT_EQ(PixelAt(img, 0, 0), 0xFF000010u);
    EXPECT_EQ(PixelAt(img, 1, 0), 0xFF000020u);
}

TEST(DecodeBmp, PaletteFollowsALargerInfoHeader) {
    BmpLayout s;
    // The palette starts after the whole info header, at 14 + 124 = 138, not at the usual 54.
    s.width = 2; s.height = 1; s.bitCount = 8; s.infoSize = 124; s.coloursUsed = 2;
    s.palette = {0x00112233, 0x00445566};
    s.rows = {{1, 0}};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeBmp(s), &img), 0);
    EXPECT_EQ(PixelAt(img, 0, 0), 0xFF445566u);
    EXPECT_EQ(PixelAt(img, 1, 0), 0xFF112233u);
}

TEST(DecodeBmp, ThirtyTwoBitKeepsAlpha) {
    BmpLayout s;
    s.width = 2; s.height = 1; s.bitCount = 32;
    // The first pixel has alpha 0, which must stay 0 and not become opaque.
    s.rows = {{1, 2, 3, 0, 4, 5, 6, 200}};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeBmp(s), &img), 0);
    EXPECT_TRUE(img.hasAlpha);
    EXPECT_EQ(PixelAt(img, 0, 0), Bgra(1, 2, 3, 0));
    EXPECT_EQ(PixelAt(img, 1, 0), Bgra(4, 5, 6, 200));
}

// changeLayout runs before encoding and changeFile on the finished bytes; code is the error number
// that must be reported.
struct BadBmpCase {
    const char* what;
    int code;
    void (*changeLayout)(BmpLayout*);
    void (*changeFile)(Bytes*);
};

TEST(DecodeBmp, DamagedHeadersAreRefusedWithTheirCodes) {
    auto keep = [](BmpLayout*) {};
    auto same = [](Bytes*) {};
    // The data offset is stored at byte 10. A negative height has its own code, while zero,
    // negative and oversized widths share one. Cutting the last byte removes only row padding, and
    // that is refused too. In the palette case the row at offset 60 still fits into 120 bytes, so
    // only the palette is out of reach.
    const BadBmpCase cases[] = {
        {"not BM", 100070, keep, [](Bytes* f) { (*f)[0] = 'X'; }},
        {"data offset 10", 100080, keep, [](Bytes* f) { PutU32LE(&(*f)[10], 10); }},
        {"width 8193", 100091, [](BmpLayout* s) { s->width = 8193; }, same},
        {"height 8193", 100091, [](BmpLayout* s) { s->height = 8193; }, same},
        {"negative height", 100092, [](BmpLayout* s) { s->height = -1; }, same},
        {"negative width", 100091, [](BmpLayout* s) { s->width = -4; }, same},
        {"zero width", 100091, [](BmpLayout* s) { s->width = 0; }, same},
        {"RLE 8-bit", 100090, [](BmpLayout* s) { s->bitCount = 8; s->compression = 1; }, same},
        {"RLE 4-bit", 100090, [](BmpLayout* s) { s->bitCount = 4; s->compression = 2; }, same},
        {"16-bit", 100090, [](BmpLayout* s) { s->bitCount = 16; }, same},
        {"rows past the end", 100080, keep, [](Bytes* f) { f->resize(f->size() - 1); }},
        {"data offset past the end", 100080, keep, [](Bytes* f) { PutU32LE(&(*f)[10], 0x7FFFFFF0); }},
        {"header cut short", 100080, keep, [](Bytes* f) { f->resize(40); }},
        // A version-5 header puts the palette at 138; the file ends before it.
        {"palette past the end", 100080, [](BmpLayout* s) { s->bitCount = 8; s->infoSize = 124; },
         [](Bytes* f) { PutU32LE(&(*f)[10], 60); f->resize(120); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout s;
        s.width = 2; s.height = 1;
        s.rows = {{1, 2, 3, 4, 5, 6}};
        c.changeLayout(&s);
        Bytes file = EncodeBmp(s);
        c.changeFile(&file);
        // A new capture for each case, made before decoding, so a code reported by an earlier case
        // cannot satisfy this one.
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(file, &img), -1);
        EXPECT_TRUE(capture.Reported(c.code)) << capture.Finish();
        // A refused file must leave no partly filled image behind.
        EXPECT_TRUE(img.Empty());
    }
}

TEST(DecodeBmp, EveryTruncationFailsCleanly) {
    BmpLayout s;
    s.width = 5; s.height = 3; s.bitCount = 8;
    for (int i = 0; i < 256; ++i) s.palette.push_back(i * 0x010101);
    s.rows = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    Bytes file = EncodeBmp(s);
    ImageBuffer whole;
    // The uncut file must decode, so that the failures below come from the cut alone.
    ASSERT_EQ(Decode(file, &whole), 0);
    // The file has 54 + 1024 + 24 = 1102 bytes, so steps of 7 cut it within the headers, the
    // palette and the rows. The last cut, at 1099, removes only the 3 padding bytes of the final
    // row.
    for (size_t n = 0; n < file.size(); n += 7) {
        Bytes cut(file.begin(), file.begin() + n);
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(cut, &img), -1) << n;
    }
}

}  // namespace
