// The per-pixel filters: brightness, blurs and shadows, copies, scatter, mirror, colour
// balance, threshold, mosaic, waves, fills, negative, saturation, flip, sepia and swirl, run
// over a rectangle of a source image. They are plain loops over BGRA buffers (RunFilterPixels);
// ApplyLayerFilter (image/layers/layer_pixels.h) puts their result onto the layers.
#pragma once

#include <cstdint>

enum FilterCode : int32_t {
    FILTER_BRIGHTNESS = 1,
    FILTER_BOX_BLUR = 2,
    FILTER_BLUR_H = 3,
    FILTER_BLUR_V = 4,
    FILTER_BOX_BLUR_SUMS = 5,
    FILTER_SHADOW = 6,
    FILTER_SHADOW_SUMS = 7,
    FILTER_COPY_ATTRIBUTES = 8,
    FILTER_COPY = 9,
    FILTER_SCATTER = 10,
    FILTER_MIRROR = 11,
    FILTER_COLOUR_BALANCE = 12,
    FILTER_THRESHOLD = 19,
    FILTER_MOSAIC = 20,
    FILTER_WAVE_H = 21,
    FILTER_WAVE_V = 22,
    FILTER_WAVE_HV = 23,
    FILTER_FILL = 24,
    FILTER_FILL_2 = 25,
    FILTER_FILL_3 = 26,
    FILTER_NEGATIVE = 27,
    FILTER_SATURATION = 29,
    FILTER_FLIP = 37,
    FILTER_SEPIA = 38,
    FILTER_SWIRL = 39,
};

// Fill modes of the fill filter.
enum FillMode : int32_t { FILL_OPAQUE_COLOUR = 1, FILL_ALPHA = 2, FILL_COLOUR_ALPHA = 3 };

// True for the codes that change the rectangle of a whole-image copy (threshold and fills)
// rather than producing an image of the rectangle's size.
bool FilterWorksOnWholeImage(int32_t code);
// True for the codes the filters know.
bool IsKnownFilter(int32_t code);

// A read-only view of a source image.
struct FilterSource {
    const uint8_t* pixels;
    int32_t width, height;
    bool hasAlpha;
};

// Runs filter code over the rectangle left..right, top..bottom (inclusive, inside the source)
// into out. For the whole-image codes out holds width x height pixels and must already hold a
// copy of the source (or be the source's own pixels); for the others out holds rw x rh pixels
// (rw = right - left + 1). Returns 0, or -1 when a work buffer could not be allocated.
// For the fills, *fillHasAlpha (may be null) receives the has-alpha flag the fill implies
// (-1 when it leaves the flag alone).
int RunFilterPixels(int32_t code, const FilterSource& src, uint8_t* out, int32_t left, int32_t top, int32_t right,
                    int32_t bottom, int32_t p1, int32_t p2, int32_t fillMode, int32_t* fillHasAlpha);

// The order table of the scatter filter: row k gives the sources of the four block pixels.
extern const uint8_t SCATTER_ORDER[24][4];
