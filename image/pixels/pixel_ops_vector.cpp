// Level-2/3 pixel-row routines. Where the level's rule differs from level 1 (rounding at
// opacity 128, the whole-pixel source-alpha formula, the in-routine rule weight, the rounded
// 2x2 average) this unit reproduces the level-2/3 rule exactly, including which bytes fall in
// the aligned 8-byte groups and which in the single head and tail. The groups run on SSE2 (or
// AVX2 when the processor has it) on x86; elsewhere the same rules run as plain code, so every
// processor can produce (and test) the level-2/3 picture.
#include <algorithm>
#include <cstring>

#include "image/pixels/blend_modes.h"
#include "image/pixels/cpu_features.h"
#include "image/pixels/pixel_ops.h"
#include "image/pixels/pixel_ops_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <immintrin.h>
// The plain loops below do not depend on this switch: a vector loop advances the shared index and
// the plain loop after it picks up from there, so without the switch the plain loop runs the whole
// group range under the same rule.
#define QUAVEN_SSE2 1
#endif

namespace {

#if defined(QUAVEN_SSE2)
// (d * (256 - a) + s * a) >> 8 on eight 16-bit lanes; equal to d + (((s - d) * a) >> 8).
inline __m128i Mix16(__m128i d, __m128i s, __m128i a, __m128i inv) {
    // For a in 0..256 the sum of both products is at most 255 * 256 = 65280, so it fits an
    // unsigned 16-bit lane. The shift must be the logical one, because sums above 32767 would
    // count as negative in an arithmetic shift.
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, inv), _mm_mullo_epi16(s, a)), 8);
}
// Broadcasts each pixel's alpha (16-bit lane 3 and 7) over its four lanes.
inline __m128i AlphaLanes(__m128i px16) {
    // The selector 0xFF picks lane 3 in all four places; the low and high four lanes need separate
    // shuffles because each instruction moves only its own half.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF);
}
// Level-2/3 whole-pixel source-alpha group on four pixels, f the per-lane weight (sA or the
// opacity-scaled sA): min(255, ((d * (256 - f)) >> 8) + ((s * (f + 1)) >> 8)).
inline __m128i SrcAlphaGroup4(__m128i d, __m128i s, bool scaled, __m128i opacity) {
    // Works on four pixels, alpha channel included. With f in 0..255 both products stay below
    // 65536, and the two shifted parts add up to at most 255, because 255 * (256 - f) + 255 * (f +
    // 1) = 65535.
    const __m128i zero = _mm_setzero_si128();
    const __m128i c256 = _mm_set1_epi16(256);
    const __m128i one = _mm_set1_epi16(1);
    __m128i dl = _mm_unpacklo_epi8(d, zero), dh = _mm_unpackhi_epi8(d, zero);
    __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
    __m128i fl = AlphaLanes(sl), fh = AlphaLanes(sh);
    // Scaling comes before the + 1 and the 256 - f below, so both sides of the mix see the same
    // reduced weight. Alpha 200 at opacity 128 gives f = (200 * 128) >> 8 = 100.
    if (scaled) {
        fl = _mm_srli_epi16(_mm_mullo_epi16(fl, opacity), 8);
        fh = _mm_srli_epi16(_mm_mullo_epi16(fh, opacity), 8);
    }
    __m128i rl = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(dl, _mm_sub_epi16(c256, fl)), 8),
                               _mm_srli_epi16(_mm_mullo_epi16(sl, _mm_add_epi16(fl, one)), 8));
    __m128i rh = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(dh, _mm_sub_epi16(c256, fh)), 8),
                               _mm_srli_epi16(_mm_mullo_epi16(sh, _mm_add_epi16(fh, one)), 8));
    return _mm_packus_epi16(rl, rh);
}
#endif

// One pixel by the group formula, for pixels that belong to an aligned pair but do not fill a
// vector. All four bytes change, alpha too. With d = 100, s = 200, f = 128: (100 * 128) >> 8 = 50
// plus (200 * 129) >> 8 = 100 gives 150. The caller reads f from the source pixel first and passes
// it by value.
inline void SrcAlphaGroupPixelScalar(uint8_t* dp, const uint8_t* sp, int32_t f) {
    for (int k = 0; k < 4; k++) dp[k] = Min255(((dp[k] * (256 - f)) >> 8) + ((sp[k] * (f + 1)) >> 8));
}

// Byte fills have no rule of their own here, so the scalar routine does the work.
void FillBytesVec(uint8_t* d, int32_t n, uint32_t v) { pixel_scalar::FillBytes(d, n, v); }

// n counts bytes, and only whole dwords are written: n = 10 fills 8 bytes and leaves the last 2 as
// they were. The unaligned store and memcpy allow d at any address.
void FillDwordsVec(uint8_t* d, int32_t n, uint32_t v) {
    if (n <= 0) return;
    int32_t words = n >> 2, i = 0;
#if defined(QUAVEN_SSE2)
    __m128i vv = _mm_set1_epi32(static_cast<int32_t>(v));
    for (; i + 4 <= words; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), vv);
