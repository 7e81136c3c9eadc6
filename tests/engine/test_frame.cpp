// The frame step's order and the pacing on a driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/app_window.h"
#include "base/engine_state.h"
#include "engine/frame_thread.h"
#include "engine/quit.h"
#include "engine/frame.h"
#include "core/menu_bar.h"
#include "engine/seams.h"
#include "base/error_report.h"
#include "image/image_callouts.h"
#include "script/script_task.h"
#include "sound/sound.h"
#include "image/decoders/image_load.h"
#include "base/engine_settings.h"
#include "media/movie.h"
#include "platform/clock.h"
#include "tests/test_wait.h"

namespace {

std::vector<std::string> trace;
int composeResult = 0;
int scriptReruns = 0;
uint8_t paceAnswer = 0;

struct FrameStepTest : ::testing::Test {
    void SetUp() override {
        ResetFrameState();
        ResetProcessFlags();
        trace.clear();
        composeResult = 0;
        scriptReruns = 0;
        paceAnswer = 0;
        g_frameCallouts = FrameCallouts{
            [] { trace.push_back("input"); },
            [](ObjectNode*) {
                trace.push_back("scripts");
                if (scriptReruns > 0) { --scriptReruns; g_script.rerunScripts = 1; }
                return 0;
            },
            [](ObjectNode*) { trace.push_back("commit"); },
            [](int w) { trace.push_back("compose" + std::to_string(w)); return composeResult; },
            [] { trace.push_back("show"); },
            [] { trace.push_back("pace"); return paceAnswer; },
            [] { trace.push_back("menubar"); },
            [](int w) { trace.push_back("present" + std::to_string(w)); return 0; },
            [](ObjectNode*) { trace.push_back("reset"); },
            [](int, int32_t, int32_t) { trace.push_back("popup"); return int32_t{0}; },
            [] { trace.push_back("movie"); },
        };
    }
    void TearDown() override {
        g_frameCallouts = DEFAULT_FRAME_CALLOUTS;
        ResetProcessFlags();
        ResetFrameState();
    }
};

const std::vector<std::string> DRAWN_FRAME = {
    "input", "scripts", "commit", "compose0", "compose1", "compose2", "compose3", "show", "pace",
    "menubar", "present0", "present1", "present2", "present3", "reset", "movie"};

TEST_F(FrameStepTest, FirstFrameRunsEveryStepInOrder) {
    EXPECT_EQ(StepFrame(), 0);
    EXPECT_EQ(trace, DRAWN_FRAME);
    EXPECT_EQ(g_frame.frameCount, 1);
    EXPECT_EQ(g_script.scriptTick, 1);
    trace.clear();
    StepFrame();  // the main window is shown on the first frame only
    std::vector<std::string> second = DRAWN_FRAME;
    second.erase(second.begin() + 7);
    EXPECT_EQ(trace, second);
}

TEST_F(FrameStepTest, LateFrameSkipsOnlyTheNextFramesDrawing) {
    paceAnswer = 1;
    StepFrame();
    paceAnswer = 0;
    trace.clear();
    StepFrame();
    EXPECT_EQ(trace, (std::vector<std::string>{"input", "scripts", "commit", "pace", "menubar", "movie"}));
    trace.clear();
    StepFrame();
    EXPECT_EQ(trace.size(), DRAWN_FRAME.size() - 1);
}

TEST_F(FrameStepTest, ModalPauseFreezesAllButTheCounterAndQuitIsSeenAfterIt) {
    g_process.modalPause = 1;
    g_process.quitRequested = 1;
    EXPECT_EQ(StepFrame(), 0);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(g_frame.frameCount, 1);
    g_process.modalPause = 0;
    EXPECT_EQ(StepFrame(), 1);
    EXPECT_TRUE(trace.empty());
}

TEST_F(FrameStepTest, ScriptPassRepeatsWhenATaskAskedForIt) {
    scriptReruns = 2;
    StepFrame();
    EXPECT_EQ(g_script.scriptTick, 3);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "scripts"), 3);
}

TEST_F(FrameStepTest, CompositionFailureEndsTheFrameAtOnce) {
    composeResult = -1;
    EXPECT_EQ(StepFrame(), 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"input", "scripts", "commit", "compose0"}));
}

TEST_F(FrameStepTest, AMovieHoldingTheScreenStopsCompositionAndPresentationButNotItsOwnStep) {
    const uint8_t backend = g_userSettings.movieBackend;
    g_frame.firstFrameShown = 1;
    for (uint8_t b : {MOVIE_BACKEND_GRAPH, MOVIE_BACKEND_MCI}) {
        g_userSettings.movieBackend = b;
        // The graph player holds the screen while it plays, the MCI-style one while it is open.
        (b == MOVIE_BACKEND_GRAPH ? g_movie.playing : g_movie.mciOpen) = 1;
        trace.clear();
        StepFrame();
        EXPECT_EQ(trace, (std::vector<std::string>{"input", "scripts", "commit", "pace", "menubar", "movie"})) << int(b);
        // The other flag alone does not hold it.
        g_movie.playing = g_movie.mciOpen = 0;
        (b == MOVIE_BACKEND_GRAPH ? g_movie.mciOpen : g_movie.playing) = 1;
        trace.clear();
        StepFrame();
        EXPECT_EQ(trace.size(), DRAWN_FRAME.size() - 1) << int(b);
        g_movie.playing = g_movie.mciOpen = 0;
    }
    g_userSettings.movieBackend = backend;
}

