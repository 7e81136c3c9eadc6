// PNG decoding through libpng: every colour type and depth the engine expands, transparency,
// gamma, interlacing, and files libpng rejects.
#include <gtest/gtest.h>

#include <cmath>

#include "image/decoders/decode_png.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {

// Each case fills a PngLayout with rows in PNG sample order, lets EncodePng write the file and
// checks the decoded BGRA pixels against Bgra, whose arguments run blue, green, red, alpha.
// Expected values are therefore the file's colours in reverse. The flag hasAlpha is checked
// together with the pixels, since it follows from an alpha channel or a transparency chunk. Files
// that are refused must return 1, and the size and checksum cases also fix the report number.
int Decode(const Bytes& file, ImageBuffer* image) { return DecodePngMemory(file, image, "t.png"); }

PngLayout Rgb2x2() {
    PngLayout s;
    s.width = 2; s.height = 2;
    // Pure red, green and blue each light a single channel, so a swapped pair shows at once; the
    // fourth pixel has three different values.
    s.rows = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 10, 20, 30}};
    return s;
}

TEST(DecodePng, RgbWithoutTransparencyIsOpaqueAndHasNoAlpha) {
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodePng(Rgb2x2()), &img), 0);
    EXPECT_FALSE(img.hasAlpha);
    EXPECT_EQ(PixelAt(img, 0, 0), Bgra(0, 0, 255, 255));
    EXPECT_EQ(PixelAt(img, 1, 0), Bgra(0, 255, 0, 255));
    EXPECT_EQ(PixelAt(img, 0, 1), Bgra(255, 0, 0, 255));
    EXPECT_EQ(PixelAt(img, 1, 1), Bgra(30, 20, 10, 255));
}

TEST(DecodePng, RgbaSetsHasAlphaAndKeepsAlpha) {
    PngLayout s;
    s.width = 2; s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.rows = {{1, 2, 3, 0, 4, 5, 6, 128}};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodePng(s), &img), 0);
    EXPECT_TRUE(img.hasAlpha);
    // The colour under alpha 0 survives: pixels are neither premultiplied nor cleared.
    EXPECT_EQ(PixelAt(img, 0, 0), Bgra(3, 2, 1, 0));
    EXPECT_EQ(PixelAt(img, 1, 0), Bgra(6, 5, 4, 128));
}

TEST(DecodePng, PaletteWithTransparencyKeepsTheChunksAlpha) {
    PngLayout s;
    s.width = 3; s.colourType = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    // Two alphas for three palette entries: PNG treats entries beyond the list as opaque, hence
    // 255 for index 2.
    s.trnsAlpha = {0, 77};
    s.rows = {{0, 1, 2}};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodePng(s), &img), 0);
    EXPECT_TRUE(img.hasAlpha);
    EXPECT_EQ(PixelAt(img, 0, 0), Bgra(30, 20, 10, 0));
    EXPECT_EQ(PixelAt(img, 1, 0), Bgra(60, 50, 40, 77));
    EXPECT_EQ(PixelAt(img, 2, 0), Bgra(90, 80, 70, 255));
}

TEST(DecodePng, LowDepthPaletteAndGreyExpand) {
    PngLayout pal;
    pal.width = 4; pal.colourType = PNG_COLOR_TYPE_PALETTE; pal.bitDepth = 2;
    pal.palette = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // Pixels are packed from the high bits down: 0x1B is 00 01 10 11.
    pal.rows = {{0x1B}};  // indices 0, 1, 2, 3
    ImageBuffer a;
    ASSERT_EQ(Decode(EncodePng(pal), &a), 0);
    EXPECT_FALSE(a.hasAlpha);
    EXPECT_EQ(PixelAt(a, 3, 0), Bgra(9, 8, 7, 255));
    EXPECT_EQ(PixelAt(a, 1, 0), Bgra(3, 2, 1, 255));

    PngLayout grey;
    grey.width = 2; grey.colourType = PNG_COLOR_TYPE_GRAY; grey.bitDepth = 1;
    // The top bits are 1 and 0. One-bit grey is stretched to the full range, so 1 becomes 255 and
    // not 1.
    grey.rows = {{0x80}};
    ImageBuffer b;
    ASSERT_EQ(Decode(EncodePng(grey), &b), 0);
    EXPECT_EQ(PixelAt(b, 0, 0), Bgra(255, 255, 255, 255));
    EXPECT_EQ(PixelAt(b, 1, 0), Bgra(0, 0, 0, 255));
}

