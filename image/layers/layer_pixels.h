// Layer-level pixel operations: a filter, a resampling or a rotation of a source layer's image
// (the kernels on bare buffers are in image/pixels/), the result put onto the source itself or
// onto a target layer, and installing a new buffer as a layer's image.
#pragma once

#include <cstdint>

struct ObjectNode;
struct Layer;

// Frees the layer's old pixels and makes pixels (width x height) its image.
void InstallLayerPixels(Layer* layer, uint8_t* pixels, int32_t width, int32_t height);

// Runs one filter over a rectangle of the source layer's image: in place when hasTarget is 0
// (the source becomes the filtered rectangle), else into the target layer's image. The
// rectangle is cut into the source image here as well; an empty rectangle changes nothing.
// Returns 0, or -1 after a reported allocation failure (both layers keep their images).
int ApplyLayerFilter(int32_t code, ObjectNode* source, ObjectNode* target, int64_t left, int64_t top, int64_t right,
                     int64_t bottom, int32_t p1, int32_t p2, int32_t hasTarget, int32_t fillMode);

// Resamples the source's image (rectangle and new size in hundredths of a pixel; the new
// pixel size must be 1..8192) into the source (n 0) or the target. Returns 0, or -1 after a
// reported failure or when a reused target has no buffer. A mode that defines no pixels
// leaves both layers unchanged (0).
int ResampleLayer(ObjectNode* source, ObjectNode* target, int64_t left, int64_t top, int64_t right, int64_t bottom,
                  int64_t newWidth, int64_t newHeight, int32_t n, int32_t mode);

// Rotates the source's image by angle whole degrees (a positive angle turns the picture
// counter-clockwise on screen) into the source (n 0) or the target. 0, or -1 after a reported
// allocation failure; a mode other than 11 and 12 leaves both layers unchanged (0).
int RotateLayer(ObjectNode* source, ObjectNode* target, int64_t angle, int32_t n, int32_t mode);