TEST_F(FrameStepTest, PopupOpensAfterPresentationAndPostsItsChoice) {
    g_menus.popupSet = 1;
    StepFrame();
    EXPECT_EQ(trace.back(), "popup");
    EXPECT_EQ(g_menus.popupSet, 0);
}

struct PacingTest : ::testing::Test {
    void SetUp() override {
        ResetFrameState();
        SetDrivenClock(true, 1000);
        g_frame.frameBaseTime = 1000;
    }
    void TearDown() override {
        SetDrivenClock(false);
        ResetFrameState();
    }
};

TEST_F(PacingTest, EarlyFramesSleepTheRestOfTheirSixtiethAndKeepTheAverage) {
    // 60 fps: 1092266 / 65536 = 16.6666 ms; the frames last 16, 17, 16, 17, ... ms and the
    // fraction is carried, so sixty frames take the 999.99 ms that the period adds up to.
    uint32_t start = PlatformTimeMs();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PaceFrame(), 0);
    EXPECT_EQ(PlatformTimeMs() - start, 49u);
    for (int i = 0; i < 57; ++i) PaceFrame();
    EXPECT_EQ(PlatformTimeMs() - start, 999u);
    EXPECT_EQ(g_frame.frameBaseTime, PlatformTimeMs());
}

TEST_F(PacingTest, FrameLateByThreePeriodsSkipsTheNextDrawing) {
    AdvanceDrivenClock(16 + 48);  // the frame's 16 ms plus three of them
    EXPECT_EQ(PaceFrame(), 1);
    EXPECT_EQ(g_frame.frameBaseTime, 1000u + 64 + 48);  // the base moves forward by the lateness
}

TEST_F(PacingTest, FrameLateByLessThanThreePeriodsDoesNotSkip) {
    AdvanceDrivenClock(16 + 47);
    EXPECT_EQ(PaceFrame(), 0);
}

TEST_F(PacingTest, SkipNeedsTheAllowBit) {
    g_frame.frameSkipAllowed = 2;
    AdvanceDrivenClock(16 + 100);
    EXPECT_EQ(PaceFrame(), 0);
}

TEST_F(PacingTest, StallOf250MsIsNotLateAndResetsTheBase) {
    AdvanceDrivenClock(16 + 250);
    EXPECT_EQ(PaceFrame(), 0);
    EXPECT_EQ(g_frame.frameBaseTime, 1000u + 266);
    AdvanceDrivenClock(17 + 249);  // this frame lasts 17 ms
    EXPECT_EQ(PaceFrame(), 1);     // 249 ms late is still late
}

TEST_F(PacingTest, ClockWrapIsAnUnsignedDifference) {
    SetDrivenClock(true, 0xFFFFFFF8u);
    g_frame.frameBaseTime = 0xFFFFFFF8u;
    AdvanceDrivenClock(10);  // wraps to 2
    EXPECT_EQ(PaceFrame(), 0);  // 10 ms elapsed of 16: sleeps 6
    EXPECT_EQ(PlatformTimeMs(), 8u);
    EXPECT_EQ(g_frame.frameBaseTime, 8u);
    AdvanceDrivenClock(17 + 51);
    EXPECT_EQ(PaceFrame(), 1);
}

TEST_F(PacingTest, FrameEndingBeforeItsBaseCountsAsStall) {
    g_frame.frameBaseTime = 1100;  // a base in the future, as a late frame leaves it
    EXPECT_EQ(PaceFrame(), 0);
    EXPECT_EQ(g_frame.frameBaseTime, 1000u);
    EXPECT_EQ(PlatformTimeMs(), 1000u);  // no sleep
}

TEST_F(PacingTest, FirstFrameAfterTheWindowIsShownGoesOutAtOnce) {
    // The first picture is presented as soon as the window is up; the second follows one
    // period later, at whichever rate and carried fraction the pacing is at.
    for (int32_t fps : {60, 30, 24}) {
        SCOPED_TRACE(fps);
        g_frame.framesPerSecond = fps;
        g_frame.periodFraction = 0;
        for (int i = 0; i < 7; ++i) PaceFrame();  // some fraction carried
        AdvanceDrivenClock(3);
        MakeFrameDueNow();
        uint32_t start = PlatformTimeMs();
        EXPECT_EQ(PaceFrame(), 0);
        EXPECT_EQ(PlatformTimeMs(), start);  // no sleep
        EXPECT_EQ(g_frame.frameBaseTime, start);
        EXPECT_EQ(PaceFrame(), 0);
        EXPECT_NEAR(static_cast<double>(PlatformTimeMs() - start), 1000.0 / fps, 1.0);
    }
}

