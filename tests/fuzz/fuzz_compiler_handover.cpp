// Fuzzes what developer mode takes from the script compiler once it has ended: the handshake
// block (its first 512 bytes, zero-padded; the record count is the one the handshake
// announces) and the data block (the rest). Every record taken must lie inside the data block
// with its name ending there, each must read back through the file lookup as its own bytes, and
// a taken project folder must be a terminated path ending in '/'.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/compiler_exchange.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "engine/startup.h"
#include "files/file_location.h"
#include "files/file_sources.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tools/qvasm/script_compiler.h"

namespace {

// A handshake as our compiler leaves it (qvasm's serve_engine.cpp), followed by its records.
FuzzSeed HandOver(int32_t count, const std::vector<unsigned char>& records, uint8_t success, const std::string& folder) {
    FuzzSeed out(HANDSHAKE_SIZE, 0);
    PutU32LE(&out[OFFSET_COMPILED], 1);
    PutU32LE(&out[OFFSET_DATA_READY], 1);
    out[OFFSET_SUCCESS] = success;
    PutU32LE(&out[OFFSET_FILE_COUNT], uint32_t(count));
    PutU32LE(&out[OFFSET_DATA_SIZE], uint32_t(records.size()));
    PutU32LE(&out[OFFSET_VERSION], uint32_t(COMPILER_HANDSHAKE_VERSION));
    std::memcpy(&out[OFFSET_FOLDER], folder.data(), std::min(folder.size(), HANDSHAKE_SIZE - OFFSET_FOLDER - 1));
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The records of a real compilation by our compiler: two scripts with a project line.
    std::vector<ScriptSource> sources = {
        {"main.qvs", "project width=640, height=480, title=\"Fuzz\", visible=1\nvar int n = 0\nSYSTEM_START:\n"
                     "n = n + 1\ngosub SUB\nend\n"},
        {"sub.qvs", "SUB:\nif n > 2\nn = 0\nendif\nreturn\n"},
    };
    std::vector<unsigned char> records;
    int count = 0;
    std::string error;
    if (!CompileScriptSources(sources, &records, &count, &error)) {
        std::fprintf(stderr, "fuzz seeds: %s\n", error.c_str());
        std::abort();
    }
    PlantFuzzSeeds(argc, argv,
                   {HandOver(count, records, 1, "/tmp/game/project"), HandOver(count, records, 0, ""),
                    HandOver(1, {}, 1, "/tmp/game/"), HandOver(count + 5, records, 1, "p")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> handshake(HANDSHAKE_SIZE, 0);
    std::memcpy(handshake.data(), data, std::min(size, HANDSHAKE_SIZE));
    const uint8_t* block = size > HANDSHAKE_SIZE ? data + HANDSHAKE_SIZE : nullptr;
    const size_t blockSize = size > HANDSHAKE_SIZE ? size - HANDSHAKE_SIZE : 0;
    int32_t count = 0;
    std::memcpy(&count, &handshake[OFFSET_FILE_COUNT], sizeof count);
    g_paths.projectFolder[0] = '\0';

    const int taken = TakeCompilerHandOver(handshake.data(), handshake.size(), count, block, blockSize);

    const std::vector<uint8_t>& copy = g_fileSources.compilerFiles.block;
    if (g_fileSources.compilerFiles.count != int32_t(g_fileSources.compilerFiles.entries.size())) std::abort();
    if (taken != 0 && g_fileSources.compilerFiles.count != 0) std::abort();  // a refused hand-over keeps nothing
    for (const CompilerFileEntry& e : g_fileSources.compilerFiles.entries) {
        const uint8_t* name = reinterpret_cast<const uint8_t*>(e.name);
        if (name < copy.data() || name >= copy.data() + copy.size()) std::abort();
        if (!std::memchr(name, 0, size_t(copy.data() + copy.size() - name))) std::abort();
        if (e.size < 0 || e.data < copy.data() || size_t(e.size) > size_t(copy.data() + copy.size() - e.data))
            std::abort();
        // The first record of that name is the one the lookup finds.
        FileLocation location;
        if (FindInCompilerFiles(&location, e.name) != FILE_SOURCE_COMPILER_LIST) std::abort();
        const CompilerFileEntry& found = g_fileSources.compilerFiles.entries[size_t(location.compilerListIndex)];
        if (ReadFileByName(&location, e.name, 0, 0) != 0 || location.size != found.size ||
            location.data.size() != size_t(found.size) ||
            (found.size > 0 && std::memcmp(location.data.data(), found.data, size_t(found.size)) != 0))
            std::abort();
    }
    if (taken == 0) {
        const size_t length = std::strlen(g_paths.projectFolder);
        if (length == 0 || length + 1 > PATH_BUFFER_SIZE || g_paths.projectFolder[length - 1] != '/') std::abort();
    }
    ClearCompilerFileList();
    ResetProcessFlags();
    g_errorState.errorDialogShown = 0;
    return 0;
}
