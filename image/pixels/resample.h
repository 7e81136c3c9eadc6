// Resampling an image to a new size: the modes, and the kernels on bare buffers for bicubic
// (cubic convolution), Lanczos-2 and supersampled bilinear (rows on the image workers); nearest
// and bilinear are the scalers' (scaler.h). ResampleLayer (image/layers/layer_pixels.h) puts the
// result onto a layer.
#pragma once

#include <cstdint>

enum ResampleMode : int32_t {
    RESAMPLE_NEAREST = 10,
    RESAMPLE_BILINEAR = 21,
    RESAMPLE_BICUBIC = 31,
    RESAMPLE_SUPERSAMPLED = 41,
    RESAMPLE_LANCZOS = 51,
};

// Rectangle coordinates from scripts are limited to this many pixels either side of the
// image (hundredths: times 100) before they reach the step tables; beyond it every mapping
// falls outside any image anyway.
constexpr int32_t RESAMPLE_COORD_LIMIT = 16000;

// The kernels on bare buffers (destination of dstW x dstH pixels, sources with the spare row).
void ResampleBicubic(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);
// 0, or -1 when the intermediate image or the weight table could not be allocated (nothing
// written then).
int ResampleKernel(uint8_t* dst, const uint8_t* src, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);
// Rectangle and sizes in hundredths, as the bilinear scaler.
void ResampleSupersampled(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          int32_t srcW, int32_t srcH, int32_t dstW100, int32_t dstH100);

// Fills the cubic kernel table (entry k = trunc(256 c(k / 256)), k = 0..512) once.
void BuildCubicKernel();

double NormalizedSinc(double x);
double EvalLanczos2Kernel(double x);
