// Reference pictures for the drawing-device tests, computed on the processor in float from the
// drawing rules: a quad of four pre-transformed vertices (pixel centres on whole numbers) is
// rasterised as the strip's two triangles, its texture coordinate interpolated, the texture
// sampled bilinearly with clamping, and the result blended into a BGRA picture. Pixels whose
// centre lies on a triangle edge are marked unsure, since which side takes them is the
// rasteriser's choice.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace gpuref {

using Rgba = std::array<float, 4>;  // red, green, blue, alpha in 0..1

// A top-down BGRA picture.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> unsure;  // 1 where the reference cannot say which side a pixel falls
    Picture() = default;
    Picture(int32_t w, int32_t h, uint32_t bgra = 0) : width(w), height(h), bytes(size_t(w) * h * 4), unsure(size_t(w) * h) {
        for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&bytes[i * 4], &bgra, 4);
    }
    uint8_t* At(int32_t x, int32_t y) { return &bytes[(size_t(y) * width + x) * 4]; }
    const uint8_t* At(int32_t x, int32_t y) const { return &bytes[(size_t(y) * width + x) * 4]; }
    uint32_t Pixel(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, At(x, y), 4);
        return v;
    }
    Rgba Get(int32_t x, int32_t y) const {
        const uint8_t* p = At(x, y);
        return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
    }
    void Set(int32_t x, int32_t y, const Rgba& c) {
        uint8_t* p = At(x, y);
        auto q = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        p[0] = q(c[2]);
        p[1] = q(c[1]);
        p[2] = q(c[0]);
        p[3] = q(c[3]);
    }
};

// Bilinear, clamped sample at texture coordinate (u, v) of a picture.
inline Rgba SampleLinear(const Picture& t, float u, float v) {
    const float sx = u * t.width - 0.5f, sy = v * t.height - 0.5f;
    const float fx0 = std::floor(sx), fy0 = std::floor(sy);
    const float ax = sx - fx0, ay = sy - fy0;
    auto texel = [&](int x, int y) {
        x = std::clamp(x, 0, t.width - 1);
        y = std::clamp(y, 0, t.height - 1);
        return t.Get(x, y);
    };
    const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
    Rgba a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
    Rgba r;
    for (int i = 0; i < 4; ++i)
        r[i] = (a[i] * (1 - ax) + b[i] * ax) * (1 - ay) + (c[i] * (1 - ax) + d[i] * ax) * ay;
    return r;
}

struct Vertex {
    float x, y, u, v;
};

// Calls shade(px, py, u, v) for every pixel whose centre the strip (v0 v1 v2, v2 v1 v3) covers;
// edge pixels go to edge(px, py) instead.
inline void RasteriseStrip(const std::array<Vertex, 4>& q, int32_t width, int32_t height,
                           const std::function<void(int, int, float, float)>& shade,
                           const std::function<void(int, int)>& edge) {
    const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
    std::vector<uint8_t> done(size_t(width) * height);
    for (const auto& t : tris) {
        const Vertex &a = q[t[0]], &b = q[t[1]], &c = q[t[2]];
        const double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        if (std::fabs(area) < 1e-9) continue;
        const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) {
                const double w0 = ((double(b.x) - px) * (double(c.y) - py) - (double(b.y) - py) * (double(c.x) - px)) / area;
                const double w1 = ((double(c.x) - px) * (double(a.y) - py) - (double(c.y) - py) * (double(a.x) - px)) / area;
                const double w2 = 1.0 - w0 - w1;
                const double eps = 1e-4;
                if (w0 < -eps || w1 < -eps || w2 < -eps) continue;
                uint8_t& d = done[size_t(py) * width + px];
                if (d) continue;
                d = 1;
                if (w0 < eps || w1 < eps || w2 < eps) {
                    // On the shared diagonal both triangles agree; only the outline is unsure.
                    const bool onDiagonal = (w0 < eps && t[0] == 0) || (w2 < eps && t[2] == 3);
                    const bool outline = (w0 < eps && !onDiagonal) || w1 < eps || (w2 < eps && !onDiagonal);
                    if (outline) {
                        edge(px, py);
                        continue;
                    }
                }
                const float u = float(w0 * a.u + w1 * b.u + w2 * c.u);
                const float v = float(w0 * a.v + w1 * b.v + w2 * c.v);
                shade(px, py, u, v);
            }
    }
}

// Largest channel difference between two pictures of one size over the pixels that neither
// marks unsure; *where gets the first pixel with that difference.
inline int MaxDifference(const Picture& a, const Picture& b, int* whereX = nullptr, int* whereY = nullptr) {
    int worst = 0;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) {
            const size_t i = size_t(y) * a.width + x;
            if (a.unsure[i] || b.unsure[i]) continue;
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(int(a.bytes[i * 4 + c]) - int(b.bytes[i * 4 + c]));
                if (d > worst) {
                    worst = d;
                    if (whereX) *whereX = x;
                    if (whereY) *whereY = y;
                }
            }
        }
    return worst;
}

}  // namespace gpuref
