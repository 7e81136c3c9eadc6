// Layer filters against plain per-pixel references written from their definitions, on small
// seeded images, and their application to layers (in place, into a target, has-alpha flags).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "image/pixels/filter.h"
#include "image/image_buffer.h"
#include "image/layers/layer.h"
#include "image/layers/layer_pixels.h"
#include "tests/test_layer_scene.h"

namespace {

// Checks the layer filters against simple reference code on small images filled from fixed seeds.
// Pixel tests call RunFilterPixels with inclusive rectangle edges; most filters write the
// rectangle packed from the start of the output, while threshold and fills work in place on a copy
// of the whole image. Expected bytes come from naive loops or per-pixel formulas and must match
// exactly, rounding included. The layer tests then go through ApplyLayerFilter on a fresh scene
// and check cropping, targets, flags and extreme arguments.
struct Img {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;  // with the spare row and 4 bytes, as image buffers are
    Img(int32_t width, int32_t height, uint32_t seed = 7) : w(width), h(height), px(ImageBufferBytes(width, height)) {
        std::mt19937 rng(seed);
        // Only the picture bytes are random; the spare bytes behind them stay zero. The fixed seed
        // gives the same image on every run.
        for (size_t i = 0; i < size_t(w) * h * 4; i++) px[i] = uint8_t(rng());
    }
    const uint8_t* at(int64_t x, int64_t y) const { return px.data() + (y * w + x) * 4; }
    // The source holds a raw pointer into px, so the Img must outlive it. The alpha argument
    // decides whether the ordinary blurs treat the fourth channel as well.
    FilterSource src(bool alpha = false) const { return FilterSource{px.data(), w, h, alpha}; }
};

std::vector<uint8_t> Out(int32_t rw, int32_t rh) { return std::vector<uint8_t>(ImageBufferBytes(rw, rh)); }

// Takes 64 bits and clamps before narrowing, so values outside 0..255 saturate instead of
// wrapping.
uint8_t C255(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// Naive shortened-window box average, one axis.
std::vector<uint8_t> NaiveBoxPass(const std::vector<uint8_t>& in, int32_t w, int32_t h, int32_t r, bool horizontal,
                                  int cFirst, int cEnd) {
    // Starting from a copy leaves the channels outside cFirst..cEnd as they were.
    std::vector<uint8_t> out(in);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            for (int c = cFirst; c < cEnd; c++) {
                int sum = 0, count = 0;
                for (int32_t k = -r; k <= r; k++) {
                    int32_t xx = horizontal ? x + k : x, yy = horizontal ? y : y + k;
                    // Positions outside the image count in neither the sum nor the divisor, so the
                    // window shrinks at an edge. With radius 2 at x = 0 it averages three samples.
                    if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
                    sum += in[(size_t(yy) * w + xx) * 4 + c];
                    count++;
                }
                // Integer division rounds down, and the filters must round the same way.
                out[(size_t(y) * w + x) * 4 + c] = uint8_t(sum / count);
            }
    return out;
}

std::vector<uint8_t> RectCopy(const Img& s, int32_t l, int32_t t, int32_t r, int32_t b) {
    std::vector<uint8_t> v;
    // Both edges are inclusive, so the end pointer is the pixel after r. In the last column of the
    // last row it points into the spare bytes and is still within the buffer.
    for (int32_t y = t; y <= b; y++) v.insert(v.end(), s.at(l, y), s.at(r + 1, y));
    return v;
}

::testing::AssertionResult SameRect(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    // Walks the expected bytes only; got may be longer, since output buffers carry spare bytes at
    // the end.
    for (size_t i = 0; i < want.size(); i++)
        if (got[i] != want[i])
            return ::testing::AssertionFailure() << "byte " << i << " (pixel " << i / 4 << ", channel " << i % 4
                                                 << "): " << int(got[i]) << " != " << int(want[i]);
    return ::testing::AssertionSuccess();
}

TEST(FilterPixels, BlursMatchNaiveWindowsForEveryCode) {
    const Img s(23, 17, 3);
    // The rectangle is 18 x 12 and lies inside the 23 x 17 image. The references are built from a
    // copy of it, so a filter that averaged in pixels from beyond its edges would fail.
    const int32_t l = 2, t = 3, r = 19, b = 14, rw = r - l + 1, rh = b - t + 1;
    for (bool alpha : {false, true}) {
        for (int32_t radius : {0, 1, 2, 5, 40}) {
            // Radius 0 must blur like radius 1. Radius 40 is wider than the rectangle, so each
            // window covers a whole row or column.
            const int32_t rr = std::max(radius, 1);
            const int cEnd = alpha ? 4 : 3;
            std::vector<uint8_t> rect = RectCopy(s, l, t, r, b);
            auto hpass = NaiveBoxPass(rect, rw, rh, rr, true, 0, cEnd);
            auto vpass = NaiveBoxPass(rect, rw, rh, rr, false, 0, cEnd);
            // Horizontal first, then vertical on the rounded result. The order matters because
            // each pass rounds down.
            auto both = NaiveBoxPass(hpass, rw, rh, rr, false, 0, cEnd);
            // The shadow blurs the alpha channel whether or not the source is flagged as having
            // alpha, and its colours end up zero.
            auto shadow = NaiveBoxPass(NaiveBoxPass(rect, rw, rh, rr, true, 3, 4), rw, rh, rr, false, 3, 4);
            for (size_t i = 0; i < shadow.size(); i += 4) shadow[i] = shadow[i + 1] = shadow[i + 2] = 0;
            // The plain and the _SUMS codes share one expected image, so both must agree to the
            // byte.
            struct Case { int32_t code; const std::vector<uint8_t>* want; } cases[] = {
                {FILTER_BOX_BLUR, &both}, {FILTER_BOX_BLUR_SUMS, &both}, {FILTER_BLUR_H, &hpass},
                {FILTER_BLUR_V, &vpass}, {FILTER_SHADOW, &shadow}, {FILTER_SHADOW_SUMS, &shadow}};
            for (const Case& c : cases) {
                auto out = Out(rw, rh);
                ASSERT_EQ(RunFilterPixels(c.code, s.src(alpha), out.data(), l, t, r, b, radius, 0, 0, nullptr), 0);
                EXPECT_TRUE(SameRect(out, *c.want)) << "code " << c.code << " radius " << radius << " alpha " << alpha;
            }
        }
    }
}

TEST(FilterPixels, VeryLongWindowsStillDivideExactly) {
    const Img s(8192, 2, 13);
    for (int32_t code : {FILTER_BLUR_H, FILTER_BOX_BLUR}) {
        auto out = Out(8192, 2);
        // With radius 8000 the window at x = 0 spans columns 0 to 8000, which is 8001 samples.
        // From x = 191 to x = 8000 it covers the whole row of 8192.
        ASSERT_EQ(RunFilterPixels(code, s.src(true), out.data(), 0, 0, 8191, 1, 8000, 0, 0, nullptr), 0);
        std::vector<uint8_t> rect(s.px.begin(), s.px.begin() + 8192 * 2 * 4);
        // Horizontal naive sums with prefix sums (a window of every length up to 8192).
        std::vector<uint8_t> want(rect);
        for (int y = 0; y < 2; y++)
            for (int c = 0; c < 4; c++) {
                // prefix[i] is the sum of the first i samples, so the window lo..hi sums to
                // prefix[hi + 1] - prefix[lo]. That is why it needs 8193 entries.
                std::vector<int64_t> prefix(8193, 0);
                for (int x = 0; x < 8192; x++) prefix[x + 1] = prefix[x] + rect[(y * 8192 + x) * 4 + c];
                for (int x = 0; x < 8192; x++) {
                    int lo = std::max(x - 8000, 0), hi = std::min(x + 8000, 8191);
                    want[(y * 8192 + x) * 4 + c] = uint8_t((prefix[hi + 1] - prefix[lo]) / (hi - lo + 1));
                }
            }
        // The radius reaches past both rows, so the vertical pass averages the two rows and they
        // come out equal.
        if (code == FILTER_BOX_BLUR) want = NaiveBoxPass(want, 8192, 2, 8000, false, 0, 4);
        EXPECT_TRUE(SameRect(out, want)) << code;
    }
}

TEST(FilterPixels, BlurCornerAveragesOverRadiusPlusOneSquare) {
    Img s(6, 6);
    std::fill(s.px.begin(), s.px.end(), 0);
    // Only the pixel at (1, 1) is lit: the corner (0, 0) with radius 1 sees a 2 x 2 window.
    s.px[(1 * 6 + 1) * 4] = 200;
    auto out = Out(6, 6);
    ASSERT_EQ(RunFilterPixels(FILTER_BOX_BLUR, s.src(), out.data(), 0, 0, 5, 5, 1, 0, 0, nullptr), 0);
    // Horizontal: row 1 columns 0..2 become 100, 66, 66; vertical over 2 rows at the corner.
    EXPECT_EQ(out[0], 200 / 2 / 2);
}

TEST(FilterPixels, PerPixelColourFiltersMatchDefinitions) {
    const Img s(13, 9, 11);
    const int32_t l = 1, t = 2, r = 11, b = 7, rw = r - l + 1, rh = b - t + 1;
    // Compares one filter with a formula for each pixel. ref gets the source pixel and its image
    // coordinates, not its position in the rectangle, which mirror and flip need. A failing ASSERT
    // leaves only this lambda, so the later filters are still checked.
    auto check = [&](int32_t code, int32_t p1, auto ref) {
        auto out = Out(rw, rh);
        ASSERT_EQ(RunFilterPixels(code, s.src(), out.data(), l, t, r, b, p1, 0, 0, nullptr), 0);
        for (int32_t j = 0; j < rh; j++)
            for (int32_t i = 0; i < rw; i++) {
                uint8_t want[4];
                ref(s.at(l + i, t + j), want, l + i, t + j);
                ASSERT_EQ(0, std::memcmp(out.data() + (size_t(j) * rw + i) * 4, want, 4))
                    << "code " << code << " p1 " << p1 << " at " << i << "," << j;
            }
    };
    for (int32_t p1 : {0, 64, 128, 200, 256}) {
        check(FILTER_BRIGHTNESS, p1, [p1](const uint8_t* s, uint8_t* o, int, int) {
            // 128 is neutral: 200 adds 72, 0 subtracts 128, and the sum is clamped.
            for (int c = 0; c < 3; c++) o[c] = C255(s[c] + p1 - 128);
            o[3] = s[3];
        });
        check(FILTER_SATURATION, p1, [p1](const uint8_t* s, uint8_t* o, int, int) {
            int m = (s[0] + s[1] + s[2]) / 3;
            std::memcpy(o, s, 4);
            if (p1 < 128) {
                // Below 128 each channel moves towards the mean, and at 0 all three reach it. For
                // 200, 100, 60 the mean is 120, so setting 64 takes 200 to 200 - 40 = 160.
                for (int c = 0; c < 3; c++) o[c] = uint8_t(s[c] + (((m - s[c]) * (128 - p1)) >> 7));
                return;
            }
            int k = p1 - 128;
            // One strength serves all three channels, lowered until none leaves 0..255. For 200,
            // 100, 60 at 256, k is 128 and the first channel would reach 280, so the strength
            // drops to (55 << 7) / 80 = 88. The result is 255, 86, 18.
            int lowered = k;
            for (int c = 0; c < 3; c++) {
                int v = s[c], d = v - m, t = v + ((k * d) >> 7);
                // d cannot be zero here: a channel passes 255 only when it is above the mean, and
                // falls below 0 only when it is under it.
                if (t > 255) lowered = std::min(lowered, ((255 - v) << 7) / d);
                if (t < 0) lowered = std::min(lowered, (-(v << 7)) / d);
            }
            for (int c = 0; c < 3; c++) {
                int v = s[c] + ((lowered * (s[c] - m)) >> 7);
                // Checks the reference itself, so the cast to a byte cannot hide a wrapped value.
                ASSERT_GE(v, 0);
                ASSERT_LE(v, 255);
                o[c] = uint8_t(v);
            }
        });
    }
    for (uint32_t bal : {0x808080u, 0x000000u, 0xFFFFFFu, 0x20C0F0u}) {
        check(FILTER_COLOUR_BALANCE, int32_t(bal), [bal](const uint8_t* s, uint8_t* o, int, int) {
            for (int c = 0; c < 3; c++) {
                // Byte c of the setting steers channel c, with 128 as neutral. At most one of up
                // and down is non-zero.
                int v = (bal >> (8 * c)) & 255, up = std::max(v - 128, 0), down = std::max(128 - v, 0);
                // up moves the channel towards 255 and down towards 0. With 0xC0, up is 64 and a
                // channel of 100 gains (155 * 64) >> 7 = 77. A setting of 0 gives 0, but 0xFF
                // lifts a channel of 0 only to 253.
                o[c] = uint8_t(s[c] + (((255 - s[c]) * up) >> 7) - ((s[c] * down) >> 7));
            }
            o[3] = s[3];
        });
    }
    check(FILTER_NEGATIVE, 0, [](const uint8_t* s, uint8_t* o, int, int) {
        for (int c = 0; c < 3; c++) o[c] = uint8_t(255 - s[c]);
        o[3] = s[3];
    });
    check(FILTER_SEPIA, 0, [](const uint8_t* s, uint8_t* o, int, int) {
        // The weights add up to 1024 and the shift multiplies by 1024 again, so Y is the
        // brightness times 1048576. A grey of 128 gives 83, 127, 145 after the offsets; black
        // would make the first channel negative and relies on the clamp.
        int Y = (117 * s[0] + 601 * s[1] + 306 * s[2]) << 10;
        o[0] = C255((Y - 46347025) / 1048576);
        o[1] = C255((Y - 287585) / 1048576);
        o[2] = C255((Y + 18748416) / 1048576);
        o[3] = s[3];
    });
    // Column x takes column 12 - x, which maps the rectangle's columns 1..11 onto each other.
    check(FILTER_MIRROR, 0, [&s](const uint8_t*, uint8_t* o, int x, int y) { std::memcpy(o, s.at(s.w - 1 - x, y), 4); });
    // Rows turn over inside the rectangle and not inside the image: row 2 takes row 7, where the
    // whole image of 9 rows would give row 6.
    check(FILTER_FLIP, 0, [&](const uint8_t*, uint8_t* o, int x, int y) { std::memcpy(o, s.at(x, b - (y - t)), 4); });
    check(FILTER_COPY, 0, [](const uint8_t* sp, uint8_t* o, int, int) { std::memcpy(o, sp, 4); });
}

TEST(FilterPixels, NeutralSettingsLeaveEveryPixelAndNegativeTwiceRestores) {
    const Img s(9, 7, 5);
    // Scatter makes p1 / 2 passes, so 0 and 1 both make none. A mosaic of size 1 averages each
    // pixel with itself.
    for (auto [code, p1] : {std::pair{FILTER_BRIGHTNESS, 128}, {FILTER_SATURATION, 128}, {FILTER_COLOUR_BALANCE, 0x808080},
                            {FILTER_MOSAIC, 1}, {FILTER_SCATTER, 1}, {FILTER_SCATTER, 0}}) {
        auto out = Out(9, 7);
        ASSERT_EQ(RunFilterPixels(code, s.src(), out.data(), 0, 0, 8, 6, p1, 0, 0, nullptr), 0);
        EXPECT_TRUE(SameRect(out, RectCopy(s, 0, 0, 8, 6))) << "code " << code;
    }
    auto once = Out(9, 7);
    RunFilterPixels(FILTER_NEGATIVE, s.src(), once.data(), 0, 0, 8, 6, 0, 0, 0, nullptr);
    Img mid(9, 7);
    std::copy(once.begin(), once.end(), mid.px.begin());
    auto twice = Out(9, 7);
    RunFilterPixels(FILTER_NEGATIVE, mid.src(), twice.data(), 0, 0, 8, 6, 0, 0, 0, nullptr);
    EXPECT_TRUE(SameRect(twice, RectCopy(s, 0, 0, 8, 6)));
}

TEST(FilterPixels, ThresholdAndFillsChangeOnlyTheRectangleOfAWholeCopy) {
    Img s(8, 6, 9);
    for (int32_t level : {0, 100, 256}) {
        std::vector<uint8_t> img(s.px);
        // Source and output are the same buffer, so the filter must work in place and address
        // pixels by their image position.
        FilterSource src{img.data(), 8, 6, false};
        ASSERT_EQ(RunFilterPixels(FILTER_THRESHOLD, src, img.data(), 2, 1, 5, 4, level, 0, 0, nullptr), 0);
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 8; x++) {
                const uint8_t* o = img.data() + (y * 8 + x) * 4;
                const uint8_t* p = s.at(x, y);
                if (x >= 2 && x <= 5 && y >= 1 && y <= 4) {
                    // Compares the sum with three times the level, which avoids rounding a mean.
                    // Level 0 makes every pixel white, and level 256 none, since 3 * 255 = 765 is
                    // less than 768.
                    uint8_t v = p[0] + p[1] + p[2] >= 3 * level ? 255 : 0;
                    ASSERT_EQ(o[0], v);
                    ASSERT_EQ(o[1], v);
                    ASSERT_EQ(o[2], v);
                    if (level == 0) { ASSERT_EQ(v, 255); }
                    if (level == 256) { ASSERT_EQ(v, 0); }
                } else {
                    ASSERT_EQ(0, std::memcmp(o, p, 4));
                }
                ASSERT_EQ(o[3], p[3]);
            }
    }
    // wantFlag is the has-alpha result. It is 0 only when alpha 255 covers the whole image, and 1
    // when the fill is partial or writes a lower alpha; the opaque colour fill gives -1. The pixel
    // column is unused for FILL_ALPHA, whose result depends on the original colours.
    struct Case { int32_t mode; uint32_t p1; bool whole; int32_t wantFlag; uint32_t pixel; } cases[] = {
        {FILL_OPAQUE_COLOUR, 0x12345678u, false, -1, 0xFF345678u},
        {FILL_ALPHA, 0x000000FFu, true, 0, 0},
        {FILL_ALPHA, 0x000000FFu, false, 1, 0},
        {FILL_ALPHA, 0x00000010u, true, 1, 0},
        {FILL_COLOUR_ALPHA, 0xFF102030u, true, 0, 0xFF102030u},
        {FILL_COLOUR_ALPHA, 0x80102030u, false, 1, 0x80102030u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> img(s.px);
        FilterSource src{img.data(), 8, 6, false};
        // 99 is none of the expected results, so a fill that never wrote the flag would be caught.
        int32_t flag = 99;
        const int32_t l = c.whole ? 0 : 1, t = c.whole ? 0 : 1, r = c.whole ? 7 : 3, b = c.whole ? 5 : 2;
        ASSERT_EQ(RunFilterPixels(FILTER_FILL, src, img.data(), l, t, r, b, int32_t(c.p1), 0, c.mode, &flag), 0);
        EXPECT_EQ(flag, c.wantFlag) << "mode " << c.mode;
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 8; x++) {
                uint32_t got, orig;
                std::memcpy(&got, img.data() + (y * 8 + x) * 4, 4);
                std::memcpy(&orig, s.at(x, y), 4);
                const bool inside = x >= l && x <= r && y >= t && y <= b;
                uint32_t want = orig;
                // An alpha fill keeps the colours and takes the low byte of p1 as alpha. The other
                // modes replace the whole pixel.
                if (inside) want = c.mode == FILL_ALPHA ? (orig & 0x00FFFFFFu) | (c.p1 << 24) : c.pixel;
                ASSERT_EQ(got, want) << "mode " << c.mode << " at " << x << "," << y;
            }
    }
}

TEST(FilterPixels, MosaicAveragesBlocksAlignedOnTheCentre) {
    const Img s(11, 7, 21);
    const int32_t n = 3;
    auto out = Out(11, 7);
    ASSERT_EQ(RunFilterPixels(FILTER_MOSAIC, s.src(), out.data(), 0, 0, 10, 6, n, 0, 0, nullptr), 0);
    // Centre column (10 + 1) / 2 = 5: edges at 2, 5, 8 (strip 0..1 first); rows: centre 3, edges 0, 3, 6.
    const std::vector<std::pair<int, int>> xs = {{0, 2}, {2, 5}, {5, 8}, {8, 11}}, ys = {{0, 3}, {3, 6}, {6, 7}};
    for (auto [y0, y1] : ys)
        for (auto [x0, x1] : xs) {
            int sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    for (int c = 0; c < 3; c++) sum[c] += s.at(x, y)[c];
            // Blocks cut off by the image edge divide by their own size: the one at the bottom
            // left has 2 pixels, a full one 9. Alpha is not averaged and stays per pixel.
            const int count = (y1 - y0) * (x1 - x0);
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) {
                    const uint8_t* o = out.data() + (y * 11 + x) * 4;
                    for (int c = 0; c < 3; c++) ASSERT_EQ(o[c], sum[c] / count) << x << "," << y;
                    ASSERT_EQ(o[3], s.at(x, y)[3]);
                }
        }
}

