// Glyph writers over a fake rasteriser with known ink: lookup tables, rotations, gradient
// directions, cell flags, coverage and compositing, outline and shadow copies, advances, and
// sizes, heights and orientations outside their tables.
#include <gtest/gtest.h>

#include <cstring>

#include "base/sjis.h"
#include "tests/test_text_fake_font.h"
#include "text/text_state.h"

namespace {

// Draws one-character glyphs through DrawTextGlyph and RasterizeGlyph into a small 32-bit image,
// then reads pixels back to check placement, colour, alpha and advance. Glyphs come from a fake
// font whose ink is known: F fills the cell, L its left half, P one top-left sample. The fixture
// installs three faces and a 64 x 64 image before each test and removes the fonts after it; glyph
// tests fill the image with a background value, draw, then compare single pixels or count the
// changed ones. Pixels read as 0xAARRGGBB.
uint32_t Px(const ImageBuffer& img, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, img.pixels + static_cast<size_t>(y) * img.Stride() + static_cast<size_t>(x) * 4, 4);
    return v;
}
void Fill(ImageBuffer& img, uint32_t v) {
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x)
            std::memcpy(img.pixels + static_cast<size_t>(y) * img.Stride() + static_cast<size_t>(x) * 4, &v, 4);
}
// Counts the pixels that differ from v. It equals the number written only when v is a value the
// writer cannot produce at those pixels, so the backgrounds are chosen for that.
int CountNot(const ImageBuffer& img, uint32_t v) {
    int n = 0;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) n += Px(img, x, y) != v;
    return n;
}

struct GlyphWriterTest : ::testing::Test {
    ImageBuffer img;
    void SetUp() override {
        // The order matters: UseFont selects by index, and the advance test relies on 0 being
        // fixed, 1 proportional and 2 of unknown pitch.
        fake_font::Install({fake_font::Entry("Fixed", FONT_PITCH_FIXED), fake_font::Entry("Prop", FONT_PITCH_VARIABLE),
                            fake_font::Entry("Odd", FONT_PITCH_UNKNOWN)});
        ASSERT_TRUE(img.Allocate(64, 64));
    }
    void TearDown() override { fake_font::Uninstall(); }
    // A failed ASSERT here returns from this helper only, so the calling test carries on and is
    // marked as failed.
    void UseFont(int32_t index) { ASSERT_EQ(SelectFontIndex(index), 1); }
};

TEST_F(GlyphWriterTest, LookupTables) {
    // The side covers the raster at four times the size with room to spare: size 20 needs 80
    // pixels and gets 128.
    EXPECT_EQ(g_glyphCellSide[20], 128);
    EXPECT_EQ(g_glyphCellSide[0], 64);
    EXPECT_EQ(g_glyphCellSide[256], 1088);
    for (int s = 0; s <= GLYPH_SIZE_MAX; ++s) {
        // At one bit per pixel, a side divisible by 32 makes each row a whole number of 4-byte
        // words.
        EXPECT_EQ(g_glyphCellSide[s] % 32, 0);
        EXPECT_GT(g_glyphCellSide[s], 4 * s);
    }
    // A clear bit is ink. The high byte of an entry counts ink in bits 7 to 4 and the low byte in
    // bits 3 to 0, so one raster byte serves two neighbouring output pixels. 0xE7 is 1110 0111:
    // one clear bit in each half.
    EXPECT_EQ(g_glyphInkCounts[0xFF], 0);
    EXPECT_EQ(g_glyphInkCounts[0x00], (4 << 8) + 4);
    EXPECT_EQ(g_glyphInkCounts[0x0F], 4 << 8);
    EXPECT_EQ(g_glyphInkCounts[0xE7], (1 << 8) + 1);
    // A smooth pixel gathers 4 x 4 samples, so coverage runs from 0 to 16. The values checked fit
    // 18 per sample capped at 255: 8 gives 144, and 16 would give 288.
    EXPECT_EQ(g_coverageAlpha[16], 255);
    EXPECT_EQ(g_coverageAlpha[8], 144);
    EXPECT_EQ(g_coverageAlpha[1], 18);
    EXPECT_EQ(g_coverageAlpha[0], 0);
}

