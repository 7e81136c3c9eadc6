// Input polling into the 1024 key codes. The window events keep a live keyboard (the thread
// keyboard state); PollWindowInput copies it before each frame and reads each window's cursor;
// ProcessFrameInput turns the raw bytes into key states through four transition handlers.
#include "core/input.h"

#include <cstring>

#include "core/display.h"
#include "core/app_window.h"
#include "core/frame_state.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/joystick.h"
#include "platform/cursor.h"
#include "platform/window_desktop.h"
#include "script/script_task.h"
#include "core/menu_bar.h"

// Turns key, mouse and joystick input into per-code records that count how long each code has been
// down or up, and decides from them when the mouse cursor hides. Data runs from liveKeyboard
// through keyboardBuffer into keyState, keyHoldFrames and keyPressCount, while joysticks skip both
// byte arrays and go straight to the handlers. The steps share g_input, so order matters: the
// handlers must be registered before a frame is processed, and PollWindowInput must run before
// ProcessFrameInput, which reads its inputWindow, buffer and outside flags.
InputState g_input;

// Each code stands here once, because a second entry would step its hold count twice a frame. The
// count must match the entries: a shorter list would be padded with 0, which is KEY_ANY. Codes
// 0x14 and 0x5B to 0x5D can be set in the live keyboard but are not scanned, so their key records
// do not move.
static const uint8_t SCANNED_KEYS[SCANNED_KEY_COUNT] = {
    0x08, 0x09, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
    0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50,
    0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x90, 0x91, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2,
};

