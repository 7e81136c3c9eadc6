// Menus made from the menu definitions tree: the popup that the frame step opens (answered by
// the headless policy), the rows each item becomes, the window menu bar strip above the picture,
// and a bar choice reaching the script.
#include "tests/test_commands_fixture.h"

#include <cstring>

#include "core/menu_bar.h"
#include "platform/events.h"
#include "platform/menu.h"
#include "engine/system_variables.h"
#include "tests/test_engine_wiring.h"
#include "script/variables.h"

namespace {

// The frame step with every callout quiet except the script passes and the popup.
const FrameCallouts SCRIPT_AND_POPUP_CALLOUTS = {
    [] {},
    RunScriptTasks,
    [](ObjectNode*) {},
    [](int) { return 0; },
    [] {},
    [] { return uint8_t{0}; },
    [] {},
    [](int) { return 0; },
    [](ObjectNode*) {},
    TrackPopupMenuSet,
    [] {},
};

struct MenuTest : CommandTest {
    SystemVariableHooks savedHooks{};
    void SetUp() override {
        CommandTest::SetUp();
        // The script reads the menu command through the engine's system variables.
        savedHooks = g_systemVariableHooks;
        UseEngineSystemVariables();
        PlatformSetHeadlessMenuAnswer(0);
        g_frameCallouts = SCRIPT_AND_POPUP_CALLOUTS;
        g_windowRequests.menuCommand = 0;
    }
    void TearDown() override {
        g_frameCallouts = DEFAULT_FRAME_CALLOUTS;
        g_systemVariableHooks = savedHooks;
        PlatformSetHeadlessMenuAnswer(0);
        for (int set = 0; set < MENU_SET_COUNT; ++set) DestroyMenus(set);
        for (ObjectNode*& n : g_menus.setNodes) n = nullptr;
        g_windowRequests.menuCommand = 0;
        CommandTest::TearDown();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) StepFrame();
    }
};

// A popup tree with every kind of row: a submenu, a separator, a disabled and a ticked item, a
// hidden item and a group without children.
const char* const POPUP_TREE =
    "  menuitem path=\"pop/\", caption=\"Pop\", order=1\n"
    "  menuitem path=\"pop/save\", caption=\"&Save\tF5\", order=1, id=1001, ticked=1\n"
    "  menuitem path=\"pop/load\", caption=\"Load\", order=2, id=1002, enabled=0\n"
    "  menuitem path=\"pop/sep/\", caption=\"\", order=3\n"
    "  menuitem path=\"pop/sep/inside\", caption=\"never\", order=1, id=9\n"
    "  menuitem path=\"pop/hidden\", caption=\"Hidden\", order=4, id=1003, shown=0\n"
    "  menuitem path=\"pop/more/\", caption=\"More\", order=5, id=5\n"
    "  menuitem path=\"pop/more/config\", caption=\"Config\", order=1, id=70001\n"
    "  menuitem path=\"pop/empty/\", caption=\"Empty group\", order=6, id=6\n";

TEST_F(MenuTest, ItemsBecomeRowsWithTheirStates) {
    ASSERT_EQ(BuildAndRun(std::string("SYSTEM_START:\n") + POPUP_TREE + "  menushow path=\"pop/\", show=1\n  end\n"), "");
    ASSERT_EQ(g_menus.popupSet, 1);
    const std::vector<PlatformMenuItem>& rows = g_menuBar.setItems[1];
    ASSERT_EQ(rows.size(), 5u);  // the hidden item is left out
    EXPECT_EQ(rows[0].caption, "&Save\tF5");
    EXPECT_EQ(rows[0].id, 1001);
    EXPECT_TRUE(rows[0].checked);
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_FALSE(rows[1].checked);
    EXPECT_TRUE(rows[2].separator);  // an empty caption is a separator even with children
    EXPECT_TRUE(rows[2].children.empty());
    EXPECT_EQ(rows[3].caption, "More");
    ASSERT_EQ(rows[3].children.size(), 1u);
    EXPECT_EQ(rows[3].children[0].id, 70001);
    EXPECT_EQ(rows[4].caption, "Empty group");  // a group without children is a plain item
    EXPECT_TRUE(rows[4].children.empty());
    EXPECT_EQ(rows[4].id, 6);
}

TEST_F(MenuTest, PopupAnswerReachesTheScript) {
    const std::string source = std::string("sys int menucmd 125\nvar int seen = -1\nSYSTEM_START:\n") + POPUP_TREE +
                               "  menushow path=\"pop/\", show=1\n  wait frames=1\n  seen = menucmd\n  end\n";
    ASSERT_TRUE(p.Build(source)) << p.error;
    // An id above 65535 arrives whole: the script sees the id it gave the item.
    PlatformSetHeadlessMenuAnswer(70001);
    const int32_t shownBefore = PlatformHeadlessMenuCount();
    Frames(4);
    EXPECT_EQ(PlatformHeadlessMenuCount(), shownBefore + 1);
    EXPECT_EQ(g_menus.popupSet, 0);
    EXPECT_EQ(p.Int("seen"), 70001);
    ASSERT_EQ(PlatformHeadlessLastMenu().size(), 5u);
    EXPECT_EQ(PlatformHeadlessLastMenu()[0].id, 1001);
}

