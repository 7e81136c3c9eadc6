// The screen-saver switch on a private session bus: a ScreenSaver service of the test's own
// sees the inhibit taken while the game blocks the saver and handed back when a script lets
// the saver start; without the service nothing is held.
#include <gtest/gtest.h>

#include <future>

#include "platform/platform.h"
#include "platform/screen_saver_inhibit.h"
#include "tests/test_dbus_util.h"

namespace {

// org.freedesktop.ScreenSaver as a desktop offers it: Inhibit answers a cookie.
struct FakeScreenSaver {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::vector<std::string> calls;  // "Inhibit app" and "UnInhibit cookie"

    static int OnInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
        const char *app = nullptr, *reason = nullptr;
        if (sd_bus_message_read(m, "ss", &app, &reason) < 0) return -1;
        static_cast<FakeScreenSaver*>(self)->calls.push_back(std::string("Inhibit ") + (app ? app : ""));
        return sd_bus_reply_method_return(m, "u", uint32_t(4242));
    }
    static int OnUnInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
        uint32_t cookie = 0;
        if (sd_bus_message_read(m, "u", &cookie) < 0) return -1;
        static_cast<FakeScreenSaver*>(self)->calls.push_back("UnInhibit " + std::to_string(cookie));
        return sd_bus_reply_method_return(m, "");
    }
    bool Start() {
        static const sd_bus_vtable VTABLE[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ss", "u", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("UnInhibit", "u", "", OnUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return sd_bus_open_user(&bus) >= 0 &&
               sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                        VTABLE, this) >= 0 &&
               sd_bus_request_name(bus, "org.freedesktop.ScreenSaver", 0) >= 0;
    }
    // Runs f (which calls the service and waits for its answer) while this thread serves it.
    template <class F>
    void Serve(F f) {
        auto done = std::async(std::launch::async, f);
        WaitUntil([&] {
            while (sd_bus_process(bus, nullptr) > 0) {}
            return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        done.get();
    }
    ~FakeScreenSaver() {
        sd_bus_slot_unref(slot);
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

struct ScreenSaverTest : ::testing::Test {
    PrivateSessionBus session;
    void SetUp() override {
        ASSERT_TRUE(session.Start()) << "dbus-daemon (scripts/deps.sh) must be installed";
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
    }
    void TearDown() override { PlatformStop(); }
};

TEST_F(ScreenSaverTest, BlockingHoldsAnInhibitAndLettingGoHandsItBack) {
    FakeScreenSaver saver;
    ASSERT_TRUE(saver.Start());
    saver.Serve([] { PlatformBlockScreenSaver(true); });
    EXPECT_TRUE(PlatformScreenSaverInhibitHeld());
    saver.Serve([] { PlatformBlockScreenSaver(true); });  // already blocked: nothing more is asked
    saver.Serve([] { PlatformBlockScreenSaver(false); });
    EXPECT_FALSE(PlatformScreenSaverInhibitHeld());
    EXPECT_EQ(saver.calls, (std::vector<std::string>{"Inhibit quaven", "UnInhibit 4242"}));
}

TEST_F(ScreenSaverTest, WithoutTheServiceNothingIsHeld) {
    PlatformBlockScreenSaver(true);
    EXPECT_FALSE(PlatformScreenSaverInhibitHeld());
    PlatformBlockScreenSaver(false);
}

}  // namespace
