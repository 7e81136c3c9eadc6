// System variables computed from engine state. Every index a script supplies (an element, a
// key code, a joystick number, a dropped-file number) is checked against the table it reads
// before it is used; outside it the variable reads as 0 or the empty text.
#include "engine/system_variables.h"

#include <algorithm>
#include <mutex>

#include "base/error_codes.h"
#include "core/app_window.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "engine/frame.h"
#include "core/input.h"
#include "base/paths.h"
#include "core/settings.h"
#include "engine/startup.h"
#include "platform/clock.h"
#include "script/project_files.h"
#include "engine/system_variable_sources.h"
#include "script/system_variable_table.h"
#include "script/variables.h"

namespace {

// Elements 0 to 7 pick one field, and any other gives 0. SYSVAR_DATE_TIME uses the same numbering
// for both of its times, so the field order here is what scripts see and must not be changed.
int64_t DateField(const PlatformDateTime& t, int64_t field) {
    switch (field) {
    case 0: return t.year;
    case 1: return t.month;
    case 2: return t.day;
    case 3: return t.dayOfWeek;
    case 4: return t.hour;
    case 5: return t.minute;
    case 6: return t.second;
    case 7: return t.milliseconds;
    default: return 0;
    }
}

// The shared guard of the key tables. The code functions answer -1 for an index they refuse, and
// that fails here, so their results can be passed straight on without a check in between.
bool ValidKeyCode(int64_t code) { return code >= 0 && code < KEY_CODE_COUNT; }

// Hold counters carry a sign: positive while the key is down, negative frames since release while
// it is up. A 0 from here can therefore also mean that the code was refused.
int64_t HoldFrames(int64_t code) { return ValidKeyCode(code) ? g_input.keyHoldFrames[code] : 0; }
int64_t PressCount(int64_t code) { return ValidKeyCode(code) ? g_input.keyPressCount[code] : 0; }

// The key code at index i of the script key table; -1 outside it.
int64_t ScriptKeyCode(int64_t i) { return ProjectKeyCode(i); }

// Takes the pointer position from the window's own record; a number outside the list or a window
// without a record gives 0 on both axes.
int32_t MouseCoordinate(int window, bool y) {
    const AppWindow* w = window >= 0 && window < APP_WINDOW_COUNT ? g_gameWindows.list[window] : nullptr;
    return w ? (y ? w->mouseY : w->mouseX) : 0;
}

}  // namespace

// Each joystick owns a run of KEY_JOYSTICK_STRIDE codes whose first four are the stick directions.
// The direction is not checked here: callers derive it from the offset of the variable number
// within its range.
int64_t JoystickStickCode(int64_t e, int direction) {
    if (e < 0 || e >= JOYSTICK_MAX) return -1;
    return KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * e + direction;
}

// Buttons follow the four directions in a joystick's run of codes. Element 37 gives joystick 1 and
// button 5, so the code is the base + 4 + one stride + 5. The sign of e needs its own test because
// -5 / 32 truncates to 0 and would otherwise pass as joystick 0.
int64_t JoystickButtonCode(int64_t e) {
    const int64_t joystick = e / 32, button = e % 32;  // both truncate toward zero
    if (e < 0 || joystick >= JOYSTICK_MAX) return -1;
    return KEY_JOYSTICK_BASE + 4 + KEY_JOYSTICK_STRIDE * joystick + button;
}

