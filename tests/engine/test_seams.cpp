// The seams the engine shell fills at start-up: every callout record is complete after
// ConnectSubsystems, a missing entry is named, and the interpreter's pause follows the main
// window's focus through them (scripts and script timers stand still while the window is
// inactive, unless the game runs while inactive).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/error_report.h"
#include "engine/frame.h"
#include "engine/seams.h"
#include "image/image_callouts.h"
#include "media/emote.h"
#include "media/movie.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "engine/window_present.h"
#include "render/render_callouts.h"
#include "script/script_task.h"
#include "sound/sound.h"
#include "engine/quit.h"
#include "tests/test_commands_fixture.h"
#include "tests/test_engine_wiring.h"

namespace {

struct SeamTest : CommandTest {
    ErrorReportCallouts savedReports{};
    ScriptCallouts savedScript{};
    ImageCallouts savedImage{};
    SoundCallouts savedSound{};
    WindowCallouts savedWindow{};
    FrameCallouts savedFrame{};
    MediaCallouts savedMedia{};
    PresentCallouts savedPresent{};
    ShellCallouts savedShell{};
    SystemVariableHooks savedVariables{};
    MessageLayerAccess savedMessageLayer{};
    void SetUp() override {
        CommandTest::SetUp();
        ResetInputState();
        savedReports = g_errorReportCallouts;
        savedScript = g_scriptCallouts;
        savedImage = g_imageCallouts;
        savedSound = g_soundCallouts;
        savedWindow = g_windowCallouts;
        savedFrame = g_frameCallouts;
        savedMedia = g_mediaCallouts;
        savedPresent = g_presentCallouts;
        savedShell = g_shellCallouts;
        savedVariables = g_systemVariableHooks;
        savedMessageLayer = g_messageLayerAccess;
    }
    void TearDown() override {
        g_errorReportCallouts = savedReports;
        g_scriptCallouts = savedScript;
        g_imageCallouts = savedImage;
        g_soundCallouts = savedSound;
        g_windowCallouts = savedWindow;
        g_frameCallouts = savedFrame;
        g_mediaCallouts = savedMedia;
        g_presentCallouts = savedPresent;
        g_shellCallouts = savedShell;
        g_systemVariableHooks = savedVariables;
        g_messageLayerAccess = savedMessageLayer;
        g_script.pausedByte = 0;
        g_script.pauseStartTime = 0;
        g_script.runWhileInactive = 1;
        SetDrivenClock(false);
        CommandTest::TearDown();
    }
    void Focus(PlatformEventType type) {
        PlatformEvent e;
        e.type = type;
        e.window = g_gameWindows.list[0]->handle;
        PlatformInjectEvent(e);
    }
    // The input step of a frame: window events, then the per-frame input work (which updates the
    // pause state).
    void InputStep() {
        ASSERT_TRUE(DrainWindowEvents());
        ProcessFrameInput();
    }
};

TEST_F(SeamTest, EveryEntryIsFilledAndAMissingOneIsNamed) {
    g_errorReportCallouts = {};
    g_scriptCallouts = {};
    g_imageCallouts = {};
    g_soundCallouts = {};
    EXPECT_STREQ(FindUnfilledSeamEntry(), "ErrorReportCallouts.scriptLocation");
    EXPECT_EQ(ConnectSubsystems(), nullptr);
    EXPECT_EQ(FindUnfilledSeamEntry(), nullptr);
    EXPECT_EQ(g_scriptCallouts.mainWindowActive, MainWindowHasFocus);
    EXPECT_EQ(g_scriptCallouts.pumpMessages, PumpEventsWhilePaused);
    g_scriptCallouts.pumpMessages = nullptr;
    EXPECT_STREQ(FindUnfilledSeamEntry(), "ScriptCallouts.pumpMessages");
    g_scriptCallouts.pumpMessages = PumpEventsWhilePaused;
    g_soundCallouts.readPauseInputs = nullptr;
    EXPECT_STREQ(FindUnfilledSeamEntry(), "SoundCallouts.readPauseInputs");
}

// Every record is filled by the one start-up function, and an entry emptied in any of them is
// found and named with its record.
TEST_F(SeamTest, AnEmptiedEntryOfAnyRecordIsNamed) {
    g_frameCallouts = {};
    g_mediaCallouts = {};
    g_presentCallouts = {};
    g_windowCallouts = {};
    g_renderCallouts = {};
    g_shellCallouts = {};
    g_messageLayerAccess = {};
    ASSERT_EQ(ConnectSubsystems(), nullptr);
    EXPECT_EQ(g_frameCallouts.serviceMovie, DEFAULT_FRAME_CALLOUTS.serviceMovie);
    // The records the shell used to leave to the subsystems themselves are filled here too, with
    // what the tests that run without the shell put there.
    EXPECT_EQ(g_shellCallouts.requestQuit, QuitThroughMainWindow);
    const SystemVariableHooks variables = EngineSystemVariableHooks();
    EXPECT_EQ(g_systemVariableHooks.readInt, variables.readInt);
    EXPECT_EQ(g_systemVariableHooks.readFloat, variables.readFloat);
    EXPECT_EQ(g_systemVariableHooks.readString, variables.readString);
    EXPECT_EQ(g_systemVariableHooks.assignInt, variables.assignInt);
    EXPECT_EQ(g_systemVariableHooks.assignString, variables.assignString);
    const MessageLayerAccess access = EngineMessageLayerAccess();
    EXPECT_EQ(g_messageLayerAccess.getTarget, access.getTarget);
    EXPECT_EQ(g_messageLayerAccess.markDirty, access.markDirty);
    EXPECT_EQ(g_messageLayerAccess.keyHoldFrames, access.keyHoldFrames);
    EXPECT_EQ(g_presentCallouts.drawOverMainWindow, DrawMovieOverMainWindow);
    EXPECT_EQ(g_renderCallouts.windowView, ViewOfGameWindow);
    EXPECT_EQ(g_renderCallouts.drawEmoteLayer, RenderEmoteLayer);
    EXPECT_EQ(g_imageCallouts.readWindow, ReadImageWindow);
    EXPECT_NE(g_mediaCallouts.screen, nullptr);
    const struct {
        const char* name;
        void (*empty)();
    } cases[] = {
        {"ErrorReportCallouts.messageBox", [] { g_errorReportCallouts.messageBox = nullptr; }},
        {"ScriptCallouts.emoteLoaded", [] { g_scriptCallouts.emoteLoaded = nullptr; }},
        {"ImageCallouts.drawLayerText", [] { g_imageCallouts.drawLayerText = nullptr; }},
        {"ImageCallouts.moveEmotePlayer", [] { g_imageCallouts.moveEmotePlayer = nullptr; }},
        {"WindowCallouts.redrawWindow", [] { g_windowCallouts.redrawWindow = nullptr; }},
        {"FrameCallouts.processFrameInput", [] { g_frameCallouts.processFrameInput = nullptr; }},
        {"FrameCallouts.trackPopupMenu", [] { g_frameCallouts.trackPopupMenu = nullptr; }},
        {"MediaCallouts.screen", [] { g_mediaCallouts.screen = nullptr; }},
        {"MediaCallouts.repaintMainWindow", [] { g_mediaCallouts.repaintMainWindow = nullptr; }},
        {"PresentCallouts.drawOverMainWindow", [] { g_presentCallouts.drawOverMainWindow = nullptr; }},
        {"ImageCallouts.readWindow", [] { g_imageCallouts.readWindow = nullptr; }},
        {"ImageCallouts.releaseLayerTextures", [] { g_imageCallouts.releaseLayerTextures = nullptr; }},
        {"RenderCallouts.windowView", [] { g_renderCallouts.windowView = nullptr; }},
        {"RenderCallouts.attachEmoteDriver", [] { g_renderCallouts.attachEmoteDriver = nullptr; }},
        {"RenderCallouts.setEmoteTransforms", [] { g_renderCallouts.setEmoteTransforms = nullptr; }},
        {"ShellCallouts.requestQuit", [] { g_shellCallouts.requestQuit = nullptr; }},
        {"SystemVariableHooks.readInt", [] { g_systemVariableHooks.readInt = nullptr; }},
        {"SystemVariableHooks.assignString", [] { g_systemVariableHooks.assignString = nullptr; }},
        {"MessageLayerAccess.getTarget", [] { g_messageLayerAccess.getTarget = nullptr; }},
        {"MessageLayerAccess.keyHoldFrames", [] { g_messageLayerAccess.keyHoldFrames = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ConnectSubsystems(), nullptr);
        c.empty();
        EXPECT_STREQ(FindUnfilledSeamEntry(), c.name);
    }
    ASSERT_EQ(ConnectSubsystems(), nullptr);
}

// The checker names the first empty entry of a record in its order, whatever the entry's type.
TEST(SeamChecker, NamesTheFirstEmptyEntryInOrder) {
    struct Record {
        int (*first)(int);
        void (*second)();
        double (*third)(const char*, float);
    };
    static const char* const NAMES[] = {"Record.first", "Record.second", "Record.third"};
    Record r{[](int v) { return v; }, [] {}, [](const char*, float) { return 0.0; }};
    EXPECT_EQ(FirstUnfilledEntry(r, NAMES), nullptr);
    r.third = nullptr;
    EXPECT_STREQ(FirstUnfilledEntry(r, NAMES), "Record.third");
    r.second = nullptr;
    EXPECT_STREQ(FirstUnfilledEntry(r, NAMES), "Record.second");
    r.first = nullptr;
    EXPECT_STREQ(FirstUnfilledEntry(r, NAMES), "Record.first");
}

// Without the shell (a subsystem tested alone) a request to quit raises the quit flag and
// nothing else; with it, the request closes the main window through the shell's quit path.
TEST_F(SeamTest, RequestQuitGoesThroughTheShellWhenItIsConnected) {
    g_shellCallouts = {};
    g_process.quitRequested = 0;
    RequestQuit();
    EXPECT_EQ(g_process.quitRequested, 1);
    EXPECT_NE(g_gameWindows.list[0]->closeMode, CLOSE_MODE_QUIT);
    EXPECT_TRUE(DrainWindowEvents());  // no close was posted
    EXPECT_NE(g_gameWindows.list[0]->handle, 0);

    ASSERT_EQ(ConnectSubsystems(), nullptr);
    RequestQuit();
    EXPECT_EQ(g_gameWindows.list[0]->closeMode, CLOSE_MODE_QUIT);
    EXPECT_FALSE(DrainWindowEvents());  // the posted close ends the main loop
    EXPECT_EQ(g_gameWindows.list[0]->handle, 0);
    g_process.quitRequested = 0;
}

// A task that counts its turns, one per pass; four script timers, the last one stopped.
const char* const COUNTING_TASK =
    "var int n\n"
    "SYSTEM_START:\n"
    "  loop\n"
    "    n += 1\n"
    "    wait frames=1\n"
    "  endloop\n";

void StartTimers() {
    for (int k = 0; k < 4; ++k) {
        g_script.timerRunning[k] = k < 3 ? 1 : 0;
        g_script.timerStart[k] = PlatformTimeMs() - 1000;
        g_script.timerStopTime[k] = 0;
    }
}

TEST_F(SeamTest, LosingTheFocusPausesTasksAndTimersUntilItReturns) {
    ASSERT_EQ(ConnectSubsystems(), nullptr);
    SetDrivenClock(true, 10000);
    g_script.runWhileInactive = 0;
    Focus(PLATFORM_EVENT_FOCUS_GAINED);
    InputStep();
    ASSERT_TRUE(p.Build(COUNTING_TASK)) << p.error;
    StartTimers();
    p.Run(1);
    ASSERT_EQ(p.Int("n"), 1);
    EXPECT_EQ(g_script.pausedByte, 0);

    Focus(PLATFORM_EVENT_FOCUS_LOST);
    InputStep();
    ASSERT_EQ(g_script.pausedByte, 1);
    const uint32_t pausedAt = PlatformTimeMs();
    // The sound thread reads the same state: every sound pauses.
    uint8_t enginePaused = 0, windowActive = 1, runWhileInactive = 1;
    g_soundCallouts.readPauseInputs(&enginePaused, &windowActive, &runWhileInactive);
    EXPECT_EQ(enginePaused, 1);
    EXPECT_EQ(windowActive, 0);
    EXPECT_EQ(runWhileInactive, 0);

    // The next pass stops in the gate before the task's next instruction and waits there; each
    // round of the gate moves the driven clock on by its 10 ms rest.
    std::thread pass([this] { p.Run(1); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PlatformTimeMs() - pausedAt < 5000 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    EXPECT_GE(PlatformTimeMs() - pausedAt, 5000u) << "the gate did not wait";
    EXPECT_EQ(p.Int("n"), 1);
    EXPECT_EQ(g_script.pausedByte, 1);

    Focus(PLATFORM_EVENT_FOCUS_GAINED);
    while (g_script.pausedByte && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    if (g_script.pausedByte) g_process.quitRequested = 1;  // never resumed: let the gate go so the test can fail
    pass.join();
    EXPECT_EQ(g_script.pausedByte, 0);
    EXPECT_EQ(p.Int("n"), 2);
    // The paused time does not count on the running timers; the stopped one is left alone.
    const uint32_t paused = PlatformTimeMs() - pausedAt;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(PlatformTimeMs() - g_script.timerStart[k], 1000u) << k;
    EXPECT_EQ(PlatformTimeMs() - g_script.timerStart[3], 1000u + paused);
    p.Run(1);
    EXPECT_EQ(p.Int("n"), 3);
}

TEST_F(SeamTest, RunningWhileInactiveIgnoresTheFocus) {
    ASSERT_EQ(ConnectSubsystems(), nullptr);
    SetDrivenClock(true, 10000);
    g_script.runWhileInactive = 1;
    ASSERT_TRUE(p.Build(COUNTING_TASK)) << p.error;
    StartTimers();
    Focus(PLATFORM_EVENT_FOCUS_LOST);
    InputStep();
    EXPECT_EQ(g_script.pausedByte, 0);
    p.Run(3);
    EXPECT_EQ(p.Int("n"), 3);
    AdvanceDrivenClock(500);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(PlatformTimeMs() - g_script.timerStart[k], 1500u) << k;
}

}  // namespace
