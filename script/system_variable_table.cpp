// The named table of system variables (see script/system_variable_table.h).
#include "script/system_variable_table.h"

namespace {

// Keeps the system variables as one table of number ranges and finds the row for a number by
// binary search. The constexpr builders turn each line of the table into a row and fix its value
// type. FindSystemVariable relies on rows in ascending order without overlaps and does not check
// for it, so a new row must go in at its numeric place. The table is constant, so lookups share no
// changing state.
constexpr SystemVariableEntry Int(int32_t n, const char* name, bool assignable = false) {
    return {n, n, SYSVAR_INT, assignable, name};
}
// One row covers a run of numbers, both ends included. The flag has no default here, so each range
// states whether scripts may assign it.
constexpr SystemVariableEntry IntRange(int32_t first, int32_t last, const char* name, bool assignable) {
    return {first, last, SYSVAR_INT, assignable, name};
}
// Takes no assignable flag, so every real variable is read-only.
constexpr SystemVariableEntry Real(int32_t n, const char* name) { return {n, n, SYSVAR_REAL, false, name}; }
constexpr SystemVariableEntry Text(int32_t n, const char* name, bool assignable = false) {
    return {n, n, SYSVAR_STRING, assignable, name};
}

}  // namespace

// The lookup halves this table by each row's last number, so a row out of place could hide itself
// or its neighbours. Gaps are allowed: 16 to 47 have no row. The press-count range runs to 402,
// not 401, so that 402 is found and accepted for assignment.
const SystemVariableEntry SYSTEM_VARIABLES[] = {
    Int(SYSVAR_DATE_TIME, "date and time"),
    Int(SYSVAR_CLOCK, "clock and script timers"),
    Int(SYSVAR_OS_VERSION, "system version code"),
    Int(SYSVAR_DIRECTX_VERSION, "DirectX version"),
    Int(SYSVAR_SOUND_AVAILABLE, "sound available"),
    Int(SYSVAR_TOTAL_MEMORY, "total memory"),
    Int(SYSVAR_MEMORY_LOAD, "memory load"),
    Int(SYSVAR_AVAILABLE_MEMORY, "available memory"),
    Int(SYSVAR_ALWAYS_ZERO, "always 0"),
    Int(SYSVAR_READ_ONLY_FOLDER, "read-only folder"),
    Real(SYSVAR_PI, "pi"),
    Int(SYSVAR_DEBUG_MODE, "developer mode"),
    Text(SYSVAR_ARGUMENT, "command-line argument"),
    Int(SYSVAR_ARGUMENT_COUNT, "command-line argument count"),
    Text(SYSVAR_DROPPED_FILE, "dropped file"),
    Int(SYSVAR_DROPPED_FILE_COUNT, "dropped file count", true),
    Int(SYSVAR_LOOP_COUNTER, "loop counter"),
    Int(SYSVAR_ALWAYS_999, "always 999"),
    Int(SYSVAR_CALL_INT, "integer call parameter"),
    Real(SYSVAR_CALL_REAL, "real call parameter"),
    Text(SYSVAR_CALL_STRING, "string call parameter"),
    Int(SYSVAR_CALL_GIVEN, "call parameter count and given flags"),
    Int(SYSVAR_RETURNED_INT, "returned integer"),
    Real(SYSVAR_RETURNED_REAL, "returned real"),
    Text(SYSVAR_RETURNED_STRING, "returned string"),
    Int(SYSVAR_RETURNED_GIVEN, "returned count and given flags"),
    Int(SYSVAR_TASK_INT, "integer task parameter"),
    Real(SYSVAR_TASK_REAL, "real task parameter"),
    Text(SYSVAR_TASK_STRING, "string task parameter"),
    Text(SYSVAR_GAME_FOLDER, "game folder"),
    Text(SYSVAR_PROJECT_FOLDER, "project folder"),
    Text(SYSVAR_SAVE_FOLDER, "save folder"),
    Text(SYSVAR_APP_DATA_FOLDER, "application-data folder"),
    Text(SYSVAR_DOCUMENTS_FOLDER, "documents folder"),
    Int(SYSVAR_TABLE_VERSION, "variable table version"),
    Int(SYSVAR_FRAME_COUNT, "frame count"),
    Int(SYSVAR_SCRIPT_TICK, "script passes"),
    Int(SYSVAR_TIMER_0, "script timer 0"),
    Int(SYSVAR_SAVE_FOLDER_MODE, "save-folder mode"),
    Int(SYSVAR_GPU_LAYER_MODE, "GPU layer mode"),
    Int(SYSVAR_DESKTOP_BPP, "desktop bits per pixel"),
    Int(SYSVAR_DESKTOP_WIDTH, "desktop width"),
    Int(SYSVAR_DESKTOP_HEIGHT, "desktop height"),
    Int(SYSVAR_MAXIMIZE_REQUEST, "maximize request", true),
    Int(SYSVAR_MINIMIZE_REQUEST, "minimize request", true),
    Int(SYSVAR_CLOSE_REQUEST, "close request", true),
    Int(SYSVAR_CAPTION_DOUBLE_CLICK, "caption double-click request", true),
    Int(SYSVAR_USER_SETTING_10, "user setting 10"),
    Text(SYSVAR_MESSAGE_TEXT, "message text buffer", true),
    Text(SYSVAR_MESSAGE_OPS, "message op-code buffer", true),
    Int(SYSVAR_VARIABLE_TABLE_VALUE, "variable table value"),
    Text(SYSVAR_TASK_NAME, "running task's name"),
    Int(SYSVAR_TASK_COUNT, "task count"),
    Text(SYSVAR_BYTE_TEXT, "one-byte text"),
    Text(SYSVAR_LAYER_PATH, "layer tree's current path", true),
    Text(SYSVAR_SOUND_PATH, "sound tree's current path"),
    Text(SYSVAR_TASK_PATH, "task tree's current path"),
    Text(SYSVAR_MENU_PATH, "menu tree's current path", true),
    Int(SYSVAR_MENU_COMMAND, "last menu command", true),
    IntRange(SYSVAR_MOUSE_X_FIRST, SYSVAR_MOUSE_X_LAST, "mouse x by window", false),
    IntRange(SYSVAR_MOUSE_Y_FIRST, SYSVAR_MOUSE_Y_LAST, "mouse y by window", false),
    Int(SYSVAR_ALWAYS_ZERO_136, "always 0"),
    Int(SYSVAR_KEY_HOLD, "hold counter by key code", true),
    Int(SYSVAR_LAST_KEY_DOWN, "last key pressed", true),
    Int(SYSVAR_MOUSE_BUTTON_EVENT, "last mouse button", true),
    IntRange(SYSVAR_SCRIPT_KEY_HOLD_FIRST, SYSVAR_SCRIPT_KEY_HOLD_LAST, "hold counter by script key", true),
    IntRange(SYSVAR_STICK_HOLD_FIRST, SYSVAR_STICK_HOLD_LAST, "hold counter by stick direction", true),
    Int(SYSVAR_BUTTON_HOLD, "hold counter by joystick button", true),
    IntRange(SYSVAR_SCRIPT_KEY_PRESS_FIRST, SYSVAR_SCRIPT_KEY_PRESS_EXTRA, "press count by script key", true),
    IntRange(SYSVAR_STICK_PRESS_FIRST, SYSVAR_STICK_PRESS_LAST, "press count by stick direction", true),
    Int(SYSVAR_BUTTON_PRESS, "press count by joystick button", true),
    IntRange(SYSVAR_SCRIPT_KEY_CODE_FIRST, SYSVAR_SCRIPT_KEY_CODE_LAST, "key code of script key", false),
    IntRange(SYSVAR_STICK_CODE_FIRST, SYSVAR_STICK_CODE_LAST, "key code of stick direction", false),
    Int(SYSVAR_BUTTON_CODE, "key code of joystick button"),
};
// Taken from the array itself, so adding a row needs no second edit here.
const int SYSTEM_VARIABLE_COUNT = int(sizeof SYSTEM_VARIABLES / sizeof SYSTEM_VARIABLES[0]);

// Finds the first row whose last is not below number, then checks that this row also starts at or
// before it. For 128 the search stops at 126..130 and returns that row; for 20 it stops at the row
// of 48, which starts too late, so the result is null.
const SystemVariableEntry* FindSystemVariable(int32_t number) {
    int lo = 0, hi = SYSTEM_VARIABLE_COUNT;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        // Rows before lo end below number, and rows from hi on do not. Keeping mid in the lower
        // half therefore cannot lose the answer.
        if (SYSTEM_VARIABLES[mid].last < number) lo = mid + 1;
        else hi = mid;
    }
    // Above the last row, as for 541, lo equals the count, so the bound is tested before the row
    // is read. A negative number stops at row 0 and gives null.
    if (lo < SYSTEM_VARIABLE_COUNT && SYSTEM_VARIABLES[lo].first <= number) return &SYSTEM_VARIABLES[lo];
    return nullptr;
}
