// The tray command end to end on a private session bus: the icon a script adds is on the bus
// with its layer's picture and its tip, a menu request on it brings the main window forward
// and opens the tray menu where the pointer is, a single click brings the window forward and
// repaints it while a double click opens the menu, positions from the bus stay in range, and a
// wrong-sized layer gives the size message and the program's icon.
#include "tests/test_commands_fixture.h"

#include <climits>
#include <future>

#include "base/error_report.h"
#include "core/error_dialog.h"
#include "image/layers/layer.h"
#include "platform/events.h"
#include "platform/clock.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "engine/window_present.h"
#include "core/display.h"
#include "core/menu_bar.h"
#include "commands/platform_commands.h"
#include "tests/test_dbus_util.h"

namespace {

struct TrayCommandTest : CommandTest {
    PrivateSessionBus session;
    TrayWatcher watcher;

    void SetUp() override {
        CommandTest::SetUp();
        ASSERT_TRUE(session.Start()) << "dbus-daemon (scripts/deps.sh) must be installed";
        ASSERT_TRUE(watcher.Connect());
        ASSERT_TRUE(watcher.BecomeWatcher());
        RegisterLayerTreePayload();
        InstallErrorDialog();
        g_errorReportCallouts.messageBox = ShowWarningBox;
    }
    void TearDown() override {
        g_errorReportCallouts.messageBox = nullptr;
        CommandTest::TearDown();
    }
    // Runs a blocking call of the panel's on another thread while this one pumps the engine's
    // events, as the main loop would.
    template <class F>
    auto WhilePumping(F f) {
        auto result = std::async(std::launch::async, f);
        WaitUntil([&] {
            DrainWindowEvents();
            return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        return result.get();
    }
    std::string Offered() {
        WaitUntil([&] {
            watcher.Process();
            return !watcher.offered.empty();
        });
        return watcher.offered.empty() ? std::string() : watcher.offered.back();
    }
};

TEST_F(TrayCommandTest, ALayerIconAndAMenuRequestOpenTheTrayMenuAtThePointer) {
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  menuitem path=\"tray/\", caption=\"T\", order=1\n"
                        "  menuitem path=\"tray/quit\", caption=\"Quit\", order=1, id=7\n"
                        "  tray action=1, tip=\"Game\", icon=\"ico\", menu=\"tray/\"\n  wait frames=100000\n"))
        << p.error;
    Layer* icon = CreateBlankLayer("W0/ico", 16, 16, 1);
    ASSERT_NE(icon, nullptr);
    for (int i = 0; i < 16 * 16; ++i) {
        icon->pixels[i * 4 + 0] = 0x10;
        icon->pixels[i * 4 + 1] = 0x20;
        icon->pixels[i * 4 + 2] = 0x30;
        icon->pixels[i * 4 + 3] = 0xFF;
    }
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "");
    ASSERT_EQ(g_trayIcon.added, 1);
    ASSERT_NE(g_menus.setNodes[2], nullptr);
    const std::string service = Offered();
    ASSERT_FALSE(service.empty());
    int32_t w = 0, h = 0;
    std::vector<uint8_t> argb;
    ASSERT_TRUE(WhilePumping([&] { return watcher.IconPixmap(service, &w, &h, &argb); }));
    ASSERT_EQ(argb.size(), 16u * 16u * 4u);
    EXPECT_EQ(argb[0], 0xFF);
    EXPECT_EQ(argb[1], 0x30);
    EXPECT_EQ(argb[2], 0x20);
    EXPECT_EQ(argb[3], 0x10);
    EXPECT_EQ(WhilePumping([&] { return watcher.ToolTipTitle(service); }), "Game");

    int32_t wx = 0, wy = 0;
    ASSERT_TRUE(PlatformGetWindowPosition(g_gameWindows.list[0]->handle, &wx, &wy));
    const int32_t raisedBefore = PlatformHeadlessRaiseCount(g_gameWindows.list[0]->handle);
    ASSERT_TRUE(WhilePumping([&] { return watcher.Click(service, "ContextMenu", wx + 40, wy + 30); }));
    ASSERT_TRUE(WaitUntil([&] {
        DrainWindowEvents();
        return g_menus.popupSet == 2;
    }));
    EXPECT_EQ(g_menus.popupX, 40);
    EXPECT_EQ(g_menus.popupY, 30);
    EXPECT_GT(PlatformHeadlessRaiseCount(g_gameWindows.list[0]->handle), raisedBefore);

    // The end of the game (its main window closing) takes the item off the bus.
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  end\n"));
    p.Run(5);
    DrainWindowEvents();
    EXPECT_EQ(g_trayIcon.added, 0);
    EXPECT_TRUE(WaitUntil([&] { return !watcher.NameHasOwner(service); }));
}

