// Blend modes: each mode's table against its rule and the stated edge values, the six row
// variants, the entries served by pixel-row routines, rule weights and out-of-range modes and
// opacities.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "image/pixels/blend_modes.h"
#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"

namespace {

// Limits a rule's result to a byte. Rule applies it where a formula can leave 0 to 255 at either
// end, as linear light's 2s + d - 256 does, running from -256 to 509.
int Cl(int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }
// Rounds toward minus infinity, where C++ integer division rounds toward zero. The difference
// shows when a blend darkens: FloorDiv(-90, 256) is -1, while -90 / 256 is 0.
int FloorDiv(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

// The rules written independently of the engine's code, in floating point where they say floor.
int Rule(int mode, int s, int d) {
    // Here s is the source byte and d the destination byte, both 0 to 255; the case numbers are
    // the mode numbers that index the tables.
    switch (mode) {
        case 0: return s;
        case 1: return std::min(d + s, 255);
        case 2: return std::max(s - d, 0);
        case 3: return FloorDiv(s * d, 255);
        // A zero destination needs its own answer to avoid dividing by zero: 0 over 0 gives 0, and
        // any other source gives 255.
        case 4: return d == 0 ? (s == 0 ? 0 : 255) : std::min(255, FloorDiv(255 * s, d));
        case 5: return s + d - FloorDiv(s * d, 255);
        case 6: return std::max(s, d);
        case 7: return std::min(s, d);
        case 8: return std::abs(s - d);
        case 9: return s + d - 2 * FloorDiv(s * d, 255);
        // The middle value is a case of its own because the upper formula would miss it: at d =
        // 128 it gives floor(256s / 255) - 1, which is s - 1 for every s below 255. Case 14 is the
        // same rule with s and d exchanged.
        case 10: return d < 128 ? FloorDiv(2 * s * d, 255) : d == 128 ? s : FloorDiv(s * (512 - 2 * d), 255) + 2 * d - 257;
        // The divisor is at least 1, since s stops at 255. The s + 1 in the next case serves the
        // same end.
        case 11: return std::min(255, FloorDiv(256 * d, 256 - s));
        case 12: return std::max(0, 255 - FloorDiv(256 * (255 - d), s + 1));
        case 13: return Cl(s + d - 255);
        case 14: return s < 128 ? FloorDiv(2 * s * d, 255) : s == 128 ? d : FloorDiv(d * (512 - 2 * s), 255) + 2 * s - 257;
        case 15: {
            // d is at most 255, so the root is of 1 or more and r stays between 1 and 16. For s =
            // 0, d = 100: r is about 12.49, t1 is 16371, and -128 * 16371 / 32768 floors to -64,
            // giving 36.
            double r = std::sqrt(256.0 - d);
            int t1 = static_cast<int>(std::trunc(16384 - r));
            int t2 = static_cast<int>(std::trunc(16384 - (768 - 8 * d) * r));
            if (s < 128) return Cl(d + FloorDiv((s - 128) * t1, 1 << 15));
            if (d <= 32) return Cl(d + FloorDiv((s - 128) * t2, 1 << 15));
            return Cl(d + FloorDiv((s - 128) * t1, 1 << 16));
        }
        case 16:
            // The returns for s = 0 and s = 255 keep the divisors 2s and 510 - 2s from being zero.
            // Between them, s = 64, d = 200 gives 255 * 73 / 128, truncated to 145.
            if (s == 0) return 0;
            if (s < 128) return std::max(0, static_cast<int>(std::trunc(255.0 * (2 * s + d - 255) / (2 * s))));
            if (s == 255) return 255;
            return std::min(255, FloorDiv(255 * d, 510 - 2 * s));
        case 17: return Cl(2 * s + d - 256);
        case 18: return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
    }
    // A mode with no rule gives -1, which is no byte value, so it cannot pass for a blend result.
    return -1;
}

// Each test starts from level 1 routines and freshly built row tables. The routines are filled in
// first because some table entries follow them. TearDown puts back only the routines; the next
// SetUp rebuilds the tables.
class BlendModes : public ::testing::Test {
protected:
    void SetUp() override {
        FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps);
        InitBlendRowTables();
    }
    void TearDown() override { FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps); }
};

