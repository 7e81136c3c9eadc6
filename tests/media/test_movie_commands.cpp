// The movie and Flash commands from assembled scripts on the headless window, mostly with a
// driven clock (so frame counts are exact; the movie code does the same on either clock): a
// clip made here plays over the window at its rectangle, its sound reaches the mixer at the
// volume curve's level, the waiting task goes on by each back end's rule, and bad files and
// names are answered as the commands define, in the command itself.
#include <fstream>
#include <utility>

#include "base/engine_settings.h"
#include "base/error_report.h"
#include "core/app_window.h"
#include "core/display.h"
#include "engine/seams.h"
#include "engine/startup.h"
#include "image/image_callouts.h"
#include "media/flash.h"
#include "media/movie.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/movie_decoder.h"
#include "engine/window_present.h"
#include "script/script_task.h"
#include "sound/sound.h"
#include "tests/test_commands_fixture.h"
#include "tests/test_movie_clips.h"
#include "tests/test_wait.h"

namespace {

using namespace movietest;

// The frame step with the script passes, the pacing on the driven clock and the movie's own
// step; composition and presentation stay quiet (no layers are made here).
const FrameCallouts MOVIE_FRAME_CALLOUTS = {
    [] {}, RunScriptTasks, [](ObjectNode*) {}, [](int) { return 0; }, [] {}, PaceFrame, [] {},
    [](int) { return 0; }, [](ObjectNode*) {}, [](int, int32_t, int32_t) { return int32_t{0}; }, ServiceMovie,
};

// The media and presentation records as start-up fills them; the records this fixture does not
// run through (error reports, interpreter, images, sound) stay as they were.
void ConnectMediaAsStartUpDoes() {
    const ErrorReportCallouts reports = g_errorReportCallouts;
    const ScriptCallouts script = g_scriptCallouts;
    const ImageCallouts image = g_imageCallouts;
    const SoundCallouts sound = g_soundCallouts;
    ASSERT_EQ(ConnectSubsystems(), nullptr);
    g_errorReportCallouts = reports;
    g_scriptCallouts = script;
    g_imageCallouts = image;
    g_soundCallouts = sound;
}

struct MovieCommandTest : CommandTest {
    std::vector<int16_t> sink;
    uint8_t savedBackend = 1;

