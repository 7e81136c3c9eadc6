// The random generator, CRC-32 against zlib, the math functions at their domain edges and the
// camera projection.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "files/pack_entry.h"
#include "script/math_commands_functions.h"
#include "script/random.h"

// Checks the numeric helpers against outside references: published generator outputs, zlib's
// crc32, the C library and projections worked out by hand. The generator keeps one shared state,
// so each random test seeds it before drawing and seeds it again when it needs the same draws
// twice. Math function values go as table rows through ExpectMathCases, which calls
// ComputeMathFunction and compares by the rule in the row. The camera tests fill numbered slots of
// CameraParams, and the second one keeps its slots from stage to stage, so its order matters.
TEST(MathRandom, ReferenceSeedGivesPublishedSequence) {
    SeedRandom(5489u);
    EXPECT_EQ(NextRandom(), 3499211612u);
    EXPECT_EQ(NextRandom(), 581869302u);
    EXPECT_EQ(NextRandom(), 3890346734u);
    // The 10000th draw of the reference seed, as every MT19937 implementation publishes it.
    SeedRandom(5489u);
    uint32_t v = 0;
    // v keeps only the last draw, and the new seed makes that draw 10000 rather than 10003.
    for (int i = 0; i < 10000; i++) v = NextRandom();
    EXPECT_EQ(v, 4123659995u);
}

TEST(MathRandom, SameSeedReplaysSequenceAndOtherSeedDiffers) {
    SeedRandom(12345u);
    // 700 draws exceed the 624-word state of MT19937, so the replay also crosses a point where the
    // state is regenerated.
    uint32_t a[700];
    for (uint32_t& x : a) x = NextRandom();
    SeedRandom(12345u);
    for (uint32_t x : a) ASSERT_EQ(NextRandom(), x);
    SeedRandom(12346u);
    int same = 0;
    for (uint32_t x : a) same += NextRandom() == x;
    // Two different streams can agree by chance at a position, so up to two matches are tolerated.
    EXPECT_LT(same, 3);
}

TEST(MathRandom, RangeIncludesBothEndsInEitherOrder) {
    SeedRandom(1u);
    bool seen[6] = {};
    for (int i = 0; i < 2000; i++) {
        int64_t r = RandomInRange(5, 1);
        // These two must stop the test, because r is used as an index into seen right after.
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 5);
        seen[r] = true;
    }
    for (int k = 1; k <= 5; k++) EXPECT_TRUE(seen[k]) << k;
    // A span of one makes the draw modulo 1 zero, which leaves the low end.
    for (int i = 0; i < 50; i++) EXPECT_EQ(RandomInRange(3, 3), 3);
    for (int i = 0; i < 50; i++) {
        int64_t r = RandomInRange(-10, -8);
        EXPECT_GE(r, -10);
        EXPECT_LE(r, -8);
    }
}

TEST(MathRandom, RangeIsLowEndPlusDrawModuloSpan) {
    SeedRandom(777u);
    const uint32_t d1 = NextRandom(), d2 = NextRandom();
    SeedRandom(777u);
    // The span counts both ends: 1000 - 10 + 1 = 991. Each call uses exactly one draw, so the
    // second call, with its ends swapped, must match d2.
    EXPECT_EQ(RandomInRange(10, 1000), 10 + int64_t(d1 % 991));
    EXPECT_EQ(RandomInRange(1000, 10), 10 + int64_t(d2 % 991));
}

TEST(MathRandom, WholeRangeNeitherDividesByZeroNorOverflows) {
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    SeedRandom(9u);
    const uint32_t d = NextRandom();
    SeedRandom(9u);
    // The full span is 2^64, which wraps to 0 in 64 bits and cannot be a divisor; the draw is then
    // added to the low end unreduced.
    EXPECT_EQ(RandomInRange(lo, hi), lo + int64_t(d));
    SeedRandom(9u);
    // Swapped ends with a span of 2^63 + 1, too large for a signed 64-bit value.
    const int64_t r = RandomInRange(hi, -1);
    EXPECT_GE(r, -1);
}

TEST(MathCrc32, MatchesZlibOnTextsAndBytes) {
    EXPECT_EQ(Crc32("abc", 3), 0x352441C2u);
    // With no bytes the initial and final inversions of CRC-32 cancel, giving 0.
    EXPECT_EQ(Crc32("", 0), 0u);
    // The last text has bytes above 0x7F, which are negative where char is signed and must still
    // count as 0 to 255.
    const char* texts[] = {"a", "The quick brown fox jumps over the lazy dog", "\x82\xa0\x82\xa2\x82\xa4"};
    for (const char* t : texts) {
        const size_t n = std::strlen(t);
        EXPECT_EQ(Crc32(t, n), uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(t), uInt(n)))) << t;
    }
    std::string big(100000, '\0');
    // i * 131 alone repeats after 256 bytes; adding i >> 7 shifts the pattern every 128 bytes.
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 131 + (i >> 7));
    EXPECT_EQ(Crc32(big.data(), big.size()),
              uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(big.data()), uInt(big.size()))));
}