#endif
    for (; i < words; i++) std::memcpy(d + 4 * i, &v, 4);
}

// Splits the row into head bytes, 8-byte groups and a tail, measured from the address of d. The
// split shows in the picture only at a = 128, where the groups round up and head and tail go
// through OpacityMix. For other opacities OpacityMix also finishes group bytes the vector loop
// leaves, so it has to agree with Mix16.
void BlendOpacityVec(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    if (n <= 0) return;
    int32_t head = std::min(n, HeadBytesTo8(d));
    int32_t i = 0;
    for (; i < head; i++) d[i] = OpacityMix(d[i], s[i], a);
    // Rounds the bytes after the head down to whole groups. With n = 30 and head = 3, 27 bytes
    // remain, 24 of them in groups, so groupEnd = 27 and bytes 27 to 29 form the tail.
    int32_t groupEnd = head + ((n - head) & ~7);
#if defined(QUAVEN_SSE2)
    // The byte average computes (d + s + 1) >> 1, which is the group rule at 128. For d = 10 and s
    // = 11 it gives 11, where Mix16 would truncate to 10.
    if (a == 128) {
        for (; i + 16 <= groupEnd; i += 16) {
            __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_avg_epu8(dv, sv));
        }
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i av = _mm_set1_epi16(static_cast<int16_t>(a));
        const __m128i inv = _mm_set1_epi16(static_cast<int16_t>(256 - a));
        // Outside 0..256 the lane products would wrap, so such an opacity skips the vector loop
        // and the OpacityMix loop at the end handles the bytes instead.
        if (a >= 0 && a <= 256) {
            for (; i + 16 <= groupEnd; i += 16) {
                __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
                __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                __m128i lo = Mix16(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(sv, zero), av, inv);
                __m128i hi = Mix16(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(sv, zero), av, inv);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
            }
        }
    }
#endif
    // Finishes the group bytes the 16-byte loop could not take, at most one group on x86. It must
    // run before the last loop, which would otherwise give these bytes the tail's rounding.
    if (a == 128) {
        for (; i < groupEnd; i++) d[i] = static_cast<uint8_t>((d[i] + s[i] + 1) >> 1);
    }
    for (; i < n; i++) d[i] = OpacityMix(d[i], s[i], a);
}

// Head and tail pixels take the colour-only formula; aligned pairs the whole-pixel one.
template <bool Scaled>
void SrcAlphaRowVec(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    // n is a byte count; bytes beyond the last whole pixel are not touched.
    if (n <= 0) return;
    int32_t pixels = n >> 2;
    int32_t head = HeadPixelsTo8(d, pixels);
    int32_t p = 0;
    // Returns the bare weight f. SrcAlphaSinglePixel is handed f + 1, while the group formula
    // takes f itself and adds the one on the source side only, so the calls below differ on
    // purpose.
    auto weight = [a](int32_t sA) { return Scaled ? (sA * a) >> 8 : sA; };
    for (; p < head; p++) SrcAlphaSinglePixel(d + 4 * p, s + 4 * p, weight(s[4 * p + 3]) + 1);
    // Pairs are counted from the end of the head. With 8 pixels and head = 1, seven remain, six of
    // them in pairs, so pairEnd = 7 and pixel 7 is the single tail pixel.
    int32_t pairEnd = head + ((pixels - head) & ~1);
#if defined(QUAVEN_SSE2)
    const __m128i av = _mm_set1_epi16(static_cast<int16_t>(a));
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    // Takes two pairs at a time, so p stays on a pair boundary and whatever is left before pairEnd
    // is again whole pairs.
    for (; p + 4 <= pairEnd; p += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * p));
        __m128i sa = _mm_and_si128(sv, alphaMask);
        int allOpaque = _mm_movemask_epi8(_mm_cmpeq_epi32(sa, alphaMask));
        // Copying is right only without opacity: in the scaled form an opaque source pixel has f =
        // (255 * a) >> 8, which is below 255 for a below 256. All 16 mask bits must be set,
        // meaning four opaque pixels.
        if (!Scaled && allOpaque == 0xFFFF) {
            // f = 255: ((d * 1) >> 8) + ((s * 256) >> 8) = s.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p), sv);
            continue;
        }
        // This shortcut serves the scaled form as well, since 0 * a is still 0. A block that mixes
        // transparent and other pixels goes through the full formula, which leaves the transparent
        // ones unchanged anyway.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, _mm_setzero_si128())) == 0xFFFF) {
            // f = 0: d + ((s * 1) >> 8) = d.
            continue;
        }
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p), SrcAlphaGroup4(dv, sv, Scaled, av));
    }
