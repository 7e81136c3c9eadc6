// The event pump: what the platform tells the engine about its windows and input devices.
// Keys carry a platform-neutral key id; the engine maps ids to its own key codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

enum PlatformEventType : uint8_t {
    PLATFORM_EVENT_NONE = 0,
    PLATFORM_EVENT_CLOSE,          // the user asked to close the window (close box, window manager)
    PLATFORM_EVENT_FOCUS_GAINED,   // the window got the keyboard focus
    PLATFORM_EVENT_FOCUS_LOST,     // the window lost the keyboard focus
    PLATFORM_EVENT_MOUSE_MOVE,     // x, y: client position
    PLATFORM_EVENT_MOUSE_DOWN,     // button (PlatformMouseButton), x, y
    PLATFORM_EVENT_MOUSE_UP,       // button, x, y
    PLATFORM_EVENT_MOUSE_WHEEL,    // wheel: +120 a notch away from the user, -120 toward
    PLATFORM_EVENT_KEY_DOWN,       // key (PlatformKey); repeat set for auto-repeat
    PLATFORM_EVENT_KEY_UP,         // key
    PLATFORM_EVENT_DROP_FILE,      // text: one dropped path in the engine's form (Shift-JIS, '\\'
                                   // separators, a folder ending in '\\'); directory set for a folder
    PLATFORM_EVENT_EXPOSE,         // the window must be painted again
    PLATFORM_EVENT_RESIZED,        // x, y: new client size
    PLATFORM_EVENT_MOVED,          // x, y: new desktop position of the client area
    PLATFORM_EVENT_MINIMIZED,
    PLATFORM_EVENT_RESTORED,
    PLATFORM_EVENT_MAXIMIZED,
    PLATFORM_EVENT_RAISE_REQUEST,  // another start of this game asked the running one to come to the front
    PLATFORM_EVENT_MENU_COMMAND,   // x: the id of the item chosen from the window's menu bar
    PLATFORM_EVENT_TRAY_ACTIVATE,  // the tray icon was clicked; x, y: the pointer on the desktop
    PLATFORM_EVENT_TRAY_MENU,      // the tray icon's menu was asked for; x, y: the pointer on the desktop
};

enum PlatformMouseButton : uint8_t {
    PLATFORM_MOUSE_LEFT = 1,
    PLATFORM_MOUSE_RIGHT = 2,
    PLATFORM_MOUSE_MIDDLE = 3,
    PLATFORM_MOUSE_X1 = 4,
    PLATFORM_MOUSE_X2 = 5,
};

// Platform-neutral key ids (layout-independent physical keys named by their US meaning).
enum PlatformKey : uint16_t {
    PKEY_NONE = 0,
    PKEY_BACKSPACE, PKEY_TAB, PKEY_RETURN, PKEY_PAUSE, PKEY_CAPSLOCK, PKEY_ESCAPE, PKEY_SPACE,
    PKEY_PAGEUP, PKEY_PAGEDOWN, PKEY_END, PKEY_HOME, PKEY_LEFT, PKEY_UP, PKEY_RIGHT, PKEY_DOWN,
    PKEY_PRINTSCREEN, PKEY_INSERT, PKEY_DELETE, PKEY_HELP,
    PKEY_0, PKEY_1, PKEY_2, PKEY_3, PKEY_4, PKEY_5, PKEY_6, PKEY_7, PKEY_8, PKEY_9,
    PKEY_A, PKEY_B, PKEY_C, PKEY_D, PKEY_E, PKEY_F, PKEY_G, PKEY_H, PKEY_I, PKEY_J, PKEY_K, PKEY_L, PKEY_M,
    PKEY_N, PKEY_O, PKEY_P, PKEY_Q, PKEY_R, PKEY_S, PKEY_T, PKEY_U, PKEY_V, PKEY_W, PKEY_X, PKEY_Y, PKEY_Z,
    PKEY_KP_0, PKEY_KP_1, PKEY_KP_2, PKEY_KP_3, PKEY_KP_4, PKEY_KP_5, PKEY_KP_6, PKEY_KP_7, PKEY_KP_8, PKEY_KP_9,
    PKEY_KP_MULTIPLY, PKEY_KP_PLUS, PKEY_KP_ENTER, PKEY_KP_MINUS, PKEY_KP_PERIOD, PKEY_KP_DIVIDE,
    PKEY_F1, PKEY_F2, PKEY_F3, PKEY_F4, PKEY_F5, PKEY_F6, PKEY_F7, PKEY_F8, PKEY_F9, PKEY_F10, PKEY_F11, PKEY_F12,
    PKEY_F13, PKEY_F14, PKEY_F15, PKEY_F16, PKEY_F17, PKEY_F18, PKEY_F19, PKEY_F20, PKEY_F21, PKEY_F22, PKEY_F23,
    PKEY_F24,
    PKEY_NUMLOCK, PKEY_SCROLLLOCK,
    PKEY_LSHIFT, PKEY_RSHIFT, PKEY_LCTRL, PKEY_RCTRL, PKEY_LALT, PKEY_RALT, PKEY_LGUI, PKEY_RGUI, PKEY_MENU,
    PKEY_SEMICOLON, PKEY_EQUALS, PKEY_COMMA, PKEY_MINUS, PKEY_PERIOD, PKEY_SLASH, PKEY_GRAVE,
    PKEY_LEFTBRACKET, PKEY_BACKSLASH, PKEY_RIGHTBRACKET, PKEY_APOSTROPHE, PKEY_NONUS_BACKSLASH,
    PKEY_INTERNATIONAL1, PKEY_INTERNATIONAL3,  // the Japanese "ro" and yen keys
    PKEY_COUNT
};

struct PlatformEvent {
    PlatformEventType type = PLATFORM_EVENT_NONE;
    PlatformWindow window = 0;  // the window concerned (0: none, for device-wide events)
    int32_t x = 0, y = 0;
    int32_t wheel = 0;
    uint16_t key = PKEY_NONE;
    uint8_t button = 0;
    bool repeat = false;
    bool directory = false;
    std::string text;
};

// Takes the next pending event; false when none is waiting. Never blocks. Also checks the
// single-instance raise requests of the names being watched (platform/instance_lock.h) and
// serves the tray icon's requests (platform/tray.h).
bool PlatformPollEvent(PlatformEvent* event);
