// The window commands on headless windows, the mouse command's cursor state, and dropped files
// as the script reads them.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/error_dialog.h"
#include "core/display.h"
#include "tests/test_commands_fixture.h"

#include "engine/system_variables.h"
#include "tests/test_engine_wiring.h"
#include "base/error_report.h"
#include "engine/startup.h"
#include "core/window_fit.h"
#include "image/layers/layer.h"
#include "platform/events.h"
#include "engine/window_present.h"
#include "core/full_screen.h"

namespace {

struct WindowCommandTest : CommandTest {
    void SetUp() override {
        CommandTest::SetUp();
        g_systemProbes.desktopWidth = 1920;
        g_systemProbes.desktopHeight = 1080;
    }
    void TearDown() override {
        g_input.clickMapEnabled = 0;
        g_input.clickMapPath[0] = 0;
        CommandTest::TearDown();
    }
    PlatformWindow Handle(int n) { return g_gameWindows.list[n]->handle; }
};

TEST_F(WindowCommandTest, CreatesASubWindowWithDefaults) {
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=2, title=\"Sub\"\n  end\n"), "");
    ASSERT_NE(Handle(2), 0);
    EXPECT_EQ(g_gameWindows.created[2], 1);
    int32_t w = 0, h = 0, x = -1, y = -1;
    PlatformGetWindowClientSize(Handle(2), &w, &h);
    PlatformGetWindowPosition(Handle(2), &x, &y);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(PlatformIsWindowShown(Handle(2)));
    EXPECT_STREQ(g_gameWindows.list[2]->title, "Sub");
    // Without a title a new sub-window is refused.
    ResetProcessFlags();
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=3, width=50\n  end\n"), "101320");
    EXPECT_EQ(Handle(3), 0);
}

TEST_F(WindowCommandTest, TitleSizeAndPosition) {
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=0, title=\"\", width=400, height=300, x=10, y=20, alpha=128\n"
                          "  end\n"),
              "");
    EXPECT_STREQ(g_gameWindows.list[0]->title, " ");  // an empty title shows one space
    int32_t w = 0, h = 0, x = 0, y = 0;
    PlatformGetWindowClientSize(Handle(0), &w, &h);
    PlatformGetWindowPosition(Handle(0), &x, &y);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 400);
    EXPECT_EQ(g_gameWindows.list[0]->savedHeight, 300);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(g_gameWindows.list[0]->alpha, 128);
    // Stretched: the client size is ignored.
    g_process.quitRequested = 0;
    g_display.stretchedWindow = 1;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=0, width=200, height=100\n  end\n"), "");
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 400);
    g_display.stretchedWindow = 0;
    // A width wanted for the client keeps the logical aspect and leaves the logical size.
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=0, fitwidth=800\n  end\n"), "");
    PlatformGetWindowClientSize(Handle(0), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 400);
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=0, fitheight=5000\n  end\n"), "");  // limited to the desktop
    PlatformGetWindowClientSize(Handle(0), &w, &h);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(w, 1440);
}

TEST_F(WindowCommandTest, RangeAndModeErrors) {
    struct Case {
        const char* line;
        const char* codes;
    } cases[] = {
        {"window window=4, title=\"x\"", "101000"},    // no fifth window
        {"window window=-1, title=\"x\"", "101000"},
        {"window window=0, z=3", "101310"},          // behind itself
        {"window window=0, closemode=3", "101310"},
        {"window window=0, closemode=-1", "101310"},
        {"window window=0, closemode=256", "101310"},  // would store as 0 in the byte
        {"windowhide window=0", "101330"},
        {"windowquery window=9, var=n, exists=1", "101000"},
    };
    for (const Case& c : cases) {
        ResetProcessFlags();
        g_gameWindows.list[0]->closeMode = CLOSE_MODE_QUIT;
        EXPECT_EQ(BuildAndRun(std::string("var int n\nSYSTEM_START:\n  ") + c.line + "\n  end\n"), c.codes) << c.line;
        // A refused mode leaves the stored one as it was.
        EXPECT_EQ(g_gameWindows.list[0]->closeMode, CLOSE_MODE_QUIT) << c.line;
    }
}

