// Writing QCG images: the 56-byte header and the BGRA pixels, raw (mode 0) or as two zlib
// streams (mode 1) that split the pixel bytes at a row boundary near the middle.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline void PutQcgU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Pixels: width x height x 4 bytes, blue, green, red, alpha, top row first. Returns the file,
// or an empty vector when zlib fails.
inline std::vector<uint8_t> EncodeQcg(const uint8_t* pixels, int32_t width, int32_t height, uint32_t mode,
                                      int level = 9) {
    const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<uint8_t> out(56, 0);
    std::memcpy(out.data(), "QCG", 4);
    PutQcgU32(&out[4], static_cast<uint32_t>(width));
    PutQcgU32(&out[8], static_cast<uint32_t>(height));
    PutQcgU32(&out[16], mode);
    if (mode == 0) {
        out.insert(out.end(), pixels, pixels + total);
        return out;
    }
    const size_t split = static_cast<size_t>(height / 2) * static_cast<size_t>(width) * 4;
    const size_t sizes[2] = {split, total - split};
    const uint8_t* starts[2] = {pixels, pixels + split};
    std::vector<uint8_t> packed[2];
    for (int i = 0; i < 2; ++i) {
        uLongf room = compressBound(static_cast<uLong>(sizes[i]));
        packed[i].resize(room);
        if (compress2(packed[i].data(), &room, starts[i], static_cast<uLong>(sizes[i]), level) != Z_OK) return {};
        packed[i].resize(room);
    }
    PutQcgU32(&out[32], static_cast<uint32_t>(sizes[0]));
    PutQcgU32(&out[36], static_cast<uint32_t>(packed[0].size()));
    PutQcgU32(&out[48], static_cast<uint32_t>(sizes[1]));
    PutQcgU32(&out[52], static_cast<uint32_t>(packed[1].size()));
    out.insert(out.end(), packed[0].begin(), packed[0].end());
    out.insert(out.end(), packed[1].begin(), packed[1].end());
    return out;
}
