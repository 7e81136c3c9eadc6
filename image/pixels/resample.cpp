// The resampling kernels on bare buffers: bicubic, Lanczos-2 and supersampled bilinear.
#include "image/pixels/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "image/pixels/image_workers.h"
#include "image/pixels/layer_effect_pixels.h"
#include "image/pixels/pixel_ops.h"
#include "image/pixels/scaler.h"

// Resamples images of four bytes per pixel in three ways. The bicubic path maps a source rectangle
// onto the destination and weighs up to 4 x 4 source pixels per result through a table filled
// once. The Lanczos path scales the whole image in two passes, first along rows into an
// intermediate image and then along its columns, each with a weight table built just before it.
// The supersampled path computes no pixels itself: under the image job lock it fills the shared
// scale tables, clears the rows that map outside the source and posts the others to the image
// workers.
static int32_t cubicKernel[513];

// Callers that arrive during the first fill wait in call_once, so none reads a half-filled table.
// The index is a distance in 1/256 pixel: k = 128 gives 0.625, stored as 160, and k = 384 gives
// -0.125, stored as -32.
void BuildCubicKernel() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int32_t k = 0; k <= 512; k++) {
            const double h = k / 256.0;
            const double c = h <= 1 ? 1 - 2 * h * h + h * h * h : 4 - 8 * h + 5 * h * h - h * h * h;
            cubicKernel[k] = static_cast<int32_t>(256 * c);
        }
    });
}

double NormalizedSinc(double x) {
    // The limit at 0, where the quotient below would be 0 / 0.
    if (x == 0) return 1;
    const double p = x * static_cast<double>(3.1415927410125732f);
    return std::sin(p) / p;
}

// Even in x through the absolute value, and negative between 1 and 2: at 1.5 it is about -0.2122 *
// 0.3001 = -0.064. These negative lobes are why the passes clamp their results.
double EvalLanczos2Kernel(double x) {
    const double a = std::fabs(x);
    if (a >= 2) return 0;
    return NormalizedSinc(a) * NormalizedSinc(a / 2);
}

namespace {

// Valid index range of one axis: after the last index whose source position is negative, up
// to the first one at or past the source size.
void ValidRange(const std::vector<int64_t>& pos, int32_t srcSize, int32_t* first, int32_t* end) {
    *first = 0;
    *end = static_cast<int32_t>(pos.size());
    // Positions -2, -1, 0, 1, 2, 3 with a source size of 3 give first = 2 and end = 5. If every
    // position is negative, first equals end and the range is empty.
    for (size_t j = 0; j < pos.size(); j++) {
        if (pos[j] < 0) *first = static_cast<int32_t>(j) + 1;
        if (pos[j] >= srcSize) {
            *end = static_cast<int32_t>(j);
            break;
        }
    }
    if (*first > *end) *first = *end;
}

void ClearRowRange(uint8_t* dst, int32_t w, int32_t from, int32_t to) {
    for (int32_t r = from; r < to; r++) g_imageWorkers.pixelOps.zeroBytes(dst + static_cast<int64_t>(r) * w * 4, w * 4);
}

}  // namespace