TEST_F(GlyphWriterTest, AntiAliasedRasterIsFourTimesTheSizeAndCached) {
    int32_t adv, h;
    RasterizeGlyph("F", 20, 20, 0, 1, &adv, &h);
    EXPECT_EQ(fake_font::lastCellHeight, 80);
    EXPECT_EQ(fake_font::lastWeight, 400);
    EXPECT_EQ(g_text.fontSlotSurfaces[0].side, 128);
    // One bit per pixel: 128 rows of 16 bytes.
    EXPECT_EQ(g_text.fontSlotSurfaces[0].bits.size(), 128u * 128 / 8);
    RasterizeGlyph("L", 20, 20, 0, 1, &adv, &h);
    EXPECT_EQ(fake_font::opens, 1);  // same style: the face is reused
    // Changing the weight and turning smoothing off needs another face, now at the plain height of
    // 20 instead of 80.
    RasterizeGlyph("L", 20, 20, 1, 0, &adv, &h);
    EXPECT_EQ(fake_font::opens, 2);
    EXPECT_EQ(fake_font::lastCellHeight, 20);
    EXPECT_EQ(fake_font::lastWeight, 700);
}

TEST_F(GlyphWriterTest, QuarterTurnsPlaceTheOwnTopLeftPixel) {
    struct Case {
        int32_t orientation, ex, ey;
    } cases[] = {{0, 10, 20}, {1, 10 + 8 - 1, 20}, {2, 10 + 8 - 1, 20 + 8 - 1}, {3, 10, 20 + 8 - 1}};
    for (const Case& c : cases) {
        Fill(img, 0);
        DrawTextGlyph("P", 0x123456, -1, 0, c.orientation, 8, 8, 0, 0, 0, 10, 20, 1, GlyphTargetOf(img));
        EXPECT_EQ(Px(img, c.ex, c.ey), 0xFF123456u) << "orientation " << c.orientation;
        EXPECT_EQ(CountNot(img, 0), 1) << "orientation " << c.orientation;
    }
}

TEST_F(GlyphWriterTest, SidewaysFootprintIsHeightWideAndSizeTall) {
    for (int32_t o = 0; o < 4; ++o) {
        // A sharp cell writes alpha 255 for ink and background alike, so this fill can never be
        // mistaken for a written pixel.
        Fill(img, 0x01010101);
        DrawTextGlyph("F", 0xFFFFFF, -1, 0, o, 6, 10, 0, 0, 0, 5, 7, 0, GlyphTargetOf(img));
        // Odd orientations swap the sides: size 6 and height 10 cover 10 columns and 6 rows, still
        // 60 pixels.
        int32_t fw = (o & 1) ? 10 : 6, fh = (o & 1) ? 6 : 10;
        int written = CountNot(img, 0x01010101);
        EXPECT_EQ(written, 60) << o;
        EXPECT_NE(Px(img, 5, 7), 0x01010101u) << o;
        EXPECT_NE(Px(img, 5 + fw - 1, 7 + fh - 1), 0x01010101u) << o;
        EXPECT_EQ(Px(img, 5 + fw, 7), 0x01010101u) << o;
        EXPECT_EQ(Px(img, 5, 7 + fh), 0x01010101u) << o;
    }
}

TEST_F(GlyphWriterTest, GradientKeepsItsDirectionOnScreenForEveryOrientation) {
    const uint32_t C1 = 0x102030, C2 = 0x90A0B0, M = 0x506070;
    // Screen corners: top-left, top-right, bottom-left, bottom-right.
    const uint32_t expect[9][4] = {
        {C1, C1, C1, C1}, {C1, C1, C2, C2}, {C2, C2, C1, C1}, {C1, C2, C1, C2}, {C2, C1, C2, C1},
        {C1, M, M, C2},   {M, C1, C2, M},   {C2, M, M, C1},   {M, C2, C1, M},
    };
    for (int32_t dir = 0; dir <= 8; ++dir) {
        for (int32_t o = 0; o < 4; ++o) {
            Fill(img, 0);
            // The expected corners do not depend on the orientation, so the writer has to turn the
            // gradient against the glyph. A side of 9 gives 8 steps, which puts the middle row at
            // exactly one half.
            DrawTextGlyph("F", C1, C2, dir, o, 9, 9, 0, 0, 0, 3, 4, 0, GlyphTargetOf(img));
            uint32_t got[4] = {Px(img, 3, 4), Px(img, 11, 4), Px(img, 3, 12), Px(img, 11, 12)};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], 0xFF000000u | expect[dir][k]) << "direction " << dir << " orientation " << o
                                                                << " corner " << k;
        }
    }
    // Between the corners the colour moves linearly: the middle row of direction 1 is M.
    Fill(img, 0);
    DrawTextGlyph("F", C1, C2, 1, 0, 9, 9, 0, 0, 0, 3, 4, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 7, 8), 0xFF000000u | M);
}

