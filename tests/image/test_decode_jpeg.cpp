// JPEG decoding through libjpeg from memory: colour, grey, CMYK, baseline and progressive,
// and data that libjpeg rejects or that ends early.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image/decoders/decode_jpeg.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {

// Pictures start as raw samples in a JpegLayout, EncodeJpeg compresses them, and the decoder's
// BGRA pixels are compared with something independent. Flat pictures are compared with their input
// colour within a small tolerance, since JPEG is lossy. Noisy ones are compared exactly with
// ReferenceBgra, which runs the same file through libjpeg directly. The failure cases pin the
// result codes: -3 for a picture that is too large and -2 for data with no readable header.
int Decode(const Bytes& file, ImageBuffer* image) { return DecodeJpegMemory(file, image, "t.jpg"); }

// A flat-coloured picture: JPEG reproduces flat areas almost exactly at quality 100.
JpegLayout Flat(uint32_t w, uint32_t h, std::vector<uint8_t> sample) {
    JpegLayout s;
    s.width = w; s.height = h;
    // The sample's length picks the kind of picture: one value for grey, three for RGB, four for
    // CMYK.
    s.components = static_cast<int>(sample.size());
    for (uint32_t i = 0; i < w * h; ++i) s.samples.insert(s.samples.end(), sample.begin(), sample.end());
    return s;
}

// Expected values come in blue, green, red order, the reverse of the RGB samples given to Flat.
// The differences are taken as int, so a pixel below the expected value does not wrap. Alpha has
// no tolerance.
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
    // Width 8 fills a block exactly and width 6 leaves a partial one; the height of 5 is partial
    // for both.
    for (uint32_t width : {6u, 8u}) {
        JpegLayout s;
        s.width = width; s.height = 5;
        for (uint32_t i = 0; i < width * 5; ++i) s.samples.insert(s.samples.end(), {uint8_t(i * 7), uint8_t(i * 3), uint8_t(200 - i)});
        ImageBuffer base, prog;
        ASSERT_EQ(Decode(EncodeJpeg(s), &base), 0);
        s.progressive = true;
        ASSERT_EQ(Decode(EncodeJpeg(s), &prog), 0);
        ASSERT_EQ(base.width, static_cast<int>(width));
        EXPECT_FALSE(base.hasAlpha);
        // An exact match is fair even for a lossy format: progressive mode changes the order in
        // which the quantised coefficients are sent, not their values.
        EXPECT_EQ(0, std::memcmp(base.pixels, prog.pixels, base.Stride() * base.height));
    }
    ImageBuffer flat;
    ASSERT_EQ(Decode(EncodeJpeg(Flat(16, 16, {200, 100, 50})), &flat), 0);
    ExpectAll(flat, 50, 100, 200, 2);
}

