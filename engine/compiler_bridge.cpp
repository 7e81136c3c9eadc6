// Developer mode's hand-over from the script compiler: the two named shared-memory blocks, the
// compiler's process, and the copy of its compiled files into the compiler file list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "base/compiler_exchange.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "engine/startup.h"
#include "files/file_sources.h"
#include "platform/process.h"
#include "platform/shared_memory.h"

namespace {

// Held for the whole exchange so that two engines in developer mode never share the blocks.
constexpr const char* EXCHANGE_LOCK_NAME = "/QUAVENCompilerFileMapObject.lock";
// A larger announcement is taken as a damaged handshake rather than mapped.
constexpr int32_t MAX_DATA_SIZE = 1 << 30;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);

void ShowCommunicationFailure() {
    ShowMessageF("", "%s", SjisText("QUAVENコンパイラとデータ通信が出来ませんでした。"));
}

// Everything the exchange holds, released on every way out.
struct CompilerExchange {
    int lock = -1;
    SharedMemoryBlock handshake;
    SharedMemoryBlock data;
    int compiler = -1;
    ~CompilerExchange() {
        PlatformEndProgram(compiler);  // a compiler left waiting for a block that will never come
        PlatformCloseSharedMemory(&data);
        PlatformCloseSharedMemory(&handshake);
        PlatformReleaseExchangeLock(lock);
    }
};

// The compiler's own failures are its to report; a hand-over it damaged is not, so the author
// learns why the start stopped.
void ReportDamagedHandOver(const char* what) {
    std::fprintf(stderr, "quaven: the script compiler's hand-over is damaged (%s)\n", what);
}

}  // namespace

int TakeCompilerHandOver(const uint8_t* handshake, size_t handshakeSize, int32_t count, const uint8_t* data,
                         size_t dataSize) {
    ClearCompilerFileList();
    // The blocks are shared with another process: what is read comes from a private copy, so
    // nothing can change between a check and the use of what was checked.
    std::vector<uint8_t> copy(HANDSHAKE_SIZE, 0);
    if (handshake) std::memcpy(copy.data(), handshake, std::min(handshakeSize, HANDSHAKE_SIZE));
    if (count > 0 && LoadCompilerFileList(data, dataSize, count) != count) {
        ClearCompilerFileList();
        ReportDamagedHandOver("a file record runs past the data block");
        return 1;
    }
    ByteReader reader(copy.data(), copy.size());
    reader.Seek(OFFSET_SUCCESS);
    if (reader.U8() != 1) {
        ClearCompilerFileList();
        return 1;
    }
    const uint8_t* folder = copy.data() + OFFSET_FOLDER;
    const void* end = std::memchr(folder, 0, HANDSHAKE_SIZE - OFFSET_FOLDER);
    size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - folder) : 0;
    if (!end || length == 0 || length + 2 > PATH_BUFFER_SIZE) {
        ClearCompilerFileList();
        ReportDamagedHandOver("the project folder is not a terminated text");
        return 1;
    }
    std::memcpy(g_paths.projectFolder, folder, length);
    if (g_paths.projectFolder[length - 1] != '/') g_paths.projectFolder[length++] = '/';
    g_paths.projectFolder[length] = '\0';
    return 0;
}

int ExchangeWithScriptCompiler(const std::string& compilerPath) {
    CompilerExchange ex;
    // Another engine's exchange ends on its own (its compiler finishes or its engine ends and
    // the lock with it), so a second start waits for it.
    bool saidWaiting = false;
    while ((ex.lock = PlatformTryExchangeLock(EXCHANGE_LOCK_NAME)) < 0) {
        if (ex.lock == EXCHANGE_LOCK_UNAVAILABLE) {
            ShowCommunicationFailure();
            return -1;
        }
        if (g_quitRequested.load(std::memory_order_relaxed)) return 1;
        if (!saidWaiting) {
            // Otherwise a start that waits looks like one that hangs.
            std::fprintf(stderr, "quaven: waiting for another game's script compiler to finish\n");
            std::fflush(stderr);
            saidWaiting = true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    size_t folderLength = std::strlen(g_paths.gameFolder);
    if (folderLength >= HANDSHAKE_SIZE - OFFSET_FOLDER ||
        !PlatformCreateSharedMemory(HANDSHAKE_BLOCK_NAME, HANDSHAKE_SIZE, true, &ex.handshake)) {
        ShowCommunicationFailure();
        return -1;
    }
    SharedStoreI32(&ex.handshake, OFFSET_VERSION, COMPILER_HANDSHAKE_VERSION);
    std::memcpy(ex.handshake.data + OFFSET_FOLDER, g_paths.gameFolder, folderLength);

    ex.compiler = PlatformStartProgram({compilerPath, "qv"});
    if (ex.compiler < 0) {
        ShowMessageF("", "%s", SjisText("QUAVENコンパイラを起動できませんでした。"));
        return 1;
    }
    // The engine's own tables need nothing from the compiler: build them while it works.
    InitTablesOnce();
    while (SharedLoadI32(ex.handshake, OFFSET_COMPILED) != 1) {
        int status = 0;
        if (PlatformProgramEnded(ex.compiler, &status)) {
            // It may have announced its list just before ending.
            if (SharedLoadI32(ex.handshake, OFFSET_COMPILED) == 1) break;
            ex.compiler = -1;
            return 1;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }

    int32_t count = SharedLoadI32(ex.handshake, OFFSET_FILE_COUNT);
    int32_t dataSize = SharedLoadI32(ex.handshake, OFFSET_DATA_SIZE);
    if (dataSize == 0) dataSize = 16;
    if (count < 0 || dataSize < 0 || dataSize > MAX_DATA_SIZE) {
        ReportDamagedHandOver("file count or data size out of range");
        return 1;
    }
    if (!PlatformCreateSharedMemory(DATA_BLOCK_NAME, static_cast<size_t>(dataSize), true, &ex.data)) {
        ShowCommunicationFailure();
        return -1;
    }
    SharedStoreI32(&ex.handshake, OFFSET_DATA_READY, 1);
    for (;;) {
        if (PlatformProgramEnded(ex.compiler, nullptr)) break;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    ex.compiler = -1;

    return TakeCompilerHandOver(ex.handshake.data, ex.handshake.size, count, ex.data.data, ex.data.size);
}
