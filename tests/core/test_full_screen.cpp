// Full screen of the main window on the headless display (1920 x 1080): the way in and back
// out restores the window exactly, the presented picture in full screen for each fit setting,
// the choice of a display mode, the failures, and focus loss in an exclusive mode.
#include "core/display.h"
#include "platform/headless/headless_probes.h"
#include "tests/test_layer_scene.h"

#include <string>

#include "base/error_report.h"
#include "core/app_window.h"
#include "core/full_screen.h"
#include "base/engine_settings.h"
#include "base/sjis.h"
#include "engine/startup.h"
#include "core/window_fit.h"
#include "platform/events.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "engine/frame.h"
#include "engine/window_present.h"
#include "tests/test_script_harness.h"

namespace {

constexpr uint32_t RED = 0xFFFF0000u;  // a little-endian BGRA pixel: 0xAARRGGBB
constexpr uint32_t GREEN = 0xFF00FF00u;

std::string lastBoxText;
int boxCount = 0;
void CaptureBox(const char*, const char* text) {
    lastBoxText = text;
    ++boxCount;
}

class FullScreen : public LayerScene {
protected:
    PlatformWindow handle_ = 0;

    // An 800 x 600 game whose picture is red with a green 100 x 100 square at its top left,
    // in a window at (300, 200) with an 800 x 600 client area.
    void Open(int32_t clientW = 800, int32_t clientH = 600) {
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        SetUpScene(800, 600);
        handle_ = PlatformCreateWindow("full", 300, 200, clientW, clientH, PLATFORM_WINDOW_RESIZABLE, false);
        ASSERT_NE(handle_, 0);
        window_.handle = handle_;
        FillSolid(AddLayer("W0/bg", 0, 0, 800, 600, 1), RED);
        FillSolid(AddLayer("W0/sq", 0, 0, 100, 100, 2), GREEN);
        ResetDisplayState();
        g_userSettings.fullScreenChangesMode = 0;
        g_display.fullScreenBpp = 32;
        g_userSettings.aspectMode = 1;
        g_userSettings.useBilinearScaling = 0;  // nearest: the edges of the scaled square stay sharp
        g_systemProbes.desktopWidth = 1920;
        g_systemProbes.desktopHeight = 1080;
        g_display.clientWidth = g_display.gameAreaWidth = clientW;
        g_display.clientHeight = g_display.gameAreaHeight = clientH;
        g_display.fitMode = FIT_UNSCALED;
        ASSERT_EQ(AllocScreenBuffer(clientW, clientH), 0);
        InvalidatePresentedPictures();
        g_errorReportCallouts.messageBox = CaptureBox;
        // The window code reaches presentation through its callouts, as start-up wires them.
        g_windowCallouts = WindowCallouts{RedrawWindowLayer, OnAppWindowSize, OnAppWindowMove,
                                          InvalidatePresentedPictures, nullptr, nullptr, nullptr, nullptr};
        boxCount = 0;
        lastBoxText.clear();
        FrameAndPresent();
    }
    void TearDown() override {
        g_errorReportCallouts.messageBox = nullptr;
        g_windowCallouts = WindowCallouts{};
        ResetDisplayState();
        g_userSettings.fullScreenChangesMode = 0;
        g_userSettings.aspectMode = 1;
        if (handle_) PlatformDestroyWindow(handle_);
        handle_ = 0;
        PlatformStop();
        LayerScene::TearDown();
    }
    void FrameAndPresent() {
        CommitLayerChanges(TreeRoot(TREE_LAYERS)->firstChild);
        ASSERT_EQ(ComposeGameWindow(0), 0);
        ASSERT_EQ(PresentWindowLayer(0), 0);
        ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
    }
    // The colour the window shows at (x, y), as 0xRRGGBB.
    uint32_t At(int32_t x, int32_t y) {
        int32_t w = 0, h = 0;
        const uint8_t* pic = PlatformGetWindowPicture(handle_, &w, &h);
        if (!pic || x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEF;
        const uint8_t* p = pic + (static_cast<size_t>(y) * w + x) * 4;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    void ExpectClient(int32_t w, int32_t h) {
        int32_t cw = 0, ch = 0;
        PlatformGetWindowClientSize(handle_, &cw, &ch);
        EXPECT_EQ(cw, w);
        EXPECT_EQ(ch, h);
    }
    void ExpectPosition(int32_t x, int32_t y) {
        int32_t px = 0, py = 0;
        PlatformGetWindowPosition(handle_, &px, &py);
        EXPECT_EQ(px, x);
        EXPECT_EQ(py, y);
    }
};

TEST_F(FullScreen, OnAndOffRestoresTheWindowExactly) {
    Open(1000, 750);  // dragged larger than the logical size before
    EXPECT_EQ(At(0, 0), 0x00FF00u);
    EXPECT_EQ(SetFullScreen(1), 1);
    EXPECT_EQ(g_display.fullScreen, 1);
    EXPECT_EQ(PlatformGetWindowFullScreen(handle_), PLATFORM_FULLSCREEN_DESKTOP);
    ExpectClient(1920, 1080);
    ExpectPosition(0, 0);
    EXPECT_EQ(g_display.clientWidth, 1920);
    EXPECT_EQ(g_display.clientHeight, 1080);
    // The desktop keeps its mode.
    PlatformDisplayMode now = PlatformHeadlessCurrentDisplayMode();
    EXPECT_EQ(now.width, 1920);
    EXPECT_EQ(now.height, 1080);
    // The cursor went to the display's centre.
    int32_t cx = 0, cy = 0;
    PlatformGetCursorInWindow(handle_, &cx, &cy);
    EXPECT_EQ(cx, 960);
    EXPECT_EQ(cy, 540);

    EXPECT_EQ(SetFullScreen(0), 1);
    EXPECT_EQ(g_display.fullScreen, 0);
    EXPECT_EQ(PlatformGetWindowFullScreen(handle_), PLATFORM_FULLSCREEN_OFF);
    ExpectClient(1000, 750);
    ExpectPosition(300, 200);
    EXPECT_EQ(PlatformGetWindowFlags(handle_), uint32_t(PLATFORM_WINDOW_RESIZABLE));
    EXPECT_EQ(g_display.clientWidth, 1000);
    EXPECT_EQ(g_display.clientHeight, 750);
    EXPECT_EQ(g_display.gameAreaWidth, 1000);
    EXPECT_EQ(g_display.gameAreaHeight, 750);
    EXPECT_EQ(g_display.fitMode, FIT_UNSCALED);
    EXPECT_EQ(g_display.screenBufferSize, ScreenBufferBytes(1000, 750));
    // The picture is back, scaled to the window as before: green top left, red bottom right.
    EXPECT_EQ(At(10, 10), 0x00FF00u);
    EXPECT_EQ(At(999, 749), 0xFF0000u);
}

TEST_F(FullScreen, SwitchingTwiceDoesNothingTheSecondTime) {
    Open();
    EXPECT_EQ(SetFullScreen(1), 1);
    EXPECT_EQ(SetFullScreen(1), 0);
    // Any non-zero low byte is "on": no second switch over the saved window state.
    EXPECT_EQ(SetFullScreen(2), 0);
    EXPECT_EQ(g_display.fullScreen, 1);
    // 256 has a low byte of 0: off.
    EXPECT_EQ(SetFullScreen(256), 1);
    EXPECT_EQ(SetFullScreen(0), 0);
    ExpectClient(800, 600);
    ExpectPosition(300, 200);
}

TEST_F(FullScreen, SizeAndPositionAskedForInFullScreenWaitForWindowMode) {
    Open();
    ASSERT_EQ(SetFullScreen(1), 1);
    PlatformSetWindowPosition(handle_, 50, 60);
    ExpectPosition(0, 0);
    ExpectClient(1920, 1080);
    ASSERT_EQ(SetFullScreen(0), 1);
    ExpectPosition(50, 60);
}

struct FitCase {
    uint8_t aspectMode;
    int32_t gameW, gameH, offsetX, offsetY;
    // Window pixels with their expected colour (0 black border, else red or green).
    struct Probe {
        int32_t x, y;
        uint32_t rgb;
    } probes[6];
};

TEST_F(FullScreen, PictureFitInFullScreenForEachSetting) {
    const FitCase cases[] = {
        // Fit inside: 1440 x 1080, black bars left and right; the square becomes 180 x 180.
        // Probes keep a few pixels away from the scaled square's edge (the scaler's steps
        // are fixed-point).
        {1, 1440, 1080, 240, 0,
         {{239, 540, 0x000000}, {240, 0, 0x00FF00}, {416, 176, 0x00FF00}, {424, 184, 0xFF0000},
          {1679, 1079, 0xFF0000}, {1680, 540, 0x000000}}},
        // Fill: 1920 x 1440 centred, 180 rows cut above and below; no border at all.
        {2, 1920, 1440, 0, -180,
         {{0, 0, 0x00FF00}, {236, 0, 0x00FF00}, {244, 0, 0xFF0000}, {0, 57, 0x00FF00},
          {0, 64, 0xFF0000}, {1919, 1079, 0xFF0000}}},
        // Stretch: the whole display, the square 240 x 180.
        {3, 1920, 1080, 0, 0,
         {{0, 0, 0x00FF00}, {236, 176, 0x00FF00}, {244, 176, 0xFF0000}, {236, 184, 0xFF0000},
          {1919, 1079, 0xFF0000}, {1919, 0, 0xFF0000}}},
        // Unscaled: 800 x 600 in the middle, black all round.
        {0, 800, 600, 560, 240,
         {{559, 240, 0x000000}, {560, 240, 0x00FF00}, {659, 339, 0x00FF00}, {660, 340, 0xFF0000},
          {1359, 839, 0xFF0000}, {1360, 840, 0x000000}}},
    };
    for (const FitCase& c : cases) {
        Open();
        g_userSettings.aspectMode = c.aspectMode;
        ASSERT_EQ(SetFullScreen(1), 1);
        EXPECT_EQ(g_display.gameAreaWidth, c.gameW) << int(c.aspectMode);
        EXPECT_EQ(g_display.gameAreaHeight, c.gameH) << int(c.aspectMode);
        EXPECT_EQ(g_display.screenOffsetX, c.offsetX) << int(c.aspectMode);
        EXPECT_EQ(g_display.screenOffsetY, c.offsetY) << int(c.aspectMode);
        for (const auto& p : c.probes)
            EXPECT_EQ(At(p.x, p.y), p.rgb) << "fit " << int(c.aspectMode) << " at " << p.x << "," << p.y;
        // The corners of the display are black wherever the picture leaves a border.
        if (c.offsetX > 0) {
            EXPECT_EQ(At(0, 0), 0u);
        }
        if (c.offsetY > 0) {
            EXPECT_EQ(At(1919, 1079), 0u);
        }
        // A frame after a change still lands in the same place.
        Layer* sq = NodeLayer(Find("W0/sq", 0));
        ASSERT_NE(sq, nullptr);
        FillSolid(sq, RED);
        sq->changed = 1;
        MarkDirty(Find("W0/sq", 0));
        FrameAndPresent();
        EXPECT_EQ(At(c.probes[1].x, c.probes[1].y), 0xFF0000u) << int(c.aspectMode);
        if (c.offsetX > 0) {
            EXPECT_EQ(At(c.offsetX - 1, 540), 0u);
        }
        EXPECT_EQ(SetFullScreen(0), 1);
        ExpectClient(800, 600);
        TearDown();
    }
}

TEST(FullScreenModes, ChoosesTheSmallestModeOfTheDesktopShape) {
    const PlatformDisplayMode modes[] = {
        {1920, 1080, 32, 60}, {1600, 900, 32, 60}, {1366, 768, 32, 60},  // 1366 x 768 is not quite 16:9
        {1280, 1024, 32, 60}, {1280, 720, 32, 60}, {1152, 648, 16, 60},  // the right shape, wrong depth
        {1024, 576, 32, 60},  {800, 600, 32, 60},  {0, 0, 32, 60},       // too short; a broken entry
    };
    const int32_t n = int32_t(std::size(modes));
    PlatformDisplayMode m{};
    ASSERT_TRUE(ChooseFullScreenMode(modes, n, 1920, 1080, 800, 600, 32, &m));
    EXPECT_EQ(m.width, 1280);
    EXPECT_EQ(m.height, 720);
    // At 16 bits only 1152 x 648 fits.
    ASSERT_TRUE(ChooseFullScreenMode(modes, n, 1920, 1080, 800, 600, 16, &m));
    EXPECT_EQ(m.width, 1152);
    // A 4:3 desktop: 800 x 600 and 1280 x 1024 is 5:4.
    ASSERT_TRUE(ChooseFullScreenMode(modes, n, 1600, 1200, 640, 480, 32, &m));
    EXPECT_EQ(m.width, 800);
    // Nothing holds the picture, a desktop without a height, no list.
    EXPECT_FALSE(ChooseFullScreenMode(modes, n, 1920, 1080, 2000, 1200, 32, &m));
    EXPECT_FALSE(ChooseFullScreenMode(modes, n, 1920, 0, 800, 600, 32, &m));
    EXPECT_FALSE(ChooseFullScreenMode(nullptr, 3, 1920, 1080, 800, 600, 32, &m));
    // The exact lookup takes the first of that size and depth.
    ASSERT_TRUE(FindDisplayMode(modes, n, 1280, 720, 32, &m));
    EXPECT_EQ(m.refreshRate, 60);
    EXPECT_FALSE(FindDisplayMode(modes, n, 1152, 648, 32, &m));
}

TEST_F(FullScreen, ChangingTheModeTakesTheChosenModeAndGivesTheDesktopBack) {
    Open();
    g_userSettings.fullScreenChangesMode = 1;
    ASSERT_EQ(SetFullScreen(1), 1);
    EXPECT_EQ(PlatformGetWindowFullScreen(handle_), PLATFORM_FULLSCREEN_EXCLUSIVE);
    PlatformDisplayMode now = PlatformHeadlessCurrentDisplayMode();
    EXPECT_EQ(now.width, 1280);
    EXPECT_EQ(now.height, 720);
    ExpectClient(1280, 720);
    EXPECT_EQ(g_display.monitorWidth, 1280);
    EXPECT_EQ(g_display.gameAreaWidth, 960);
    EXPECT_EQ(g_display.gameAreaHeight, 720);
    EXPECT_EQ(At(159, 360), 0u);
    EXPECT_EQ(At(160, 0), 0x00FF00u);
    EXPECT_EQ(At(1119, 719), 0xFF0000u);
    EXPECT_EQ(At(1120, 360), 0u);
    ASSERT_EQ(SetFullScreen(0), 1);
    now = PlatformHeadlessCurrentDisplayMode();
    EXPECT_EQ(now.width, 1920);
    EXPECT_EQ(now.height, 1080);
    EXPECT_EQ(g_systemProbes.desktopWidth, 1920);
    ExpectClient(800, 600);
    ExpectPosition(300, 200);
}

TEST_F(FullScreen, WithoutAModeOfTheShapeTheDesktopSizeIsUsed) {
    const PlatformDisplayMode modes[] = {{1920, 1080, 32, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}};
    PlatformSetHeadlessDisplayModes(modes, 3);
    Open();
    g_userSettings.fullScreenChangesMode = 1;
    ASSERT_EQ(SetFullScreen(1), 1);
    EXPECT_EQ(PlatformGetWindowFullScreen(handle_), PLATFORM_FULLSCREEN_EXCLUSIVE);
    EXPECT_EQ(PlatformHeadlessCurrentDisplayMode().width, 1920);
    ExpectClient(1920, 1080);
    EXPECT_EQ(boxCount, 0);
}

TEST_F(FullScreen, NoModeOfThatSizeTellsTheUserAndStaysInWindowMode) {
    const PlatformDisplayMode modes[] = {{1024, 768, 32, 60}, {800, 600, 32, 60}};
    PlatformSetHeadlessDisplayModes(modes, 2);
    Open();
    g_userSettings.fullScreenChangesMode = 1;
    EXPECT_EQ(SetFullScreen(1), 0);
    EXPECT_EQ(g_display.fullScreen, 0);
    EXPECT_EQ(boxCount, 1);
    EXPECT_EQ(lastBoxText, std::string(SjisText("PC環境が 1920 x 1080 解像度でのフルスクリーンに対応していません。")));
    EXPECT_EQ(PlatformGetWindowFullScreen(handle_), PLATFORM_FULLSCREEN_OFF);
    ExpectClient(800, 600);
    ExpectPosition(300, 200);
    // The picture too is back at its window size, not left at the full-screen size.
    EXPECT_EQ(g_display.clientWidth, 800);
    EXPECT_EQ(g_display.gameAreaWidth, 800);
    EXPECT_EQ(g_display.gameAreaHeight, 600);
    EXPECT_EQ(At(10, 10), 0x00FF00u);
    EXPECT_EQ(At(799, 599), 0xFF0000u);
}

TEST_F(FullScreen, ARefusedModeChangeIsReportedAndStaysInWindowMode) {
    Open();
    g_userSettings.fullScreenChangesMode = 1;
    PlatformSetHeadlessRefuseModeChange(true);
    int result = -1;
    std::string codes = ReportedCodes([&] { result = SetFullScreen(1); });
    EXPECT_EQ(codes, "105210");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_display.fullScreen, 0);
    EXPECT_EQ(QuitRequested(), 0);  // not fatal
    EXPECT_EQ(PlatformHeadlessCurrentDisplayMode().width, 1920);
    ExpectClient(800, 600);
    ExpectPosition(300, 200);
    EXPECT_EQ(g_display.gameAreaWidth, 800);
    // The next attempt, once the display takes it, works.
    PlatformSetHeadlessRefuseModeChange(false);
    EXPECT_EQ(SetFullScreen(1), 1);
    EXPECT_EQ(PlatformHeadlessCurrentDisplayMode().width, 1280);
}

TEST_F(FullScreen, FocusLossInAnExclusiveModeGivesTheDesktopItsModeBack) {
    Open();
    g_userSettings.fullScreenChangesMode = 1;
    ASSERT_EQ(SetFullScreen(1), 1);
    PlatformEvent e;
    e.type = PLATFORM_EVENT_FOCUS_LOST;
    e.window = handle_;
    PlatformInjectEvent(e);
    PlatformEvent got;
    ASSERT_TRUE(PlatformPollEvent(&got));
    EXPECT_EQ(got.type, PLATFORM_EVENT_FOCUS_LOST);
    EXPECT_TRUE(PlatformIsWindowMinimized(handle_));
    EXPECT_EQ(PlatformHeadlessCurrentDisplayMode().width, 1920);
    // The engine still counts as full screen; coming back takes the game's mode again.
    EXPECT_EQ(g_display.fullScreen, 1);
    e.type = PLATFORM_EVENT_FOCUS_GAINED;
    PlatformInjectEvent(e);
    ASSERT_TRUE(PlatformPollEvent(&got));
    EXPECT_FALSE(PlatformIsWindowMinimized(handle_));
    EXPECT_EQ(PlatformHeadlessCurrentDisplayMode().width, 1280);
    ExpectClient(1280, 720);
}

TEST_F(FullScreen, FocusLossKeepsDesktopFullScreenInPlace) {
    Open();
    ASSERT_EQ(SetFullScreen(1), 1);
    PlatformEvent e;
    e.type = PLATFORM_EVENT_FOCUS_LOST;
    e.window = handle_;
    PlatformInjectEvent(e);
    PlatformEvent got;
    ASSERT_TRUE(PlatformPollEvent(&got));
    EXPECT_FALSE(PlatformIsWindowMinimized(handle_));
    EXPECT_EQ(PlatformGetWindowFullScreen(handle_), PLATFORM_FULLSCREEN_DESKTOP);
    ExpectClient(1920, 1080);
}

TEST_F(FullScreen, AStretchedWindowComesBackAtItsEarlierSize) {
    Open(1200, 900);
    // As the stretch of a maximised window leaves it: the sizes from before it were saved.
    g_display.stretchedWindow = 1;
    g_display.savedClientWidth = g_display.savedGameAreaWidth = 800;
    g_display.savedClientHeight = g_display.savedGameAreaHeight = 600;
    ASSERT_EQ(SetFullScreen(1), 1);
    ASSERT_EQ(SetFullScreen(0), 1);
    EXPECT_EQ(g_display.stretchedWindow, 0);
    ExpectClient(800, 600);
    // Centred in the work area (1920 x 1040).
    ExpectPosition(960 - 400, 520 - 300);
    EXPECT_EQ(g_display.gameAreaWidth, 800);
    EXPECT_EQ(g_display.clientHeight, 600);
}

TEST_F(FullScreen, TheDisplayOfTheWindowIsFound) {
    Open();
    char name[DISPLAY_NAME_SIZE];
    g_display.monitorWidth = g_display.monitorHeight = -1;
    EXPECT_EQ(FindWindowDisplay(handle_, name, sizeof name), 0);
    EXPECT_STREQ(name, "headless-0");
    EXPECT_EQ(g_display.monitorX, 0);
    EXPECT_EQ(g_display.monitorWidth, 1920);
    EXPECT_EQ(g_display.monitorHeight, 1080);
    // A dead window leaves the globals alone.
    g_display.monitorWidth = 7;
    EXPECT_EQ(FindWindowDisplay(0, name, sizeof name), 0);
    EXPECT_EQ(g_display.monitorWidth, 7);
    EXPECT_STREQ(name, "");
    // Listing refuses what it cannot fill.
    PlatformDisplayMode list[4];
    EXPECT_EQ(PlatformListDisplayModes(0, list, 4), 4);
    EXPECT_EQ(PlatformListDisplayModes(1, list, 4), 0);
    EXPECT_EQ(PlatformListDisplayModes(0, nullptr, 4), 0);
    EXPECT_EQ(PlatformListDisplayModes(0, list, 0), 0);
    // An exclusive switch to a mode the display does not list is refused and changes nothing.
    PlatformDisplayMode odd{1000, 700, 32, 0};
    EXPECT_FALSE(PlatformSetWindowFullScreen(handle_, PLATFORM_FULLSCREEN_EXCLUSIVE, &odd));
    EXPECT_FALSE(PlatformSetWindowFullScreen(handle_, PLATFORM_FULLSCREEN_EXCLUSIVE, nullptr));
    EXPECT_EQ(PlatformGetWindowFullScreen(handle_), PLATFORM_FULLSCREEN_OFF);
    ExpectClient(800, 600);
    ExpectPosition(300, 200);
}

}  // namespace
