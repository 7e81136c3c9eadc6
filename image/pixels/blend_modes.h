// The 19 blend modes: their per-byte rules, the lookup tables built once at start-up, the four
// row tables the blend jobs call through, and the rule-transition weights each rule job carries.
#pragma once

#include <array>
#include <cstdint>

#include "image/pixels/pixel_ops.h"

enum BlendMode : uint8_t {
    BLEND_NORMAL = 0,
    BLEND_ADD = 1,
    BLEND_SUBTRACT = 2,
    BLEND_MULTIPLY = 3,
    BLEND_DIVIDE = 4,
    BLEND_SCREEN = 5,
    BLEND_LIGHTEN = 6,
    BLEND_DARKEN = 7,
    BLEND_DIFFERENCE = 8,
    BLEND_EXCLUSION = 9,
    BLEND_OVERLAY = 10,
    BLEND_COLOR_DODGE = 11,
    BLEND_COLOR_BURN = 12,
    BLEND_LINEAR_BURN = 13,
    BLEND_HARD_LIGHT = 14,
    BLEND_SOFT_LIGHT = 15,
    BLEND_VIVID_LIGHT = 16,
    BLEND_LINEAR_LIGHT = 17,
    BLEND_PIN_LIGHT = 18,
};
constexpr int32_t BLEND_MODE_COUNT = 19;

// The blenders' shared tables. The row tables are filled once at start-up from the pixel
// operations in use, the mode tables on first use; nothing changes afterwards, so nothing here
// has a reset.
struct BlendTables {
    // Index mode * 2 + (opacity >> 8): even entries for opacity 0..255, odd for 256.
    OpacityRowFn blendRows[BLEND_MODE_COUNT * 2];
    OpacityRowFn blendRowsSrcAlpha[BLEND_MODE_COUNT * 2];
    RuleRowFn blendRowsRule[BLEND_MODE_COUNT * 2];
    RuleRowFn blendRowsRuleSrcAlpha[BLEND_MODE_COUNT];

    // Per-mode results, entry [s * 256 + d] (every mode has one, the plain ones included). A
    // mode's table is computed the first time a row of that mode is blended (BlendModeTable): most
    // games use two or three modes, and the nineteen tables are a megabyte and a quarter of
    // arithmetic at start-up.
    uint8_t blendModeTables[BLEND_MODE_COUNT][65536];
};
extern BlendTables g_blendTables;
// The table of mode 0..18, computed first if need be (thread-safe: the image workers call it).
const uint8_t* BlendModeTable(int32_t mode);
// The arithmetic tables below are made by the compiler: they lie in the executable's read-only
// data and cost a start-up nothing until they are read (they were over half a megabyte of
// arithmetic and page faults before every first frame).
extern const std::array<uint8_t, 511> g_addTable;        // min(x, 255) at d + s
extern const std::array<uint8_t, 511> g_subtractTable;   // max(x - 255, 0) at s - d + 255
extern const std::array<uint16_t, 65536> g_alphaWeightTable;  // [c * 256 + j] = floor(256 j / c); row 0 all 0
// trunc(x * y / 255) and trunc(x * y / 256) for x 0..256, y -255..256 at [x * 512 + y + 255].
constexpr int32_t PRODUCT_TABLE_ROW = 512;
extern const std::array<int16_t, 257 * PRODUCT_TABLE_ROW> g_productTable255;
extern const std::array<int16_t, 257 * PRODUCT_TABLE_ROW> g_productTable256;

// Fills the row tables from the current g_imageWorkers.pixelOps; the per-mode tables are left to
// their first use. Start-up calls it once, after InitPixelOps (tests again after switching levels).
void InitBlendRowTables();

// The per-byte rule of a mode, computed directly (the tables hold the same values). A mode
// outside 0..18 gives the normal result.
uint8_t BlendModeResult(int32_t mode, int32_t s, int32_t d);

// Row-table index for a layer's mode and opacity. A mode byte outside 0..18 (the layer command
// stores any byte) is drawn as normal, and opacity is limited to 0..256, so the index always
// lies inside the tables.
int32_t BlendRowIndex(int32_t mode, int32_t opacity);
int32_t ClampBlendMode(int32_t mode);
int32_t ClampOpacity(int32_t opacity);

// The rule-transition weights by rule byte for a threshold (0..256), vagueness (any 16-bit value)
// and opacity, into the caller's table. A weight of 1 or less leaves the pixel unchanged.
void ComputeRuleWeights(int32_t threshold, int32_t vagueness, int32_t opacity, int32_t out[256]);
