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

#include "core/byte_reader.h"
#include "core/engine_state.h"
#include "core/error_report.h"
#include "core/murmur_hash.h"
#include "core/paths.h"
#include "files/file_location.h"
#include "files/pack_index.h"

static std::string g_folder;

static void RemoveFolder() { std::filesystem::remove_all(g_folder); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 13) return 0;
    if (g_folder.empty()) {
        char pattern[] = "/tmp/quaven_fuzz_entry_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        g_folder = pattern;
        std::atexit(RemoveFolder);
        std::snprintf(g_gameFolder, sizeof g_gameFolder, "%s/", g_folder.c_str());
        BuildPackLengthTable();
    }
    const uint32_t dirSize = 4 + 1 + 1 + 22;
    std::vector<uint8_t> pack(32 + dirSize, 0);
    std::memcpy(pack.data(), "QPF\0", 4);
    PutU32LE(pack.data() + 4, 493);
    PutU32LE(pack.data() + 8, 1);
    PutU32LE(pack.data() + 12, dirSize);
    uint8_t* entry = pack.data() + 32;
    PutU32LE(entry, MurmurHash2("e", 1));
    entry[4] = uint8_t(255 - g_packNameLengthTable[1]);
    entry[5] = uint8_t(~uint8_t('e'));
    entry[6] = 0;                        // type
    entry[7] = data[0] & 1;              // compression
    std::memcpy(entry + 8, data + 1, 4);  // size
    std::memcpy(entry + 12, data + 5, 4);  // stored size
    PutU64LE(entry + 16, 32 + dirSize);   // the stored bytes follow the directory
    std::memcpy(entry + 24, data + 9, 4);  // checksum
    pack.insert(pack.end(), data + 13, data + size);

    std::FILE* f = std::fopen((g_folder + "/data.qpf").c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(pack.data(), 1, pack.size(), f);
    std::fclose(f);

    g_packsAppended = 0;
    if (BuildPackIndex() != 0) std::abort();  // the directory is well formed
    FileLocation location;
    int r = ReadFileByName(&location, "e", 1, 1);
    if (r == 0 && location.size != int32_t(location.data.size())) std::abort();
    if (r != 0 && !location.data.empty()) std::abort();
    g_quitRequested = 0;
    g_fatalErrorReported = 0;
    g_errorDialogShown = 0;
    return 0;
}