TEST(FilterPixels, ScatterSwapsColoursWithinBlocksFollowingTheRandomSequence) {
    const Img s(7, 6, 4);
    const int32_t p1 = 5;  // two passes
    // The filter draws from std::rand, so the same seed is set again before the reference runs.
    // Both must then visit the blocks in the same order with one draw each, or all later blocks
    // differ.
    std::srand(1234);
    auto out = Out(7, 6);
    ASSERT_EQ(RunFilterPixels(FILTER_SCATTER, s.src(), out.data(), 0, 0, 6, 5, p1, 0, 0, nullptr), 0);
    // Reference with the same sequence.
    std::srand(1234);
    std::vector<uint8_t> ref = RectCopy(s, 0, 0, 6, 5);
    auto block = [&](int x, int y) {
        uint8_t* p[4] = {&ref[(y * 7 + x) * 4], &ref[(y * 7 + x + 1) * 4], &ref[((y + 1) * 7 + x) * 4],
                         &ref[((y + 1) * 7 + x + 1) * 4]};
        // The four colours are saved first because the writes below overwrite pixels that are
        // still to be read.
        uint8_t old[4][3];
        for (int k = 0; k < 4; k++) std::memcpy(old[k], p[k], 3);
        // Four pixels can be arranged in 24 ways, and one draw picks the arrangement. Only three
        // bytes per pixel move, so alpha stays in place.
        const uint8_t* order = SCATTER_ORDER[std::rand() % 24];
        for (int k = 0; k < 4; k++) std::memcpy(p[k], old[order[k]], 3);
    };
    for (int k = 0; k < p1 / 2; k++) {
        // Pass k starts at (k, k) and steps by 2. The limits 5 and 6 are one less than the height
        // and width, which leaves room for the right and lower neighbours. Pass 0 uses columns 0,
        // 2, 4.
        for (int b = 0; k + 2 * b < 5; b++)
            for (int a = 0; k + 2 * a < 6; a++) block(k + 2 * a, k + 2 * b);
        // The second sweep runs backwards from the lower right: pass 0 uses columns 5, 3, 1 and
        // pass 1 uses 4, 2, 0. The rows start at 4 in both passes.
        for (int b = 0; 5 - 1 - 2 * b >= k; b++)
            for (int a = 0; k + 2 * a < 6; a++) block(6 - 1 - k - 2 * a, 5 - 1 - 2 * b);
    }
    EXPECT_TRUE(SameRect(out, ref));
    // Alpha never moves.
    for (int i = 0; i < 7 * 6; i++) ASSERT_EQ(out[i * 4 + 3], s.px[i * 4 + 3]);
}

