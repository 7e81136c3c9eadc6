// Little-endian writing of the engine's formats (save records, packs, compiled scripts): bytes
// are appended to a vector, and fields whose values are known only later (sizes, counts,
// offsets) are patched in place, each patch checked against what was written so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

struct ByteWriter {
    std::vector<uint8_t>& out;

    explicit ByteWriter(std::vector<uint8_t>& bytes) : out(bytes) {}

    size_t Size() const { return out.size(); }

    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void U64(uint64_t v) { U32(uint32_t(v)); U32(uint32_t(v >> 32)); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    void F64(double d) { uint64_t v; std::memcpy(&v, &d, 8); U64(v); }
    void Bytes(const void* data, size_t n) {
        if (!n) return;
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, data, n);
    }
    void Bytes(std::span<const uint8_t> bytes) { Bytes(bytes.data(), bytes.size()); }
    void Text(std::string_view s) { Bytes(s.data(), s.size()); }
    void Zeros(size_t n) { out.resize(out.size() + n, 0); }

    // Overwrites bytes already written at offset; false (nothing changed) when any of them
    // lies past the end.
    bool PatchBytes(size_t offset, const void* data, size_t n) {
        if (offset > out.size() || n > out.size() - offset) return false;
        if (n) std::memcpy(out.data() + offset, data, n);
        return true;
    }
    bool PatchU16(size_t offset, uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        return PatchBytes(offset, b, 2);
    }
    bool PatchU32(size_t offset, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return PatchBytes(offset, b, 4);
    }
};