namespace {

// One pair for keys outside the contiguous ranges that KeyCodeOfPlatformKey computes. Several
// platform keys may share a code, as Return and keypad Enter share 0x0D.
struct KeyMapping {
    uint16_t key;
    uint8_t code;
};

// Platform key ids to the virtual-key numbers scripts have always seen.
const KeyMapping KEY_MAP[] = {
    {PKEY_BACKSPACE, 0x08}, {PKEY_TAB, 0x09}, {PKEY_RETURN, 0x0D}, {PKEY_KP_ENTER, 0x0D}, {PKEY_PAUSE, 0x13},
    {PKEY_CAPSLOCK, 0x14}, {PKEY_ESCAPE, 0x1B}, {PKEY_SPACE, 0x20}, {PKEY_PAGEUP, 0x21}, {PKEY_PAGEDOWN, 0x22},
    {PKEY_END, 0x23}, {PKEY_HOME, 0x24}, {PKEY_LEFT, 0x25}, {PKEY_UP, 0x26}, {PKEY_RIGHT, 0x27},
    {PKEY_DOWN, 0x28}, {PKEY_PRINTSCREEN, 0x2C}, {PKEY_INSERT, 0x2D}, {PKEY_DELETE, 0x2E}, {PKEY_HELP, 0x2F},
    {PKEY_LGUI, 0x5B}, {PKEY_RGUI, 0x5C}, {PKEY_MENU, 0x5D},
    {PKEY_KP_MULTIPLY, 0x6A}, {PKEY_KP_PLUS, 0x6B}, {PKEY_KP_MINUS, 0x6D}, {PKEY_KP_PERIOD, 0x6E},
    {PKEY_KP_DIVIDE, 0x6F}, {PKEY_NUMLOCK, 0x90}, {PKEY_SCROLLLOCK, 0x91},
    {PKEY_LSHIFT, 0xA0}, {PKEY_RSHIFT, 0xA1}, {PKEY_LCTRL, 0xA2}, {PKEY_RCTRL, 0xA3}, {PKEY_LALT, 0xA4},
    {PKEY_RALT, 0xA5}, {PKEY_SEMICOLON, 0xBA}, {PKEY_EQUALS, 0xBB}, {PKEY_COMMA, 0xBC}, {PKEY_MINUS, 0xBD},
    {PKEY_PERIOD, 0xBE}, {PKEY_SLASH, 0xBF}, {PKEY_GRAVE, 0xC0}, {PKEY_LEFTBRACKET, 0xDB},
    {PKEY_BACKSLASH, 0xDC}, {PKEY_RIGHTBRACKET, 0xDD}, {PKEY_APOSTROPHE, 0xDE}, {PKEY_NONUS_BACKSLASH, 0xE2},
    {PKEY_INTERNATIONAL1, 0xE2}, {PKEY_INTERNATIONAL3, 0xDC},
};

// Counts further below zero while the key stays up, so -3 means the third frame since the release.
void KeyUpTick(int code) { g_input.keyHoldFrames[code] -= 1; }
void KeyPressed(int code) {
    // The count restarts at 1 rather than continuing from the negative up count, so a value of
    // exactly 1 marks the frame of the press.
    g_input.keyHoldFrames[code] = 1;
    g_input.keyState[code] = 2;
    g_input.keyPressCount[code] += 1;
}
// Starts the up count at -1, the mark of the release frame. The press count stays, since it counts
// presses and not releases.
void KeyReleased(int code) {
    g_input.keyHoldFrames[code] = -1;
    g_input.keyState[code] = 0;
}
void KeyHeldTick(int code) { g_input.keyHoldFrames[code] += 1; }

// The index is the old state times two plus the new one: up then down gives 1 (pressed), down then
// up gives 2 (released), down and still down gives 3 (held). Each call counts as one frame for
// that code, and the handler table must already be filled.
void RunKeyHandler(int code, bool down) {
    int index = (g_input.keyState[code] ? 2 : 0) + (down ? 1 : 0);
    g_input.keyStateHandlers[index](code);
}

// The generic Shift, Ctrl and Alt codes are down while either side is.
void UpdateGenericModifiers() {
    // The platform keys map to the sided codes alone, so the generic ones are derived here.
    // Releasing left Shift while right Shift is down leaves 0x10 down.
    g_input.liveKeyboard[0x10] = (g_input.liveKeyboard[0xA0] | g_input.liveKeyboard[0xA1]) & KEY_DOWN_BIT;
    g_input.liveKeyboard[0x11] = (g_input.liveKeyboard[0xA2] | g_input.liveKeyboard[0xA3]) & KEY_DOWN_BIT;
    g_input.liveKeyboard[0x12] = (g_input.liveKeyboard[0xA4] | g_input.liveKeyboard[0xA5]) & KEY_DOWN_BIT;
}

}  // namespace

// The ranges rely on platform ids that run upwards without gaps: the third function key gives 0x70
// + 2 = 0x72. A result of 0 means no code and must not be used as an index, because 0 is KEY_ANY.
uint8_t KeyCodeOfPlatformKey(uint16_t key) {
    if (key >= PKEY_0 && key <= PKEY_9) return static_cast<uint8_t>(0x30 + (key - PKEY_0));
    if (key >= PKEY_A && key <= PKEY_Z) return static_cast<uint8_t>(0x41 + (key - PKEY_A));
    if (key >= PKEY_KP_0 && key <= PKEY_KP_9) return static_cast<uint8_t>(0x60 + (key - PKEY_KP_0));
    if (key >= PKEY_F1 && key <= PKEY_F24) return static_cast<uint8_t>(0x70 + (key - PKEY_F1));
    for (const KeyMapping& m : KEY_MAP)
        if (m.key == key) return m.code;
    return 0;
}

void SetLiveKey(uint16_t platformKey, bool down) {
    uint8_t code = KeyCodeOfPlatformKey(platformKey);
    if (code == 0) return;
    g_input.liveKeyboard[code] = down ? KEY_DOWN_BIT : 0;
    UpdateGenericModifiers();
}

