// Blend modes: per-byte rules, lookup tables, row variants and rule-transition weights.
#include "image/pixels/blend_modes.h"

#include <mutex>

#include <algorithm>
#include <cmath>

#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops_internal.h"

// Computes how a source byte s combines with a destination byte d in each blend mode and provides
// row routines that apply it. BlendModeResult holds the rule, and BlendModeTable turns it into a
// 65536-entry lookup on first use. The row templates read that lookup and mix the result into the
// destination by opacity, source alpha or a rule weight. InitBlendRowTables must run before rows
// are taken from the tables here, and BlendRowIndex gives the slot for a mode and opacity.
// ComputeRuleWeights prepares the weights that the rule rows look up for each pixel.
BlendTables g_blendTables;

namespace {

// The index runs from 0 to 510, the range of a sum of two bytes. Index 300 gives 255 in the adding
// table and 45 in the subtracting one.
constexpr std::array<uint8_t, 511> MakeAddTable(bool subtract) {
    std::array<uint8_t, 511> t{};
    for (int32_t x = 0; x < 511; x++) t[x] = static_cast<uint8_t>(subtract ? std::max(x - 255, 0) : std::min(x, 255));
    return t;
}

// Row c, column j holds 256 * j / c. Row 0 stays zero, because the loop starts at 1 to avoid
// dividing by zero. The largest entry, 256 * 255 / 1 = 65280, still fits 16 bits.
constexpr std::array<uint16_t, 65536> MakeAlphaWeightTable() {
    std::array<uint16_t, 65536> t{};
    for (int32_t c = 1; c < 256; c++)
        for (int32_t j = 0; j < 256; j++) t[c * 256 + j] = static_cast<uint16_t>(256 * j / c);
    return t;
}

template <int32_t DIVISOR>
constexpr std::array<int16_t, 257 * PRODUCT_TABLE_ROW> MakeProductTable() {
    std::array<int16_t, 257 * PRODUCT_TABLE_ROW> t{};
    // The second factor is shifted by 255 so that negative differences can be an index. Division
    // rounds toward zero: with divisor 256, x = 128 and y = -3 give -1, where a right shift would
    // give -2.
    for (int32_t x = 0; x <= 256; x++)
        for (int32_t y = -255; y <= 256; y++) t[x * PRODUCT_TABLE_ROW + y + 255] = static_cast<int16_t>(x * y / DIVISOR);
    return t;
}

}  // namespace

// constinit makes the compiler build these tables, so they are ready before any start-up code
// runs, whatever the initialisation order.
constinit const std::array<uint8_t, 511> g_addTable = MakeAddTable(false);
constinit const std::array<uint8_t, 511> g_subtractTable = MakeAddTable(true);
constinit const std::array<uint16_t, 65536> g_alphaWeightTable = MakeAlphaWeightTable();
constinit const std::array<int16_t, 257 * PRODUCT_TABLE_ROW> g_productTable255 = MakeProductTable<255>();
constinit const std::array<int16_t, 257 * PRODUCT_TABLE_ROW> g_productTable256 = MakeProductTable<256>();

int32_t ClampBlendMode(int32_t mode) { return (mode >= 0 && mode < BLEND_MODE_COUNT) ? mode : BLEND_NORMAL; }
// Opacity runs to 256, not 255, so that full opacity multiplied and shifted right by 8 returns the
// value unchanged.
int32_t ClampOpacity(int32_t opacity) { return std::clamp(opacity, 0, 256); }
// Each mode has two slots, and only opacity 256 survives the shift as 1. Mode 3 gives 7 at opacity
// 256 and 6 at 255 or below.
int32_t BlendRowIndex(int32_t mode, int32_t opacity) {
    return ClampBlendMode(mode) * 2 + (ClampOpacity(opacity) >> 8);
}