TEST(FilterPixels, WavesReadClampedRowsAndColumnsOfTheRectangle) {
    const Img s(16, 12, 8);
    const int32_t l = 3, t = 2, r = 13, b = 10, rw = r - l + 1, rh = b - t + 1;
    // Converts degrees to radians, so the row or column number plus the phase is an angle in
    // degrees.
    const double K = 0.0174532924;
    for (int32_t code : {FILTER_WAVE_H, FILTER_WAVE_V, FILTER_WAVE_HV}) {
        // Covers no shift, a negative amplitude with a phase past a full turn, and an amplitude
        // far larger than the rectangle.
        for (auto [amp, phase] : {std::pair{0, 0}, {4, 30}, {-7, 400}, {100, 0}}) {
            auto out = Out(rw, rh);
            ASSERT_EQ(RunFilterPixels(code, s.src(), out.data(), l, t, r, b, amp, phase, 0, nullptr), 0);
            for (int j = 0; j < rh; j++)
                for (int i = 0; i < rw; i++) {
                    const int x = l + i, y = t + j;
                    // The angle uses the image row, not the row in the rectangle, and the cast
                    // drops the fraction towards zero. With amplitude 4 and phase 30, row 2 gives
                    // 4 * sin(32 degrees) = 2.12, a shift of 2 columns.
                    const int64_t h = code != FILTER_WAVE_V ? int64_t(amp * std::sin((y + phase) * K)) : 0;
                    const int64_t v = code != FILTER_WAVE_H ? int64_t(amp * std::cos((x + phase) * K)) : 0;
                    // Reads past an edge repeat the rectangle's own border pixel, even where the
                    // image goes on beyond it.
                    const int64_t sx = std::clamp<int64_t>(x + h, l, r), sy = std::clamp<int64_t>(y + v, t, b);
                    ASSERT_EQ(0, std::memcmp(out.data() + (j * rw + i) * 4, s.at(sx, sy), 4))
                        << code << " amp " << amp << " at " << i << "," << j;
                }
            if (amp == 0) { EXPECT_TRUE(SameRect(out, RectCopy(s, l, t, r, b))); }
        }
    }
}

