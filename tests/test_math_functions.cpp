// The random generator, CRC-32 against zlib, the math functions at their domain edges and the
// camera projection.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "files/pack_entry.h"
#include "script/math_commands_functions.h"
#include "script/random.h"

// Checks number routines against outside references: known generator outputs, zlib, the standard
// math functions and camera positions worked out by hand. The generator keeps one global state,
// which SeedRandom restarts and both NextRandom and RandomInRange advance. Tests that compare
// sequences therefore seed again before each replay. The math and camera calls take their inputs
// as arguments, and the camera tests build up one parameter record step by step.
TEST(MathRandom, ReferenceSeedGivesPublishedSequence) {
    SeedRandom(5489u);
    EXPECT_EQ(NextRandom(), 3499211612u);
    EXPECT_EQ(NextRandom(), 581869302u);
    EXPECT_EQ(NextRandom(), 3890346734u);
    // The 10000th draw of the reference seed, as every MT19937 implementation publishes it.
    SeedRandom(5489u);
    uint32_t v = 0;
    // Keeps only the last value; the count starts from the fresh seed, so the three draws checked
    // above are not part of the 10000.
    for (int i = 0; i < 10000; i++) v = NextRandom();
    EXPECT_EQ(v, 4123659995u);
}

TEST(MathRandom, SameSeedReplaysSequenceAndOtherSeedDiffers) {
    SeedRandom(12345u);
    // 700 draws go past the 624 words of MT19937 state, so the replay also covers the step that
    // regenerates the state.
    uint32_t a[700];
    for (uint32_t& x : a) x = NextRandom();
    SeedRandom(12345u);
    for (uint32_t x : a) ASSERT_EQ(NextRandom(), x);
    SeedRandom(12346u);
    int same = 0;
    for (uint32_t x : a) same += NextRandom() == x;
    // Two unrelated 32-bit sequences may agree by chance at some position, so a couple of matches
    // are tolerated.
    EXPECT_LT(same, 3);
}

TEST(MathRandom, RangeIncludesBothEndsInEitherOrder) {
    SeedRandom(1u);
    // Indexed by the drawn value itself, so entry 0 stays unused; the ASSERTs below stop the test
    // before a bad value could index outside the array.
    bool seen[6] = {};
    for (int i = 0; i < 2000; i++) {
        int64_t r = RandomInRange(5, 1);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 5);
        seen[r] = true;
    }
    for (int k = 1; k <= 5; k++) EXPECT_TRUE(seen[k]) << k;
    // Equal ends give a span of 1, and any draw modulo 1 is 0.
    for (int i = 0; i < 50; i++) EXPECT_EQ(RandomInRange(3, 3), 3);
    for (int i = 0; i < 50; i++) {
        int64_t r = RandomInRange(-10, -8);
        EXPECT_GE(r, -10);
        EXPECT_LE(r, -8);
    }
}

TEST(MathRandom, RangeIsLowEndPlusDrawModuloSpan) {
    SeedRandom(777u);
    // Takes the raw draws first, then seeds again so that the two range calls consume the same d1
    // and d2, one draw each.
    const uint32_t d1 = NextRandom(), d2 = NextRandom();
    SeedRandom(777u);
    // The span counts both ends: 1000 - 10 + 1 = 991. Swapped ends still add to the low end, 10.
    EXPECT_EQ(RandomInRange(10, 1000), 10 + int64_t(d1 % 991));
    EXPECT_EQ(RandomInRange(1000, 10), 10 + int64_t(d2 % 991));
}

TEST(MathRandom, WholeRangeNeitherDividesByZeroNorOverflows) {
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    SeedRandom(9u);
    const uint32_t d = NextRandom();
    SeedRandom(9u);
    // The full span is 2^64, which wraps to 0 in 64 bits and cannot be a divisor. A 32-bit draw is
    // below that span anyway, so it is added unreduced.
    EXPECT_EQ(RandomInRange(lo, hi), lo + int64_t(d));
    SeedRandom(9u);
    // The span here is 2^63 + 1, too large for a signed 64-bit value, though not for an unsigned
    // one.
    const int64_t r = RandomInRange(hi, -1);
    EXPECT_GE(r, -1);
}

