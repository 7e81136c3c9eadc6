// Input polling: keyboard, mouse buttons, wheel, mouse movement and up to 16 joysticks mapped
// into the engine's 1024 key codes, each with a state, signed hold frames and a press count.
#pragma once

#include <cstdint>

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

extern uint8_t g_keyboardBuffer[KEY_CODE_COUNT];   // raw input of this frame; bit 7 = down
extern uint8_t g_keyState[KEY_CODE_COUNT];         // 0 up, 2 down
extern int64_t g_keyHoldFrames[KEY_CODE_COUNT];
extern int64_t g_keyPressCount[KEY_CODE_COUNT];
extern const uint8_t g_scannedKeys[SCANNED_KEY_COUNT];

using KeyStateHandler = void (*)(int code);
extern KeyStateHandler g_keyStateHandlers[4];

extern int32_t g_inputWindow;        // game window with the keyboard this frame, -1 none
extern uint8_t g_mouseMoved;         // 0x80 after a mouse move
extern int16_t g_wheelDelta;
extern uint8_t g_mouseEnabled, g_keyboardEnabled, g_joystickEnabled;
extern uint8_t g_joystickPresent;
extern int32_t g_joystickCount;
extern uint8_t g_cursorAutoHide;
extern uint32_t g_cursorHideDelay;
// The pending window drag a click-map click asked for (window index + 1, client position).
extern int32_t g_dragRequestWindow;
extern int32_t g_dragRequestX, g_dragRequestY;

// The keyboard as the window events leave it: one byte per engine key code 0..255 with bit 7
// set while down (the thread keyboard state the poll copies).
extern uint8_t g_liveKeyboard[256];

// Engine key code (Win32 virtual-key number) of a platform key id; 0 when none.
uint8_t KeyCodeOfPlatformKey(uint16_t key);
// Updates the live keyboard for a key or mouse button going down or up.
void SetLiveKey(uint16_t platformKey, bool down);
void SetLiveMouseButton(uint8_t platformButton, bool down);
// Clears the live keyboard (focus left every game window).
void ClearLiveKeyboard();

void RegisterKeyStateHandlers();
// Main thread, before every frame: active window, keyboard copy and window mouse positions.
void PollWindowInput();
// Frame step: raw bytes to key states.
void ProcessFrameInput();
void PollJoysticks();
// 1 when the platform offers at least one joystick.
int InitJoysticks();
// Clears every key record and input global (tests and a fresh start).
void ResetInputState();