TEST(FilterPixels, SwirlOfZeroIsACopyAndEveryReadStaysInTheRectangle) {
    const Img s(15, 10, 2);
    const int32_t l = 2, t = 1, r = 12, b = 8, rw = r - l + 1, rh = b - t + 1;
    auto out = Out(rw, rh);
    ASSERT_EQ(RunFilterPixels(FILTER_SWIRL, s.src(), out.data(), l, t, r, b, 0, 0, 0, nullptr), 0);
    EXPECT_TRUE(SameRect(out, RectCopy(s, l, t, r, b)));
    // A strong swirl: every output pixel is some pixel of the rectangle.
    const std::vector<uint8_t> rect = RectCopy(s, l, t, r, b);
    // Angles are in tenths of a degree: 900 is a quarter turn and -3600 a full turn back. The
    // largest int checks that an extreme angle still reads inside the rectangle.
    for (int32_t angle : {900, -3600, 2147483647}) {
        ASSERT_EQ(RunFilterPixels(FILTER_SWIRL, s.src(), out.data(), l, t, r, b, angle, 0, 0, nullptr), 0);
        for (int k = 0; k < rw * rh; k++) {
            bool found = false;
            // Looks for the same four bytes anywhere in the rectangle; it does not check which
            // pixel the swirl picked.
            for (int m = 0; m < rw * rh && !found; m++) found = std::memcmp(&out[k * 4], &rect[m * 4], 4) == 0;
            ASSERT_TRUE(found) << "pixel " << k << " angle " << angle;
        }
    }
    // 90 degrees at the centre distance 0: the centre pixel maps to itself.
    ASSERT_EQ(RunFilterPixels(FILTER_SWIRL, s.src(), out.data(), l, t, r, b, 900, 0, 0, nullptr), 0);
    EXPECT_EQ(0, std::memcmp(&out[((rh / 2) * rw + rw / 2) * 4], s.at(l + rw / 2, t + rh / 2), 4));
}

