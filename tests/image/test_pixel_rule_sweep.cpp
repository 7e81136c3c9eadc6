// The soft-edged rule mask of levels 2-3 over every rule byte, for thresholds and vaguenesses
// across their whole range: the vector groups (SSE2 and, where present, AVX2) give exactly the
// per-byte rule, however the weight is evaluated inside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/pixels/blend_modes.h"
#include "image/pixels/pixel_ops.h"

namespace {

int Clamp255(int64_t x) { return static_cast<int>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

TEST(PixelRuleSweep, SoftEdgeMatchesThePerByteRuleEverywhere) {
    // Every rule byte several times over, at offsets that put it in each lane of a group.
    const int n = 4 * 1032;  // whole groups: the tail bytes follow the shared table instead
    std::mt19937 rng(17);
    std::vector<uint8_t> dv(n), sv(n), rv(n);
    for (int i = 0; i < n; i++) {
        dv[i] = static_cast<uint8_t>(rng());
        sv[i] = static_cast<uint8_t>(rng());
        rv[i] = static_cast<uint8_t>(i * 7);
    }
    PixelOpTable wide, narrow;
    FillPixelOpsForLevel(3, &wide);
    FillPixelOpsSse2Only(&narrow);
    const int vs[] = {-32768, -32767, -16385, -1000, -255, -40, -3, -1, 0, 1, 2, 3, 7, 40, 64, 255,
                      257, 300, 511, 512, 513, 1000, 16383, 16384, 32766, 32767};
    for (int t = 0; t <= 256; t += 4) {
        for (int v : vs) {
            int32_t weights[256];
            ComputeRuleWeights(t, v, 256, weights);
            int64_t half = v >> 1;
            int64_t K = t + t * half - 128 * static_cast<int64_t>(v);
            for (const PixelOpTable* table : {&wide, &narrow}) {
                std::vector<uint8_t> d = dv;
                table->blendRuleMask(d.data(), sv.data(), rv.data(), weights, t, v, n);
                for (int i = 0; i < n; i++) {
                    int w = Clamp255(rv[i] * half + K) + 1;
                    int want = Clamp255(dv[i] + ((sv[i] * w) >> 8) - ((dv[i] * w) >> 8));
                    ASSERT_EQ(d[i], want) << "t " << t << " v " << v << " i " << i;
                }
            }
        }
    }
}

}  // namespace
