// The window command's desktop parts on headless windows: sizes of 0 or less refused, the
// shape cut from a layer, the call for attention, the maximise box and the stretch of a
// maximised main window, presses on the click map that move the window, and the cursor placed
// through the picture's scale and offset.
#include "tests/test_commands_fixture.h"
#include "tests/test_layer_command_fixture.h"

#include "base/error_report.h"
#include "commands/platform_commands.h"
#include "core/error_dialog.h"
#include "core/input.h"
#include "core/frame_state.h"
#include "core/system_probes.h"
#include "image/layers/layer.h"
#include "platform/events.h"
#include "base/sjis.h"
#include "platform/message_box.h"
#include "platform/cursor.h"
#include "platform/window_desktop.h"
#include "engine/window_present.h"

namespace {

struct WindowDesktopTest : CommandTest {
    uint8_t savedOrder[5] = {};
    void SetUp() override {
        CommandTest::SetUp();
        g_systemProbes.desktopWidth = 1920;
        g_systemProbes.desktopHeight = 1080;
        RegisterLayerTreePayload();
        g_windowCallouts.windowResized = OnAppWindowSize;  // as the engine shell wires it
        g_windowCallouts.redrawWindow = RedrawWindowLayer;
        g_windowCallouts.clickMapHit = ClickMapHit;
        RegisterLayerCommands();
        FillPixelOpsForLevel(3, &g_imageWorkers.pixelOps);
        std::memcpy(savedOrder, g_extensionOrders.image, sizeof savedOrder);
        const uint8_t order[5] = {1, 2, 3, 4, 5};
        std::memcpy(g_extensionOrders.image, order, sizeof order);
    }
    void TearDown() override {
        g_windowCallouts = WindowCallouts{};
        g_input.clickMapEnabled = 0;
        g_input.clickMapPath[0] = 0;
        std::memcpy(g_extensionOrders.image, savedOrder, sizeof savedOrder);
        FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps);
        CommandTest::TearDown();
    }
    PlatformWindow Main() { return g_gameWindows.list[0]->handle; }
    // A layer under the main window's root, black but for the pixels paint() sets.
    template <class Paint>
    Layer* PaintedLayer(const char* path, int32_t w, int32_t h, Paint paint) {
        Layer* l = CreateLayerPayload(CreateObjectNode(TreeRoot(TREE_LAYERS), path, 0, 1));
        if (!l || AllocLayerPixels(l, w, h) != 0) return nullptr;
        for (int32_t i = 0; i < w * h; ++i) {
            l->pixels[i * 4 + 0] = l->pixels[i * 4 + 1] = l->pixels[i * 4 + 2] = 0;
            l->pixels[i * 4 + 3] = 0xFF;
        }
        paint(l);
        return l;
    }
    // A left press at client (x, y), the events drained and one input step run: true when the
    // press went to the desktop as a move of the window from that point, which then gave the
    // button's release back. A press that does not drag is released by the test.
    bool PressDrags(int32_t x, int32_t y) {
        const int32_t before = PlatformHeadlessDragCount(Main(), nullptr, nullptr);
        PlatformEvent e;
        e.type = PLATFORM_EVENT_MOUSE_DOWN;
        e.window = Main();
        e.button = PLATFORM_MOUSE_LEFT;
        e.x = x;
        e.y = y;
        PlatformInjectEvent(e);
        DrainWindowEvents();
        EXPECT_EQ(g_windowRequests.mouseButtonEvent, 1);
        PollWindowInput();
        ProcessFrameInput();
        int32_t lastX = -1, lastY = -1;
        const bool dragged = PlatformHeadlessDragCount(Main(), &lastX, &lastY) == before + 1;
        if (dragged) {
            EXPECT_EQ(lastX, x);
            EXPECT_EQ(lastY, y);
        } else {
            e.type = PLATFORM_EVENT_MOUSE_UP;
            PlatformInjectEvent(e);
        }
        DrainWindowEvents();
        EXPECT_EQ(g_input.liveKeyboard[KEY_MOUSE_LEFT] & KEY_DOWN_BIT, 0) << "the button stays down";
        g_windowRequests.mouseButtonEvent = 0;
        return dragged;
    }
    static void Set(Layer* l, int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = l->pixels + (size_t(y) * size_t(l->width) + size_t(x)) * 4;
        p[0] = b, p[1] = g, p[2] = r;
    }
};

