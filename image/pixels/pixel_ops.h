// The table of 26 pixel-row routines through which all pixel work of the engine goes, one set
// per processor level. Level 1 is the plain scalar reference; levels 2 and 3 install the same
// vector routines, whose results differ from level 1 by one unit in the documented places, so
// that a picture composed on a given level is reproduced exactly.
//
// Pointers are to bytes (BGRA pixels: blue, green, red, alpha). Byte counts are signed 32-bit;
// a count of 0 or less does nothing. Opacity is 0..256, 256 meaning fully the source.
#pragma once

#include <cstdint>

using ZeroBytesFn = void (*)(uint8_t* dst, int32_t n);
using FillFn = void (*)(uint8_t* dst, int32_t n, uint32_t value);
using CopyBytesFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t n);
using PlainRowFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t n);
using OpacityRowFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t opacity, int32_t n);
// weights: 256 entries by rule byte, made by ComputeRuleWeights (blend_modes.h) from the same
// threshold and vagueness; the caller owns them for the call.
using RuleRowFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* rule, const int32_t* weights,
                           int32_t threshold, int32_t vagueness, int32_t n);
using CrossFadeFn = void (*)(uint8_t* out, const uint8_t* first, const uint8_t* second, int32_t opacity,
                             int32_t n);
using HalveRowFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t srcWidth, int32_t count);
using FadeDstOpacityFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t dstFactor, int32_t opacity,
                                  int32_t n);

// Slot order is fixed: callers and tests index it by slot.
struct PixelOpTable {
    ZeroBytesFn zeroBytes;                        // 0
    FillFn fillBytes;                             // 1  low byte of value
    FillFn fillDwords;                            // 2  floor(n/4) words; the last n mod 4 bytes untouched
    CopyBytesFn copyBytes;                        // 3
    OpacityRowFn blendOpacity;                    // 4
    PlainRowFn blendSrcAlpha;                     // 5
    OpacityRowFn blendSrcAlphaOpacity;            // 6  opacity below 256 only
    RuleRowFn blendRuleMask;                      // 7
    CrossFadeFn crossFade;                        // 8
    PlainRowFn addSaturate;                       // 9
    OpacityRowFn addSaturateOpacity;              // 10
    OpacityRowFn addSrcAlpha;                     // 11 opacity not read
    OpacityRowFn addSrcAlphaOpacity;              // 12
    PlainRowFn subtractReverse;                   // 13 source minus destination
    PlainRowFn multiply;                          // 14
    PlainRowFn screen;                            // 15
    OpacityRowFn screenOpacity;                   // 16
    PlainRowFn lighten;                           // 17
    PlainRowFn darken;                            // 18
    PlainRowFn linearBurn;                        // 19
    PlainRowFn linearLight;                       // 20
    HalveRowFn halveRow;                          // 21
    PlainRowFn alphaOver;                         // 22
    OpacityRowFn alphaOverOpacity;                // 23
    OpacityRowFn alphaOverFadeDst;                // 24 third argument: destination factor
    FadeDstOpacityFn alphaOverFadeDstOpacity;     // 25
};
static_assert(sizeof(PixelOpTable) == 26 * sizeof(void*), "26 pixel-row slots");
constexpr int PIXEL_OP_SLOTS = 26;

// Probes the processor and fills g_imageWorkers.pixelOps for its level (1, or 2 with SSE allowed, or 3 with
// SSE2 allowed). Called once at start-up after the user settings are read.
void InitPixelOps();

// The level InitPixelOps chooses for the given flags and permissions.
int32_t ChoosePixelLevel(bool sse, bool allowSse, bool sse2, bool allowSse2);

// Fills a table with one level's routines (1, 2 or 3) without touching g_imageWorkers.pixelOps; level 2 and
// 3 give the same table. Tests and benchmarks use it to compare levels in one process.
void FillPixelOpsForLevel(int32_t level, PixelOpTable* table);

// The level-2/3 routines without the wider (AVX2) variants; results are identical, the
// benchmark and tests use it to check that.
void FillPixelOpsSse2Only(PixelOpTable* table);

// Level-1 and level-2/3 routine sets; defined in their own units.
void FillPixelOpsScalar(PixelOpTable* table);
void FillPixelOpsVector(PixelOpTable* table, bool allowWide);