// A tray icon over a shown main window whose picture is a known colour: the script adds the
// icon with its menu and shows the layer set "set/" in the window.
struct TrayClickTest : TrayCommandTest {
    Layer* root = nullptr;
    std::string service;
    int32_t wx = 0, wy = 0;

    void SetUp() override {
        TrayCommandTest::SetUp();
        if (HasFatalFailure()) return;
        SetDrivenClock(true, 1000);  // the double click's time moves only when told
        // The window code reaches presentation and the layers through its callouts, as
        // start-up wires them.
        g_windowCallouts.redrawWindow = RedrawWindowLayer;
        g_windowCallouts.markWholePicture = MarkWholeWindowPicture;
        g_display.clientWidth = g_display.gameAreaWidth = 320;
        g_display.clientHeight = g_display.gameAreaHeight = 240;
        ASSERT_EQ(AllocScreenBuffer(320, 240), 0);
        InvalidatePresentedPictures();
        g_gameWindows.list[0]->visible = 1;
        ASSERT_TRUE(p.Build("SYSTEM_START:\n  menuitem path=\"tray/\", caption=\"T\", order=1\n"
                            "  menuitem path=\"tray/quit\", caption=\"Quit\", order=1, id=7\n"
                            "  window window=0, layerset=\"set/\"\n"
                            "  tray action=1, tip=\"Game\", menu=\"tray/\"\n  wait frames=100000\n"))
            << p.error;
        root = CreateBlankLayer("W0/set", 320, 240, 1);
        ASSERT_NE(root, nullptr);
        for (int i = 0; i < 320 * 240; ++i) {
            root->pixels[i * 4 + 0] = 0x90;
            root->pixels[i * 4 + 1] = 0x60;
            root->pixels[i * 4 + 2] = 0x30;
            root->pixels[i * 4 + 3] = 0xFF;
        }
        ASSERT_EQ(ReportedCodes([&] { p.Run(5); }), "");
        ASSERT_EQ(g_trayIcon.added, 1);
        service = Offered();
        ASSERT_FALSE(service.empty());
        ASSERT_TRUE(PlatformGetWindowPosition(Main(), &wx, &wy));
    }
    void TearDown() override {
        SetDrivenClock(false);
        g_windowCallouts = WindowCallouts{};
        TrayCommandTest::TearDown();
    }
    PlatformWindow Main() { return g_gameWindows.list[0]->handle; }
    // The panel calls the item; the engine's event pump serves the call and handles the click.
    void Call(const char* method, int32_t x, int32_t y) {
        ASSERT_TRUE(WhilePumping([&] { return watcher.Click(service, method, x, y); })) << method;
        DrainWindowEvents();
    }
    // The window shows the picture's colour at (x, y).
    bool ShowsPicture(int32_t x, int32_t y) {
        int32_t w = 0, h = 0;
        const uint8_t* pic = PlatformGetWindowPicture(Main(), &w, &h);
        if (!pic || x >= w || y >= h) return false;
        const uint8_t* px = pic + (size_t(y) * size_t(w) + size_t(x)) * 4;
        return px[0] == 0x90 && px[1] == 0x60 && px[2] == 0x30;
    }
};

// A single left click (Activate) brings the main window forward and repaints it; the tray menu
// opens only for the double click (two clicks within the double-click time and square) and the
// right button (ContextMenu), which also mark the whole picture for the next frame.
TEST_F(TrayClickTest, ASingleClickRaisesAndRepaintsTheDoubleClickAndTheRightButtonOpenTheMenu) {
    struct Click {
        const char* method;
        uint32_t afterMs;  // time since the click before
        int32_t dx, dy;    // pointer offset from (wx + 40, wy + 30)
        bool menu;
    };
    const Click clicks[] = {
        {"Activate", 0, 0, 0, false},      // a single click
        {"Activate", 0, 0, 0, true},       // completes the double click
        {"Activate", 0, 0, 0, false},      // a new pair begins
        {"Activate", 501, 0, 0, false},    // too late: a single click, and a new pair
        {"Activate", 500, 2, -2, true},    // in time and inside the square
        {"Activate", 100, 0, 0, false},
        {"Activate", 100, 3, 0, false},    // outside the square: a new pair
        {"Activate", 100, 3, 0, true},
        {"ContextMenu", 100, 0, 0, true},  // the right button: the menu at once
        {"ContextMenu", 5000, 9, 9, true},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(::testing::Message() << c.method << " +" << c.afterMs << "ms (" << c.dx << "," << c.dy << ")");
        AdvanceDrivenClock(c.afterMs);
        PlatformClearWindow(Main(), 0xFF0000FFu);  // the window painted over behind the engine's back
        root->fullRedraw = 0;
        root->dirty = 0;
        g_menus.popupSet = 0;
        const int32_t raised = PlatformHeadlessRaiseCount(Main());
        Call(c.method, wx + 40 + c.dx, wy + 30 + c.dy);
        EXPECT_EQ(PlatformHeadlessRaiseCount(Main()), raised + 1);
        if (c.menu) {
            EXPECT_EQ(g_menus.popupSet, 2);
            EXPECT_EQ(g_menus.popupX, 40 + c.dx);
            EXPECT_EQ(g_menus.popupY, 30 + c.dy);
            EXPECT_EQ(root->fullRedraw, 1);
            EXPECT_EQ(root->dirty, 1);
            EXPECT_EQ(root->dirtyRect.right, 319);
            EXPECT_EQ(root->dirtyRect.bottom, 239);
        } else {
            EXPECT_EQ(g_menus.popupSet, 0);
            EXPECT_TRUE(ShowsPicture(0, 0));
            EXPECT_TRUE(ShowsPicture(319, 239));
        }
    }
}

