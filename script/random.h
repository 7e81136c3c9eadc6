// The engine's one random generator: an MT19937 Mersenne Twister seeded once at start-up and
// drawn from by the math command. It runs only on the script thread and takes no lock.
#pragma once

#include <cstdint>

// Seeds the state; the next draw regenerates all 624 words.
void SeedRandom(uint32_t seed);

// The next tempered 32-bit output.
uint32_t NextRandom();

// An integer from min(a, b) to max(a, b), both included: the low end plus the next draw
// modulo the span. The whole signed 64-bit range is a valid span (the draw is then added
// unreduced), so no pair of bounds can divide by zero or overflow.
int64_t RandomInRange(int64_t a, int64_t b);
