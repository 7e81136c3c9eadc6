// Rotation kernels on bare buffers.
#include "image/pixels/rotate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"

// Rotates an image about its centre by whole degrees, taking the nearest lower source pixel for
// each destination pixel without blending. Both entry points share one row loop, which reduces the
// angle into 0..359 (-90 becomes 270), copies or mirrors at 0 and 180, and otherwise steps through
// the source in 16.16 fixed point.
int32_t ReduceAngle(int64_t angle) { return static_cast<int32_t>(((angle % 360) + 360) % 360); }

namespace {

// cosF and sinF are scaled by 65536; C and E are the centre in whole pixels, rounded down for odd
// sizes.
struct RotationMap {
    int64_t cosF, sinF, C, E;
};

RotationMap MakeMap(int32_t width, int32_t height, int32_t degrees) {
    const double theta = degrees * 3.1415926535 / 180;
    return RotationMap{static_cast<int64_t>(std::cos(theta) * 65536), static_cast<int64_t>(std::sin(theta) * 65536),
                       width / 2, height / 2};
}

// Angles 0 and 180 are exact copies and mirrors.
bool RotateExact(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t degrees) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (degrees == 0) {
        for (int32_t y = 0; y < height; y++) g_imageWorkers.pixelOps.copyBytes(dst + y * rowBytes, src + y * rowBytes, static_cast<int32_t>(rowBytes));
        return true;
    }
    // The general map would send column 0 of a 4 pixel wide image to source column 4, outside it;
    // the mirror uses width - 1 - x and loses nothing.
    if (degrees == 180) {
        for (int32_t y = 0; y < height; y++) {
            const uint8_t* s = src + static_cast<size_t>(height - 1 - y) * rowBytes;
            uint8_t* d = dst + y * rowBytes;
            for (int32_t x = 0; x < width; x++) std::memcpy(d + 4 * x, s + 4 * static_cast<size_t>(width - 1 - x), 4);
        }
        return true;
    }
    return false;
}

template <bool Checked>
void RotateRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int64_t angle) {
    const int32_t degrees = ReduceAngle(angle);
    if (RotateExact(dst, src, width, height, degrees)) return;
    const RotationMap m = MakeMap(width, height, degrees);
    // Quarter turns clear outside pixels in the unchecked mode too; at other angles that mode
    // leaves them as they were.
    const bool clearOutside = Checked || degrees == 90 || degrees == 270;
    for (int32_t y = 0; y < height; y++) {
        uint8_t* d = dst + static_cast<size_t>(y) * width * 4;
        // The source position moves by (cosF, sinF) per destination column.
        int64_t sx = m.C * 65536 + m.cosF * (0 - m.C) - m.sinF * (y - m.E);
        // Start of the row at x = 0. For a 4 x 4 image at 90 degrees, y = 1 starts at source (3,
        // 0), while y = 0 starts at column 4 and is outside.
        int64_t sy = m.E * 65536 + m.sinF * (0 - m.C) + m.cosF * (y - m.E);
        for (int32_t x = 0; x < width; x++, sx += m.cosF, sy += m.sinF) {
            // The sign is tested before the shift, and the shift drops the fraction.
            if (sx >= 0 && (sx >> 16) < width && sy >= 0 && (sy >> 16) < height) {
                std::memcpy(d + 4 * x, src + ((sy >> 16) * width + (sx >> 16)) * 4, 4);
            } else if (clearOutside) {
                std::memset(d + 4 * x, 0, 4);
            }
        }
    }
}

}  // namespace

void RotateImageChecked(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int64_t angle) {
    if (!dst || !src || width < 1 || height < 1) return;
    RotateRows<true>(dst, src, width, height, angle);
}

void RotateImageSpans(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int64_t angle) {
    if (!dst || !src || width < 1 || height < 1) return;
    RotateRows<false>(dst, src, width, height, angle);
}
