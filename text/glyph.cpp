// The glyph rasteriser (slot surfaces, rasterising and measuring one character) and the glyph
// writers (gradient, rotation, cell or ink-only writes, 4 x 4 supersampled anti-aliasing).
#include "text/glyph.h"

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "text/font_slots.h"
#include "text/text_state.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

// The three lookup tables never change: they are made by the compiler.
constinit const std::array<int32_t, GLYPH_SIZE_MAX + 1> g_glyphCellSide = [] {
    std::array<int32_t, GLYPH_SIZE_MAX + 1> t{};
    // The side is a multiple of 32, so a row fills whole bytes, and it exceeds 4 * s, so the
    // four-times picture of the smooth writer fits. Size 20 gives 32 * (112 / 32) + 32 = 128.
    for (int32_t s = 0; s <= GLYPH_SIZE_MAX; ++s) t[size_t(s)] = 32 * ((4 * s + 32) / 32) + 32;
    return t;
}();
constinit const std::array<int32_t, 256> g_glyphInkCounts = [] {
    std::array<int32_t, 256> t{};
    // Ink is a clear bit, so each half byte counts its zeros: the left four pixels go above bit 8,
    // the right four into the low byte. 0x3F has two clear bits on the left and none on the right,
    // giving 0x200.
    for (uint32_t b = 0; b < 256; ++b) {
        int32_t high = std::popcount(b >> 4);
        int32_t low = std::popcount(b & 15);
        t[b] = ((4 - high) << 8) + (4 - low);
    }
    return t;
}();
constinit const std::array<uint8_t, 32> g_coverageAlpha = [] {
    std::array<uint8_t, 32> t{};
    // The index is the number of inked bits in a 4 x 4 block, 0 to 16. Fourteen give 252, and from
    // fifteen on the product passes 255 and is capped.
    for (int32_t n = 0; n < 32; ++n) t[size_t(n)] = static_cast<uint8_t>(std::min(18 * n, 255));
    return t;
}();