// The rectangle is in whole pixels with right and bottom inclusive, hence the + 1 in both spans.
void ResampleBicubic(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     int32_t srcW, int32_t srcH, int32_t W, int32_t H) {
    if (!dst || !src || W < 1 || H < 1) return;
    BuildCubicKernel();
    std::vector<int64_t> vt(static_cast<size_t>(H)), ht(static_cast<size_t>(W));
    std::vector<int64_t> rowPos(static_cast<size_t>(H)), colPos(static_cast<size_t>(W));
    // Positions carry 8 fraction bits relative to the rectangle's edge. For H = 3, a span of 4
    // rows and i = 1: 21845 * 4 >> 8 = 341, which is row 1 with fraction 85.
    for (int32_t i = 0; i < H; i++) {
        vt[size_t(i)] = ((static_cast<int64_t>(i) * 65536 / H) * (static_cast<int64_t>(bottom) - top + 1)) >> 8;
        rowPos[size_t(i)] = top + (vt[size_t(i)] >> 8);
    }
    for (int32_t j = 0; j < W; j++) {
        ht[size_t(j)] = ((static_cast<int64_t>(j) * 65536 / W) * (static_cast<int64_t>(right) - left + 1)) >> 8;
        colPos[size_t(j)] = left + (ht[size_t(j)] >> 8);
    }
    int32_t firstRow, endRow, firstCol, endCol;
    ValidRange(rowPos, srcH, &firstRow, &endRow);
    ValidRange(colPos, srcW, &firstCol, &endCol);
    ClearRowRange(dst, W, 0, firstRow);
    ClearRowRange(dst, W, endRow, H);
    for (int32_t i = firstRow; i < endRow; i++) {
        uint8_t* row = dst + static_cast<int64_t>(i) * W * 4;
        // With an empty column range these two calls together clear the whole row.
        g_imageWorkers.pixelOps.zeroBytes(row, 4 * firstCol);
        g_imageWorkers.pixelOps.zeroBytes(row + 4 * static_cast<int64_t>(endCol), 4 * (W - endCol));
        const int64_t sy = rowPos[size_t(i)];
        const int32_t fy = static_cast<int32_t>(vt[size_t(i)] & 255);
        // Distances from the sample point to the taps at sy - 1, sy, sy + 1 and sy + 2. As fy is
        // at most 255, they stay within the table's 0..512.
        const int32_t dy[4] = {256 + fy, fy, 256 - fy, 512 - fy};
        for (int32_t j = firstCol; j < endCol; j++) {
            const int64_t sx = colPos[size_t(j)];
            const int32_t fx = static_cast<int32_t>(ht[size_t(j)] & 255);
            const int32_t dx[4] = {256 + fx, fx, 256 - fx, 512 - fx};
            int64_t sum[4] = {0, 0, 0, 0}, wsum = 0;
            for (int ty = 0; ty < 4; ty++) {
                const int64_t y = sy - 1 + ty;
                // Taps outside the image count for nothing (no wrap into a neighbouring row).
                if (y < 0 || y >= srcH) continue;
                for (int tx = 0; tx < 4; tx++) {
                    const int64_t x = sx - 1 + tx;
                    if (x < 0 || x >= srcW) continue;
                    // Both factors are scaled by 256, so one division brings the product back to
                    // that scale.
                    const int64_t w = static_cast<int64_t>(cubicKernel[dy[ty]]) * cubicKernel[dx[tx]] / 256;
                    const uint8_t* p = src + (y * srcW + x) * 4;
                    for (int c = 0; c < 4; c++) sum[c] += p[c] * w;
                    wsum += w;
                }
            }
            // Dividing by the sum of the weights actually used makes up for taps dropped at the
            // borders; a sum of zero must not reach the division.
            if (wsum == 0) wsum = 1;
            for (int c = 0; c < 4; c++) row[4 * j + c] = static_cast<uint8_t>(std::clamp<int64_t>(sum[c] / wsum, 0, 255));
        }
    }
}

