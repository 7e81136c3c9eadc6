// Nearest-neighbour and bilinear scalers and their worker jobs.
#include "image/pixels/scaler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"

ScaleTables g_scaleTables;

void BuildContrastCurve() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int32_t k = 0; k < 256; k++) {
            int32_t v = static_cast<int32_t>((k - 128) * 1.25 + 128);
            g_scaleTables.contrastCurve[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    });
}

namespace {

// First valid index and end (exclusive) for one axis: indices before the last one whose
// source position is negative and from the first one at or past the source size are invalid.
void FindValidRange(const int32_t* table, int32_t count, int32_t origin, int32_t srcSize, int32_t* first,
                    int32_t* end) {
    *first = 0;
    *end = count;
    for (int32_t j = 0; j < count; j++) {
        int64_t v = static_cast<int64_t>(origin) + table[j];
        if (v < 0) *first = j + 1;
        if (v >= srcSize) {
            *end = j;
            break;
        }
    }
    if (*first > *end) *first = *end;
}

void ClearRows(uint8_t* dst, int32_t width, int32_t from, int32_t to) {
    for (int32_t r = from; r < to; r++) g_imageWorkers.pixelOps.zeroBytes(dst + static_cast<int64_t>(r) * width * 4, 4 * width);
}

void ClearColumnsOutside(uint8_t* row, int32_t width, int32_t first, int32_t end) {
    g_imageWorkers.pixelOps.zeroBytes(row, 4 * first);
    g_imageWorkers.pixelOps.zeroBytes(row + 4 * static_cast<int64_t>(end), 4 * (width - end));
}

// One axis of a partial scale: the span [*from, *to) of the valid indices first..end - 1 whose
// samples read a source index in lo..hi - 1. Index i samples origin + table[i], and the next
// source index too when weightOf(i) is not 0 (a zero weight leaves the neighbour out of the
// result whatever it holds). The indices outside first..end - 1 are constant zeros. Returns
// false when a neighbour of non-zero weight lies past the axis's last index: it is then the
// next row's first pixel or the buffer's spare row, which no source rectangle describes.
template <typename WeightOf>
bool FootprintSpan(const int32_t* table, int32_t first, int32_t end, int32_t origin, int32_t srcSize, int32_t lo,
                   int32_t hi, WeightOf weightOf, int32_t* from, int32_t* to) {
    *from = end;
    *to = first;
    for (int32_t i = first; i < end; i++) {
        int64_t s = static_cast<int64_t>(origin) + table[i];
        int64_t last = s;
        if (weightOf(i) != 0) {
            if (s + 1 >= srcSize) return false;
            last = s + 1;
        }
        if (last >= lo && s < hi) {
            *from = std::min(*from, i);
            *to = std::max(*to, i + 1);
        }
    }
    return true;
}

// The destination rectangle of a partial scale: the valid pixels whose samples read a changed
// source pixel. An empty result is returned as {0, 0, 0, 0}.
template <typename ColWeight, typename RowWeight>
bool ChangedFootprint(const ScaleRect& changed, int32_t firstCol, int32_t endCol, int32_t firstRow, int32_t endRow,
                      int32_t originX, int32_t originY, int32_t srcWidth, int32_t srcHeight, ColWeight colWeight,
                      RowWeight rowWeight, ScaleRect* part) {
    ScaleRect r{};
    if (!FootprintSpan(g_scaleTables.scaleColTable, firstCol, endCol, originX, srcWidth, changed.x0, changed.x1, colWeight, &r.x0,
                       &r.x1) ||
        !FootprintSpan(g_scaleTables.scaleRowTable, firstRow, endRow, originY, srcHeight, changed.y0, changed.y1, rowWeight, &r.y0,
                       &r.y1))
        return false;
    *part = (r.x0 < r.x1 && r.y0 < r.y1) ? r : ScaleRect{0, 0, 0, 0};
    return true;
}

}  // namespace

int64_t BilinearAxisPosition(int32_t lo, int32_t hi, int32_t dstHundredths, int64_t i) {
    int64_t f0 = (static_cast<int64_t>(lo % 100) * 256) / 100;
    int64_t span = static_cast<int64_t>(hi) - lo;
    bool reduced = dstHundredths < span;
    int64_t divisor = static_cast<int64_t>(dstHundredths) - 100;
    if (divisor == 0) divisor = 100;
    int64_t g = reduced ? f0 : 0;
    int64_t h = reduced ? 0 : f0;
    return span * (256 * i + g) / divisor + h;
}