// Tries the blocks of consecutive numbers first, where the offset from the block's first number
// selects the key, direction or window, then the single numbers in the switch. What neither claims
// goes to the interpreter's reader with its element unchanged.
int64_t ReadEngineIntVariable(int32_t n, int64_t e) {
    auto in = [n](int32_t first, int32_t last) { return n >= first && n <= last; };
    if (in(SYSVAR_SCRIPT_KEY_HOLD_FIRST, SYSVAR_SCRIPT_KEY_HOLD_LAST))
        return HoldFrames(ScriptKeyCode(n - SYSVAR_SCRIPT_KEY_HOLD_FIRST));
    if (in(SYSVAR_STICK_HOLD_FIRST, SYSVAR_STICK_HOLD_LAST))
        return HoldFrames(JoystickStickCode(e, n - SYSVAR_STICK_HOLD_FIRST));
    if (in(SYSVAR_SCRIPT_KEY_PRESS_FIRST, SYSVAR_SCRIPT_KEY_PRESS_LAST))
        return PressCount(ScriptKeyCode(n - SYSVAR_SCRIPT_KEY_PRESS_FIRST));
    if (in(SYSVAR_STICK_PRESS_FIRST, SYSVAR_STICK_PRESS_LAST))
        return PressCount(JoystickStickCode(e, n - SYSVAR_STICK_PRESS_FIRST));
    // The two code blocks show scripts 0 where there is no key; the internal -1 must not reach
    // them.
    if (in(SYSVAR_SCRIPT_KEY_CODE_FIRST, SYSVAR_SCRIPT_KEY_CODE_LAST))
        return std::max<int64_t>(ScriptKeyCode(n - SYSVAR_SCRIPT_KEY_CODE_FIRST), 0);
    if (in(SYSVAR_STICK_CODE_FIRST, SYSVAR_STICK_CODE_LAST))
        return std::max<int64_t>(JoystickStickCode(e, n - SYSVAR_STICK_CODE_FIRST), 0);
    // The main window answers to the first two numbers of each, windows 1 to 3 to the rest.
    if (in(SYSVAR_MOUSE_X_FIRST, SYSVAR_MOUSE_X_LAST))
        return MouseCoordinate(std::max(0, n - SYSVAR_MOUSE_X_FIRST - 1), false);
    // The offset from the first number gives the window: 0 gives max(0, -1) = 0, 1 gives 0, 2
    // gives 1 and 4 gives 3.
    if (in(SYSVAR_MOUSE_Y_FIRST, SYSVAR_MOUSE_Y_LAST))
        return MouseCoordinate(std::max(0, n - SYSVAR_MOUSE_Y_FIRST - 1), true);
    switch (n) {
    case SYSVAR_DATE_TIME:
        // The clock is asked again on each read, so fields fetched one after another can come from
        // different moments, for example around midnight.
        if (e >= 0 && e <= 7) return DateField(PlatformLocalTime(), e);
        // The second eight elements repeat the fields for the start time: element 10 becomes field
        // 2, the day.
        if (e >= 8 && e <= 15) return DateField(g_run.startTime, e - 8);
        return 0;
    case SYSVAR_CLOCK:
        if (e == 0) return int64_t(PlatformTimeMs());
        // Elements are one ahead of the timer numbers because element 0 is the clock itself;
        // element 1 reads timer 0.
        if (e >= 1 && e <= 4) return int64_t(ScriptTimerMs(int(e - 1)));
        return 0;
    case SYSVAR_OS_VERSION: return g_systemProbes.osVersionCode;
    case SYSVAR_DIRECTX_VERSION: return DIRECTX_VERSION;
    case SYSVAR_SOUND_AVAILABLE: return SoundAvailableForScripts();
    case SYSVAR_TOTAL_MEMORY: return TotalMemoryForScripts();
    case SYSVAR_MEMORY_LOAD: return MemoryLoadForScripts();
    case SYSVAR_AVAILABLE_MEMORY: return AvailableMemoryForScripts();
    case SYSVAR_ALWAYS_ZERO: return 0;
    case SYSVAR_READ_ONLY_FOLDER: return g_run.readOnlyFolder;
    case SYSVAR_DEBUG_MODE: return g_run.debugMode;
    case SYSVAR_ARGUMENT_COUNT: return CommandLineView().count;
    case SYSVAR_DROPPED_FILE_COUNT: {
        std::lock_guard<std::recursive_mutex> lock(EngineLock());
        return g_windowRequests.droppedFileCount;
    }
    case SYSVAR_FRAME_COUNT: return g_frame.frameCount;
    case SYSVAR_TIMER_0: return int64_t(ScriptTimerMs(0));
    case SYSVAR_SAVE_FOLDER_MODE: return UserSettingsView().saveFolderMode;
    case SYSVAR_GPU_LAYER_MODE: return GpuLayerModeForScripts();
    case SYSVAR_DESKTOP_BPP: return g_systemProbes.desktopBpp;
    case SYSVAR_DESKTOP_WIDTH: return g_systemProbes.desktopWidth;
    case SYSVAR_DESKTOP_HEIGHT: return g_systemProbes.desktopHeight;
    case SYSVAR_MAXIMIZE_REQUEST: return g_windowRequests.maximize;
    case SYSVAR_MINIMIZE_REQUEST: return g_windowRequests.minimize;
    case SYSVAR_CLOSE_REQUEST: return g_windowRequests.close;
    case SYSVAR_CAPTION_DOUBLE_CLICK: return g_windowRequests.captionDoubleClick;
    case SYSVAR_USER_SETTING_10: return UserSettingsView().userSettingsFlag10;
    case SYSVAR_MENU_COMMAND: return g_windowRequests.menuCommand;
    case SYSVAR_ALWAYS_ZERO_136: return 0;
    // Element 0 reads as 0 without a look at the table; the assignment below leaves it out in the
    // same way.
    case SYSVAR_KEY_HOLD: return e >= 1 ? HoldFrames(e) : 0;
    case SYSVAR_LAST_KEY_DOWN: return g_windowRequests.lastKeyDown;
    case SYSVAR_MOUSE_BUTTON_EVENT: return g_windowRequests.mouseButtonEvent;
    case SYSVAR_BUTTON_HOLD: return HoldFrames(JoystickButtonCode(e));
    case SYSVAR_SCRIPT_KEY_PRESS_EXTRA: return 0;
    case SYSVAR_BUTTON_PRESS: return PressCount(JoystickButtonCode(e));
    case SYSVAR_BUTTON_CODE: return JoystickButtonCode(e) < 0 ? 0 : JoystickButtonCode(e);
    default: return ReadInterpreterIntVariable(n, e);
    }
}