#endif
    // A pair left over from the four-pixel loop still needs the whole-pixel formula; using the
    // single-pixel one here would make the result depend on the vector width.
    for (; p < pairEnd; p++) SrcAlphaGroupPixelScalar(d + 4 * p, s + 4 * p, weight(s[4 * p + 3]));
    for (; p < pixels; p++) SrcAlphaSinglePixel(d + 4 * p, s + 4 * p, weight(s[4 * p + 3]) + 1);
}

// The 256 only fills the opacity parameter; with Scaled false the weight is the source alpha
// alone.
void BlendSrcAlphaVec(uint8_t* d, const uint8_t* s, int32_t n) { SrcAlphaRowVec<false>(d, s, 256, n); }
void BlendSrcAlphaOpacityVec(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    SrcAlphaRowVec<true>(d, s, a, n);
}

#if defined(QUAVEN_SSE2)
// The same source-alpha rows eight pixels at a time, for processors with AVX2.
template <bool Scaled>
__attribute__((target("avx2"))) void SrcAlphaRowAvx2(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    // Head, pairs and tail are cut exactly as in SrcAlphaRowVec, so both routines apply the same
    // formula to the same pixel and differ only in how many pixels a step takes.
    if (n <= 0) return;
    int32_t pixels = n >> 2;
    int32_t head = HeadPixelsTo8(d, pixels);
    int32_t p = 0;
    auto weight = [a](int32_t sA) { return Scaled ? (sA * a) >> 8 : sA; };
    for (; p < head; p++) SrcAlphaSinglePixel(d + 4 * p, s + 4 * p, weight(s[4 * p + 3]) + 1);
    int32_t pairEnd = head + ((pixels - head) & ~1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c256 = _mm256_set1_epi16(256);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i opacity = _mm256_set1_epi16(static_cast<int16_t>(a));
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    // Copies bytes 6-7 and 14-15, the 16-bit alpha lanes, over the four lanes of their pixel. The
    // byte shuffle works inside each 128-bit half, hence the same pattern twice.
    const __m256i alphaShuffle = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                                  6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    for (; p + 8 <= pairEnd; p += 8) {
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * p));
        __m256i sa = _mm256_and_si256(sv, alphaMask);
        // The mask has one bit for each of the 32 bytes, so eight matching pixels read as -1 in a
        // signed int.
        if (!Scaled && _mm256_movemask_epi8(_mm256_cmpeq_epi32(sa, alphaMask)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p), sv);
            continue;
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(sa, zero)) == -1) continue;
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * p));
        // Unpacking splits each 128-bit half by itself, so dl holds pixels 0, 1, 4, 5 and dh holds
        // 2, 3, 6, 7. The final pack also works by halves and restores the order without a
        // permute.
        __m256i dl = _mm256_unpacklo_epi8(dv, zero), dh = _mm256_unpackhi_epi8(dv, zero);
        __m256i sl = _mm256_unpacklo_epi8(sv, zero), sh = _mm256_unpackhi_epi8(sv, zero);
        __m256i fl = _mm256_shuffle_epi8(sl, alphaShuffle), fh = _mm256_shuffle_epi8(sh, alphaShuffle);
        if (Scaled) {
            fl = _mm256_srli_epi16(_mm256_mullo_epi16(fl, opacity), 8);
            fh = _mm256_srli_epi16(_mm256_mullo_epi16(fh, opacity), 8);
        }
        __m256i rl = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(dl, _mm256_sub_epi16(c256, fl)), 8),
                                      _mm256_srli_epi16(_mm256_mullo_epi16(sl, _mm256_add_epi16(fl, one)), 8));
        __m256i rh = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(dh, _mm256_sub_epi16(c256, fh)), 8),
                                      _mm256_srli_epi16(_mm256_mullo_epi16(sh, _mm256_add_epi16(fh, one)), 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p), _mm256_packus_epi16(rl, rh));
    }
    // At most six pixels, always whole pairs, remain here for the group formula.
    for (; p < pairEnd; p++) SrcAlphaGroupPixelScalar(d + 4 * p, s + 4 * p, weight(s[4 * p + 3]));
    for (; p < pixels; p++) SrcAlphaSinglePixel(d + 4 * p, s + 4 * p, weight(s[4 * p + 3]) + 1);
}

void BlendSrcAlphaAvx2(uint8_t* d, const uint8_t* s, int32_t n) { SrcAlphaRowAvx2<false>(d, s, 256, n); }
void BlendSrcAlphaOpacityAvx2(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    if (a < 0 || a > 256) {
        SrcAlphaRowVec<true>(d, s, a, n);  // the 16-bit lanes hold only a real opacity
        return;
    }
    SrcAlphaRowAvx2<true>(d, s, a, n);
}
#endif