TEST_F(WindowDesktopTest, SizesOfZeroOrLessAreRefused) {
    for (const char* arg : {"width=0", "height=-4", "fitwidth=0", "fitheight=-1"}) {
        ResetProcessFlags();
        EXPECT_EQ(BuildAndRun(std::string("SYSTEM_START:\n  window window=0, ") + arg + "\n  end\n"), "101310") << arg;
        EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 320) << arg;
        EXPECT_EQ(g_gameWindows.list[0]->logicalHeight, 240) << arg;
    }
    // A new sub-window given a size of 0 is not made.
    ResetProcessFlags();
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=2, title=\"s\", width=0\n  end\n"), "101310");
    EXPECT_EQ(g_gameWindows.list[2]->handle, 0);
}

TEST_F(WindowDesktopTest, TheShapeIsTheLayersNonBlackRuns) {
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=1, title=\"s\", region=\"shape\"\n  wait frames=100000\n"))
        << p.error;
    // Row 0: two runs; row 2: one run to the edge; a dark blue pixel is not black.
    ASSERT_NE(PaintedLayer("W0/shape", 8, 3,
                           [](Layer* l) {
                               Set(l, 1, 0, 255, 255, 255);
                               Set(l, 2, 0, 0, 0, 9);
                               Set(l, 5, 0, 1, 0, 0);
                               for (int x = 4; x < 8; ++x) Set(l, x, 2, 0, 90, 0);
                           }),
              nullptr);
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "");
    const std::vector<PlatformRect> shape = PlatformGetWindowShape(Main());  // the main window's, always
    ASSERT_EQ(shape.size(), 3u);
    EXPECT_EQ(shape[0].x, 1);
    EXPECT_EQ(shape[0].width, 2);
    EXPECT_EQ(shape[1].x, 5);
    EXPECT_EQ(shape[1].width, 1);
    EXPECT_EQ(shape[2].x, 4);
    EXPECT_EQ(shape[2].y, 2);
    EXPECT_EQ(shape[2].width, 4);
    EXPECT_EQ(shape[2].height, 1);
    EXPECT_TRUE(PlatformGetWindowShape(g_gameWindows.list[1]->handle).empty());
}

TEST_F(WindowDesktopTest, AShapeOfTooManyRunsLeavesTheWindowAsItWas) {
    // Every other pixel lit: 50 runs a row, 40 rows = 2000 runs.
    ASSERT_TRUE(p.Build("var int after = 0\nSYSTEM_START:\n  window window=0, region=\"comb\"\n  after = 1\n"
                        "  wait frames=100000\n"))
        << p.error;
    ASSERT_NE(PaintedLayer("W0/comb", 100, 40,
                           [](Layer* l) {
                               for (int y = 0; y < 40; ++y)
                                   for (int x = 0; x < 100; x += 2) Set(l, x, y, 255, 255, 255);
                           }),
              nullptr);
    EXPECT_EQ(ReportedCodes([&] { p.Run(1); }), "");
    EXPECT_TRUE(PlatformGetWindowShape(Main()).empty());
    EXPECT_EQ(p.Int("after"), 0);  // the task's turn ended there, without an error
    p.Run(1);
    EXPECT_EQ(p.Int("after"), 1);
}

TEST_F(WindowDesktopTest, FlashAsksForAttention) {
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=0, flash=3, flashms=200\n  end\n"), "");
    EXPECT_EQ(PlatformHeadlessFlashCount(Main()), 1);
}

// The limits a window-mode main window may be dragged between, as the platform holds them.
struct Limits {
    int32_t minW = 0, minH = 0, maxW = 0, maxH = 0;
    bool operator==(const Limits&) const = default;
};
Limits LimitsOf(PlatformWindow w) {
    Limits l;
    PlatformGetWindowSizeLimits(w, &l.minW, &l.minH, &l.maxW, &l.maxH);
    return l;
}

