// Turning an image by an angle within its own size, on bare buffers: the checked mode clears
// every pixel that maps outside the source, the span mode writes only the pixels that map
// inside. RotateLayer (image/layers/layer_pixels.h) puts the result onto a layer.
#pragma once

#include <cstdint>

enum RotateMode : int32_t { ROTATE_CHECKED = 11, ROTATE_SPANS = 12 };

// The kernels on bare buffers of width x height pixels each (dst must not be src).
void RotateImageChecked(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int64_t angle);
void RotateImageSpans(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int64_t angle);

// The angle reduced into 0..359.
int32_t ReduceAngle(int64_t angle);
