// The system variables by name: every number below 1000 that a script can read or assign, with
// its type and whether the assignment command may write it. The readers in engine/ and the
// interpreter's own readers switch on these names; the table is what a newcomer (or a test)
// reads to see which number means what, and which numbers an assignment accepts.
#pragma once

#include <cstdint>

enum SystemVariable : int32_t {
    SYSVAR_DATE_TIME = 0,              // local date and time now (e 0..7), at start-up (e 8..15)
    SYSVAR_CLOCK = 1,                  // e 0 the millisecond clock, e 1..4 script timers 0..3
    SYSVAR_OS_VERSION = 2,
    SYSVAR_DIRECTX_VERSION = 3,
    SYSVAR_SOUND_AVAILABLE = 4,
    SYSVAR_TOTAL_MEMORY = 5,
    SYSVAR_MEMORY_LOAD = 6,
    SYSVAR_AVAILABLE_MEMORY = 7,
    SYSVAR_ALWAYS_ZERO = 8,
    SYSVAR_READ_ONLY_FOLDER = 9,
    SYSVAR_PI = 10,
    SYSVAR_DEBUG_MODE = 11,
    SYSVAR_ARGUMENT = 12,              // command-line argument e (0 the program)
    SYSVAR_ARGUMENT_COUNT = 13,
    SYSVAR_DROPPED_FILE = 14,          // name of dropped file e
    SYSVAR_DROPPED_FILE_COUNT = 15,
    SYSVAR_LOOP_COUNTER = 48,
    SYSVAR_ALWAYS_999 = 49,
    SYSVAR_CALL_INT = 53,              // call parameter e of the current call frame
    SYSVAR_CALL_REAL = 54,
    SYSVAR_CALL_STRING = 55,
    SYSVAR_CALL_GIVEN = 56,            // e 0 the parameter count, else parameter e's given flag
    SYSVAR_RETURNED_INT = 57,          // value e returned to the current call frame
    SYSVAR_RETURNED_REAL = 58,
    SYSVAR_RETURNED_STRING = 59,
    SYSVAR_RETURNED_GIVEN = 60,        // e 0 the returned count, else value e's given flag
    SYSVAR_TASK_INT = 61,              // start parameter e of the current task
    SYSVAR_TASK_REAL = 62,
    SYSVAR_TASK_STRING = 63,
    SYSVAR_GAME_FOLDER = 96,
    SYSVAR_PROJECT_FOLDER = 97,
    SYSVAR_SAVE_FOLDER = 98,
    SYSVAR_APP_DATA_FOLDER = 99,
    SYSVAR_DOCUMENTS_FOLDER = 100,
    SYSVAR_TABLE_VERSION = 101,
    SYSVAR_FRAME_COUNT = 102,
    SYSVAR_SCRIPT_TICK = 103,
    SYSVAR_TIMER_0 = 104,
    SYSVAR_SAVE_FOLDER_MODE = 105,
    SYSVAR_GPU_LAYER_MODE = 106,
    SYSVAR_DESKTOP_BPP = 107,
    SYSVAR_DESKTOP_WIDTH = 108,
    SYSVAR_DESKTOP_HEIGHT = 109,
    SYSVAR_MAXIMIZE_REQUEST = 110,
    SYSVAR_MINIMIZE_REQUEST = 111,
    SYSVAR_CLOSE_REQUEST = 112,
    SYSVAR_CAPTION_DOUBLE_CLICK = 113,
    SYSVAR_USER_SETTING_10 = 114,
    SYSVAR_MESSAGE_TEXT = 115,
    SYSVAR_MESSAGE_OPS = 116,
    SYSVAR_VARIABLE_TABLE_VALUE = 117,
    SYSVAR_TASK_NAME = 118,
    SYSVAR_TASK_COUNT = 119,
    SYSVAR_BYTE_TEXT = 120,            // a one-byte text of e's low 8 bits (e 0: empty)
    SYSVAR_LAYER_PATH = 121,
    SYSVAR_SOUND_PATH = 122,
    SYSVAR_TASK_PATH = 123,
    SYSVAR_MENU_PATH = 124,
    SYSVAR_MENU_COMMAND = 125,
    SYSVAR_MOUSE_X_FIRST = 126,        // 126 and 127 the main window's mouse x, 128..130 windows 1..3
    SYSVAR_MOUSE_X_LAST = 130,
    SYSVAR_MOUSE_Y_FIRST = 131,        // 131 and 132 the main window's mouse y, 133..135 windows 1..3
    SYSVAR_MOUSE_Y_LAST = 135,
    SYSVAR_ALWAYS_ZERO_136 = 136,
    SYSVAR_KEY_HOLD = 137,             // e >= 1: hold counter of key code e
    SYSVAR_LAST_KEY_DOWN = 138,
    SYSVAR_MOUSE_BUTTON_EVENT = 139,
    SYSVAR_SCRIPT_KEY_HOLD_FIRST = 140,   // 140..268: hold counter of script key n - 140
    SYSVAR_SCRIPT_KEY_HOLD_LAST = 268,
    SYSVAR_STICK_HOLD_FIRST = 269,        // 269..272: hold counter of joystick e's direction n - 269
    SYSVAR_STICK_HOLD_LAST = 272,
    SYSVAR_BUTTON_HOLD = 273,             // hold counter of joystick button e
    SYSVAR_SCRIPT_KEY_PRESS_FIRST = 274,  // 274..401: press count of script key n - 274
    SYSVAR_SCRIPT_KEY_PRESS_LAST = 401,
    SYSVAR_SCRIPT_KEY_PRESS_EXTRA = 402,  // assignable (script key 128), reads as 0
    SYSVAR_STICK_PRESS_FIRST = 403,       // 403..406: press count of joystick e's direction n - 403
    SYSVAR_STICK_PRESS_LAST = 406,
    SYSVAR_BUTTON_PRESS = 407,            // press count of joystick button e
    SYSVAR_SCRIPT_KEY_CODE_FIRST = 408,   // 408..535: the key code of script key n - 408
    SYSVAR_SCRIPT_KEY_CODE_LAST = 535,
    SYSVAR_STICK_CODE_FIRST = 536,        // 536..539: the key code of joystick e's direction n - 536
    SYSVAR_STICK_CODE_LAST = 539,
    SYSVAR_BUTTON_CODE = 540,             // the key code of joystick button e
};

// The value type of a system variable.
enum SystemVariableType : uint8_t { SYSVAR_INT = 1, SYSVAR_REAL = 2, SYSVAR_STRING = 3 };

// One row: the numbers first..last share a meaning, a type and whether they can be assigned.
struct SystemVariableEntry {
    int32_t first, last;
    SystemVariableType type;
    bool assignable;
    const char* name;
};

// Every system variable a reader serves, in ascending order without overlaps. A number not in
// the table reads as 0, 0.0 or the empty text and is not assignable.
extern const SystemVariableEntry SYSTEM_VARIABLES[];
extern const int SYSTEM_VARIABLE_COUNT;

// The row holding number, or null.
const SystemVariableEntry* FindSystemVariable(int32_t number);