TEST_F(GlyphWriterTest, GradientDirectionOneTurnedClockwise) {
    // Colour 1 stays along the top edge on screen, colour 2 along the bottom.
    Fill(img, 0);
    // Unequal sides expose a mix-up of the axes: turned once, size 8 and height 12 become 12
    // columns by 8 rows, so the last row is 7.
    DrawTextGlyph("F", 0xFF0000, 0x0000FF, 1, 1, 8, 12, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img));
    for (int32_t x = 0; x < 12; ++x) {
        EXPECT_EQ(Px(img, x, 0), 0xFFFF0000u) << x;
        EXPECT_EQ(Px(img, x, 7), 0xFF0000FFu) << x;
    }
}

TEST_F(GlyphWriterTest, SharpCellFlagChoosesCellOrInkOnly) {
    Fill(img, 0x11223344);
    DrawTextGlyph("L", 0x00FF00, -1, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), 0xFF00FF00u);  // ink
    EXPECT_EQ(Px(img, 7, 7), 0xFF000000u);  // background of the cell: opaque black
    EXPECT_EQ(Px(img, 8, 0), 0x11223344u);  // outside the cell
    Fill(img, 0x11223344);
    // With the last flag set only ink is written. L inks columns 0 to 3 of 8, which puts the edge
    // between the two pixels checked below.
    DrawTextGlyph("L", 0x00FF00, -1, 0, 0, 8, 8, 0, 0, 0, 0, 0, 1, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 3, 5), 0xFF00FF00u);
    EXPECT_EQ(Px(img, 4, 5), 0x11223344u);  // no ink: left alone
}

TEST_F(GlyphWriterTest, SmoothCoverageAlpha) {
    Fill(img, 0x7F7F7F7F);
    DrawTextGlyph("L", 0x112233, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), 0xFF112233u);
    EXPECT_EQ(Px(img, 9, 19), 0xFF112233u);
    EXPECT_EQ(Px(img, 10, 0), 0x00112233u);  // the cell's background becomes transparent
    EXPECT_EQ(Px(img, 20, 0), 0x7F7F7F7Fu);
    // No refill is needed: a whole-cell draw replaces each pixel instead of blending, so the
    // opaque result of the L leaves no trace. P inks one sample of 16, hence alpha 18.
    DrawTextGlyph("P", 0x112233, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), (18u << 24) | 0x112233u);
    // H inks 8 of the 16 samples of the first pixel and none of the second: 8 x 18 = 144.
    DrawTextGlyph("H", 0x112233, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), (144u << 24) | 0x112233u);
    EXPECT_EQ(Px(img, 1, 0), 0x00112233u);
}

TEST_F(GlyphWriterTest, SmoothInkOnlyCompositesOverTheTarget) {
    Fill(img, 0xFF808080);
    DrawTextGlyph("H", 0x112233, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 1, GlyphTargetOf(img));
    // The step is (text - target) x (alpha + 1) / 256, truncated toward zero. For red: (17 - 128)
    // x 145 / 256 = -62, and 128 - 62 = 66.
    EXPECT_EQ(Px(img, 0, 0), 0xFF424B55u);  // 144 of coverage: red 66, green 75, blue 85
    EXPECT_EQ(Px(img, 5, 5), 0xFF808080u);  // no ink moves by 1/256, which truncates away here
    Fill(img, 0);
    DrawTextGlyph("H", 0x112233, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 1, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), (144u << 24) | 0x112233u);  // over transparent: text colour, alpha A
    // Over a transparent target even a pixel without ink takes the text colour, at alpha 0, so
    // counting non-zero pixels would include it here.
    EXPECT_EQ(Px(img, 5, 5), 0x00112233u);
}