TEST_F(WindowCommandTest, TopmostHideAndQuery) {
    EXPECT_EQ(BuildAndRun("var int q[20]\nvar str t\nSYSTEM_START:\n  window window=1, title=\"One\", z=1, x=5, y=6\n"
                          "  windowquery window=1, var=q[0], exists=1\n  windowquery window=1, var=q[1], x=1\n"
                          "  windowquery window=1, var=q[2], width=1\n  windowquery window=1, var=t, title=1\n"
                          "  windowquery window=3, var=q[3], exists=1\n  windowquery window=1, var=q[4], visible=1\n"
                          "  windowhide window=1\n  windowquery window=1, var=q[5], minimized=1\n"
                          "  windowquery window=1, var=q[6], alpha=1, visible=1\n  windowquery window=1, var=q[7]\n"
                          "  end\n"),
              "");
    EXPECT_TRUE(PlatformGetWindowFlags(Handle(1)) & PLATFORM_WINDOW_TOPMOST);
    EXPECT_EQ(p.Int("q", 0), 1);
    EXPECT_EQ(p.Int("q", 1), 5);
    EXPECT_EQ(p.Int("q", 2), 128);
    EXPECT_EQ(p.Str("t"), "One");
    EXPECT_EQ(p.Int("q", 3), 0);  // not created
    EXPECT_EQ(p.Int("q", 4), 1);
    EXPECT_FALSE(PlatformIsWindowShown(Handle(1)));
    EXPECT_EQ(g_gameWindows.list[1]->visible, 1);  // hiding leaves the field alone
    EXPECT_EQ(p.Int("q", 5), 0);    // hidden, not minimised
    EXPECT_EQ(p.Int("q", 6), 256);  // the first query argument decides
    EXPECT_EQ(p.Int("q", 7), 0);    // no query argument: nothing stored
    // A window moved by the user reads at its new place, which the record then keeps.
    PlatformSetWindowPosition(Handle(1), 300, 200);
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("var int x\nSYSTEM_START:\n  windowquery window=1, var=x, x=1\n  end\n"), "");
    EXPECT_EQ(p.Int("x"), 300);
    EXPECT_EQ(g_gameWindows.list[1]->x, 300);
}

TEST_F(WindowCommandTest, LayerSetAndClickMap) {
    RegisterLayerTreePayload();
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=0, layerset=\"set/\", clickmap=\"set/map\"\n  end\n"))
        << p.error;
    Layer* set = CreateBlankLayer("W0/set", 64, 32, 5);
    ASSERT_NE(set, nullptr);
    ObjectNode* map = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/set/map", 0, 1);
    ASSERT_NE(CreateLayerPayload(map), nullptr);
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "");
    EXPECT_EQ(NodeLayer(g_layerRoots.windowRoots[0]), set);
    EXPECT_EQ(set->windowRoot, 1);
    EXPECT_EQ(set->fullRedraw, 1);
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_LAYERS), g_input.clickMapPath, 0), map);
    EXPECT_EQ(g_input.clickMapEnabled, 1);
    // A missing layer set is reported; a 0 x 0 one ends the program with its message.
    ResetProcessFlags();
    ResetLayerRoots();  // the trees are made anew for each project here
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=0, layerset=\"none/\"\n  end\n"));
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "101250");
    ResetProcessFlags();
    ResetLayerRoots();
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=0, layerset=\"empty/\"\n  end\n"));
    ObjectNode* empty = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/empty", 1, 1);
    Layer* emptyLayer = CreateLayerPayload(empty);
    ASSERT_NE(emptyLayer, nullptr);
    emptyLayer->width = emptyLayer->height = 0;
    const int32_t boxes = PlatformHeadlessBoxCount();
    InstallErrorDialog();
    g_errorReportCallouts.errorDialog = ShowErrorDialog;  // as the engine shell wires it
    g_errorReportCallouts.messageBox = ShowWarningBox;
    p.Run(5);
    g_errorReportCallouts.errorDialog = nullptr;
    g_errorReportCallouts.messageBox = nullptr;
    EXPECT_EQ(QuitRequested(), 1);
    EXPECT_EQ(g_layerRoots.windowRoots[0], nullptr);
    EXPECT_EQ(PlatformHeadlessBoxCount(), boxes + 1);
}

TEST_F(WindowCommandTest, MouseModesAndRequests) {
    struct Step {
        const char* args;
        uint8_t shown, request, mode, autoHide;
    } steps[] = {
        {"mode=0", 0, 2, 0, 0},
        {"mode=0", 0, 0, 0, 0},  // asked only once
        {"mode=2", 1, 1, 2, 0},
        {"mode=1", 1, 0, 1, 1},  // idle hiding on, nothing hidden at once
    };
    for (const Step& s : steps) {
        g_process.quitRequested = 0;
        g_input.cursorRequest = 0;
        EXPECT_EQ(BuildAndRun(std::string("SYSTEM_START:\n  mouse ") + s.args + "\n  end\n"), "");
        EXPECT_EQ(g_input.cursorShown, s.shown) << s.args;
        EXPECT_EQ(g_input.cursorRequest, s.request) << s.args;
        EXPECT_EQ(g_input.cursorMode, s.mode) << s.args;
        EXPECT_EQ(g_input.cursorAutoHide, s.autoHide) << s.args;
        const bool shownBefore = PlatformIsCursorShown();
        ApplyCursorRequest();
        EXPECT_EQ(PlatformIsCursorShown(), s.request == 0 ? shownBefore : s.request == 1) << s.args;
        EXPECT_EQ(g_input.cursorRequest, 0);
    }
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  mouse delay=700, reshowmove=0, reshowbutton=0, reshowwheel=2\n  end\n"),
              "");
    EXPECT_EQ(g_input.cursorHideDelay, 700u);
    EXPECT_EQ(g_gameWindows.list[0]->reshowOnMove, 0);
    EXPECT_EQ(g_gameWindows.list[0]->reshowOnWheel, 2);
}

