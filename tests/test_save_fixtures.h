// Shared fixtures of the save tests: plain variables with readers and writers, hand-made
// variable bodies and records, and reading a record's body back.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "save/save_format.h"

// A variable held in plain vectors.
struct PlainVariable {
    int32_t number = 1000;
    uint8_t type = SAVE_TYPE_INT;
    int8_t dimCount = 0;
    int32_t sizes[SAVE_MAX_DIMENSIONS] = {};
    int64_t count = 1;
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<std::string> strings;

    // A variable of type with the given dimension sizes, its elements filled with values that
    // differ per element.
    static PlainVariable Make(uint8_t type, std::vector<int32_t> dims, int32_t number = 1000) {
        PlainVariable v;
        v.number = number;
        v.type = type;
        v.dimCount = static_cast<int8_t>(dims.size());
        v.count = 1;
        for (size_t i = 0; i < dims.size(); ++i) {
            v.sizes[i] = dims[i];
            v.count *= dims[i];
        }
        v.Clear();
        for (int64_t k = 0; k < v.count; ++k) {
            if (type == SAVE_TYPE_INT) v.ints[k] = (k * 0x9E3779B97F4A7C15ll) ^ (k << 7);
            if (type == SAVE_TYPE_REAL) v.reals[k] = -1.5 * double(k) + 1e-300 * double(k % 3);
            if (type == SAVE_TYPE_STRING) v.strings[k] = std::string(1, 't').append(std::to_string(k * 37)).append(size_t(k % 5), 'x');
        }
        return v;
    }
    // Same shape, every element zero or empty.
    void Clear() {
        ints.assign(type == SAVE_TYPE_INT ? size_t(count) : 0, 0);
        reals.assign(type == SAVE_TYPE_REAL ? size_t(count) : 0, 0.0);
        strings.assign(type == SAVE_TYPE_STRING ? size_t(count) : 0, std::string());
    }
    bool In(int32_t i) const { return i >= 0 && i < count; }

    SaveVariableSource Source() const {
        SaveVariableSource s;
        s.number = number;
        s.type = type;
        s.dimCount = dimCount;
        std::memcpy(s.sizes, sizes, sizeof sizes);
        s.count = count;
        s.readInt = [this](int32_t i) { return In(i) && !ints.empty() ? ints[size_t(i)] : 0; };
        s.readReal = [this](int32_t i) { return In(i) && !reals.empty() ? reals[size_t(i)] : 0.0; };
        s.readString = [this](int32_t i) {
            return In(i) && !strings.empty() ? std::string_view(strings[size_t(i)]) : std::string_view();
        };
        return s;
    }
    SaveVariableTarget Target() const {
        SaveVariableTarget t;
        t.type = type;
        t.dimCount = dimCount;
        std::memcpy(t.sizes, sizes, sizeof sizes);
        t.count = count;
        return t;
    }
    SaveVariableSink Sink() {
        SaveVariableSink s;
        s.storeInt = [this](int32_t i, int64_t v) { ints.at(size_t(i)) = v; };
        s.storeReal = [this](int32_t i, double v) { reals.at(size_t(i)) = v; };
        s.storeString = [this](int32_t i, std::string_view v) { strings.at(size_t(i)) = std::string(v); };
        return s;
    }
};

// Builds a variable body by hand.
struct BodyBuilder {
    std::vector<uint8_t> bytes;
    BodyBuilder& U32(uint32_t v) {
        uint8_t b[4];
        PutU32LE(b, v);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    BodyBuilder& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    BodyBuilder& Text(const std::string& s) {
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

// The header at the start of record bytes.
inline SaveRecordHeader HeaderAt(const std::vector<uint8_t>& bytes, size_t at = 0) {
    SaveRecordHeader h;
    ByteReader r(bytes.data() + at, bytes.size() - at);
    EXPECT_TRUE(ReadSaveRecordHeader(r, &h));
    return h;
}

// Decompresses any zlib stream of known size (images too, which the checked reader refuses to
// take whole).
inline std::vector<uint8_t> Inflate(const uint8_t* stored, size_t storedSize, size_t unpacked) {
    std::vector<uint8_t> out(unpacked + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, stored, storedSize), Z_OK);
    out.resize(length);
    return out;
}

// Decompresses the body of the single record at the start of bytes.
inline std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& bytes, size_t at = 0) {
    const SaveRecordHeader h = HeaderAt(bytes, at);
    return Inflate(bytes.data() + at + SAVE_RECORD_HEADER_SIZE, h.storedSize, h.unpackedSize);
}

// A kind-0 record of a hand-made body, compressed as SAVE compresses (level 1); unpacked is the
// size the header claims (the body's own size when 0).
inline std::vector<uint8_t> VariableRecordOf(const std::vector<uint8_t>& body, uint16_t variable = 1000,
                                             uint32_t unpacked = 0) {
    uLongf n = compressBound(uLong(body.size()));
    std::vector<uint8_t> packed(n);
    EXPECT_EQ(compress2(packed.data(), &n, body.data(), uLong(body.size()), 1), Z_OK);
    packed.resize(n);
    BodyBuilder record;
    record.bytes = {SAVE_KIND_VARIABLE, 1, uint8_t(variable), uint8_t(variable >> 8)};
    record.U32(uint32_t(packed.size())).U32(unpacked ? unpacked : uint32_t(body.size()));
    record.bytes.insert(record.bytes.end(), packed.begin(), packed.end());
    return record.bytes;
}
