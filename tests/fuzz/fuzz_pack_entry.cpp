// Fuzzes the entry reader: a well-formed pack of one entry "e" whose compression, sizes,
// checksum, stored bytes and recovery record all come from the input, so verification, repair
// and inflation see every kind of damage.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/murmur_hash.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "files/pack_entry.h"
#include "files/appended_pack.h"
#include "files/pack_index.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace {

// Compression flag, size, stored size, checksum and the stored bytes, as the target reads them.
FuzzSeed EntrySeed(uint8_t compression, const std::vector<uint8_t>& data, uint32_t size, bool record) {
    FuzzSeed seed(13, 0);
    seed[0] = compression;
    PutU32LE(&seed[1], size);
    PutU32LE(&seed[5], uint32_t(data.size()));
    // The checksum covers the stored bytes, so for a compressed entry it is taken over the packed
    // form, not the inflated text.
    PutU32LE(&seed[9], MurmurHash2(data.data(), data.size()));
    seed.insert(seed.end(), data.begin(), data.end());
    // Without a record these eight bytes stay zero, giving a block size and a block count of 0.
    std::vector<uint8_t> tail(8, 0);
    if (record) {
        // Rounds up so a short last block counts too: 2500 bytes give 3 blocks, the last holding
        // 452 bytes.
        const size_t blocks = (data.size() + 1023) / 1024;
        PutU32LE(tail.data(), 1024);
        PutU32LE(tail.data() + 4, uint32_t(blocks));
        std::vector<uint8_t> parity(1024, 0);
        for (size_t k = 0; k < blocks; ++k) {
            const size_t len = std::min<size_t>(1024, data.size() - k * 1024);
            // Only the low 16 bits of each block's CRC-32 are kept, low byte first.
            const uint16_t crc = uint16_t(Crc32(data.data() + k * 1024, len));
            tail.push_back(uint8_t(crc));
            tail.push_back(uint8_t(crc >> 8));
            // A short last block counts as padded with zeros, so XORing the parity with all the
            // other blocks gives back any single lost one.
            for (size_t j = 0; j < len; ++j) parity[j] ^= data[k * 1024 + j];
        }
        tail.insert(tail.end(), parity.begin(), parity.end());
    }
    seed.insert(seed.end(), tail.begin(), tail.end());
    return seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::vector<uint8_t> text(2500);
    // The shifted term moves the pattern on by 32 from one 1024-byte block to the next, so no two
    // blocks of the text are equal.
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i * 7 + (i >> 5));
    std::vector<uint8_t> packed(compressBound(uLong(text.size())));
    // Goes in as the room available and comes back as the length written, which the resize then
    // cuts the buffer to.
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, text.data(), uLong(text.size()));
    packed.resize(packedSize);
    PlantFuzzSeeds(argc, argv,
                   {EntrySeed(0, {'h', 'i'}, 2, false), EntrySeed(0, text, uint32_t(text.size()), true),
                    EntrySeed(1, packed, uint32_t(text.size()), false), EntrySeed(1, packed, uint32_t(text.size()), true)});
    return 0;
}

static std::string folder;

static void RemoveFolder() { std::filesystem::remove_all(folder); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The 13 header bytes are read unconditionally below; an input of exactly 13 gives an entry
    // with no bytes behind it.
    if (size < 13) return 0;
    if (folder.empty()) {
        char pattern[] = "/tmp/quaven_fuzz_entry_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        folder = pattern;
        std::atexit(RemoveFolder);
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
    }
    // Name hash, name length, a one-letter name and 22 bytes of fixed fields: 28 in all, so the
    // stored bytes start at 32 + 28 = 60.
    const uint32_t dirSize = 4 + 1 + 1 + 22;
    std::vector<uint8_t> pack(32 + dirSize, 0);
    std::memcpy(pack.data(), "QPF\0", 4);
    PutU32LE(pack.data() + 4, 493);
    PutU32LE(pack.data() + 8, 1);
    PutU32LE(pack.data() + 12, dirSize);
    uint8_t* entry = pack.data() + 32;
    PutU32LE(entry, MurmurHash2("e", 1));
    // The length goes through the name length table and is then complemented, and the name byte
    // below is complemented as well.
    entry[4] = uint8_t(255 - g_packNameLengthTable[1]);
    entry[5] = uint8_t(~uint8_t('e'));
    entry[6] = 0;                        // type
    entry[7] = data[0] & 1;              // compression
    // The sizes and checksum are copied unchecked, so they may disagree with the bytes that really
    // follow.
    std::memcpy(entry + 8, data + 1, 4);  // size
    std::memcpy(entry + 12, data + 5, 4);  // stored size
    PutU64LE(entry + 16, 32 + dirSize);   // the stored bytes follow the directory
    std::memcpy(entry + 24, data + 9, 4);  // checksum
    pack.insert(pack.end(), data + 13, data + size);

    std::FILE* f = std::fopen((folder + "/data.qpf").c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(pack.data(), 1, pack.size(), f);
    std::fclose(f);

    if (OpenFileSources(g_paths.gameFolder, AppendedPack{}) != 0) std::abort();  // the directory is well formed
    FileLocation location;
    int r = ReadFileByName(&location, "e", 1, 1);
    // A successful read must report the size it delivered, and a failed one must leave no data
    // behind.
    if (r == 0 && location.size != int32_t(location.data.size())) std::abort();
    if (r != 0 && !location.data.empty()) std::abort();
    // These globals outlive the call, so they are cleared to keep one input's failure from
    // affecting the next.
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
    return 0;
}