// ---- On layers --------------------------------------------------------------------------------

class FilterLayers : public LayerScene {
protected:
    void SetUp() override { SetUpScene(64, 48); }
};

TEST_F(FilterLayers, InPlaceWithARectangleCropsTheSourceToTheFilteredRectangle) {
    Layer* s = AddLayer("W0/s", 0, 0, 20, 10, 1);
    // Copied first, because the in-place filter changes the layer's own pixels and size.
    std::vector<uint8_t> before(s->pixels, s->pixels + 20 * 10 * 4);
    ObjectNode* node = Find("W0/s", 0);
    ASSERT_EQ(ApplyLayerFilter(FILTER_BRIGHTNESS, node, nullptr, 4, 2, 9, 5, 200, 0, 0, 0), 0);
    ASSERT_EQ(s->width, 6);
    ASSERT_EQ(s->height, 4);
    // Output (0, 0) comes from source (4, 2), and brightness 200 adds 200 - 128 = 72.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(s->pixels[(y * 6 + x) * 4 + c], C255(before[((y + 2) * 20 + x + 4) * 4 + c] + 72));
    // Whole image without a rectangle: same size, every pixel changed in place.
    ASSERT_EQ(ApplyLayerFilter(FILTER_NEGATIVE, node, nullptr, 0, 0, 5, 3, 0, 0, 0, 0), 0);
    EXPECT_EQ(s->width, 6);
    EXPECT_EQ(s->height, 4);
}