namespace {

// Posts only the rows and columns of a frame's changed part; what lies outside it keeps what the
// last scale left there.
void PostChangedPart(ImageJob job, const ScaleRect& part) {
    if (part.x0 >= part.x1) return;
    job.scale.firstCol = part.x0;
    job.scale.endCol = part.x1;
    job.scale.keepOutside = true;
    PostImageJobSet(job, part.y0, part.y1 - part.y0);
}

}  // namespace

void ScaleNearest(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t srcWidth, int32_t srcHeight, int32_t W, int32_t H, const ScaleRect* changed,
                  ScaleRect* written) {
    if (written) *written = ScaleRect{0, 0, 0, 0};
    if (!dst || !src || W <= 0 || H <= 0 || W > SCALE_TABLE_SIZE || H > SCALE_TABLE_SIZE) return;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    int32_t stepX = static_cast<int32_t>((static_cast<int64_t>(right) - left + 1) * 65536 / W);
    int32_t stepY = static_cast<int32_t>((static_cast<int64_t>(bottom) - top + 1) * 65536 / H);
    uint32_t acc = 0;
    for (int32_t i = 0; i < W; i++, acc += static_cast<uint32_t>(stepX)) g_scaleTables.scaleColTable[i] = static_cast<int32_t>(acc >> 16);
    acc = 0;
    for (int32_t j = 0; j < H; j++, acc += static_cast<uint32_t>(stepY)) g_scaleTables.scaleRowTable[j] = static_cast<int32_t>(acc >> 16);
    int32_t firstRow, endRow, firstCol, endCol;
    FindValidRange(g_scaleTables.scaleRowTable, H, top, srcHeight, &firstRow, &endRow);
    FindValidRange(g_scaleTables.scaleColTable, W, left, srcWidth, &firstCol, &endCol);
    ImageJob job{};
    job.type = JOB_NEAREST_RESAMPLE;
    job.scale = ScaleJobParams{firstCol, endCol, left, top, right, bottom, srcWidth, srcHeight, W, H, dst, src};
    ScaleRect part;
    auto oneTap = [](int32_t) { return 0; };
    if (changed && ChangedFootprint(*changed, firstCol, endCol, firstRow, endRow, left, top, srcWidth, srcHeight,
                                    oneTap, oneTap, &part)) {
        if (written) *written = part;
        PostChangedPart(job, part);
        return;
    }
    if (written) *written = ScaleRect{0, 0, W, H};
    ClearRows(dst, W, 0, firstRow);
    ClearRows(dst, W, endRow, H);
    PostImageJobSet(job, firstRow, endRow - firstRow);
}

void RunNearestJobRows(ImageJob& job) {
    const ScaleJobParams& p = job.scale;
    for (int32_t r = job.firstRow; r < job.endRow; r++) {
        uint8_t* row = p.dst + static_cast<int64_t>(r) * p.dstWidth * 4;
        if (!p.keepOutside) ClearColumnsOutside(row, p.dstWidth, p.firstCol, p.endCol);
        const uint8_t* srow = p.src + (static_cast<int64_t>(p.srcTop) + g_scaleTables.scaleRowTable[r]) * p.srcWidth * 4;
        for (int32_t c = p.firstCol; c < p.endCol; c++) {
            std::memcpy(row + 4 * c, srow + 4 * (static_cast<int64_t>(p.srcLeft) + g_scaleTables.scaleColTable[c]), 4);
        }
    }
}