// Buttons 4 and 5 land on codes 5 and 6, the same codes ProcessFrameInput uses for the wheel.
// Other button numbers are ignored, which also keeps the table index in range.
void SetLiveMouseButton(uint8_t platformButton, bool down) {
    static const uint8_t CODE_OF_BUTTON[6] = {0, 0x01, 0x02, 0x04, 0x05, 0x06};
    if (platformButton < 1 || platformButton > 5) return;
    g_input.liveKeyboard[CODE_OF_BUTTON[platformButton]] = down ? KEY_DOWN_BIT : 0;
}

// Mouse buttons and the generic modifiers live in the same array, so they are released too.
void ClearLiveKeyboard() { std::memset(g_input.liveKeyboard, 0, sizeof g_input.liveKeyboard); }

// The slots must keep the order RunKeyHandler computes: up, pressed, released, held.
void RegisterKeyStateHandlers() {
    g_input.keyStateHandlers[0] = KeyUpTick;
    g_input.keyStateHandlers[1] = KeyPressed;
    g_input.keyStateHandlers[2] = KeyReleased;
    g_input.keyStateHandlers[3] = KeyHeldTick;
}

// Does nothing when the cursor already counts as shown, and then autoHidden is left as it is.
// Otherwise the show request replaces a hide that is still pending.
void ForceCursorVisible() {
    if (g_input.cursorShown) return;
    if (g_gameWindows.list[0]) g_gameWindows.list[0]->autoHidden = 0;
    g_input.cursorRequest = 1;
    g_input.cursorShown = 1;
}

void ApplyCursorRequest() {
    if (g_input.cursorRequest == 1) PlatformShowCursor(true);
    else if (g_input.cursorRequest == 2) PlatformShowCursor(false);
    g_input.cursorRequest = 0;
}

// The pending request is dropped first, so a hide asked for earlier cannot be carried out
// afterwards.
void RestoreCursorVisibility() {
    g_input.cursorRequest = 0;
    g_input.cursorShown = 1;
    PlatformResetCursor();
}

void ResetInputState() {
    // A fresh record has null handlers, so they must be registered again before any key is
    // stepped.
    g_input = InputState{};
    RegisterKeyStateHandlers();
}

void WindowPointToPicture(int index, int64_t clientX, int64_t clientY, int64_t* x, int64_t* y) {
    *x = clientX;
    *y = clientY;
    // Any index but 0 leaves the client position unchanged, as does a main window that does not
    // exist.
    const AppWindow* w = index == 0 ? g_gameWindows.list[0] : nullptr;
    if (!w) return;
    *x -= g_display.screenOffsetX;
    *y -= g_display.screenOffsetY;
    // Multiply before dividing: the position keeps its precision.
    if (g_display.gameAreaWidth != 0) *x = *x * w->logicalWidth / g_display.gameAreaWidth;
    // With an offset of 100, a game area 1280 wide and a picture 640 wide, client x 740 becomes
    // 640 * 640 / 1280 = 320. A game area of zero skips the scaling instead of dividing by zero.
    if (g_display.gameAreaHeight != 0) *y = *y * w->logicalHeight / g_display.gameAreaHeight;
}

