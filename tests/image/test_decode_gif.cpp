// The engine's GIF decoder: colour tables, transparency, interlacing, placement on the logical
// screen, extensions, animated files, full code tables and damaged data.
#include <gtest/gtest.h>

#include "image/decoders/decode_gif.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {

// The cases describe a GIF as a GifLayout with GifFrame entries, let EncodeGif turn it into bytes
// and decode those through one helper, where zero means success. The expected picture comes from
// the same colour indices that went into the file, looked up in the colour table by ExpectFrame or
// by direct pixel checks. Damaged files are made by patching or cutting the bytes of a good one at
// fixed offsets, so those cases depend on the block order that EncodeGif writes.
int Decode(const Bytes& file, ImageBuffer* image) { return DecodeGifMemory(file, image, "t.gif"); }

const std::vector<uint32_t> GLOBAL_COLOUR_TABLE = {0x102030, 0x405060, 0x708090, 0xA0B0C0};

GifFrame Frame(uint16_t w, uint16_t h) {
    GifFrame f;
    f.width = w; f.height = h;
    // Indices stay within 0 to 3, so each has an entry in the four-colour table. At width 6 the
    // first row runs 0, 3, 2, 1, 0, 3 and the second starts with (6 * 7 + 1) % 4 = 3.
    for (int i = 0; i < w * h; ++i) f.indices.push_back(static_cast<uint8_t>((i * 7 + i / w) % 4));
    return f;
}

uint32_t Colour(uint32_t rgb) { return 0xFF000000u | rgb; }  // BGRA of 0xRRGGBB as a little-endian word

// Checks just the frame's own rectangle, shifted by its left and top, so the rest of the screen
// needs separate checks. The table must cover the frame's indices, because the lookup has no
// bounds check. A failed ASSERT leaves this helper but not the test that called it.
void ExpectFrame(const ImageBuffer& img, const GifFrame& f, const std::vector<uint32_t>& table) {
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            ASSERT_EQ(PixelAt(img, f.left + x, f.top + y), Colour(table[f.indices[y * f.width + x]])) << x << "," << y;
}

TEST(DecodeGif, GlobalTableImage) {
    GifLayout s;
    s.width = 13; s.height = 7; s.globalTable = GLOBAL_COLOUR_TABLE;
    s.frames = {Frame(13, 7)};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    ASSERT_EQ(img.width, 13);
    ASSERT_EQ(img.height, 7);
    EXPECT_FALSE(img.hasAlpha);
    ExpectFrame(img, s.frames[0], GLOBAL_COLOUR_TABLE);
}

TEST(DecodeGif, LocalTableWinsOverTheGlobalOne) {
    GifLayout s;
    s.width = 5; s.height = 5; s.globalTable = GLOBAL_COLOUR_TABLE;
    GifFrame f = Frame(5, 5);
    // The first four colours all differ from the global ones: index 0 gives 0x0000FF here and
    // 0x102030 there. Five entries is not a power of two, while GIF table sizes are, so the stored
    // table has to be larger than this list.
    f.localTable = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x111111};
    s.frames = {f};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    ExpectFrame(img, f, f.localTable);
}

TEST(DecodeGif, InterlacedEqualsNonInterlaced) {
    GifLayout s;
    s.width = 9; s.height = 19; s.globalTable = GLOBAL_COLOUR_TABLE;
    s.frames = {Frame(9, 19)};
    ImageBuffer plain, interlaced;
    ASSERT_EQ(Decode(EncodeGif(s), &plain), 0);
    s.frames[0].interlaced = true;
    ASSERT_EQ(Decode(EncodeGif(s), &interlaced), 0);
    EXPECT_EQ(0, std::memcmp(plain.pixels, interlaced.pixels, plain.Stride() * plain.height));
    ExpectFrame(interlaced, s.frames[0], GLOBAL_COLOUR_TABLE);
}

TEST(DecodeGif, TransparentIndexGivesAlphaZeroAndHasAlpha) {
    GifLayout s;
    s.width = 4; s.height = 4; s.globalTable = GLOBAL_COLOUR_TABLE;
    GifFrame f = Frame(4, 4);
    // Index 2 falls at x = 2 in the first row (0, 3, 2, 1) and at x = 3 in the second (1, 0, 3,
    // 2).
    f.control = true; f.transparent = true; f.transparentIndex = 2;
    s.frames = {f};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    EXPECT_TRUE(img.hasAlpha);
    for (int i = 0; i < 16; ++i) {
        uint32_t p = PixelAt(img, i % 4, i / 4);
        // A transparent pixel is held to alpha 0 alone; its colour bytes are left open.
        if (f.indices[i] == 2) EXPECT_EQ(p >> 24, 0u);
        else EXPECT_EQ(p, Colour(GLOBAL_COLOUR_TABLE[f.indices[i]]));
    }
}