TEST_F(GlyphWriterTest, OutlineNineCopiesAndShadowThree) {
    Fill(img, 0);
    // Copies lie 3 apart but cells are 4 wide, so they overlap. Ink-only drawing keeps the
    // background of one copy from erasing the ink of another.
    DrawTextGlyph("P", 0xABCDEF, -1, 0, 0, 4, 4, 0, 0, 3, 20, 20, 1, GlyphTargetOf(img));
    EXPECT_EQ(CountNot(img, 0), 9);
    for (int dy = -3; dy <= 3; dy += 3)
        for (int dx = -3; dx <= 3; dx += 3) EXPECT_EQ(Px(img, 20 + dx, 20 + dy), 0xFFABCDEFu) << dx << "," << dy;
    Fill(img, 0);
    // Values above 10 select the shadow at a distance of value - 10: 13 draws copies right, below
    // and diagonally at 3 pixels, and none at the glyph's own position.
    DrawTextGlyph("P", 0xABCDEF, -1, 0, 0, 4, 4, 0, 0, 13, 20, 20, 1, GlyphTargetOf(img));
    EXPECT_EQ(CountNot(img, 0), 3);
    EXPECT_EQ(Px(img, 23, 20), 0xFFABCDEFu);
    EXPECT_EQ(Px(img, 20, 23), 0xFFABCDEFu);
    EXPECT_EQ(Px(img, 23, 23), 0xFFABCDEFu);
    EXPECT_EQ(Px(img, 20, 20), 0u);
}

TEST_F(GlyphWriterTest, AdvanceByPitch) {
    const char* kana = SjisText("あ");
    UseFont(0);  // fixed
    // With a fixed pitch nothing is measured: a one-byte character advances half the size, a
    // two-byte one the full size.
    EXPECT_EQ(DrawTextGlyph("A", 0, -1, 0, 0, 20, 24, 0, 1, 0, 0, 0, 0, GlyphTargetOf(img)), 10);
    EXPECT_EQ(DrawTextGlyph(kana, 0, -1, 0, 0, 20, 24, 0, 1, 0, 0, 0, 0, GlyphTargetOf(img)), 20);
    int32_t adv, h;
    RasterizeGlyph("A", 20, 24, 0, 1, &adv, &h);
    EXPECT_EQ(h, 24);
    UseFont(1);  // proportional: measured ink
    RasterizeGlyph("R", 20, 20, 0, 1, &adv, &h);
    EXPECT_EQ(adv, 15);  // ink ends in column 47 of the 4x raster: 47 / 4 + 4
    EXPECT_EQ(h, 20);
    // The ink still ends in column 47, so the advance does not grow with the size.
    RasterizeGlyph("R", 40, 60, 0, 1, &adv, &h);
    EXPECT_EQ(adv, 15);
    // The last inked row is measured like the column and then capped by the height. At size 20 the
    // same sum gives (128 - 10) / 4 + 4 = 33, capped to 20.
    EXPECT_EQ(h, std::min(60, (g_glyphCellSide[40] - 10) / 4 + 4));
    // A blank has no ink to measure and keeps only the added 4, which size and height still cap,
    // as the 3 by 2 case shows.
    RasterizeGlyph(" ", 20, 20, 0, 1, &adv, &h);
    EXPECT_EQ(adv, 4);
    EXPECT_EQ(h, 4);
    RasterizeGlyph(" ", 3, 2, 0, 1, &adv, &h);
    EXPECT_EQ(adv, 3);
    EXPECT_EQ(h, 2);
    UseFont(2);  // unknown pitch: not measured
    RasterizeGlyph("R", 20, 20, 0, 1, &adv, &h);
    EXPECT_EQ(adv, 4);
    EXPECT_EQ(h, 4);
}