TEST_F(FilterLayers, IntoATargetLeavesTheSourceAndCopiesFlags) {
    Layer* s = AddLayer("W0/s", 5, 6, 12, 8, 1, false, 3, true);
    Layer* t = AddLayer("W0/t", 0, 0, 3, 3, 2);
    s->opacity = 100;
    s->blendMode = 5;
    std::vector<uint8_t> before(s->pixels, s->pixels + 12 * 8 * 4);
    // Columns 2 to 7 and rows 1 to 6 are inclusive, so the 3 x 3 target must grow to 6 x 6.
    ASSERT_EQ(ApplyLayerFilter(FILTER_COPY_ATTRIBUTES, Find("W0/s", 0), Find("W0/t", 0), 2, 1, 7, 6, 0, 0, 1, 0), 0);
    EXPECT_EQ(t->width, 6);
    EXPECT_EQ(t->height, 6);
    EXPECT_EQ(t->opacity, 100);
    EXPECT_EQ(t->blendMode, 5);
    EXPECT_EQ(t->x, 5);
    EXPECT_EQ(t->hasAlpha, 1);
    // Compares the first output row only, which is source row 1 from column 2.
    EXPECT_EQ(0, std::memcmp(t->pixels, &before[(1 * 12 + 2) * 4], 6 * 4));
    EXPECT_EQ(0, std::memcmp(s->pixels, before.data(), before.size()));
    // Threshold into a target: the whole source is copied and only the rectangle changes.
    ASSERT_EQ(ApplyLayerFilter(FILTER_THRESHOLD, Find("W0/s", 0), Find("W0/t", 0), 0, 0, 0, 0, 128, 0, 1, 0), 0);
    EXPECT_EQ(t->width, 12);
    EXPECT_EQ(t->height, 8);
    // Skips the first pixel, the only one inside the rectangle; everything after it must be a
    // plain copy.
    EXPECT_EQ(0, std::memcmp(t->pixels + 4, before.data() + 4, 12 * 8 * 4 - 4));
}

