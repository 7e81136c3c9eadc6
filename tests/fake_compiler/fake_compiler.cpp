// A stand-in for the script compiler in the engine's developer-mode tests: it plays the
// compiler's side of the shared-memory hand-over, well or badly as QUAVEN_FAKE_COMPILER_MODE asks:
//   early    ends before announcing anything
//   fail     announces no files and reports failure
//   nofiles  announces 0 files and success
//   size0    announces one small file in a data size of 0 (checks the block is 16 bytes)
//   walk     one record whose name length walks past the block
//   noterm   the project folder text fills the block without a terminator
//   good     a tiny compiled project, the project folder set to GAME/proj/
//   sources  the game folder's *.qvs compiled as qvasm does, the project folder set to "proj"
//            (relative: it lies in the game folder)
//   nofolder as good, but the project folder names GAME/missing/, which does not exist
//   gate     as nofiles, but first waits for the file QUAVEN_FAKE_COMPILER_GATE to appear (and
//            says so by creating GATE.waiting); with QUAVEN_FAKE_COMPILER_REFUSE_CLOSED set it
//            reports failure instead when the gate is still closed
//   linger   as nofiles, but once its files are handed over it says so (GATE.waiting, holding
//            its process id) and waits for the gate before it ends, ignoring SIGTERM meanwhile
//            (a compiler that does not answer the request to end)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_memory.h"
#include "tools/qvasm/script_compiler.h"

namespace {

void PutI32(std::vector<unsigned char>* out, int32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
}

bool WaitForDataBlock(const SharedMemoryBlock& handshake) {
    pid_t engine = getppid();
    while (SharedLoadI32(handshake, 4) != 1) {
        if (getppid() != engine) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "qv") != 0) return 10;
    const char* modeText = std::getenv("QUAVEN_FAKE_COMPILER_MODE");
    std::string mode = modeText ? modeText : "";
    if (mode == "early") return 3;
    SharedMemoryBlock handshake;
    if (PlatformOpenSharedMemory("/QUAVENCompilerFileMapObject", &handshake) != SHARED_MEMORY_OK || handshake.size != 512 ||
        SharedLoadI32(handshake, 128) != 493)
        return 11;
    std::string gameFolder(reinterpret_cast<const char*>(handshake.data + 132));

    std::vector<unsigned char> records;
    int32_t count = 0, announcedSize = 0;
    uint8_t success = 1;
    if (mode == "fail") {
        success = 2;
    } else if (mode == "size0") {
        count = 1;
        PutI32(&records, 6);
        records.insert(records.end(), {'x', '.', 'b', 'i', 'n', 0});
        PutI32(&records, 0);
    } else if (mode == "walk") {
        count = 1;
        PutI32(&records, 1000);
        records.insert(records.end(), {'q', 'v', 0, 0});
        PutI32(&records, 0);
        announcedSize = static_cast<int32_t>(records.size());
    } else if (mode == "noterm") {
        std::memset(handshake.data + 132, 'a', 512 - 132);
    } else if (mode == "sources") {
        int compiled = 0;
        std::string error;
        if (!CompileScriptSources(ReadScriptSources(gameFolder), &records, &compiled, &error)) return 12;
        count = compiled;
        announcedSize = static_cast<int32_t>(records.size());
        std::memset(handshake.data + 132, 0, 512 - 132);
        std::memcpy(handshake.data + 132, "proj", 4);
    } else if (mode == "good" || mode == "nofolder") {
        const char* source =
            "project width=320, height=200, title=\"fake\", visible=1\n"
            "SYSTEM_START:\n"
            "loop\n"
            "wait frames=1\n"
            "endloop\n";
        int compiled = 0;
        std::string error;
        if (!CompileScriptSources({{"fake.qvs", source}}, &records, &compiled, &error)) return 12;
        count = compiled;
        announcedSize = static_cast<int32_t>(records.size());
        std::string project = gameFolder + (mode == "good" ? "proj/" : "missing/");
        std::memset(handshake.data + 132, 0, 512 - 132);
        std::memcpy(handshake.data + 132, project.data(), project.size());
    } else if (mode == "gate") {
        const char* gateText = std::getenv("QUAVEN_FAKE_COMPILER_GATE");
        std::string gate = gateText ? gateText : "";
        if (std::getenv("QUAVEN_FAKE_COMPILER_REFUSE_CLOSED")) {
            if (access(gate.c_str(), F_OK) != 0) success = 2;
        } else {
            if (FILE* f = std::fopen((gate + ".waiting").c_str(), "w")) std::fclose(f);
            pid_t engine = getppid();
            while (access(gate.c_str(), F_OK) != 0) {
                if (getppid() != engine) return 17;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    } else if (mode != "nofiles" && mode != "linger") {
        return 13;
    }
    SharedStoreI32(&handshake, 16, count);
    SharedStoreI32(&handshake, 20, announcedSize);
    SharedStoreI32(&handshake, 0, 1);
    if (!WaitForDataBlock(handshake)) return 14;
    SharedMemoryBlock data;
    if (PlatformOpenSharedMemory("/QUAVENCompilerFileMapObject2", &data) != SHARED_MEMORY_OK) return 15;
    if (mode == "size0" && data.size != 16) success = 0;
    if (data.size < records.size()) return 16;
    if (!records.empty()) std::memcpy(data.data, records.data(), records.size());
    handshake.data[12] = success;
    PlatformCloseSharedMemory(&data);
    PlatformCloseSharedMemory(&handshake);
    if (mode == "linger") {
        ::signal(SIGTERM, SIG_IGN);
        const char* gateText = std::getenv("QUAVEN_FAKE_COMPILER_GATE");
        const std::string gate = gateText ? gateText : "";
        if (FILE* f = std::fopen((gate + ".part").c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
            std::rename((gate + ".part").c_str(), (gate + ".waiting").c_str());
        }
        const pid_t engine = getppid();
        while (access(gate.c_str(), F_OK) != 0) {
            if (getppid() != engine) return 17;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return 0;
}