TEST_F(GlyphWriterTest, FootprintOutsideTargetWritesNothingButAdvances) {
    // A glyph that does not fit is dropped whole, not clipped: at x = -1 seven columns would still
    // be visible. 57 + 8 = 65 is one past the edge, and INT32_MAX - 2 plus 8 would wrap in a
    // 32-bit bounds check.
    const int32_t at[][2] = {{-1, 0}, {0, -1}, {57, 0}, {0, 57}, {INT32_MAX - 2, 0}, {INT32_MIN, INT32_MIN}};
    for (const auto& p : at) {
        Fill(img, 0);
        EXPECT_EQ(DrawTextGlyph("F", 0xFFFFFF, -1, 0, 0, 8, 8, 0, 0, 0, p[0], p[1], 0, GlyphTargetOf(img)), 4);
        EXPECT_EQ(CountNot(img, 0), 0) << p[0] << "," << p[1];
    }
    Fill(img, 0);
    DrawTextGlyph("F", 0xFFFFFF, -1, 0, 0, 8, 8, 0, 0, 0, 56, 56, 0, GlyphTargetOf(img));  // exactly fits
    EXPECT_EQ(CountNot(img, 0), 64);
    // Outline copies near an edge: only the ones wholly inside are written.
    Fill(img, 0);
    // Copies sit at -1, 1 and 3 on each axis. Those with a -1 are dropped, which leaves 2 x 2
    // copies of one pixel each.
    DrawTextGlyph("P", 0xFFFFFF, -1, 0, 0, 8, 8, 0, 0, 2, 1, 1, 1, GlyphTargetOf(img));
    EXPECT_EQ(CountNot(img, 0), 4);
}

// Sizes and heights the commands can store, including those that would divide by zero or
// index past the cell table: every write stays inside the clamped footprint.
TEST_F(GlyphWriterTest, AnySizeAndHeightIsSafe) {
    const int32_t cases[][2] = {{0, 20},   {20, 0},   {1, 1},     {1, 20},   {20, 1},      {256, 1}, {256, 2},
                                {255, 1},  {300, 20}, {-5, 20},   {20, -5},  {20, 100000}, {2, 2},   {256, 256},
                                {101, 1},  {1000000, 5}};
    ImageBuffer big;
    ASSERT_TRUE(big.Allocate(600, 600));
    for (const auto& c : cases) {
        for (int32_t aa = 0; aa < 2; ++aa) {
            for (int32_t o = 0; o < 4; ++o) {
                Fill(big, 0x01020304);
                int32_t adv = DrawTextGlyph("F", 0xFFFFFF, 0, 5, o, c[0], c[1], 0, aa, 0, 10, 10, 0, GlyphTargetOf(big));
                // Only the size is clamped to GLYPH_SIZE_MAX; the height is used as given.
                int32_t s = std::min(c[0], GLYPH_SIZE_MAX), h = c[1];
                EXPECT_GE(adv, 0);
                EXPECT_LE(adv, std::max(s, 0));
                // A zero or negative side makes the inside test below false for every pixel, so
                // such a glyph must leave the whole image untouched.
                int64_t fw = (o & 1) ? h : s, fh = (o & 1) ? s : h;
                for (int32_t y = 0; y < big.height; ++y) {
                    for (int32_t x = 0; x < big.width; ++x) {
                        bool inside = x >= 10 && y >= 10 && x < 10 + fw && y < 10 + fh;
                        if (!inside) {
                            // ASSERT stops at the first stray pixel instead of reporting up to
                            // 360000 of them.
                            ASSERT_EQ(Px(big, x, y), 0x01020304u) << c[0] << "x" << c[1] << " o" << o;
                        }
                    }
                }
            }
        }
    }
    int32_t adv, h;
    RasterizeGlyph("F", 300, 20, 0, 1, &adv, &h);
    EXPECT_EQ(fake_font::lastCellHeight, 4 * GLYPH_SIZE_MAX);
    EXPECT_EQ(g_text.fontSlotSurfaces[0].side, g_glyphCellSide[GLYPH_SIZE_MAX]);
    // None of the odd sizes may count as a fatal error.
    EXPECT_EQ(QuitRequested(), 0);
}

