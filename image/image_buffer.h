// Image buffers: 32-bit BGRA pixels, top-down, width x 4 bytes a row, allocated with one spare
// row and 4 more bytes (row routines may touch one pixel past the end). Sizes are computed in
// 64 bits and both sides are limited, so no size can wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/picture_memory.h"

constexpr int32_t IMAGE_MAX_SIDE = 8192;

// Bytes an image of w x h needs, or 0 when a side is not 1..8192.
inline size_t ImageBufferBytes(int64_t w, int64_t h) {
    if (w < 1 || h < 1 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE) return 0;
    return static_cast<size_t>(w) * 4 * static_cast<size_t>(h + 1) + 4;
}

// Owns one image's pixels.
struct ImageBuffer {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* pixels = nullptr;  // zero-filled on allocation
    bool hasAlpha = false;

    ImageBuffer() = default;
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    ImageBuffer(ImageBuffer&& o) noexcept { *this = std::move(o); }
    ImageBuffer& operator=(ImageBuffer&& o) noexcept {
        if (this != &o) {
            Free();
            width = o.width; height = o.height; pixels = o.pixels; hasAlpha = o.hasAlpha;
            o.width = o.height = 0; o.pixels = nullptr; o.hasAlpha = false;
        }
        return *this;
    }
    ~ImageBuffer() { Free(); }

    // Allocates w x h cleared pixels; false (and the buffer left empty) when a side is out of
    // range or memory runs out.
    bool Allocate(int64_t w, int64_t h) {
        Free();
        size_t bytes = ImageBufferBytes(w, h);
        if (bytes == 0) return false;
        pixels = static_cast<uint8_t*>(AllocPictureMemory(bytes));
        if (!pixels) return false;
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
        return true;
    }
    void Free() {
        std::free(pixels);
        pixels = nullptr;
        width = height = 0;
    }
    size_t Stride() const { return static_cast<size_t>(width) * 4; }
    uint8_t* Row(int32_t y) { return pixels + static_cast<size_t>(y) * Stride(); }
    const uint8_t* Row(int32_t y) const { return pixels + static_cast<size_t>(y) * Stride(); }
    bool Empty() const { return pixels == nullptr; }
};
