// Image scalers: nearest-neighbour and bilinear mapping of a source rectangle onto a whole
// destination image, alone or with the rows shared over the image workers. Destination pixels
// whose source position falls outside the source image become 0 (BGRA 0, 0, 0, 0).
//
// Sources are image buffers with the spare row and 4 spare bytes (image/image_buffer.h): the
// bilinear scalers read the right and lower neighbour of every sampled pixel even when its
// weight is 0. Callers hold g_imageWorkers.imageJobLock implicitly: each scaler takes it for its whole run,
// because the step tables below exist once.
#pragma once

#include <cstdint>

struct ImageJob;

constexpr int32_t SCALE_TABLE_SIZE = 16448;
// The scalers' shared tables. The step tables are scratch that every scaler run fills before it
// reads them, so they need no reset; the contrast curve is built once by BuildContrastCurve.
struct ScaleTables {
    // Step tables: one entry per destination row / column (or sample row / column).
    int32_t scaleRowTable[SCALE_TABLE_SIZE];
    int32_t scaleColTable[SCALE_TABLE_SIZE];
    int32_t scaleColWeights[SCALE_TABLE_SIZE];
    // curve[k] = clamp(trunc((k - 128) * 1.25 + 128)); sharpens horizontal bilinear weights.
    uint8_t contrastCurve[256];
};
extern ScaleTables g_scaleTables;
void BuildContrastCurve();

// Pixels x0..x1 - 1 of rows y0..y1 - 1; empty when x0 >= x1 or y0 >= y1.
struct ScaleRect {
    int32_t x0, y0, x1, y1;
};

// Partial scaling, for a picture that is scaled again after a small change: every scaler takes
// an optional `changed` rectangle of source pixels. The destination must then already hold the
// same scale (same rectangle and sizes) of a source that differed from `src` only inside
// `changed`. Only the destination pixels that read a changed source pixel are computed: a
// nearest pixel reads one source pixel, a bilinear one its source pixel and, where their
// weights are not 0, the right, lower and lower-right neighbours. The destination then equals
// a scale of the whole picture, pixel for pixel. `written` (optional) receives the destination
// rectangle that was computed: empty when no pixel reads the change; the whole destination
// without `changed`, or when the footprint cannot be bounded (a neighbour of non-zero weight
// past the source's last column or row).

// left..right, top..bottom: the inclusive source rectangle in whole pixels. Rows run on the
// workers. A destination of more than SCALE_TABLE_SIZE a side is refused (nothing written).
void ScaleNearest(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                  const ScaleRect* changed = nullptr, ScaleRect* written = nullptr);

// Positions (first and last sample) and the destination size in hundredths of a pixel; the
// destination holds (dstW / 100) x (dstH / 100) pixels. ScaleBilinear runs in the calling
// thread; ScaleBilinearThreaded on the workers with its own rounding (the two may differ by one).
void ScaleBilinear(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                   const ScaleRect* changed = nullptr, ScaleRect* written = nullptr);
void ScaleBilinearThreaded(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                           const ScaleRect* changed = nullptr, ScaleRect* written = nullptr);

// One axis of the bilinear mapping: position of destination index i in 1/256 pixel relative
// to lo / 100 (truncated). Exposed for the resampler and tests.
int64_t BilinearAxisPosition(int32_t lo, int32_t hi, int32_t dstHundredths, int64_t i);

// Worker job rows.
void RunNearestJobRows(ImageJob& job);
void RunBilinearJobRows(ImageJob& job);
void RunSupersampledJobRows(ImageJob& job);