TEST_F(MenuTest, DisabledOrUnknownAnswersChooseNothing) {
    struct Case {
        int32_t policy;
        int64_t seen;
    } cases[] = {{1002, 0}, {1003, 0}, {9, 0}, {424242, 0}, {0, 0}, {1001, 1001}, {6, 6}};
    for (const Case& c : cases) {
        g_windowRequests.menuCommand = 77;  // a dismissed popup still posts its 0
        const std::string source = std::string("sys int menucmd 125\nvar int seen = -1\nSYSTEM_START:\n") + POPUP_TREE +
                                   "  menushow path=\"pop/\", show=1\n  wait frames=1\n  seen = menucmd\n  end\n";
        ASSERT_TRUE(p.Build(source)) << p.error;
        PlatformSetHeadlessMenuAnswer(c.policy);
        Frames(4);
        EXPECT_EQ(p.Int("seen"), c.seen) << c.policy;
    }
}

TEST_F(MenuTest, PopupIsTheTreeAsItWasWhenShown) {
    // The set is built by the show command: items deleted afterwards still answer.
    ASSERT_EQ(BuildAndRun(std::string("SYSTEM_START:\n") + POPUP_TREE +
                          "  menushow path=\"pop/\", show=1\n  menudelete path=\"pop/\"\n  end\n"),
              "");
    PlatformSetHeadlessMenuAnswer(1001);
    EXPECT_EQ(TrackPopupMenuSet(1, 10, 20), 1001);
    EXPECT_EQ(TrackPopupMenuSet(0, 10, 20), 0);  // the bar is no popup
}

TEST_F(MenuTest, MenuBarStripShiftsThePictureNotTheClient) {
    AppWindow* w0 = g_gameWindows.list[0];
    int32_t cw = 0, ch = 0;
    ASSERT_TRUE(PlatformGetWindowClientSize(w0->handle, &cw, &ch));
    std::vector<uint8_t> green(static_cast<size_t>(cw) * ch * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i] = 40, green[i + 1] = 200, green[i + 2] = 20, green[i + 3] = 255;
    PlatformPresent(w0->handle, green.data(), cw, ch, cw * 4, 0, 0, nullptr);
    int32_t mx = 0, my = 0;
    PlatformSetInjectedCursor(50, 60);
    ASSERT_TRUE(PlatformGetCursorInWindow(w0->handle, &mx, &my));

    ASSERT_EQ(BuildAndRun("SYSTEM_START:\n"
                          "  menuitem path=\"bar/\", caption=\"Bar\", order=1\n"
                          "  menuitem path=\"bar/game/\", caption=\"ゲーム\", order=1\n"
                          "  menuitem path=\"bar/game/save\", caption=\"Save\", order=1, id=11\n"
                          "  menuitem path=\"bar/help\", caption=\"Help\", order=2, id=12\n"
                          "  window window=0, menu=\"bar/\"\n  end\n"),
              "");
    EXPECT_EQ(PlatformWindowMenuBarHeight(w0->handle), PLATFORM_MENU_BAR_HEIGHT);
    ASSERT_EQ(g_menuBar.setItems[0].size(), 2u);
    // The client keeps its size, picture and the cursor position the scripts read.
    int32_t cw2 = 0, ch2 = 0;
    ASSERT_TRUE(PlatformGetWindowClientSize(w0->handle, &cw2, &ch2));
    EXPECT_EQ(cw2, cw);
    EXPECT_EQ(ch2, ch);
    int32_t mx2 = 0, my2 = 0;
    ASSERT_TRUE(PlatformGetCursorInWindow(w0->handle, &mx2, &my2));
    EXPECT_EQ(mx2, mx);
    EXPECT_EQ(my2, my);
    // The window as shown: the strip on top, the picture below it row for row.
    int32_t fw = 0, fh = 0;
    std::vector<uint8_t> frame = PlatformGetWindowFramePicture(w0->handle, &fw, &fh);
    ASSERT_EQ(fw, cw);
    ASSERT_EQ(fh, ch + PLATFORM_MENU_BAR_HEIGHT);
    int32_t picW = 0, picH = 0;
    const uint8_t* picture = PlatformGetWindowPicture(w0->handle, &picW, &picH);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(std::memcmp(frame.data() + static_cast<size_t>(PLATFORM_MENU_BAR_HEIGHT) * fw * 4, picture,
                          static_cast<size_t>(picW) * picH * 4),
              0);
    // The strip is the menu face with the captions' ink on it, nothing of the picture.
    bool ink = false, face = false;
    for (int32_t y = 0; y < PLATFORM_MENU_BAR_HEIGHT - 1; ++y)
        for (int32_t x = 0; x < fw; ++x) {
            const uint8_t* px = &frame[(static_cast<size_t>(y) * fw + x) * 4];
            EXPECT_FALSE(px[0] == 40 && px[1] == 200 && px[2] == 20) << x << "," << y;
            if (px[0] == 0xF0 && px[1] == 0xF0 && px[2] == 0xF0) face = true;
            if (px[0] < 0x40 && px[1] < 0x40 && px[2] < 0x40) ink = true;
            if (HasFailure()) return;
        }
    EXPECT_TRUE(face);
    EXPECT_TRUE(ink);

    // An empty path takes the bar away again.
    ASSERT_EQ(BuildAndRun("SYSTEM_START:\n  window window=0, menu=\"\"\n  end\n"), "");
    EXPECT_EQ(PlatformWindowMenuBarHeight(w0->handle), 0);
    PlatformGetWindowFramePicture(w0->handle, &fw, &fh);
    EXPECT_EQ(fh, ch);
}

