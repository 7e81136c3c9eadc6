// Composite operations on whole layer images.
#include "image/layers/composite_op.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/error_report.h"
#include "base/sjis.h"
#include "image/pixels/blend_modes.h"
#include "image/layers/compositor.h"
#include "image/pixels/image_workers.h"
#include "image/layers/layer.h"
#include "image/layers/layer_pixels.h"
#include "image/pixels/layer_effect_pixels.h"
#include "image/pixels/pixel_ops.h"

namespace {

// The index is worked out in 64 bits and is not checked against the layer's size, so x and y must
// already lie inside the image. The result is writable even though the layer is const.
inline uint8_t* PixelAt(const Layer* l, int64_t x, int64_t y) {
    return l->pixels + (y * l->width + x) * 4;
}

// Accepts a null layer, so the operations can test the result of NodeLayer directly.
bool HasPixels(const Layer* l) { return l && l->pixels && l->width > 0 && l->height > 0; }

// Narrows the blit so that a further layer read at the source's positions stays inside its own
// image (a smaller layer than the source would otherwise be read past its end).
bool FitBlitToSecondSource(BlitRect& r, const Layer* second) {
    // The second layer is read at the source's own coordinates. With srcX 10, width 50 and a
    // second layer 40 wide, 30 columns remain. A second layer that ends before srcX gives a
    // negative width, which the return turns into false.
    r.width = std::min<int32_t>(r.width, second->width - r.srcX);
    r.rows = std::min<int32_t>(r.rows, second->height - r.srcY);
    return r.width > 0 && r.rows > 0;
}

// Calls fn once per row with the target row, the source row, the row number within the source and
// the byte count. The row number lets a callback find the matching row of a further layer. An
// empty rectangle makes no call.
template <class RowFn>
void ForEachBlitRow(const Layer* target, const Layer* source, const BlitRect& r, RowFn fn) {
    for (int32_t k = 0; k < r.rows; k++)
        fn(PixelAt(target, r.dstX, static_cast<int64_t>(r.dstY) + k), PixelAt(source, r.srcX, static_cast<int64_t>(r.srcY) + k),
           static_cast<int64_t>(r.srcY) + k, r.width * 4);
}

// The result layer of trim and resize: B when N is not 0, else S.
ObjectNode* ResultNode(ObjectNode* s, ObjectNode* b, int32_t n) { return n ? b : s; }

}  // namespace

