// The movie decoding service on clips made in the test: pictures at their times in the asked
// size, the soundtrack through the mixer at its volume, the end, and refusals of bad files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/movie_decoder.h"
#include "tests/test_movie_clips.h"
#include "tests/test_wait.h"

namespace {

using namespace movietest;

struct MovieDecoderTest : ::testing::Test {
    std::vector<int16_t> sink;
    void SetUp() override {
        SetDrivenClock(true, 5000);
        ASSERT_EQ(InitAudioOutput(true), AUDIO_BACKEND_HEADLESS);
        SetAudioCaptureSink(&sink);
    }
    void TearDown() override {
        SetAudioCaptureSink(nullptr);
        ShutdownAudioOutput();
        SetDrivenClock(false);
    }
    MovieDecoder* Open(std::vector<uint8_t> bytes, MovieResult* r = nullptr) {
        MovieResult result = MOVIE_OK;
        MovieDecoder* m = OpenMovieBytes(std::move(bytes), MovieOptions{true, true}, &result);
        if (r) *r = result;
        return m;
    }
};

TEST_F(MovieDecoderTest, PicturesAreShownAtTheirTimesInTheAskedSize) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // Three seconds, so that the decoder (half a second ahead of what was asked) is still
        // far from the end when the size changes.
        MovieDecoder* m = Open(Clip(version, Runs({{RED, 10}, {GREEN, 10}, {BLUE, 55}})));
        ASSERT_NE(m, nullptr);
        MovieInfo info = GetMovieInfo(m);
        EXPECT_EQ(info.width, 160);
        EXPECT_EQ(info.height, 120);
        EXPECT_TRUE(info.hasAudio);
        EXPECT_NEAR(static_cast<double>(info.durationMs), 3000.0, 80.0);
        SetMovieFrameSize(m, 64, 48);
        ASSERT_TRUE(StartMovie(m));
        MoviePicture p;
        // 25 frames a second: frame n is due at 40 n ms.
        ASSERT_TRUE(TakeMoviePicture(m, 0, &p));
        EXPECT_EQ(p.width, 64);
        EXPECT_EQ(p.height, 48);
        EXPECT_TRUE(Near(p.bgra + (20 * 64 + 30) * 4, RED)) << Hex(p.bgra);
        EXPECT_FALSE(TakeMoviePicture(m, 20, &p)) << "frame 1 is not due before 40 ms";
        EXPECT_TRUE(TakeMoviePicture(m, 399, &p));
        EXPECT_EQ(p.timeMs, 360);
        EXPECT_TRUE(Near(p.bgra, RED)) << Hex(p.bgra);
        // Jumping ahead drops the pictures in between.
        EXPECT_TRUE(TakeMoviePicture(m, 650, &p));
        EXPECT_EQ(p.timeMs, 640);
        EXPECT_TRUE(Near(p.bgra + (47 * 64 + 63) * 4, GREEN)) << Hex(p.bgra);
        SetMovieFrameSize(m, 20, 10);
        EXPECT_FALSE(IsMovieFinished(m, 900));
        EXPECT_TRUE(TakeMoviePicture(m, 2990, &p));
        EXPECT_EQ(p.timeMs, 2960);
        EXPECT_EQ(p.width, 20) << "pictures decoded after the size change take the new size";
        EXPECT_TRUE(Near(p.bgra, BLUE)) << Hex(p.bgra);
        EXPECT_FALSE(IsMovieFinished(m, 2990)) << "the last picture lasts until 3000 ms";
        AdvanceDrivenClock(3100);
        PumpAudioOutput();
        EXPECT_TRUE(IsMovieFinished(m, 3100));
        EXPECT_GT(MovieDroppedPictures(m), 0u);
        CloseMovie(m);
    }
}

TEST_F(MovieDecoderTest, TheSoundtrackReachesTheMixerAtItsVolume) {
    MovieDecoder* m = Open(Clip(1, Runs({{RED, 50}}), true, 10000));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(StartMovie(m));
    AdvanceDrivenClock(1000);
    PumpAudioOutput();
    SetMovieSoundVolume(m, -1204);  // a quarter of the amplitude
    AdvanceDrivenClock(1000);
    PumpAudioOutput();
    CloseMovie(m);
    ASSERT_GE(sink.size(), 2u * 88000);
    // A sine of peak 10000 has an RMS of 7071; the codec keeps it within a few per cent.
    const double full = Rms(sink, 10000, 40000);
    const double quarter = Rms(sink, 50000, 86000);
    EXPECT_NEAR(full, 7071, 400);
    EXPECT_NEAR(quarter / full, 0.2503, 0.01);
    // Left and right carry the same tone.
    EXPECT_EQ(sink[2 * 20000], sink[2 * 20000 + 1]);
}

