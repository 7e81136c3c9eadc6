// Processor-feature probe (CPUID on x86, nothing elsewhere) and AllocZeroed.
#include "image/pixels/cpu_features.h"

#include <cstdlib>

#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Reads the processor's feature bits into one global record and hands out zero-filled heap blocks.
// DetectCpuFeatures rebuilds the record on each call, while AllocZeroed clears through whichever
// zeroBytes routine g_imageWorkers.pixelOps holds at that moment, without looking at the flags.
#define QUAVEN_X86 1
#endif

CpuFeatures g_cpuFeatures{};

bool HasCpuid() {
#if defined(QUAVEN_X86)
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

void DetectCpuFeatures() {
    // Clearing before the early return leaves no flag from a previous call behind.
    g_cpuFeatures = CpuFeatures{};
#if defined(QUAVEN_X86)
    if (!HasCpuid()) return;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    if (a > 0) {
        __cpuid(1, a, b, c, d);
        g_cpuFeatures.mmx = (d >> 23) & 1;
        g_cpuFeatures.sse = (d >> 25) & 1;
        g_cpuFeatures.sse2 = (d >> 26) & 1;
        g_cpuFeatures.sse3 = c & 1;
        g_cpuFeatures.ssse3 = (c >> 9) & 1;
        g_cpuFeatures.sse41 = (c >> 19) & 1;
        g_cpuFeatures.sse42 = (c >> 20) & 1;
    }
    __cpuid(0x80000000u, a, b, c, d);
    // Leaf 0x80000000 reports the highest extended leaf in a, so the next leaf is read only where
    // the processor has it.
    if (a > 0x80000000u) {
        __cpuid(0x80000001u, a, b, c, d);
        g_cpuFeatures.amd3dNow = (d >> 31) & 1;
        g_cpuFeatures.amd3dNowExt = (d >> 30) & 1;
        g_cpuFeatures.sse4a = (c >> 6) & 1;
        g_cpuFeatures.xop = (c >> 11) & 1;
    }
#endif
}

bool CpuHasAvx2() {
#if defined(QUAVEN_X86)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void* AllocZeroed(size_t n) {
    if (n == 0 || n > static_cast<size_t>(INT32_MAX)) {
        // The clearing routine takes a 32-bit count; larger blocks are cleared by calloc.
        return n == 0 ? nullptr : std::calloc(n, 1);
    }
    void* p = std::malloc(n);
    if (!p) return nullptr;
    g_imageWorkers.pixelOps.zeroBytes(static_cast<uint8_t*>(p), static_cast<int32_t>(n));
    return p;
}