    void SetUp() override {
        CommandTest::SetUp();
        SetDrivenClock(true, 100000);
        ASSERT_EQ(InitAudioOutput(true), AUDIO_BACKEND_HEADLESS);
        SetAudioCaptureSink(&sink);
        RegisterMediaCommands();
        ConnectMediaAsStartUpDoes();
        ResetMovieState();
        ResetFlashState();
        savedBackend = g_userSettings.movieBackend;
        g_userSettings.movieBackend = MOVIE_BACKEND_GRAPH;
        g_display.clientWidth = g_display.gameAreaWidth = 320;
        g_display.clientHeight = g_display.gameAreaHeight = 240;
        g_display.screenOffsetX = g_display.screenOffsetY = 0;
        g_systemProbes.desktopWidth = 1920;
        g_systemProbes.desktopHeight = 1080;
        g_frameCallouts = MOVIE_FRAME_CALLOUTS;
        // A resize reaches the window sizing through the window callouts, as start-up wires them.
        g_windowCallouts = WindowCallouts{RedrawWindowLayer, FollowGameWindowSize, OnAppWindowMove,
                                          InvalidatePresentedPictures, nullptr, nullptr, nullptr, nullptr};
    }
    void TearDown() override {
        ResetMovieState();
        ResetFlashState();
        g_userSettings.movieBackend = savedBackend;
        g_frameCallouts = DEFAULT_FRAME_CALLOUTS;
        g_windowCallouts = WindowCallouts{};
        SetAudioCaptureSink(nullptr);
        ShutdownAudioOutput();
        SetDrivenClock(false);
        CommandTest::TearDown();
    }

    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(std::filesystem::path(p.folder + "/" + name).parent_path());
        std::ofstream(p.folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Builds the project (its start script then idles), writes the files it plays, and runs
    // the first frame.
    std::string Start(const std::string& source, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
        if (!p.Build(source + "\n  loop\n    wait frames=1\n  endloop\n")) {
            ADD_FAILURE() << p.error;
            return "build failed";
        }
        for (const auto& f : files) WriteFile(f.first, f.second);
        return ReportedCodes([&] { StepFrame(); });
    }
    // Frames until done is set (at most limit); the number of frames run.
    int FramesUntilDone(int limit) {
        int n = 0;
        while (n < limit && p.Int("done") == 0 && !g_process.quitRequested) {
            StepFrame();
            ++n;
        }
        return n;
    }
    const uint8_t* Pixel(int x, int y) {
        int32_t w = 0, h = 0;
        const uint8_t* picture = PlatformGetWindowPicture(g_gameWindows.list[0]->handle, &w, &h);
        if (!picture || x < 0 || y < 0 || x >= w || y >= h) {
            static const uint8_t none[4] = {1, 2, 3, 0};
            return none;
        }
        return picture + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
    }
};

// One second of clip at 25 frames: red for 0.48 s, then green.
std::vector<uint8_t> RedThenGreen(int version = 1, bool audio = true, int amplitude = 8000) {
    return Clip(version, Runs({{RED, 12}, {GREEN, 13}}), audio, amplitude);
}

const char* const WAIT_FOR_END = R"(
var int playing = 9
var int frames = 0
var int done = 0
SYSTEM_START:
  movie file="movie/op.mpg", play=1, x=40, y=30, width=160, height=120
  loop
    moviequery playing=1, var=playing
    if playing == 0
      break
    endif
    frames += 1
    wait frames=1
  endloop
  done = 1
  loop
    wait frames=1
  endloop
)";

TEST_F(MovieCommandTest, GraphMoviePlaysOverTheWindowAndItsEndLetsTheScriptGoOn) {
    ASSERT_EQ(Start(WAIT_FOR_END, {{"movie/op.mpg", RedThenGreen()}}), "");
    EXPECT_EQ(g_movie.playing, 1);
    EXPECT_TRUE(MovieHoldsScreen());
    EXPECT_STREQ(g_movie.path, "movie\\op.mpg");
    for (int i = 0; i < 10; ++i) StepFrame();
    // The clip's colour fills its rectangle and nothing outside it.
    EXPECT_TRUE(Near(Pixel(40, 30), RED)) << Hex(Pixel(40, 30));
    EXPECT_TRUE(Near(Pixel(199, 149), RED)) << Hex(Pixel(199, 149));
    EXPECT_TRUE(Near(Pixel(120, 90), RED)) << Hex(Pixel(120, 90));
    EXPECT_FALSE(Near(Pixel(39, 30), RED, 60)) << Hex(Pixel(39, 30));
    EXPECT_FALSE(Near(Pixel(200, 90), RED, 60)) << Hex(Pixel(200, 90));
    EXPECT_FALSE(Near(Pixel(120, 150), RED, 60)) << Hex(Pixel(120, 150));
    for (int i = 0; i < 30; ++i) StepFrame();  // about 0.67 s in
    EXPECT_TRUE(Near(Pixel(120, 90), GREEN)) << Hex(Pixel(120, 90));
    EXPECT_EQ(p.Int("done"), 0);
    FramesUntilDone(200);
    EXPECT_EQ(p.Int("done"), 1);
    // One second at 60 frames a second, give or take a frame of pacing.
    EXPECT_GE(p.Int("frames"), 58);
    EXPECT_LE(p.Int("frames"), 63);
    EXPECT_EQ(g_movie.playing, 0);
    EXPECT_FALSE(MovieHoldsScreen());
    EXPECT_STREQ(g_movie.path, "movie\\op.mpg") << "the path is kept for a later play";
}

// The frame that opens a movie can take longer than the whole movie (a loaded machine, a long
// first load): the clock is made to jump by that much between the frame's script pass and its
// end. That frame still presents the clip's first picture with the playing flag at 1, and the
// clip then plays its whole second from there, red before green, as on an idle machine.
uint32_t stallNextFrameMs = 0;

FrameCallouts StallingFrames() {
    FrameCallouts slow = MOVIE_FRAME_CALLOUTS;
    slow.commitLayerChanges = [](ObjectNode*) { AdvanceDrivenClock(std::exchange(stallNextFrameMs, 0)); };
    return slow;
}

TEST_F(MovieCommandTest, ASlowOpeningFrameStillShowsTheFirstPictureAndThePlayFromThere) {
    for (uint32_t stall : {0u, 700u, 3000u}) {
        SCOPED_TRACE("the opening frame is " + std::to_string(stall) + " ms late");
        ResetMovieState();
        stallNextFrameMs = stall;
        g_frameCallouts = StallingFrames();
        ASSERT_EQ(Start(WAIT_FOR_END, {{"movie/op.mpg", RedThenGreen()}}), "");
        EXPECT_EQ(stallNextFrameMs, 0u) << "the opening frame ran its stall";
        EXPECT_EQ(g_movie.playing, 1);
        EXPECT_TRUE(Near(Pixel(120, 90), RED)) << Hex(Pixel(120, 90));
        for (int i = 0; i < 20; ++i) StepFrame();  // a third of a second in: still the red half
        EXPECT_EQ(g_movie.playing, 1);
        EXPECT_TRUE(Near(Pixel(120, 90), RED)) << Hex(Pixel(120, 90));
        for (int i = 0; i < 20; ++i) StepFrame();  // two thirds in: the green half
        EXPECT_TRUE(Near(Pixel(120, 90), GREEN)) << Hex(Pixel(120, 90));
        FramesUntilDone(200);
        EXPECT_EQ(p.Int("done"), 1);
        EXPECT_GE(p.Int("frames"), 58);
        EXPECT_LE(p.Int("frames"), 63);
        EXPECT_EQ(g_movie.playing, 0);
        g_frameCallouts = MOVIE_FRAME_CALLOUTS;
    }
}

// A later frame that comes after the movie's end (the machine stalled mid-movie) presents the
// movie's last picture, and the game has the screen back from the frame after it: a movie's
// last picture is always seen.
TEST_F(MovieCommandTest, AFrameLateBeyondTheEndStillPresentsTheLastPicture) {
    g_frameCallouts = StallingFrames();
    ASSERT_EQ(Start(WAIT_FOR_END, {{"movie/op.mpg", RedThenGreen()}}), "");
    EXPECT_TRUE(Near(Pixel(120, 90), RED)) << Hex(Pixel(120, 90));
    stallNextFrameMs = 3000;
    StepFrame();
    EXPECT_EQ(stallNextFrameMs, 0u) << "the frame ran its stall";
    EXPECT_EQ(g_movie.playing, 1);
    EXPECT_TRUE(MovieHoldsScreen());
    EXPECT_TRUE(Near(Pixel(120, 90), GREEN)) << Hex(Pixel(120, 90));
    StepFrame();
    EXPECT_EQ(g_movie.playing, 0);
    EXPECT_FALSE(MovieHoldsScreen());
    FramesUntilDone(3);
    EXPECT_EQ(p.Int("done"), 1);
    g_frameCallouts = MOVIE_FRAME_CALLOUTS;
}

TEST_F(MovieCommandTest, MciMovieHoldsTheScreenOnItsLastPictureUntilStopped) {
    g_userSettings.movieBackend = MOVIE_BACKEND_MCI;
    ASSERT_EQ(Start(R"(
var int playing = 9
var int frames = 0
var int done = 0
var int stop = 0
SYSTEM_START:
  movie file="movie/op.mpg", play=1, x=40, y=30, width=160, height=120
  loop
    moviequery playing=1, var=playing
    if playing == 0
      break
    endif
    frames += 1
    wait frames=1
  endloop
  done = 1
  loop
    if stop == 1
      break
    endif
    wait frames=1
  endloop
  moviestop
  done = 2
  loop
    wait frames=1
  endloop
)",
                    {{"movie/op.mpg", RedThenGreen(2)}}),
              "");
    EXPECT_EQ(g_movie.mciOpen, 1);
    EXPECT_EQ(g_movie.playing, 1);
    FramesUntilDone(200);
    ASSERT_EQ(p.Int("done"), 1);
    EXPECT_GE(p.Int("frames"), 58);
    // Ended but open: the screen stays held and the last picture stays on show.
    EXPECT_EQ(g_movie.playing, 0);
    EXPECT_EQ(g_movie.mciOpen, 1);
    EXPECT_TRUE(MovieHoldsScreen());
    for (int i = 0; i < 5; ++i) StepFrame();
    EXPECT_TRUE(Near(Pixel(100, 100), GREEN)) << Hex(Pixel(100, 100));
    EXPECT_TRUE(MovieHoldsScreen());
    // The stop command closes it and the game has the screen again.
    StoreIntElement(p.Var("stop"), 0, 1);
    EXPECT_EQ(ReportedCodes([&] { StepFrame(); }), "");
    EXPECT_EQ(p.Int("done"), 2);
    EXPECT_EQ(g_movie.mciOpen, 0);
    EXPECT_FALSE(MovieHoldsScreen());
    EXPECT_EQ(g_movie.path[0], 0);
}

