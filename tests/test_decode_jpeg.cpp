// JPEG decoding through libjpeg from memory: colour, grey, CMYK, baseline and progressive,
// and data that libjpeg rejects or that ends early.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image/decode_jpeg.h"
#include "test_decode_fixtures.h"

using namespace fixtures;

namespace {

int Decode(const Bytes& file, ImageBuffer* image) { return DecodeJpegMemory(file, image, "t.jpg"); }

// A flat-coloured picture: JPEG reproduces flat areas almost exactly at quality 100.
JpegLayout Flat(uint32_t w, uint32_t h, std::vector<uint8_t> sample) {
    // The number of values in sample chooses the kind of JPEG: one for grey, three for RGB, four
    // for CMYK.
    JpegLayout s;
    s.width = w; s.height = h;
    s.components = static_cast<int>(sample.size());
    for (uint32_t i = 0; i < w * h; ++i) s.samples.insert(s.samples.end(), sample.begin(), sample.end());
    return s;
}

// Takes blue, green, red, the order in memory, while Flat takes red first. The assertions leave
// only this function, so the calling test goes on after a mismatch.
void ExpectAll(const ImageBuffer& img, uint8_t b, uint8_t g, uint8_t r, int tolerance) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.Row(y) + 4 * x;
            ASSERT_LE(std::abs(p[0] - b), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(p[1] - g), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(p[2] - r), tolerance) << x << "," << y;
            ASSERT_EQ(p[3], 255);
        }
}

TEST(DecodeJpeg, ColourBaselineAndProgressiveGiveTheSamePixels) {
    // Width 8 fills a JPEG block exactly; width 6 leaves a block partly used.
    for (uint32_t width : {6u, 8u}) {
        JpegLayout s;
        s.width = width; s.height = 5;
        for (uint32_t i = 0; i < width * 5; ++i) s.samples.insert(s.samples.end(), {uint8_t(i * 7), uint8_t(i * 3), uint8_t(200 - i)});
        ImageBuffer base, prog;
        ASSERT_EQ(Decode(EncodeJpeg(s), &base), 0);
        // Progressive coding changes how the coefficients are ordered and packed, not their
        // values, so the decoded pixels can be compared byte for byte.
        s.progressive = true;
        ASSERT_EQ(Decode(EncodeJpeg(s), &prog), 0);
        ASSERT_EQ(base.width, static_cast<int>(width));
        EXPECT_FALSE(base.hasAlpha);
        EXPECT_EQ(0, std::memcmp(base.pixels, prog.pixels, base.Stride() * base.height));
    }
    ImageBuffer flat;
    ASSERT_EQ(Decode(EncodeJpeg(Flat(16, 16, {200, 100, 50})), &flat), 0);
    ExpectAll(flat, 50, 100, 200, 2);
}

TEST(DecodeJpeg, GreyBecomesEqualChannels) {
    JpegLayout s = Flat(9, 7, {77});
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeJpeg(s), &img), 0);
    ExpectAll(img, 77, 77, 77, 1);
    // The tolerance of 1 above would let the channels differ slightly from one another; grey must
    // give exactly equal ones.
    for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.Row(3) + 4 * x;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
    }
}

TEST(DecodeJpeg, CmykIsConvertedNotReadAsGrey) {
    // libjpeg stores CMYK with an Adobe marker, inverted: 255 is no ink.
    JpegLayout s = Flat(8, 8, {255, 0, 255, 255});  // full magenta ink only
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeJpeg(s), &img), 0);
    // With inverted values each colour is ink times black over 255: red 255, green 0, blue 255.
    // Reading the first component as grey would leave green at 255.
    ExpectAll(img, 255, 0, 255, 3);
}

TEST(DecodeJpeg, OversizedDamagedAndShortFilesFail) {
    {
        JpegLayout s = Flat(8193, 8, {1});
        // Must exist before Decode runs, or the report would go to the real standard error.
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(EncodeJpeg(s), &img), -3);
        EXPECT_TRUE(capture.Reported(100091));
    }
    JpegLayout s;
    s.width = 24; s.height = 16;
    for (uint32_t i = 0; i < 24 * 16; ++i) s.samples.insert(s.samples.end(), {uint8_t(i), uint8_t(i * 5), uint8_t(i * 11)});
    Bytes good = EncodeJpeg(s);
    {
        ImageBuffer img;
        EXPECT_EQ(Decode(Bytes{}, &img), -2);
        EXPECT_EQ(Decode(Bytes{0xFF, 0xD8, 0xFF}, &img), -2);
        Bytes notJpeg = good;
        // Breaks the second byte of the FF D8 start marker and leaves the rest intact.
        notJpeg[1] = 0x00;
        EXPECT_EQ(Decode(notJpeg, &img), -2);
        EXPECT_TRUE(img.Empty());
    }
    // The bound makes each cut lose at least one byte besides the two-byte end marker, since a
    // file lacking just that marker may still hold the whole picture. The failure code may vary
    // with the cut, so the check is for non-zero.
    for (size_t n = 0; n + 2 < good.size(); n += 5) {
        Bytes cut(good.begin(), good.begin() + n);
        ImageBuffer img;
        EXPECT_NE(Decode(cut, &img), 0) << n;
        EXPECT_TRUE(img.Empty());
    }
    s.progressive = true;
    Bytes prog = EncodeJpeg(s);
    // An early progressive scan can already cover the whole picture coarsely, so a cut in a later
    // scan must still count as failure.
    for (size_t n = 0; n + 2 < prog.size(); n += 9) {
        Bytes cut(prog.begin(), prog.begin() + n);
        ImageBuffer img;
        EXPECT_NE(Decode(cut, &img), 0) << n;
    }
}

TEST(DecodeJpeg, SkippingAMarkerPastTheEndStaysInsideTheFile) {
    // An APP1 segment whose length runs far beyond the file: the skip must stop at the end.
    Bytes file = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 'x', 'y'};
    ImageBuffer img;
    EXPECT_EQ(Decode(file, &img), -2);
}

}  // namespace
