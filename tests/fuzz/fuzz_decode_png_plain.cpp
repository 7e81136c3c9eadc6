// Differential fuzzing of the plain PNG path: whenever it takes a file, libpng alone must
// decode that file to the same picture. Any difference aborts.
//
// Input: a flags byte, then the file. Flag bit 0 recomputes every chunk's CRC first, so that
// mutations inside the chunks reach the header rules, the chunk list, the zlib stream and the
// filters instead of failing on a CRC every time.
#include <cstring>
#include <vector>

#include "base/byte_reader.h"
#include "image/decoders/decode_png.h"
#include "tests/fuzz/fuzz_decode.h"

namespace {

void RepairChunkCrcs(std::vector<uint8_t>* file) {
    ByteReader r(file->data(), file->size());
    if (!r.Skip(8)) return;
    while (r.Has(12)) {
        const size_t at = r.pos;
        const uint32_t length = r.U32BE();
        if (length > r.Remaining() || r.Remaining() - length < 8) return;
        const uint32_t crc = uint32_t(crc32(0, file->data() + at + 4, uInt(length + 4)));
        uint8_t* to = file->data() + at + 8 + length;
        for (int i = 0; i < 4; ++i) to[i] = uint8_t(crc >> (24 - 8 * i));
        r.Skip(uint64_t(length) + 8);
    }
}

FuzzSeeds PlainPngSeeds() {
    using namespace fixtures;
    FuzzSeeds out;
    for (int colourType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        PngLayout s;
        s.width = 7;
        s.height = 5;
        s.colourType = colourType;
        const size_t channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : 4;
        for (uint32_t y = 0; y < s.height; ++y) {
            Bytes row(s.width * channels);
            for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 13 + y * 7);
            s.rows.push_back(row);
        }
        out.push_back(WithPrefix(1, EncodePng(s)));
        s.gamma = 0.45455;  // written as gAMA 45455, which the plain path takes
        out.push_back(WithPrefix(0, EncodePng(s)));
    }
    return out;
}

bool SamePicture(const ImageBuffer& a, const ImageBuffer& b) {
    if (a.width != b.width || a.height != b.height || a.hasAlpha != b.hasAlpha || !a.pixels || !b.pixels) return false;
    return std::memcmp(a.pixels, b.pixels, ImageBufferBytes(a.width, a.height)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PlantFuzzSeeds(argc, argv, PlainPngSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if (data[0] & 1) RepairChunkCrcs(&file);
    ImageBuffer plain;
    if (DecodePlainPng(file, &plain) == 0) {
        if (!plain.Empty()) std::abort();  // a file left to libpng leaves the picture alone
        return 0;
    }
    ImageBuffer reference;
    if (DecodePngWithLibpng(file, &reference, "fuzz") != 0 || !SamePicture(plain, reference)) std::abort();
    ForgetQuitRequest();
    return 0;
}