// C++ division rounds toward zero; this rounds down, so -7 / 2 gives -4.
static inline int32_t FloorDiv(int32_t a, int32_t b) {
    int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

// Expects s and d in 0 to 255. The integer divisions cut off fractions, and the order of
// operations decides the exact byte, so rearranging a formula can change pictures by one step.
uint8_t BlendModeResult(int32_t mode, int32_t s, int32_t d) {
    switch (ClampBlendMode(mode)) {
        case BLEND_NORMAL: return static_cast<uint8_t>(s);
        case BLEND_ADD: return Min255(d + s);
        case BLEND_SUBTRACT: return Clamp255(s - d);
        case BLEND_MULTIPLY: return static_cast<uint8_t>(s * d / 255);
        case BLEND_DIVIDE:
            // Handled first because d is the divisor below.
            if (d == 0) return s == 0 ? 0 : 255;
            return Min255(255 * s / d);
        // With s = 200 and d = 100 the product term is 78, so the result is 222.
        case BLEND_SCREEN: return static_cast<uint8_t>(s + d - s * d / 255);
        case BLEND_LIGHTEN: return static_cast<uint8_t>(std::max(s, d));
        case BLEND_DARKEN: return static_cast<uint8_t>(std::min(s, d));
        case BLEND_DIFFERENCE: return static_cast<uint8_t>(s > d ? s - d : d - s);
        case BLEND_EXCLUSION: return static_cast<uint8_t>(s + d - 2 * (s * d / 255));
        // The destination chooses the branch. With s = 100 and d = 200: 100 * 112 / 255 = 43, plus
        // 400 - 257, gives 186.
        case BLEND_OVERLAY:
            if (d < 128) return static_cast<uint8_t>(2 * s * d / 255);
            if (d == 128) return static_cast<uint8_t>(s);
            return Clamp255(s * (512 - 2 * d) / 255 + 2 * d - 257);
        // The divisor 256 - s is at least 1, so s = 255 needs no case of its own. s = 128 and d =
        // 64 give 128.
        case BLEND_COLOR_DODGE: return Min255(256 * d / (256 - s));
        // Adding 1 to s keeps the divisor above zero. s = 127 and d = 200 give 255 - 110 = 145.
        case BLEND_COLOR_BURN: return Clamp255(255 - 256 * (255 - d) / (s + 1));
        case BLEND_LINEAR_BURN: return Clamp255(s + d - 255);
        // The overlay rule with s and d exchanged: here the source chooses the branch.
        case BLEND_HARD_LIGHT:
            if (s < 128) return static_cast<uint8_t>(2 * s * d / 255);
            if (s == 128) return static_cast<uint8_t>(d);
            return Clamp255(d * (512 - 2 * s) / 255 + 2 * s - 257);
        case BLEND_SOFT_LIGHT: {
            // d is at most 255, so the root is taken of at least 1. At s = 128 the added term is 0
            // in either branch and d is returned unchanged.
            double root = std::sqrt(static_cast<double>(256 - d));
            int32_t t1 = static_cast<int32_t>(16384.0 - root);
            int32_t t2 = static_cast<int32_t>(16384.0 - (768.0 - 8.0 * d) * root);
            if (s < 128) return Clamp255(d + (((s - 128) * t1) >> 15));
            if (d <= 32) return Clamp255(d + (((s - 128) * t2) >> 15));
            return Clamp255(d + (((s - 128) * t1) >> 16));
        }
        case BLEND_VIVID_LIGHT:
            // The tests for 0 and 255 keep both divisors, 2 * s and 510 - 2 * s, above zero. s =
            // 64 and d = 200 give 255 * 73 / 128 = 145.
            if (s == 0) return 0;
            if (s < 128) return Clamp255(255 * (2 * s + d - 255) / (2 * s));  // toward zero, then max 0
            if (s == 255) return 255;
            return Min255(FloorDiv(255 * d, 510 - 2 * s));
        case BLEND_LINEAR_LIGHT: return Clamp255(2 * s + d - 256);
        case BLEND_PIN_LIGHT:
            // A dark source caps the destination and a light one raises it: s = 64 limits d to
            // 128, s = 200 lifts it to at least 145.
            if (s < 128) return static_cast<uint8_t>(std::min(d, 2 * s));
            return static_cast<uint8_t>(std::max(d, 2 * s - 255));
    }
    return static_cast<uint8_t>(s);
}

namespace {

// Variant 1: opacity 256, every byte X(s, d).
template <int M>
void RowOpaque(uint8_t* d, const uint8_t* s, int32_t, int32_t n) {
    // Fetching the table once per row also makes sure it has been built before the loop reads it.
    const uint8_t* X = BlendModeTable(M);
    for (int32_t i = 0; i < n; i++) d[i] = X[s[i] * 256 + d[i]];
}

// Variant 2: every byte d + (((X - d) * a) >> 8); difference divides toward zero.
template <int M>
void RowOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    const uint8_t* X = BlendModeTable(M);
    for (int32_t i = 0; i < n; i++) {
        int32_t x = X[s[i] * 256 + d[i]];
        // The two roundings differ for negative steps: a difference of -3 at opacity 128 gives -1
        // by division but -2 by shift.
        if constexpr (M == BLEND_DIFFERENCE) {
            d[i] = static_cast<uint8_t>(d[i] + ((x - d[i]) * a) / 256);
        } else {
            d[i] = OpacityMix(d[i], x, a);
        }
    }
}

// Mixes the three colour bytes and leaves the destination's alpha alone. The shift must match the
// scale of f: 8 when full weight is 256, 16 when it is 65536.
inline void MixColour(const uint8_t* X, uint8_t* dp, const uint8_t* sp, int32_t f, int shift) {
    for (int k = 0; k < 3; k++) {
        int32_t x = X[sp[k] * 256 + dp[k]];
        dp[k] = static_cast<uint8_t>(dp[k] + (((x - dp[k]) * f) >> shift));
    }
}

// Variants 3 and 4: colour bytes weighted by the source alpha (and the opacity).
template <int M>
void RowSrcAlphaOpaque(uint8_t* d, const uint8_t* s, int32_t, int32_t n) {
    const uint8_t* X = BlendModeTable(M);
    // n counts bytes, so n >> 2 is the number of pixels. Adding 1 turns alpha 255 into 256, which
    // makes an opaque pixel take the blended colour exactly.
    for (int32_t p = 0; p < (n >> 2); p++) MixColour(X, d + 4 * p, s + 4 * p, s[4 * p + 3] + 1, 8);
}
template <int M>
void RowSrcAlphaOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    const uint8_t* X = BlendModeTable(M);
    // Alpha and opacity are joined into one weight: alpha 127 at opacity 128 gives 128 * 128 >> 8
    // = 64, a quarter.
    for (int32_t p = 0; p < (n >> 2); p++) MixColour(X, d + 4 * p, s + 4 * p, ((s[4 * p + 3] + 1) * a) >> 8, 8);
}