namespace {

// Fills the step tables for the bilinear scalers: source row / column (absolute) and the
// weight of each column through the contrast curve. Returns false for an unusable size.
bool PrepareBilinear(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t srcWidth, int32_t srcHeight,
                     int32_t dstW100, int32_t dstH100, int32_t* W, int32_t* H, int32_t* firstRow, int32_t* endRow,
                     int32_t* firstCol, int32_t* endCol) {
    *W = dstW100 / 100;
    *H = dstH100 / 100;
    if (*W <= 0 || *H <= 0 || *W > SCALE_TABLE_SIZE || *H > SCALE_TABLE_SIZE) return false;
    BuildContrastCurve();
    int32_t ix0 = left / 100, iy0 = top / 100;
    for (int32_t i = 0; i < *W; i++) {
        int64_t pos = BilinearAxisPosition(left, right, dstW100, i);
        g_scaleTables.scaleColTable[i] = static_cast<int32_t>(pos >> 8);
        g_scaleTables.scaleColWeights[i] = g_scaleTables.contrastCurve[pos & 255];
    }
    for (int32_t j = 0; j < *H; j++) g_scaleTables.scaleRowTable[j] = static_cast<int32_t>(BilinearAxisPosition(top, bottom, dstH100, j) >> 8);
    FindValidRange(g_scaleTables.scaleRowTable, *H, iy0, srcHeight, firstRow, endRow);
    FindValidRange(g_scaleTables.scaleColTable, *W, ix0, srcWidth, firstCol, endCol);
    return true;
}

// One destination row of the bilinear scalers; Threaded picks the workers' rounding.
template <bool Threaded>
void BilinearRow(const ScaleJobParams& p, int32_t r) {
    int32_t W = p.dstWidth / 100;
    uint8_t* row = p.dst + static_cast<int64_t>(r) * W * 4;
    if (!p.keepOutside) ClearColumnsOutside(row, W, p.firstCol, p.endCol);
    int64_t posY = BilinearAxisPosition(p.srcTop, p.srcBottom, p.dstHeight, r);
    int32_t fy = static_cast<int32_t>(posY & 255);
    int64_t sy = p.srcTop / 100 + (posY >> 8);
    int64_t stride = static_cast<int64_t>(p.srcWidth) * 4;
    const uint8_t* top = p.src + sy * stride;
    const uint8_t* below = top + stride;
    int32_t ix0 = p.srcLeft / 100;
    for (int32_t c = p.firstCol; c < p.endCol; c++) {
        int64_t sx = static_cast<int64_t>(ix0) + g_scaleTables.scaleColTable[c];
        int32_t fx = g_scaleTables.scaleColWeights[c];
        const uint8_t* p00 = top + 4 * sx;
        const uint8_t* p10 = below + 4 * sx;
        for (int k = 0; k < 4; k++) {
            int32_t T = p00[k] * (256 - fx) + p00[4 + k] * fx;
            int32_t B = p10[k] * (256 - fx) + p10[4 + k] * fx;
            if (Threaded) {
                int32_t v = ((T * (256 - fy)) >> 16) + ((B * fy) >> 16);
                row[4 * c + k] = static_cast<uint8_t>(v > 255 ? 255 : v);
            } else {
                T >>= 8;
                B >>= 8;
                row[4 * c + k] = static_cast<uint8_t>((T * (256 - fy) + B * fy) >> 8);
            }
        }
    }
}

}  // namespace

namespace {

// The footprint of a partial bilinear scale, after PrepareBilinear: horizontal weights are the
// curved ones of the column table, vertical ones are recomputed (uncurved) as each row does.
bool BilinearFootprint(const ScaleRect& changed, const ScaleJobParams& p, int32_t firstRow, int32_t endRow,
                       ScaleRect* part) {
    auto colWeight = [](int32_t c) { return g_scaleTables.scaleColWeights[c]; };
    auto rowWeight = [&p](int32_t r) {
        return static_cast<int32_t>(BilinearAxisPosition(p.srcTop, p.srcBottom, p.dstHeight, r) & 255);
    };
    return ChangedFootprint(changed, p.firstCol, p.endCol, firstRow, endRow, p.srcLeft / 100, p.srcTop / 100,
                            p.srcWidth, p.srcHeight, colWeight, rowWeight, part);
}

}  // namespace

void ScaleBilinear(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t srcWidth, int32_t srcHeight, int32_t dstW100, int32_t dstH100, const ScaleRect* changed,
                   ScaleRect* written) {
    if (written) *written = ScaleRect{0, 0, 0, 0};
    if (!dst || !src) return;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    int32_t W, H, firstRow, endRow, firstCol, endCol;
    if (!PrepareBilinear(left, top, right, bottom, srcWidth, srcHeight, dstW100, dstH100, &W, &H, &firstRow, &endRow,
                         &firstCol, &endCol))
        return;
    ScaleJobParams p{firstCol, endCol, left, top, right, bottom, srcWidth, srcHeight, dstW100, dstH100, dst, src};
    ScaleRect part;
    if (changed && BilinearFootprint(*changed, p, firstRow, endRow, &part)) {
        if (written) *written = part;
        p.firstCol = part.x0;
        p.endCol = part.x1;
        p.keepOutside = true;
        for (int32_t r = part.y0; r < part.y1; r++) BilinearRow<false>(p, r);
        return;
    }
    if (written) *written = ScaleRect{0, 0, W, H};
    ClearRows(dst, W, 0, firstRow);
    ClearRows(dst, W, endRow, H);
    for (int32_t r = firstRow; r < endRow; r++) BilinearRow<false>(p, r);
}