TEST(DecodeGif, AnimatedFileLoadsItsFirstFrame) {
    GifLayout s;
    s.width = 6; s.height = 6; s.globalTable = GLOBAL_COLOUR_TABLE;
    GifFrame first = Frame(6, 6);
    GifFrame second = Frame(6, 6);
    // The second frame is one solid colour and has transparency, so drawing it over the first
    // would change pixels, and applying its control data to the first would set hasAlpha.
    for (auto& k : second.indices) k = 3;
    second.control = true; second.transparent = true; second.transparentIndex = 0;
    s.frames = {first, second};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    EXPECT_FALSE(img.hasAlpha);
    ExpectFrame(img, first, GLOBAL_COLOUR_TABLE);
}

TEST(DecodeGif, FirstImageIsPlacedOnTheScreen) {
    GifLayout s;
    s.width = 20; s.height = 20; s.globalTable = GLOBAL_COLOUR_TABLE;
    GifFrame f = Frame(10, 10);
    // The image covers x 5 to 14 and y 2 to 11. The probes below sit one pixel beyond its left,
    // right and bottom edges.
    f.left = 5; f.top = 2;
    s.frames = {f};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    ExpectFrame(img, f, GLOBAL_COLOUR_TABLE);
    EXPECT_EQ(PixelAt(img, 4, 2) >> 24, 0u);   // outside the image: transparent
    EXPECT_EQ(PixelAt(img, 15, 5) >> 24, 0u);
    EXPECT_EQ(PixelAt(img, 5, 12) >> 24, 0u);
}

TEST(DecodeGif, ImageLargerThanTheScreenIsClipped) {
    GifLayout s;
    s.width = 4; s.height = 3; s.globalTable = GLOBAL_COLOUR_TABLE;
    GifFrame f = Frame(50, 40);
    // Just 2 x 2 pixels of the image land on the 4 x 3 screen. The source row length stays 50:
    // screen pixel (3, 2) takes index 1 * 50 + 1 = 51, whose value is (357 + 1) % 4 = 2.
    f.left = 2; f.top = 1;
    s.frames = {f};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    ASSERT_EQ(img.width, 4);
    for (int y = 1; y < 3; ++y)
        for (int x = 2; x < 4; ++x)
            EXPECT_EQ(PixelAt(img, x, y), Colour(GLOBAL_COLOUR_TABLE[f.indices[(y - 1) * 50 + (x - 2)]]));
}

TEST(DecodeGif, IndicesPastTheColourTableAreTransparent) {
    GifLayout s;
    s.width = 4; s.height = 1; s.globalTable = {0x010203, 0x040506};
    GifFrame f;
    f.width = 4; f.height = 1;
    f.indices = {0, 1, 2, 3};
    s.frames = {f};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    EXPECT_EQ(PixelAt(img, 0, 0), Colour(0x010203));
    EXPECT_EQ(PixelAt(img, 1, 0), Colour(0x040506));
    EXPECT_EQ(PixelAt(img, 2, 0) >> 24, 0u);
    EXPECT_EQ(PixelAt(img, 3, 0) >> 24, 0u);
}

TEST(DecodeGif, LongCommentIsPassedOver) {
    GifLayout s;
    // A GIF sub-block holds at most 255 bytes, so 300 bytes of comment need more than one, and the
    // decoder has to follow the chain to its end.
    s.width = 3; s.height = 3; s.globalTable = GLOBAL_COLOUR_TABLE; s.commentBytes = 300;
    s.frames = {Frame(3, 3)};
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
    ExpectFrame(img, s.frames[0], GLOBAL_COLOUR_TABLE);
}

