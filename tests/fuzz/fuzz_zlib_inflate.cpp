// Differential fuzzing of the whole-buffer inflate: every stream goes through InflateZlibStream
// and through zlib's uncompress alone, and both must give the same status, the same length
// and the same bytes in the whole room. Any difference aborts.
//
// Input: a flags byte, two bytes of room, then the zlib stream. Flags:
//   bit 0  the room is the size the stream's deflate data decodes to (when it decodes)
//   bit 1  the two header bytes are replaced by a valid header
//   bit 2  the checksum after the deflate data is recomputed for what it decodes to
// The last two let mutations inside the deflate blocks reach the inflaters' block rules instead
// of failing on the header or the checksum every time.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/zlib_inflate.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t MAX_OUTPUT = 1 << 18;

Bytes Compress(const Bytes& data, int level, int strategy) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy);
    Bytes out(deflateBound(&zs, uLong(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

FuzzSeed Seed(uint8_t flags, uint16_t room, const Bytes& stream) {
    FuzzSeed s{flags, uint8_t(room), uint8_t(room >> 8)};
    s.insert(s.end(), stream.begin(), stream.end());
    return s;
}

// The deflate data's decoded size and where its checksum sits, through libdeflate's raw
// inflate; false when it does not decode.
bool RawDecode(const uint8_t* data, size_t size, Bytes* out, size_t* used) {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    static uint8_t* scratch = new uint8_t[MAX_OUTPUT];  // allocated once: clearing it per input costs more than the inflate
    size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(d, data, size, scratch, MAX_OUTPUT, used, &produced) != LIBDEFLATE_SUCCESS)
        return false;
    out->assign(scratch, scratch + produced);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::mt19937 rng(5);
    Bytes text(3000), noise(2000), runs(5000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t("a small text, said twice "[i % 25] + (i / 700));
    for (auto& b : noise) b = uint8_t(rng());
    for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t(i / 300);
    FuzzSeeds seeds;
    for (int level : {0, 1, 6, 9}) {
        seeds.push_back(Seed(1, 0, Compress(text, level, Z_DEFAULT_STRATEGY)));
        seeds.push_back(Seed(7, 0, Compress(noise, level, Z_DEFAULT_STRATEGY)));
        seeds.push_back(Seed(5, 0, Compress(runs, level, Z_DEFAULT_STRATEGY)));
    }
    seeds.push_back(Seed(5, 0, Compress(text, 6, Z_FIXED)));
    seeds.push_back(Seed(5, 0, Compress(text, 6, Z_HUFFMAN_ONLY)));
    seeds.push_back(Seed(5, 0, Compress(runs, 6, Z_RLE)));
    seeds.push_back(Seed(5, 0, Compress(Bytes(1, 'x'), 6, Z_DEFAULT_STRATEGY)));
    seeds.push_back(Seed(4, 10, Compress(Bytes{}, 6, Z_DEFAULT_STRATEGY)));
    seeds.push_back(Seed(0, 2999, Compress(text, 9, Z_DEFAULT_STRATEGY)));
    PlantFuzzSeeds(argc, argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    size_t room = size_t(data[1] | data[2] << 8);
    Bytes stream(data + 3, data + size);
    if ((flags & 2) && stream.size() >= 2) {
        stream[0] = 0x78;
        stream[1] = 0x9C;
    }
    if ((flags & 5) && stream.size() >= 2) {
        Bytes decoded;
        size_t used = 0;
        if (RawDecode(stream.data() + 2, stream.size() - 2, &decoded, &used)) {
            if (flags & 1) room = decoded.size();
            if (flags & 4) {
                const uLong adler = adler32(adler32(0, nullptr, 0), decoded.data(), uInt(decoded.size()));
                const size_t at = 2 + used;
                if (stream.size() < at + 4) stream.resize(at + 4);
                for (int i = 0; i < 4; ++i) stream[at + size_t(i)] = uint8_t(adler >> (24 - 8 * i));
            }
        }
    }

    // zlib writes nothing past its output; the fast path zeroes what it may have touched there.
    Bytes expected(room + 1, 0), actual(room + 1, 0xA5);
    size_t expectedLength = 0, actualLength = 0;
    uLongf length = room;
    Bytef dummy = 0;
    int z = uncompress(room ? expected.data() : &dummy, &length, stream.empty() ? &dummy : stream.data(),
                       uLong(stream.size()));
    expectedLength = z == Z_OK ? length : 0;
    const int fast = InflateZlibStream(actual.data(), room, stream.data(), stream.size(), &actualLength);
    if (fast != z || actualLength != expectedLength) std::abort();
    if (actual[room] != 0xA5) std::abort();  // wrote past the room
    if (z == Z_OK && std::memcmp(actual.data(), expected.data(), room) != 0) std::abort();
    return 0;
}
