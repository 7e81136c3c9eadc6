// The window command's full-screen argument, run from a script on the headless display.
#include "core/display.h"
#include "tests/test_commands_fixture.h"

#include "core/full_screen.h"
#include "base/engine_settings.h"
#include "engine/startup.h"
#include "engine/window_present.h"
#include "image/image_callouts.h"
#include "core/window_fit.h"
#include "image/layers/layer.h"
#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"

namespace {

// Runs short scripts that switch window 0 into and out of full screen, then compares what
// windowquery tells the script with what the platform reports and with the game area in g_display.
// SetUp fixes the sizes the expectations are worked out from, a 320 x 240 game on a 1920 x 1080
// desktop, and connects the layer tree so that window 0 has a root layer to mark for redraw. The
// settings are process-wide records, so a test that needs another value sets it before it runs its
// script.
struct FullScreenCommand : CommandTest {
    void SetUp() override {
        CommandTest::SetUp();
        g_userSettings.fullScreenChangesMode = 0;
        g_display.fullScreenBpp = 32;
        g_userSettings.aspectMode = 1;
        g_systemProbes.desktopWidth = 1920;
        g_systemProbes.desktopHeight = 1080;
        g_display.clientWidth = g_display.gameAreaWidth = 320;
        g_display.clientHeight = g_display.gameAreaHeight = 240;
        ASSERT_EQ(AllocScreenBuffer(320, 240), 0);
        // The main window gets its root layer when the layer tree is made, through the seam
        // start-up connects.
        FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps);
        RegisterLayerTreePayload();
        // g_imageCallouts outlives the test, so the old reader is kept here for TearDown to put
        // back.
        savedReadWindow_ = g_imageCallouts.readWindow;
        g_imageCallouts.readWindow = ReadImageWindow;
    }
    void TearDown() override {
        CommandTest::TearDown();
        g_imageCallouts.readWindow = savedReadWindow_;
    }
    bool (*savedReadWindow_)(int, ImageWindowView*) = nullptr;
    PlatformWindow Main() { return g_gameWindows.list[0]->handle; }
};

TEST_F(FullScreenCommand, ScriptSwitchesTheMainWindowAndBack) {
    // Taken before the switch, because the way back must return the window to this exact spot as
    // well as to its size.
    int32_t x0 = 0, y0 = 0;
    PlatformGetWindowPosition(Main(), &x0, &y0);
    EXPECT_EQ(BuildAndRun("var int q[4]\nSYSTEM_START:\n"
                          "  windowquery window=0, var=q[0], fullscreen=1\n"
                          "  window window=0, fullscreen=1\n"
                          "  windowquery window=0, var=q[1], fullscreen=1\n"
                          "  windowquery window=0, var=q[2], clientwidth=1\n"
                          "  window window=0, width=100, height=100\n"
                          "  windowquery window=0, var=q[3], width=1\n"
                          "  end\n"),
              "");
    EXPECT_EQ(p.Int("q", 0), 0);
    // The script has no wait between the switch and this query, so the new state must be visible
    // to the very next command.
    EXPECT_EQ(p.Int("q", 1), 1);
    EXPECT_EQ(p.Int("q", 2), 1920);
    EXPECT_EQ(p.Int("q", 3), 320);  // a client size asked for in full screen is ignored
    EXPECT_EQ(PlatformGetWindowFullScreen(Main()), PLATFORM_FULLSCREEN_DESKTOP);
    // The desktop allows a scale of 1920 / 320 = 6 across but only 1080 / 240 = 4.5 down; the
    // smaller one wins, giving 320 x 4.5 = 1440 by 1080.
    EXPECT_EQ(g_display.gameAreaWidth, 1440);
    EXPECT_EQ(g_display.gameAreaHeight, 1080);
    // The switch asked for a whole new picture.
    Layer* root = NodeLayer(g_layerRoots.windowRoots[0]);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->changed, 1);
    EXPECT_EQ(root->fullRedraw, 1);

    // Cleared so that a quit request left by the first script cannot reach the second.
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("var int q\nSYSTEM_START:\n"
                          "  window window=0, fullscreen=0\n"
                          "  windowquery window=0, var=q, fullscreen=1\n"
                          "  end\n"),
              "");
    EXPECT_EQ(p.Int("q"), 0);
    EXPECT_EQ(PlatformGetWindowFullScreen(Main()), PLATFORM_FULLSCREEN_OFF);
    int32_t w = 0, h = 0, x = 0, y = 0;
    PlatformGetWindowClientSize(Main(), &w, &h);
    PlatformGetWindowPosition(Main(), &x, &y);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(g_display.gameAreaWidth, 320);
}

TEST_F(FullScreenCommand, OnlyTheMainWindowGoesFullScreen) {
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=1, title=\"Sub\", fullscreen=1\n  end\n"), "");
    EXPECT_EQ(g_display.fullScreen, 0);
    EXPECT_EQ(PlatformGetWindowFullScreen(Main()), PLATFORM_FULLSCREEN_OFF);
    EXPECT_EQ(PlatformGetWindowFullScreen(g_gameWindows.list[1]->handle), PLATFORM_FULLSCREEN_OFF);
}

TEST_F(FullScreenCommand, ARefusedModeIsAWarningAndTheScriptGoesOn) {
    g_userSettings.fullScreenChangesMode = 1;
    PlatformSetHeadlessRefuseModeChange(true);
    EXPECT_EQ(BuildAndRun("var int q\nSYSTEM_START:\n"
                          "  window window=0, fullscreen=1\n"
                          "  windowquery window=0, var=q, fullscreen=1\n"
                          "  q = q + 10\n"
                          "  end\n"),
              "105210");
    // 10 proves two things: the query gave 0, as full screen would have made it 11, and the script
    // ran on past the warning, as stopping there would have left 0.
    EXPECT_EQ(p.Int("q"), 10);
    EXPECT_EQ(g_display.fullScreen, 0);
}

}  // namespace