TEST_F(MenuTest, MenuBarChoiceReachesTheScript) {
    const std::string source =
        "sys int menucmd 125\nvar int seen = -1\nSYSTEM_START:\n"
        "  menuitem path=\"bar/\", caption=\"Bar\", order=1\n"
        "  menuitem path=\"bar/game/\", caption=\"Game\", order=1\n"
        "  menuitem path=\"bar/game/save\", caption=\"Save\", order=1, id=11\n"
        "  menuitem path=\"bar/help\", caption=\"Help\", order=2, id=12\n"
        "  window window=0, menu=\"bar/\"\n"
        "  menudelete path=\"bar/game/\"\n"  // the bar keeps what it was built from
        "  loop\n    seen = menucmd\n    wait frames=1\n  endloop\n";
    ASSERT_TRUE(p.Build(source)) << p.error;
    PlatformWindow w0 = g_gameWindows.list[0]->handle;
    EXPECT_EQ(ReportedCodes([&] { Frames(1); }), "");
    struct Click {
        int32_t entry, policy;
        int64_t seen;
    } clicks[] = {
        {0, 11, 11},   // "Game": its popup answers 11
        {1, 0, 12},    // "Help" has no popup: chosen at once
        {0, 0, 12},    // dismissed: nothing is sent, the last command stays
        {0, 99, 12},   // an id the popup does not hold: nothing chosen
        {5, 11, 12},   // no such entry
    };
    for (const Click& c : clicks) {
        PlatformSetHeadlessMenuAnswer(c.policy);
        PlatformHeadlessClickMenuBar(w0, c.entry);
        ASSERT_TRUE(DrainWindowEvents());
        Frames(2);
        EXPECT_EQ(p.Int("seen"), c.seen) << c.entry << " " << c.policy;
    }
}

TEST_F(MenuTest, MissingBarPathIsFatalAndKeepsTheBar) {
    ASSERT_EQ(BuildAndRun("SYSTEM_START:\n  menuitem path=\"bar/\", caption=\"Bar\", order=1\n"
                          "  menuitem path=\"bar/x\", caption=\"X\", order=1, id=3\n"
                          "  window window=0, menu=\"bar/\"\n  end\n"),
              "");
    g_process.quitRequested = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  window window=0, menu=\"nowhere/\"\n  end\n"), "101250");
    EXPECT_EQ(PlatformWindowMenuBarHeight(g_gameWindows.list[0]->handle), PLATFORM_MENU_BAR_HEIGHT);
    ASSERT_EQ(g_menuBar.setItems[0].size(), 1u);
    EXPECT_EQ(g_menuBar.setItems[0][0].id, 3);
}

TEST_F(MenuTest, SetHoldsAtMost127Menus) {
    // Every group with children is one more menu of the set: the bar's own menu and 126
    // submenus fit, a 127th submenu does not.
    auto tree = [](int groups) {
        std::string source = "SYSTEM_START:\n  menuitem path=\"wide/\", caption=\"W\", order=1\n";
        for (int i = 0; i < groups; ++i) {
            std::string g = "wide/g" + std::to_string(i) + "/";
            source += "  menuitem path=\"" + g + "\", caption=\"G\", order=" + std::to_string(i + 1) + "\n";
            source += "  menuitem path=\"" + g + "x\", caption=\"X\", order=1, id=" + std::to_string(i + 1) + "\n";
        }
        return source + "  window window=0, menu=\"wide/\"\n  end\n";
    };
    ASSERT_EQ(BuildAndRun(tree(126)), "");
    EXPECT_EQ(PlatformWindowMenuBarHeight(g_gameWindows.list[0]->handle), PLATFORM_MENU_BAR_HEIGHT);
    EXPECT_EQ(g_menuBar.setItems[0].size(), 126u);
    EXPECT_EQ(g_menuBar.handleCount, 127);
    ASSERT_EQ(BuildAndRun(tree(127)), "");
    // The bar could not be built whole: it is not attached (the old one went with its set).
    EXPECT_EQ(PlatformWindowMenuBarHeight(g_gameWindows.list[0]->handle), 0);
    EXPECT_TRUE(g_menuBar.setItems[0].empty());
}

}  // namespace