// With a hard edge (vagueness 256) the caller's weight table serves as on level 1. Otherwise the
// weight is computed per byte (the rule byte at the same position, alpha included) over the
// 8-byte groups, and the table serves the remaining bytes. The in-routine weight depends only
// on the rule byte for a given threshold and vagueness, so each thread keeps the 256 weights
// of the last pair it saw.
//
// The weight clamp(r * (v >> 1) + K) + 1 is flat below some rule byte lo and above some hi and
// a straight line between, where every value fits 16 bits. So the vector loops limit the rule
// byte to lo..hi and evaluate base + (r - lo) * step in 16-bit lanes: one multiply per byte
// instead of a 32-bit product. The line is checked against all 256 weights when it is made;
// should it ever disagree the loops fall back to the 32-bit products.
struct SoftRuleWeights {
    // The two keys of the cache. The starting values stand for an empty cache, so the first
    // ordinary pair misses and the table is built.
    int32_t threshold = INT32_MIN, vagueness = INT32_MIN;
    // Weights run from 1 to 256, one more than a byte can hold.
    int16_t w[256];
    // True only after LineWeight has reproduced all 256 entries of w; the line loops may run only
    // then.
    bool lineExact = false;
    // Last rule byte that still has the weight of byte 0, and first one that already has the
    // weight of byte 255.
    uint8_t lo = 0, hi = 0;
    // base is the line's value at lo before limiting and before the + 1; step is its rise per rule
    // byte.
    int16_t base = 0, step = 0;
};

// The 16-bit lane arithmetic of the vector loops, for the check.
int32_t LineWeight(const SoftRuleWeights& c, int32_t r) {
    int32_t rc = std::clamp<int32_t>(r, c.lo, c.hi);
    // Adding as unsigned and narrowing to int16_t wraps as a 16-bit lane add does, so a line that
    // overflows the lanes shows up as a mismatch in the check.
    auto x = static_cast<int16_t>(static_cast<uint16_t>(c.base) + static_cast<uint16_t>((rc - c.lo) * c.step));
    return std::clamp<int32_t>(x, 0, 255) + 1;
}

// Expects c.w to be filled already. For threshold 128 and vagueness 64, half = 32 and K = -3968:
// bytes up to 124 weigh 1 and bytes from 132 weigh 256, so lo = 124, hi = 132, base = 0 and step =
// 32. Rule byte 128 then gives 4 * 32 + 1 = 129, as in the table.
void FitWeightLine(SoftRuleWeights& c, int64_t half, int64_t K) {
    int32_t lo = 0, hi = 255;
    while (lo < 255 && c.w[lo + 1] == c.w[0]) lo++;
    while (hi > 0 && c.w[hi - 1] == c.w[255]) hi--;
    int64_t base = lo * half + K;
    // When all weights are equal, lo has run up to 255 and hi down to 0. Setting both to 0 turns
    // each limited rule byte into 0, so base alone supplies the weight. Vagueness 0 with threshold
    // 100 ends here with base = 100.
    if (lo >= hi) {  // one weight for every rule byte
        lo = hi = 0;
        base = c.w[0] - 1;
        half = 0;
    }
    // Cleared first because the struct is reused for pair after pair; an early return below must
    // not leave the flag of the previous pair standing.
    c.lineExact = false;
    if (base < INT16_MIN || base > INT16_MAX || half < INT16_MIN || half > INT16_MAX) return;
    c.lo = static_cast<uint8_t>(lo);
    c.hi = static_cast<uint8_t>(hi);
    c.base = static_cast<int16_t>(base);
    c.step = static_cast<int16_t>(half);
    for (int32_t r = 0; r < 256; r++) {
        if (LineWeight(c, r) != c.w[r]) return;
    }
    c.lineExact = true;
}

// The reference points into this thread's single cache entry, so it holds the requested weights
// only until the same thread asks for another pair. No lock is needed, as no other thread fills
// this entry.
const SoftRuleWeights& SoftWeightsFor(int32_t t, int32_t v) {
    thread_local SoftRuleWeights cache;
    if (cache.threshold != t || cache.vagueness != v) {
        // 64-bit arithmetic, because threshold times half can exceed 32 bits before the result is
        // limited.
        int64_t half = v >> 1;
        int64_t K = static_cast<int64_t>(t) + static_cast<int64_t>(t) * half - 128 * static_cast<int64_t>(v);
        for (int32_t r = 0; r < 256; r++) {
            int64_t x = r * half + K;
            cache.w[r] = static_cast<int16_t>((x < 0 ? 0 : (x > 255 ? 255 : x)) + 1);
        }
        // Must follow the loop above, since the fit reads both ends of the table and then compares
        // every entry.
        FitWeightLine(cache, half, K);
        cache.threshold = t;
        cache.vagueness = v;
    }
    return cache;
}

