// The name hash of labels and named objects (MurmurHash2, seed 0 so the hash starts from the
// length). Kept here until the shared hash lands in core/; the result must stay bit-identical
// to it because the script compiler stores these hashes in the label file.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t ScriptNameHash(const void* bytes, size_t length) {
    constexpr uint32_t m = 0x5bd1e995;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t h = static_cast<uint32_t>(length);
    while (length >= 4) {
        uint32_t k = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        length -= 4;
    }
    switch (length) {
    case 3: h ^= uint32_t(p[2]) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(p[1]) << 8; [[fallthrough]];
    case 1: h ^= uint32_t(p[0]); h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}
