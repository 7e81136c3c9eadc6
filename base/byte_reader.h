// Bounds-checked reading of untrusted bytes: packs, compiled scripts, images, sounds and saves
// are all read through ByteReader, so a forgotten length check fails at the edge instead of
// reading past a buffer deep inside a loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

struct ByteReader {
    std::span<const uint8_t> data;
    size_t pos = 0;
    bool failed = false;  // sticky: once a read runs past the end every later read fails too

    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : data(bytes) {}
    ByteReader(const void* bytes, size_t size) : data(static_cast<const uint8_t*>(bytes), size) {}

    size_t Size() const { return data.size(); }
    size_t Remaining() const { return failed || pos > data.size() ? 0 : data.size() - pos; }
    bool Has(size_t n) const { return !failed && n <= Remaining(); }
    bool Ok() const { return !failed; }

    // Moves to an absolute offset; an offset past the end fails the reader.
    bool Seek(uint64_t offset) {
        if (failed || offset > data.size()) { failed = true; return false; }
        pos = static_cast<size_t>(offset);
        return true;
    }
    bool Skip(uint64_t n) {
        if (failed || n > Remaining()) { failed = true; return false; }
        pos += static_cast<size_t>(n);
        return true;
    }
    // A view of the next n bytes, advancing past them; empty and failed when they are not all there.
    std::span<const uint8_t> Bytes(uint64_t n) {
        if (failed || n > Remaining()) { failed = true; return {}; }
        auto out = data.subspan(pos, static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        return out;
    }
    bool Copy(void* out, size_t n) {
        auto b = Bytes(n);
        if (failed) { std::memset(out, 0, n); return false; }
        if (n) std::memcpy(out, b.data(), n);
        return true;
    }
    uint8_t U8() { auto b = Bytes(1); return failed ? 0 : b[0]; }
    uint16_t U16() {  // little-endian
        auto b = Bytes(2);
        return failed ? 0 : static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint32_t U32() {
        auto b = Bytes(4);
        return failed ? 0 : static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    uint64_t U64() { uint64_t lo = U32(); uint64_t hi = U32(); return lo | (hi << 32); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    uint32_t U32BE() {
        auto b = Bytes(4);
        return failed ? 0 : (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                                (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    }
    double F64() { uint64_t v = U64(); double d; std::memcpy(&d, &v, 8); return d; }
};

// Little-endian stores into a caller's buffer, for writers of the same formats.
inline void PutU16LE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutU32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void PutU64LE(uint8_t* p, uint64_t v) { PutU32LE(p, uint32_t(v)); PutU32LE(p + 4, uint32_t(v >> 32)); }
inline uint32_t GetU32LE(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