TEST(DecodeGif, FullCodeTableWithAndWithoutClearCodes) {
    for (bool clearWhenFull : {true, false}) {
        SCOPED_TRACE(clearWhenFull);
        GifLayout s;
        s.width = 200; s.height = 120;
        for (uint32_t i = 0; i < 256; ++i) s.globalTable.push_back(i * 0x010101);
        GifFrame f;
        f.width = 200; f.height = 120; f.clearWhenFull = clearWhenFull;
        // Restarting the generator on each pass gives both files the same pixels, so the clear
        // codes are the one difference between them.
        uint32_t v = 1;
        for (int i = 0; i < 200 * 120; ++i) {
            v = v * 1103515245u + 12345u;
            // Roughly one pixel in five is noise and the others carry their row number, so pixel
            // 650 is 3 unless noise was picked. Noise keeps adding new strings to the code table,
            // and the runs give long matches to unpack.
            f.indices.push_back(static_cast<uint8_t>((v >> 16) % 5 == 0 ? (v >> 8) : i / 200));
        }
        s.frames = {f};
        ImageBuffer img;
        ASSERT_EQ(Decode(EncodeGif(s), &img), 0);
        ExpectFrame(img, f, s.globalTable);
    }
}

TEST(DecodeGif, RefusedAndDamagedFiles) {
    GifLayout s;
    s.width = 8; s.height = 8; s.globalTable = GLOBAL_COLOUR_TABLE;
    s.frames = {Frame(8, 8)};
    Bytes good = EncodeGif(s);
    {
        Bytes wide = good;
        // Bytes 6 and 7 hold the screen width, low byte first; bytes 8 and 9, zeroed further down,
        // hold the height.
        wide[6] = 0x00; wide[7] = 0x80;  // 32768
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_NE(Decode(wide, &img), 0);
        EXPECT_TRUE(capture.Reported(100091));
        Bytes zero = good;
        zero[8] = 0; zero[9] = 0;
        EXPECT_NE(Decode(zero, &img), 0);
    }
    {
        // An extension with label 0x02 fails.
        Bytes bad(good.begin(), good.begin() + 13 + 12);
        // The cut falls after 13 bytes of header and screen descriptor and 4 * 3 bytes of colour
        // table. The inserted extension has an empty body, and the intact image follows it, so the
        // label is the one thing that can cause the failure.
        bad.insert(bad.end(), {0x21, 0x02, 0x00});
        bad.insert(bad.end(), good.begin() + 13 + 12, good.end());
        ImageBuffer img;
        EXPECT_NE(Decode(bad, &img), 0);
    }
    {
        // Trailer before any image.
        Bytes empty(good.begin(), good.begin() + 13 + 12);
        empty.push_back(0x3B);
        ImageBuffer img;
        EXPECT_NE(Decode(empty, &img), 0);
    }
    // The longest cut tried drops two bytes, the trailer and the one before it. The image must
    // stay empty even where rows could already have been decoded.
    for (size_t n = 0; n + 1 < good.size(); ++n) {  // every cut loses the trailer
        Bytes cut(good.begin(), good.begin() + n);
        ImageBuffer img;
        ReportCapture capture;
        EXPECT_NE(Decode(cut, &img), 0) << n;
        EXPECT_TRUE(img.Empty());
    }
}

TEST(DecodeGif, GarbageCodeStreamsDoNotFailOrOverrun) {
    GifLayout s;
    s.width = 16; s.height = 16; s.globalTable = GLOBAL_COLOUR_TABLE;
    s.frames = {Frame(16, 16)};
    Bytes good = EncodeGif(s);
    // Offset 36 is the length byte of the first data sub-block, so the damage starts at 37, the
    // first byte of codes. This holds while the frame has no control extension or local table in
    // front of it.
    size_t data = 13 + 12 + 10 + 1;  // header, table, descriptor, minimum code size
    uint32_t v = 7;
    for (int trial = 0; trial < 50; ++trial) {
        Bytes bad = good;
        for (size_t i = data + 1; i + 2 < bad.size(); ++i) {
            // Stops after a zero byte, which ends the data blocks, though a zero written by the
            // damage itself stops it too.
            if (bad[i - 1] == 0) break;
            v = v * 1664525u + 1013904223u;
            // Changes about one byte in four (64 of 256). The generator runs on across trials, so
            // each trial continues with new damage.
            if ((v >> 24) < 64) bad[i] = static_cast<uint8_t>(v >> 8);
        }
        ImageBuffer img;
        Decode(bad, &img);  // any result; the sanitizers watch the memory
    }
    // Each entry links to 4098, which is outside the 4096-entry table, so the walk must return
    // that value instead of using it as the next index. The temporary vector lives until the
    // statement ends, which keeps data() valid during the call.
    EXPECT_EQ(WalkLzwChain(std::vector<uint16_t>(4096, 4098).data(), 300, 4), 4098u);
}

}  // namespace