TEST_F(BlendModes, EveryTableMatchesItsRule) {
    for (int m = 0; m < BLEND_MODE_COUNT; m++) {
        for (int s = 0; s < 256; s++) {
            for (int d = 0; d < 256; d++) {
                // The source picks the row of 256 entries and the destination the column; swapping
                // them would break the modes that are not symmetric, such as subtract.
                ASSERT_EQ(BlendModeTable(m)[s * 256 + d], Rule(m, s, d)) << "mode " << m << " s " << s << " d " << d;
            }
        }
    }
}

TEST_F(BlendModes, StatedEdgeValues) {
    for (int s = 1; s < 256; s++) EXPECT_EQ(BlendModeResult(BLEND_DIVIDE, s, 0), 255);
    EXPECT_EQ(BlendModeResult(BLEND_DIVIDE, 0, 0), 0);
    EXPECT_EQ(BlendModeResult(BLEND_SUBTRACT, 255, 0), 255);
    EXPECT_EQ(BlendModeResult(BLEND_SUBTRACT, 0, 255), 0);
    // The upper overlay formula does not reach white here: 0 + 2 * 255 - 257 = 253.
    EXPECT_EQ(BlendModeResult(BLEND_OVERLAY, 0, 255), 253);
    EXPECT_EQ(BlendModeResult(BLEND_OVERLAY, 255, 127), 254);
    EXPECT_EQ(BlendModeResult(BLEND_OVERLAY, 255, 129), 255);
    // Dodge divides 256d by 256 - s, which is 1 here, so black stays 0 while d = 1 already gives
    // 256, limited to 255.
    EXPECT_EQ(BlendModeResult(BLEND_COLOR_DODGE, 255, 0), 0);
    for (int d = 1; d < 256; d++) EXPECT_EQ(BlendModeResult(BLEND_COLOR_DODGE, 255, d), 255);
    for (int d = 0; d < 256; d++) {
        EXPECT_EQ(BlendModeResult(BLEND_VIVID_LIGHT, 0, d), 0);
        EXPECT_EQ(BlendModeResult(BLEND_VIVID_LIGHT, 255, d), 255);
    }
    EXPECT_EQ(g_addTable[510], 255);
    EXPECT_EQ(g_addTable[100], 100);
    // The index is a difference plus 255, so that -255 to 255 maps to 0 to 510; negative
    // differences read 0.
    EXPECT_EQ(g_subtractTable[255 + 10], 10);
    EXPECT_EQ(g_subtractTable[255 - 10], 0);
    EXPECT_EQ(g_alphaWeightTable[0 * 256 + 200], 0);
    EXPECT_EQ(g_alphaWeightTable[200 * 256 + 100], 128);
    // The column is again a signed difference plus 255: 256 * -255 / 255 = -256.
    EXPECT_EQ(g_productTable255[256 * PRODUCT_TABLE_ROW + (-255 + 255)], -256);
    EXPECT_EQ(g_productTable256[100 * PRODUCT_TABLE_ROW + (-3 + 255)], -1);  // trunc(-300/256)
}

TEST_F(BlendModes, RuleWeights) {
    int w[256];
    ComputeRuleWeights(100, 256, 256, w);
    // With 256 as the second argument the weights are a hard step, which falls at 256 - 100 = 156.
    for (int i = 0; i < 256; i++) EXPECT_EQ(w[i], i < 156 ? 0 : 256) << i;
    ComputeRuleWeights(100, 256, 128, w);
    EXPECT_EQ(w[200], 128);
    ComputeRuleWeights(255, 0, 256, w);
    for (int i = 0; i < 256; i++) EXPECT_EQ(w[i], 256);
    ComputeRuleWeights(40, 0, 256, w);
    for (int i = 0; i < 256; i++) EXPECT_EQ(w[i], 41);
    // A soft edge: slope v/2 per level, may go below 0.
    ComputeRuleWeights(128, 16, 256, w);
    // K is 128 + 1024 - 2048 = -896 and each level adds 8. The weight is -895 at level 0, 1 at
    // level 112, 129 at 128, and stays at 256 from 144 on.
    int K = 128 + 128 * 8 - 128 * 16;
    for (int i = 0; i < 256; i++) EXPECT_EQ(w[i], std::min(K + ((i * 16) >> 1), 255) + 1);
    EXPECT_LT(w[0], 0);
    // Out-of-range opacity and threshold are limited instead of scaling past the whole.
    ComputeRuleWeights(400, 256, 1000, w);
    for (int i = 0; i < 256; i++) EXPECT_EQ(w[i], 256);
    ComputeRuleWeights(100, 256, -5, w);
    for (int i = 0; i < 256; i++) EXPECT_EQ(w[i], 0);
}

