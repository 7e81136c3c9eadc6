// Level-1 pixel-row routines: the plain scalar reference path. Also the routines that every
// level shares where the vector set has nothing faster to offer. Each routine states its rule
// once; the vector set (pixel_ops_vector.cpp) reproduces the same rules, except where the
// level-2/3 results are defined to differ.
#include <cstring>

#include "image/pixels/blend_modes.h"
#include "image/pixels/pixel_ops.h"
#include "image/pixels/pixel_ops_internal.h"

namespace pixel_scalar {

void ZeroBytes(uint8_t* d, int32_t n) {
    if (n > 0) std::memset(d, 0, static_cast<size_t>(n));
}

void FillBytes(uint8_t* d, int32_t n, uint32_t v) {
    if (n > 0) std::memset(d, static_cast<int>(v & 0xFF), static_cast<size_t>(n));
}

void FillDwords(uint8_t* d, int32_t n, uint32_t v) {
    if (n <= 0) return;
    int32_t words = n >> 2;
    for (int32_t i = 0; i < words; i++) std::memcpy(d + 4 * i, &v, 4);
}

void CopyBytes(uint8_t* d, const uint8_t* s, int32_t n) {
    // The same row may be given as both ends; memmove keeps that defined.
    if (n > 0 && d != s) std::memmove(d, s, static_cast<size_t>(n));
}

// 8-byte groups from the start of the run; at opacity 128 the groups halve each side first.
void BlendOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    if (n <= 0) return;
    int32_t i = 0;
    if (a == 128) {
        int32_t groups = n & ~7;
        for (; i < groups; i++) d[i] = static_cast<uint8_t>((d[i] >> 1) + (s[i] >> 1));
    }
    for (; i < n; i++) d[i] = OpacityMix(d[i], s[i], a);
}

// Pixel pairs take the rounded whole-pixel formula; an odd last pixel the colour-only one.
void BlendSrcAlpha(uint8_t* d, const uint8_t* s, int32_t n) {
    if (n <= 0) return;
    int32_t pixels = n >> 2;
    int32_t pairs = pixels & ~1;
    for (int32_t p = 0; p < pairs; p++) {
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        int32_t sa = sp[3];
        for (int k = 0; k < 4; k++) dp[k] = static_cast<uint8_t>((dp[k] * (256 - sa) + sp[k] * (sa + 1)) >> 8);
    }
    for (int32_t p = pairs; p < pixels; p++) SrcAlphaSinglePixel(d + 4 * p, s + 4 * p, s[4 * p + 3] + 1);
}

void BlendSrcAlphaOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    if (n <= 0) return;
    int32_t pixels = n >> 2;
    int32_t pairs = pixels & ~1;
    for (int32_t p = 0; p < pairs; p++) {
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        int32_t f = (sp[3] * a) >> 8;
        for (int k = 0; k < 4; k++) dp[k] = static_cast<uint8_t>((dp[k] * (256 - f) + sp[k] * (f + 1)) >> 8);
    }
    for (int32_t p = pairs; p < pixels; p++) SrcAlphaSinglePixel(d + 4 * p, s + 4 * p, ((s[4 * p + 3] * a) >> 8) + 1);
}

// The weight comes from the caller's table by the rule pixel's first byte; threshold and
// vagueness are already folded into that table.
void BlendRuleMask(uint8_t* d, const uint8_t* s, const uint8_t* rule, const int32_t* weights, int32_t, int32_t,
                   int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) {
        int32_t w = weights[rule[4 * p]];
        if (w <= 1) continue;
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        for (int k = 0; k < 3; k++) dp[k] = static_cast<uint8_t>(dp[k] - (((dp[k] - sp[k]) * w) >> 8));
    }
}

void CrossFade(uint8_t* out, const uint8_t* A, const uint8_t* B, int32_t a, int32_t n) {
    if (n <= 0) return;
    int32_t i = 0;
    if (a == 128) {
        int32_t groups = n & ~7;
        for (; i < groups; i++) out[i] = static_cast<uint8_t>((A[i] >> 1) + (B[i] >> 1));
    }
    for (; i < n; i++) out[i] = OpacityMix(A[i], B[i], a);
}

void AddSaturate(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) d[i] = Min255(d[i] + s[i]);
}

void AddSaturateOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    if (n <= 0) return;
    int32_t groups = n & ~7;
    int32_t i = 0;
    for (; i < groups; i++) d[i] = Min255(d[i] + ((s[i] * a) >> 8));
    for (; i < n; i++) d[i] = OpacityMix(d[i], Min255(d[i] + s[i]), a);
}

static inline void AddByWeight(uint8_t* dp, const uint8_t* sp, int32_t f) {
    for (int k = 0; k < 3; k++) dp[k] = OpacityMix(dp[k], Min255(dp[k] + sp[k]), f);
}