TEST_F(FilterLayers, FillAlphaOverTheWholeImageClearsHasAlphaAndPartSetsIt) {
    Layer* s = AddLayer("W0/s", 0, 0, 10, 10, 1, false, 3, true);
    ObjectNode* node = Find("W0/s", 0);
    ASSERT_EQ(ApplyLayerFilter(FILTER_FILL, node, nullptr, 0, 0, 9, 9, 255, 0, 0, FILL_ALPHA), 0);
    EXPECT_EQ(s->hasAlpha, 0);
    // Columns 0 to 4 cover half the image. The flag goes back to 1 although the alpha written is
    // 255, because a partial fill says nothing about the remaining pixels.
    ASSERT_EQ(ApplyLayerFilter(FILTER_FILL, node, nullptr, 0, 0, 4, 9, 255, 0, 0, FILL_ALPHA), 0);
    EXPECT_EQ(s->hasAlpha, 1);
    EXPECT_EQ(s->width, 10);  // fills never crop
    // Into a target: the target's flag follows the fill, the source keeps its own.
    AddLayer("W0/t", 0, 0, 2, 2, 2);
    // Set so that the source's flag differs from the 0 expected on the target, which shows that
    // the fill changed only the target.
    s->hasAlpha = 1;
    ASSERT_EQ(ApplyLayerFilter(FILTER_FILL, node, Find("W0/t", 0), 0, 0, 9, 9, 0xFF000000, 0, 1, FILL_COLOUR_ALPHA), 0);
    EXPECT_EQ(NodeLayer(Find("W0/t", 0))->hasAlpha, 0);
    EXPECT_EQ(s->hasAlpha, 1);
}