TEST_F(WindowCommandTest, MouseShapesPositionAndLayerCursor) {
    struct Case {
        int64_t value;
        int32_t shape;
    } cases[] = {{1, PLATFORM_CURSOR_IBEAM}, {11, PLATFORM_CURSOR_HAND}, {0, PLATFORM_CURSOR_ARROW},
                 {14, PLATFORM_CURSOR_ARROW}, {-5, PLATFORM_CURSOR_ARROW}, {13, PLATFORM_CURSOR_HELP}};
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  mouse shape=" + std::to_string(c.value) + "\n  end\n"), "");
        EXPECT_EQ(PlatformCursorShapeNow(), c.shape) << c.value;
    }
    g_display.screenOffsetX = 7;
    g_display.screenOffsetY = 3;
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  mouse x=40, y=30\n  end\n"), "");
    int32_t x = 0, y = 0;
    PlatformGetCursorInWindow(Handle(0), &x, &y);
    EXPECT_EQ(x, 47);
    EXPECT_EQ(y, 33);
    EXPECT_EQ(g_gameWindows.list[0]->mouseX, 40);
    g_display.screenOffsetX = g_display.screenOffsetY = 0;
    // A layer cursor: a missing layer changes nothing; an existing one becomes the cursor.
    RegisterLayerTreePayload();
    g_process.quitRequested = 0;
    PlatformSetCursorShape(PLATFORM_CURSOR_ARROW);
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  mouse layer=\"none\"\n  end\n"));
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "");
    EXPECT_EQ(PlatformCursorShapeNow(), PLATFORM_CURSOR_ARROW);
    g_process.quitRequested = 0;
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  mouse layer=\"hand\", hotx=3, hoty=2\n  end\n"));
    ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/hand", 0, 1);
    Layer* layer = CreateLayerPayload(node);
    ASSERT_EQ(AllocLayerPixels(layer, 16, 16), 0);
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "");
    EXPECT_EQ(PlatformCursorShapeNow(), PLATFORM_CURSOR_PICTURE);
}

// Files and folders dropped on the window reach the script through system variables 14 and 15
// in the engine's form: Shift-JIS, '\' between the parts, a folder ending in '\' (also when
// its last letter's second byte is the '\' byte, as in "表").
TEST_F(WindowCommandTest, DroppedNamesReachTheScriptWithBackslashesAndFoldersMarked) {
    UseEngineSystemVariables();  // as start-up does
    ASSERT_TRUE(p.Build("sys str dropped 14[4]\n"
                        "sys int dropcount 15\n"
                        "var int seen = -1\n"
                        "var str names[3] = \"\"\n"
                        "SYSTEM_START:\n"
                        "  wait frames=3\n"
                        "  seen = dropcount\n"
                        "  names[0] = dropped[0]\n"
                        "  names[1] = dropped[1]\n"
                        "  names[2] = dropped[2]\n"
                        "  end\n"))
        << p.error;
    p.Run(1);  // the script waits while the user drops
    const std::string file = runtime + "/a picture.png";
    const std::string folder = runtime + "/\xE8\xA1\xA8";  // "表" in UTF-8, as the desktop names it
    const std::string plain = runtime + "/saves";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(plain);
    { std::ofstream(file) << "x"; }
    struct Drop {
        std::string path;
        bool directory;
    };
    // The desktop reports a folder by its flag; a path that ends in its separator is one too.
    for (const Drop& d : {Drop{file, false}, Drop{folder, true}, Drop{plain + "/", false}}) {
        PlatformEvent e;
        e.type = PLATFORM_EVENT_DROP_FILE;
        e.window = Handle(0);
        e.text = d.path;
        e.directory = d.directory;
        PlatformInjectEvent(e);
    }
    ASSERT_TRUE(DrainWindowEvents());
    EXPECT_EQ(ReportedCodes([&] { p.Run(10); }), "");
    std::string base = runtime;
    std::replace(base.begin(), base.end(), '/', '\\');
    EXPECT_EQ(p.Int("seen"), 3);
    EXPECT_EQ(p.Str("names", 0), base + "\\a picture.png");
    EXPECT_EQ(p.Str("names", 1), base + "\\\x95\x5C\\");
    EXPECT_EQ(p.Str("names", 2), base + "\\saves\\");
}

}  // namespace