// Variants 5 and 6: weighted by the rule weight of the rule pixel's first byte.
template <int M>
void RowRule(uint8_t* d, const uint8_t* s, const uint8_t* rule, const int32_t* weights, int32_t, int32_t, int32_t n) {
    const uint8_t* X = BlendModeTable(M);
    for (int32_t p = 0; p < (n >> 2); p++) {
        int32_t w = weights[rule[4 * p]];
        // Weights from ComputeRuleWeights can be negative, so this test is also their lower limit.
        // Opacity is already part of the weight, which is why the row ignores its own opacity and
        // vagueness parameters.
        if (w > 1) MixColour(X, d + 4 * p, s + 4 * p, w, 8);
    }
}
template <int M>
void RowRuleSrcAlpha(uint8_t* d, const uint8_t* s, const uint8_t* rule, const int32_t* weights, int32_t, int32_t,
                     int32_t n) {
    const uint8_t* X = BlendModeTable(M);
    for (int32_t p = 0; p < (n >> 2); p++) {
        int32_t w = weights[rule[4 * p]];
        // Alpha and rule weight each reach 256, so the product reaches 65536 and needs the shift
        // of 16.
        if (w > 1) MixColour(X, d + 4 * p, s + 4 * p, (s[4 * p + 3] + 1) * w, 16);
    }
}

// Entries served by a pixel-row routine; they call through g_imageWorkers.pixelOps so they follow its level.
template <PlainRowFn PixelOpTable::*Slot>
void ViaPlain(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { (g_imageWorkers.pixelOps.*Slot)(d, s, n); }
template <OpacityRowFn PixelOpTable::*Slot>
void ViaOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) { (g_imageWorkers.pixelOps.*Slot)(d, s, a, n); }
void ViaCopy(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_imageWorkers.pixelOps.copyBytes(d, s, n); }
// Unlike RowRule, this passes the two extra integers on to the routine as well.
void ViaRuleMask(uint8_t* d, const uint8_t* s, const uint8_t* r, const int32_t* w, int32_t t, int32_t v, int32_t n) {
    g_imageWorkers.pixelOps.blendRuleMask(d, s, r, w, t, v, n);
}

// Fills the slots of mode M and then calls itself for the next mode until the last. Even slots
// take the opacity, odd ones are for opacity 256, as BlendRowIndex expects. The last table has one
// slot per mode, because its weights already contain the opacity.
template <int M>
void FillGeneric() {
    g_blendTables.blendRows[2 * M] = RowOpacity<M>;
    g_blendTables.blendRows[2 * M + 1] = RowOpaque<M>;
    g_blendTables.blendRowsSrcAlpha[2 * M] = RowSrcAlphaOpacity<M>;
    g_blendTables.blendRowsSrcAlpha[2 * M + 1] = RowSrcAlphaOpaque<M>;
    g_blendTables.blendRowsRule[2 * M] = RowRule<M>;
    g_blendTables.blendRowsRule[2 * M + 1] = RowRule<M>;
    g_blendTables.blendRowsRuleSrcAlpha[M] = RowRuleSrcAlpha<M>;
    if constexpr (M + 1 < BLEND_MODE_COUNT) FillGeneric<M + 1>();
}