TEST_F(BlendModes, RowIndexNeverLeavesTheTables) {
    // Each mode has two neighbouring entries, the odd one for full opacity (256) and the even one
    // for anything less: 3 * 2 + 1 = 7.
    EXPECT_EQ(BlendRowIndex(3, 256), 7);
    EXPECT_EQ(BlendRowIndex(3, 255), 6);
    EXPECT_EQ(BlendRowIndex(19, 256), 1);    // unknown modes draw as normal
    EXPECT_EQ(BlendRowIndex(255, 100), 0);
    EXPECT_EQ(BlendRowIndex(-1, 100), 0);
    EXPECT_EQ(BlendRowIndex(18, 600), 37);   // opacity limited to 256
    EXPECT_EQ(BlendRowIndex(18, -600), 36);
    for (int m = -3; m < 300; m += 7) {
        for (int a = -1000; a < 1000; a += 37) {
            int idx = BlendRowIndex(m, a);
            ASSERT_GE(idx, 0);
            ASSERT_LT(idx, BLEND_MODE_COUNT * 2);
        }
    }
}

// The generic row variants against their formulas, for the modes without a pixel routine.
TEST_F(BlendModes, GenericRowVariants) {
    std::mt19937 rng(21);
    // One pixel more than 256, so a loop that works in blocks of pixels would have a remainder to
    // finish.
    const int pixels = 257;
    std::vector<uint8_t> dv(4 * pixels), sv(4 * pixels), rv(4 * pixels);
    for (auto& x : dv) x = static_cast<uint8_t>(rng());
    for (auto& x : sv) x = static_cast<uint8_t>(rng());
    for (auto& x : rv) x = static_cast<uint8_t>(rng());
    int32_t weights[256];
    ComputeRuleWeights(120, 40, 200, weights);
    for (int m : {4, 8, 9, 10, 11, 12, 14, 15, 16, 18}) {
        for (int a : {0, 77, 128, 255, 256}) {
            // The shift gives 1 only for a = 256, which selects the full-opacity entry.
            int idx = m * 2 + (a >> 8);
            // The row functions write into their destination, so each variant gets its own copy.
            std::vector<uint8_t> d1 = dv, d2 = dv, d3 = dv, d4 = dv;
            g_blendTables.blendRows[idx](d1.data(), sv.data(), a, 4 * pixels);
            g_blendTables.blendRowsSrcAlpha[idx](d2.data(), sv.data(), a, 4 * pixels);
            g_blendTables.blendRowsRule[idx](d3.data(), sv.data(), rv.data(), weights, 120, 40, 4 * pixels);
            // This table is indexed by mode alone; the opacity is already in the weights.
            g_blendTables.blendRowsRuleSrcAlpha[m](d4.data(), sv.data(), rv.data(), weights, 120, 40, 4 * pixels);
            for (int i = 0; i < 4 * pixels; i++) {
                int p = i >> 2, k = i & 3;
                int d = dv[i], X = Rule(m, sv[i], d), sA = sv[4 * p + 3];
                // Mode 8 truncates toward zero where the others floor. With d = 200, X = 100 and a
                // = 77, -7700 / 256 gives -30 and a result of 170; flooring would give 169. This
                // variant blends the alpha byte too.
                int want1 = a == 256 ? X : (m == 8 ? d + (X - d) * a / 256 : d + FloorDiv((X - d) * a, 256));
                ASSERT_EQ(d1[i], want1) << "rows mode " << m << " a " << a << " i " << i;
                // Adding 1 turns alpha 0 to 255 into 1 to 256, so an opaque source at full opacity
                // lands exactly on X.
                int f = a == 256 ? sA + 1 : ((sA + 1) * a) >> 8;
                int want2 = k == 3 ? d : d + FloorDiv((X - d) * f, 256);
                ASSERT_EQ(d2[i], want2) << "src alpha mode " << m << " a " << a;
                // The first byte of each rule pixel chooses the weight for the whole pixel.
                // Weights can be negative on a soft edge, so the test below is w <= 1 and not w ==
                // 0.
                int w = weights[rv[4 * p]];
                int want3 = (k == 3 || w <= 1) ? d : d + FloorDiv((X - d) * w, 256);
                ASSERT_EQ(d3[i], want3) << "rule mode " << m;
                // Alpha and weight are multiplied before a single division, so the result is
                // rounded once.
                int want4 = (k == 3 || w <= 1) ? d : d + FloorDiv((X - d) * (sA + 1) * w, 65536);
                ASSERT_EQ(d4[i], want4) << "rule src alpha mode " << m;
            }
        }
    }
}

