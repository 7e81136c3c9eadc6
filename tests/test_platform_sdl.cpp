// The SDL2 backend on SDL's off-screen video driver: windows, presentation onto the window
// surface, the event pump and joysticks (a virtual pad of SDL's own), without a display.
#include <SDL.h>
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

// Joysticks start after the first picture is on the window, not with the backend: a controller
// present at start joins its slot in the frame after the first one, as one plugged in later.
TEST_F(SdlTest, JoysticksStartAfterTheFirstPictureAndThenRead) {
    PlatformWindow w = PlatformCreateWindow("pad", 0, 0, 16, 16, 0, true);
    ASSERT_NE(w, 0);
    PlatformJoystickState s;
    EXPECT_FALSE(PlatformReadJoystick(0, &s));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the joystick scan is not part of the start";
    std::vector<uint32_t> picture(16 * 16, 0xFF000000u);
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 16, 16, 16 * 4, 0, 0, nullptr);
    EXPECT_FALSE(PlatformReadJoystick(0, &s));
    ASSERT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the first read after the first picture starts joysticks";

    // A virtual pad: stick pushed left, second button held. The dummy video driver's window
    // never has the focus, and SDL drops pad input of unfocused programs unless told otherwise.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    PlatformEvent e;
    bool joined = false;
    for (int i = 0; i < 100 && !(joined && s.buttons == 2u && s.x == 0u); ++i) {
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad, 0, i % 2 ? -32768 : -32767), 0);
        ASSERT_EQ(SDL_JoystickSetVirtualButton(pad, 1, SDL_PRESSED), 0);
        while (PlatformPollEvent(&e)) {
        }
        joined = PlatformReadJoystick(0, &s);
    }
    ASSERT_TRUE(joined) << "the pad joined slot 0";
    EXPECT_EQ(s.x, 0u);
    EXPECT_EQ(s.y, 32767u);
    EXPECT_EQ(s.buttons, 2u);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
    PlatformDestroyWindow(w);
}

}  // namespace