void ScaleBilinearThreaded(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, int32_t srcWidth, int32_t srcHeight, int32_t dstW100, int32_t dstH100,
                           const ScaleRect* changed, ScaleRect* written) {
    if (written) *written = ScaleRect{0, 0, 0, 0};
    if (!dst || !src) return;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    int32_t W, H, firstRow, endRow, firstCol, endCol;
    if (!PrepareBilinear(left, top, right, bottom, srcWidth, srcHeight, dstW100, dstH100, &W, &H, &firstRow, &endRow,
                         &firstCol, &endCol))
        return;
    ImageJob job{};
    job.type = JOB_BILINEAR_RESAMPLE;
    job.scale = ScaleJobParams{firstCol, endCol, left, top, right, bottom, srcWidth, srcHeight, dstW100, dstH100, dst, src};
    ScaleRect part;
    if (changed && BilinearFootprint(*changed, job.scale, firstRow, endRow, &part)) {
        if (written) *written = part;
        PostChangedPart(job, part);
        return;
    }
    if (written) *written = ScaleRect{0, 0, W, H};
    if (firstRow >= endRow || firstCol >= endCol) {
        ClearRows(dst, W, 0, H);
        return;
    }
    ClearRows(dst, W, 0, firstRow);
    ClearRows(dst, W, endRow, H);
    PostImageJobSet(job, firstRow, endRow - firstRow);
}

void RunBilinearJobRows(ImageJob& job) {
    for (int32_t r = job.firstRow; r < job.endRow; r++) BilinearRow<true>(job.scale, r);
}

// Supersampled rows (posted by the resampler after it filled the vertical table for the
// destination rows and the column tables for twice the destination width): two bilinear
// sample rows per destination row, every pair of samples averaged with rounding.
void RunSupersampledJobRows(ImageJob& job) {
    const ScaleJobParams& p = job.scale;
    int32_t W = p.dstWidth / 100, H = p.dstHeight / 100;
    if (W <= 0 || 2 * W > SCALE_TABLE_SIZE) return;
    std::vector<uint8_t> work(static_cast<size_t>(W) * 16);
    uint8_t* A = work.data();
    uint8_t* B = A + static_cast<size_t>(W) * 8;
    int64_t stride = static_cast<int64_t>(p.srcWidth) * 4;
    int32_t ix0 = p.srcLeft / 100;
    int32_t grid = 2 * H * 100;
    for (int32_t r = job.firstRow; r < job.endRow; r++) {
        uint8_t* row = p.dst + static_cast<int64_t>(r) * W * 4;
        ClearColumnsOutside(row, W, p.firstCol, p.endCol);
        if (p.firstCol >= p.endCol) continue;
        for (int32_t half = 0; half < 2; half++) {
            uint8_t* out = half == 0 ? A : B;
            int64_t posY = BilinearAxisPosition(p.srcTop, p.srcBottom, grid, 2 * static_cast<int64_t>(r) + half);
            int32_t fy = static_cast<int32_t>(posY & 255);
            int64_t sy = std::clamp<int64_t>(p.srcTop / 100 + (posY >> 8), 0, p.srcHeight - 1);
            const uint8_t* top = p.src + sy * stride;
            const uint8_t* below = top + stride;
            for (int32_t s = 2 * p.firstCol; s < 2 * p.endCol; s++) {
                int64_t sx = static_cast<int64_t>(ix0) + g_scaleTables.scaleColTable[s];
                int32_t fx = g_scaleTables.scaleColWeights[s];
                const uint8_t* p00 = top + 4 * sx;
                const uint8_t* p10 = below + 4 * sx;
                for (int k = 0; k < 4; k++) {
                    int32_t T = (p00[k] * (256 - fx) + p00[4 + k] * fx) >> 8;
                    int32_t Bv = (p10[k] * (256 - fx) + p10[4 + k] * fx) >> 8;
                    out[4 * s + k] = static_cast<uint8_t>((T * (256 - fy) + Bv * fy) >> 8);
                }
            }
        }
        for (int32_t c = p.firstCol; c < p.endCol; c++) {
            for (int k = 0; k < 4; k++) {
                int32_t l = (A[8 * c + k] + B[8 * c + k] + 1) >> 1;
                int32_t rr = (A[8 * c + 4 + k] + B[8 * c + 4 + k] + 1) >> 1;
                row[4 * c + k] = static_cast<uint8_t>((l + rr + 1) >> 1);
            }
        }
    }
}