void FillRowTables() {
    // The generic rows must come first: the lines below overwrite single slots, and a mode without
    // such a line keeps its table-driven row.
    FillGeneric<0>();
    g_blendTables.blendRows[2 * BLEND_NORMAL + 1] = ViaCopy;
    g_blendTables.blendRows[2 * BLEND_NORMAL] = ViaOpacity<&PixelOpTable::blendOpacity>;
    g_blendTables.blendRowsSrcAlpha[2 * BLEND_NORMAL + 1] = ViaPlain<&PixelOpTable::blendSrcAlpha>;
    g_blendTables.blendRowsSrcAlpha[2 * BLEND_NORMAL] = ViaOpacity<&PixelOpTable::blendSrcAlphaOpacity>;
    g_blendTables.blendRowsRule[2 * BLEND_NORMAL + 1] = ViaRuleMask;
    g_blendTables.blendRows[2 * BLEND_ADD + 1] = ViaPlain<&PixelOpTable::addSaturate>;
    g_blendTables.blendRows[2 * BLEND_ADD] = ViaOpacity<&PixelOpTable::addSaturateOpacity>;
    // Although this is the slot for full opacity, the routine has the signature with an opacity,
    // so it goes through that adapter.
    g_blendTables.blendRowsSrcAlpha[2 * BLEND_ADD + 1] = ViaOpacity<&PixelOpTable::addSrcAlpha>;
    g_blendTables.blendRowsSrcAlpha[2 * BLEND_ADD] = ViaOpacity<&PixelOpTable::addSrcAlphaOpacity>;
    g_blendTables.blendRows[2 * BLEND_SUBTRACT + 1] = ViaPlain<&PixelOpTable::subtractReverse>;
    g_blendTables.blendRows[2 * BLEND_MULTIPLY + 1] = ViaPlain<&PixelOpTable::multiply>;
    g_blendTables.blendRows[2 * BLEND_SCREEN + 1] = ViaPlain<&PixelOpTable::screen>;
    g_blendTables.blendRows[2 * BLEND_SCREEN] = ViaOpacity<&PixelOpTable::screenOpacity>;
    g_blendTables.blendRows[2 * BLEND_LIGHTEN + 1] = ViaPlain<&PixelOpTable::lighten>;
    g_blendTables.blendRows[2 * BLEND_DARKEN + 1] = ViaPlain<&PixelOpTable::darken>;
    g_blendTables.blendRows[2 * BLEND_LINEAR_BURN + 1] = ViaPlain<&PixelOpTable::linearBurn>;
    g_blendTables.blendRows[2 * BLEND_LINEAR_LIGHT + 1] = ViaPlain<&PixelOpTable::linearLight>;
}

}  // namespace

namespace {

// One flag per mode, so a mode that is never drawn costs no table build.
std::once_flag modeTableOnce[BLEND_MODE_COUNT];

void BuildModeTable(int32_t m) {
    for (int32_t s = 0; s < 256; s++) {
        for (int32_t d = 0; d < 256; d++) g_blendTables.blendModeTables[m][s * 256 + d] = BlendModeResult(m, s, d);
    }
}

}  // namespace

// Row routines may ask for the same table from several threads; call_once lets one build it while
// the others wait. The mode indexes both arrays directly and is not clamped here, so it must be a
// valid mode.
const uint8_t* BlendModeTable(int32_t mode) {
    std::call_once(modeTableOnce[mode], BuildModeTable, mode);
    return g_blendTables.blendModeTables[mode];
}

// Sets only the row pointers. The lookup tables are still built when a row first needs them.
void InitBlendRowTables() { FillRowTables(); }

// Produces one weight for each possible rule byte, so a transition step costs 256 calculations and
// the rows only look up.
void ComputeRuleWeights(int32_t threshold, int32_t vagueness, int32_t opacity, int32_t out[256]) {
    int32_t t = std::clamp(threshold, 0, 256);
    // Only the low 16 bits count, read as a signed number.
    int32_t v = static_cast<int16_t>(vagueness);
    int32_t a = ClampOpacity(opacity);
    // A vagueness of 256 means a hard edge: with threshold 64, rule bytes from 192 up get full
    // weight and the rest 0. Threshold 0 selects none, 256 all.
    if (v == 256) {
        for (int32_t i = 0; i < 256; i++) out[i] = i >= 256 - t ? 256 : 0;
    } else {
        // K shifts a ramp over the rule bytes as the threshold grows. With v = 2 and t = 128 it is
        // 0, so byte 100 gets weight 101 and byte 255 gets 256. With v = 0 every byte gets the
        // same weight, a plain fade.
        int32_t K = t + t * (v >> 1) - 128 * v;
        // Only the upper end is limited here. At t = 0 and v = 2, K is -256 and the weights run
        // from -255 up to 0, which the rows skip.
        for (int32_t i = 0; i < 256; i++) out[i] = std::min(K + ((i * v) >> 1), 255) + 1;
    }
    // Applied last so both kinds of edge are scaled alike: a full weight of 256 at opacity 128
    // becomes 128.
    for (int32_t i = 0; i < 256; i++) out[i] = (out[i] * a) >> 8;
}