TEST_F(PacingTest, FrameRateBelowOneIsTreatedAsOne) {
    g_frame.framesPerSecond = 0;
    EXPECT_EQ(PaceFrame(), 0);
    EXPECT_EQ(PlatformTimeMs(), 2000u);
}

}  // namespace

namespace {

int framesBeforeEnd = 0;

TEST_F(FrameStepTest, FrameThreadEndsThroughTheQuitPathAndReportsItsEnd) {
    ASSERT_EQ(CreateAppWindows(), 0);
    framesBeforeEnd = 5;
    g_frameCallouts.runScriptTasks = [](ObjectNode*) { return --framesBeforeEnd <= 0 ? 1 : 0; };
    g_frameCallouts.paceFrame = [] { return uint8_t{0}; };
    g_shellCallouts.requestQuit = QuitThroughMainWindow;  // the quit path, as the shell wires it
    StartFrameThread();
    JoinFrameThread();
    g_shellCallouts = ShellCallouts{};
    EXPECT_EQ(g_run.frameThreadState, 9);
    EXPECT_EQ(g_frame.frameCount, 5);
    EXPECT_EQ(g_process.quitRequested, 1);
    EXPECT_EQ(g_gameWindows.list[0]->closeMode, CLOSE_MODE_QUIT);
    EXPECT_FALSE(DrainWindowEvents());  // the posted close ends the main loop
    FreeAppWindows();
    g_run.frameThreadState = -1;
}

std::atomic<int> inFrame{0};
std::atomic<int> framesRun{0};
std::atomic<int> eventTurnSeen{0};
std::atomic<int> spin{0};

// The frame thread's steps and the main thread's turns at window events never run at once, the
// frames go on between the turns, and the main window closing during a turn (which stops the
// frame thread from inside that turn) ends the thread instead of waiting for it forever.
TEST_F(FrameStepTest, WindowEventTurnsNeverOverlapAFrameStep) {
    ASSERT_EQ(CreateAppWindows(), 0);
    inFrame = 0;
    framesRun = 0;
    g_frameCallouts.runScriptTasks = [](ObjectNode*) {
        inFrame = 1;
        for (int i = 0; i < 20000; ++i) spin.fetch_add(1, std::memory_order_relaxed);  // a frame's work
        inFrame = 0;
        ++framesRun;
        return 0;
    };
    g_frameCallouts.paceFrame = [] { return uint8_t{0}; };
    StartFrameThread();
    int overlaps = 0;
    for (int turn = 0; turn < 300; ++turn) {
        BeginWindowEventTurn();
        if (inFrame) ++overlaps;
        EndWindowEventTurn();
    }
    EXPECT_TRUE(WaitUntil([] { return framesRun > 20; })) << "the frames stopped between the turns";
    BeginWindowEventTurn();
    StopFrameThread();
    EndWindowEventTurn();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(g_run.frameThreadState, 9);
    EXPECT_EQ(g_process.quitRequested, 1);
    FreeAppWindows();
    g_run.frameThreadState = -1;
}

// A frame that waits (a pause) gives its turn to the window events while it waits: here the frame
// waits for something only an event turn does.
TEST_F(FrameStepTest, AWaitingFrameGivesItsTurnToTheWindowEvents) {
    ASSERT_EQ(CreateAppWindows(), 0);
    eventTurnSeen = 0;
    inFrame = 0;
    g_frameCallouts.runScriptTasks = [](ObjectNode*) {
        inFrame = 1;
        while (!eventTurnSeen)
            if (!YieldFrameTurn()) return 1;
        return 1;  // the run ends after this frame
    };
    g_frameCallouts.paceFrame = [] { return uint8_t{0}; };
    StartFrameThread();
    ASSERT_TRUE(WaitUntil([] { return inFrame == 1; }));
    // Without the frame giving its turn up this would wait for ever (the test's time limit).
    BeginWindowEventTurn();
    eventTurnSeen = 1;
    EndWindowEventTurn();
    JoinFrameThread();
    EXPECT_EQ(g_run.frameThreadState, 9);
    FreeAppWindows();
    g_run.frameThreadState = -1;
}

TEST_F(PacingTest, ImageLoadsRestartThePacingClock) {
    // A load that took 300 ms must not make the next frame late: the engine shell points the
    // loaders' clock restart at the frame's.
    const ErrorReportCallouts reports = g_errorReportCallouts;
    const ScriptCallouts script = g_scriptCallouts;
    const ImageCallouts image = g_imageCallouts;
    const SoundCallouts sound = g_soundCallouts;
    ASSERT_EQ(ConnectSubsystems(), nullptr);
    AdvanceDrivenClock(300);
    ResetFrameClock();
    EXPECT_EQ(g_frame.frameBaseTime, 1300u);
    EXPECT_EQ(PaceFrame(), 0);
    EXPECT_EQ(g_frame.frameBaseTime, 1300u + 16);
    g_errorReportCallouts = reports;
    g_scriptCallouts = script;
    g_imageCallouts = image;
    g_soundCallouts = sound;
}

}  // namespace
