// Per-byte helpers shared by the scalar and vector pixel-row units, and the scalar set the table
// in use starts with (not for other callers).
#pragma once

#include <cstdint>

#include "image/pixels/pixel_ops.h"

inline uint8_t Min255(int32_t x) { return static_cast<uint8_t>(x > 255 ? 255 : x); }
inline uint8_t Clamp255(int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// d + (((s - d) * a) >> 8), the arithmetic shift rounding toward minus infinity.
inline uint8_t OpacityMix(int32_t d, int32_t s, int32_t a) {
    return static_cast<uint8_t>(d + (((s - d) * a) >> 8));
}

// Colour bytes move toward the source by weight f/256; alpha stays.
inline void SrcAlphaSinglePixel(uint8_t* dp, const uint8_t* sp, int32_t f) {
    for (int k = 0; k < 3; k++) dp[k] = OpacityMix(dp[k], sp[k], f);
}

inline void AlphaOverPixel(uint8_t* dp, const uint8_t* sp) {
    int32_t dA = dp[3], sA = sp[3];
    int32_t nA = dA + sA - dA * sA / 255;
    int32_t w = nA > 0 ? 256 * sA / nA : 0;
    for (int k = 0; k < 3; k++) dp[k] = OpacityMix(dp[k], sp[k], w);
    dp[3] = static_cast<uint8_t>(nA);
}

// Bytes (or whole pixels, for pixel routines) to do singly before the destination address is
// a multiple of 8; pixel routines whose destination is not even 4-aligned never reach it.
inline int32_t HeadBytesTo8(const uint8_t* d) {
    return static_cast<int32_t>((8 - (reinterpret_cast<uintptr_t>(d) & 7)) & 7);
}
inline int32_t HeadPixelsTo8(const uint8_t* d, int32_t pixels) {
    uintptr_t mis = reinterpret_cast<uintptr_t>(d) & 7;
    if (mis == 0) return 0;
    if ((mis & 3) != 0) return pixels;
    return pixels < 1 ? pixels : 1;
}

namespace pixel_scalar {
void ZeroBytes(uint8_t* d, int32_t n);
void FillBytes(uint8_t* d, int32_t n, uint32_t v);
void FillDwords(uint8_t* d, int32_t n, uint32_t v);
void CopyBytes(uint8_t* d, const uint8_t* s, int32_t n);
void BlendRuleMask(uint8_t* d, const uint8_t* s, const uint8_t* rule, const int32_t* w, int32_t t, int32_t v, int32_t n);
void AddSaturateOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n);
void ScreenOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n);
void LinearLight(uint8_t* d, const uint8_t* s, int32_t n);
void AlphaOver(uint8_t* d, const uint8_t* s, int32_t n);
void AlphaOverOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n);
void AlphaOverFadeDst(uint8_t* d, const uint8_t* s, int32_t factor, int32_t n);
void AlphaOverFadeDstOpacity(uint8_t* d, const uint8_t* s, int32_t factor, int32_t b, int32_t n);
void AddSaturate(uint8_t* d, const uint8_t* s, int32_t n);
void SubtractReverse(uint8_t* d, const uint8_t* s, int32_t n);
void LinearBurn(uint8_t* d, const uint8_t* s, int32_t n);
void BlendOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n);
void BlendSrcAlpha(uint8_t* d, const uint8_t* s, int32_t n);
void BlendSrcAlphaOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n);
void CrossFade(uint8_t* out, const uint8_t* A, const uint8_t* B, int32_t a, int32_t n);
void AddSrcAlpha(uint8_t* d, const uint8_t* s, int32_t a, int32_t n);
void AddSrcAlphaOpacity(uint8_t* d, const uint8_t* s, int32_t a, int32_t n);
void Multiply(uint8_t* d, const uint8_t* s, int32_t n);
void Screen(uint8_t* d, const uint8_t* s, int32_t n);
void Lighten(uint8_t* d, const uint8_t* s, int32_t n);
void Darken(uint8_t* d, const uint8_t* s, int32_t n);
void HalveRow(uint8_t* d, const uint8_t* s, int32_t srcWidth, int32_t count);
}  // namespace pixel_scalar

// The level-1 set: what the table in use holds from the start, before InitPixelOps runs.
inline constexpr PixelOpTable SCALAR_PIXEL_OPS = {
    pixel_scalar::ZeroBytes,          pixel_scalar::FillBytes,        pixel_scalar::FillDwords,
    pixel_scalar::CopyBytes,          pixel_scalar::BlendOpacity,     pixel_scalar::BlendSrcAlpha,
    pixel_scalar::BlendSrcAlphaOpacity, pixel_scalar::BlendRuleMask,  pixel_scalar::CrossFade,
    pixel_scalar::AddSaturate,        pixel_scalar::AddSaturateOpacity, pixel_scalar::AddSrcAlpha,
    pixel_scalar::AddSrcAlphaOpacity, pixel_scalar::SubtractReverse,  pixel_scalar::Multiply,
    pixel_scalar::Screen,             pixel_scalar::ScreenOpacity,    pixel_scalar::Lighten,
    pixel_scalar::Darken,             pixel_scalar::LinearBurn,       pixel_scalar::LinearLight,
    pixel_scalar::HalveRow,           pixel_scalar::AlphaOver,        pixel_scalar::AlphaOverOpacity,
    pixel_scalar::AlphaOverFadeDst,   pixel_scalar::AlphaOverFadeDstOpacity};
