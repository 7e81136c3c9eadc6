// The full-screen menu window: in full screen the menu bar comes down from the top edge when
// the mouse reaches it, carries the same items as the window's bar, answers a choice as the
// bar would, and goes away (the picture under it drawn again) when the mouse leaves.
#include "tests/test_commands_fixture.h"

#include "core/menu_bar.h"
#include "image/layers/layer.h"
#include "platform/events.h"
#include "platform/menu.h"

namespace {

int redrawnWindow = -1;

struct MenuWindowTest : CommandTest {
    void SetUp() override {
        CommandTest::SetUp();
        RegisterLayerTreePayload();
        CreateMenuWindow();
        g_windowRequests.menuCommand = 0;
        redrawnWindow = -1;
        g_windowCallouts.redrawWindow = [](int window) { redrawnWindow = window; };
    }
    void TearDown() override {
        DestroyMenus(0);
        DestroyMenuWindow();
        g_windowCallouts = WindowCallouts{};
        g_display.fullScreen = 0;
        g_windowRequests.menuCommand = 0;
        CommandTest::TearDown();
    }
    // The main window's mouse at picture row y, as the input step leaves it.
    void MouseAt(int32_t y) {
        int32_t x0 = 0, y0 = 0;
        PlatformGetWindowPosition(g_gameWindows.list[0]->handle, &x0, &y0);
        PlatformSetInjectedCursor(x0 + 50, y0 + y);
        g_gameWindows.list[0]->mouseY = y;
    }
};

TEST_F(MenuWindowTest, TheBarComesDownAtTheTopEdgeInFullScreenOnly) {
    ASSERT_NE(g_menuBar.window, 0);
    EXPECT_FALSE(PlatformIsWindowShown(g_menuBar.window));
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  menuitem path=\"bar/\", caption=\"Bar\", order=1\n"
                        "  menuitem path=\"bar/game\", caption=\"Game\", order=1, id=77\n"
                        "  window window=0, menu=\"bar/\", layerset=\"set/\"\n  wait frames=100000\n"))
        << p.error;
    Layer* root = CreateBlankLayer("W0/set", 320, 240, 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ReportedCodes([&] { p.Run(1); }), "");
    ASSERT_EQ(PlatformWindowMenuBarHeight(g_menuBar.window), PLATFORM_MENU_BAR_HEIGHT);  // the same bar

    // Window mode: the top edge brings nothing down.
    MouseAt(2);
    UpdateFullScreenMenuBar();
    EXPECT_FALSE(PlatformIsWindowShown(g_menuBar.window));

    g_display.fullScreen = 1;
    MouseAt(100);
    UpdateFullScreenMenuBar();
    EXPECT_FALSE(PlatformIsWindowShown(g_menuBar.window));
    MouseAt(5);
    UpdateFullScreenMenuBar();
    EXPECT_TRUE(PlatformIsWindowShown(g_menuBar.window));
    EXPECT_EQ(g_menuBar.windowShown, 1);
    // Its strip lies at the top edge of the main window's picture.
    int32_t mx = 0, my = 0, x0 = 0, y0 = 0;
    PlatformGetWindowPosition(g_menuBar.window, &mx, &my);
    PlatformGetWindowPosition(g_gameWindows.list[0]->handle, &x0, &y0);
    EXPECT_EQ(mx, x0);
    EXPECT_EQ(my - PLATFORM_MENU_BAR_HEIGHT, y0);

    // A choice from it is the menu command.
    PlatformSetHeadlessMenuAnswer(77);
    PlatformHeadlessClickMenuBar(g_menuBar.window, 0);
    DrainWindowEvents();
    EXPECT_EQ(g_windowRequests.menuCommand, 77);
    PlatformSetHeadlessMenuAnswer(0);

    // Leaving the strip hides it and has the main window painted again.
    redrawnWindow = -1;
    MouseAt(60);
    UpdateFullScreenMenuBar();
    EXPECT_FALSE(PlatformIsWindowShown(g_menuBar.window));
    EXPECT_EQ(g_menuBar.windowShown, 0);
    EXPECT_EQ(redrawnWindow, 0);

    // Without a bar nothing comes down.
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  window window=0, menu=\"\"\n  wait frames=100000\n")) << p.error;
    ResetLayerRoots();
    p.Run(1);
    MouseAt(1);
    UpdateFullScreenMenuBar();
    EXPECT_FALSE(PlatformIsWindowShown(g_menuBar.window));
}

}  // namespace