#if defined(QUAVEN_SSE2)
// d + ((s w) >> 8) - ((d w) >> 8) on 16-bit lanes; the saturating pack limits it to 0..255.
inline __m128i SoftRuleMix(__m128i d16, __m128i s16, __m128i w) {
    // Each product is at most 255 * 256 = 65280 and is shifted as unsigned. The two are shifted
    // separately, which fixes the rounding: d = 100, s = 200, w = 129 gives 100 + 100 - 50 = 150.
    return _mm_sub_epi16(_mm_add_epi16(d16, _mm_srli_epi16(_mm_mullo_epi16(s16, w), 8)),
                         _mm_srli_epi16(_mm_mullo_epi16(d16, w), 8));
}
// r16 is the distance from lo, not the rule byte itself. The limits use signed compares because
// the line may start below 0 at lo; the final + 1 puts the weight in 1..256.
inline __m128i LineWeights(__m128i r16, __m128i base, __m128i step) {
    const __m128i c255 = _mm_set1_epi16(255);
    __m128i x = _mm_add_epi16(base, _mm_mullo_epi16(r16, step));
    return _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(x, _mm_setzero_si128()), c255), _mm_set1_epi16(1));
}

// The soft-edge groups 16 bytes at a time through the weight line; returns the bytes done.
int32_t SoftRuleLineSse2(uint8_t* d, const uint8_t* s, const uint8_t* rule, const SoftRuleWeights& c, int32_t i,
                         int32_t groups) {
    // Starts at the i it is given, so it can continue after the 32-byte loop. Calling it is valid
    // only while c.lineExact is true.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_set1_epi8(static_cast<char>(c.lo)), hi = _mm_set1_epi8(static_cast<char>(c.hi));
    const __m128i base = _mm_set1_epi16(c.base), step = _mm_set1_epi16(c.step);
    for (; i + 16 <= groups; i += 16) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rule + i));
        // Limiting before subtracting keeps the difference in 0..hi - lo, so the byte subtraction
        // cannot wrap. With lo = 124 and hi = 132, rule byte 90 becomes 0 and 200 becomes 8.
        r = _mm_sub_epi8(_mm_min_epu8(_mm_max_epu8(r, lo), hi), lo);
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i resLo = SoftRuleMix(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(sv, zero),
                                    LineWeights(_mm_unpacklo_epi8(r, zero), base, step));
        __m128i resHi = SoftRuleMix(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(sv, zero),
                                    LineWeights(_mm_unpackhi_epi8(r, zero), base, step));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(resLo, resHi));
    }
    return i;
}

// The same 32 bytes at a time. The unpacks and the pack both work within 128-bit halves, so
// the bytes come back in order.
__attribute__((target("avx2"))) inline __m256i LineWeightsAvx2(__m256i r16, __m256i base, __m256i step) {
    __m256i x = _mm256_add_epi16(base, _mm256_mullo_epi16(r16, step));
    return _mm256_add_epi16(_mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), _mm256_set1_epi16(255)),
                            _mm256_set1_epi16(1));
}
__attribute__((target("avx2"))) inline __m256i SoftRuleMixAvx2(__m256i d16, __m256i s16, __m256i w) {
    return _mm256_sub_epi16(_mm256_add_epi16(d16, _mm256_srli_epi16(_mm256_mullo_epi16(s16, w), 8)),
                            _mm256_srli_epi16(_mm256_mullo_epi16(d16, w), 8));
}

// Begins at the start of the row and returns a multiple of 32; the 16-byte and 8-byte loops take
// what remains of the groups.
__attribute__((target("avx2"))) int32_t SoftRuleLineAvx2(uint8_t* d, const uint8_t* s, const uint8_t* rule,
                                                         const SoftRuleWeights& c, int32_t groups) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_set1_epi8(static_cast<char>(c.lo)), hi = _mm256_set1_epi8(static_cast<char>(c.hi));
    const __m256i base = _mm256_set1_epi16(c.base), step = _mm256_set1_epi16(c.step);
    int32_t i = 0;
    for (; i + 32 <= groups; i += 32) {
        __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rule + i));
        r = _mm256_sub_epi8(_mm256_min_epu8(_mm256_max_epu8(r, lo), hi), lo);
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i resLo = SoftRuleMixAvx2(_mm256_unpacklo_epi8(dv, zero), _mm256_unpacklo_epi8(sv, zero),
                                        LineWeightsAvx2(_mm256_unpacklo_epi8(r, zero), base, step));
        __m256i resHi = SoftRuleMixAvx2(_mm256_unpackhi_epi8(dv, zero), _mm256_unpackhi_epi8(sv, zero),
                                        LineWeightsAvx2(_mm256_unpackhi_epi8(r, zero), base, step));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(resLo, resHi));
    }
    return i;
}
#endif