TEST_F(GlyphWriterTest, HeightOfOneLineAndSizeOfOneColumn) {
    // One row: the top-left colour; one column: the left colour (no division by h-1 or s-1).
    Fill(img, 0);
    // Direction 3 runs left to right, so a single row still shows both end colours over 7 steps
    // while the vertical step has no length.
    DrawTextGlyph("F", 0x102030, 0x90A0B0, 3, 0, 8, 1, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), 0xFF102030u);
    EXPECT_EQ(Px(img, 7, 0), 0xFF90A0B0u);
    Fill(img, 0);
    DrawTextGlyph("F", 0x102030, 0x90A0B0, 1, 0, 1, 8, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), 0xFF102030u);
    EXPECT_EQ(Px(img, 0, 7), 0xFF90A0B0u);
}

TEST_F(GlyphWriterTest, OrientationAndGradientOutsideTheirTables) {
    ImageBuffer ref;
    // The reference is never filled, so the comparison relies on Allocate handing out zeroed
    // pixels.
    ASSERT_TRUE(ref.Allocate(64, 64));
    DrawTextGlyph("L", 0x102030, 0x90A0B0, 1, 0, 10, 14, 0, 1, 0, 3, 3, 0, GlyphTargetOf(ref));
    // Values outside 0 to 3 act as orientation 0 and are not reduced to their low bits: 5 would
    // otherwise turn the glyph once, and 255 or -1 three times.
    for (int32_t o : {4, 5, 8, 255, -1}) {
        Fill(img, 0);
        DrawTextGlyph("L", 0x102030, 0x90A0B0, 1, o, 10, 14, 0, 1, 0, 3, 3, 0, GlyphTargetOf(img));
        EXPECT_EQ(std::memcmp(img.pixels, ref.pixels, img.Stride() * img.height), 0) << o;
    }
    int32_t corners[4];
    for (int32_t dir : {9, 200, -3}) {
        // An unknown direction falls back to the first colour in all four corners, the same result
        // as direction 0.
        ComputeGlyphGradient(dir, 0, 0x102030, 0x90A0B0, corners);
        for (int32_t c : corners) EXPECT_EQ(c, 0x102030) << dir;
    }
    // Colours wider than 24 bits never reach the alpha byte.
    Fill(img, 0);
    DrawTextGlyph("F", 0x7F102030, -1, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_EQ(Px(img, 0, 0), 0xFF102030u);
}

TEST_F(GlyphWriterTest, WritesMarkTheTargetAsCarryingAlpha) {
    // Cleared first, so that only building the target and drawing into it can set the flag again.
    img.hasAlpha = false;
    DrawTextGlyph("F", 0, -1, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img));
    EXPECT_TRUE(img.hasAlpha);
}

TEST_F(GlyphWriterTest, FaceThatCannotOpenIsFatalAndDrawsNothing) {
    fake_font::failOpen = true;
    Fill(img, 0);
    // The advance is 0 here, not the 4 that a one-byte character of size 8 gets from a working
    // face.
    EXPECT_EQ(DrawTextGlyph("F", 0xFFFFFF, -1, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img)), 0);
    EXPECT_EQ(CountNot(img, 0), 0);
    EXPECT_EQ(QuitRequested(), 1);
}

// A plain TEST, because the fixture would install fonts. Having no face at all is a normal state,
// unlike a listed face that fails to open, which requests a quit.
TEST(GlyphNoFont, EngineRunsWithoutAnyFont) {
    fake_font::Install({});
    EXPECT_EQ(GetFontCount(), 0);
    for (int32_t s = 0; s < FONT_SLOT_COUNT; ++s) EXPECT_EQ(g_text.slotFontIndex[s], FONT_INDEX_NONE);
    EXPECT_STREQ(GetSlotFontName(), "");
    ImageBuffer img;
    ASSERT_TRUE(img.Allocate(32, 32));
    // Layout goes on as with a fixed-pitch face; nothing is drawn and nothing is fatal.
    EXPECT_EQ(DrawTextGlyph(SjisText("あ"), 0xFFFFFF, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 1, GlyphTargetOf(img)), 20);
    EXPECT_EQ(DrawTextGlyph("a", 0xFFFFFF, -1, 0, 0, 20, 20, 0, 0, 0, 0, 0, 1, GlyphTargetOf(img)), 10);
    EXPECT_EQ(CountNot(img, 0), 0);
    EXPECT_EQ(QuitRequested(), 0);
    fake_font::Uninstall();
}

}  // namespace
