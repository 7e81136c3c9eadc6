// END with and without restart, the frame rate, the input switches and the engine settings
// (logical size, running while inactive, the four script timers).
#include "core/display.h"
#include "tests/test_commands_fixture.h"

#include "engine/process_entry.h"
#include "engine/startup.h"
#include "core/window_fit.h"
#include "platform/clock.h"
#include "script/script_task.h"
#include "core/full_screen.h"

namespace {

struct EngineCommandTest : CommandTest {};

TEST_F(EngineCommandTest, EndQuitsAndRestartsOnlyWhenAsked) {
    struct Case {
        const char* end;
        uint8_t restart;
    } cases[] = {{"end", 0}, {"end restart=1", 1}, {"end restart=0", 0}, {"end restart=257", 1}};
    for (const Case& c : cases) {
        ResetProcessFlags();
        EXPECT_EQ(BuildAndRun(std::string("var int after\nSYSTEM_START:\n  ") + c.end + "\n  after = 1\n  end\n"), "")
            << c.end;
        EXPECT_EQ(QuitRequested(), 1) << c.end;
        EXPECT_EQ(g_process.runProgramOnExit, c.restart) << c.end;
        EXPECT_EQ(p.Int("after"), 0) << c.end;  // nothing after END runs
    }
}

TEST_F(EngineCommandTest, RestartStartsAProgramWithAnArgumentVector) {
    // The restart starts the executable by its path alone, never through a shell: a path with
    // shell syntax in it is only a (missing) file name.
    EXPECT_EQ(RunProgram("/bin/true"), 0);
    EXPECT_EQ(RunProgram("/nonexistent/quaven; touch /tmp/x"), -1);
}

TEST_F(EngineCommandTest, FrameRateAndSkip) {
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  framerate fps=30, skip=0\n  end\n"), "");
    EXPECT_EQ(g_frame.framesPerSecond, 30);
    EXPECT_EQ(g_frame.frameSkipAllowed, 0);
    EXPECT_EQ(g_frame.periodFraction, 0);
    // A rate below 1 never reaches the pacing (it divides the frame period).
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  framerate fps=0\n  end\n"), "101010");
    EXPECT_EQ(g_frame.framesPerSecond, 30);
    ResetProcessFlags();
    // 2^32 passes the 64-bit minimum but its low 32 bits are 0: refused as well.
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  framerate fps=4294967296, skip=3\n  end\n"), "");
    EXPECT_EQ(g_frame.framesPerSecond, 30);
    EXPECT_EQ(g_frame.frameSkipAllowed, 3);
}

TEST_F(EngineCommandTest, InputSwitchesAndTheCursor) {
    struct Step {
        const char* args;
        uint8_t mouse;
        uint8_t request;
        uint8_t shown;
    } steps[] = {
        {"mouse=0", 0, 2, 0},  // off: the cursor is asked to hide
        {"mouse=0", 0, 0, 0},  // off again: nothing more
        {"mouse=2", 2, 0, 0},  // 2 from off: stored, the cursor is not asked for
        {"mouse=0", 0, 0, 0},  // 2 is not 1: no hide request
        {"mouse=1", 1, 1, 1},  // on from off: shown
    };
    for (const Step& s : steps) {
        g_process.quitRequested = 0;
        g_input.cursorRequest = 0;
        EXPECT_EQ(BuildAndRun(std::string("SYSTEM_START:\n  input ") + s.args + "\n  end\n"), "");
        EXPECT_EQ(g_input.mouseEnabled, s.mouse) << s.args;
        EXPECT_EQ(g_input.cursorRequest, s.request) << s.args;
        EXPECT_EQ(g_input.cursorShown, s.shown) << s.args;
    }
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  input keyboard=256, joystick=2\n  end\n"), "");
    EXPECT_EQ(g_input.keyboardEnabled, 0);  // the low byte of 256
    EXPECT_EQ(g_input.joystickEnabled, 2);
}

TEST_F(EngineCommandTest, LogicalSizeNeedsBothSides) {
    g_display.clientWidth = g_display.gameAreaWidth = 320;
    g_display.clientHeight = g_display.gameAreaHeight = 240;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  settings width=640, height=0\n  end\n"), "");
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 320);
    EXPECT_EQ(g_display.clientWidth, 320);
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  settings width=640, height=480\n  end\n"), "");
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 640);
    EXPECT_EQ(g_gameWindows.list[0]->logicalHeight, 480);
    EXPECT_EQ(g_display.clientWidth, 640);
    EXPECT_EQ(g_display.gameAreaHeight, 480);
    // The window itself keeps its size.
    int32_t w = 0, h = 0;
    PlatformGetWindowClientSize(g_gameWindows.list[0]->handle, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST_F(EngineCommandTest, RunWhileInactiveOnlyFromAnActiveWindow) {
    g_script.runWhileInactive = 1;
    g_gameWindows.list[0]->active = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  settings inactive=0, noscreensaver=0\n  end\n"), "");
    EXPECT_EQ(g_script.runWhileInactive, 1);
    EXPECT_EQ(g_script.blockScreenSaver, 0);
    g_process.quitRequested = 0;
    g_gameWindows.list[0]->active = 1;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  settings inactive=0, noscreensaver=1\n  end\n"), "");
    EXPECT_EQ(g_script.runWhileInactive, 0);
    EXPECT_EQ(g_script.blockScreenSaver, 1);
    g_script.runWhileInactive = 1;
}

TEST_F(EngineCommandTest, TimersStopAndResumeFrozen) {
    SetDrivenClock(true, 10000);
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  settings timer2=0\n  wait frames=1\n  settings timer2=0\n  wait frames=1\n"
                        "  settings timer2=1, timer1=5\n  end\n")) << p.error;
    for (int k = 0; k < 4; ++k) {
        g_script.timerRunning[k] = 1;
        g_script.timerStart[k] = PlatformTimeMs() - 1000;
        g_script.timerStopTime[k] = 0;
    }
    p.Run(1);  // stop timer 2 at 1000 ms
    EXPECT_EQ(g_script.timerRunning[2], 0);
    const uint32_t stoppedAt = g_script.timerStopTime[2];
    AdvanceDrivenClock(5000);
    p.Run(1);  // stopping again keeps the first stop time
    EXPECT_EQ(g_script.timerStopTime[2], stoppedAt);
    AdvanceDrivenClock(1000);
    p.Run(3);  // resume 6 s later: the timer reads as it did when stopped
    EXPECT_EQ(g_script.timerRunning[2], 1);
    EXPECT_EQ(g_script.timerStopTime[2], 0u);
    EXPECT_EQ(PlatformTimeMs() - g_script.timerStart[2], 1000u);
    for (int k : {0, 1, 3}) {
        EXPECT_EQ(g_script.timerRunning[k], 1) << k;  // a value other than 0 or 1 changes nothing
        EXPECT_EQ(PlatformTimeMs() - g_script.timerStart[k], 7000u) << k;
    }
    SetDrivenClock(false);
}

}  // namespace