TEST_F(MovieCommandTest, AFailedMciOpenDoesNotLeaveTheScriptWaiting) {
    g_userSettings.movieBackend = MOVIE_BACKEND_MCI;
    std::vector<uint8_t> notAMovie(5000, 'q');
    ASSERT_EQ(Start(WAIT_FOR_END, {{"movie/op.mpg", notAMovie}}), "");
    EXPECT_EQ(g_movie.mciOpen, 0);
    EXPECT_EQ(g_movie.playing, 0);
    EXPECT_EQ(FramesUntilDone(5), 0);
    EXPECT_EQ(p.Int("done"), 1);
    EXPECT_FALSE(MovieHoldsScreen());
}

TEST_F(MovieCommandTest, ASecondPlayWithoutANameReusesThePathAndRectangle) {
    ASSERT_EQ(Start(R"(
var int x
var int y
var int w
var int h
var int done = 0
SYSTEM_START:
  movie file="Movie/OP.MPG", play=1, x=16, y=8, width=64, height=48
  wait frames=3
  movie play=0
  movie x+=100, y*=2
  movie play=1
  moviequery x=1, var=x
  moviequery y=1, var=y
  moviequery width=1, var=w
  moviequery height=1, var=h
  done = 1
  loop
    wait frames=1
  endloop
)",
                    {{"movie/op.mpg", RedThenGreen()}}),
              "");
    FramesUntilDone(10);
    ASSERT_EQ(p.Int("done"), 1);
    EXPECT_EQ(p.Int("x"), 116);
    EXPECT_EQ(p.Int("y"), 16);
    EXPECT_EQ(p.Int("w"), 64);
    EXPECT_EQ(p.Int("h"), 48);
    EXPECT_EQ(g_movie.playing, 1);
    EXPECT_STREQ(g_movie.path, "movie\\op.mpg");
    for (int i = 0; i < 3; ++i) StepFrame();
    // Played again from its start at the moved rectangle.
    EXPECT_TRUE(Near(Pixel(116, 16), RED)) << Hex(Pixel(116, 16));
    EXPECT_TRUE(Near(Pixel(179, 63), RED)) << Hex(Pixel(179, 63));
}

