// The engine binary run headless on a packed game that shows a picture and then plays a movie
// made here over part of it: the exit picture (QUAVEN_SCREENSHOT) has the clip's colour in the
// movie rectangle and the game's picture around it, and the capture file (QUAVEN_AUDIO_OUT)
// holds the clip's tone at the level the script's volume gives.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "engine/entry.h"
#include "tests/test_game_pack.h"
#include "tests/test_movie_clips.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;
using namespace movietest;

constexpr uint32_t BACKGROUND = 0x3060A0;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(MovieProcess, HeadlessRunShowsTheClipInItsRectangleAndRecordsItsSound) {
    const std::string base = std::string(QUAVEN_TEST_TMP) + "/movie-process-" + std::to_string(getpid());
    fs::remove_all(base);
    fs::create_directories(base + "/project");
    fs::create_directories(base + "/run");
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(R"(project width=320, height=240, title="movie", visible=1
SYSTEM_START:
  layer path="bg", image="bg.png", order=1
  wait frames=2
  movie file="movie/op.mpg", play=1, x=80, y=60, width=160, height=120, volume=128
  loop
    wait frames=1
  endloop
)",
                                      base + "/project", &error))
        << error;
    std::vector<uint8_t> bg(320 * 240 * 4);
    for (size_t i = 0; i < bg.size(); i += 4) {
        bg[i] = BACKGROUND & 255;
        bg[i + 1] = (BACKGROUND >> 8) & 255;
        bg[i + 2] = BACKGROUND >> 16;
        bg[i + 3] = 255;
    }
    ASSERT_TRUE(WritePngFile((base + "/project/bg.png").c_str(), bg.data(), 320, 240, 320 * 4));
    fs::create_directories(base + "/game");
    ASSERT_TRUE(PackFolder(base + "/project", base + "/game/data.qpf"));
    // Movies are files beside the packs, as the game's authors ship them.
    WriteBytes(base + "/game/movie/op.mpg", Clip(1, Runs({{RED, 100}}), true, 10000));

    // The movie starts once the movie module has loaded (FFmpeg's libraries load while frames go
    // on), so the run is ended (as a desktop ends a program) once a third of a second of the
    // clip's sound has been mixed, rather than after a fixed number of frames.
    const std::string shot = base + "/shot.png", wav = base + "/out.wav";
    const std::string command = "QUAVEN_PLATFORM=headless QUAVEN_GAME_DIR=" + base + "/game" + " XDG_RUNTIME_DIR=" + base +
                                "/run QUAVEN_SCREENSHOT=" + shot + " QUAVEN_AUDIO_OUT=" + wav + " exec " + QUAVEN_BINARY;
    {
        ChildProcess engine(StartInBackground(command, base + "/err.txt"));
        ASSERT_GT(engine.Id(), 0);
        auto heardLongEnough = [&] {
            std::ifstream in(wav, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            size_t firstSound = 44;
            while (firstSound + 1 < bytes.size() && bytes[firstSound] == 0 && bytes[firstSound + 1] == 0) firstSound += 2;
            // 0.35 s of 16-bit stereo after the first sound (a little over what is checked below)
            return firstSound + 1 < bytes.size() && bytes.size() - firstSound > 4u * 44100 * 35 / 100;
        };
        ASSERT_TRUE(WaitUntil([&] { return heardLongEnough() || engine.Ended(); }, 60)) << command;
        ASSERT_FALSE(engine.Ended()) << "the engine ended before the clip was heard";
        kill(engine.Id(), SIGTERM);
        ASSERT_EQ(engine.Wait(60), 0) << command;
    }

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str()));
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> picture(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, picture.data(), 0, nullptr));
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 240u);
    auto at = [&](int x, int y) { return picture.data() + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4; };
    for (auto [x, y] : {std::pair{80, 60}, {239, 179}, {160, 120}}) EXPECT_TRUE(Near(at(x, y), RED)) << x << "," << y << " " << Hex(at(x, y));
    for (auto [x, y] : {std::pair{79, 60}, {240, 179}, {160, 59}, {160, 180}, {5, 5}, {315, 235}})
        EXPECT_TRUE(Near(at(x, y), BACKGROUND, 2)) << x << "," << y << " " << Hex(at(x, y));

    std::ifstream in(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 44u);
    ByteReader r(bytes.data(), bytes.size());
    r.Seek(40);
    const uint32_t data = r.U32();
    ASSERT_EQ(data, bytes.size() - 44);
    std::vector<int16_t> samples(data / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    // Silence until the movie starts, then its tone at volume 128: a quarter of the amplitude.
    size_t first = 0;
    while (2 * first < samples.size() && samples[2 * first] == 0) ++first;
    ASSERT_LT(2 * (first + 4410 + 8820), samples.size()) << "the movie played for at least 0.3 s";
    EXPECT_NEAR(Rms(samples, first + 4410, first + 4410 + 8820), 7071 * 0.2503, 7071 * 0.2503 * 0.06);
    fs::remove_all(base);
}

}  // namespace
