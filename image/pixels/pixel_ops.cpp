// Level choice and installation of the pixel-row table.
#include "image/pixels/pixel_ops.h"

#include "base/engine_settings.h"
#include "image/pixels/cpu_features.h"
#include "image/pixels/image_workers.h"

// SSE2 is tested last and independently, so it gives level 3 even when SSE is absent or
// disallowed: (false, false, true, true) returns 3, not 1.
int32_t ChoosePixelLevel(bool sse, bool allowSse, bool sse2, bool allowSse2) {
    int32_t level = (sse && allowSse) ? 2 : 1;
    if (sse2 && allowSse2) level = 3;
    return level;
}

void FillPixelOpsForLevel(int32_t level, PixelOpTable* table) {
    if (level >= 2) {
        FillPixelOpsVector(table, true);
    } else {
        FillPixelOpsScalar(table);
    }
}

void FillPixelOpsSse2Only(PixelOpTable* table) { FillPixelOpsVector(table, false); }

void InitPixelOps() {
    DetectCpuFeatures();
    const int32_t level =
        ChoosePixelLevel(g_cpuFeatures.sse, UserSettingsView().allowSse, g_cpuFeatures.sse2, UserSettingsView().allowSse2);
    // The table is overwritten in place without a lock, so no other thread may be calling through
    // it meanwhile.
    FillPixelOpsForLevel(level, &g_imageWorkers.pixelOps);
}