TEST_F(MovieCommandTest, StoppingKeepsThePictureAndGivesTheScreenBack) {
    ASSERT_EQ(Start(R"(
var int playing = 9
SYSTEM_START:
  movie file="op.mpg", play=1
  wait frames=5
  movie play=0
  moviequery playing=1, var=playing
  loop
    wait frames=1
  endloop
)",
                    {{"op.mpg", RedThenGreen()}}),
              "");
    // Without a rectangle the movie covers the logical screen.
    for (int i = 0; i < 8; ++i) StepFrame();
    EXPECT_EQ(p.Int("playing"), 0);
    EXPECT_FALSE(MovieHoldsScreen());
    EXPECT_TRUE(Near(Pixel(0, 0), RED)) << Hex(Pixel(0, 0));
    EXPECT_TRUE(Near(Pixel(319, 239), RED)) << Hex(Pixel(319, 239));
    EXPECT_EQ(g_movie.rect[2], 320);
    EXPECT_EQ(g_movie.rect[3], 240);
}

TEST_F(MovieCommandTest, ThePictureFollowsTheWindowSize) {
    ASSERT_EQ(Start(WAIT_FOR_END, {{"movie/op.mpg", RedThenGreen()}}), "");
    StepFrame();
    PlatformWindow window = g_gameWindows.list[0]->handle;
    PlatformSetWindowClientSize(window, 640, 480);
    PlatformEvent e;
    e.type = PLATFORM_EVENT_RESIZED;
    e.window = window;
    e.x = 640;
    e.y = 480;
    PlatformInjectEvent(e);
    DrainWindowEvents();
    ASSERT_EQ(g_display.gameAreaWidth, 640);
    for (int i = 0; i < 3; ++i) StepFrame();
    // The rectangle 40, 30, 160 x 120 at twice the size.
    EXPECT_TRUE(Near(Pixel(80, 60), RED)) << Hex(Pixel(80, 60));
    EXPECT_TRUE(Near(Pixel(399, 299), RED)) << Hex(Pixel(399, 299));
    EXPECT_FALSE(Near(Pixel(79, 200), RED, 60)) << Hex(Pixel(79, 200));
    EXPECT_FALSE(Near(Pixel(400, 200), RED, 60)) << Hex(Pixel(400, 200));
    EXPECT_FALSE(Near(Pixel(200, 300), RED, 60)) << Hex(Pixel(200, 300));
}

