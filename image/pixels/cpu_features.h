// Processor-feature probe and the engine's allocate-and-clear helper. The probe runs once at
// start-up (through InitPixelOps) and its flags are only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

// One byte flag per feature, 0 or 1, in this fixed order.
struct CpuFeatures {
    uint8_t mmx;
    uint8_t amd3dNow;
    uint8_t amd3dNowExt;
    uint8_t sse;
    uint8_t sse2;
    uint8_t sse3;
    uint8_t ssse3;
    uint8_t sse41;
    uint8_t sse42;
    uint8_t sse4a;
    uint8_t xop;
};

extern CpuFeatures g_cpuFeatures;

// The user's permission to use the SSE and SSE2 routines is UserSettingsView().allowSse and
// allowSse2 (base/engine_settings.h).

// True when the processor answers CPUID (always on x86-64; never on other processors).
bool HasCpuid();

// Fills g_cpuFeatures. Every flag stays 0 on a processor without CPUID.
void DetectCpuFeatures();

// Wider vectors that the level-2/3 routines may use when present (not part of the flags above,
// which describe what the engine reports; these only pick a faster equivalent routine).
bool CpuHasAvx2();

// Allocates n bytes and clears them; null (nothing cleared, nothing reported) on failure or
// for n of 0. The caller frees the block with std::free.
void* AllocZeroed(size_t n);
