// The SDL2 backend on SDL's off-screen video driver: windows, presentation onto the window
// surface, the event pump and joysticks, without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/events.h"
#include "platform/joystick.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace {

struct SdlTest : ::testing::Test {
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // SDL always carries its dummy video driver; failing to start it is a fault.
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_SDL), PLATFORM_BACKEND_SDL) << "SDL's dummy video driver did not start";
    }
    void TearDown() override {
        PlatformStop();
        unsetenv("SDL_VIDEODRIVER");
    }
};

TEST_F(SdlTest, WindowPresentsAndKeepsItsPicture) {
    PlatformWindow w = PlatformCreateWindow("\x83\x65\x83\x58\x83\x67", 0, 0, 32, 16, PLATFORM_WINDOW_RESIZABLE, true);
    ASSERT_NE(w, 0);
    PlatformShowWindow(w);
    EXPECT_TRUE(PlatformIsWindowShown(w));
    std::vector<uint32_t> picture(32 * 16, 0xFF102030u);
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 32, 16, 32 * 4, 0, 0, nullptr);
    int32_t width, height;
    const uint8_t* p = PlatformGetWindowPicture(w, &width, &height);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(p[0], 0x30);
    EXPECT_EQ(p[2], 0x10);
    PlatformSetWindowTitle(w, "title");
    PlatformSetWindowClientSize(w, 40, 20);
    PlatformEvent e;
    for (int i = 0; i < 100 && PlatformPollEvent(&e); ++i) {
    }
    PlatformGetWindowClientSize(w, &width, &height);
    EXPECT_EQ(width, 40);
    int32_t x, y;
    EXPECT_TRUE(PlatformGetCursorInWindow(w, &x, &y));
    PlatformRaiseWindow(w);
    PlatformDestroyWindow(w);
    EXPECT_FALSE(PlatformWindowExists(w));
}

TEST_F(SdlTest, NoJoystickReadsReleasedAndTheDisplayHasASize) {
    PlatformJoystickState s;
    s.x = 0;
    s.buttons = 5;
    EXPECT_FALSE(PlatformReadJoystick(0, &s));
    EXPECT_EQ(s.x, 32767u);
    EXPECT_EQ(s.buttons, 0u);
    PlatformDisplayInfo d = PlatformGetDisplayInfo();
    EXPECT_GT(d.width, 0);
    EXPECT_GT(d.height, 0);
}

}  // namespace