TEST_F(MovieCommandTest, SoundComesOutAtEachBackEndsVolumeCurve) {
    struct Case {
        uint8_t backend;
        int volume;
        double gain;  // of the amplitude
    };
    const Case cases[] = {
        {MOVIE_BACKEND_GRAPH, 256, 1.0},
        {MOVIE_BACKEND_GRAPH, 128, 0.2503},  // -12.04 dB
        {MOVIE_BACKEND_MCI, 128, 0.5},       // 500 of 1000
        {MOVIE_BACKEND_GRAPH, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.backend) + " " + std::to_string(c.volume));
        ResetMovieState();
        g_userSettings.movieBackend = c.backend;
        g_process.quitRequested = 0;
        ASSERT_EQ(Start("var int done = 0\nSYSTEM_START:\n  movie file=\"op.mpg\", volume=" + std::to_string(c.volume) +
                            ", play=1\n  loop\n    wait frames=1\n  endloop\n",
                        {{"op.mpg", Clip(1, Runs({{BLUE, 50}}), true, 10000)}}),
                  "");
        sink.clear();
        for (int i = 0; i < 60; ++i) StepFrame();
        ASSERT_GT(sink.size(), 2u * 40000);
        const double rms = Rms(sink, 4000, 40000);
        EXPECT_NEAR(rms, 7071 * c.gain, 7071 * 0.06 * std::max(c.gain, 0.02));
    }
}

TEST_F(MovieCommandTest, VolumeCurves) {
    EXPECT_EQ(GraphMovieVolume(256), 0);
    EXPECT_EQ(GraphMovieVolume(128), -1204);
    EXPECT_EQ(GraphMovieVolume(0), -10000);
    EXPECT_EQ(GraphMovieVolume(1), -9632);
    EXPECT_EQ(GraphMovieVolume(1000), 0) << "limited to 0";
    EXPECT_EQ(MciMovieVolume(256), 1000);
    EXPECT_EQ(MciMovieVolume(128), 500);
    EXPECT_EQ(MciMovieVolume(0), 0);
    EXPECT_EQ(MciVolumeToHundredthsDb(1000), 0);
    EXPECT_EQ(MciVolumeToHundredthsDb(500), -602);
    EXPECT_EQ(MciVolumeToHundredthsDb(0), -10000);
    ASSERT_EQ(Start(R"(
var int v1
var int v2
SYSTEM_START:
  movie volume=128
  moviequery volume=1, var=v1
  moviestop
  moviequery volume=1, var=v2
)",
                    {}),
              "");
    EXPECT_EQ(p.Int("v1"), 128);
    EXPECT_EQ(p.Int("v2"), 256) << "the stop command restores the full volume";
}

