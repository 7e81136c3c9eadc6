// MurmurHash2 over unsigned bytes, independent of the host's byte order and alignment.
#include "base/murmur_hash.h"

uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed) {
    const uint32_t m = 0x5bd1e995u;
    const int r = 24;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The stored format hashes 32-bit lengths; names and entries never come near 4 GiB.
    uint32_t h = seed ^ static_cast<uint32_t>(length);
    while (length >= 4) {
        uint32_t k = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        k *= m;
        k ^= k >> r;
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