// The output is emptied first, so each early return leaves the empty text. The pointer must not be
// null.
void ReadEngineStringVariable(int32_t n, int64_t e, std::string* out) {
    out->clear();
    switch (n) {
    case SYSVAR_ARGUMENT:
        if (e >= 0 && e <= COMMAND_ARG_MAX) *out = CommandLineView().args[e];
        return;
    case SYSVAR_DROPPED_FILE: {
        // Held across both the bounds test and the copy, so that the list cannot change between
        // them under another holder of this lock.
        std::lock_guard<std::recursive_mutex> lock(EngineLock());
        // The count can be set by a script; a name is read only where the list has one.
        if (e < 0 || e >= g_windowRequests.droppedFileCount || e >= int64_t(g_windowRequests.droppedFiles.size())) {
            ReportScriptError(ERR_SUBSCRIPT_RANGE, 1);
            return;
        }
        *out = g_windowRequests.droppedFiles[size_t(e)];
        return;
    }
    case SYSVAR_GAME_FOLDER: *out = GamePathsView().gameFolder; return;
    case SYSVAR_PROJECT_FOLDER: *out = GamePathsView().projectFolder; return;
    case SYSVAR_SAVE_FOLDER: *out = UserSettingsView().saveFolder; return;
    case SYSVAR_APP_DATA_FOLDER: *out = GamePathsView().appDataFolder; return;
    case SYSVAR_DOCUMENTS_FOLDER: *out = GamePathsView().documentsFolder; return;
    case SYSVAR_MESSAGE_TEXT: *out = MessageTextForScripts(); return;
    case SYSVAR_MESSAGE_OPS: *out = MessageOpsForScripts(); return;
    default: ReadInterpreterStringVariable(n, e, out); return;
    }
}

// With the key down, 5 is kept and -3 becomes 0; with the key up, -3 is kept and 5 becomes 0. The
// outcome depends on the key's state at the moment of the call, and that state itself is left
// alone.
void StoreInputState(int64_t code, int64_t value) {
    if (!ValidKeyCode(code)) return;
    const bool down = g_input.keyState[code] != 0;
    g_input.keyHoldFrames[code] = (down ? value > 0 : value < 0) ? value : 0;
}

