// The engine binary run headless on packed games made here, on the real clock, each run the
// first of its process (the movie module loads at start-up beside the rest, or in the play
// command): a movie played over part of the game's picture leaves the clip's colour in the
// movie rectangle and the game's picture around it in the exit picture (QUAVEN_SCREENSHOT),
// with its tone in the capture file (QUAVEN_AUDIO_OUT) at the level the script's volume gives;
// from its play command on, no picture of the game is presented under it; and a file that is
// no movie is refused by its own command. What the script reads it tells through message
// boxes, which a headless run writes to its standard error in order with the error reports.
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
#include "image/decoders/image_write.h"
#include "tests/test_game_pack.h"
#include "tests/test_movie_clips.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;
using namespace movietest;

constexpr uint32_t BACKGROUND = 0x3060A0, LATE = 0xE0E010;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A 320 x 240 picture of one colour, as the game's PNG file.
bool WriteColourPng(const std::string& path, uint32_t rgb) {
    return WriteSolidPng(path, 320, 240, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
}

struct BgraPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    const uint8_t* At(int x, int y) const { return bgra.data() + (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4; }
};

bool ReadBgraPng(const std::string& path, BgraPicture* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    out->width = image.width;
    out->height = image.height;
    out->bgra.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, out->bgra.data(), 0, nullptr) != 0;
}

// One game folder of a test: the project compiled and packed (with bg.png and late.png beside
// its script), its movies as files beside the pack, as games ship them.
struct MovieGame {
    std::string base;
    explicit MovieGame(const std::string& tag)
        : base(std::string(QUAVEN_TEST_TMP) + "/movie-process-" + tag + "-" + std::to_string(getpid())) {
        fs::remove_all(base);
        fs::create_directories(base + "/project");
        fs::create_directories(base + "/run");
        fs::create_directories(base + "/game");
    }
    ~MovieGame() { fs::remove_all(base); }
    bool Make(const std::string& script, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& movies) {
        fs::remove_all(base + "/project");
        fs::remove_all(base + "/game");
        fs::create_directories(base + "/game");
        std::string error;
        if (!WriteAssembledProject(script, base + "/project", &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        if (!WriteColourPng(base + "/project/bg.png", BACKGROUND) || !WriteColourPng(base + "/project/late.png", LATE) ||
            !PackFolder(base + "/project", base + "/game/data.qpf"))
            return false;
        for (const auto& m : movies) WriteBytes(base + "/game/" + m.first, m.second);
        return true;
    }
    // The command line of a headless run (for maxFrames frames when not 0).
    std::string Command(int maxFrames, const std::string& shot, const std::string& wav = "") const {
        std::string command = "QUAVEN_PLATFORM=headless QUAVEN_GAME_DIR=" + base + "/game XDG_RUNTIME_DIR=" + base +
                              "/run QUAVEN_SCREENSHOT=" + shot;
        if (maxFrames > 0) command += " QUAVEN_MAX_FRAMES=" + std::to_string(maxFrames);
        if (!wav.empty()) command += " QUAVEN_AUDIO_OUT=" + wav;
        return command + " exec " + QUAVEN_BINARY;
    }
};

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

    // The run is ended (as a desktop ends a program) once a third of a second of the clip's sound
    // has been mixed, however long the machine took to get there.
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

// From its play command on, a movie holds the screen: the script reads the playing flag 1 right
// after the command, the command's own frame shows the movie, and the new picture the script
// loads into its full-window layer ten frames later is not presented while the movie plays; the
// game's picture from before the play stays around the movie. Once the script stops the movie
// (the second run) the new picture is presented around the movie's last picture: it was
// presentable all along.
TEST(MovieProcess, APlayHoldsTheScreenFromItsOwnCommandOn) {
    struct Case {
        const char* name;
        const char* stop;    // script lines after the late picture
        int frames;          // the run's length
        uint32_t around;     // the colour around the movie at the end
    };
    const Case cases[] = {
        {"playing", "", 20, BACKGROUND},
        {"stopped", "  wait frames=3\n  movie play=0\n", 22, LATE},
    };
    MovieGame game("hold");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The play comes on the third frame, the late picture on the 13th. The clip lasts ten
        // seconds: however slow the machine, it plays on to the run's end.
        ASSERT_TRUE(game.Make(std::string(R"(project width=320, height=240, title="movie", visible=1
var int playing = 9
SYSTEM_START:
  layer path="bg", image="bg.png", order=1
  wait frames=2
  movie file="movie/op.mpg", play=1, x=80, y=60, width=160, height=120
  moviequery playing=1, var=playing
  if playing == 1
    messagebox text="flag after the play: 1"
  else
    messagebox text="flag after the play: 0"
  endif
  wait frames=10
  layer path="bg", image="late.png"
  messagebox text="late layer loaded"
)") + c.stop + "  loop\n    wait frames=1\n  endloop\n",
                              {{"movie/op.mpg", Clip(1, Runs({{RED, 250}}), false)}}));
        const std::string shot = game.base + "/shot.png", err = game.base + "/err.txt";
        {
            ChildProcess engine(StartInBackground(game.Command(c.frames, shot), err));
            ASSERT_GT(engine.Id(), 0);
            ASSERT_EQ(engine.Wait(120), 0) << ReadText(err);
        }
        const std::string log = ReadText(err);
        EXPECT_NE(log.find("flag after the play: 1"), std::string::npos) << log;
        EXPECT_NE(log.find("late layer loaded"), std::string::npos) << log;
        BgraPicture picture;
        ASSERT_TRUE(ReadBgraPng(shot, &picture));
        ASSERT_EQ(picture.width, 320u);
        ASSERT_EQ(picture.height, 240u);
        for (auto [x, y] : {std::pair{80, 60}, {239, 179}, {160, 120}})
            EXPECT_TRUE(Near(picture.At(x, y), RED)) << x << "," << y << " " << Hex(picture.At(x, y));
        for (auto [x, y] : {std::pair{79, 60}, {240, 179}, {160, 59}, {160, 180}, {5, 5}, {315, 235}})
            EXPECT_TRUE(Near(picture.At(x, y), c.around, 2)) << x << "," << y << " " << Hex(picture.At(x, y));
    }

    // The play command's own frame (the run ends with it) already shows the movie.
    ASSERT_TRUE(game.Make(R"(project width=320, height=240, title="movie", visible=1
SYSTEM_START:
  layer path="bg", image="bg.png", order=1
  movie file="movie/op.mpg", play=1, x=80, y=60, width=160, height=120
  loop
    wait frames=1
  endloop
)",
                          {{"movie/op.mpg", Clip(1, Runs({{RED, 25}}), false)}}));
    const std::string shot = game.base + "/first.png", err = game.base + "/first.txt";
    {
        ChildProcess engine(StartInBackground(game.Command(1, shot), err));
        ASSERT_GT(engine.Id(), 0);
        ASSERT_EQ(engine.Wait(120), 0) << ReadText(err);
    }
    BgraPicture picture;
    ASSERT_TRUE(ReadBgraPng(shot, &picture));
    ASSERT_EQ(picture.width, 320u);
    EXPECT_TRUE(Near(picture.At(160, 120), RED)) << Hex(picture.At(160, 120));
    // The background loaded in the same frame never reached the window: the movie held it.
    EXPECT_TRUE(Near(picture.At(5, 5), 0x000000, 0)) << Hex(picture.At(5, 5));
}

