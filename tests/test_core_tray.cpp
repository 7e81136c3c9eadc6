// The tray command end to end on a private session bus: the icon a script adds is on the bus
// with its layer's picture and its tip, a menu request on it brings the main window forward
// and opens the tray menu where the pointer is, and a wrong-sized layer gives the size message
// and the program's icon.
#include "tests/test_commands_fixture.h"

#include <future>

#include "base/error_report.h"
#include "core/error_dialog.h"
#include "image/layer.h"
#include "platform/events.h"
#include "platform/tray.h"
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