int AssignEngineIntVariable(int32_t n, int64_t e, int64_t v) {
    // The table decides what a script may assign; the interpreter reports the rest (101150).
    const SystemVariableEntry* entry = FindSystemVariable(n);
    // Past this test the number is known to be an assignable integer variable, so the ranges below
    // need no check of their own.
    if (!entry || !entry->assignable || entry->type != SYSVAR_INT) return AssignInterpreterIntVariable(n, e, v);
    // The comma runs the store, which returns nothing, and then yields 0: a refused key code
    // counts as handled and reports no error.
    if (n >= SYSVAR_SCRIPT_KEY_HOLD_FIRST && n <= SYSVAR_SCRIPT_KEY_HOLD_LAST)
        return StoreInputState(ScriptKeyCode(n - SYSVAR_SCRIPT_KEY_HOLD_FIRST), v), 0;
    if (n >= SYSVAR_STICK_HOLD_FIRST && n <= SYSVAR_STICK_HOLD_LAST)
        return StoreInputState(JoystickStickCode(e, n - SYSVAR_STICK_HOLD_FIRST), v), 0;
    // Press counters take the value as it is, without the sign rule of the hold counters.
    if (n >= SYSVAR_SCRIPT_KEY_PRESS_FIRST && n <= SYSVAR_SCRIPT_KEY_PRESS_EXTRA) {
        const int64_t code = ScriptKeyCode(n - SYSVAR_SCRIPT_KEY_PRESS_FIRST);
        if (ValidKeyCode(code)) g_input.keyPressCount[code] = v;
        return 0;
    }
    if (n >= SYSVAR_STICK_PRESS_FIRST && n <= SYSVAR_STICK_PRESS_LAST) {
        const int64_t code = JoystickStickCode(e, n - SYSVAR_STICK_PRESS_FIRST);
        if (ValidKeyCode(code)) g_input.keyPressCount[code] = v;
        return 0;
    }
    switch (n) {
    case SYSVAR_DROPPED_FILE_COUNT: {
        std::lock_guard<std::recursive_mutex> lock(EngineLock());
        // Keeps the low 32 bits: 4294967297 stores 1. The list of names is not resized, so the
        // count may exceed it afterwards, which is why the reader tests both.
        g_windowRequests.droppedFileCount = int32_t(uint32_t(uint64_t(v)));
        return 0;
    }
    // The request flags keep the low eight bits of the value, so 256 stores 0.
    case SYSVAR_MAXIMIZE_REQUEST: g_windowRequests.maximize = uint8_t(v); return 0;
    case SYSVAR_MINIMIZE_REQUEST: g_windowRequests.minimize = uint8_t(v); return 0;
    case SYSVAR_CLOSE_REQUEST: g_windowRequests.close = uint8_t(v); return 0;
    case SYSVAR_CAPTION_DOUBLE_CLICK: g_windowRequests.captionDoubleClick = uint8_t(v); return 0;
    case SYSVAR_MENU_COMMAND: g_windowRequests.menuCommand = v; return 0;
    case SYSVAR_KEY_HOLD:
        if (e >= 1) StoreInputState(e, v);
        return 0;
    case SYSVAR_LAST_KEY_DOWN: g_windowRequests.lastKeyDown = int32_t(uint32_t(uint64_t(v))); return 0;
    case SYSVAR_MOUSE_BUTTON_EVENT: g_windowRequests.mouseButtonEvent = int32_t(uint32_t(uint64_t(v))); return 0;
    case SYSVAR_BUTTON_HOLD: StoreInputState(JoystickButtonCode(e), v); return 0;
    case SYSVAR_BUTTON_PRESS: {
        const int64_t code = JoystickButtonCode(e);
        if (ValidKeyCode(code)) g_input.keyPressCount[code] = v;
        return 0;
    }
    // Reached by numbers the table marks assignable but whose storage belongs to the interpreter.
    default: return AssignInterpreterIntVariable(n, e, v);
    }
}

// Applies the same table test as the integer version, but for string variables. The two message
// buffers are single texts, so the element plays no part for them.
int AssignEngineStringVariable(int32_t n, int64_t e, const char* text, size_t length) {
    const SystemVariableEntry* entry = FindSystemVariable(n);
    if (!entry || !entry->assignable || entry->type != SYSVAR_STRING)
        return AssignInterpreterStringVariable(n, e, text, length);
    switch (n) {
    // A null text stores as empty. The copy also supplies the terminating zero that the store
    // function relies on when it hands on a bare character pointer, so the caller's text need not
    // have one.
    case SYSVAR_MESSAGE_TEXT: StoreMessageTextForScripts(std::string(text ? text : "", text ? length : 0)); return 0;
    case SYSVAR_MESSAGE_OPS: StoreMessageOpsForScripts(std::string(text ? text : "", text ? length : 0)); return 0;
    default: return AssignInterpreterStringVariable(n, e, text, length);
    }
}
