// Key codes from platform key events, the key-state transitions, the mouse and the joysticks.
#include <gtest/gtest.h>

#include "core/display.h"
#include "core/app_window.h"
#include "core/input.h"
#include "engine/startup.h"
#include "platform/events.h"
#include "platform/headless/headless_probes.h"
#include "platform/joystick.h"
#include "platform/platform.h"

namespace {

// Feeds hand-made platform events, an injected cursor and headless joysticks into the input code
// and checks the key tables that come out. An event passed to HandleWindowEvent shows in those
// tables only after a Frame, which polls the devices and then works out the transitions. Keyboard
// keys, mouse buttons, wheel notches and joystick directions share one code space in g_input, so
// the same state, hold and press-count arrays serve them all. Those records are global, which is
// why the fixture resets them both before and after a test.
struct InputTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        ASSERT_EQ(CreateAppWindows(), 0);
        ResetInputState();
        g_input.joystickPresent = 1;
        g_input.joystickCount = 0;
    }
    void TearDown() override {
        // Platform windows go first: their handles are stored in the records that FreeAppWindows
        // releases, and PlatformStop has to come after both.
        for (AppWindow* w : g_gameWindows.list)
            if (w && w->handle) PlatformDestroyWindow(w->handle);
        FreeAppWindows();
        for (int j = 0; j < PLATFORM_MAX_JOYSTICKS; ++j) PlatformSetHeadlessJoystick(j, false, {});
        PlatformStop();
        ResetInputState();
        ResetDisplayState();
    }
    // A main window of w x h at desktop position (100, 100) with the focus.
    void MakeMainWindow(int32_t w, int32_t h) {
        // CreateAppWindows made the record without a platform window, so a test must call this
        // before Key or anything else that uses the handle.
        AppWindow* w0 = g_gameWindows.list[0];
        w0->logicalWidth = w;
        w0->logicalHeight = h;
        w0->handle = PlatformCreateWindow("main", 100, 100, w, h, 0, false);
        ASSERT_NE(w0->handle, 0);
        PlatformEvent focus;
        focus.type = PLATFORM_EVENT_FOCUS_GAINED;
        focus.window = w0->handle;
        HandleWindowEvent(focus);
    }
    // Only delivers the event; the key tables are not expected to change until the next Frame.
    void Key(uint16_t key, bool down) {
        PlatformEvent e;
        e.type = down ? PLATFORM_EVENT_KEY_DOWN : PLATFORM_EVENT_KEY_UP;
        e.window = g_gameWindows.list[0]->handle;
        e.key = key;
        HandleWindowEvent(e);
    }
    void Frame() {
        // Polling has to come first, since the second step turns what was just gathered into
        // states and counts; swapped, a change would show one frame late.
        PollWindowInput();
        ProcessFrameInput();
    }
};

TEST(KeyCodeTest, PlatformKeysMapToTheVirtualKeyNumbersScriptsSee) {
    struct Case {
        uint16_t key;
        uint8_t code;
    } cases[] = {
        {PKEY_A, 0x41},         {PKEY_Z, 0x5A},          {PKEY_0, 0x30},        {PKEY_9, 0x39},
        {PKEY_F1, 0x70},        {PKEY_F24, 0x87},        {PKEY_KP_0, 0x60},     {PKEY_KP_9, 0x69},
        {PKEY_RETURN, 0x0D},    {PKEY_KP_ENTER, 0x0D},   {PKEY_ESCAPE, 0x1B},   {PKEY_SPACE, 0x20},
        {PKEY_LEFT, 0x25},      {PKEY_DOWN, 0x28},       {PKEY_LSHIFT, 0xA0},   {PKEY_RCTRL, 0xA3},
        {PKEY_RALT, 0xA5},      {PKEY_SEMICOLON, 0xBA},  {PKEY_GRAVE, 0xC0},    {PKEY_APOSTROPHE, 0xDE},
        {PKEY_INTERNATIONAL1, 0xE2}, {PKEY_BACKSPACE, 0x08}, {PKEY_TAB, 0x09},  {PKEY_KP_DIVIDE, 0x6F},
        {PKEY_NONE, 0},
    };
    // Several keys may share a code: Return and keypad Enter both give 0x0D, so the mapping cannot
    // be reversed.
    for (const Case& c : cases) EXPECT_EQ(KeyCodeOfPlatformKey(c.key), c.code) << c.key;
    // Every mapped key the engine scans is one of the 117 scanned codes or a modifier side.
    for (uint16_t k = 1; k < PKEY_COUNT; ++k) EXPECT_NE(KeyCodeOfPlatformKey(k), 0) << "unmapped key id " << k;
}