TEST_F(MovieCommandTest, MpegKindFromTheFirstFiveBytes) {
    ASSERT_EQ(Start(R"(
var int k[8] = 7
SYSTEM_START:
  moviequery kind="a.mpg", var=k[0]
  moviequery kind="b.mpg", var=k[1]
  moviequery kind="c.mpg", var=k[2]
  moviequery kind="short.mpg", var=k[3]
  moviequery kind="missing.mpg", var=k[4]
  moviequery kind="Clips/One.MPG", var=k[5]
  moviequery kind="clips\\two.mpg", var=k[6]
  moviequery kind="empty.mpg", var=k[7]
)",
                    {{"a.mpg", {0, 0, 1, 0xBA, 0x44, 9}},
                     {"b.mpg", {0, 0, 1, 0xBA, 0x21}},
                     {"c.mpg", {0, 0, 1, 0xB3, 0x44}},
                     {"short.mpg", {0, 0, 1, 0xBA}},
                     {"clips/one.mpg", RedThenGreen(1, false)},
                     {"clips/two.mpg", RedThenGreen(2, false)},
                     {"empty.mpg", {}}}),
              "");
    EXPECT_EQ(p.Int("k", 0), 2);
    EXPECT_EQ(p.Int("k", 1), 1);
    EXPECT_EQ(p.Int("k", 2), 255);
    EXPECT_EQ(p.Int("k", 3), 255) << "a file shorter than five bytes";
    EXPECT_EQ(p.Int("k", 4), 0);
    EXPECT_EQ(p.Int("k", 5), 1) << "our own MPEG-1 clip";
    EXPECT_EQ(p.Int("k", 6), 2) << "our own MPEG-2 clip";
    EXPECT_EQ(p.Int("k", 7), 255);
    const uint8_t header[] = {0, 0, 1, 0xBA, 0x2F};
    EXPECT_EQ(MpegKindOfHeader(header, 5), 1);
    EXPECT_EQ(MpegKindOfHeader(header, 4), 255);
}

TEST_F(MovieCommandTest, BadFilesAreReportedAndTheGameGoesOn) {
    MovieClipRecipe soundOnly;
    soundOnly.audioMs = 400;
    std::string error;
    const std::vector<uint8_t> sound = EncodeMovieClip(soundOnly, &error);
    ASSERT_FALSE(sound.empty()) << error;
    const std::vector<uint8_t> whole = RedThenGreen();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* codes;
        uint8_t playing;
    };
    const Case cases[] = {
        {"text", std::vector<uint8_t>(4000, 'x'), "101520", 0},
        {"sound only", sound, "101520", 0},
        {"truncated header", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), "101520", 0},
        {"silent", Clip(1, Runs({{RED, 5}}), false), "", 1},
        {"truncated", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetMovieState();
        ResetProcessFlags();
        EXPECT_EQ(Start(R"(
var int after = 0
SYSTEM_START:
  movie file="m.mpg", play=1
  after = 1
  loop
    wait frames=1
  endloop
)",
                        {{"m.mpg", c.bytes}}),
                  c.codes);
        EXPECT_EQ(g_movie.playing, c.playing);
        EXPECT_EQ(FatalErrorReported(), 0);
        for (int i = 0; i < 90; ++i) StepFrame();
        EXPECT_EQ(p.Int("after"), 1) << "not fatal: the script goes on";
        EXPECT_EQ(g_movie.playing, 0) << "whatever played has ended";
    }
}

TEST_F(MovieCommandTest, MissingFileIsFatalAndAnEmptyPathIsReported) {
    EXPECT_EQ(Start("SYSTEM_START:\n  movie file=\"nowhere.mpg\", play=1\n", {}), "104060");
    EXPECT_EQ(FatalErrorReported(), 1);
    EXPECT_EQ(g_movie.playing, 0);
    ResetProcessFlags();
    EXPECT_EQ(Start("var int after = 0\nSYSTEM_START:\n  movie play=1\n  after = 1\n", {}), "101510");
    EXPECT_EQ(FatalErrorReported(), 0);
    StepFrame();
    EXPECT_EQ(p.Int("after"), 1) << "not fatal: the script goes on";
}

