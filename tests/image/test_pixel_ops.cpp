// Pixel-row routines at each processor level against their per-byte formulas: exhaustive over
// source and destination bytes at sampled opacities and alphas, with the head, group and tail
// classification checked at several destination alignments and run lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "image/pixels/blend_modes.h"
#include "image/pixels/cpu_features.h"
#include "image/pixels/pixel_ops.h"

namespace {

// Each check fills a PixelOpTable for one level, runs a routine on a scratch copy of the input and
// recomputes every result from the untouched input with plain integer arithmetic. Byte and
// source-alpha routines go through case tables: a slot number picks both the table entry to call
// and the reference formula, while Rows sets the destination's alignment. Position matters as well
// as value, because some routines round differently inside a group than in the head or tail, so
// the checks first work out where each byte falls. The remaining tests call table entries directly
// and carry their formulas inline.
int Floor256(int x) { return x >> 8; }  // arithmetic shift: toward minus infinity
// Weight a runs from 0 (keeps d) to 256 (gives exactly s). The floor acts on the signed
// difference, so a falling value rounds away from d: Mix(100, 50, 1) is 100 + floor(-50 / 256) =
// 99.
int Mix(int d, int s, int a) { return d + Floor256((s - d) * a); }
int Cl(int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

// Whether byte i (or pixel i) of a run lies in an 8-byte group, for a level and destination.
bool ByteInGroup(int level, bool aligns, const uint8_t* d, int n, int i) {
    // The head runs up to the next 8-byte boundary of d, and the groups take as many whole eights
    // as remain. With d 4 past a boundary and n = 20, the head is bytes 0-3, the groups are 4-19
    // and there is no tail.
    int head = 0;
    if (level >= 2 && aligns) {
        head = static_cast<int>((8 - (reinterpret_cast<uintptr_t>(d) & 7)) & 7);
        // A run that ends before the boundary is all head, which leaves no group.
        if (head > n) head = n;
    }
    return i >= head && i < head + ((n - head) & ~7);
}
// Groups here are pairs of pixels, and the result says whether pixel p is in one; a leftover odd
// pixel at the end is not.
bool PixelInGroup(int level, const uint8_t* d, int pixels, int p) {
    int head = 0;
    if (level >= 2) {
        uintptr_t mis = reinterpret_cast<uintptr_t>(d) & 7;
        // One pixel of head brings a destination 4 bytes off up to the boundary. If d is not even
        // 4-byte aligned, no number of whole pixels can reach it, so the entire row counts as
        // head.
        head = mis == 0 ? 0 : ((mis & 3) ? pixels : 1);
        if (head > pixels) head = pixels;
    }
    return p >= head && p < head + ((pixels - head) & ~1);
}

// Buffers with room for an offset so that the destination can start at any alignment.
struct Rows {
    std::vector<uint8_t> dMem, sMem, oMem;
    // These point into the vectors above, so a Rows must not be copied or have its vectors
    // resized: the pointers would still refer to the old storage.
    uint8_t *d, *s;
    Rows(const std::vector<uint8_t>& dv, const std::vector<uint8_t>& sv, int offset)
        : dMem(dv.size() + 64), sMem(sv.size() + 64) {
        uintptr_t base = reinterpret_cast<uintptr_t>(dMem.data());
        // Rounding up to a 16-byte boundary first makes offset the exact misalignment, wherever
        // the allocator placed the block. This uses at most 15 bytes plus offset of the 64 spare
        // ones.
        d = dMem.data() + ((16 - (base & 15)) & 15) + offset;
        s = sMem.data() + 8;
        std::memcpy(d, dv.data(), dv.size());
        std::memcpy(s, sv.data(), sv.size());
    }
};

// Every (s, d) byte pair once: byte i has d = i & 255, s = i >> 8.
void PairRows(std::vector<uint8_t>* d, std::vector<uint8_t>* s) {
    d->resize(65536);
    s->resize(65536);
    for (int i = 0; i < 65536; i++) {
        (*d)[i] = static_cast<uint8_t>(i & 255);
        (*s)[i] = static_cast<uint8_t>(i >> 8);
    }
}

// Pixel rows whose colour bytes cover every (s, d) pair, with the given source alpha and a
// varying destination alpha.
void PairPixelRows(int sA, std::vector<uint8_t>* d, std::vector<uint8_t>* s) {
    // Rounded up to 21846 pixels, which hold 65538 colour bytes, two more than there are pairs.
    // The mask on q wraps those two back to pairs 0 and 1.
    int pixels = (65536 + 2) / 3;
    d->assign(4 * pixels, 0);
    s->assign(4 * pixels, 0);
    for (int p = 0; p < pixels; p++) {
        for (int k = 0; k < 3; k++) {
            int q = (3 * p + k) & 0xFFFF;
            (*d)[4 * p + k] = static_cast<uint8_t>(q & 255);
            (*s)[4 * p + k] = static_cast<uint8_t>(q >> 8);
        }
        (*d)[4 * p + 3] = static_cast<uint8_t>((p * 37) & 255);
        (*s)[4 * p + 3] = static_cast<uint8_t>(sA);
    }
}

// 256 is full weight and 0 is none. 128 must stay in the list, because blendOpacity and crossFade
// switch to a plain average in their groups at exactly that value.
const int OPACITIES[] = {0, 1, 2, 64, 127, 128, 129, 200, 255, 256};
const int ALPHAS[] = {0, 1, 2, 63, 127, 128, 129, 200, 254, 255};
const int LEVELS[] = {1, 2, 3};

PixelOpTable TableFor(int level) {
    PixelOpTable t;
    FillPixelOpsForLevel(level, &t);
    return t;
}

// Reference for the per-byte routines (every byte independent of its pixel).
using ByteRef = int (*)(int level, bool group, int d, int s, int a);

struct ByteCase {
    const char* name;
    // Selects the call in CallByteSlot. CheckByteCase and the exhaustive test also compare it with
    // literal numbers, so a renumbered or added slot has to be changed there too.
    int slot;
    // Only BlendOpacity's result depends on this. The other two references that read the group
    // flag, slots 10 and 15, get it from the run start in CheckByteCase.
    bool aligns;  // levels 2-3 do a bytewise head first
    ByteRef ref;
};

int RefBlendOpacity(int level, bool group, int d, int s, int a) {
    // Level 1 halves each byte before adding and loses both low bits, while levels 2-3 round the
    // average up. For d = s = 1 that gives 0 and 1; outside a group, Mix gives 1.
    if (group && a == 128) return level == 1 ? (d >> 1) + (s >> 1) : (d + s + 1) >> 1;
    return Mix(d, s, a);
}
int RefAddSat(int, bool, int d, int s, int) { return d + s > 255 ? 255 : d + s; }
// A group scales the source, adds it and then clamps; elsewhere the saturated sum is mixed in.
// With d = 200, s = 100 and a = 128, a group gives 200 + 50 = 250 but a tail byte gives 200 +
// floor(55 * 128 / 256) = 227.
int RefAddSatOpacity(int, bool group, int d, int s, int a) {
    if (group) return Cl(d + Floor256(s * a));
    return Mix(d, d + s > 255 ? 255 : d + s, a);
}
int RefSubRev(int, bool, int d, int s, int) { return s > d ? s - d : 0; }
// Groups approximate d * s / 255 by d * (s + 1) / 256, which can differ by one. For d = s = 200
// the products are 157 and 156, so the results are 243 and 244.
int RefScreen(int, bool group, int d, int s, int) {
    return group ? d + s - Floor256(d * (s + 1)) : d + s - d * s / 255;
}
int RefScreenOpacity(int, bool, int d, int s, int a) { return Mix(d, d + s - d * s / 255, a); }
int RefLighten(int, bool, int d, int s, int) { return d > s ? d : s; }
int RefDarken(int, bool, int d, int s, int) { return d < s ? d : s; }
int RefLinearBurn(int, bool, int d, int s, int) { return Cl(d + s - 255); }
// A source of 128 leaves d unchanged; lower values darken and higher ones lighten, clamped at both
// ends.
int RefLinearLight(int, bool, int d, int s, int) { return Cl(d + 2 * s - 256); }

void CallByteSlot(const PixelOpTable& t, int slot, uint8_t* d, const uint8_t* s, int a, int n) {
    switch (slot) {
        case 4: t.blendOpacity(d, s, a, n); break;
        case 9: t.addSaturate(d, s, n); break;
        case 10: t.addSaturateOpacity(d, s, a, n); break;
        case 13: t.subtractReverse(d, s, n); break;
        case 15: t.screen(d, s, n); break;
        case 16: t.screenOpacity(d, s, a, n); break;
        case 17: t.lighten(d, s, n); break;
        case 18: t.darken(d, s, n); break;
        case 19: t.linearBurn(d, s, n); break;
        case 20: t.linearLight(d, s, n); break;
        // FAIL returns only from this helper, so the caller goes on to compare a destination that
        // no routine has touched.
        default: FAIL() << "slot " << slot;
    }
}

// Runs one routine on fresh copies and compares byte by byte with dv and sv, which keep the
// original values. Stopping at the first mismatch keeps one broken routine from printing thousands
// of failures.
void CheckByteCase(const ByteCase& c, int level, int a, const std::vector<uint8_t>& dv,
                   const std::vector<uint8_t>& sv, int offset, int n) {
    PixelOpTable t = TableFor(level);
    Rows rows(dv, sv, offset);
    CallByteSlot(t, c.slot, rows.d, rows.s, a, n);
    for (int i = 0; i < n; i++) {
        // addSaturateOpacity and screen count their groups from the start of the run at each
        // level, whatever the destination address, so their test is on the index alone.
        bool group = (c.slot == 10 || c.slot == 15) ? i < (n & ~7) : ByteInGroup(level, c.aligns, rows.d, n, i);
        int want = c.ref(level, group, dv[i], sv[i], a) & 255;
        if (rows.d[i] != want) {
            ADD_FAILURE() << c.name << " level " << level << " a=" << a << " offset " << offset << " n=" << n
                          << " byte " << i << " d=" << int(dv[i]) << " s=" << int(sv[i]) << ": got "
                          << int(rows.d[i]) << " want " << want;
            return;
        }
    }
    // Bytes past the run are never written.
    for (int i = std::max(n, 0); i < static_cast<int>(dv.size()); i++) ASSERT_EQ(rows.d[i], dv[i]) << c.name << " past end";
}

const ByteCase BYTE_CASES[] = {
    {"BlendOpacity", 4, true, RefBlendOpacity},    {"AddSaturate", 9, false, RefAddSat},
    {"AddSaturateOpacity", 10, false, RefAddSatOpacity}, {"SubtractReverse", 13, false, RefSubRev},
    {"Screen", 15, false, RefScreen},              {"ScreenOpacity", 16, false, RefScreenOpacity},
    {"Lighten", 17, false, RefLighten},            {"Darken", 18, false, RefDarken},
    {"LinearBurn", 19, false, RefLinearBurn},      {"LinearLight", 20, false, RefLinearLight},
};

TEST(PixelOps, ByteRoutinesMatchFormulasExhaustively) {
    std::vector<uint8_t> dv, sv;
    PairRows(&dv, &sv);
    for (const ByteCase& c : BYTE_CASES) {
        bool usesOpacity = c.slot == 4 || c.slot == 10 || c.slot == 16;
        for (int level : LEVELS) {
            for (int a : OPACITIES) {
                // Routines without an opacity argument would give the same result each time, so
                // they run once.
                if (!usesOpacity && a != 256) continue;
                // The whole table at two alignments, with a ragged end.
                CheckByteCase(c, level, a, dv, sv, 0, 65536 - 3);
                CheckByteCase(c, level, a, dv, sv, 4, 65536 - 5);
            }
        }
    }
}

TEST(PixelOps, ByteRoutinesHeadAndTailAtEveryAlignment) {
    // A fixed seed makes a failure repeat with the same bytes.
    std::mt19937 rng(7);
    std::vector<uint8_t> dv(64), sv(64);
    for (auto& x : dv) x = static_cast<uint8_t>(rng());
    for (auto& x : sv) x = static_cast<uint8_t>(rng());
    for (const ByteCase& c : BYTE_CASES) {
        for (int level : LEVELS) {
            for (int offset = 0; offset < 8; offset++) {
                // Lengths up to 40 cover runs shorter than the head, runs with no full group and
                // runs with several, and leave at least 24 of the 64 bytes to reveal a write past
                // the end. -1 checks that a negative length does nothing.
                for (int n = -1; n <= 40; n++) {
                    for (int a : {128, 77, 256}) CheckByteCase(c, level, a, dv, sv, offset, n);
                }
            }
        }
    }
}

// Pixel routines weighted by the source alpha.
struct PixelCase {
    const char* name;
    int slot;
};

// Writes the four expected bytes of one pixel to out. It starts from the destination, so a byte
// that no branch below sets, such as alpha in the adding slots, is expected to stay as it was.
void RefSrcAlphaPixel(int slot, int level, bool group, const uint8_t* dp, const uint8_t* sp, int a, int* out) {
    int sA = sp[3];
    for (int k = 0; k < 4; k++) out[k] = dp[k];
    if (slot == 5 || slot == 6) {
        int f = slot == 5 ? sA : Floor256(sA * a);
        if (group) {
            for (int k = 0; k < 4; k++) {
                // The weights 256 - f and f + 1 add up to 257. Level 1 floors the sum once and
                // levels 2-3 floor each product: d = 255, s = 1, f = 128 gives 32769 >> 8 = 128 on
                // level 1 but 127 + 0 = 127 on the others. Grouped pixels blend the alpha byte
                // too.
                out[k] = level == 1 ? Floor256(dp[k] * (256 - f) + sp[k] * (f + 1))
                                    : std::min(255, Floor256(dp[k] * (256 - f)) + Floor256(sp[k] * (f + 1)));
            }
        } else {
            // A pixel outside a group keeps its destination alpha and mixes only the colour bytes.
            for (int k = 0; k < 3; k++) out[k] = Mix(dp[k], sp[k], f + 1);
        }
        return;
    }
    // Levels 2-3 cap the weight at 255, so an opaque source falls just short of the full sum. With
    // d = 0, s = 255 and sA = 255, level 1 gives 255 and levels 2-3 give 254.
    int base = level == 1 ? sA + 1 : std::min(sA + 1, 255);
    int f = slot == 11 ? base : Floor256(base * a);
    for (int k = 0; k < 3; k++) out[k] = Mix(dp[k], std::min(255, dp[k] + sp[k]), f);
}

void CallPixelSlot(const PixelOpTable& t, int slot, uint8_t* d, const uint8_t* s, int a, int n) {
    switch (slot) {
        case 5: t.blendSrcAlpha(d, s, n); break;
        case 6: t.blendSrcAlphaOpacity(d, s, a, n); break;
        // addSrcAlpha takes an opacity, but its reference ignores it. The alignment test passes
        // 150 here, so the result must not depend on that argument.
        case 11: t.addSrcAlpha(d, s, a, n); break;
        case 12: t.addSrcAlphaOpacity(d, s, a, n); break;
        default: FAIL();
    }
}

void CheckPixelCase(const PixelCase& c, int level, int a, const std::vector<uint8_t>& dv,
                    const std::vector<uint8_t>& sv, int offset, int n, const PixelOpTable& t) {
    Rows rows(dv, sv, offset);
    CallPixelSlot(t, c.slot, rows.d, rows.s, a, n);
    // The length is in bytes, and 1 to 3 bytes left after the last whole pixel must stay
    // untouched; the loop at the end checks them along with everything after the run.
    int pixels = n > 0 ? n >> 2 : 0;
    for (int p = 0; p < pixels; p++) {
        // Slots 11 and 12 use one formula per level for the whole row, so grouping matters only to
        // the two blends.
        bool group = (c.slot == 5 || c.slot == 6) && PixelInGroup(level, rows.d, pixels, p);
        int want[4];
        RefSrcAlphaPixel(c.slot, level, group, &dv[4 * p], &sv[4 * p], a, want);
        for (int k = 0; k < 4; k++) {
            if (rows.d[4 * p + k] != (want[k] & 255)) {
                ADD_FAILURE() << c.name << " level " << level << " a=" << a << " offset " << offset << " n=" << n
                              << " pixel " << p << " byte " << k << " d=" << int(dv[4 * p + k])
                              << " s=" << int(sv[4 * p + k]) << " sA=" << int(sv[4 * p + 3]) << " got "
                              << int(rows.d[4 * p + k]) << " want " << want[k];
                return;
            }
        }
    }
    for (int i = 4 * pixels; i < static_cast<int>(dv.size()); i++) ASSERT_EQ(rows.d[i], dv[i]) << c.name;
}

const PixelCase PIXEL_CASES[] = {{"BlendSrcAlpha", 5}, {"BlendSrcAlphaOpacity", 6}, {"AddSrcAlpha", 11},
                                 {"AddSrcAlphaOpacity", 12}};

TEST(PixelOps, SourceAlphaRoutinesMatchFormulas) {
    std::vector<uint8_t> dv, sv;
    for (int sA : ALPHAS) {
        PairPixelRows(sA, &dv, &sv);
        for (const PixelCase& c : PIXEL_CASES) {
            for (int level : LEVELS) {
                PixelOpTable t = TableFor(level);
                for (int a : {1, 64, 128, 200, 255}) {
                    if (c.slot == 5 || c.slot == 11) a = 256;
                    int n = static_cast<int>(dv.size());
                    CheckPixelCase(c, level, a, dv, sv, 0, n - 4, t);  // odd pixel count
                    // With the destination 4 bytes off and an even pixel count, levels 2-3 have
                    // one head pixel, then pairs, then one tail pixel.
                    CheckPixelCase(c, level, a, dv, sv, 4, n, t);
                    // The opacity is fixed at 256 for these two slots, so further passes would
                    // repeat the same check.
                    if (c.slot == 5 || c.slot == 11) break;
                }
            }
        }
    }
}

TEST(PixelOps, SourceAlphaHeadAndTailAtAlignments) {
    std::mt19937 rng(11);
    std::vector<uint8_t> dv(96), sv(96);
    for (auto& x : dv) x = static_cast<uint8_t>(rng());
    for (auto& x : sv) x = static_cast<uint8_t>(rng());
    for (const PixelCase& c : PIXEL_CASES) {
        for (int level : LEVELS) {
            PixelOpTable t = TableFor(level);
            // Offset 2 can never reach an 8-byte boundary in whole pixels, so it forces levels 2-3
            // through the ungrouped formula for the whole row. 8 and 12 match 0 and 4 modulo 8 but
            // differ modulo 16.
            for (int offset : {0, 4, 8, 12, 2}) {
                for (int pixels = 0; pixels <= 13; pixels++) {
                    for (int extra : {0, 3}) CheckPixelCase(c, level, 150, dv, sv, offset, 4 * pixels + extra, t);
                }
            }
        }
    }
}

// The one-unit level differences the documents state.
TEST(PixelOps, StatedLevelDifferences) {
    PixelOpTable l1 = TableFor(1), l3 = TableFor(3);
    // A transparent source pixel as the last pixel of an odd row on level 1 moves d by
    // floor((s - d) / 256); in a group it leaves d exactly.
    alignas(16) uint8_t d[12] = {100, 100, 100, 9, 100, 100, 100, 9, 100, 100, 100, 9};
    alignas(16) uint8_t s[12] = {50, 50, 50, 0, 50, 50, 50, 0, 50, 50, 50, 0};
    l1.blendSrcAlpha(d, s, 12);
    EXPECT_EQ(d[0], 100);
    EXPECT_EQ(d[4], 100);
    // The first two pixels form a group and the third is left over: 100 + floor((50 - 100) * 1 /
    // 256) = 99.
    EXPECT_EQ(d[8], 99);
    EXPECT_EQ(d[11], 9);
    // HalveRow of 0, 1 over 1, 1: level 1 floors the sum, levels 2-3 average with rounding.
    alignas(16) uint8_t src[16] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t out1[4], out3[4];
    l1.halveRow(out1, src, 2, 1);
    l3.halveRow(out3, src, 2, 1);
    // Level 1 computes (0 + 1 + 1 + 1) / 4 = 0. Levels 2-3 round each column up to 1 and then
    // average 1 and 1.
    EXPECT_EQ(out1[0], 0);
    EXPECT_EQ(out3[0], 1);
}

TEST(PixelOps, HalveRowMatchesFormulaOnBothLevels) {
    std::mt19937 rng(3);
    const int W = 37 * 2 + 2;
    std::vector<uint8_t> src(4 * W * 2 + 16);
    for (auto& x : src) x = static_cast<uint8_t>(rng());
    for (int level : LEVELS) {
        PixelOpTable t = TableFor(level);
        for (int count : {0, 1, 2, 3, 37}) {
            std::vector<uint8_t> out(4 * 40, 0xAB);
            t.halveRow(out.data(), src.data(), W, count);
            for (int i = 0; i < count; i++) {
                for (int k = 0; k < 4; k++) {
                    int tl = src[8 * i + k], tr = src[8 * i + 4 + k];
                    int bl = src[4 * W + 8 * i + k], br = src[4 * W + 8 * i + 4 + k];
                    // Levels 2-3 average down each column before averaging across, and the order
                    // shows because each step rounds up. With tl = 0, bl = 1, tr = 2 and br = 1
                    // the columns give 1 and 2, hence 2; averaging the rows first would give 1.
                    int want = level == 1 ? (tl + tr + bl + br) / 4
                                          : (((tl + bl + 1) >> 1) + ((tr + br + 1) >> 1) + 1) >> 1;
                    ASSERT_EQ(out[4 * i + k], want) << "level " << level << " i " << i;
                }
            }
            // The byte after the last output pixel keeps its fill value, even for a count of 0.
            ASSERT_EQ(out[4 * count], 0xAB);
        }
    }
}

TEST(PixelOps, MultiplyWholePixelsAndStrayBytes) {
    std::vector<uint8_t> dv, sv;
    PairRows(&dv, &sv);
    for (int level : LEVELS) {
        PixelOpTable t = TableFor(level);
        for (int n : {65536, 65536 - 1, 65536 - 3, 7}) {
            Rows rows(dv, sv, 0);
            t.multiply(rows.d, rows.s, n);
            for (int i = 0; i < n; i++) {
                // Whole pixels use the (s + 1) / 256 form and the 1 to 3 stray bytes divide by
                // 255. For d = s = 200 that is 157 against 156, while s = 255 keeps d in both.
                // With n = 7, bytes 0-3 take the first form and 4-6 the second.
                int want = i < (n & ~3) ? (dv[i] * (sv[i] + 1)) >> 8 : dv[i] * sv[i] / 255;
                ASSERT_EQ(rows.d[i], want) << "level " << level << " n " << n << " i " << i;
            }
        }
    }
}

TEST(PixelOps, CrossFadeGroupsFromTheStart) {
    std::vector<uint8_t> av, bv;
    PairRows(&av, &bv);
    for (int level : LEVELS) {
        PixelOpTable t = TableFor(level);
        for (int a : OPACITIES) {
            for (int n : {65536, 65531, 13}) {
                std::vector<uint8_t> out(n > 0 ? n + 8 : 8, 0xCD);
                t.crossFade(out.data() + 4, av.data(), bv.data(), a, n);
                for (int i = 0; i < n; i++) {
                    int A = av[i], B = bv[i];
                    // Groups count from the first byte, with no head for the output address. With
                    // n = 13 and a = 128, bytes 0-7 are averaged and 8-12 use the weighted
                    // formula, so A = B = 1 on level 1 gives 0 in the group and 1 in the tail.
                    int want = (a == 128 && i < (n & ~7)) ? (level == 1 ? (A >> 1) + (B >> 1) : (A + B + 1) >> 1)
                                                         : A + Floor256((B - A) * a);
                    ASSERT_EQ(out[4 + i], want & 255) << "level " << level << " a " << a << " i " << i;
                }
            }
        }
    }
}

TEST(PixelOps, FillsAndCopies) {
    for (int level : LEVELS) {
        PixelOpTable t = TableFor(level);
        std::vector<uint8_t> buf(40, 0x11);
        t.fillDwords(buf.data(), 6, 0xA1B2C3D4u);
        // The value is stored low byte first, and the length counts bytes rather than dwords.
        EXPECT_EQ(buf[0], 0xD4);
        EXPECT_EQ(buf[3], 0xA1);
        EXPECT_EQ(buf[4], 0x11);  // the last 2 bytes of a 6-byte run are left
        // Only the low byte of the value is used, so 0x1FF fills with 0xFF. The odd start and
        // length make the fill begin and end off any word boundary.
        t.fillBytes(buf.data() + 3, 21, 0x1FF);
        for (int i = 3; i < 24; i++) EXPECT_EQ(buf[i], 0xFF);
        EXPECT_EQ(buf[24], 0x11);
        // Zero and negative lengths must do nothing, so the first byte still holds the value from
        // fillDwords.
        t.zeroBytes(buf.data(), 0);
        t.zeroBytes(buf.data(), -5);
        EXPECT_EQ(buf[0], 0xD4);
        t.zeroBytes(buf.data(), 10);
        EXPECT_EQ(buf[9], 0);
        std::vector<uint8_t> src(40);
        for (int i = 0; i < 40; i++) src[i] = static_cast<uint8_t>(i);
        t.copyBytes(buf.data(), src.data(), 33);
        EXPECT_EQ(buf[32], 32);
        EXPECT_EQ(buf[33], 0x11);
        t.copyBytes(buf.data(), buf.data(), 33);  // same row both ends
        EXPECT_EQ(buf[32], 32);
    }
}

// Rule mask: level 1 (and hard edges on levels 2-3) use the caller's weights per pixel; levels
// 2-3 with a soft edge compute the weight per byte over the groups.
TEST(PixelOps, RuleMaskPerLevel) {
    std::mt19937 rng(5);
    const int pixels = 301;
    std::vector<uint8_t> dv(4 * pixels), sv(4 * pixels), rv(4 * pixels);
    for (auto& x : dv) x = static_cast<uint8_t>(rng());
    for (auto& x : sv) x = static_cast<uint8_t>(rng());
    for (auto& x : rv) x = static_cast<uint8_t>(rng());
    struct TV { int t, v; };
    for (TV tv : {TV{100, 256}, TV{0, 256}, TV{256, 256}, TV{120, 64}, TV{200, 7}, TV{30, 0}, TV{128, -40}}) {
        int32_t weights[256];
        // Fills one weight for each possible rule byte, so the table can be indexed directly by
        // rv.
        ComputeRuleWeights(tv.t, tv.v, 256, weights);
        for (int level : LEVELS) {
            PixelOpTable t = TableFor(level);
            // These lengths give a lone last pixel, no tail, a lone pixel again and a single stray
            // byte.
            for (int n : {4 * pixels, 4 * pixels - 8, 4 * pixels - 4, 4 * pixels - 3}) {
                std::vector<uint8_t> d = dv;
                t.blendRuleMask(d.data(), sv.data(), rv.data(), weights, tv.t, tv.v, n);
                for (int i = 0; i < n; i++) {
                    int want = dv[i];
                    int p = i >> 2, k = i & 3;
                    if (level == 1 || tv.v == 256) {
                        int w = weights[rv[4 * p]];
                        // One weight, taken from the pixel's first rule byte, serves all three
                        // colour bytes; alpha and stray bytes stay. Subtracting the floor rounds a
                        // falling value toward d, unlike Mix: d = 100, s = 50, w = 2 gives 100,
                        // not 99.
                        if (i < (n & ~3) && k < 3 && w > 1) want = dv[i] - Floor256((dv[i] - sv[i]) * w);
                    } else if (i < (n & ~7)) {
                        int K = tv.t + tv.t * (tv.v >> 1) - 128 * tv.v;
                        // The weight ramps linearly with the rule byte, then is clamped to 1..256.
                        // For t = 120 and v = 64, K is -4232: a rule byte of 132 gives 1, 133
                        // gives 25 and 141 gives 256. A negative v makes the ramp fall instead.
                        int w = Cl(rv[i] * (tv.v >> 1) + K) + 1;
                        want = Cl(dv[i] + Floor256(sv[i] * w) - Floor256(dv[i] * w));
                    } else {
                        // The tail goes back to the caller's table, but looks it up for each byte,
                        // so alpha is blended here as well.
                        int w = weights[rv[i]];
                        if (w > 1) want = dv[i] - Floor256((dv[i] - sv[i]) * w);
                    }
                    ASSERT_EQ(d[i], want & 255) << "t " << tv.t << " v " << tv.v << " level " << level << " i " << i;
                }
            }
        }
    }
}

// Alpha-over: a transparent source leaves a transparent destination alone, an opaque source
// replaces, and no opacity can wrap a colour byte (white over a transparent canvas stays white).
TEST(PixelOps, AlphaOverRules) {
    PixelOpTable t = TableFor(1);
    uint8_t d[4] = {10, 20, 30, 0}, s[4] = {200, 100, 50, 0};
    t.alphaOver(d, s, 4);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[3], 0);
    uint8_t s2[4] = {200, 100, 50, 255};
    uint8_t d2[4] = {10, 20, 30, 77};
    t.alphaOver(d2, s2, 4);
    EXPECT_EQ(d2[0], 200);
    EXPECT_EQ(d2[1], 100);
    EXPECT_EQ(d2[3], 255);
    // Exhaustive formula check of the plain alpha-over over alphas and one colour byte.
    for (int dA = 0; dA < 256; dA += 3) {
        for (int sA = 0; sA < 256; sA += 5) {
            for (int dc : {0, 77, 255}) {
                for (int sc : {0, 130, 255}) {
                    uint8_t dd[4] = {static_cast<uint8_t>(dc), 0, 0, static_cast<uint8_t>(dA)};
                    uint8_t ss[4] = {static_cast<uint8_t>(sc), 0, 0, static_cast<uint8_t>(sA)};
                    t.alphaOver(dd, ss, 4);
                    int nA = dA + sA - dA * sA / 255;
                    // With both alphas zero there is nothing to divide by, so the weight is 0 and
                    // the colour stays. For dA = 99 and sA = 100, nA is 199 - 38 = 161 and w is
                    // 25600 / 161 = 159. An opaque source gives nA = 255 and w = 256, a full
                    // replacement.
                    int w = nA ? 256 * sA / nA : 0;
                    ASSERT_EQ(dd[3], nA);
                    ASSERT_EQ(dd[0], Mix(dc, sc, w));
                }
            }
        }
    }
}

TEST(PixelOps, AlphaOverOpacityNeverWraps) {
    PixelOpTable t = TableFor(1);
    for (int a = 0; a <= 256; a++) {
        for (int sA : {1, 2, 100, 254, 255}) {
            uint8_t d[4] = {0, 0, 0, 0};
            uint8_t s[4] = {255, 255, 255, static_cast<uint8_t>(sA)};
            t.alphaOverOpacity(d, s, a, 4);
            int nA = ((sA * a) >> 8);
            ASSERT_EQ(d[3], nA) << "a " << a;
            // The weight is the source's share in 1/65536, limited to the whole: the rounded
            // weight may fall a little short, but it never overshoots and wraps to dark.
            int w = nA > 0 ? (256 * sA / nA) * a : 0;
            // nA is rounded down, so dividing by it can push the share above the whole. With sA =
            // 2 and a = 130, nA is 1 and w is 512 * 130 = 66560; uncapped, 255 * w >> 16 is 258,
            // which would be stored as 2.
            if (w > 65536) w = 65536;
            ASSERT_EQ(d[0], (255 * w) >> 16) << "a " << a << " sA " << sA;
            if (nA > 0) {
                ASSERT_GE(d[0], 250) << "a " << a << " sA " << sA;
            }
        }
    }
    // The fade-destination variants also stay within the two colours.
    for (int b : {1, 3, 100, 256}) {
        for (int factor : {0, 100, 256}) {
            uint8_t d[4] = {1, 255, 0, 0};
            uint8_t s[4] = {0, 0, 255, 255};
            t.alphaOverFadeDstOpacity(d, s, factor, b, 4);
            // The colours here are 1 and 0, so a result that slipped below zero would show up as a
            // large byte.
            EXPECT_LE(d[0], 1);
            EXPECT_LE(d[2], 255);
            uint8_t d2[4] = {9, 9, 9, 200};
            uint8_t s2[4] = {9, 9, 9, 0};
            t.alphaOverFadeDst(d2, s2, factor, 4);
            // A transparent source adds no alpha, so only the faded destination remains: a factor
            // of 100 gives 20000 >> 8 = 78.
            EXPECT_EQ(d2[3], (200 * factor) >> 8);
            EXPECT_EQ(d2[0], 9);
        }
    }
}

TEST(PixelOps, LevelChoice) {
    EXPECT_EQ(ChoosePixelLevel(false, true, false, true), 1);
    EXPECT_EQ(ChoosePixelLevel(true, true, false, true), 2);
    EXPECT_EQ(ChoosePixelLevel(true, false, true, true), 3);  // SSE refused, SSE2 allowed
    // With the last argument false, level 3 is out of reach even when the third is true; the
    // choice falls to 2 if the second argument is true and otherwise to 1.
    EXPECT_EQ(ChoosePixelLevel(true, true, true, false), 2);
    EXPECT_EQ(ChoosePixelLevel(true, false, true, false), 1);
    // Levels 2 and 3 install the same routines.
    PixelOpTable l2 = TableFor(2), l3 = TableFor(3);
    // Comparing raw bytes covers every slot at once, but it requires FillPixelOpsForLevel to leave
    // no part of the table unset.
    EXPECT_EQ(std::memcmp(&l2, &l3, sizeof l2), 0);
}

TEST(PixelOps, WideAndSse2RoutinesAgree) {
    PixelOpTable wide = TableFor(3), narrow;
    FillPixelOpsSse2Only(&narrow);
    std::mt19937 rng(9);
    std::vector<uint8_t> dv(4 * 1283 + 8), sv(4 * 1283 + 8);
    for (auto& x : dv) x = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < sv.size(); i++) {
        // Each run is 64 bytes, or 16 pixels, long enough for a wide routine to meet blocks that
        // are wholly opaque or wholly transparent as well as mixed ones.
        int kind = (i / 64) % 3;  // runs of opaque, transparent and mixed alpha
        sv[i] = static_cast<uint8_t>(i % 4 == 3 ? (kind == 0 ? 255 : kind == 1 ? 0 : rng()) : rng());
    }
    std::vector<uint8_t> rv(sv.size());
    for (auto& x : rv) x = static_cast<uint8_t>(rng());
    int32_t weights[256];
    ComputeRuleWeights(90, 30, 256, weights);
    for (int offset : {0, 4}) {
        for (int n : {4 * 1283, 4 * 1283 - 12, 4 * 1283 - 3}) {
            // Both buffers carry their results on into the next calls, so later comparisons start
            // from blended data. Comparing whole vectors also catches a stray write made by only
            // one of the two.
            std::vector<uint8_t> a = dv, b = dv;
            wide.blendSrcAlpha(a.data() + offset, sv.data(), n);
            narrow.blendSrcAlpha(b.data() + offset, sv.data(), n);
            ASSERT_EQ(a, b);
            for (int op : {0, 1, 100, 200, 255}) {
                wide.blendSrcAlphaOpacity(a.data() + offset, sv.data(), op, n);
                narrow.blendSrcAlphaOpacity(b.data() + offset, sv.data(), op, n);
                ASSERT_EQ(a, b) << op;
            }
            struct TV { int t, v; };
            // The weights stay those of 90 and 30 for every pair: both routines get the same
            // table, and only their agreement is tested. The pairs include a negative, a zero and
            // a very large v, and the hard edge at 256.
            for (TV tv : {TV{90, 30}, TV{200, 7}, TV{0, -100}, TV{256, 0}, TV{128, 32767}, TV{40, 256}}) {
                wide.blendRuleMask(a.data() + offset, sv.data(), rv.data(), weights, tv.t, tv.v, n);
                narrow.blendRuleMask(b.data() + offset, sv.data(), rv.data(), weights, tv.t, tv.v, n);
                ASSERT_EQ(a, b) << tv.t << " " << tv.v;
            }
        }
    }
}

TEST(CpuFeatures, ProbeAndAllocZeroed) {
    // Must run before g_cpuFeatures is read below.
    DetectCpuFeatures();
#if defined(__x86_64__)
    EXPECT_TRUE(HasCpuid());
    EXPECT_EQ(g_cpuFeatures.sse2, 1);  // every x86-64 processor has SSE2
#else
    EXPECT_EQ(g_cpuFeatures.sse2, 0);
#endif
    uint8_t* p = static_cast<uint8_t*>(AllocZeroed(1000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(p[i], 0);
    // The block is released with std::free, so AllocZeroed has to return memory from the C
    // allocator. A size of zero gives a null pointer rather than an empty block.
    std::free(p);
    EXPECT_EQ(AllocZeroed(0), nullptr);
}

}  // namespace