TEST_F(FilterLayers, HostileRectanglesAndParametersStayInsideTheImage) {
    Layer* s = AddLayer("W0/s", 0, 0, 9, 7, 1);
    ObjectNode* node = Find("W0/s", 0);
    // Reversed rectangle: nothing happens.
    ASSERT_EQ(ApplyLayerFilter(FILTER_BOX_BLUR, node, nullptr, 6, 0, 2, 6, 3, 0, 0, 0), 0);
    EXPECT_EQ(s->width, 9);
    for (int32_t code : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 19, 20, 21, 22, 23, 24, 27, 29, 37, 38, 39}) {
        // Gives the layer its 9 x 7 size again, since the filter before may have cropped it.
        AllocLayerPixels(s, 9, 7);
        // The edges lie far outside the image, up to the 64-bit limits, and the parameters are at
        // the 32-bit limits. The call must succeed and leave a width from 1 to 9.
        ASSERT_EQ(ApplyLayerFilter(code, node, nullptr, -100000, INT64_MIN, INT64_MAX, 100000, INT32_MAX, INT32_MIN, 0, 3), 0)
            << code;
        EXPECT_GE(s->width, 1);
        EXPECT_LE(s->width, 9);
        AllocLayerPixels(s, 9, 7);
        // Now the rectangle is exactly the image and the two parameters swap their extremes, so
        // each one is tried at both ends.
        ASSERT_EQ(ApplyLayerFilter(code, node, nullptr, 0, 0, 8, 6, INT32_MIN, INT32_MAX, 0, 1), 0) << code;
    }
    // Unknown codes change nothing.
    ASSERT_EQ(ApplyLayerFilter(13, node, nullptr, 0, 0, 3, 3, 0, 0, 0, 0), 0);
    EXPECT_EQ(s->width, 9);
}

}  // namespace
