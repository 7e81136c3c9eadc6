// The tray icon on a private session bus: a watcher of the test's own takes the item, reads its
// picture and tip as a panel would, clicks it, and sees it go; without a watcher the icon waits
// for one; without a bus it is only kept.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sjis.h"
#include "platform/events.h"
#include "platform/platform.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "tests/test_dbus_util.h"

namespace {

struct TrayTest : ::testing::Test {
    PrivateSessionBus session;
    TrayWatcher watcher;
    std::thread pump;
    std::atomic<bool> stop{false};
    std::mutex eventLock;
    std::vector<PlatformEvent> events;

    void SetUp() override {
        ASSERT_TRUE(session.Start()) << "dbus-daemon (scripts/deps.sh) must be installed";
        ASSERT_TRUE(watcher.Connect());
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        // The engine's event pump serves the item while this thread plays the panel.
        pump = std::thread([this] {
            while (!stop.load()) {
                PlatformEvent e;
                while (PlatformPollEvent(&e)) {
                    std::lock_guard<std::mutex> guard(eventLock);
                    events.push_back(e);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void TearDown() override {
        PlatformRemoveTrayIcon();
        stop = true;
        if (pump.joinable()) pump.join();
        PlatformStop();
    }
    bool WaitForOffer(size_t count) {
        return WaitUntil([&] {
            watcher.Process();
            return watcher.offered.size() >= count;
        });
    }
    std::vector<PlatformEvent> TrayEvents() {
        std::lock_guard<std::mutex> guard(eventLock);
        std::vector<PlatformEvent> out;
        for (const PlatformEvent& e : events)
            if (e.type == PLATFORM_EVENT_TRAY_ACTIVATE || e.type == PLATFORM_EVENT_TRAY_MENU) out.push_back(e);
        return out;
    }
};

// A 16 x 16 BGRA picture whose every pixel differs.
std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> bgra(16 * 16 * 4);
    for (size_t i = 0; i < 256; ++i) {
        bgra[i * 4 + 0] = uint8_t(i);        // blue
        bgra[i * 4 + 1] = uint8_t(255 - i);  // green
        bgra[i * 4 + 2] = uint8_t(i * 7);    // red
        bgra[i * 4 + 3] = uint8_t(i | 1);    // alpha
    }
    return bgra;
}

TEST_F(TrayTest, TheWatcherListsTheIconWithItsPictureAndTip) {
    ASSERT_TRUE(watcher.BecomeWatcher());
    std::vector<uint8_t> picture = Pattern();
    ASSERT_TRUE(PlatformSetTrayIcon(SjisText("ゲーム実行中"), picture.data(), 16, 16, 64));
    ASSERT_TRUE(WaitForOffer(1));
    const std::string service = watcher.offered[0];
    EXPECT_TRUE(watcher.NameHasOwner(service));
    EXPECT_TRUE(WaitUntil([] { return PlatformTrayIconListed(); }));

    int32_t w = 0, h = 0;
    std::vector<uint8_t> argb;
    ASSERT_TRUE(watcher.IconPixmap(service, &w, &h, &argb));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    ASSERT_EQ(argb.size(), picture.size());
    for (size_t i = 0; i < 256; ++i) {
        // The item's pixels are A, R, G, B in that byte order.
        ASSERT_EQ(argb[i * 4 + 0], picture[i * 4 + 3]) << i;
        ASSERT_EQ(argb[i * 4 + 1], picture[i * 4 + 2]) << i;
        ASSERT_EQ(argb[i * 4 + 2], picture[i * 4 + 1]) << i;
        ASSERT_EQ(argb[i * 4 + 3], picture[i * 4 + 0]) << i;
    }
    EXPECT_EQ(watcher.ToolTipTitle(service), "ゲーム実行中");
    EXPECT_EQ(watcher.StringProperty(service, "Status"), "Active");
    EXPECT_EQ(watcher.StringProperty(service, "IconName"), "");

    // A second add changes the same item in place: no second offer, the new tip, the themed
    // icon instead of a picture.
    ASSERT_TRUE(PlatformSetTrayIcon("second", nullptr, 0, 0, 0));
    EXPECT_EQ(watcher.ToolTipTitle(service), "second");
    ASSERT_TRUE(watcher.IconPixmap(service, &w, &h, &argb));
    EXPECT_TRUE(argb.empty());
    EXPECT_EQ(watcher.StringProperty(service, "IconName"), "application-x-executable");
    watcher.Process();
    EXPECT_EQ(watcher.offered.size(), 1u);

    // Removal takes the item off the bus, which is how a panel learns that it is gone.
    PlatformRemoveTrayIcon();
    EXPECT_TRUE(WaitUntil([&] { return !watcher.NameHasOwner(service); }));
    EXPECT_FALSE(PlatformTrayIconListed());
}

TEST_F(TrayTest, ClicksArriveAsEventsWithThePointer) {
    ASSERT_TRUE(watcher.BecomeWatcher());
    ASSERT_TRUE(PlatformSetTrayIcon("tip", nullptr, 0, 0, 0));
    ASSERT_TRUE(WaitForOffer(1));
    const std::string service = watcher.offered[0];
    ASSERT_TRUE(watcher.Click(service, "Activate", 11, 22));
    ASSERT_TRUE(watcher.Click(service, "SecondaryActivate", 1, 2));  // answered, means nothing
    ASSERT_TRUE(watcher.Click(service, "ContextMenu", 33, 44));
    ASSERT_TRUE(WaitUntil([&] { return TrayEvents().size() >= 2; }));
    std::vector<PlatformEvent> got = TrayEvents();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, PLATFORM_EVENT_TRAY_ACTIVATE);
    EXPECT_EQ(got[0].x, 11);
    EXPECT_EQ(got[0].y, 22);
    EXPECT_EQ(got[1].type, PLATFORM_EVENT_TRAY_MENU);
    EXPECT_EQ(got[1].x, 33);
    EXPECT_EQ(got[1].y, 44);
}

// Any program on the bus may call the item with any numbers: a position is held within the
// desktop's range, and the wheel's numbers are never used.
TEST_F(TrayTest, ExtremeNumbersFromTheBusAreHeldWithinTheDesktop) {
    ASSERT_TRUE(watcher.BecomeWatcher());
    ASSERT_TRUE(PlatformSetTrayIcon("tip", nullptr, 0, 0, 0));
    ASSERT_TRUE(WaitForOffer(1));
    const std::string service = watcher.offered[0];
    ASSERT_TRUE(watcher.Scroll(service, INT32_MIN, "vertical"));
    ASSERT_TRUE(watcher.Scroll(service, INT32_MAX, "horizontal"));
    ASSERT_TRUE(watcher.Click(service, "SecondaryActivate", INT32_MIN, INT32_MAX));
    struct Case {
        const char* method;
        int32_t x, y, wantX, wantY;
    };
    const Case cases[] = {
        {"ContextMenu", INT32_MIN, INT32_MIN, -PLATFORM_MAX_DESKTOP_COORD, -PLATFORM_MAX_DESKTOP_COORD},
        {"ContextMenu", INT32_MAX, INT32_MAX, PLATFORM_MAX_DESKTOP_COORD, PLATFORM_MAX_DESKTOP_COORD},
        {"Activate", INT32_MIN, INT32_MAX, -PLATFORM_MAX_DESKTOP_COORD, PLATFORM_MAX_DESKTOP_COORD},
        {"Activate", -PLATFORM_MAX_DESKTOP_COORD, PLATFORM_MAX_DESKTOP_COORD, -PLATFORM_MAX_DESKTOP_COORD,
         PLATFORM_MAX_DESKTOP_COORD},
        {"ContextMenu", -5, 7, -5, 7},
    };
    for (const Case& c : cases) ASSERT_TRUE(watcher.Click(service, c.method, c.x, c.y)) << c.method;
    ASSERT_TRUE(WaitUntil([&] { return TrayEvents().size() >= std::size(cases); }));
    const std::vector<PlatformEvent> got = TrayEvents();
    ASSERT_EQ(got.size(), std::size(cases));  // the wheel and the middle click give nothing
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].type, std::string(cases[i].method) == "Activate" ? PLATFORM_EVENT_TRAY_ACTIVATE
                                                                           : PLATFORM_EVENT_TRAY_MENU) << i;
        EXPECT_EQ(got[i].x, cases[i].wantX) << i;
        EXPECT_EQ(got[i].y, cases[i].wantY) << i;
    }
}

TEST_F(TrayTest, AnIconAddedBeforeAnyWatcherIsOfferedWhenOneStarts) {
    ASSERT_TRUE(PlatformSetTrayIcon("waiting", nullptr, 0, 0, 0));
    EXPECT_FALSE(PlatformTrayIconListed());
    ASSERT_TRUE(watcher.BecomeWatcher());
    ASSERT_TRUE(WaitForOffer(1));
    EXPECT_TRUE(WaitUntil([] { return PlatformTrayIconListed(); }));
    EXPECT_EQ(watcher.ToolTipTitle(watcher.offered[0]), "waiting");
}

TEST(TrayWithoutBus, TheIconIsOnlyKept) {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = old ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quaven-test-bus", 1);
    EXPECT_FALSE(PlatformSetTrayIcon("tip", nullptr, 0, 0, 0));
    EXPECT_FALSE(PlatformTrayIconListed());
    PlatformRemoveTrayIcon();
    if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