void AddSrcAlpha(uint8_t* d, const uint8_t* s, int32_t, int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) AddByWeight(d + 4 * p, s + 4 * p, s[4 * p + 3] + 1);
}

void AddSrcAlphaOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) AddByWeight(d + 4 * p, s + 4 * p, ((s[4 * p + 3] + 1) * a) >> 8);
}

void SubtractReverse(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(s[i] > d[i] ? s[i] - d[i] : 0);
}

// Whole pixels use the fast (d * (s + 1)) >> 8; stray bytes after the last pixel divide by 255.
void Multiply(uint8_t* d, const uint8_t* s, int32_t n) {
    if (n <= 0) return;
    int32_t whole = n & ~3;
    int32_t i = 0;
    for (; i < whole; i++) d[i] = static_cast<uint8_t>((d[i] * (s[i] + 1)) >> 8);
    for (; i < n; i++) d[i] = static_cast<uint8_t>(d[i] * s[i] / 255);
}

void Screen(uint8_t* d, const uint8_t* s, int32_t n) {
    if (n <= 0) return;
    int32_t groups = n & ~7;
    int32_t i = 0;
    for (; i < groups; i++) d[i] = static_cast<uint8_t>(d[i] + s[i] - ((d[i] * (s[i] + 1)) >> 8));
    for (; i < n; i++) d[i] = static_cast<uint8_t>(d[i] + s[i] - d[i] * s[i] / 255);
}

void ScreenOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        int32_t S = d[i] + s[i] - d[i] * s[i] / 255;
        d[i] = OpacityMix(d[i], S, a);
    }
}

void Lighten(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) d[i] = d[i] > s[i] ? d[i] : s[i];
}

void Darken(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) d[i] = d[i] < s[i] ? d[i] : s[i];
}

void LinearBurn(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) d[i] = Clamp255(d[i] + s[i] - 255);
}

void LinearLight(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) d[i] = Clamp255(d[i] + 2 * s[i] - 256);
}

void HalveRow(uint8_t* d, const uint8_t* s, int32_t srcWidth, int32_t count) {
    const uint8_t* below = s + 4 * static_cast<int64_t>(srcWidth);
    for (int32_t i = 0; i < count; i++) {
        for (int k = 0; k < 4; k++) {
            int32_t sum = s[8 * i + k] + s[8 * i + 4 + k] + below[8 * i + k] + below[8 * i + 4 + k];
            d[4 * i + k] = static_cast<uint8_t>(sum >> 2);
        }
    }
}

// Source over a destination that carries alpha. The weight is the source's share of the new
// alpha; it can never exceed the whole, so no colour byte leaves 0..255.
void AlphaOver(uint8_t* d, const uint8_t* s, int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) AlphaOverPixel(d + 4 * p, s + 4 * p);
}

void AlphaOverOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) {
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        int32_t dA = dp[3], sA = sp[3];
        int32_t nA = dA + (((sA - dA * sA / 255) * a) >> 8);
        if (nA > 255) nA = 255;
        int32_t w = nA > 0 ? (256 * sA / nA) * a : 0;
        // At low opacity over a nearly transparent destination the rounded weight overshoots
        // the whole (a white pixel would wrap to a dark one); the source can at most replace.
        if (w > 65536) w = 65536;
        for (int k = 0; k < 3; k++) dp[k] = static_cast<uint8_t>(dp[k] + (((sp[k] - dp[k]) * w) >> 16));
        dp[3] = static_cast<uint8_t>(nA);
    }
}

void AlphaOverFadeDst(uint8_t* d, const uint8_t* s, int32_t factor, int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) {
        uint8_t* dp = d + 4 * p;
        dp[3] = static_cast<uint8_t>(Clamp255((dp[3] * factor) >> 8));
        AlphaOverPixel(dp, s + 4 * p);
    }
}

void AlphaOverFadeDstOpacity(uint8_t* d, const uint8_t* s, int32_t factor, int32_t b, int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) {
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        int32_t dA = Clamp255((dp[3] * factor) >> 8);
        int32_t sA = sp[3];
        int32_t nA = Clamp255(dA + (((sA - (((sA + 1) * dA) >> 8)) * b) >> 8));
        for (int k = 0; k < 3; k++) {
            int32_t delta = (((sp[k] - dp[k]) * b) >> 8) * sA / (nA + 1);
            dp[k] = Clamp255(dp[k] + delta);
        }
        dp[3] = static_cast<uint8_t>(nA);
    }
}

}  // namespace pixel_scalar

void FillPixelOpsScalar(PixelOpTable* t) { *t = SCALAR_PIXEL_OPS; }