template <bool Wide>
void BlendRuleMaskRows(uint8_t* d, const uint8_t* s, const uint8_t* rule, const int32_t* weights, int32_t t, int32_t v,
                       int32_t n) {
    // Must come before the weight lookup: this case works from the caller's table throughout and
    // leaves the thread's cache as it is.
    if (v == 256) {
        pixel_scalar::BlendRuleMask(d, s, rule, weights, t, v, n);
        return;
    }
    if (n <= 0) return;
    const SoftRuleWeights& cache = SoftWeightsFor(t, v);
    const int16_t* W = cache.w;
    // Groups are counted from the start of the row, not from an aligned address as in the opacity
    // blend: n = 29 gives 24 group bytes and 5 tail bytes wherever d lies.
    int32_t groups = n & ~7;
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    if (cache.lineExact) {
        // Wide is true only through BlendRuleMaskAvx2, which enters the operation table after the
        // processor check. The 16-byte loop runs in both cases and continues from i.
        if (Wide) i = SoftRuleLineAvx2(d, s, rule, cache, groups);
        i = SoftRuleLineSse2(d, s, rule, cache, i, groups);
    }
#endif
#if defined(QUAVEN_SSE2)
    const __m128i zero = _mm_setzero_si128();
    const int64_t half64 = v >> 1;
    const int64_t K64 = static_cast<int64_t>(t) + static_cast<int64_t>(t) * half64 - 128 * static_cast<int64_t>(v);
    // r * (v >> 1) + K in 32-bit lanes (madd of r against (v >> 1, 0) pairs), then limited to
    // 0..255 and raised by one: the same weight as the table, without a lookup per byte.
    const bool lanesFit = K64 >= INT32_MIN / 2 && K64 <= INT32_MAX / 2;
    const __m128i hv = _mm_set1_epi32(static_cast<int32_t>(half64 & 0xFFFF));
    const __m128i kv = _mm_set1_epi32(static_cast<int32_t>(K64));
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i one16 = _mm_set1_epi16(1);
    // After the line loops at most one 8-byte group is left for this loop; without an exact line
    // it starts from the first byte.
    for (; lanesFit && i + 8 <= groups; i += 8) {
        __m128i r16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rule + i)), zero);
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r16, zero), hv), kv);
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r16, zero), hv), kv);
        // The saturating pack to 16 bits keeps a large sum on its own side of the range, so
        // limiting to 0..255 afterwards gives the same weight as limiting the 32-bit value.
        __m128i w = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), zero), c255), one16);
        __m128i dv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + i)), zero);
        __m128i sv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)), zero);
        // d + ((s w) >> 8) - ((d w) >> 8), limited to 0..255 by the saturating pack.
        __m128i res = _mm_sub_epi16(_mm_add_epi16(dv, _mm_srli_epi16(_mm_mullo_epi16(sv, w), 8)),
                                    _mm_srli_epi16(_mm_mullo_epi16(dv, w), 8));
        // Stores only the low 8 bytes, so nothing past the group is written; the second operand of
        // the pack is just filler.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(res, res));
    }
#endif
    // Runs the group rule from the cached table where the vector loops did not: on other
    // processors, or when K is too large for the lanes.
    for (; i < groups; i++) {
        int32_t w = W[rule[i]];
        d[i] = Clamp255(d[i] + ((s[i] * w) >> 8) - ((d[i] * w) >> 8));
    }
    // The tail differs from the groups in two ways: it reads the caller's table and it shifts one
    // signed product. With d = 100, s = 200 and weight 129, (-100 * 129) >> 8 is -51, so the byte
    // becomes 151 where a group byte would become 150. Weights of 1 or less leave the byte alone.
    for (; i < n; i++) {
        int32_t w = weights[rule[i]];
        if (w > 1) d[i] = static_cast<uint8_t>(d[i] - (((d[i] - s[i]) * w) >> 8));
    }
}

void BlendRuleMaskVec(uint8_t* d, const uint8_t* s, const uint8_t* rule, const int32_t* w, int32_t t, int32_t v,
                      int32_t n) {
    BlendRuleMaskRows<false>(d, s, rule, w, t, v, n);
}
#if defined(QUAVEN_SSE2)
void BlendRuleMaskAvx2(uint8_t* d, const uint8_t* s, const uint8_t* rule, const int32_t* w, int32_t t, int32_t v,
                       int32_t n) {
    BlendRuleMaskRows<true>(d, s, rule, w, t, v, n);
}
#endif

// Mixes from A at a = 0 to B at a = 256, where Mix16 returns the input bytes exactly. Groups are
// counted from the start of the row, so the rounding at 128 does not depend on the address of out.
void CrossFadeVec(uint8_t* out, const uint8_t* A, const uint8_t* B, int32_t a, int32_t n) {
    if (n <= 0) return;
    int32_t groups = n & ~7;
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    const __m128i zero = _mm_setzero_si128();
    const __m128i av = _mm_set1_epi16(static_cast<int16_t>(a));
    const __m128i inv = _mm_set1_epi16(static_cast<int16_t>(256 - a));
    // As in the opacity blend, values outside this range would wrap in the lanes and are left to
    // OpacityMix.
    if (a >= 0 && a <= 256) {
        for (; i + 16 <= groups; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + i));
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + i));
            __m128i r;
            if (a == 128) {
                r = _mm_avg_epu8(x, y);
            } else {
                __m128i lo = Mix16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero), av, inv);
                __m128i hi = Mix16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero), av, inv);
                r = _mm_packus_epi16(lo, hi);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
        }
    }
