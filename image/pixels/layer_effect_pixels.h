// Pixel buffers of the layer effects: allocation by the rule of layer images (the size message
// and a fatal report when a side is out of range or memory runs out). Shared by the filters,
// resampling, rotation and composites.
#pragma once

#include <cstdint>

constexpr int32_t ERR_EFFECT_NO_MEMORY = 100010;
constexpr int32_t ERR_EFFECT_NO_MEMORY_FILE = 104030;

// A cleared buffer of w x h pixels with the spare row and 4 spare bytes (std::free it). A side
// above 8192 shows "ＣＧサイズが大きすぎます。X=%d, Y=%d" and reports 100010; a side below 1
// reports 100010; no memory reports noMemoryCode. All fatal; null after the report.
uint8_t* AllocEffectPixels(int64_t width, int64_t height, int32_t noMemoryCode = ERR_EFFECT_NO_MEMORY);

// Low 32 bits of a script value as a signed 32-bit number (how int32 parameters are taken).
inline int32_t ScriptInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
