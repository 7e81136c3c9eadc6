// Turning a layer's image by an angle within its own size: the checked mode clears every
// pixel that maps outside the source, the span mode writes only the pixels that map inside.
#pragma once

#include <cstdint>

struct ObjectNode;

enum RotateMode : int32_t { ROTATE_CHECKED = 11, ROTATE_SPANS = 12 };

// Rotates the source's image by angle whole degrees (a positive angle turns the picture
// counter-clockwise on screen) into the source (n 0) or the target. 0, or -1 after a reported
// allocation failure; a mode other than 11 and 12 leaves both layers unchanged (0).
int RotateLayer(ObjectNode* source, ObjectNode* target, int64_t angle, int32_t n, int32_t mode);

// The kernels on bare buffers of width x height pixels each (dst must not be src).
void RotateImageChecked(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int64_t angle);
void RotateImageSpans(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int64_t angle);

// The angle reduced into 0..359.
int32_t ReduceAngle(int64_t angle);