#endif
    // Covers the group of 8 bytes that may remain, or all groups without SSE2, before the tail
    // switches to OpacityMix.
    if (a == 128) {
        for (; i < groups; i++) out[i] = static_cast<uint8_t>((A[i] + B[i] + 1) >> 1);
    }
    for (; i < n; i++) out[i] = OpacityMix(A[i], B[i], a);
}

// One rule for the whole row, so the vector loop may run up to n without regard to groups. Both
// forms stop at 255: 200 + 100 gives 255.
void AddSaturateVec(uint8_t* d, const uint8_t* s, int32_t n) {
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    for (; i + 16 <= n; i += 16) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_adds_epu8(dv, sv));
    }
#endif
    for (; i < n; i++) d[i] = Min255(d[i] + s[i]);
}

// Level 2/3 limit the alpha weight to 255.
inline void AddByWeight(uint8_t* dp, const uint8_t* sp, int32_t f) {
    // The sum is limited to 255 before the mix, so the weight acts on the saturated colour. Three
    // bytes only: the destination alpha is kept.
    for (int k = 0; k < 3; k++) dp[k] = OpacityMix(dp[k], Min255(dp[k] + sp[k]), f);
}
// The unnamed third parameter fills the opacity place and is ignored. Alpha 254 and 255 both give
// weight 255, so an opaque source stays one step short of 256, and alpha 0 still gives weight 1.
void AddSrcAlphaVec(uint8_t* d, const uint8_t* s, int32_t, int32_t n) {
    int32_t pixels = n >> 2;
    for (int32_t p = 0; p < pixels; p++) AddByWeight(d + 4 * p, s + 4 * p, std::min(s[4 * p + 3] + 1, 255));
}
void AddSrcAlphaOpacityVec(uint8_t* d, const uint8_t* s, int32_t a, int32_t n) {
    int32_t pixels = n >> 2;
    // The limit applies before the opacity: alpha 255 at opacity 128 gives (255 * 128) >> 8 = 127,
    // where an unlimited 256 would give 128.
    for (int32_t p = 0; p < pixels; p++)
        AddByWeight(d + 4 * p, s + 4 * p, (std::min(s[4 * p + 3] + 1, 255) * a) >> 8);
}

// Source minus destination, floored at 0, hence the swapped operands in the vector subtraction. d
// = 50, s = 200 gives 150; d = 200, s = 50 gives 0.
void SubtractReverseVec(uint8_t* d, const uint8_t* s, int32_t n) {
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    for (; i + 16 <= n; i += 16) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_subs_epu8(sv, dv));
    }
#endif
    for (; i < n; i++) d[i] = static_cast<uint8_t>(s[i] > d[i] ? s[i] - d[i] : 0);
}

#if defined(QUAVEN_SSE2)
// (d * (s + 1)) >> 8 on sixteen bytes.
inline __m128i MulFast16(__m128i dv, __m128i sv) {
    // s + 1 is at most 256, so the product stays within 65280 and fits the lane. A source byte of
    // 255 returns d unchanged.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero),
                                                _mm_add_epi16(_mm_unpacklo_epi8(sv, zero), one)), 8);
    __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero),
                                                _mm_add_epi16(_mm_unpackhi_epi8(sv, zero), one)), 8);
    return _mm_packus_epi16(lo, hi);
}
#endif

void MultiplyVec(uint8_t* d, const uint8_t* s, int32_t n) {
    if (n <= 0) return;
    // The fast formula covers whole groups of four bytes and the last one to three bytes divide by
    // 255. The two can differ: d = 254, s = 1 gives 508 >> 8 = 1 in a group but 254 / 255 = 0 in
    // the tail.
    int32_t whole = n & ~3;
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    for (; i + 16 <= whole; i += 16) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), MulFast16(dv, sv));
    }
#endif
    for (; i < whole; i++) d[i] = static_cast<uint8_t>((d[i] * (s[i] + 1)) >> 8);
    for (; i < n; i++) d[i] = static_cast<uint8_t>(d[i] * s[i] / 255);
}

void ScreenVec(uint8_t* d, const uint8_t* s, int32_t n) {
    if (n <= 0) return;
    // Here the fast formula covers 8-byte groups, not the 4-byte ones of MultiplyVec. For d = 254,
    // s = 1 a group byte becomes 255 - 1 = 254 and a tail byte 255 - 0 = 255.
    int32_t groups = n & ~7;
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    for (; i + 16 <= groups; i += 16) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // d + s - m never leaves 0..255 (m <= min(d, s)), so byte arithmetic cannot wrap.
        __m128i m = MulFast16(dv, sv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_sub_epi8(_mm_add_epi8(dv, sv), m));
    }