void PollWindowInput() {
    g_input.inputWindow = -1;
    // The lowest index wins if several windows are marked active.
    for (int i = 0; i < APP_WINDOW_COUNT; ++i)
        if (g_gameWindows.list[i] && g_gameWindows.list[i]->active) { g_input.inputWindow = i; break; }
    if (g_input.inputWindow < 0) {
        // Nothing has the focus: every key reads as up, so held keys are released next frame.
        std::memset(g_input.keyboardBuffer, 0, sizeof g_input.keyboardBuffer);
        // The live bytes go too, or a key let go while another program had the focus would read as
        // down on return. The early return leaves the windows' mouse positions as they were.
        ClearLiveKeyboard();
        return;
    }
    // Copies codes 0 to 255, the size of the live array, and so overwrites the wheel and movement
    // bytes the last frame step wrote.
    std::memcpy(g_input.keyboardBuffer, g_input.liveKeyboard, sizeof g_input.liveKeyboard);
    for (int i = 0; i < APP_WINDOW_COUNT; ++i) {
        AppWindow* w = g_gameWindows.list[i];
        if (!w) continue;
        // A window without a live platform handle reads as having the mouse outside, so its zero
        // position is not taken for a real one.
        if (!w->handle || !PlatformWindowExists(w->handle)) {
            w->mouseX = w->mouseY = 0;
            w->outside = w->outsideClient = 1;
            continue;
        }
        int32_t cx = 0, cy = 0;
        PlatformGetCursorInWindow(w->handle, &cx, &cy);
        int64_t x = 0, y = 0;
        WindowPointToPicture(i, cx, cy, &x, &y);
        int64_t lw = w->logicalWidth, lh = w->logicalHeight;
        int64_t growX = 0, growY = 0;
        if (i == 0) {
            // The offset in picture units: 100 client pixels at 640 to 1280 make 50.
            if (g_display.gameAreaWidth != 0) growX = int64_t{g_display.screenOffsetX} * lw / g_display.gameAreaWidth;
            if (g_display.gameAreaHeight != 0) growY = int64_t{g_display.screenOffsetY} * lh / g_display.gameAreaHeight;
        }
        w->mouseX = static_cast<int32_t>(x);
        w->mouseY = static_cast<int32_t>(y);
        w->outside = x < 0 || y < 0 || x >= lw || y >= lh;
        // outside means off the picture, outsideClient means beyond the border around it as well.
        // With a border of 50 and a width of 640, x = -20 is outside but still in the client area.
        // Sub-windows have no border, so both flags agree.
        w->outsideClient = w->outside && (x < -growX || y < -growY || x >= lw + growX || y >= lh + growY);
    }
}

void PollJoysticks() {
    if (!g_input.joystickPresent) return;
    for (int j = 0; j < g_input.joystickCount && j < JOYSTICK_MAX; ++j) {
        // A joystick that does not answer reads centred with no button held, never as the
        // stale or cleared record (a cleared record would read as up and left held).
        PlatformJoystickState s;
        PlatformReadJoystick(j, &s);
        // Joystick 1 starts at 384 + 36 = 420, and its first button is 424. The last code of
        // joystick 15 is 959, within the 1024.
        int base = KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * j;
        bool down[KEY_JOYSTICK_STRIDE];
        // 32767 is the centre and presses neither direction, while any other value counts as a
        // direction.
        down[0] = s.y < 32767;
        down[1] = s.y > 32767;
        down[2] = s.x < 32767;
        down[3] = s.x > 32767;
        for (int b = 0; b < 32; ++b) down[4 + b] = (s.buttons >> b) & 1u;
        for (int k = 0; k < KEY_JOYSTICK_STRIDE; ++k) RunKeyHandler(base + k, down[k]);
    }
}

// Leaves joystickPresent alone, and PollJoysticks does nothing while that is 0.
int InitJoysticks() {
    // The platform offers a fixed set of slots that controllers may join while the game runs;
    // an empty slot reads as released.
    g_input.joystickCount = JOYSTICK_MAX;
    return 1;
}