TEST_F(InputTest, KeyDownHoldReleaseThroughTheFourHandlers) {
    MakeMainWindow(640, 480);
    Frame();
    EXPECT_EQ(g_input.keyHoldFrames[0x41], -1);  // a never-pressed key counts down from 0
    Key(PKEY_A, true);
    Frame();
    // State 2 means held and 0 means up. The hold count is positive while the key is down and
    // negative while it is up, so its sign tells the direction and its size the number of frames.
    EXPECT_EQ(g_input.keyState[0x41], 2);
    EXPECT_EQ(g_input.keyHoldFrames[0x41], 1);
    EXPECT_EQ(g_input.keyPressCount[0x41], 1);
    EXPECT_EQ(g_input.keyHoldFrames[KEY_ANY], 1);
    EXPECT_EQ(g_windowRequests.lastKeyDown, 0x41);
    Frame();
    EXPECT_EQ(g_input.keyHoldFrames[0x41], 2);
    Key(PKEY_A, false);
    Frame();
    EXPECT_EQ(g_input.keyState[0x41], 0);
    // A release restarts the count at -1 rather than stepping down from 2, so -1 marks the first
    // frame after letting go, just as 1 marks the first frame of a press.
    EXPECT_EQ(g_input.keyHoldFrames[0x41], -1);
    EXPECT_EQ(g_input.keyHoldFrames[KEY_ANY], -1);
    Frame();
    EXPECT_EQ(g_input.keyHoldFrames[0x41], -2);
    // Counts presses, not frames: still 1 after two frames held and two released.
    EXPECT_EQ(g_input.keyPressCount[0x41], 1);
}

TEST_F(InputTest, EitherShiftHoldsTheGenericShiftCode) {
    MakeMainWindow(640, 480);
    Key(PKEY_RSHIFT, true);
    Frame();
    EXPECT_EQ(g_input.keyState[0xA1], 2);
    // 0x10 is the code for Shift on either side. It follows the right key here while the left
    // key's own code, 0xA0, stays up.
    EXPECT_EQ(g_input.keyState[0x10], 2);
    EXPECT_EQ(g_input.keyState[0xA0], 0);
    Key(PKEY_RSHIFT, false);
    Frame();
    EXPECT_EQ(g_input.keyState[0x10], 0);
}

TEST_F(InputTest, LosingTheFocusReleasesEveryKey) {
    MakeMainWindow(640, 480);
    Key(PKEY_SPACE, true);
    Frame();
    EXPECT_EQ(g_input.keyState[0x20], 2);
    PlatformEvent lost;
    lost.type = PLATFORM_EVENT_FOCUS_LOST;
    lost.window = g_gameWindows.list[0]->handle;
    HandleWindowEvent(lost);
    Frame();
    EXPECT_EQ(g_input.inputWindow, -1);
    // No key-up event was sent; the loss of focus alone must release the key, since its real
    // release may go to another window.
    EXPECT_EQ(g_input.keyState[0x20], 0);
    EXPECT_EQ(g_input.keyState[KEY_ANY], 0);
    // Regaining the focus does not bring back a key released meanwhile.
    HandleWindowEvent([&] { PlatformEvent e; e.type = PLATFORM_EVENT_FOCUS_GAINED; e.window = g_gameWindows.list[0]->handle; return e; }());
    Frame();
    EXPECT_EQ(g_input.keyState[0x20], 0);
}

