// The engine binary run headless on a packed game with QUAVEN_AUDIO_OUT: the sound thread
// starts with the platform, its silent "ROOT" sound plays, and the whole mix reaches the WAV
// file as 16-bit stereo at 44100 Hz, as long as the run lasted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "tools/qvasm/assembler.h"

namespace {

namespace fs = std::filesystem;

TEST(SoundProcess, HeadlessRunWritesItsMixToTheCaptureFile) {
    const std::string base = std::string(QUAVEN_TEST_TMP) + "/sound-process-" + std::to_string(getpid());
    fs::remove_all(base);
    fs::create_directories(base + "/game");
    fs::create_directories(base + "/run");
    AssembledProject project;
    std::string error;
    ASSERT_TRUE(AssembleProject("project width=320, height=240, title=\"sound\", visible=1\n"
                                "SYSTEM_START:\nloop\nwait frames=1\nendloop\n",
                                &project, &error))
        << error;
    ASSERT_TRUE(WriteProjectFiles(project, base + "/project"));
    std::string pack = std::string(QUAVEN_QPACK) + " pack " + base + "/project " + base + "/game/data.qpf";
    ASSERT_EQ(std::system(pack.c_str()), 0) << pack;

    const std::string wav = base + "/out.wav";
    std::string command = "QUAVEN_PLATFORM=headless QUAVEN_MAX_FRAMES=30 QUAVEN_GAME_DIR=" + base + "/game" +
                          " XDG_RUNTIME_DIR=" + base + "/run QUAVEN_AUDIO_OUT=" + wav + " " + QUAVEN_BINARY +
                          " 2>" + base + "/err.txt";
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::ifstream in(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 44u);
    ByteReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.U32BE(), 0x52494646u);  // RIFF
    EXPECT_EQ(r.U32(), bytes.size() - 8);
    EXPECT_EQ(r.U32BE(), 0x57415645u);  // WAVE
    r.Seek(22);
    EXPECT_EQ(r.U16(), 2);
    EXPECT_EQ(r.U32(), 44100u);
    r.Seek(40);
    const uint32_t data = r.U32();
    EXPECT_EQ(data, bytes.size() - 44);
    // Thirty frames at 60 per second: at least most of half a second, at most the whole run.
    const double played = data / 4 / 44100.0;
    EXPECT_GE(played, 0.3);
    EXPECT_LE(played, seconds + 0.05);
    // Only the silent "ROOT" sound plays: every sample is zero.
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) ASSERT_EQ(bytes[i] | bytes[i + 1], 0) << i;
    fs::remove_all(base);
}

}  // namespace