// Entries that a pixel-row routine serves follow that routine (and its level).
TEST_F(BlendModes, PixelRoutineEntries) {
    std::mt19937 rng(4);
    std::vector<uint8_t> dv(4 * 64), sv(4 * 64);
    for (auto& x : dv) x = static_cast<uint8_t>(rng());
    for (auto& x : sv) x = static_cast<uint8_t>(rng());
    for (int level : {1, 3}) {
        FillPixelOpsForLevel(level, &g_imageWorkers.pixelOps);
        // The tables must be rebuilt after the level changes, or their entries would still follow
        // the previous level's routines.
        InitBlendRowTables();
        std::vector<uint8_t> a = dv, b = dv;
        g_blendTables.blendRows[BLEND_MULTIPLY * 2 + 1](a.data(), sv.data(), 256, 256);
        g_imageWorkers.pixelOps.multiply(b.data(), sv.data(), 256);
        EXPECT_EQ(a, b);
        a = dv;
        b = dv;
        // Entry 1 is mode 0 at full opacity. The last argument counts bytes: 64 pixels of 4.
        g_blendTables.blendRowsSrcAlpha[1](a.data(), sv.data(), 256, 256);
        g_imageWorkers.pixelOps.blendSrcAlpha(b.data(), sv.data(), 256);
        EXPECT_EQ(a, b);
        a = dv;
        g_blendTables.blendRows[1](a.data(), sv.data(), 256, 256);
        EXPECT_EQ(a, sv);
        // Multiply at full opacity uses (d * (s + 1)) >> 8 rather than the table's floor(s d / 255).
        uint8_t d1[4] = {255, 255, 255, 255}, s1[4] = {128, 128, 128, 128};
        g_blendTables.blendRows[BLEND_MULTIPLY * 2 + 1](d1, s1, 256, 4);
        EXPECT_EQ(d1[0], (255 * 129) >> 8);
    }
}

// A transparent source pixel at full opacity still moves colour by floor((X - d) / 256); at
// opacity below 256 it leaves the pixel alone. A rule weight of 1 or less leaves it exactly.
TEST_F(BlendModes, TransparentAndWeightOneEdges) {
    uint8_t d[4] = {100, 100, 100, 50}, s[4] = {10, 10, 10, 0};
    g_blendTables.blendRowsSrcAlpha[BLEND_DARKEN * 2 + 1](d, s, 256, 4);
    // Darken gives X = 10 and alpha 0 gives factor 1, so floor(-90 / 256) = -1 takes 100 to 99. At
    // opacity 200 below, the factor is (1 * 200) >> 8 = 0.
    EXPECT_EQ(d[0], 99);
    uint8_t d2[4] = {100, 100, 100, 50};
    g_blendTables.blendRowsSrcAlpha[BLEND_DARKEN * 2](d2, s, 200, 4);
    EXPECT_EQ(d2[0], 100);
    int32_t weights[256];
    // Rule byte 0 gets weight 0 and rule byte 1 gets weight 1, so the two pixels of r cover both
    // weights that must change nothing.
    for (int i = 0; i < 256; i++) weights[i] = i & 1;
    uint8_t d3[8] = {100, 100, 100, 50, 7, 7, 7, 7}, r[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    uint8_t s3[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    // Both calls can share d3 because neither may alter it. The source alpha is 255, so only the
    // weight can hold the colour back.
    g_blendTables.blendRowsRuleSrcAlpha[BLEND_NORMAL](d3, s3, r, weights, 0, 0, 8);
    g_blendTables.blendRowsRule[BLEND_SCREEN * 2](d3, s3, r, weights, 0, 0, 8);
    EXPECT_EQ(d3[0], 100);
    EXPECT_EQ(d3[4], 7);
}

}  // namespace
