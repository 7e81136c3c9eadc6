// Image scalers: nearest-neighbour and bilinear mapping of a source rectangle onto a whole
// destination image, alone or with the rows shared over the image workers. Destination pixels
// whose source position falls outside the source image become 0 (BGRA 0, 0, 0, 0).
//
// Sources are image buffers with the spare row and 4 spare bytes (image/image_buffer.h): the
// bilinear scalers read the right and lower neighbour of every sampled pixel even when its
// weight is 0. Callers hold g_imageJobLock implicitly: each scaler takes it for its whole run,
// because the step tables below exist once.
#pragma once

#include <cstdint>

struct ImageJob;

// Step tables: one entry per destination row / column (or sample row / column).
constexpr int32_t SCALE_TABLE_SIZE = 16448;
extern int32_t g_scaleRowTable[SCALE_TABLE_SIZE];
extern int32_t g_scaleColTable[SCALE_TABLE_SIZE];
extern int32_t g_scaleColWeights[SCALE_TABLE_SIZE];
// curve[k] = clamp(trunc((k - 128) * 1.25 + 128)); sharpens horizontal bilinear weights.
extern uint8_t g_contrastCurve[256];
void BuildContrastCurve();

// left..right, top..bottom: the inclusive source rectangle in whole pixels. Rows run on the
// workers. A destination of more than SCALE_TABLE_SIZE a side is refused (nothing written).
void ScaleNearest(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

// Positions (first and last sample) and the destination size in hundredths of a pixel; the
// destination holds (dstW / 100) x (dstH / 100) pixels. ScaleBilinear runs in the calling
// thread; ScaleBilinearThreaded on the workers with its own rounding (the two may differ by one).
void ScaleBilinear(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
void ScaleBilinearThreaded(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

// One axis of the bilinear mapping: position of destination index i in 1/256 pixel relative
// to lo / 100 (truncated). Exposed for the resampler and tests.
int64_t BilinearAxisPosition(int32_t lo, int32_t hi, int32_t dstHundredths, int64_t i);

// Worker job rows.
void RunNearestJobRows(ImageJob& job);
void RunBilinearJobRows(ImageJob& job);
void RunSupersampledJobRows(ImageJob& job);