// A second play of the kept path that fails (the file was replaced by one that is no movie)
// has stopped the movie before it: the flag reads 0 and the game has the screen again, instead
// of waiting for the end of a movie that no longer plays.
TEST_F(MovieCommandTest, AFailedReplayGivesTheScreenBack) {
    ASSERT_EQ(Start(R"(
var int playing = 9
var int replay = 0
var int after = 0
SYSTEM_START:
  movie file="movie/op.mpg", play=1
  loop
    if replay == 1
      break
    endif
    wait frames=1
  endloop
  movie play=1
  moviequery playing=1, var=playing
  after = 1
  loop
    wait frames=1
  endloop
)",
                    {{"movie/op.mpg", RedThenGreen()}}),
              "");
    for (int i = 0; i < 3; ++i) StepFrame();
    EXPECT_EQ(g_movie.playing, 1);
    EXPECT_TRUE(MovieHoldsScreen());
    // Replaced as a whole, as an installer would: the playing decoder keeps the old file.
    WriteFile("movie/new.mpg", std::vector<uint8_t>(4000, 'x'));
    std::filesystem::rename(p.folder + "/movie/new.mpg", p.folder + "/movie/op.mpg");
    StoreIntElement(p.Var("replay"), 0, 1);
    EXPECT_EQ(ReportedCodes([&] { StepFrame(); }), "101520");
    EXPECT_EQ(g_movie.playing, 0);
    EXPECT_FALSE(MovieHoldsScreen());
    EXPECT_EQ(ReportedCodes([&] { StepFrame(); }), "");
    EXPECT_EQ(p.Int("after"), 1);
    EXPECT_EQ(p.Int("playing"), 0);
    EXPECT_EQ(FatalErrorReported(), 0);
}

// The first play of a run, on the real clock, with the movie module not loaded yet (ctest gives
// each test a process of its own, and nothing here preloads it): the command itself opens the
// movie, waiting for the module, or reports that the file does not play. Right after it the
// script reads the playing flag 1 and the window shows the movie, or the command's own frame
// reported 101520 and the script reads 0; the screen is held only by a movie that plays.
struct FirstPlay {
    std::vector<uint8_t> bytes;
    const char* codes;  // reported in the play command's frame
    int64_t flag;       // the playing flag the script reads after the command
    bool holds;
};

void CheckFirstPlayOfTheRun(MovieCommandTest& t, const FirstPlay& c) {
    // Run with other tests in one process, an earlier movie has loaded the module.
    if (MovieModuleSettled()) GTEST_SKIP() << "the movie module is in already: this test needs a process of its own";
    SetDrivenClock(false);
    const std::string codes = t.Start(R"(
var int playing = 9
var int after = 0
SYSTEM_START:
  movie file="movie/op.mpg", play=1, x=40, y=30, width=160, height=120
  moviequery playing=1, var=playing
  after = 1
  loop
    wait frames=1
  endloop
)",
                                      {{"movie/op.mpg", c.bytes}});
    EXPECT_EQ(codes, c.codes);
    EXPECT_TRUE(MovieModuleSettled()) << "the command waited for the module";
    EXPECT_EQ(g_movie.playing, c.flag);
    EXPECT_EQ(MovieHoldsScreen(), c.holds);
    // A refused play ends the task's turn; its next command runs in the next frame.
    if (t.p.Int("after") == 0) {
        EXPECT_EQ(ReportedCodes([&] { StepFrame(); }), "");
    }
    EXPECT_EQ(t.p.Int("after"), 1);
    EXPECT_EQ(t.p.Int("playing"), c.flag);
    EXPECT_EQ(g_movie.playing, c.flag);
    EXPECT_EQ(FatalErrorReported(), 0);
    EXPECT_EQ(Near(t.Pixel(120, 90), RED), c.holds) << Hex(t.Pixel(120, 90));
}

TEST_F(MovieCommandTest, TheFirstPlayOfARunOpensTheMovieInItsCommand) {
    CheckFirstPlayOfTheRun(*this, {RedThenGreen(), "", 1, true});
}

TEST_F(MovieCommandTest, TheFirstPlayOfARunRefusesANonMovieInItsCommand) {
    CheckFirstPlayOfTheRun(*this, {std::vector<uint8_t>(4000, 'x'), "101520", 0, false});
}

std::vector<std::string> shownBoxes;

