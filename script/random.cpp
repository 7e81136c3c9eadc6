// MT19937 exactly as Matsumoto and Nishimura published it, so a seed replays the sequence that
// scripts have always seen for it.
#include "script/random.h"

namespace {

constexpr int MT_WORDS = 624;
constexpr int MT_SHIFT = 397;
constexpr uint32_t MT_MATRIX = 0x9908b0dfu;
constexpr uint32_t MT_UPPER = 0x80000000u;
constexpr uint32_t MT_LOWER = 0x7fffffffu;

uint32_t mtState[MT_WORDS];
int mtIndex = MT_WORDS + 1;  // not seeded yet: the first draw seeds with 5489, the generator's usual default

void Regenerate() {
    for (int i = 0; i < MT_WORDS; i++) {
        uint32_t y = (mtState[i] & MT_UPPER) | (mtState[(i + 1) % MT_WORDS] & MT_LOWER);
        uint32_t next = mtState[(i + MT_SHIFT) % MT_WORDS] ^ (y >> 1);
        if (y & 1u) next ^= MT_MATRIX;
        mtState[i] = next;
    }
    mtIndex = 0;
}

}  // namespace

void SeedRandom(uint32_t seed) {
    mtState[0] = seed;
    for (int i = 1; i < MT_WORDS; i++)
        mtState[i] = 1812433253u * (mtState[i - 1] ^ (mtState[i - 1] >> 30)) + uint32_t(i);
    mtIndex = MT_WORDS;
}

uint32_t NextRandom() {
    if (mtIndex > MT_WORDS) SeedRandom(5489u);
    if (mtIndex >= MT_WORDS) Regenerate();
    uint32_t y = mtState[mtIndex++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

int64_t RandomInRange(int64_t a, int64_t b) {
    if (b < a) {
        int64_t t = a;
        a = b;
        b = t;
    }
    // Unsigned arithmetic: b - a + 1 wraps to 0 exactly when the span is the whole range.
    const uint64_t span = uint64_t(b) - uint64_t(a) + 1u;
    const uint64_t draw = NextRandom();
    const uint64_t offset = span == 0 ? draw : draw % span;
    return int64_t(uint64_t(a) + offset);
}