// A volume set before the start holds from the first sample: the soundtrack's stream is made at
// it, so nothing has to reach the mixer between the stream's making and the decoder's start.
TEST_F(MovieDecoderTest, AVolumeSetBeforeTheStartHoldsFromTheFirstSample) {
    MovieDecoder* m = Open(Clip(1, Runs({{RED, 25}}), true, 10000));
    ASSERT_NE(m, nullptr);
    SetMovieSoundVolume(m, -1204);
    ASSERT_TRUE(StartMovie(m));
    AdvanceDrivenClock(800);
    PumpAudioOutput();
    CloseMovie(m);
    ASSERT_GE(sink.size(), 2u * 30000);
    EXPECT_NEAR(Rms(sink, 0, 4000), 0.2503 * 7071, 150) << "the first tenth of a second";
    EXPECT_NEAR(Rms(sink, 4000, 30000), 0.2503 * 7071, 150);
}

// A soundtrack whose shape changes on the way (two clips one after the other, stereo then mono
// at half the rate, as a damaged or spliced file may have) goes on in its new shape: the
// resampler made for the first frames must not be fed the planes of another layout.
TEST_F(MovieDecoderTest, ASoundtrackThatChangesItsShapeGoesOnInTheNewShape) {
    MovieClipRecipe stereo;
    stereo.colours = Runs({{RED, 25}});
    stereo.toneAmplitude = 10000;
    MovieClipRecipe mono = stereo;
    mono.colours = Runs({{GREEN, 25}});
    mono.audioChannels = 1;
    mono.audioRate = 22050;
    std::string error;
    std::vector<uint8_t> bytes = EncodeMovieClip(stereo, &error);
    const std::vector<uint8_t> second = EncodeMovieClip(mono, &error);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(second.empty()) << error;
    bytes.insert(bytes.end(), second.begin(), second.end());
    MovieDecoder* m = Open(bytes);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(StartMovie(m));
    MoviePicture p;
    for (int64_t t = 0; t <= 2000; t += 100) {
        AdvanceDrivenClock(100);
        PumpAudioOutput();
        TakeMoviePicture(m, t, &p);
    }
    CloseMovie(m);
    // Both halves are heard: the mono half is not dropped for its new shape. It is spread over
    // both sides at -3 dB each (the same power as one side at full level).
    ASSERT_GE(sink.size(), 2u * 80000);
    EXPECT_NEAR(Rms(sink, 8000, 36000), 7071, 500);
    EXPECT_NEAR(Rms(sink, 52000, 80000), 7071 * 0.7071, 400);
}

TEST_F(MovieDecoderTest, ASilentMoviePlaysAndEnds) {
    MovieDecoder* m = Open(Clip(2, Runs({{YELLOW, 5}}), false));
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(GetMovieInfo(m).hasAudio);
    SetMovieFrameSize(m, 8, 8);
    ASSERT_TRUE(StartMovie(m));
    MoviePicture p;
    EXPECT_TRUE(TakeMoviePicture(m, 170, &p));
    EXPECT_TRUE(Near(p.bgra, YELLOW)) << Hex(p.bgra);
    EXPECT_FALSE(IsMovieFinished(m, 199));
    EXPECT_TRUE(IsMovieFinished(m, 200));
    CloseMovie(m);
}

TEST_F(MovieDecoderTest, BadFilesAreRefusedWithTheirReason) {
    MovieResult r = MOVIE_OK;
    std::vector<uint8_t> text(3000, 'x');
    EXPECT_EQ(Open(text, &r), nullptr);
    EXPECT_EQ(r, MOVIE_ERROR_FORMAT);
    EXPECT_EQ(Open({}, &r), nullptr);
    EXPECT_EQ(r, MOVIE_ERROR_FORMAT);
    // Sound alone is no movie.
    MovieClipRecipe recipe;
    recipe.audioMs = 500;
    std::string error;
    std::vector<uint8_t> soundOnly = EncodeMovieClip(recipe, &error);
    ASSERT_FALSE(soundOnly.empty()) << error;
    EXPECT_EQ(Open(soundOnly, &r), nullptr);
    EXPECT_EQ(r, MOVIE_ERROR_NO_VIDEO);
    EXPECT_EQ(OpenMovieFile("/nonexistent/movie.mpg", MovieOptions{}, &r), nullptr);
    EXPECT_EQ(r, MOVIE_ERROR_OPEN);
}