void ProcessFrameInput() {
    AppWindow* input = g_input.inputWindow >= 0 ? g_gameWindows.list[g_input.inputWindow] : nullptr;
    if (g_input.mouseEnabled) {
        static const int MOUSE_CODES[] = {1, 2, 4, 5, 6, 7};
        // A button already held keeps its byte, so a drag that leaves the window goes on until the
        // release. A press that starts outside is dropped.
        if (input && input->outsideClient)
            for (int code : MOUSE_CODES)
                if (g_input.keyHoldFrames[code] <= 0) g_input.keyboardBuffer[code] = 0;
        if (input && !input->outsideClient) {
            if (g_input.wheelDelta > 0) g_input.keyboardBuffer[KEY_WHEEL_AWAY] = KEY_DOWN_BIT;
            else if (g_input.wheelDelta < 0) g_input.keyboardBuffer[KEY_WHEEL_TOWARD] = KEY_DOWN_BIT;
            g_input.keyboardBuffer[KEY_MOUSE_MOVE] = g_input.mouseMoved;
        }
        // With the mouse switched off the handlers do not run, so these codes keep their last
        // state and count.
        for (int code = 1; code <= 7; ++code) RunKeyHandler(code, (g_input.keyboardBuffer[code] & KEY_DOWN_BIT) != 0);
    }
    // Cleared even when the mouse is off, so old movement and wheel turns do not surface once it
    // is switched on.
    g_input.mouseMoved = 0;
    g_input.wheelDelta = 0;
    if (g_input.keyboardEnabled) {
        bool any = false;
        for (uint8_t code : SCANNED_KEYS) {
            bool down = (g_input.keyboardBuffer[code] & KEY_DOWN_BIT) != 0;
            any = any || down;
            RunKeyHandler(code, down);
        }
        // Stepped after the scan, once for all keys: pressing B before letting go of A continues
        // one hold instead of starting a second.
        RunKeyHandler(KEY_ANY, any);
    }
    if (g_input.joystickEnabled) PollJoysticks();

    // Cursor auto-hide, for the main window only.
    if (AppWindow* w0 = g_gameWindows.list[0]) {
        // A key press starts the wait, and later presses do not restart it while autoHidden is
        // set.
        if (g_input.cursorAutoHide && !w0->autoHidden && g_input.keyHoldFrames[KEY_ANY] > 0) {
            w0->autoHidden = 1;
            w0->idleStart = PlatformTimeMs();
        }
        if (w0->autoHidden) {
            // The signed difference stays right when the millisecond clock wraps. With a start at
            // 10000 and a delay of 2500, the cursor hides once the frame's time is past 12500.
            if (static_cast<int32_t>(g_frame.pacingTimeStamps[0] - (w0->idleStart + g_input.cursorHideDelay)) > 0 && g_input.cursorShown) {
                g_input.cursorRequest = 2;
                g_input.cursorShown = 0;
            }
            if (g_input.cursorAutoHide &&
                (w0->outsideClient || g_menuBar.windowShown ||
                 (g_input.keyHoldFrames[KEY_MOUSE_MOVE] > 0 && w0->reshowOnMove) ||
                 ((g_input.keyHoldFrames[1] > 0 || g_input.keyHoldFrames[2] > 0 || g_input.keyHoldFrames[4] > 0) && w0->reshowOnButton) ||
                 ((g_input.keyHoldFrames[5] > 0 || g_input.keyHoldFrames[6] > 0) && w0->reshowOnWheel))) {
                // Cleared here as well because ForceCursorVisible returns early when the wait was
                // still running and the cursor had not yet been hidden.
                w0->autoHidden = 0;
                ForceCursorVisible();
            }
        }
    }
    // Comes after the auto-hide step so a request made there takes effect in the same frame.
    ApplyCursorRequest();
    for (AppWindow* w : g_gameWindows.list)
        if (w && w->handle && PlatformIsWindowMinimized(w->handle)) w->active = 0;
    UpdatePauseState();
    // A click-map press is handed to the desktop, which moves the window as a press on its
    // caption would (the button's release then comes back as the window's own event).
    if (g_input.dragRequestWindow > 0 && g_input.dragRequestWindow <= APP_WINDOW_COUNT) {
        // The request holds the index plus one, which leaves 0 free to mean none.
        const AppWindow* w = g_gameWindows.list[g_input.dragRequestWindow - 1];
        if (w && w->handle) PlatformBeginWindowDrag(w->handle, g_input.dragRequestX, g_input.dragRequestY);
    }
    // Cleared whether or not a drag began, so a request is tried once.
    g_input.dragRequestWindow = 0;
}