#endif
    for (; i < groups; i++) d[i] = static_cast<uint8_t>(d[i] + s[i] - ((d[i] * (s[i] + 1)) >> 8));
    for (; i < n; i++) d[i] = static_cast<uint8_t>(d[i] + s[i] - d[i] * s[i] / 255);
}

// Keeps the larger byte in each position, alpha bytes included; the result does not depend on
// position, so no group split is needed.
void LightenVec(uint8_t* d, const uint8_t* s, int32_t n) {
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    for (; i + 16 <= n; i += 16) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_max_epu8(dv, sv));
    }
#endif
    for (; i < n; i++) d[i] = d[i] > s[i] ? d[i] : s[i];
}

// The counterpart of LightenVec with the smaller byte, equally independent of position.
void DarkenVec(uint8_t* d, const uint8_t* s, int32_t n) {
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    for (; i + 16 <= n; i += 16) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_min_epu8(dv, sv));
    }
#endif
    for (; i < n; i++) d[i] = d[i] < s[i] ? d[i] : s[i];
}

void LinearBurnVec(uint8_t* d, const uint8_t* s, int32_t n) {
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    // XOR with all ones turns s into 255 - s without widening. For d = 200, s = 100 the
    // subtraction is 200 - 155 = 45, the same as 200 + 100 - 255.
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; i + 16 <= n; i += 16) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // max(d + s - 255, 0) = max(d - (255 - s), 0).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_subs_epu8(dv, _mm_xor_si128(sv, ones)));
    }
#endif
    for (; i < n; i++) d[i] = Clamp255(d[i] + s[i] - 255);
}

// Rounded averages: first down the columns, then across the pair.
void HalveRowVec(uint8_t* d, const uint8_t* s, int32_t srcWidth, int32_t count) {
    // srcWidth counts pixels, and the second row must follow the first without padding. The
    // product is formed in 64 bits so that a wide row cannot overflow it. For count output pixels,
    // 8 * count bytes are read from both rows.
    const uint8_t* below = s + 4 * static_cast<int64_t>(srcWidth);
    int32_t i = 0;
#if defined(QUAVEN_SSE2)
    for (; i + 2 <= count; i += 2) {
        __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * i));
        __m128i bot = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + 8 * i));
        __m128i col = _mm_avg_epu8(top, bot);
        // Shifting by 4 bytes lays pixel 1 over pixel 0 and pixel 3 over pixel 2, so only dwords 0
        // and 2 of the result are wanted averages; the shuffle below brings them together in the
        // low 8 bytes.
        __m128i pair = _mm_avg_epu8(col, _mm_srli_si128(col, 4));
        __m128i packed = _mm_shuffle_epi32(pair, _MM_SHUFFLE(3, 3, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * i), packed);
    }
#endif
    for (; i < count; i++) {
        for (int k = 0; k < 4; k++) {
            // Rounding up in both stages is part of the rule. Left column 0 and 1 with right
            // column 0 and 0 gives l = 1, r = 0 and a result of 1, while a single rounded average
            // of the four would give 0.
            int32_t l = (s[8 * i + k] + below[8 * i + k] + 1) >> 1;
            int32_t r = (s[8 * i + 4 + k] + below[8 * i + 4 + k] + 1) >> 1;
            d[4 * i + k] = static_cast<uint8_t>((l + r + 1) >> 1);
        }
    }
}

}  // namespace

void FillPixelOpsVector(PixelOpTable* t, bool allowWide) {
    // Has to come first: it fills the table with the scalar routines, and the assignments below
    // replace entries in it. Called later, it would undo them.
    FillPixelOpsScalar(t);
    t->fillBytes = FillBytesVec;
    t->fillDwords = FillDwordsVec;
    t->blendOpacity = BlendOpacityVec;
    t->blendSrcAlpha = BlendSrcAlphaVec;
    t->blendSrcAlphaOpacity = BlendSrcAlphaOpacityVec;
    t->blendRuleMask = BlendRuleMaskVec;
#if defined(QUAVEN_SSE2)
    // Needs both the caller's permission and the processor check, since the AVX2 routines would
    // stop with an illegal instruction on a processor without it. The block must follow the three
    // assignments it overrides.
    if (allowWide && CpuHasAvx2()) {
        t->blendSrcAlpha = BlendSrcAlphaAvx2;
        t->blendSrcAlphaOpacity = BlendSrcAlphaOpacityAvx2;
        t->blendRuleMask = BlendRuleMaskAvx2;
    }
#else
    (void)allowWide;
#endif
    t->crossFade = CrossFadeVec;
    t->addSaturate = AddSaturateVec;
    t->addSrcAlpha = AddSrcAlphaVec;
    t->addSrcAlphaOpacity = AddSrcAlphaOpacityVec;
    t->subtractReverse = SubtractReverseVec;
    t->multiply = MultiplyVec;
    t->screen = ScreenVec;
    t->lighten = LightenVec;
    t->darken = DarkenVec;
    t->linearBurn = LinearBurnVec;
    t->halveRow = HalveRowVec;
}
