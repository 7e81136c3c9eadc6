// Developer mode's hand-over from the script compiler: the two named shared-memory blocks, the
// compiler's process, and the copy of its compiled files into the compiler file list. The names
// are predictable and the shm folder is the whole machine's, so the lock and the blocks are used
// only when they are the user's own, a wait for another exchange has an end, and the project
// folder the compiler writes back is checked before the engine moves into it.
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
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "engine/startup.h"
#include "files/file_sources.h"
#include "platform/file_names.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/text_codec.h"

namespace {

// A larger announcement is taken as a damaged handshake rather than mapped.
constexpr int32_t MAX_DATA_SIZE = 1 << 30;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
// How long a start waits for another engine's exchange before it gives up.
constexpr int EXCHANGE_LOCK_WAIT_MS = 60000;

void ShowCommunicationFailure() {
    ShowMessageF("", "%s", SjisText("QUAVENコンパイラとデータ通信が出来ませんでした。"));
}

// A quit asked for (a signal) while the compiler runs or is waited for ends the start through
// the normal quit path: the user stopped it, not the compiler. A fatal report also asks for a
// quit, but its own code already says why the start stopped.
bool QuitAsked() {
    return g_process.quitRequested.load(std::memory_order_relaxed) != 0 && !g_process.fatalErrorReported;
}

// Waits one poll interval for the compiler: its end and a termination signal end the wait at
// once; the interval lets a quit asked for any other way be seen.
ProgramWait AwaitCompiler(int compiler) {
    return PlatformAwaitProgram(compiler, static_cast<int>(POLL_INTERVAL.count()), nullptr);
}

// A shared object that is not the user's own is named as the system names it.
void ReportForeignObject(const char* name) {
    ReportErrorFmt(ERR_EXCHANGE_NOT_OWN, 1, Utf8ToCp932(PlatformSharedMemoryPath(name)));
}

// Creates one of the two blocks: 0, or the exchange's result after saying why not.
int CreateBlock(const char* name, size_t size, SharedMemoryBlock* block) {
    SharedMemoryResult r = PlatformCreateSharedMemory(name, size, true, block);
    if (r == SHARED_MEMORY_OK) return 0;
    if (r == SHARED_MEMORY_NOT_OWN) ReportForeignObject(name);
    else ShowCommunicationFailure();
    return -1;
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

// The project folder the compiler wrote back, a native path (relative ones lie in the game
// folder, as they would from the working folder the compiler was started in): taken into
// GamePathsView().projectFolder, absolute and ending in '/', only when it names an existing folder and
// fits. False leaves GamePathsView().projectFolder as it was.
bool AcceptProjectFolder(const char* text) {
    std::string path = text[0] == '/' ? std::string(text) : std::string(GamePathsView().gameFolder) + text;
    // A relative folder is found in the game folder whatever its case, as every game name is.
    if (text[0] != '/' && NativePathKind(path) != NATIVE_FOLDER &&
        ResolveNativeName(GamePathsView().gameFolder, text, &path) != NATIVE_FOLDER)
        return false;
    if (NativePathKind(path) != NATIVE_FOLDER) return false;
    path = NativeAbsolutePath(path);
    if (path.empty() || path[0] != '/') return false;
    if (path.back() != '/') path += '/';
    if (path.size() + 1 > PATH_BUFFER_SIZE) return false;
    SetGamePath(&GamePaths::projectFolder, path.c_str());
    return true;
}

}  // namespace

int WaitForExchangeLock(int maxWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    bool saidWaiting = false;
    for (;;) {
        int lock = PlatformTryExchangeLock(EXCHANGE_LOCK_OBJECT_NAME);
        if (lock >= 0) return lock;
        if (lock == EXCHANGE_LOCK_NOT_OWN) {
            ReportForeignObject(EXCHANGE_LOCK_OBJECT_NAME);
            return lock;
        }
        if (lock == EXCHANGE_LOCK_UNAVAILABLE) {
            ShowCommunicationFailure();
            return lock;
        }
        if (QuitRequested()) return lock;
        // Another engine's exchange normally ends within seconds (its compiler finishes, or its
        // engine ends and the lock with it); one that does not is not waited for without end.
        if (std::chrono::steady_clock::now() >= deadline) {
            ReportErrorFmt(ERR_EXCHANGE_LOCK_TIMEOUT, 1, maxWaitMs / 1000);
            return lock;
        }
        if (!saidWaiting) {
            // Otherwise a start that waits looks like one that hangs.
            std::fprintf(stderr, "quaven: waiting for another game's script compiler to finish\n");
            std::fflush(stderr);
            saidWaiting = true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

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
    const char* folder = reinterpret_cast<const char*>(copy.data() + OFFSET_FOLDER);
    const void* end = std::memchr(folder, 0, HANDSHAKE_SIZE - OFFSET_FOLDER);
    if (!end || end == folder) {
        ClearCompilerFileList();
        ReportDamagedHandOver("the project folder is not a terminated text");
        // What the block holds is shown cut short: it is no name to follow.
        ReportErrorFmt(ERR_PROJECT_FOLDER_REFUSED, 1,
                       Utf8ToCp932(std::string(folder, strnlen(folder, 64)) + (end ? "" : "...")));
        return 1;
    }
    if (!AcceptProjectFolder(folder)) {
        ClearCompilerFileList();
        ReportDamagedHandOver("the project folder is no folder");
        ReportErrorFmt(ERR_PROJECT_FOLDER_REFUSED, 1, Utf8ToCp932(folder));
        return 1;
    }
    return 0;
}

int ExchangeWithScriptCompiler(const std::string& compilerPath) {
    CompilerExchange ex;
    ex.lock = WaitForExchangeLock(EXCHANGE_LOCK_WAIT_MS);
    if (ex.lock < 0 && QuitAsked()) return EXCHANGE_QUIT;
    if (ex.lock < 0) return ex.lock == EXCHANGE_LOCK_BUSY ? 1 : EXCHANGE_FAILED;
    size_t folderLength = std::strlen(GamePathsView().gameFolder);
    if (folderLength >= HANDSHAKE_SIZE - OFFSET_FOLDER) {
        ShowCommunicationFailure();
        return EXCHANGE_FAILED;
    }
    if (CreateBlock(HANDSHAKE_BLOCK_NAME, HANDSHAKE_SIZE, &ex.handshake) != 0) return EXCHANGE_FAILED;
    SharedStoreI32(&ex.handshake, OFFSET_VERSION, COMPILER_HANDSHAKE_VERSION);
    std::memcpy(ex.handshake.data + OFFSET_FOLDER, GamePathsView().gameFolder, folderLength);

    ex.compiler = PlatformStartProgram({compilerPath, "qv"});
    if (ex.compiler < 0) {
        ShowMessageF("", "%s", SjisText("QUAVENコンパイラを起動できませんでした。"));
        return 1;
    }
    // The engine's own tables need nothing from the compiler: build them while it works.
    InitTablesOnce();
    // Both waits for the compiler end at once on a termination signal (the compiler is ended on
    // the way out); the announcement itself is only seen by looking at the block again.
    while (SharedLoadI32(ex.handshake, OFFSET_COMPILED) != 1) {
        if (QuitAsked()) return EXCHANGE_QUIT;
        const ProgramWait wait = AwaitCompiler(ex.compiler);
        if (wait == ProgramWait::TERMINATION) return QuitAsked() ? EXCHANGE_QUIT : 1;
        if (wait == ProgramWait::ENDED) {
            ex.compiler = -1;
            // It may have announced its list just before ending.
            if (SharedLoadI32(ex.handshake, OFFSET_COMPILED) == 1) break;
            return 1;
        }
    }

    int32_t count = SharedLoadI32(ex.handshake, OFFSET_FILE_COUNT);
    int32_t dataSize = SharedLoadI32(ex.handshake, OFFSET_DATA_SIZE);
    if (dataSize == 0) dataSize = 16;
    if (count < 0 || dataSize < 0 || dataSize > MAX_DATA_SIZE) {
        ReportDamagedHandOver("file count or data size out of range");
        return 1;
    }
    if (CreateBlock(DATA_BLOCK_NAME, static_cast<size_t>(dataSize), &ex.data) != 0) return EXCHANGE_FAILED;
    SharedStoreI32(&ex.handshake, OFFSET_DATA_READY, 1);
    while (ex.compiler >= 0) {
        if (QuitAsked()) return EXCHANGE_QUIT;
        const ProgramWait wait = AwaitCompiler(ex.compiler);
        if (wait == ProgramWait::TERMINATION) return QuitAsked() ? EXCHANGE_QUIT : 1;
        if (wait == ProgramWait::ENDED) ex.compiler = -1;
    }

    return TakeCompilerHandOver(ex.handshake.data, ex.handshake.size, count, ex.data.data, ex.data.size);
}