TEST(DecodePng, GreyAlphaAndGreyWithTransparentColour) {
    PngLayout ga;
    ga.width = 1; ga.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    ga.rows = {{90, 33}};
    ImageBuffer a;
    ASSERT_EQ(Decode(EncodePng(ga), &a), 0);
    EXPECT_TRUE(a.hasAlpha);
    EXPECT_EQ(PixelAt(a, 0, 0), Bgra(90, 90, 90, 33));

    PngLayout g;
    g.width = 2; g.colourType = PNG_COLOR_TYPE_GRAY;
    // Just pixels equal to the chosen grey become transparent. The 7 keeps its colour with alpha
    // 0, while its neighbour 8 stays opaque.
    g.trnsColour = true; g.trnsValue.gray = 7;
    g.rows = {{7, 8}};
    ImageBuffer b;
    ASSERT_EQ(Decode(EncodePng(g), &b), 0);
    EXPECT_TRUE(b.hasAlpha);
    EXPECT_EQ(PixelAt(b, 0, 0), Bgra(7, 7, 7, 0));
    EXPECT_EQ(PixelAt(b, 1, 0), Bgra(8, 8, 8, 255));
}

TEST(DecodePng, SixteenBitLoadsAsEightBits) {
    PngLayout s;
    s.width = 1; s.bitDepth = 16; s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    // The samples are 0x1200, 0x34FF, 0x5600 and 0x8000, and the high byte of each is kept. The
    // second one tells dropping from rounding: scaling 0x34FF to the nearest 8-bit value would
    // give 0x35, but 0x34 is expected.
    s.rows = {{0x00, 0x12, 0xFF, 0x34, 0x00, 0x56, 0x00, 0x80}};  // little-endian samples
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodePng(s), &img), 0);
    EXPECT_EQ(PixelAt(img, 0, 0), Bgra(0x56, 0x34, 0x12, 0x80));
}

TEST(DecodePng, InterlacedMatchesItsNonInterlacedTwin) {
    PngLayout s;
    // Neither side is a multiple of the 8-pixel interlace pattern, so some passes end in partial
    // cells. The samples do not wrap at this size: the largest are 10 * 20 = 200, 8 * 25 = 200 and
    // 100 + 10 + 8 = 118.
    s.width = 11; s.height = 9; s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (uint32_t y = 0; y < s.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < s.width; ++x)
            row.insert(row.end(), {uint8_t(x * 20), uint8_t(y * 25), uint8_t(x ^ y), uint8_t(100 + x + y)});
        s.rows.push_back(row);
    }
    ImageBuffer plain, interlaced;
    ASSERT_EQ(Decode(EncodePng(s), &plain), 0);
    s.interlaced = true;
    ASSERT_EQ(Decode(EncodePng(s), &interlaced), 0);
    ASSERT_EQ(plain.width, interlaced.width);
    EXPECT_EQ(0, std::memcmp(plain.pixels, interlaced.pixels, plain.Stride() * plain.height));
    EXPECT_EQ(PixelAt(plain, 10, 8), Bgra(10 ^ 8, 200, 200, 118));
}

TEST(DecodePng, GammaIsAppliedOnlyWithAGamaChunk) {
    PngLayout s;
    s.width = 1;
    s.rows = {{128, 128, 128}};
    ImageBuffer plain, corrected;
    ASSERT_EQ(Decode(EncodePng(s), &plain), 0);
    EXPECT_EQ(PixelAt(plain, 0, 0), Bgra(128, 128, 128, 255));
    s.gamma = 1.0;  // linear file shown on a 2.2 screen: values brighten
    ASSERT_EQ(Decode(EncodePng(s), &corrected), 0);
    // 128 / 255 raised to 1 / 2.2 is about 0.731, so the grey should rise from 128 to about 186.
    // One level of difference allows for rounding in libpng's tables.
    double expect = 255.0 * std::pow(128.0 / 255.0, 1.0 / 2.2);
    EXPECT_NEAR(corrected.pixels[0], expect, 1.0);
    EXPECT_NEAR(corrected.pixels[2], expect, 1.0);
}

TEST(DecodePng, OversizedAndDamagedFilesFail) {
    {
        PngLayout s;
        // A single row is enough: the width alone must cause the refusal.
        s.width = 8193; s.height = 1; s.colourType = PNG_COLOR_TYPE_GRAY;
        s.rows = {Bytes(8193, 0)};
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(EncodePng(s), &img), 1);
        EXPECT_TRUE(capture.Reported(100091));
    }
    Bytes good = EncodePng(Rgb2x2());
    {
        Bytes bad = good;
        // The file ends with 12 bytes of IEND, preceded by the 4-byte CRC of the IDAT chunk, so
        // this hits the chunk's last four data bytes.
        bad[good.size() - 20] ^= 0x55;  // inside IDAT or its CRC
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(bad, &img), 1);
        EXPECT_TRUE(capture.Reported(100200));
        EXPECT_TRUE(img.Empty());
    }
    // The longest cut still loses the last byte before IEND, so no cut holds a complete image
    // chunk. Result 1 and an empty image are required at each length.
    for (size_t n = 0; n < good.size() - 12; ++n) {  // every cut before IEND
        Bytes cut(good.begin(), good.begin() + n);
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(cut, &img), 1) << n;
        EXPECT_TRUE(img.Empty());
    }
}

}  // namespace