TEST(MathCrc32, MatchesZlibOnTextsAndBytes) {
    EXPECT_EQ(Crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(Crc32("", 0), 0u);
    // The last text has bytes above 0x7F, which would give negative table indexes if char were
    // taken as signed.
    const char* texts[] = {"a", "The quick brown fox jumps over the lazy dog", "\x82\xa0\x82\xa2\x82\xa4"};
    for (const char* t : texts) {
        const size_t n = std::strlen(t);
        EXPECT_EQ(Crc32(t, n), uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(t), uInt(n)))) << t;
    }
    std::string big(100000, '\0');
    // The shifted term changes every 128 bytes, so the data does not simply repeat with the
    // 256-byte period of i * 131.
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 131 + (i >> 7));
    EXPECT_EQ(Crc32(big.data(), big.size()),
              uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(big.data()), uInt(big.size()))));
}

TEST(MathFunctions, ValuesAndOrder) {
    EXPECT_DOUBLE_EQ(ComputeMathFunction(MATH_POW, 2, 0.5), 1.4142135623730951);
    EXPECT_EQ(ComputeMathFunction(MATH_SIN, 0.5, 0), std::sin(0.5));
    EXPECT_EQ(ComputeMathFunction(MATH_TANH, 0.5, 0), std::tanh(0.5));
    EXPECT_DOUBLE_EQ(ComputeMathFunction(MATH_LOG10, 1000, 0), 3.0);
    EXPECT_DOUBLE_EQ(ComputeMathFunction(MATH_EXP, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(ComputeMathFunction(MATH_ABS, -2.5, 0), 2.5);
    // atan2: x is the vertical coordinate, y the horizontal one.
    EXPECT_DOUBLE_EQ(ComputeMathFunction(MATH_ATAN2, 1, 0), M_PI / 2);
    EXPECT_DOUBLE_EQ(ComputeMathFunction(MATH_ATAN2, 0, -1), M_PI);
    EXPECT_DOUBLE_EQ(ComputeMathFunction(MATH_ATAN2, -1, -1), -3 * M_PI / 4);
    // MATH_RANDOM gives 0 here, which is not even within 1 to 2, so a caller cannot get a random
    // number this way.
    EXPECT_EQ(ComputeMathFunction(MATH_RANDOM, 1, 2), 0.0);
    // The array's order is part of what is tested: an entry inserted ahead of these positions
    // would shift them and fail.
    EXPECT_EQ(kMathFunctionOrder[0], MATH_SIN);
    EXPECT_EQ(kMathFunctionOrder[2], MATH_TAN);
    EXPECT_EQ(kMathFunctionOrder[9], MATH_ATAN2);
}

TEST(MathFunctions, DomainEdgesGiveIeeeResults) {
    EXPECT_TRUE(std::isnan(ComputeMathFunction(MATH_SQRT, -1, 0)));
    EXPECT_TRUE(std::isnan(ComputeMathFunction(MATH_ASIN, 2, 0)));
    EXPECT_TRUE(std::isnan(ComputeMathFunction(MATH_ACOS, -1.0000001, 0)));
    EXPECT_TRUE(std::isnan(ComputeMathFunction(MATH_LOG, -1, 0)));
    EXPECT_EQ(ComputeMathFunction(MATH_LOG, 0, 0), -HUGE_VAL);
    EXPECT_EQ(ComputeMathFunction(MATH_LOG10, 0, 0), -HUGE_VAL);
    // e^1000 is beyond the largest double, about 1.8e308, so it becomes infinity, while e^-1000
    // underflows to 0.
    EXPECT_EQ(ComputeMathFunction(MATH_EXP, 1000, 0), HUGE_VAL);
    EXPECT_EQ(ComputeMathFunction(MATH_EXP, -1000, 0), 0.0);
    EXPECT_EQ(ComputeMathFunction(MATH_SINH, 1000, 0), HUGE_VAL);
    EXPECT_EQ(ComputeMathFunction(MATH_COSH, -1000, 0), HUGE_VAL);
    // Dividing exponentials would give infinity over infinity, a NaN; the expected result is the
    // limit, 1.
    EXPECT_EQ(ComputeMathFunction(MATH_TANH, 1e300, 0), 1.0);
    EXPECT_EQ(ComputeMathFunction(MATH_POW, 0, -1), HUGE_VAL);
    // A negative base with a fractional exponent is NaN, not the real cube root -2.
    EXPECT_TRUE(std::isnan(ComputeMathFunction(MATH_POW, -8, 1.0 / 3)));
    EXPECT_EQ(ComputeMathFunction(MATH_POW, 10, 400), HUGE_VAL);
    EXPECT_EQ(ComputeMathFunction(MATH_ASIN, 1, 0), M_PI / 2);
    EXPECT_EQ(ComputeMathFunction(MATH_ATAN2, 0, 0), 0.0);
    // For so large an argument only the range of the sine is checked, not its exact value.
    const double s = ComputeMathFunction(MATH_SIN, 1e300, 0);
    EXPECT_TRUE(s >= -1 && s <= 1);
    EXPECT_TRUE(std::isnan(ComputeMathFunction(MATH_SIN, HUGE_VAL, 0)));
}

TEST(MathCamera, FlatProjection) {
    CameraParams p;
    p.i[7] = 1;
    p.r[13] = 100;
    p.r[18] = 10;
    p.r[16] = 50;
    p.r[14] = 20;
    p.r[19] = 4;
    p.r[17] = 25;
    CameraResult c = ProjectCamera(p);
    // x = 100 - 10 * 50 / 100 = 95, and y = 20 - 4 * 25 / 100 = 19; the scales are r[16] and r[17]
    // unchanged.
    EXPECT_DOUBLE_EQ(c.x, 95);
    EXPECT_DOUBLE_EQ(c.y, 19);
    EXPECT_DOUBLE_EQ(c.scaleX, 50);
    EXPECT_DOUBLE_EQ(c.scaleY, 25);
}

TEST(MathCamera, OriginOnlyAndZoomForms) {
    CameraParams p;
    p.i[5] = 640;
    p.i[6] = 480;
    CameraResult c = ProjectCamera(p);
    // With the other fields left at their defaults, the result is half of 640 and half of 480.
    EXPECT_DOUBLE_EQ(c.x, 320);
    EXPECT_DOUBLE_EQ(c.y, 240);
    EXPECT_DOUBLE_EQ(c.scaleX, 0);
    EXPECT_DOUBLE_EQ(c.scaleY, 0);

    // Zoom: R[27] = 100 doubles both factors; distinct identifiers add the layer's own terms.
    p.r[27] = 100;
    p.r[16] = 100;
    p.r[17] = 100;
    p.r[20] = 100;
    p.r[21] = 100;
    p.r[13] = 10;
    p.r[14] = 20;
    p.r[6] = 3;
    p.i[1] = 1;
    c = ProjectCamera(p);
    // k1 = k2 = 2: x = 320 + 2 * 3 + 2 * 10; y = 240 + 2 * 20.
    EXPECT_DOUBLE_EQ(c.x, 346);
    EXPECT_DOUBLE_EQ(c.y, 280);
    EXPECT_DOUBLE_EQ(c.scaleX, 200);
    EXPECT_DOUBLE_EQ(c.scaleY, 200);

    // The offset form takes its factor from R[24] and adds R[22], R[25].
    p.i[4] = 1;
    p.r[24] = 100;  // k2 = 2^((100 - 100) / 100) = 1
    p.r[22] = 5;
    p.r[25] = 1;
    c = ProjectCamera(p);
    // The record still holds the zoom values: 6 is 2 * 3 with the old factor k1 = 2, and 15 - 1 is
    // r[13] + r[22] - r[25], giving x = 340.
    EXPECT_DOUBLE_EQ(c.x, 320 + 6 + 1 * (15 - 1));
    EXPECT_DOUBLE_EQ(c.y, 240 + 1 * 20);
    EXPECT_DOUBLE_EQ(c.scaleX, 100);
}