TEST_F(InputTest, WheelNotchIsOneFrameOfItsCode) {
    MakeMainWindow(640, 480);
    // Desktop (150, 150) is inside the window, whose corner is at (100, 100).
    PlatformSetInjectedCursor(150, 150);
    PlatformEvent wheel;
    wheel.type = PLATFORM_EVENT_MOUSE_WHEEL;
    wheel.window = g_gameWindows.list[0]->handle;
    // One notch is 120 units, and the negative sign selects the toward code.
    wheel.wheel = -120;
    HandleWindowEvent(wheel);
    Frame();
    EXPECT_EQ(g_input.keyHoldFrames[KEY_WHEEL_TOWARD], 1);
    EXPECT_EQ(g_input.keyPressCount[KEY_WHEEL_TOWARD], 1);
    EXPECT_EQ(g_input.keyState[KEY_WHEEL_AWAY], 0);
    Frame();
    // A wheel has no release event, so the code must go up by itself on the next frame.
    EXPECT_EQ(g_input.keyHoldFrames[KEY_WHEEL_TOWARD], -1);
}

TEST_F(InputTest, ButtonPressedOutsideTheWindowDoesNotGoDownButAHeldOneIsReleasedNormally) {
    MakeMainWindow(640, 480);
    PlatformEvent down;
    down.type = PLATFORM_EVENT_MOUSE_DOWN;
    down.window = g_gameWindows.list[0]->handle;
    down.button = PLATFORM_MOUSE_LEFT;
    PlatformSetInjectedCursor(5000, 5000);
    HandleWindowEvent(down);
    Frame();
    EXPECT_EQ(g_input.keyState[KEY_MOUSE_LEFT], 0);
    // Pressed inside, dragged outside: still down until released.
    PlatformSetInjectedCursor(150, 150);
    Frame();
    // No second down event was sent: the earlier press is still live, and bringing the cursor
    // inside is enough for it to count.
    EXPECT_EQ(g_input.keyState[KEY_MOUSE_LEFT], 2);
    PlatformSetInjectedCursor(5000, 5000);
    Frame();
    // Being inside matters only for going down; a button already held stays held wherever the
    // cursor goes, so a drag is not cut short.
    EXPECT_EQ(g_input.keyState[KEY_MOUSE_LEFT], 2);
    PlatformEvent up = down;
    up.type = PLATFORM_EVENT_MOUSE_UP;
    HandleWindowEvent(up);
    Frame();
    EXPECT_EQ(g_input.keyState[KEY_MOUSE_LEFT], 0);
}

TEST_F(InputTest, MainWindowMouseIsScaledMultiplyingBeforeDividing) {
    MakeMainWindow(2, 2);
    g_display.gameAreaWidth = 3;
    g_display.gameAreaHeight = 3;
    // In window coordinates this is (2, 1), as the window's corner is at (100, 100).
    PlatformSetInjectedCursor(102, 101);
    Frame();
    // 2 x 2 / 3 = 1 (dividing first would give 2 x (2 / 3) = 0).
    EXPECT_EQ(g_gameWindows.list[0]->mouseX, 1);
    EXPECT_EQ(g_gameWindows.list[0]->mouseY, 0);
    // Column 2 lies beyond a window 2 wide, yet it counts as inside because the game area is 3
    // wide.
    EXPECT_EQ(g_gameWindows.list[0]->outside, 0);
    // A large window does not overflow the product.
    g_display.gameAreaWidth = 16384;
    g_gameWindows.list[0]->logicalWidth = 8192;
    PlatformSetInjectedCursor(100 + 16000, 101);
    Frame();
    // 16000 x 8192 / 16384 = 8000; the product on the way is 131,072,000.
    EXPECT_EQ(g_gameWindows.list[0]->mouseX, 8000);
}

TEST_F(InputTest, AbsentJoysticksReadAsReleased) {
    MakeMainWindow(640, 480);
    EXPECT_EQ(InitJoysticks(), 1);
    // Set by hand so that the frames run with joysticks marked present although none is plugged
    // in.
    g_input.joystickPresent = 1;
    for (int i = 0; i < 3; ++i) Frame();
    for (int code = KEY_JOYSTICK_BASE; code < KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * JOYSTICK_MAX; ++code) {
        ASSERT_EQ(g_input.keyState[code], 0) << code;
        ASSERT_EQ(g_input.keyPressCount[code], 0) << code;
    }
}

