// Fuzzes the pack scan and index build with an arbitrary file as the one pack of a game folder,
// then reads every entry the index took: nothing may crash, read out of bounds or hand out a
// buffer whose size disagrees with its bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "files/appended_pack.h"
#include "files/pack_index.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/test_files_util.h"

using namespace files_test;

// Builds three packs for the corpus: one with a single stored entry, one that mixes a stored
// entry, an entry with a record and a compressed entry, and one with no entries, so the fuzzer
// starts from the main entry shapes and from an empty index.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::vector<uint8_t> text(3000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t('a' + i % 26);
    // compressBound gives the worst-case size for 3000 bytes. compress then overwrites packedSize
    // with the length really written, and the resize drops the unused tail.
    std::vector<uint8_t> packed(compressBound(uLong(text.size())));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, text.data(), uLong(text.size()));
    packed.resize(packedSize);
    RawEntry stored{"a.txt", {'h', 'e', 'l', 'l', 'o'}};
    RawEntry withRecord{"sub\\b.bmp", Noise(2100, 7)};
    withRecord.record = true;
    RawEntry compressed{"c.png", packed};
    compressed.compression = 1;
    // The entry declares 3000 bytes, the unpacked length, although its data holds only the shorter
    // packed bytes.
    compressed.sizeOverride = int64_t(text.size());
    PlantFuzzSeeds(argc, argv, {RawPack({stored}), RawPack({stored, withRecord, compressed}), RawPack({})});
    return 0;
}

static std::string folder;

static void RemoveFolder() { std::filesystem::remove_all(folder); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (folder.empty()) {
        char pattern[] = "/tmp/quaven_fuzz_index_XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array,
        // not a string literal.
        if (!mkdtemp(pattern)) std::abort();
        folder = pattern;
        // Registered after the static folder string was constructed, so the handler runs before
        // that string is destroyed.
        std::atexit(RemoveFolder);
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
    }
    std::string path = folder + "/data.qpf";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    // An empty input still leaves a zero-length pack, because opening with "wb" has already
    // truncated the previous one.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    if (OpenFileSources(g_paths.gameFolder, AppendedPack{}) == 0) {
        int32_t tried = 0;
        // Entries skipped by continue count towards the 64 as well, which bounds the work when a
        // damaged pack lists very many entries.
        for (int32_t e = 0; e < g_packIndex.entryTotal && tried < 64; ++e, ++tried) {
            PackStream stream;
            if (OpenPackStream(&stream, g_packIndex.packPaths[g_packIndex.packNumbers[e]]) != 0) continue;
            std::string name;
            uint8_t type = 0;
            int64_t after = 0;
            if (!ReadPackEntryName(&stream, g_packIndex.positions[e], &name, &type, &after)) continue;
            ClosePackStream(&stream);
            FileLocation location;
            name.push_back('\0');
            // A failed lookup or read is an acceptable result for damaged data. Only a read that
            // reports success with a size unlike its byte count aborts, which the fuzzer records
            // as a crash.
            if (FindInPackIndex(&location, name.c_str()) == FILE_SOURCE_PACK &&
                ReadFromPack(&location, name.c_str()) == 0 && location.size != int32_t(location.data.size()))
                std::abort();
        }
    }
    // Errors raised by this input would otherwise carry over and change how the next one runs.
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
    return 0;
}