TEST_F(MovieCommandTest, FlashAnswersWithoutAPlayer) {
    const auto saved = g_errorReportCallouts.messageBox;
    shownBoxes.clear();
    g_errorReportCallouts.messageBox = [](const char*, const char* text) { shownBoxes.push_back(text); };
    ASSERT_EQ(Start(R"(
var int before[3] = 9
var int open[7] = 9
var int second[2] = 9
var int closed[2] = 9
var str text = "x"
var int done = 0
SYSTEM_START:
  flashquery value=1, var=before[0]
  flashquery frames=1, var=before[1]
  flashquery frame=1, var=before[2]
  flashopen file="Flash/Title.SWF", play=1, x=10, y=20, width=100, height=50, value=77
  flashquery value=1, var=open[0]
  flashquery frames=1, var=open[1]
  flashquery playing=1, var=open[2]
  flashquery frame=1, var=open[3]
  flashquery x=1, var=open[4]
  flashquery height=1, var=open[5]
  flashquery variable=1, var=open[6]
  flashopen file="flash\\title.swf", play=1, x+=5, value=78
  flashquery value=1, var=second[0]
  flashquery x=1, var=second[1]
  flashclose
  flashquery value=1, var=closed[0]
  flashquery width=1, var=closed[1]
  done = 1
)",
                    {{"flash/title.swf", {'F', 'W', 'S', 9}}}),
              "");
    EXPECT_EQ(p.Int("before", 0), 0);
    EXPECT_EQ(p.Int("before", 1), 0);
    EXPECT_EQ(p.Int("before", 2), 0);
    EXPECT_EQ(p.Int("open", 0), 77);
    EXPECT_EQ(p.Int("open", 1), 0);
    EXPECT_EQ(p.Int("open", 2), 0);
    EXPECT_EQ(p.Int("open", 3), 0);
    EXPECT_EQ(p.Int("open", 4), 10);
    EXPECT_EQ(p.Int("open", 5), 50);
    EXPECT_EQ(p.Int("open", 6), 0);
    EXPECT_EQ(p.Int("second", 0), 78);
    EXPECT_EQ(p.Int("second", 1), 15) << "x changed by its operator; a name resets only what is not given";
    EXPECT_EQ(p.Int("closed", 0), 0);
    EXPECT_EQ(p.Int("closed", 1), 320) << "the rectangle is kept after the close";
    EXPECT_EQ(p.Int("done"), 1);
    // The missing player is told once per run, whatever the number of opens.
    g_errorReportCallouts.messageBox = saved;
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_NE(shownBoxes[0].find("Flash Player"), std::string::npos);
    EXPECT_EQ(g_flash.open, 0);
    EXPECT_EQ(g_flash.windowOpen, 0);
    EXPECT_EQ(g_flash.control, nullptr);
}

TEST_F(MovieCommandTest, FlashOpenReusesNameAndRectangleAndChecksTheFile) {
    ASSERT_EQ(Start(R"(
var int value
var int x
SYSTEM_START:
  flashopen file="a/b.swf", x=7, width=30
  flashopen play=1, value=5
  flashquery value=1, var=value
  flashquery x=1, var=x
)",
                    {{"a/b.swf", {1, 2, 3}}}),
              "");
    EXPECT_STREQ(g_flash.movieName, "a\\b.swf");
    EXPECT_EQ(p.Int("value"), 5);
    EXPECT_EQ(p.Int("x"), 7);
    EXPECT_EQ(g_flash.windowOpen, 1);
    EXPECT_EQ(g_flash.windowRect.x, 7);
    EXPECT_EQ(g_flash.windowRect.width, 30);
    EXPECT_EQ(g_flash.windowRect.height, 240);
    g_process.quitRequested = 0;
    EXPECT_EQ(Start("SYSTEM_START:\n  flashopen file=\"gone.swf\", play=1\n", {}), "104060");
    EXPECT_EQ(FatalErrorReported(), 1);
    ResetProcessFlags();
    // A closed Flash window answers 0 into a real variable too.
    EXPECT_EQ(Start("var real r = 5.5\nSYSTEM_START:\n  flashclose\n  flashquery frames=1, var=r\n", {}), "");
    EXPECT_EQ(p.Real("r"), 0.0);
}

}  // namespace
