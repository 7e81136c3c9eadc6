// The glyph rasteriser and the glyph writers. A character is rasterised into the current
// slot's square 1-bit picture (at four times its size when anti-aliased) and then written
// into 32-bit BGRA pixels with a two-colour gradient, a quarter-turn rotation, and either the
// whole cell replaced or only the ink painted over what is there. DrawTextGlyph does both,
// several times over for an outline or a shadow; all text reaches pixels through it.
#pragma once

#include "image/image_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct PlatformGlyphFont;

// Sizes above this are drawn at this size (the cell-side table ends here).
constexpr int32_t GLYPH_SIZE_MAX = 256;
constexpr int32_t GLYPH_GRADIENT_MAX = 8;
constexpr int32_t GLYPH_ORIENTATION_MAX = 3;

// Where glyphs are written: BGRA pixels, top-down, stride bytes a row. hasAlpha, when not
// null, is set by every write (the target then carries alpha).
struct GlyphTarget {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    bool* hasAlpha = nullptr;
};

inline GlyphTarget GlyphTargetOf(ImageBuffer& image) {
    return GlyphTarget{image.pixels, image.width, image.height, image.Stride(), &image.hasAlpha};
}

// For size s (0..256) the side of the square glyph picture: a multiple of 32 above 4s.
extern const std::array<int32_t, GLYPH_SIZE_MAX + 1> g_glyphCellSide;
// For a byte of eight glyph bits (1 = background) the ink counts of its left four pixels
// (<< 8) and its right four.
extern const std::array<int32_t, 256> g_glyphInkCounts;
// The alpha of an output pixel whose 4 x 4 block holds n ink pixels.
extern const std::array<uint8_t, 32> g_coverageAlpha;

// One slot's glyph picture and the face it was drawn with, with the style it was made for
// (each slot's is in g_text, text/text_state.h).
struct FontSlotSurface {
    PlatformGlyphFont* font = nullptr;
    std::vector<uint8_t> bits;  // side x side, 1 bit a pixel, 1 = background
    int32_t side = 0;
    int32_t cachedSize = -1, cachedHeight = -1, cachedFontHeight = -1, cachedBold = -1, cachedFontIndex = -2;
};

// Makes the current slot's face and picture match the style: 0 when they already did, 1 when
// they were made anew, -1 after a fatal report (100010 picture, 102040 face).
int PrepareGlyphSurface(int32_t size, int32_t height, int32_t bold, int32_t fontHeight, int32_t side);

// Draws ch (one or two Shift-JIS bytes, NUL-terminated or followed by its trail byte) into
// the current slot's picture and measures it. Returns 0; both outputs are 0 when the picture
// could not be made or the size is not positive.
int RasterizeGlyph(const char* ch, int32_t size, int32_t height, int32_t bold, int32_t antiAlias,
                   int32_t* advance, int32_t* glyphHeight);

// The four corner colours of the cell (own top-left, top-right, bottom-left, bottom-right) so
// that the gradient keeps its direction on screen whatever the orientation. Directions above
// 8 use colour 1 alone; orientations above 3 count as upright.
void ComputeGlyphGradient(int32_t direction, int32_t orientation, int32_t colour1, int32_t colour2,
                          int32_t corners[4]);

// Write the character last rasterised in the current slot: DrawGlyphSmooth from a 4x
// picture, DrawGlyphSharp from a 1x one. A colour 2 of -1 means colour 1. A footprint not
// wholly inside the target writes nothing.
void DrawGlyphSmooth(int32_t colour, int32_t colour2, int32_t gradient, int32_t orientation, int32_t size,
                     int32_t height, int32_t x, int32_t y, int32_t cellFlag, const GlyphTarget& target);
void DrawGlyphSharp(int32_t colour, int32_t colour2, int32_t gradient, int32_t orientation, int32_t size,
                    int32_t height, int32_t x, int32_t y, int32_t cellFlag, const GlyphTarget& target);

// Rasterises ch once and writes it: once for outline 0, nine times around (x, y) for an
// outline of 1..10, three times offset by outline - 10 (a shadow, without the character
// itself) for 11 or more. Returns the advance width.
int32_t DrawTextGlyph(const char* ch, int32_t colour, int32_t colour2, int32_t gradient, int32_t orientation,
                      int32_t size, int32_t height, int32_t bold, int32_t antiAlias, int32_t outline, int32_t x,
                      int32_t y, int32_t cellFlag, const GlyphTarget& target);

// Releases every slot's face and picture (at shutdown, or before the list is rebuilt).
void ReleaseGlyphSurfaces();
