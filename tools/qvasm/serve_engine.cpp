// qvasm as the script compiler: reads the game folder from the engine's handshake block, compiles
// its sources, and hands the compiled files over through the data block the engine creates. Only
// blocks of the user's own are used (owned by the effective user, writable by nobody else).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/compiler_exchange.h"
#include "base/error_codes.h"
#include "platform/shared_memory.h"
#include "tools/qvasm/script_compiler.h"

namespace {

// A block that is not the user's own may have been planted by another user to learn what this
// user compiles (or to feed it a folder to compile): it is named and left alone.
int RefuseForeignBlock(const char* name) {
    std::fprintf(stderr,
                 "qvasm: %06d the shared-memory block %s belongs to another user or others may write it; "
                 "nothing is compiled\n",
                 ERR_EXCHANGE_NOT_OWN, PlatformSharedMemoryPath(name).c_str());
    return 3;
}

}  // namespace

int ServeEngineAsScriptCompiler() {
    SharedMemoryBlock handshake;
    SharedMemoryResult opened = PlatformOpenSharedMemory(HANDSHAKE_BLOCK_NAME, &handshake);
    if (opened == SHARED_MEMORY_NOT_OWN) return RefuseForeignBlock(HANDSHAKE_BLOCK_NAME);
    if (opened != SHARED_MEMORY_OK || handshake.size < HANDSHAKE_SIZE ||
        SharedLoadI32(handshake, OFFSET_VERSION) != COMPILER_HANDSHAKE_VERSION) {
        std::fprintf(stderr, "qvasm: no engine waits for a compiler (start the game instead)\n");
        PlatformCloseSharedMemory(&handshake);
        return 2;
    }
    const char* folderText = reinterpret_cast<const char*>(handshake.data + OFFSET_FOLDER);
    const void* end = std::memchr(folderText, 0, HANDSHAKE_SIZE - OFFSET_FOLDER);
    std::string folder = end ? std::string(folderText, static_cast<const char*>(end)) : std::string();

    std::vector<unsigned char> records;
    int count = 0;
    std::string error;
    bool compiled = !folder.empty() && CompileScriptSources(ReadScriptSources(folder), &records, &count, &error);
    if (folder.empty()) error = "the engine named no game folder";
    if (!compiled) {
        std::fprintf(stderr, "qvasm: %s\n", error.c_str());
        handshake.data[OFFSET_SUCCESS] = 0;
        SharedStoreI32(&handshake, OFFSET_COMPILED, 1);
        PlatformCloseSharedMemory(&handshake);
        return 1;
    }
    SharedStoreI32(&handshake, OFFSET_FILE_COUNT, count);
    SharedStoreI32(&handshake, OFFSET_DATA_SIZE, static_cast<int32_t>(records.size()));
    handshake.data[OFFSET_SUCCESS] = 1;  // the project folder is the game folder, left as it is
    SharedStoreI32(&handshake, OFFSET_COMPILED, 1);

    // The engine that started us creates the data block; it is gone when we are re-parented.
    pid_t engine = getppid();
    while (SharedLoadI32(handshake, OFFSET_DATA_READY) != 1) {
        if (getppid() != engine) {
            PlatformCloseSharedMemory(&handshake);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SharedMemoryBlock data;
    int status = 0;
    opened = PlatformOpenSharedMemory(DATA_BLOCK_NAME, &data);
    if (opened == SHARED_MEMORY_NOT_OWN) {
        status = RefuseForeignBlock(DATA_BLOCK_NAME);
    } else if (opened != SHARED_MEMORY_OK || data.size < records.size()) {
        std::fprintf(stderr, "qvasm: the engine's data block is missing or too small\n");
        status = 1;
    } else {
        std::memcpy(data.data, records.data(), records.size());
    }
    PlatformCloseSharedMemory(&data);
    PlatformCloseSharedMemory(&handshake);
    return status;
}