namespace {

// Weights of one axis: for each destination position 0..m its first source tap and up to
// taps + 3 weights in 16.16 fixed point, entry [i + k (m + 1)].
struct LanczosTable {
    // scale is destination pixels per source pixel; radius is the filter's reach in source pixels.
    double scale = 1, radius = 2, invScale = 1;
    int32_t taps = 0, m = 0;
    std::vector<int32_t> weights;
    // Inclusive source range per destination position. It may extend past the image on either
    // side; the pass skips those taps.
    std::vector<int64_t> first, last;
};

bool BuildLanczosTable(LanczosTable* t, int32_t n, int32_t m) {
    // A destination of one pixel would give scale 0 from (m - 1) / (n - 1): use m / n there.
    t->scale = (n == 1 || m == 1) ? static_cast<double>(m) / n : static_cast<double>(m - 1) / (n - 1);
    // Shrinking widens the filter so that it covers all the source pixels merged into one result:
    // 5 pixels to 3 gives scale 0.5, radius 4 and 9 taps.
    t->radius = 2 / t->scale;
    t->invScale = 1 / t->scale;
    t->taps = static_cast<int32_t>(1 + 4 / t->scale);
    t->m = m;
    // Rounding the range outward can add taps beyond the nominal count, hence 3 spare slots per
    // position.
    const size_t slots = static_cast<size_t>(t->taps + 3) * static_cast<size_t>(m + 1);
    try {
        t->weights.assign(slots, 0);
        t->first.assign(static_cast<size_t>(m) + 1, 0);
        t->last.assign(static_cast<size_t>(m) + 1, 0);
    } catch (...) {
        return false;
    }
    for (int32_t i = 0; i <= m; i++) {
        const double c = i / t->scale;
        const int64_t first = static_cast<int64_t>(std::floor(c - t->radius));
        int64_t last = static_cast<int64_t>(std::ceil(c + t->radius));
        // Keeps k at or below taps + 2, the last slot allocated; a longer range would write past
        // the table.
        last = std::min<int64_t>(last, first + t->taps + 2);
        t->first[size_t(i)] = first;
        t->last[size_t(i)] = last;
        // The distance is multiplied by scale to bring it back to the kernel's own range of -2..2.
        // The extra factor scale offsets the larger number of taps when shrinking, so the weights
        // total roughly 65536.
        for (int64_t k = 0; k <= last - first; k++) {
            const double w = EvalLanczos2Kernel((c - static_cast<double>(first) - static_cast<double>(k)) * t->scale) *
                             t->scale * 65536;
            t->weights[size_t(i) + size_t(k) * size_t(m + 1)] = static_cast<int32_t>(w);
        }
    }
    return true;
}

// One Lanczos pass along rows (step 1 pixel) or columns (step = row stride).
void LanczosPass(const LanczosTable& t, const uint8_t* in, uint8_t* out, int32_t lines, int32_t n,
                 int64_t inLineStep, int64_t inTapStep, int64_t outLineStep, int64_t outPosStep) {
    for (int32_t line = 0; line < lines; line++) {
        const uint8_t* base = in + line * inLineStep;
        uint8_t* obase = out + line * outLineStep;
        for (int32_t i = 0; i < t.m; i++) {
            int64_t sum[4] = {0, 0, 0, 0};
            // Starting at 1 gives a position without any tap inside the image the result 0 / 1 =
            // 0.
            int64_t wsum = 1;
            const int64_t first = t.first[size_t(i)];
            for (int64_t k = 0; k <= t.last[size_t(i)] - first; k++) {
                const int64_t pos = first + k;
                if (pos < 0 || pos >= n) continue;
                // The stride is m + 1, as in the builder, although this loop runs only to m - 1.
                const int64_t w = t.weights[size_t(i) + size_t(k) * size_t(t.m + 1)];
                const uint8_t* p = base + pos * inTapStep;
                for (int c = 0; c < 4; c++) sum[c] += p[c] * w;
                wsum += w;
            }
            uint8_t* o = obase + i * outPosStep;
            for (int c = 0; c < 4; c++) o[c] = static_cast<uint8_t>(std::clamp<int64_t>(wsum ? sum[c] / wsum : 0, 0, 255));
        }
    }
}

}  // namespace

