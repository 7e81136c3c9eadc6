// The per-pixel filters on bare BGRA buffers.
#include "image/pixels/filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/pixels/pixel_ops.h"

// Runs pixel filters over an inclusive rectangle of a BGRA image, four bytes a pixel.
// RunFilterPixels is the entry point: its switch sends simple per-pixel changes through MapPixels
// and larger jobs to helpers of their own. Threshold and the fills change out in place using the
// source's row length; the other filters write a packed buffer of the rectangle's size. Scatter
// draws on the shared std::rand sequence and swirl keeps a distance map between calls, so both
// depend on state beyond their arguments.
const uint8_t SCATTER_ORDER[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
    {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
    {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
    {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
};

// Must name the same codes as the cases in RunFilterPixels that index out by s.width. Otherwise a
// caller could pass a rectangle-sized buffer and the in-place loops would write past its end.
bool FilterWorksOnWholeImage(int32_t code) {
    return code == FILTER_THRESHOLD || code == FILTER_FILL || code == FILTER_FILL_2 || code == FILTER_FILL_3;
}

// Repeats the values of FilterCode, so a new code needs an entry here as well as a case in
// RunFilterPixels, which returns 0 for an unknown code without touching out.
bool IsKnownFilter(int32_t code) {
    switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 29: case 37:
    case 38: case 39:
        return true;
    default:
        return false;
    }
}

namespace {

struct Rect {
    int32_t left, top, right, bottom;
    int32_t Width() const { return right - left + 1; }
    int32_t Height() const { return bottom - top + 1; }
};

inline const uint8_t* SrcPixel(const FilterSource& s, int64_t x, int64_t y) {
    // No bounds check: callers keep x and y inside the image. They are 64-bit so that y * width
    // can't overflow.
    return s.pixels + (y * s.width + x) * 4;
}

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Applies a per-pixel function to the rectangle, writing the rectangle-sized output.
template <class F>
void MapPixels(const FilterSource& s, uint8_t* out, const Rect& r, F f) {
    const int32_t rw = r.Width();
    for (int32_t j = 0; j < r.Height(); j++) {
        const uint8_t* sp = SrcPixel(s, r.left, r.top + j);
        uint8_t* op = out + static_cast<int64_t>(j) * rw * 4;
        // f has to write all four output bytes, since nothing else here fills out; a filter that
        // changes only colours copies sp[3] itself.
        for (int32_t i = 0; i < rw; i++) f(sp + 4 * i, op + 4 * i);
    }
}

// ---- Blurs -----------------------------------------------------------------------------------

// Division of a window sum by its length through a reciprocal: (sum x (floor(2^40 / n) + 1)) >> 40
// is exact while sum x n < 2^40, which holds for byte sums (at most 255 n) over every window an
// image can have (n <= 16385).
struct WindowDivisors {
    std::vector<uint64_t> inverse;  // index: window length
    explicit WindowDivisors(int32_t maxLength) : inverse(static_cast<size_t>(maxLength) + 1, 0) {
        // The + 1 makes exact multiples come out right. For n = 3 the entry is 366503875926, and a
        // sum of 9 gives 3298534883334, just above 3 * 2^40, so the shift yields 3; the plain
        // quotient 366503875925 would fall just below and yield 2.
        for (int32_t n = 1; n <= maxLength; n++) inverse[size_t(n)] = (uint64_t(1) << 40) / uint64_t(n) + 1;
    }
    uint8_t Divide(uint32_t sum, int32_t n) const { return static_cast<uint8_t>((sum * inverse[size_t(n)]) >> 40); }
};

// One pass of the shortened-window box average along rows, with running sums: every window is
// the pixels within radius inside 0..w - 1, the sum divided by the window's length. Channels
// CF..CE - 1 are averaged; the others are left as they are in out.
template <int CF, int CE>
void BoxPassHorizontal(const uint8_t* in, int64_t inStride, uint8_t* out, int32_t w, int32_t h, int32_t radius,
                       const WindowDivisors& div) {
    // in and out must not overlap: a column is read again when it leaves the window, after its
    // place in out has been written.
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* row = in + y * inStride;
        uint8_t* o = out + static_cast<int64_t>(y) * w * 4;
        uint32_t sum[4] = {0, 0, 0, 0};
        const int32_t hi = std::min(radius, w - 1);
        for (int32_t x = 0; x <= hi; x++)
            for (int c = CF; c < CE; c++) sum[c] += row[4 * x + c];
        for (int32_t x = 0; x < w; x++) {
            // Windows shrink at the edges instead of repeating border pixels. With w = 5 and
            // radius = 1 the counts for x = 0 to 4 are 2, 3, 3, 3, 2, and sum holds just those
            // columns when it is divided.
            const int32_t count = std::min(x + radius, w - 1) - std::max(x - radius, 0) + 1;
            for (int c = CF; c < CE; c++) o[4 * x + c] = div.Divide(sum[c], count);
            // Slide to x + 1: add column x + radius + 1, drop column x - radius.
            const int32_t add = x + radius + 1, drop = x - radius;
            if (add < w)
                for (int c = CF; c < CE; c++) sum[c] += row[4 * add + c];
            if (drop >= 0)
                for (int c = CF; c < CE; c++) sum[c] -= row[4 * drop + c];
        }
    }
}

// The same along columns, one running sum per column and channel.
template <int CF, int CE>
void BoxPassVertical(const uint8_t* in, int64_t inStride, uint8_t* out, int32_t w, int32_t h, int32_t radius,
                     const WindowDivisors& div) {
    // A whole row of sums lets the pass walk memory row by row. The loop below loads the window of
    // y = 0.
    std::vector<uint32_t> sums(static_cast<size_t>(w) * 4, 0);
    const int32_t hi = std::min(radius, h - 1);
    for (int32_t y = 0; y <= hi; y++) {
        const uint8_t* row = in + y * inStride;
        for (int32_t x = 0; x < w; x++)
            for (int c = CF; c < CE; c++) sums[4 * size_t(x) + c] += row[4 * x + c];
    }
    for (int32_t y = 0; y < h; y++) {
        const int32_t count = std::min(y + radius, h - 1) - std::max(y - radius, 0) + 1;
        const uint64_t inv = div.inverse[size_t(count)];
        uint8_t* o = out + static_cast<int64_t>(y) * w * 4;
        for (int32_t x = 0; x < w; x++)
            for (int c = CF; c < CE; c++) o[4 * x + c] = static_cast<uint8_t>((sums[4 * size_t(x) + c] * inv) >> 40);
        const int32_t add = y + radius + 1, drop = y - radius;
        if (add < h) {
            const uint8_t* row = in + add * inStride;
            for (int32_t x = 0; x < w; x++)
                for (int c = CF; c < CE; c++) sums[4 * size_t(x) + c] += row[4 * x + c];
        }
        if (drop >= 0) {
            const uint8_t* row = in + drop * inStride;
            for (int32_t x = 0; x < w; x++)
                for (int c = CF; c < CE; c++) sums[4 * size_t(x) + c] -= row[4 * x + c];
        }
    }
}

template <int CF, int CE>
void RunBlurPasses(int32_t code, const uint8_t* rectStart, int64_t srcStride, uint8_t* out, uint8_t* temp, int32_t rw,
                   int32_t rh, int32_t radius, const WindowDivisors& div) {
    if (code == FILTER_BLUR_H) {
        BoxPassHorizontal<CF, CE>(rectStart, srcStride, out, rw, rh, radius, div);
    } else if (code == FILTER_BLUR_V) {
        BoxPassVertical<CF, CE>(rectStart, srcStride, out, rw, rh, radius, div);
    } else {
        // temp takes the horizontal averages with packed rows, and the vertical pass averages
        // those. Both passes truncate, so a result can lie slightly below a single two-dimensional
        // average.
        BoxPassHorizontal<CF, CE>(rectStart, srcStride, temp, rw, rh, radius, div);
        BoxPassVertical<CF, CE>(temp, static_cast<int64_t>(rw) * 4, out, rw, rh, radius, div);
    }
}

// Box blurs and shadows (codes 2 to 7). The rectangle is first copied out so both passes run
// on a tightly packed image.
int RunBlur(int32_t code, const FilterSource& s, uint8_t* out, const Rect& r, int32_t p1) {
    const int32_t rw = r.Width(), rh = r.Height();
    // A radius beyond the rectangle averages the same windows as the rectangle's own size.
    const int32_t radius = std::clamp(p1, 1, std::max(rw, rh));
    const bool shadow = code == FILTER_SHADOW || code == FILTER_SHADOW_SUMS;
    const int cFirst = shadow ? 3 : 0;
    // Shadows average byte 3 alone; the others take the colours, and alpha only if the source has
    // it. The pair picks the template instance below, so the channel loops run with fixed bounds.
    const int cEnd = shadow || s.hasAlpha ? 4 : 3;
    const int64_t srcStride = static_cast<int64_t>(s.width) * 4;
    const uint8_t* rectStart = SrcPixel(s, r.left, r.top);
    // Start from the source so that the channels not averaged keep the source's bytes.
    MapPixels(s, out, r, [](const uint8_t* sp, uint8_t* op) { std::memcpy(op, sp, 4); });
    std::vector<uint8_t> temp;
    const bool twoPasses = code != FILTER_BLUR_H && code != FILTER_BLUR_V;
    try {
        if (twoPasses) temp.assign(out, out + static_cast<size_t>(rw) * rh * 4);
    } catch (...) {
        return -1;
    }
    // No window is longer than 2 * radius + 1 or than the larger side, so the smaller of the two
    // covers every count the passes look up.
    const WindowDivisors div(std::min(2 * radius + 1, std::max(rw, rh)));
    if (cFirst == 3) RunBlurPasses<3, 4>(code, rectStart, srcStride, out, temp.data(), rw, rh, radius, div);
    else if (cEnd == 4) RunBlurPasses<0, 4>(code, rectStart, srcStride, out, temp.data(), rw, rh, radius, div);
    else RunBlurPasses<0, 3>(code, rectStart, srcStride, out, temp.data(), rw, rh, radius, div);
    if (shadow) {
        for (int64_t k = 0; k < static_cast<int64_t>(rw) * rh; k++) out[4 * k] = out[4 * k + 1] = out[4 * k + 2] = 0;
    }
    return 0;
}

// ---- Scatter ------------------------------------------------------------------------------------

void ScatterBlock(uint8_t* out, int32_t rw, int32_t x, int32_t y) {
    // Top left, top right, bottom left, bottom right: the numbering SCATTER_ORDER uses. Its 24
    // rows are all the permutations of four.
    uint8_t* p[4] = {out + (static_cast<int64_t>(y) * rw + x) * 4, out + (static_cast<int64_t>(y) * rw + x + 1) * 4,
                     out + (static_cast<int64_t>(y + 1) * rw + x) * 4,
                     out + (static_cast<int64_t>(y + 1) * rw + x + 1) * 4};
    // Colours are saved first because the copies below overwrite their own sources. Row {3, 2, 1,
    // 0} turns the block by half a circle, {0, 1, 2, 3} leaves it as it was. Alpha stays in place
    // since only 3 bytes move.
    uint8_t old[4][3];
    for (int k = 0; k < 4; k++) std::memcpy(old[k], p[k], 3);
    const uint8_t* order = SCATTER_ORDER[std::rand() % 24];
    for (int k = 0; k < 4; k++) std::memcpy(p[k], old[order[k]], 3);
}

void RunScatter(const FilterSource& s, uint8_t* out, const Rect& r, int32_t p1) {
    MapPixels(s, out, r, [](const uint8_t* sp, uint8_t* op) { std::memcpy(op, sp, 4); });
    const int32_t rw = r.Width(), rh = r.Height();
    // Passes from max(rw, rh) on visit no block: they are not run.
    const int32_t passes = p1 < 2 ? 0 : std::min(p1 / 2, std::max(rw, rh));
    // Passes work on out itself, so each one can carry a colour further. The start corner moves
    // with k to change the grouping: with rw = 5 the forward corners are x = 0 and 2 in pass 0,
    // then 1 and 3 in pass 1.
    for (int32_t k = 0; k < passes; k++) {
        // Forward: corners (k + 2a, k + 2b) while the block's right and lower pixels exist.
        for (int32_t y = k; y < rh - 1; y += 2)
            for (int32_t x = k; x < rw - 1; x += 2) ScatterBlock(out, rw, x, y);
        // Backward from the bottom right, rows from the bottom up.
        for (int32_t y = rh - 2; y >= k; y -= 2)
            for (int32_t x = rw - 2 - k; x >= 0; x -= 2) ScatterBlock(out, rw, x, y);
    }
}

// ---- Mosaic -------------------------------------------------------------------------------------

// First block edge not below lo that lies a whole number of blocks from the centre c.
int32_t MosaicOrigin(int32_t lo, int32_t c, int32_t n) {
    // The % operator takes the sign of the dividend, and c can be smaller than lo, so a negative
    // remainder is lifted by n. For lo = 100, c = 60 and n = 16, -40 % 16 is -8, which becomes 8;
    // the edge is 108, three blocks from 60.
    int64_t d = (static_cast<int64_t>(c) - lo) % n;
    if (d < 0) d += n;
    return static_cast<int32_t>(lo + d);
}

void RunMosaic(const FilterSource& s, uint8_t* out, const Rect& r, int32_t p1) {
    MapPixels(s, out, r, [](const uint8_t* sp, uint8_t* op) { std::memcpy(op, sp, 4); });
    const int32_t n = std::max(p1, 1);
    const int32_t rw = r.Width();
    const int32_t x0 = MosaicOrigin(r.left, (r.right + 1) / 2, n);
    const int32_t y0 = MosaicOrigin(r.top, (r.bottom + 1) / 2, n);
    // A step that begins before the origin ends there, later ones are n long, and the final one is
    // cut after last. From 10 with origin 17, n = 8 and last = 30, the edges are 17, 25 and 31.
    // Since n is at least 1, both loops advance and no block is empty.
    auto nextEdge = [n](int32_t pos, int32_t origin, int32_t last) {
        int64_t e = pos < origin ? origin : static_cast<int64_t>(pos) + n;
        return static_cast<int32_t>(std::min<int64_t>(e, static_cast<int64_t>(last) + 1));
    };
    for (int32_t by = r.top; by <= r.bottom;) {
        const int32_t ey = nextEdge(by, y0, r.bottom);
        for (int32_t bx = r.left; bx <= r.right;) {
            const int32_t ex = nextEdge(bx, x0, r.right);
            int64_t sum[3] = {0, 0, 0};
            for (int32_t y = by; y < ey; y++)
                for (int32_t x = bx; x < ex; x++)
                    for (int c = 0; c < 3; c++) sum[c] += SrcPixel(s, x, y)[c];
            const int64_t count = static_cast<int64_t>(ey - by) * (ex - bx);
            for (int32_t y = by; y < ey; y++)
                for (int32_t x = bx; x < ex; x++) {
                    uint8_t* op = out + (static_cast<int64_t>(y - r.top) * rw + (x - r.left)) * 4;
                    for (int c = 0; c < 3; c++) op[c] = static_cast<uint8_t>(sum[c] / count);
                }
            bx = ex;
        }
        by = ey;
    }
}

// ---- Wave and swirl -----------------------------------------------------------------------------

constexpr double WAVE_DEGREE = 0.0174532924;

// position is in degrees, and the result is truncated toward zero. WAVE_DEGREE is slightly less
// than pi / 180, which shows near whole numbers: amplitude 10 gives 4 for the sine at 30 (about
// 4.99999997), yet 5 for the cosine at 60.
int64_t WaveOffset(int32_t amplitude, int64_t position, bool useCos) {
    const double a = (static_cast<double>(position)) * WAVE_DEGREE;
    const double v = static_cast<double>(amplitude) * (useCos ? std::cos(a) : std::sin(a));
    return static_cast<int64_t>(v);  // |v| <= 2^31: trunc is defined
}

void RunWave(int32_t code, const FilterSource& s, uint8_t* out, const Rect& r, int32_t p1, int32_t p2) {
    const int32_t rw = r.Width();
    const bool horizontal = code != FILTER_WAVE_V, vertical = code != FILTER_WAVE_H;
    std::vector<int64_t> colShift(static_cast<size_t>(rw), 0);
    if (vertical)
        for (int32_t i = 0; i < rw; i++) colShift[size_t(i)] = WaveOffset(p1, static_cast<int64_t>(r.left) + i + p2, true);
    for (int32_t j = 0; j < r.Height(); j++) {
        // p1 is the amplitude in pixels and p2 shifts the phase in degrees. The angle comes from
        // the source coordinate, so the wave doesn't restart at the rectangle's edge.
        const int64_t y = static_cast<int64_t>(r.top) + j;
        const int64_t h = horizontal ? WaveOffset(p1, y + p2, false) : 0;
        uint8_t* op = out + static_cast<int64_t>(j) * rw * 4;
        for (int32_t i = 0; i < rw; i++) {
            const int64_t x = static_cast<int64_t>(r.left) + i;
            // A shift that points outside the rectangle takes the nearest edge pixel, so nothing
            // beyond the rectangle is sampled.
            const int64_t sx = std::clamp<int64_t>(x + h, r.left, r.right);
            const int64_t sy = std::clamp<int64_t>(y + colShift[size_t(i)], r.top, r.bottom);
            std::memcpy(op + 4 * i, SrcPixel(s, sx, sy), 4);
        }
    }
}

// Distance map of the last rectangle size the swirl ran on (the script thread only).
struct SwirlCache {
    int32_t width = 0, height = 0;
    std::vector<uint16_t> dist;
};
SwirlCache swirlCache;

int RunSwirl(const FilterSource& s, uint8_t* out, const Rect& r, int32_t p1) {
    const int32_t rw = r.Width(), rh = r.Height();
    const int32_t cx = rw / 2, cy = rh / 2;
    // A repeat at the same size reuses the map. The size is stored only after the map is filled
    // and is set to 0 when the allocation fails, so it never describes an incomplete map.
    if (swirlCache.width != rw || swirlCache.height != rh) {
        try {
            swirlCache.dist.assign(static_cast<size_t>(rw) * rh, 0);
        } catch (...) {
            swirlCache.width = swirlCache.height = 0;
            return -1;
        }
        for (int32_t j = 0; j < rh; j++)
            for (int32_t i = 0; i < rw; i++)
                swirlCache.dist[static_cast<size_t>(j) * rw + i] =
                    static_cast<uint16_t>(std::hypot(std::abs(i - cx), std::abs(j - cy)));
        swirlCache.width = rw;
        swirlCache.height = rh;
    }
    // Half the diagonal plus a margin. For 4 x 3 the diagonal is 5 and R is 4, while the farthest
    // pixel from the centre (2, 1) has distance 2.
    const int32_t R = static_cast<int32_t>((std::hypot(rw, rh) + 1) * 0.5 + 1);
    std::vector<int32_t> cs(static_cast<size_t>(R)), sn(static_cast<size_t>(R));
    // p1 is in tenths of a degree. The turn is full at the centre and falls evenly with distance:
    // p1 = 900 and R = 4 give 90, 67.5, 45 and 22.5 degrees. Cosine and sine are kept as integers
    // scaled by 256.
    const double a = p1 / 10.0;
    const double step = a / R;
    double ad = a;
    for (int32_t d = 0; d < R; d++) {
        const double rad = ad * 3.14159265358979323846 / 180.0;
        cs[size_t(d)] = static_cast<int32_t>(256 * std::cos(rad));
        sn[size_t(d)] = static_cast<int32_t>(256 * std::sin(rad));
        ad -= step;
    }
    for (int32_t j = 0; j < rh; j++) {
        uint8_t* op = out + static_cast<int64_t>(j) * rw * 4;
        for (int32_t i = 0; i < rw; i++) {
            const int32_t d = std::min<int32_t>(swirlCache.dist[static_cast<size_t>(j) * rw + i], R - 1);
            const int64_t c = cs[size_t(d)], sv = sn[size_t(d)];
            // Works backward from the output pixel, rotating its offset from the centre to find
            // the source pixel, so no gaps arise. For a quarter turn (c = 0, sv = 256) the pixel
            // right of the centre reads the one below it. The shift removes the scale and rounds
            // down.
            int64_t u = cx + ((static_cast<int64_t>(cy - j) * sv + static_cast<int64_t>(i - cx) * c) >> 8);
            int64_t v = cy + ((static_cast<int64_t>(i - cx) * sv + static_cast<int64_t>(j - cy) * c) >> 8);
            u = std::clamp<int64_t>(u, 0, rw - 1);
            v = std::clamp<int64_t>(v, 0, rh - 1);
            std::memcpy(op + 4 * i, SrcPixel(s, r.left + u, r.top + v), 4);
        }
    }
    return 0;
}

// ---- Colour filters -----------------------------------------------------------------------------

void SaturatePixel(uint8_t* px, int32_t s) {
    const int32_t m = (px[0] + px[1] + px[2]) / 3;
    // Below 128 the channels move toward the mean m, and at s = 0 they equal it. A result lies
    // between the old value and m, so the cast needs no clamp.
    if (s < 128) {
        const int32_t k = 128 - s;
        for (int c = 0; c < 3; c++) px[c] = static_cast<uint8_t>(px[c] + (((m - px[c]) * k) >> 7));
        return;
    }
    int32_t k = s - 128;
    // Above 128 channels move away from the mean, and k is lowered until none leaves 0..255, which
    // keeps their distances from m in proportion. For 200, 100, 60 and s = 256, m is 120 and the
    // first channel would reach 280, so limit drops to 7040 / 80 = 88; the result is 255, 86, 18.
    int32_t limit = k;
    for (int c = 0; c < 3; c++) {
        const int32_t v = px[c], dv = v - m;
        const int32_t t = v + ((k * dv) >> 7);
        if (t > 255 && dv != 0) limit = std::min(limit, ((255 - v) << 7) / dv);
        if (t < 0 && dv != 0) limit = std::min(limit, (-(v << 7)) / dv);
    }
    k = limit;
    for (int c = 0; c < 3; c++) px[c] = Clamp255(px[c] + ((k * (px[c] - m)) >> 7));
}

void SepiaPixel(const uint8_t* sp, uint8_t* op) {
    // The weights add up to 1024, so Y is the grey value times 2^20, and its largest value,
    // 267386880, fits 32 bits. The offsets use the same scale: white gives 210 for blue, 254 for
    // green and 272 for red, which is clamped to 255.
    const int32_t Y = (117 * sp[0] + 601 * sp[1] + 306 * sp[2]) << 10;
    op[0] = Clamp255((Y - 46347025) / (1 << 20));
    op[1] = Clamp255((Y - 287585) / (1 << 20));
    op[2] = Clamp255((Y + 18748416) / (1 << 20));
    op[3] = sp[3];
}

}  // namespace

int RunFilterPixels(int32_t code, const FilterSource& s, uint8_t* out, int32_t left, int32_t top, int32_t right,
                    int32_t bottom, int32_t p1, int32_t p2, int32_t fillMode, int32_t* fillHasAlpha) {
    if (fillHasAlpha) *fillHasAlpha = -1;
    const Rect r{left, top, right, bottom};
    const int32_t rw = r.Width();
    switch (code) {
    case FILTER_BRIGHTNESS: {
        // 128 is neutral: 0 darkens by 128 and 256 brightens by 128.
        const int32_t delta = std::clamp(p1, 0, 256) - 128;
        MapPixels(s, out, r, [delta](const uint8_t* sp, uint8_t* op) {
            for (int c = 0; c < 3; c++) op[c] = Clamp255(sp[c] + delta);
            op[3] = sp[3];
        });
        return 0;
    }
    case FILTER_BOX_BLUR:
    case FILTER_BLUR_H:
    case FILTER_BLUR_V:
    case FILTER_BOX_BLUR_SUMS:
    case FILTER_SHADOW:
    case FILTER_SHADOW_SUMS:
        return RunBlur(code, s, out, r, p1);
    case FILTER_COPY_ATTRIBUTES:
    case FILTER_COPY:
        MapPixels(s, out, r, [](const uint8_t* sp, uint8_t* op) { std::memcpy(op, sp, 4); });
        return 0;
    case FILTER_SCATTER:
        RunScatter(s, out, r, p1);
        return 0;
    case FILTER_MIRROR:
        for (int32_t j = 0; j < r.Height(); j++) {
            uint8_t* op = out + static_cast<int64_t>(j) * rw * 4;
            // Reflects about the middle of the whole source, not of the rectangle: with a source
            // width of 10, columns 0..3 read 9, 8, 7, 6.
            for (int32_t i = 0; i < rw; i++)
                std::memcpy(op + 4 * i, SrcPixel(s, s.width - 1 - (left + i), top + j), 4);
        }
        return 0;
    case FILTER_COLOUR_BALANCE: {
        // One table per channel replaces arithmetic per pixel. 128 is neutral; above it a value
        // moves toward 255, below it toward 0. For x = 100, v = 192 gives 100 + (155 * 64 >> 7) =
        // 177 and v = 64 gives 50.
        uint8_t table[3][256];
        for (int c = 0; c < 3; c++) {
            const int32_t v = (static_cast<uint32_t>(p1) >> (8 * c)) & 0xFF;  // blue bits 0-7
            const int32_t up = std::max(v - 128, 0), down = std::max(128 - v, 0);
            for (int32_t x = 0; x < 256; x++) table[c][x] = Clamp255(x + (((255 - x) * up) >> 7) - ((x * down) >> 7));
        }
        MapPixels(s, out, r, [&table](const uint8_t* sp, uint8_t* op) {
            for (int c = 0; c < 3; c++) op[c] = table[c][sp[c]];
            op[3] = sp[3];
        });
        return 0;
    }
    case FILTER_THRESHOLD: {
        // Comparing the sum with 3 * p1 needs no division: for p1 = 100 the bytes 100, 100, 99 add
        // up to 299 and turn black. 64 bits keep a large p1 from overflowing.
        const int64_t level = 3 * static_cast<int64_t>(p1);
        for (int32_t y = top; y <= bottom; y++) {
            uint8_t* px = out + (static_cast<int64_t>(y) * s.width + left) * 4;
            for (int32_t i = 0; i < rw; i++, px += 4) {
                const uint8_t v = px[0] + px[1] + px[2] >= level ? 255 : 0;
                px[0] = px[1] = px[2] = v;
            }
        }
        return 0;
    }
    case FILTER_MOSAIC:
        RunMosaic(s, out, r, p1);
        return 0;
    case FILTER_WAVE_H:
    case FILTER_WAVE_V:
    case FILTER_WAVE_HV:
        RunWave(code, s, out, r, p1, p2);
        return 0;
    case FILTER_FILL:
    case FILTER_FILL_2:
    case FILTER_FILL_3: {
        const uint32_t value = static_cast<uint32_t>(p1);
        uint32_t writtenAlpha = 255;
        for (int32_t y = top; y <= bottom; y++) {
            uint8_t* px = out + (static_cast<int64_t>(y) * s.width + left) * 4;
            for (int32_t i = 0; i < rw; i++, px += 4) {
                // A fillMode other than these three writes nothing.
                if (fillMode == FILL_OPAQUE_COLOUR) {
                    const uint32_t v = 0xFF000000u | (value & 0xFFFFFFu);
                    std::memcpy(px, &v, 4);
                } else if (fillMode == FILL_ALPHA) {
                    px[3] = static_cast<uint8_t>(value);
                    writtenAlpha = value & 0xFF;
                } else if (fillMode == FILL_COLOUR_ALPHA) {
                    std::memcpy(px, &value, 4);
                    writtenAlpha = value >> 24;
                }
            }
        }
        if (fillHasAlpha && (fillMode == FILL_ALPHA || fillMode == FILL_COLOUR_ALPHA)) {
            // Alpha 255 shows the image to be opaque only if the fill covered all of it; a partial
            // fill leaves other alpha bytes as they were, so the flag is then 1. The opaque colour
            // fill keeps -1.
            const bool whole = left == 0 && top == 0 && right == s.width - 1 && bottom == s.height - 1;
            *fillHasAlpha = writtenAlpha == 255 && whole ? 0 : 1;
        }
        return 0;
    }
    case FILTER_NEGATIVE:
        MapPixels(s, out, r, [](const uint8_t* sp, uint8_t* op) {
            for (int c = 0; c < 3; c++) op[c] = static_cast<uint8_t>(255 - sp[c]);
            op[3] = sp[3];
        });
        return 0;
    case FILTER_SATURATION: {
        const int32_t level = std::clamp(p1, 0, 256);
        MapPixels(s, out, r, [level](const uint8_t* sp, uint8_t* op) {
            std::memcpy(op, sp, 4);
            SaturatePixel(op, level);
        });
        return 0;
    }
    case FILTER_FLIP:
        // Reverses the rows within the rectangle itself, unlike the mirror, which reflects across
        // the whole source.
        for (int32_t j = 0; j < r.Height(); j++)
            std::memcpy(out + static_cast<int64_t>(j) * rw * 4, SrcPixel(s, left, bottom - j), static_cast<size_t>(rw) * 4);
        return 0;
    case FILTER_SEPIA:
        MapPixels(s, out, r, SepiaPixel);
        return 0;
    case FILTER_SWIRL:
        return RunSwirl(s, out, r, p1);
    default:
        return 0;
    }
}