// Positions at the ends of the 32-bit range, as any program on the bus may send them, open the
// menu at the desktop's edge as seen from the window; nothing overflows on the way.
TEST_F(TrayClickTest, ExtremePositionsFromTheBusOpenTheMenuAtTheDesktopsEdge) {
    struct Case {
        const char* method;
        int32_t x, y, wantX, wantY;
    };
    const Case cases[] = {
        {"ContextMenu", INT32_MIN, INT32_MIN, -PLATFORM_MAX_DESKTOP_COORD - wx, -PLATFORM_MAX_DESKTOP_COORD - wy},
        {"ContextMenu", INT32_MAX, INT32_MAX, PLATFORM_MAX_DESKTOP_COORD - wx, PLATFORM_MAX_DESKTOP_COORD - wy},
        {"ContextMenu", INT32_MAX, INT32_MIN, PLATFORM_MAX_DESKTOP_COORD - wx, -PLATFORM_MAX_DESKTOP_COORD - wy},
        {"Activate", INT32_MIN, INT32_MAX, -PLATFORM_MAX_DESKTOP_COORD - wx, PLATFORM_MAX_DESKTOP_COORD - wy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.method << " " << c.x << "," << c.y);
        g_menus.popupSet = 0;
        AdvanceDrivenClock(1000);
        Call(c.method, c.x, c.y);
        if (std::string(c.method) == "Activate") Call(c.method, c.x, c.y);  // the double click
        ASSERT_EQ(g_menus.popupSet, 2);
        EXPECT_EQ(g_menus.popupX, c.wantX);
        EXPECT_EQ(g_menus.popupY, c.wantY);
        // The frame step opens it; the headless desktop's popup answers no item.
        EXPECT_EQ(TrackPopupMenuSet(g_menus.popupSet, g_menus.popupX, g_menus.popupY), 0);
    }
    // The wheel and the middle click over the icon are answered and change nothing.
    g_menus.popupSet = 0;
    const int32_t raised = PlatformHeadlessRaiseCount(Main());
    ASSERT_TRUE(WhilePumping([&] { return watcher.Scroll(service, INT32_MIN, "vertical"); }));
    ASSERT_TRUE(WhilePumping([&] { return watcher.Scroll(service, INT32_MAX, "horizontal"); }));
    ASSERT_TRUE(WhilePumping([&] { return watcher.Click(service, "SecondaryActivate", INT32_MAX, INT32_MIN); }));
    DrainWindowEvents();
    EXPECT_EQ(g_menus.popupSet, 0);
    EXPECT_EQ(PlatformHeadlessRaiseCount(Main()), raised);
}

TEST_F(TrayCommandTest, AnIconLayerOfAnotherSizeGivesTheMessageAndTheProgramIcon) {
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  tray action=1, tip=\"Big\", icon=\"big\"\n  wait frames=100000\n")) << p.error;
    ASSERT_NE(CreateBlankLayer("W0/big", 32, 32, 1), nullptr);
    const int32_t boxes = PlatformHeadlessBoxCount();
    p.Run(5);
    EXPECT_EQ(PlatformHeadlessBoxCount(), boxes + 1);
    EXPECT_NE(PlatformHeadlessLastBoxText().find("16x16"), std::string::npos);
    EXPECT_EQ(g_trayIcon.added, 1);
    const std::string service = Offered();
    ASSERT_FALSE(service.empty());
    int32_t w = 0, h = 0;
    std::vector<uint8_t> argb{1};
    ASSERT_TRUE(WhilePumping([&] { return watcher.IconPixmap(service, &w, &h, &argb); }));
    EXPECT_TRUE(argb.empty());
    EXPECT_EQ(WhilePumping([&] { return watcher.StringProperty(service, "IconName"); }), "application-x-executable");
}

}  // namespace
