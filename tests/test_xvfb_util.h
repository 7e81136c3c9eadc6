// Helpers of the tests that run the engine on a virtual X display (Xvfb): whether a tool is
// installed, a one-colour PNG for a test game, watching the screen while a program runs, and
// reading back the screen that xwd dumped.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

inline bool HaveCommand(const char* name) {
    std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

inline bool WriteSolidPng(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// An X window dump of a true-colour screen (big-endian header, colour map, 24- or 32-bit
// pixels) as RGB.
inline bool ReadXwd(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto field = [&](size_t i) -> uint32_t {
        if (d.size() < (i + 1) * 4) return 0;
        const uint8_t* p = &d[i * 4];
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), ncolors = field(19);
    uint32_t masks[3] = {field(14), field(15), field(16)};
    if (bitsPerPixel != 32 && bitsPerPixel != 24) return false;
    size_t start = size_t(headerSize) + size_t(ncolors) * 12;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        d.size() < start + size_t(bytesPerLine) * height || size_t(bytesPerLine) < size_t(width) * (bitsPerPixel / 8))
        return false;
    *w = width;
    *h = height;
    rgb->assign(size_t(width) * height * 3, 0);
    size_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &d[start + size_t(y) * bytesPerLine + x * bytes];
            uint32_t v = 0;
            for (size_t k = 0; k < bytes; ++k) v |= uint32_t(p[k]) << (byteOrder == 0 ? 8 * k : 8 * (bytes - 1 - k));
            for (int c = 0; c < 3; ++c) {
                uint32_t m = masks[c];
                if (m == 0) continue;
                int shift = __builtin_ctz(m);
                (*rgb)[(size_t(y) * width + x) * 3 + c] = uint8_t(((v & m) >> shift) * 255 / (m >> shift));
            }
        }
    return true;
}

// Shell lines that dump the root window each time it changes while the process whose id is in
// the shell variable pidVar runs, into prefix.1, prefix.2, ... (at most 64 distinct screens). A
// loaded machine may take seconds to show a window, so tests look through every screen the
// program showed instead of guessing when to take one.
inline std::string WatchScreenScript(const std::string& prefix, const std::string& pidVar) {
    std::string q = "'" + prefix + "'";
    return "n=0; prev=\n"
           "while kill -0 $" + pidVar + " 2>/dev/null && [ $n -lt 64 ]; do\n"
           "  xwd -root -silent > " + q + ".tmp 2>/dev/null || break\n"
           "  if [ -z \"$prev\" ] || ! cmp -s " + q + ".tmp \"$prev\"; then\n"
           "    n=$((n+1)); mv " + q + ".tmp " + q + ".$n; prev=" + q + ".$n\n"
           "  fi\n"
           "  sleep 0.05\n"
           "done\n";
}

// The first screen WatchScreenScript kept that satisfies shows (width, height, RGB rows), read
// into *w, *h and *rgb; false when no kept screen does.
inline bool FindWatchedScreen(const std::string& prefix,
                              const std::function<bool(uint32_t, uint32_t, const std::vector<uint8_t>&)>& shows,
                              uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    for (int n = 1; n <= 64; ++n) {
        std::string path = prefix + "." + std::to_string(n);
        if (!std::filesystem::exists(path)) return false;
        if (ReadXwd(path, w, h, rgb) && shows(*w, *h, *rgb)) return true;
    }
    return false;
}