// The library's own RGB (or grey) output turned into BGRA one pixel at a time: the form the
// decoder had before libjpeg-turbo wrote BGRA for it.
Bytes ReferenceBgra(const Bytes& file, uint32_t* w, uint32_t* h) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // The standard handler exits the process on a fatal error, so this function may be given just
    // files known to be valid. It has to be installed before jpeg_create_decompress, which can
    // already report errors.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    // The source reads straight from the vector without a copy, so file must stay alive until
    // decompression is over.
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Must come after jpeg_read_header, which sets a default here, and before
    // jpeg_start_decompress, which fixes the output format. Grey stays at one component, so n
    // below is 1 or 3.
    d.out_color_space = d.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    *w = d.output_width;
    *h = d.output_height;
    const int n = d.output_components;
    Bytes row(size_t(*w) * n), out;
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        // Asks for one row per call; the call advances output_scanline, which ends the loop.
        jpeg_read_scanlines(&d, &r, 1);
        for (uint32_t x = 0; x < *w; ++x) {
            const uint8_t* p = &row[size_t(x) * n];
            // RGB is reversed to BGR, so 200, 100, 50 becomes 50, 100, 200, 255. A grey value is
            // repeated for all three channels.
            if (n == 3) out.insert(out.end(), {p[2], p[1], p[0], 255});
            else out.insert(out.end(), {p[0], p[0], p[0], 255});
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

TEST(DecodeJpeg, PixelsEqualTheLibrarysRgbOutputByteForByte) {
    // Noisy pictures at sizes that leave partial blocks and partial row groups at both edges,
    // colour (2 x 2 chroma subsampling) and grey, baseline and progressive.
    uint32_t seed = 7;
    // 33 x 17 is one pixel more than whole 16-pixel units in both directions, the unit size with 2
    // x 2 subsampling, while 1 x 1 is almost all padding.
    for (int components : {3, 1})
        for (bool progressive : {false, true})
            for (auto [w, h] : {std::pair{1u, 1u}, {6u, 5u}, {8u, 8u}, {33u, 17u}, {97u, 40u}, {130u, 3u}}) {
                SCOPED_TRACE(std::to_string(components) + " " + std::to_string(progressive) + " " +
                             std::to_string(w) + "x" + std::to_string(h));
                JpegLayout s;
                s.width = w; s.height = h; s.components = components; s.progressive = progressive;
                s.quality = 85;
                for (uint32_t i = 0; i < w * h * uint32_t(components); ++i) {
                    seed = seed * 1103515245u + 12345u;
                    // A ramp that wraps at 256 plus noise of 0 to 63. The seed is not reset
                    // between cases, so adding or reordering sizes changes the later pictures.
                    s.samples.push_back(uint8_t((i * 5) + ((seed >> 16) & 63)));
                }
                Bytes file = EncodeJpeg(s);
                uint32_t rw = 0, rh = 0;
                Bytes expected = ReferenceBgra(file, &rw, &rh);
                ImageBuffer img;
                ASSERT_EQ(Decode(file, &img), 0);
                ASSERT_EQ(uint32_t(img.width), rw);
                ASSERT_EQ(uint32_t(img.height), rh);
                // Also shows that rows have no padding, which the memcmp below relies on: 6 x 5
                // must take 6 * 4 * 5 = 120 bytes.
                ASSERT_EQ(expected.size(), img.Stride() * img.height);
                EXPECT_EQ(0, std::memcmp(expected.data(), img.pixels, expected.size()));
            }
}

TEST(DecodeJpeg, GreyBecomesEqualChannels) {
    JpegLayout s = Flat(9, 7, {77});
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeJpeg(s), &img), 0);
    ExpectAll(img, 77, 77, 77, 1);
    for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.Row(3) + 4 * x;
        // The tolerance above would let the channels drift apart by a level or two; grey must have
        // them exactly equal.
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
    }
}

TEST(DecodeJpeg, CmykIsConvertedNotReadAsGrey) {
    // libjpeg stores CMYK with an Adobe marker, inverted: 255 is no ink.
    JpegLayout s = Flat(8, 8, {255, 0, 255, 255});  // full magenta ink only
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeJpeg(s), &img), 0);
    // Magenta is blue and red without green. Reading one ink as grey would give three equal
    // channels, which this expectation rules out.
    ExpectAll(img, 255, 0, 255, 3);
}

TEST(DecodeJpeg, OversizedDamagedAndShortFilesFail) {
    {
        JpegLayout s = Flat(8193, 8, {1});
        ReportCapture capture;
        ImageBuffer img;
        // Size has its own result code and report, so a caller can tell an oversized picture from
        // unreadable data.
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
        // The start marker is complete, but the next marker breaks off after its 0xFF. The case
        // below spoils the start marker itself.
        EXPECT_EQ(Decode(Bytes{0xFF, 0xD8, 0xFF}, &img), -2);
        Bytes notJpeg = good;
        notJpeg[1] = 0x00;
        EXPECT_EQ(Decode(notJpeg, &img), -2);
        EXPECT_TRUE(img.Empty());
    }
    // Each cut loses the two-byte end marker and at least one byte before it. libjpeg by itself
    // gets past missing data with a warning and fills in the rest, so the decoder has to turn that
    // into a failure and leave the image empty.
    for (size_t n = 0; n + 2 < good.size(); n += 5) {
        Bytes cut(good.begin(), good.begin() + n);
        ImageBuffer img;
        EXPECT_NE(Decode(cut, &img), 0) << n;
        EXPECT_TRUE(img.Empty());
    }
    s.progressive = true;
    Bytes prog = EncodeJpeg(s);
    // A cut here can fall after several complete scans, when a coarse version of the whole picture
    // is already available. That still has to count as a failure.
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