TEST_F(InputTest, JoystickAxesAndButtonsMapToTheirCodes) {
    MakeMainWindow(640, 480);
    InitJoysticks();
    PlatformJoystickState s;
    s.x = 32767;  // exactly the centre presses neither direction
    s.y = 0;      // up
    s.buttons = 1;
    // Plugged in after InitJoysticks, so a frame must pick up a new joystick without another
    // initialisation. Index 2 also exercises the stride between joysticks, which index 0 would
    // not.
    PlatformSetHeadlessJoystick(2, true, s);
    Frame();
    int base = KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * 2;
    EXPECT_EQ(g_input.keyState[base + 0], 2);
    EXPECT_EQ(g_input.keyState[base + 1], 0);
    EXPECT_EQ(g_input.keyState[base + 2], 0);
    EXPECT_EQ(g_input.keyState[base + 3], 0);
    // Written as plain numbers, 388 + 72 = 460, so that a change to the constants behind base
    // cannot silently move the codes scripts use.
    EXPECT_EQ(g_input.keyState[388 + 36 * 2], 2);  // button 1 of joystick 2
    EXPECT_EQ(g_input.keyState[base + 5], 0);
    // Unplugged: everything goes up.
    PlatformSetHeadlessJoystick(2, false, {});
    Frame();
    EXPECT_EQ(g_input.keyState[base + 0], 0);
    EXPECT_EQ(g_input.keyState[388 + 36 * 2], 0);
}

}  // namespace

namespace {

// One reset puts the whole input record back, the cursor's part included: the idle auto-hide
// is on with its 2.5-second delay from the start, as the mouse command's defaults say.
TEST(InputStateTest, OneResetPutsKeysMouseJoysticksAndCursorBack) {
    // Each field gets a value different from its reset value, so one that ResetInputState forgets
    // makes an expectation below fail.
    g_input.keyboardBuffer[65] = KEY_DOWN_BIT;
    g_input.keyState[65] = 2;
    g_input.keyHoldFrames[65] = 9;
    g_input.keyPressCount[65] = 3;
    g_input.liveKeyboard[65] = KEY_DOWN_BIT;
    g_input.inputWindow = 2;
    g_input.wheelDelta = 120;
    g_input.mouseEnabled = g_input.keyboardEnabled = g_input.joystickEnabled = 0;
    g_input.dragRequestWindow = 1;
    g_input.cursorShown = 0;
    g_input.cursorRequest = 2;
    g_input.cursorMode = 0;
    g_input.cursorAutoHide = 0;
    g_input.cursorHideDelay = 10;
    g_input.keyStateHandlers[0] = nullptr;
    ResetInputState();
    EXPECT_EQ(g_input.keyboardBuffer[65], 0);
    EXPECT_EQ(g_input.keyState[65], 0);
    // 0 is neither held nor released; the first frame with the key up takes it to -1.
    EXPECT_EQ(g_input.keyHoldFrames[65], 0);
    EXPECT_EQ(g_input.keyPressCount[65], 0);
    EXPECT_EQ(g_input.liveKeyboard[65], 0);
    // -1 stands for no window, because 0 is the main window's index.
    EXPECT_EQ(g_input.inputWindow, -1);
    EXPECT_EQ(g_input.wheelDelta, 0);
    // The AND gives 1 only if all three flags have their low bit set; a single flag left at 0
    // makes it 0.
    EXPECT_EQ(g_input.mouseEnabled & g_input.keyboardEnabled & g_input.joystickEnabled, 1);
    EXPECT_EQ(g_input.dragRequestWindow, 0);
    EXPECT_EQ(g_input.cursorShown, 1);
    EXPECT_EQ(g_input.cursorRequest, 0);
    EXPECT_EQ(g_input.cursorMode, 1);
    EXPECT_EQ(g_input.cursorAutoHide, 1);
    EXPECT_EQ(g_input.cursorHideDelay, 2500u);
    // Walks the whole table, although only entry 0 was cleared, so that no entry is left null
    // after a reset.
    for (KeyStateHandler h : g_input.keyStateHandlers) EXPECT_NE(h, nullptr);
}

}  // namespace