namespace {

// Only the upper end is limited; callers turn away sizes of zero or less before they come here.
int32_t ClampSize(int32_t size) { return size > GLYPH_SIZE_MAX ? GLYPH_SIZE_MAX : size; }

struct Rgb {
    int32_t r, g, b;
};

Rgb SplitColour(int32_t c) { return Rgb{(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}; }
int32_t JoinColour(const Rgb& c) { return (c.r << 16) | (c.g << 8) | c.b; }

// a + (b - a) * num / den per channel, truncating toward zero.
Rgb Lerp(const Rgb& a, const Rgb& b, int32_t num, int32_t den) {
    return Rgb{a.r + (b.r - a.r) * num / den, a.g + (b.g - a.g) * num / den, a.b + (b.b - a.b) * num / den};
}

// There is no bounds test here: SetUpWriter has already checked that the whole footprint lies
// inside the target.
inline void PutPixel(const GlyphTarget& t, int64_t px, int64_t py, uint32_t value) {
    uint8_t* p = t.pixels + static_cast<size_t>(py) * t.stride + static_cast<size_t>(px) * 4;
    std::memcpy(p, &value, 4);
}
inline uint32_t GetPixel(const GlyphTarget& t, int64_t px, int64_t py) {
    uint32_t v;
    std::memcpy(&v, t.pixels + static_cast<size_t>(py) * t.stride + static_cast<size_t>(px) * 4, 4);
    return v;
}

// Destination of own row i, column j for orientation o (footprint origin x, y).
inline void Destination(int32_t o, int64_t x, int64_t y, int32_t s, int32_t h, int32_t i, int32_t j, int64_t* dx,
                        int64_t* dy) {
    // In both quarter turns the footprint is h wide and s high. With h = 24 and orientation 1, own
    // row 0, column 0 lands at x + 23, y, and the following columns go down from there.
    switch (o) {
        case 1: *dx = x + h - 1 - i; *dy = y + j; break;             // quarter turn clockwise
        case 2: *dx = x + s - 1 - j; *dy = y + h - 1 - i; break;     // half turn
        case 3: *dx = x + i; *dy = y + s - 1 - j; break;             // quarter turn counter-clockwise
        default: *dx = x + j; *dy = y + i; break;
    }
}

// The shared part of both writers: checks, corners, the row and column walk. inkOf(i, j, r)
// gives the source row's pixel; write(dx, dy, colour, pixel) writes it.
struct WriterSetup {
    // The size is already clamped and the orientation valid. The corners are in the glyph's own
    // order (top-left, top-right, bottom-left, bottom-right before turning), and scale is height
    // over size in hundredths.
    int32_t s, h, orientation;
    int64_t x, y;
    int32_t scale;
    Rgb corner[4];
};

bool SetUpWriter(int32_t colour, int32_t colour2, int32_t gradient, int32_t orientation, int32_t size, int32_t height,
                 int32_t x, int32_t y, const GlyphTarget& target, WriterSetup* w) {
    if (!target.pixels || size <= 0 || height <= 0) return false;
    size = ClampSize(size);
    if (target.hasAlpha) *target.hasAlpha = true;
    // This must come before the gradient is computed: splitting -1 into channels would give white
    // instead of the first colour.
    if (colour2 == -1) colour2 = colour;
    if (orientation < 0 || orientation > GLYPH_ORIENTATION_MAX) orientation = 0;
    // A quarter turn swaps the sides. The sums are 64-bit so that a position near the int32_t
    // limit cannot wrap round and pass the test below.
    int64_t fw = (orientation == 1 || orientation == 3) ? height : size;
    int64_t fh = (orientation == 1 || orientation == 3) ? size : height;
    // A glyph is written whole or not at all; nothing is clipped at the target's edge. The pixel
    // functions rely on this.
    if (x < 0 || y < 0 || x + fw - 1 >= target.width || y + fh - 1 >= target.height) return false;
    int32_t corners[4];
    ComputeGlyphGradient(gradient, orientation, colour, colour2, corners);
    for (int k = 0; k < 4; ++k) w->corner[k] = SplitColour(corners[k]);
    w->s = size;
    w->h = height;
    w->orientation = orientation;
    w->x = x;
    w->y = y;
    // The source row steps by the size-to-height ratio in hundredths; a line far lower than
    // the character (100 h < s) would make it 0, so it is at least 1.
    int64_t scale = 100 * static_cast<int64_t>(height) / size;
    // Size 20 and height 24 give 120. The sharp writer's last row, 23, then reads source row 100 *
    // 23 / 120 = 19, so 24 rows are stretched over the character's 20.
    w->scale = static_cast<int32_t>(std::clamp<int64_t>(scale, 1, INT32_MAX));
    return true;
}

// Reads the current slot's surface, so the slot must still be the one that was rasterised.
// rowFactor is 100 for a picture at single size and 400 for one at four times the size, where r is
// the first of four source rows.
template <class PixelFn>
void WalkFootprint(const WriterSetup& w, int32_t rowFactor, PixelFn pixel) {
    const FontSlotSurface& surf = g_text.fontSlotSurfaces[g_text.curFontSlot];
    // A footprint one pixel high or wide would otherwise divide by zero in Lerp.
    int32_t hDen = std::max(w.h - 1, 1);
    int32_t sDen = std::max(w.s - 1, 1);
    for (int32_t i = 0; i < w.h; ++i) {
        int64_t r = static_cast<int64_t>(rowFactor) * i / w.scale;
        if (r >= surf.side) continue;  // past the picture: nothing of this row is written
        // The colour is interpolated down the left and right edges first, then across the row
        // between those two results.
        Rgb left = Lerp(w.corner[0], w.corner[2], i, hDen);
        Rgb right = Lerp(w.corner[1], w.corner[3], i, hDen);
        // Most gradients run top to bottom: a row of one colour needs no per-pixel division.
        const bool flat = left.r == right.r && left.g == right.g && left.b == right.b;
        for (int32_t j = 0; j < w.s; ++j) {
            Rgb c = flat ? left : Lerp(left, right, j, sDen);
            int64_t dx, dy;
            Destination(w.orientation, w.x, w.y, w.s, w.h, i, j, &dx, &dy);
            pixel(static_cast<int32_t>(r), j, dx, dy, JoinColour(c));
        }
    }
}

}  // namespace

void ReleaseGlyphSurfaces() {
    for (FontSlotSurface& surf : g_text.fontSlotSurfaces) {
        if (surf.font && g_fontService && g_fontService->CloseFont) g_fontService->CloseFont(surf.font);
        surf = FontSlotSurface{};
    }
}

// Returns 0 when the slot's surface already matches the request, 1 when it was rebuilt and -1 on
// failure. The bits are not cleared on a match and still show the last character drawn.
int PrepareGlyphSurface(int32_t size, int32_t height, int32_t bold, int32_t fontHeight, int32_t side) {
    FontSlotSurface& surf = g_text.fontSlotSurfaces[g_text.curFontSlot];
    // This may build the deferred font list, which steps through all the slots but makes the
    // current one current again, so surf still belongs to the right slot afterwards.
    int32_t fontIndex = GetSlotFontIndex();
    if (surf.cachedSize == size && surf.cachedHeight == height && surf.cachedFontHeight == fontHeight &&
        surf.cachedBold == bold && surf.cachedFontIndex == fontIndex && surf.side == side)
        return 0;
    if (surf.font && g_fontService && g_fontService->CloseFont) g_fontService->CloseFont(surf.font);
    surf.font = nullptr;
    // The keys are spoiled before anything can fail, so a failed attempt is not taken for a match
    // next time but tried again. The font index uses -2 because -1 is FONT_INDEX_NONE, a real
    // value.
    surf.cachedSize = surf.cachedHeight = surf.cachedFontHeight = surf.cachedBold = -1;
    surf.cachedFontIndex = -2;
    try {
        // One bit per pixel, with set bits blank: a side of 128 takes 2048 bytes.
        surf.bits.assign(static_cast<size_t>(side) * static_cast<size_t>(side) / 8, 0xFF);
    } catch (const std::bad_alloc&) {
        surf.bits.clear();
        // With a side of 0 the writers skip every row and never touch the empty buffer.
        surf.side = 0;
        ReportError(ERR_NO_MEMORY, 1);
        return -1;
    }
    surf.side = side;
    // A slot without a font is no failure: the surface is kept with a null font so that layout can
    // go on.
    if (fontIndex != FONT_INDEX_NONE) {
        if (fontIndex >= 0 && fontIndex < GetFontCount() && g_fontService && g_fontService->OpenFont)
            surf.font = g_fontService->OpenFont(g_text.fontList[fontIndex], fontHeight, bold ? 700 : 400);
        if (!surf.font) {
            ReportError(ERR_FONT_OPEN, 1);
            return -1;
        }
    }
    surf.cachedSize = size;
    surf.cachedHeight = height;
    surf.cachedFontHeight = fontHeight;
    surf.cachedBold = bold;
    surf.cachedFontIndex = fontIndex;
    return 1;
}

// The return value is 0 in every case; the outcome is in the two outputs. Both stay 0 when the
// input is unusable or the surface could not be prepared, which DrawTextGlyph takes as nothing
// rasterised.
int RasterizeGlyph(const char* ch, int32_t size, int32_t height, int32_t bold, int32_t antiAlias, int32_t* advance,
                   int32_t* glyphHeight) {
    *advance = 0;
    *glyphHeight = 0;
    if (!ch || size <= 0) return 0;
    size = ClampSize(size);
    int32_t side = g_glyphCellSide[size];
    // Anti-aliasing draws the character four times as large, so that each final pixel covers a
    // block of 4 x 4 bits.
    int32_t fontHeight = antiAlias == 1 ? 4 * size : size;
    if (PrepareGlyphSurface(size, height, bold, fontHeight, side) < 0) return 0;
    FontSlotSurface& surf = g_text.fontSlotSurfaces[g_text.curFontSlot];
    // A reused surface still holds the previous character, whose ink would mix with this one and
    // spoil the measuring.
    std::fill(surf.bits.begin(), surf.bits.end(), 0xFF);
    size_t length = SjisCharLength(ch);
    if (surf.font && g_fontService->DrawGlyph) g_fontService->DrawGlyph(surf.font, ch, length, surf.bits.data(), side);

    uint8_t pitch = GetSlotFontPitch();
    // No measuring is needed here: at size 20 a two-byte character advances 20 and a single byte
    // 10. A slot without a font also reports fixed pitch and ends here.
    if (pitch == FONT_PITCH_FIXED) {
        *advance = length == 2 ? size : size / 2;
        *glyphHeight = height;
        return 0;
    }
    int32_t inkRight = -1, inkTop = -1;
    if (pitch == FONT_PITCH_VARIABLE) {
        int32_t rowBytes = side / 8;
        for (int32_t row = 0; row < side; ++row) {
            const uint8_t* p = surf.bits.data() + static_cast<size_t>(row) * rowBytes;
            // The scan goes from the right and stops at the first byte with ink, as bytes further
            // left cannot extend the right edge.
            for (int32_t b = rowBytes - 1; b >= 0; --b) {
                if (p[b] == 0xFF) continue;
                if (inkTop < 0) inkTop = row;
                // The rightmost ink bit of this byte (a clear bit; the lowest clear bit is rightmost).
                int32_t bit = __builtin_ctz(static_cast<unsigned>(static_cast<uint8_t>(~p[b])));
                // Bit 7 is the leftmost pixel of a byte. For b = 3 and the value 0xDF, the clear
                // bit is 5, so the ink reaches column 24 + 7 - 5 = 26.
                inkRight = std::max(inkRight, b * 8 + 7 - bit);
                break;
            }
        }
    }
    if (inkTop < 0) {  // blank, or not measured
        *advance = std::min(size, 4);
        *glyphHeight = std::min(height, 4);
        return 0;
    }
    // Brings picture distances back to final pixels. Anti-aliased at size 20, ink up to column 50
    // advances 50 / 4 + 4 = 16. The height is counted from the first inked row to the end of the
    // picture: row 60 of 128 gives 68 / 4 + 4 = 21, cut to the line height if that is lower.
    int32_t k = antiAlias == 1 ? 4 : 1;
    *advance = std::min(size, inkRight / k + 4);
    *glyphHeight = std::min(height, (side - inkTop) / k + 4);
    return 0;
}

// The direction is meant as seen on screen, so the colours are set for the screen corners first
// and then handed to the glyph corners that land there after turning.
void ComputeGlyphGradient(int32_t direction, int32_t orientation, int32_t colour1, int32_t colour2,
                          int32_t corners[4]) {
    Rgb c1 = SplitColour(colour1), c2 = SplitColour(colour2);
    // The diagonal directions use this halfway colour at the two corners off the diagonal.
    Rgb mid = Lerp(c1, c2, 1, 2);
    int32_t C1 = JoinColour(c1), C2 = JoinColour(c2), M = JoinColour(mid);
    // Screen corners: top-left, top-right, bottom-left, bottom-right.
    int32_t scr[4];
    switch (direction) {
        case 1: scr[0] = C1; scr[1] = C1; scr[2] = C2; scr[3] = C2; break;
        case 2: scr[0] = C2; scr[1] = C2; scr[2] = C1; scr[3] = C1; break;
        case 3: scr[0] = C1; scr[1] = C2; scr[2] = C1; scr[3] = C2; break;
        case 4: scr[0] = C2; scr[1] = C1; scr[2] = C2; scr[3] = C1; break;
        case 5: scr[0] = C1; scr[1] = M; scr[2] = M; scr[3] = C2; break;
        case 6: scr[0] = M; scr[1] = C1; scr[2] = C2; scr[3] = M; break;
        case 7: scr[0] = C2; scr[1] = M; scr[2] = M; scr[3] = C1; break;
        case 8: scr[0] = M; scr[1] = C2; scr[2] = C1; scr[3] = M; break;
        default: scr[0] = scr[1] = scr[2] = scr[3] = C1; break;
    }
    enum { TL, TR, BL, BR };
    static const int MAP[4][4] = {
        {TL, TR, BL, BR},  // upright
        {TR, BR, TL, BL},  // quarter turn clockwise
        {BR, BL, TR, TL},  // half turn
        {BL, TL, BR, TR},  // quarter turn counter-clockwise
    };
    if (orientation < 0 || orientation > GLYPH_ORIENTATION_MAX) orientation = 0;
    // With direction 1 and a clockwise quarter turn the glyph's own corners become C1, C2, C1, C2:
    // its left edge holds C1, and that edge is the top once turned.
    for (int k = 0; k < 4; ++k) corners[k] = scr[MAP[orientation][k]];
}

void DrawGlyphSharp(int32_t colour, int32_t colour2, int32_t gradient, int32_t orientation, int32_t size,
                    int32_t height, int32_t x, int32_t y, int32_t cellFlag, const GlyphTarget& target) {
    WriterSetup w;
    if (!SetUpWriter(colour, colour2, gradient, orientation, size, height, x, y, target, &w)) return;
    const FontSlotSurface& surf = g_text.fontSlotSurfaces[g_text.curFontSlot];
    const size_t rowBytes = static_cast<size_t>(surf.side) / 8;
    WalkFootprint(w, 100, [&](int32_t r, int32_t j, int64_t dx, int64_t dy, int32_t rgb) {
        const uint8_t* row = surf.bits.data() + static_cast<size_t>(r) * rowBytes;
        // Column 10 is bit 5 of byte 1; a clear bit is ink.
        bool ink = ((row[j >> 3] >> (7 - (j & 7))) & 1) == 0;
        if (ink) PutPixel(target, dx, dy, 0xFF000000u | static_cast<uint32_t>(rgb));
        else if (cellFlag == 0) PutPixel(target, dx, dy, 0xFF000000u);
    });
}

void DrawGlyphSmooth(int32_t colour, int32_t colour2, int32_t gradient, int32_t orientation, int32_t size,
                     int32_t height, int32_t x, int32_t y, int32_t cellFlag, const GlyphTarget& target) {
    WriterSetup w;
    if (!SetUpWriter(colour, colour2, gradient, orientation, size, height, x, y, target, &w)) return;
    const FontSlotSurface& surf = g_text.fontSlotSurfaces[g_text.curFontSlot];
    const size_t rowBytes = static_cast<size_t>(surf.side) / 8;
    const int32_t side = surf.side;
    WalkFootprint(w, 400, [&](int32_t r, int32_t j, int64_t dx, int64_t dy, int32_t rgb) {
        int32_t n = 0;
        // A source byte covers two final pixels, four bits each. Column 5 uses byte 2 with shift
        // 0, its right half; even columns use the left half.
        size_t byte = static_cast<size_t>(j) >> 1;
        int32_t shift = (j & 1) ? 0 : 8;
        // Rows past the picture's end hold no ink (a source row near the bottom reads at most
        // the rows that exist).
        for (int32_t rr = r; rr < r + 4 && rr < side; ++rr)
            n += (g_glyphInkCounts[surf.bits[static_cast<size_t>(rr) * rowBytes + byte]] >> shift) & 0xFF;
        uint32_t a = g_coverageAlpha[n];
        // Without ink-only writing the pixel is replaced, not blended: the full colour is stored
        // and the coverage becomes its alpha.
        if (cellFlag == 0) {
            PutPixel(target, dx, dy, (a << 24) | static_cast<uint32_t>(rgb));
            return;
        }
        uint32_t d = GetPixel(target, dx, dy);
        int32_t ad = static_cast<int32_t>(d >> 24);
        // The weight runs from 1 to 256 so that a shift by 8 can stand for the division. Five
        // inked bits give a = 90 and a weight of 91; over an opaque pixel na stays 255 and the
        // colour moves 91/256 of the way, while over alpha 0 na is 90 and the source colour is
        // taken whole.
        int32_t wgt = static_cast<int32_t>(a) + 1;
        int32_t na = (ad + wgt - ((ad * wgt) >> 8) - 1) & 0xFF;
        Rgb src = SplitColour(rgb);
        Rgb dst{static_cast<int32_t>((d >> 16) & 0xFF), static_cast<int32_t>((d >> 8) & 0xFF),
                static_cast<int32_t>(d & 0xFF)};
        Rgb out{dst.r + (src.r - dst.r) * wgt / (na + 1), dst.g + (src.g - dst.g) * wgt / (na + 1),
                dst.b + (src.b - dst.b) * wgt / (na + 1)};
        out.r = std::clamp(out.r, 0, 255);
        out.g = std::clamp(out.g, 0, 255);
        out.b = std::clamp(out.b, 0, 255);
        PutPixel(target, dx, dy, (static_cast<uint32_t>(na) << 24) | static_cast<uint32_t>(JoinColour(out)));
    });
}

// Rasterises once and then writes the same picture one or more times, shifted for the outline. The
// advance is returned even when a copy does not fit the target, so layout does not depend on what
// was drawn.
int32_t DrawTextGlyph(const char* ch, int32_t colour, int32_t colour2, int32_t gradient, int32_t orientation,
                      int32_t size, int32_t height, int32_t bold, int32_t antiAlias, int32_t outline, int32_t x,
                      int32_t y, int32_t cellFlag, const GlyphTarget& target) {
    int32_t advance = 0, glyphHeight = 0;
    RasterizeGlyph(ch, size, height, bold, antiAlias, &advance, &glyphHeight);
    if (advance == 0 && glyphHeight == 0) return 0;  // nothing rasterised
    if (!g_text.fontSlotSurfaces[g_text.curFontSlot].font) return advance;  // no font installed: layout only
    // The writer must match the antiAlias value given to RasterizeGlyph, since each expects a
    // picture of its own scale.
    auto write = antiAlias == 1 ? DrawGlyphSmooth : DrawGlyphSharp;
    auto at = [&](int64_t dx, int64_t dy) {
        // The sums are 64-bit, and a copy whose position does not fit int32_t is dropped by
        // itself; the other copies are still written.
        int64_t px = x + dx, py = y + dy;
        if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) return;
        write(colour, colour2, gradient, orientation, size, height, static_cast<int32_t>(px),
              static_cast<int32_t>(py), cellFlag, target);
    };
    int64_t w = outline;
    if (w <= 0) {
        at(0, 0);
    } else if (w <= 10) {
        // Widths 1 to 10 write nine copies, the unshifted one among them; width 2 shifts by -2, 0
        // and 2 on both axes.
        static const int OFFSETS[9][2] = {{1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 0}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}};
        for (const auto& o : OFFSETS) at(o[0] * w, o[1] * w);
    } else {
        // Wider values mean a shift of w - 10 to the right and down only: 13 writes copies at (3,
        // 0), (0, 3) and (3, 3), and none at the origin.
        at(w - 10, 0);
        at(0, w - 10);
        at(w - 10, w - 10);
    }
    return advance;
}