// A fixed window is given a sizing frame for the stretch and the tracking limits are lifted
// while it lasts; the restore takes the frame away and gives the limits back.
TEST_F(WindowDesktopTest, MaximiseStretchesAndRestoreBringsTheSizesBack) {
    g_display.clientWidth = g_display.gameAreaWidth = 320;
    g_display.clientHeight = g_display.gameAreaHeight = 240;
    // A quarter of 240 at 4:3 as the smallest; the largest 4:3 size on the 1920 x 1080 display
    // as the most once the window mode comes back.
    EXPECT_EQ(LimitsOf(Main()).minW, 80);
    EXPECT_EQ(LimitsOf(Main()).minH, 60);
    const Limits windowMode{80, 60, 1440, 1080};
    EXPECT_FALSE(PlatformGetWindowFlags(Main()) & PLATFORM_WINDOW_RESIZABLE);
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=0, maximize=1\n  wait frames=100000\n")) << p.error;
    p.Run(1);
    ASSERT_TRUE(DrainWindowEvents());
    EXPECT_EQ(g_windowRequests.maximize, 1);
    EXPECT_EQ(g_display.stretchedWindow, 1);
    EXPECT_EQ(g_display.savedClientWidth, 320);
    EXPECT_TRUE(PlatformGetWindowFlags(Main()) & PLATFORM_WINDOW_RESIZABLE);
    EXPECT_EQ(LimitsOf(Main()), Limits{});
    // The client area grows as a window manager would make it; the picture follows, fitted inside.
    PlatformSetWindowClientSize(Main(), 1000, 600);
    PlatformEvent resized;
    resized.type = PLATFORM_EVENT_RESIZED;
    resized.window = Main();
    PlatformInjectEvent(resized);
    ASSERT_TRUE(DrainWindowEvents());
    EXPECT_EQ(g_display.clientWidth, 1000);
    EXPECT_EQ(g_display.gameAreaHeight, 600);
    EXPECT_EQ(g_display.gameAreaWidth, 800);
    // The same switch again restores.
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=0, maximize=1\n  wait frames=100000\n")) << p.error;
    p.Run(1);
    ASSERT_TRUE(DrainWindowEvents());
    EXPECT_EQ(g_display.stretchedWindow, 0);
    EXPECT_EQ(g_display.clientWidth, 320);
    EXPECT_EQ(g_display.gameAreaHeight, 240);
    int32_t w = 0, h = 0;
    PlatformGetWindowClientSize(Main(), &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_FALSE(PlatformGetWindowFlags(Main()) & PLATFORM_WINDOW_RESIZABLE);
    EXPECT_EQ(LimitsOf(Main()), windowMode);
}

TEST_F(WindowDesktopTest, WithoutTheMaximiseBoxAMaximiseIsOnlyReported) {
    g_display.clientWidth = g_display.gameAreaWidth = 320;
    g_display.clientHeight = g_display.gameAreaHeight = 240;
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=0, maxbox=0, maximize=1\n  wait frames=100000\n")) << p.error;
    p.Run(1);
    ASSERT_TRUE(DrainWindowEvents());
    EXPECT_EQ(g_windowRequests.maximize, 1);
    EXPECT_EQ(g_display.stretchedWindow, 0);
    EXPECT_FALSE(PlatformIsWindowMaximized(Main()));
}

// The click map is read at each press: after the script loads another picture into the
// layer, the areas that drag are those of the new picture; once the layer is deleted nothing
// drags. A press that drags reaches the desktop as a move of the window at the press, and the
// button's release comes back to the window.
TEST_F(WindowDesktopTest, AClickMapPressDragsByTheLayersPixelsAtThePress) {
    g_display.clientWidth = g_display.gameAreaWidth = 640;  // the picture is drawn twice its size
    g_display.clientHeight = g_display.gameAreaHeight = 480;
    ASSERT_TRUE(p.Write("SYSTEM_START:\n"
                        "  layer path=\"set/map\", image=\"left\", x=100, y=50, order=1\n"
                        "  window window=0, layerset=\"set/\", clickmap=\"set/map\"\n"
                        "  wait frames=3\n"
                        "  layer path=\"set/map\", image=\"right\"\n"
                        "  wait frames=3\n"
                        "  layerdelete path=\"set/map\"\n"
                        "  wait frames=100000\n"))
        << p.error;
    // 20 x 10 pictures: "left" is red on its left half and black on its right, "right" the
    // other way round.
    const TestPicture left{20, 10, [](uint32_t x, uint32_t) { return x < 10 ? 0xFFC80000u : 0xFF000000u; }};
    const TestPicture right{20, 10, [](uint32_t x, uint32_t) { return x < 10 ? 0xFF000000u : 0xFFC80000u; }};
    fixtures::WriteFile(p.folder + "/left.png", EncodeTestPicture(left));
    fixtures::WriteFile(p.folder + "/right.png", EncodeTestPicture(right));
    ASSERT_EQ(p.Load(), 0);
    ASSERT_NE(CreateBlankLayer("W0/set", 320, 240, 5), nullptr);

    // Map pixel (x, y) lies at client (200 + 2x, 100 + 2y).
    struct Press {
        int32_t x, y;
        bool dragsOnLeft, dragsOnRight;
    };
    const Press presses[] = {
        {200 + 2 * 5, 100 + 2 * 5, true, false},    // the left half
        {200 + 2 * 15, 100 + 2 * 5, false, true},   // the right half
        {200 + 2 * 10, 100, false, true},           // the first pixel of the right half
        {200 + 2 * 9 + 1, 100 + 2 * 9 + 1, true, false},  // the last pixel of the left half
        {199, 110, false, false},                   // left of the layer
        {230, 100 + 2 * 10, false, false},          // below it
    };
    EXPECT_EQ(ReportedCodes([&] { p.Run(1); }), "");
    for (const Press& press : presses) EXPECT_EQ(PressDrags(press.x, press.y), press.dragsOnLeft) << press.x << "," << press.y;
    EXPECT_EQ(ReportedCodes([&] { p.Run(4); }), "");
    for (const Press& press : presses) EXPECT_EQ(PressDrags(press.x, press.y), press.dragsOnRight) << press.x << "," << press.y;
    EXPECT_EQ(ReportedCodes([&] { p.Run(4); }), "");
    ASSERT_EQ(FindObjectByPath(TreeRoot(TREE_LAYERS), g_input.clickMapPath, 0), nullptr);
    for (const Press& press : presses) EXPECT_FALSE(PressDrags(press.x, press.y)) << press.x << "," << press.y;
}

// A layer the cursor cannot be made of (one without a picture) is told in a box that names the
// step, and the cursor in use stays; a layer with a picture becomes the cursor without a word.
TEST_F(WindowDesktopTest, ALayerCursorThatCannotBeMadeIsTold) {
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  mouse layer=\"bare\"\n  wait frames=2\n"
                        "  mouse layer=\"arrow\", hotx=1, hoty=1\n  wait frames=100000\n"))
        << p.error;
    ASSERT_NE(CreateLayerPayload(CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/bare", 0, 1)), nullptr);
    ASSERT_NE(PaintedLayer("W0/arrow", 8, 8, [](Layer* l) { Set(l, 1, 1, 255, 255, 255); }), nullptr);
    PlatformSetCursorShape(PLATFORM_CURSOR_HAND);
    const int32_t boxes = PlatformHeadlessBoxCount();
    InstallErrorDialog();
    g_errorReportCallouts.messageBox = ShowWarningBox;  // as the engine shell wires it
    EXPECT_EQ(ReportedCodes([&] { p.Run(1); }), "");
    EXPECT_EQ(PlatformHeadlessBoxCount(), boxes + 1);
    EXPECT_EQ(PlatformHeadlessLastBoxText(), SjisText("CURSOR 画像の作成エラー"));
    EXPECT_EQ(PlatformHeadlessLastBoxTitle(), "");
    EXPECT_EQ(PlatformCursorShapeNow(), PLATFORM_CURSOR_HAND);
    EXPECT_EQ(ReportedCodes([&] { p.Run(4); }), "");
    EXPECT_EQ(PlatformHeadlessBoxCount(), boxes + 1);
    EXPECT_EQ(PlatformCursorShapeNow(), PLATFORM_CURSOR_PICTURE);
    g_errorReportCallouts.messageBox = nullptr;
    PlatformResetCursor();
}

TEST_F(WindowDesktopTest, TheCursorIsPlacedThroughThePicturesScaleAndOffset) {
    g_display.gameAreaWidth = 640;
    g_display.gameAreaHeight = 480;
    g_display.screenOffsetX = 10;
    g_display.screenOffsetY = 20;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  mouse x=100, y=50\n  end\n"), "");
    int32_t x = 0, y = 0;
    PlatformGetCursorInWindow(Main(), &x, &y);
    EXPECT_EQ(x, 210);
    EXPECT_EQ(y, 120);
    EXPECT_EQ(g_gameWindows.list[0]->mouseX, 100);
    EXPECT_EQ(g_gameWindows.list[0]->mouseY, 50);
}

}  // namespace