TEST_F(MovieDecoderTest, TruncatedAndDamagedFilesPlayWhatTheyHoldAndEnd) {
    const std::vector<uint8_t> whole = Clip(1, Runs({{RED, 12}, {GREEN, 12}}));
    std::vector<std::vector<uint8_t>> cases;
    for (size_t keep : {whole.size() / 2, whole.size() / 5, size_t{40}}) cases.emplace_back(whole.begin(), whole.begin() + keep);
    std::vector<uint8_t> damaged = whole;
    for (size_t i = 100; i < damaged.size(); i += 97) damaged[i] ^= 0x5A;
    cases.push_back(damaged);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        MovieResult r = MOVIE_OK;
        MovieDecoder* m = Open(cases[i], &r);
        if (!m) {
            EXPECT_NE(r, MOVIE_OK);
            continue;
        }
        SetMovieFrameSize(m, 16, 16);
        ASSERT_TRUE(StartMovie(m));
        MoviePicture p;
        for (int64_t t = 0; t <= 3000; t += 100) TakeMoviePicture(m, t, &p);
        AdvanceDrivenClock(4000);
        PumpAudioOutput();
        EXPECT_TRUE(IsMovieFinished(m, 4000));
        CloseMovie(m);
    }
}

TEST_F(MovieDecoderTest, RealTimeModeNeverWaitsAndDropsLatePictures) {
    MovieDecoder* m = OpenMovieBytes(Clip(1, Runs({{RED, 25}, {BLUE, 25}})), MovieOptions{false, true}, nullptr);
    ASSERT_NE(m, nullptr);
    SetMovieFrameSize(m, 32, 32);
    ASSERT_TRUE(StartMovie(m));
    // Asking for the very end at once: whatever has been decoded, nothing waits, and every
    // picture before the end is dropped once the decoder gets there.
    MoviePicture p;
    TakeMoviePicture(m, 5000, &p);
    while (!IsMovieFinished(m, 5000)) {
        AdvanceDrivenClock(10);
        PumpAudioOutput();
        TakeMoviePicture(m, 5000, &p);
    }
    EXPECT_GE(MovieDroppedPictures(m), 40u);
    CloseMovie(m);
}

// The preload at start-up, each case the first load of its process (ctest runs each test in a
// process of its own). A game folder with a movie file in it (here a folder down, its name in
// capitals) has the module mapped without any open; a folder without one leaves it to the first
// open, which then loads it itself instead of waiting for a load that never comes.
struct MoviePreloadTest : ::testing::Test {
    std::string folder;
    void SetUp() override {
        if (MovieModuleSettled()) GTEST_SKIP() << "the movie module is in already: this test needs a process of its own";
        folder = std::string(QUAVEN_TEST_TMP) + "/movie-preload-" + std::to_string(getpid()) + "/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder + "sound");
        std::filesystem::create_directories(folder + "save");
        for (const char* name : {"data.qpf", "sound/bgm.ogg", "save/01.sd", "readme.txt"}) std::ofstream(folder + name) << "x";
    }
    void TearDown() override {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    static bool ModuleMapped() {
        std::ifstream in("/proc/self/maps");
        const std::string maps((std::istreambuf_iterator<char>(in)), {});
        return maps.find("libquaven-movie.so") != std::string::npos;
    }
};

TEST_F(MoviePreloadTest, AGameThatShipsAMovieHasTheModuleLoadedBeforeAnyOpen) {
    std::filesystem::create_directories(folder + "Movie");
    std::ofstream(folder + "Movie/OP.MPG") << "any bytes: only the name is looked at";
    EXPECT_FALSE(ModuleMapped());
    PreloadMovieModuleFor(folder);
    ASSERT_TRUE(WaitUntil([] { return MovieModuleSettled(); }, 120));
    EXPECT_TRUE(ModuleMapped());
}

TEST_F(MoviePreloadTest, WithoutAMovieFileTheFirstOpenLoadsTheModuleItself) {
    PreloadMovieModuleFor(folder);
    MovieResult result = MOVIE_ERROR_OPEN;
    MovieDecoder* m = OpenMovieBytes(Clip(1, Runs({{RED, 3}}), false), MovieOptions{true, false}, &result);
    ASSERT_NE(m, nullptr) << result;
    EXPECT_EQ(result, MOVIE_OK);
    EXPECT_TRUE(MovieModuleSettled());
    EXPECT_TRUE(ModuleMapped());
    CloseMovie(m);
}

}  // namespace