// A file that is no movie is refused by its own command: 101520 is reported before the script's
// next command runs, and that command reads the playing flag 0. The report is not fatal: the
// script goes on to its end.
TEST(MovieProcess, AFileThatIsNoMovieIsRefusedByItsOwnCommand) {
    MovieGame game("refused");
    ASSERT_TRUE(game.Make(R"(project width=320, height=240, title="movie", visible=1
var int playing = 9
SYSTEM_START:
  layer path="bg", image="bg.png", order=1
  movie file="movie/op.mpg", play=1
  moviequery playing=1, var=playing
  if playing == 0
    messagebox text="flag after the play: 0"
  else
    messagebox text="flag after the play: 1"
  endif
  wait frames=2
  end
)",
                          {{"movie/op.mpg", std::vector<uint8_t>(4000, 'x')}}));
    const std::string shot = game.base + "/shot.png", err = game.base + "/err.txt";
    {
        ChildProcess engine(StartInBackground(game.Command(0, shot), err));
        ASSERT_GT(engine.Id(), 0);
        ASSERT_EQ(engine.Wait(120), 0) << ReadText(err);
    }
    const std::string log = ReadText(err);
    // Error reports are lines that start with their code.
    const size_t report = ("\n" + log).find("\n101520 ");
    const size_t flag = log.find("flag after the play: 0");
    ASSERT_NE(report, std::string::npos) << log;
    ASSERT_NE(flag, std::string::npos) << log;
    EXPECT_LT(report, flag) << log;
    EXPECT_EQ(log.find("flag after the play: 1"), std::string::npos) << log;
    // The game's picture went on: the background fills the window.
    BgraPicture picture;
    ASSERT_TRUE(ReadBgraPng(shot, &picture));
    ASSERT_EQ(picture.width, 320u);
    EXPECT_TRUE(Near(picture.At(160, 120), BACKGROUND, 2)) << Hex(picture.At(160, 120));
}

}  // namespace