// Places source at (x, y) on target and keeps the overlap; a negative position skips source
// columns or rows instead. With a target 100 wide and a source 50 wide, x = -20 gives srcX 20,
// dstX 0, width 30, and x = 80 gives srcX 0, dstX 80, width 20. On false, out is the all-zero
// rectangle.
bool ClipBlitRect(const Layer* target, const Layer* source, int64_t x, int64_t y, BlitRect* out) {
    *out = BlitRect{0, 0, 0, 0, 0, 0};
    if (!target || !source) return false;
    const int64_t dx = std::max<int64_t>(x, 0), dy = std::max<int64_t>(y, 0);
    const int64_t sx = std::max<int64_t>(-x, 0), sy = std::max<int64_t>(-y, 0);
    const int64_t w = std::min<int64_t>(x + source->width, target->width) - dx;
    const int64_t h = std::min<int64_t>(y + source->height, target->height) - dy;
    if (w <= 0 || h <= 0 || sx >= source->width || sy >= source->height) return false;
    *out = BlitRect{static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(dx),
                          static_cast<int32_t>(dy), static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return true;
}

// Draws S over B at (x, y), weighted by S's opacity. Having nothing to draw is no error: the
// result is 0 in every case.
int CompositeLayer(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y) {
    Layer* S = NodeLayer(s);
    Layer* B = NodeLayer(b);
    if (!HasPixels(S) || !HasPixels(B)) return 0;
    const int32_t opacity = ClampOpacity(S->opacity);
    if (opacity == 0) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    // Set before clipping, so B is marked as having alpha even when S falls wholly outside it. An
    // opacity of 0 has already returned and leaves the flag alone.
    B->hasAlpha = 1;
    BlitRect r;
    if (!ClipBlitRect(B, S, x, y, &r)) return 0;
    ForEachBlitRow(B, S, r, [opacity](uint8_t* d, const uint8_t* sp, int64_t, int32_t bytes) {
        if (opacity >= 256) g_imageWorkers.pixelOps.alphaOver(d, sp, bytes);
        else g_imageWorkers.pixelOps.alphaOverOpacity(d, sp, opacity, bytes);
    });
    return 0;
}

// Like CompositeLayer, but B's own opacity goes to the row routine as well. There is no early
// return for a source opacity of 0, because the target rows must still be processed with
// dstFactor.
int CompositeLayerDual(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y) {
    Layer* S = NodeLayer(s);
    Layer* B = NodeLayer(b);
    if (!HasPixels(S) || !HasPixels(B)) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    B->hasAlpha = 1;
    BlitRect r;
    if (!ClipBlitRect(B, S, x, y, &r)) return 0;
    const int32_t opacity = ClampOpacity(S->opacity), dstFactor = ClampOpacity(B->opacity);
    ForEachBlitRow(B, S, r, [opacity, dstFactor](uint8_t* d, const uint8_t* sp, int64_t, int32_t bytes) {
        if (opacity >= 256) g_imageWorkers.pixelOps.alphaOverFadeDst(d, sp, dstFactor, bytes);
        else g_imageWorkers.pixelOps.alphaOverFadeDstOpacity(d, sp, dstFactor, opacity, bytes);
    });
    return 0;
}

// Writes to C a cross-fade of S and B, both read at the same source positions; (x, y) places S on
// C. The area is cut to what C, S and B all cover.
int CompositeMasked(ObjectNode* s, ObjectNode* b, ObjectNode* c, int64_t x, int64_t y, int64_t p1) {
    Layer* S = NodeLayer(s);
    Layer* B = NodeLayer(b);
    Layer* C = NodeLayer(c);
    if (!S || !C) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    C->hasAlpha = 1;
    if (!HasPixels(S) || !HasPixels(B) || !HasPixels(C)) return 0;
    BlitRect r;
    if (!ClipBlitRect(C, S, x, y, &r) || !FitBlitToSecondSource(r, B)) return 0;
    // Maps 0..255 to 1..256, so 255 gives the full level 256; -1 and below give 0. Comparing
    // before adding keeps a huge p1 from overflowing.
    const int32_t level = p1 < 256 ? static_cast<int32_t>(std::max<int64_t>(p1 + 1, 0)) : 256;
    ForEachBlitRow(C, S, r, [&](uint8_t* d, const uint8_t* sp, int64_t srcRow, int32_t bytes) {
        g_imageWorkers.pixelOps.crossFade(d, sp, PixelAt(B, r.srcX, srcRow), level, bytes);
    });
    return 0;
}

// Fills out with the weight of the first image for each rule value: 256 is the first image alone,
// 1 or less the second alone. m falls as the transition advances, and v sets how widely the rule
// values spread the change. With v = 0 every entry is m + 1, a plain fade; with v = 2 and m = 128,
// rule value 0 gives 1, 127 gives 128 and 255 gives 256.
void BuildRuleTable(int32_t m, int32_t v, int32_t out[256]) {
    // A hard edge with no mixed pixels. For m = 192, rule values from 64 up show the first image
    // and lower ones the second; the general formula would give 193 at 64 and 65 at 63.
    if (v == 256) {
        for (int32_t i = 0; i < 256; i++) out[i] = i >= 256 - m ? 256 : 0;
        return;
    }
    for (int32_t i = 0; i < 256; i++) {
        // 64-bit: a script's vagueness may be any 32-bit value.
        const int64_t w = static_cast<int64_t>(m) * (v >> 1) + m + ((static_cast<int64_t>(i) * v) >> 1) -
                          128 * static_cast<int64_t>(v) + 1;
        // Every weight of 1 or less means the same (the second image), so the lower end is
        // only kept inside 32 bits.
        out[i] = static_cast<int32_t>(std::clamp<int64_t>(w, INT32_MIN, 256));
    }
}

// Mixes one row by the weights of BuildRuleTable, alpha included. Only the first byte of each rule
// pixel, its blue, selects the weight, so a rule picture is expected to be grey.
void BlendRuleTransitionRow(const uint8_t* first, const uint8_t* second, const uint8_t* rule, const int32_t* weights,
                            uint8_t* out, int32_t bytes) {
    for (int32_t k = 0; k + 4 <= bytes; k += 4) {
        const int32_t w = weights[rule[k]];
        if (w > 1) {
            for (int c = 0; c < 4; c++) {
                const int32_t B = second[k + c], S = first[k + c];
                // Weight 256 yields S exactly. For B = 200, S = 100 and weight 128 the result is
                // 200 - 50 = 150.
                out[k + c] = static_cast<uint8_t>(B - ((w * (B - S)) >> 8));
            }
        } else {
            // Weights can be far below zero here; putting them through the formula would overshoot
            // the second image and wrap in the byte.
            std::memcpy(out + k, second + k, 4);
        }
    }
}

// Shows on D the change from S to B, ordered by the rule picture C, with p1 as progress 0..255 and
// p2 as vagueness. S sets the area drawn throughout, even at the end when only B's pixels are
// copied.
int CompositeRuleTransition(ObjectNode* s, ObjectNode* b, ObjectNode* c, ObjectNode* d, int64_t x, int64_t y,
                            int64_t p1, int64_t p2) {
    Layer* S = NodeLayer(s);
    Layer* B = NodeLayer(b);
    Layer* C = NodeLayer(c);
    Layer* D = NodeLayer(d);
    if (!HasPixels(S) || !HasPixels(D)) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    D->hasAlpha = 1;
    BlitRect r;
    if (!ClipBlitRect(D, S, x, y, &r)) return 0;
    const int32_t t = static_cast<int32_t>(std::clamp<int64_t>(p1, 0, 255));
    // The two ends are plain copies and need fewer layers: progress 0 works without B and C, and
    // 255 without C.
    if (t == 0) {
        ForEachBlitRow(D, S, r, [](uint8_t* dp, const uint8_t* sp, int64_t, int32_t bytes) {
            g_imageWorkers.pixelOps.copyBytes(dp, sp, bytes);
        });
        return 0;
    }
    if (!HasPixels(B) || !FitBlitToSecondSource(r, B)) return 0;
    if (t == 255) {
        ForEachBlitRow(D, S, r, [&](uint8_t* dp, const uint8_t*, int64_t srcRow, int32_t bytes) {
            g_imageWorkers.pixelOps.copyBytes(dp, PixelAt(B, r.srcX, srcRow), bytes);
        });
        return 0;
    }
    if (!HasPixels(C) || !FitBlitToSecondSource(r, C)) return 0;
    int32_t weights[256];
    // Progress is 1..254 here, so m runs from 255 down to 2.
    BuildRuleTable(256 - t, ScriptInt32(p2), weights);
    ForEachBlitRow(D, S, r, [&](uint8_t* dp, const uint8_t* sp, int64_t srcRow, int32_t bytes) {
        BlendRuleTransitionRow(sp, PixelAt(B, r.srcX, srcRow), PixelAt(C, r.srcX, srcRow), weights, dp, bytes);
    });
    return 0;
}

namespace {

// Compares S with B where they overlap and leaves in B the pixels whose equality matches
// keepEqual; the others become four zero bytes. Alpha takes part, so pixels differing only in
// alpha count as different. B outside the overlap is untouched.
int KeepPixels(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y, bool keepEqual) {
    Layer* S = NodeLayer(s);
    Layer* B = NodeLayer(b);
    if (!HasPixels(S) || !HasPixels(B)) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    B->hasAlpha = 1;
    BlitRect r;
    if (!ClipBlitRect(B, S, x, y, &r)) return 0;
    ForEachBlitRow(B, S, r, [keepEqual](uint8_t* d, const uint8_t* sp, int64_t, int32_t bytes) {
        for (int32_t k = 0; k < bytes; k += 4) {
            const bool equal = std::memcmp(d + k, sp + k, 4) == 0;
            // When differing pixels are kept, it is S's pixel that replaces B's.
            if (equal == keepEqual) std::memcpy(d + k, sp + k, 4);
            else std::memset(d + k, 0, 4);
        }
    });
    return 0;
}

}  // namespace

int KeepDifferentPixels(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y) { return KeepPixels(s, b, x, y, false); }
int KeepEqualPixels(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y) { return KeepPixels(s, b, x, y, true); }

// Copies a box to the start of dst. right and bottom are inclusive: left 2 and right 5 copy 4
// pixels, 16 bytes a row. Widths are in pixels.
void CopyRectRows(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t srcWidth, int32_t dstWidth) {
    const int32_t bytes = (right - left + 1) * 4;
    for (int32_t y = top; y <= bottom; y++)
        g_imageWorkers.pixelOps.copyBytes(dst + static_cast<int64_t>(y - top) * dstWidth * 4,
                             src + (static_cast<int64_t>(y) * srcWidth + left) * 4, bytes);
}

// Cuts S to the box around its pixels of non-zero alpha and stores the result in S, or in B when n
// is not 0. Only the edges named in flags move. Returns -1 when the new buffer cannot be had, with
// the result layer's pixels unchanged.
int TrimLayerToOpaque(ObjectNode* s, ObjectNode* b, int32_t n, int32_t flags) {
    Layer* S = NodeLayer(s);
    ObjectNode* rn = ResultNode(s, b, n);
    Layer* R = NodeLayer(rn);
    if (!HasPixels(S) || !R) return 0;
    MarkDirty(rn);
    // Starting left past the last column and right before the first lets the first visible pixel
    // set both.
    int32_t top = -1, bottom = -1, left = S->width, right = -1;
    for (int32_t y = 0; y < S->height; y++) {
        const uint8_t* row = PixelAt(S, 0, y);
        for (int32_t x = 0; x < S->width; x++) {
            if (row[4 * x + 3] == 0) continue;
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // Without any visible pixel there is no box to keep: the image stays as it is.
    if (top < 0) return 0;
    // An edge that was not asked for goes back to the border of S.
    if (!(flags & TRIM_TOP)) top = 0;
    if (!(flags & TRIM_BOTTOM)) bottom = S->height - 1;
    if (!(flags & TRIM_LEFT)) left = 0;
    if (!(flags & TRIM_RIGHT)) right = S->width - 1;
    const int32_t w = right - left + 1, h = bottom - top + 1;
    // A separate result layer already of the right size is overwritten in place. R must not be S,
    // or the rows would be copied onto themselves.
    const bool ownBuffer = n && R->pixels && R != S && w == R->width && h == R->height;
    uint8_t* dst = ownBuffer ? R->pixels : AllocEffectPixels(w, h);
    if (!dst) return -1;
    R->hasAlpha = S->hasAlpha;
    CopyRectRows(dst, S->pixels, left, top, right, bottom, S->width, w);
    if (ownBuffer) return 0;
    // Installed only after the copy, since R may be S and its old pixels are then what is copied
    // from.
    InstallLayerPixels(R, dst, w, h);
    MarkDirty(rn);
    return 0;
}

// Adds a margin on each side of S, or crops where a margin is negative, and stores the result as
// TrimLayerToOpaque does. For S 100 wide, left = -10 and right = 20 give width 110: source columns
// 10..99 land at 0..89, and 90..109 stay transparent.
int ResizeLayerCanvas(ObjectNode* s, ObjectNode* b, int32_t n, int64_t left, int64_t right, int64_t top,
                      int64_t bottom) {
    Layer* S = NodeLayer(s);
    ObjectNode* rn = ResultNode(s, b, n);
    Layer* R = NodeLayer(rn);
    if (!HasPixels(S) || !R) return 0;
    MarkDirty(rn);
    // Margins are script values: each is limited so that the sums below cannot overflow.
    constexpr int64_t LIMIT = int64_t(1) << 40;
    left = std::clamp(left, -LIMIT, LIMIT);
    right = std::clamp(right, -LIMIT, LIMIT);
    top = std::clamp(top, -LIMIT, LIMIT);
    bottom = std::clamp(bottom, -LIMIT, LIMIT);
    const int64_t w = left + right + S->width, h = top + bottom + S->height;
    if (w <= 0 || h <= 0) {
        ShowMessageF("", SjisText("リサイズ後のサイズが不正です。"));
        return -1;
    }
    uint8_t* dst = AllocEffectPixels(w, h);
    if (!dst) return -1;
    g_imageWorkers.pixelOps.fillDwords(dst, static_cast<int32_t>(w * h * 4), g_transparentColor);
    const bool grows = left > 0 || right > 0 || top > 0 || bottom > 0;
    // A margin added on any side brings in pixels of alpha 0, so the flag must be set; pure
    // cropping keeps S's flag.
    R->hasAlpha = grows ? 1 : S->hasAlpha;
    // The part of S inside the new canvas, placed at (left, top).
    const int64_t sx = std::max<int64_t>(-left, 0), sy = std::max<int64_t>(-top, 0);
    const int64_t dx = std::max<int64_t>(left, 0), dy = std::max<int64_t>(top, 0);
    const int64_t cw = std::min<int64_t>(S->width - sx, w - dx), ch = std::min<int64_t>(S->height - sy, h - dy);
    // Opposite margins can push the picture wholly off the canvas: S 100 wide with left = -150 and
    // right = 200 gives width 150 but cw = -50. Nothing is copied then and the fill alone remains.
    for (int64_t k = 0; k < ch && cw > 0; k++)
        std::memcpy(dst + ((dy + k) * w + dx) * 4, PixelAt(S, sx, sy + k), static_cast<size_t>(cw) * 4);
    InstallLayerPixels(R, dst, static_cast<int32_t>(w), static_cast<int32_t>(h));
    MarkDirty(rn);
    return 0;
}