// Returns 0 on success and -1 for null buffers, sizes below 1 or a failed allocation. dst is first
// touched by the second pass, after everything that can report failure.
int ResampleKernel(uint8_t* dst, const uint8_t* src, int32_t nw, int32_t nh, int32_t mw, int32_t mh) {
    if (!dst || !src || nw < 1 || nh < 1 || mw < 1 || mh < 1) return -1;
    uint8_t* mid = AllocEffectPixels(mw, nh);
    if (!mid) return -1;
    LanczosTable t;
    if (!BuildLanczosTable(&t, nw, mw)) {
        std::free(mid);
        return -1;
    }
    // Lines are source rows and taps are neighbouring pixels; the result is mw wide but still nh
    // high.
    LanczosPass(t, src, mid, nh, nw, static_cast<int64_t>(nw) * 4, 4, static_cast<int64_t>(mw) * 4, 4);
    if (!BuildLanczosTable(&t, nh, mh)) {
        std::free(mid);
        return -1;
    }
    // The steps swap roles: each line is now a column of mid, and its taps lie one row of mw
    // pixels apart.
    LanczosPass(t, mid, dst, mw, nh, 4, static_cast<int64_t>(mw) * 4, 4, static_cast<int64_t>(mw) * 4);
    std::free(mid);
    return 0;
}

void ResampleSupersampled(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          int32_t srcW, int32_t srcH, int32_t dstW100, int32_t dstH100) {
    const int32_t W = dstW100 / 100, H = dstH100 / 100;
    // The column tables hold two samples per destination column, so 2 W must fit; the row table
    // needs just H.
    if (!dst || !src || W < 1 || H < 1 || 2 * static_cast<int64_t>(W) > SCALE_TABLE_SIZE || H > SCALE_TABLE_SIZE)
        return;
    // The scale tables are shared with the other scalers, so the lock is held from filling them
    // until the job is posted.
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    BuildContrastCurve();
    const int32_t ix0 = left / 100, iy0 = top / 100;
    std::vector<int64_t> rowPos(static_cast<size_t>(H)), colPos(static_cast<size_t>(W));
    for (int32_t j = 0; j < H; j++) {
        const int64_t p = BilinearAxisPosition(top, bottom, dstH100, j);
        g_scaleTables.scaleRowTable[j] = static_cast<int32_t>(p >> 8);
        rowPos[size_t(j)] = iy0 + (p >> 8);
    }
    // Validity is decided on the plain destination grid, not on the finer sample grid filled
    // below.
    for (int32_t i = 0; i < W; i++) colPos[size_t(i)] = ix0 + (BilinearAxisPosition(left, right, dstW100, i) >> 8);
    int32_t firstRow, endRow, firstCol, endCol;
    ValidRange(rowPos, srcH, &firstRow, &endRow);
    ValidRange(colPos, srcW, &firstCol, &endCol);
    // Sample columns on a grid twice as fine. Each is kept inside the source so that a sample
    // between the last valid column and the first invalid one cannot read past the image.
    const int32_t grid = 2 * W * 100;
    for (int32_t s = 0; s < 2 * W; s++) {
        int64_t p = BilinearAxisPosition(left, right, grid, s);
        int64_t col = ix0 + (p >> 8);
        // The low 8 bits are the fraction between two source columns, and the curve steepens it
        // around the middle: 64 becomes 48, 128 stays 128 and 192 becomes 208.
        int32_t weight = g_scaleTables.contrastCurve[p & 255];
        if (col < 0) {
            col = 0;
            weight = 0;
        } else if (col >= srcW) {
            col = srcW - 1;
            weight = 0;
        }
        // Stored relative to ix0, because the workers add the rectangle's left column back.
        g_scaleTables.scaleColTable[s] = static_cast<int32_t>(col - ix0);
        g_scaleTables.scaleColWeights[s] = weight;
    }
    ClearRowRange(dst, W, 0, firstRow);
    ClearRowRange(dst, W, endRow, H);
    // An empty column range is still posted, since the workers clear the columns outside it in
    // each of their rows.
    if (firstRow >= endRow) return;
    ImageJob job{};
    job.type = JOB_SUPERSAMPLED_RESAMPLE;
    job.scale = ScaleJobParams{firstCol, endCol, left, top, right, bottom, srcW, srcH, dstW100, dstH100, dst, src};
    PostImageJobSet(job, firstRow, endRow - firstRow);
}
