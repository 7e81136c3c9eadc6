// What a small file claiming a huge picture costs: a damaged GIF of 59 bytes and a damaged QCG
// of 2 KB, each claiming a picture of about 250 MB, fail without that memory being cleared or
// faulted in beforehand, in the decoders and in a game run by the engine binary (whose peak
// memory is compared with the same game showing a small good picture, in the same test).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/decoders/image_write.h"
#include "image/decoders/decode_gif.h"
#include "image/decoders/decode_qcg.h"
#include "image/image_buffer.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;

void PutLE(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

// A GIF whose screen and first image are 7967 x 7967 and whose file ends in its image data,
// before the trailer.
std::vector<uint8_t> TruncatedHugeGif() {
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    PutLE(&gif, 7967, 2);
    PutLE(&gif, 7967, 2);
    gif.insert(gif.end(), {0x00, 0x00, 0x00});  // no colour table
    gif.push_back(0x2C);
    PutLE(&gif, 0, 2);
    PutLE(&gif, 0, 2);
    PutLE(&gif, 7967, 2);
    PutLE(&gif, 7967, 2);
    gif.push_back(0x00);
    gif.push_back(0x08);  // minimum code size
    gif.push_back(20);    // one sub-block, cut short
    for (int i = 0; i < 20; ++i) gif.push_back(uint8_t(i * 37));
    return gif;
}

// A compressed QCG of 8192 x 8192 whose first part is 2 KB that is no zlib stream.
std::vector<uint8_t> DamagedHugeQcg() {
    std::vector<uint8_t> qcg = {'Q', 'C', 'G', 0};
    PutLE(&qcg, 8192, 4);
    PutLE(&qcg, 8192, 4);
    PutLE(&qcg, 0, 4);
    PutLE(&qcg, QCG_MODE_ZLIB, 4);
    qcg.resize(32, 0);
    PutLE(&qcg, 8192u * 8192u * 2, 4);  // unpacked part 1
    PutLE(&qcg, 2048, 4);               // packed part 1
    qcg.resize(48, 0);
    PutLE(&qcg, 8192u * 8192u * 2, 4);
    PutLE(&qcg, 0, 4);
    qcg.resize(QCG_HEADER_SIZE, 0);
    for (int i = 0; i < 2048; ++i) qcg.push_back(uint8_t(0xFF - (i & 0x3F)));
    return qcg;
}

struct PeakRun {
    int status = -1;
    long peakKib = 0;
    std::string log;
};

// Runs the packed game in folder to its end (at most 120 s) and gives its exit status, its
// peak resident memory and what it printed.
PeakRun RunGame(const std::string& base, const std::string& tag) {
    PeakRun run;
    const std::string log = base + "/" + tag + ".log";
    const pid_t pid = StartInBackground("QUAVEN_PLATFORM=headless QUAVEN_MAX_FRAMES=30 QUAVEN_GAME_DIR='" + base + "/" +
                                            tag + "' XDG_RUNTIME_DIR='" + base + "/run' exec '" + QUAVEN_BINARY + "'",
                                        log);
    EXPECT_GT(pid, 0);
    struct rusage usage {};
    int status = 0;
    const bool ended = WaitUntil([&] { return wait4(pid, &status, WNOHANG, &usage) == pid; }, 120);
    if (!ended) {
        kill(-pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.log = text.str();
    run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKib = usage.ru_maxrss;
    return run;
}

// The decoders themselves: each hostile file fails, and the peak memory of the process that
// decodes it (a child of this test, so that one case's peak does not hide another's) grows by
// far less than the picture it claims. Not in the ThreadSanitizer tree: its allocator clears
// every block it hands out, so the peak there is the allocator's, not the engine's.
TEST(ImageLoadMemory, DecodersFailADamagedHugePictureWithoutPreparingIt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int (*decode)(std::span<const uint8_t>, ImageBuffer*, const char*);
    };
    const Case cases[] = {{"gif", TruncatedHugeGif(), DecodeGifMemory}, {"qcg", DamagedHugeQcg(), DecodeQcgMemory}};
    for (const Case& c : cases) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ImageBuffer image;
            const int result = c.decode(c.bytes, &image, "big");
            _exit(result != 0 && image.pixels == nullptr ? 0 : 1);
        }
        // What the child holds at its start is what this process holds now.
        long startKib = 0;
        {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmRSS:", 0) == 0) startKib = std::stol(line.substr(6));
        }
        struct rusage usage {};
        int status = 0;
        if (!WaitUntil([&] { return wait4(pid, &status, WNOHANG, &usage) == pid; }, 120)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << c.what << ": the decode did not end";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << " did not fail as a damaged file";
        EXPECT_LT(usage.ru_maxrss - startKib, 64 * 1024)
            << c.what << ": peak " << usage.ru_maxrss << " KiB from " << startKib << " KiB";
    }
}

// The engine binary: a game whose script puts the damaged GIF on a layer ends with the load's
// own report, its peak memory near that of the same game with a small good picture.
TEST(ImageLoadMemory, AGameLoadingADamagedHugeGifPeaksNearAGameWithASmallPicture) {
    const std::string base = std::string(QUAVEN_TEST_TMP) + "/image-load-memory-" + std::to_string(getpid());
    fs::remove_all(base);
    fs::create_directories(base + "/run");
    const std::vector<uint8_t> gif = TruncatedHugeGif();
    const std::vector<uint8_t> small(64 * 64 * 4, 0x80);
    for (const std::string variant : {"gif", "reference"}) {
        const bool reference = variant == "reference";
        const std::string project = base + "/project-" + variant;
        fs::create_directories(project);
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(std::string("project width=320, height=240, title=\"big\", visible=1\n"
                                                      "SYSTEM_START:\n"
                                                      "  layer path=\"bg\", image=\"") +
                                              (reference ? "small.png" : "big.gif") +
                                              "\", order=1\n"
                                              "  loop\n"
                                              "    wait frames=1\n"
                                              "  endloop\n",
                                          project, &error))
            << error;
        if (reference) {
            ASSERT_TRUE(WritePngFile((project + "/small.png").c_str(), small.data(), 64, 64, 64 * 4));
        } else {
            std::ofstream out(project + "/big.gif", std::ios::binary);
            out.write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
        }
        fs::create_directories(base + "/" + variant);
        ASSERT_TRUE(PackFolder(project, base + "/" + variant + "/data.qpf"));
    }
    const PeakRun reference = RunGame(base, "reference");
    ASSERT_EQ(reference.status, 0) << reference.log;
    const PeakRun hostile = RunGame(base, "gif");
    EXPECT_NE(hostile.log.find("100215"), std::string::npos) << hostile.log;
    EXPECT_NE(hostile.status, -1) << "the run did not end: " << hostile.log;
    // About 250 MB were made ready before; now the run peaks within 64 MB of the reference.
    EXPECT_LT(hostile.peakKib - reference.peakKib, 64 * 1024)
        << "peak " << hostile.peakKib << " KiB against " << reference.peakKib << " KiB";
    if (!::testing::Test::HasFailure()) fs::remove_all(base);
}

}  // namespace