namespace {

// How a case's result is held to its expected value.
enum class MathCheck {
    EXACT,         // bit for bit, as the C library gives it
    DOUBLE_EQ,     // within four units in the last place
    NOT_A_NUMBER,  // any NaN
    WITHIN_ONE,    // anywhere in [-1, 1]: a sine of an argument too large to reduce exactly
};

// want is not read for NOT_A_NUMBER and WITHIN_ONE; such rows put 0 there.
struct MathCase {
    MathFunctionId function;
    double x, y;
    MathCheck check;
    double want;
};

// Failures are recorded without stopping, so one bad row does not hide the rest, and the trace
// names the row at fault.
void ExpectMathCases(const std::vector<MathCase>& cases) {
    for (const MathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << int(c.function) << " (" << c.x << ", " << c.y << ")");
        const double got = ComputeMathFunction(c.function, c.x, c.y);
        switch (c.check) {
        case MathCheck::EXACT: EXPECT_EQ(got, c.want); break;
        case MathCheck::DOUBLE_EQ: EXPECT_DOUBLE_EQ(got, c.want); break;
        // NaN is unequal even to itself, so an equality check could not be used.
        case MathCheck::NOT_A_NUMBER: EXPECT_TRUE(std::isnan(got)) << got; break;
        // NaN fails both comparisons, so it is refused here too.
        case MathCheck::WITHIN_ONE: EXPECT_TRUE(got >= -1 && got <= 1) << got; break;
        }
    }
}

}  // namespace

TEST(MathFunctions, ValuesAndOrder) {
    // The MATH_RANDOM row expects 0, which lies outside 1 to 2: ComputeMathFunction makes no draw
    // for it.
    ExpectMathCases({
        {MATH_POW, 2, 0.5, MathCheck::DOUBLE_EQ, 1.4142135623730951},
        {MATH_SIN, 0.5, 0, MathCheck::EXACT, std::sin(0.5)},
        {MATH_TANH, 0.5, 0, MathCheck::EXACT, std::tanh(0.5)},
        {MATH_LOG10, 1000, 0, MathCheck::DOUBLE_EQ, 3.0},
        {MATH_EXP, 0, 0, MathCheck::DOUBLE_EQ, 1.0},
        {MATH_ABS, -2.5, 0, MathCheck::DOUBLE_EQ, 2.5},
        // atan2: x is the vertical coordinate, y the horizontal one.
        {MATH_ATAN2, 1, 0, MathCheck::DOUBLE_EQ, M_PI / 2},
        {MATH_ATAN2, 0, -1, MathCheck::DOUBLE_EQ, M_PI},
        {MATH_ATAN2, -1, -1, MathCheck::DOUBLE_EQ, -3 * M_PI / 4},
        {MATH_RANDOM, 1, 2, MathCheck::EXACT, 0.0},
    });
    // Pins three positions of the table; inserting a function ahead of one of them would shift it
    // and fail here.
    const std::pair<int, MathFunctionId> order[] = {{0, MATH_SIN}, {2, MATH_TAN}, {9, MATH_ATAN2}};
    for (const auto& [position, function] : order) EXPECT_EQ(MATH_FUNCTION_ORDER[position], function) << position;
}

TEST(MathFunctions, DomainEdgesGiveIeeeResults) {
    // Overflow and poles must come out as infinities and invalid arguments as NaN, with no
    // clamping. A negative base with a fractional power is NaN, even for -8 and one third.
    ExpectMathCases({
        {MATH_SQRT, -1, 0, MathCheck::NOT_A_NUMBER, 0},
        {MATH_ASIN, 2, 0, MathCheck::NOT_A_NUMBER, 0},
        {MATH_ACOS, -1.0000001, 0, MathCheck::NOT_A_NUMBER, 0},
        {MATH_LOG, -1, 0, MathCheck::NOT_A_NUMBER, 0},
        {MATH_LOG, 0, 0, MathCheck::EXACT, -HUGE_VAL},
        {MATH_LOG10, 0, 0, MathCheck::EXACT, -HUGE_VAL},
        {MATH_EXP, 1000, 0, MathCheck::EXACT, HUGE_VAL},
        {MATH_EXP, -1000, 0, MathCheck::EXACT, 0.0},
        {MATH_SINH, 1000, 0, MathCheck::EXACT, HUGE_VAL},
        {MATH_COSH, -1000, 0, MathCheck::EXACT, HUGE_VAL},
        {MATH_TANH, 1e300, 0, MathCheck::EXACT, 1.0},
        {MATH_POW, 0, -1, MathCheck::EXACT, HUGE_VAL},
        {MATH_POW, -8, 1.0 / 3, MathCheck::NOT_A_NUMBER, 0},
        {MATH_POW, 10, 400, MathCheck::EXACT, HUGE_VAL},
        {MATH_ASIN, 1, 0, MathCheck::EXACT, M_PI / 2},
        {MATH_ATAN2, 0, 0, MathCheck::EXACT, 0.0},
        {MATH_SIN, 1e300, 0, MathCheck::WITHIN_ONE, 0},
        {MATH_SIN, HUGE_VAL, 0, MathCheck::NOT_A_NUMBER, 0},
    });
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
    // The expected values fit x = 100 - 10 * 50 / 100 = 95 and y = 20 - 4 * 25 / 100 = 19, with
    // R[16] and R[17] passed on as the scales.
    CameraResult c = ProjectCamera(p);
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
    // Half of 640 and half of 480: the origin is the middle of the given size.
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
    // R[6] is still doubled by k1 (2 * 3 = 6), while k2 = 1 now applies to the layer: 10 + 5 = 15,
    // less R[25]. The result is 340.
    EXPECT_DOUBLE_EQ(c.x, 320 + 6 + 1 * (15 - 1));
    EXPECT_DOUBLE_EQ(c.y, 240 + 1 * 20);
    EXPECT_DOUBLE_EQ(c.scaleX, 100);
}
