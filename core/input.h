// Input polling: keyboard, mouse buttons, wheel, mouse movement and up to 16 joysticks mapped
// into the engine's 1024 key codes, each with a state, signed hold frames and a press count.
#pragma once

#include <cstdint>

#include "base/object_tree.h"

constexpr int KEY_CODE_COUNT = 1024;
constexpr int KEY_ANY = 0;
constexpr int KEY_MOUSE_LEFT = 1;
constexpr int KEY_MOUSE_RIGHT = 2;
constexpr int KEY_MOUSE_MIDDLE = 4;
constexpr int KEY_WHEEL_AWAY = 5;
constexpr int KEY_WHEEL_TOWARD = 6;
constexpr int KEY_MOUSE_MOVE = 7;
constexpr int KEY_JOYSTICK_BASE = 384;
constexpr int KEY_JOYSTICK_STRIDE = 36;
constexpr int JOYSTICK_MAX = 16;
constexpr int SCANNED_KEY_COUNT = 117;
constexpr uint8_t KEY_DOWN_BIT = 0x80;

// The input state of the engine in one record: the raw bytes and key records of this frame,
// the live keyboard the window events keep, which window has the keyboard, the mouse and wheel
// of this frame, the input switches, the joysticks, a pending window drag, and the mouse
// cursor's visibility (auto-hide, the pending show or hide request, the mode the mouse command
// set). ResetInputState puts all of it back to its start-up values.
using KeyStateHandler = void (*)(int code);

struct InputState {
    uint8_t keyboardBuffer[KEY_CODE_COUNT] = {};  // raw input of this frame; bit 7 = down
    uint8_t keyState[KEY_CODE_COUNT] = {};        // 0 up, 2 down
    int64_t keyHoldFrames[KEY_CODE_COUNT] = {};
    int64_t keyPressCount[KEY_CODE_COUNT] = {};
    // The keyboard as the window events leave it: one byte per engine key code 0..255 with bit
    // 7 set while down (the thread keyboard state the poll copies).
    uint8_t liveKeyboard[256] = {};
    int32_t inputWindow = -1;       // game window with the keyboard this frame, -1 none
    uint8_t mouseMoved = 0;         // 0x80 after a mouse move
    int16_t wheelDelta = 0;
    uint8_t mouseEnabled = 1, keyboardEnabled = 1, joystickEnabled = 1;
    uint8_t joystickPresent = 0;
    int32_t joystickCount = 0;
    // The pending window drag a click-map click asked for (window index + 1, client position
    // of the press); the next input step hands the press to the desktop.
    int32_t dragRequestWindow = 0;
    int32_t dragRequestX = 0, dragRequestY = 0;
    // The click map the window command set: a left press on one of its non-black pixels drags
    // the window. Kept by its absolute path and looked up at each press, so the press reads the
    // layer as it is then, and a layer deleted since is simply not found.
    uint8_t clickMapEnabled = 0;
    char clickMapPath[OBJECT_PATH_SIZE] = {};
    // The mouse cursor.
    uint8_t cursorShown = 1;        // the engine has the cursor shown
    uint8_t cursorRequest = 0;      // pending: 1 show, 2 hide
    uint8_t cursorMode = 1;         // 0 hidden, 1 hidden after an idle time, 2 always shown
    uint8_t cursorAutoHide = 1;     // the idle auto-hide is on
    uint32_t cursorHideDelay = 2500;  // idle milliseconds before the cursor hides
    KeyStateHandler keyStateHandlers[4] = {};
};
extern InputState g_input;

// Engine key code (the virtual-key number scripts have always seen) of a platform key id; 0 when none.
uint8_t KeyCodeOfPlatformKey(uint16_t key);
// Updates the live keyboard for a key or mouse button going down or up.
void SetLiveKey(uint16_t platformKey, bool down);
void SetLiveMouseButton(uint8_t platformButton, bool down);
// Clears the live keyboard (focus left every game window).
void ClearLiveKeyboard();

void RegisterKeyStateHandlers();
// Main thread, before every frame: active window, keyboard copy and window mouse positions.
void PollWindowInput();
// A client position of game window index in the window's picture coordinates: the main
// window's picture is scaled into its game area at the picture offset; sub-windows show theirs
// one to one. In 64 bits, so no position a desktop hands in can overflow.
void WindowPointToPicture(int index, int64_t clientX, int64_t clientY, int64_t* x, int64_t* y);
// Frame step: raw bytes to key states.
void ProcessFrameInput();
void PollJoysticks();
// 1 when the platform offers at least one joystick.
int InitJoysticks();
// Asks for the cursor to be shown (clears the main window's auto-hidden flag).
void ForceCursorVisible();
// Carries out the pending show or hide request with one platform call, then clears it.
void ApplyCursorRequest();
// Shutdown: gives the system its arrow cursor back, shown.
void RestoreCursorVisibility();
// Puts g_input back to its start-up values and fills the key-state handlers (start-up, tests).
void ResetInputState();
