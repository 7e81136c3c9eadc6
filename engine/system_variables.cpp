// System variables computed from engine state. Every index a script supplies (an element, a
// key code, a joystick number, a dropped-file number) is checked against the table it reads
// before it is used; outside it the variable reads as 0 or the empty text.
#include "engine/system_variables.h"

#include <mutex>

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
#include "script/variables.h"

namespace {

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

bool ValidKeyCode(int64_t code) { return code >= 0 && code < KEY_CODE_COUNT; }

int64_t HoldFrames(int64_t code) { return ValidKeyCode(code) ? g_input.keyHoldFrames[code] : 0; }
int64_t PressCount(int64_t code) { return ValidKeyCode(code) ? g_input.keyPressCount[code] : 0; }

// The key code at index i of the script key table; -1 outside it.
int64_t ScriptKeyCode(int64_t i) { return i >= 0 && i < 256 ? int64_t(g_scriptKeyCodes[i]) : -1; }

int32_t MouseCoordinate(int window, bool y) {
    const AppWindow* w = window >= 0 && window < APP_WINDOW_COUNT ? g_appWindows[window] : nullptr;
    return w ? (y ? w->mouseY : w->mouseX) : 0;
}

}  // namespace

int64_t JoystickStickCode(int64_t e, int direction) {
    if (e < 0 || e >= JOYSTICK_MAX) return -1;
    return KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * e + direction;
}

int64_t JoystickButtonCode(int64_t e) {
    const int64_t joystick = e / 32, button = e % 32;  // both truncate toward zero
    if (e < 0 || joystick >= JOYSTICK_MAX) return -1;
    return KEY_JOYSTICK_BASE + 4 + KEY_JOYSTICK_STRIDE * joystick + button;
}

int64_t ReadEngineIntVariable(int32_t n, int64_t e) {
    if (n >= 140 && n <= 268) return HoldFrames(ScriptKeyCode(n - 140));
    if (n >= 269 && n <= 272) return HoldFrames(JoystickStickCode(e, n - 269));
    if (n >= 274 && n <= 401) return PressCount(ScriptKeyCode(n - 274));
    if (n >= 403 && n <= 406) return PressCount(JoystickStickCode(e, n - 403));
    if (n >= 408 && n <= 535) return ScriptKeyCode(n - 408) < 0 ? 0 : ScriptKeyCode(n - 408);
    if (n >= 536 && n <= 539) return JoystickStickCode(e, n - 536) < 0 ? 0 : JoystickStickCode(e, n - 536);
    switch (n) {
    case 0:
        if (e >= 0 && e <= 7) return DateField(PlatformLocalTime(), e);
        if (e >= 8 && e <= 15) return DateField(g_run.startTime, e - 8);
        return 0;
    case 1:
        if (e == 0) return int64_t(PlatformTimeMs());
        if (e >= 1 && e <= 4) return int64_t(ScriptTimerMs(int(e - 1)));
        return 0;
    case 2: return g_osVersionCode;
    case 3: return g_run.directXVersion;
    case 4: return SoundAvailableForScripts();
    case 5: return TotalMemoryForScripts();
    case 6: return MemoryLoadForScripts();
    case 7: return AvailableMemoryForScripts();
    case 8: return 0;
    case 9: return g_run.readOnlyFolder;
    case 11: return g_run.debugMode;
    case 13: return g_argCount;
    case 15: {
        std::lock_guard<std::recursive_mutex> lock(g_engineLock);
        return g_droppedFileCount;
    }
    case 102: return g_frame.frameCount;
    case 104: return int64_t(ScriptTimerMs(0));
    case 105: return g_userSettings.saveFolderMode;
    case 106: return GpuLayerModeForScripts();
    case 107: return g_desktopBpp;
    case 108: return g_desktopWidth;
    case 109: return g_desktopHeight;
    case 110: return g_maximizeRequest;
    case 111: return g_minimizeRequest;
    case 112: return g_closeRequest;
    case 113: return g_captionDoubleClickRequest;
    case 114: return g_userSettings.userSettingsFlag10;
    case 125: return g_menuCommand;
    case 126:
    case 127: return MouseCoordinate(0, false);
    case 128:
    case 129:
    case 130: return MouseCoordinate(n - 127, false);
    case 131:
    case 132: return MouseCoordinate(0, true);
    case 133:
    case 134:
    case 135: return MouseCoordinate(n - 132, true);
    case 136: return 0;
    case 137: return e >= 1 ? HoldFrames(e) : 0;
    case 138: return g_lastKeyDown;
    case 139: return g_mouseButtonEvent;
    case 273: return HoldFrames(JoystickButtonCode(e));
    case 402: return 0;
    case 407: return PressCount(JoystickButtonCode(e));
    case 540: return JoystickButtonCode(e) < 0 ? 0 : JoystickButtonCode(e);
    default: return ReadInterpreterIntVariable(n, e);
    }
}

void ReadEngineStringVariable(int32_t n, int64_t e, std::string* out) {
    out->clear();
    switch (n) {
    case 12:
        if (e >= 0 && e <= COMMAND_ARG_MAX && g_args[e]) *out = g_args[e];
        return;
    case 14: {
        std::lock_guard<std::recursive_mutex> lock(g_engineLock);
        // The count can be set by a script; a name is read only where the list has one.
        if (e < 0 || e >= g_droppedFileCount || e >= int64_t(g_droppedFiles.size())) {
            ReportScriptError(ERR_DROPPED_FILE_INDEX, 1);
            return;
        }
        *out = g_droppedFiles[size_t(e)];
        return;
    }
    case 96: *out = g_gameFolder; return;
    case 97: *out = g_projectFolder; return;
    case 98: *out = g_userSettings.saveFolder; return;
    case 99: *out = g_appDataFolder; return;
    case 100: *out = g_documentsFolder; return;
    case 115: *out = MessageTextForScripts(); return;
    case 116: *out = MessageOpsForScripts(); return;
    default: ReadInterpreterStringVariable(n, e, out); return;
    }
}

void StoreInputState(int64_t code, int64_t value) {
    if (!ValidKeyCode(code)) return;
    const bool down = g_input.keyState[code] != 0;
    g_input.keyHoldFrames[code] = (down ? value > 0 : value < 0) ? value : 0;
}

int AssignEngineIntVariable(int32_t n, int64_t e, int64_t v) {
    if (n >= 140 && n <= 268) return StoreInputState(ScriptKeyCode(n - 140), v), 0;
    if (n >= 269 && n <= 272) return StoreInputState(JoystickStickCode(e, n - 269), v), 0;
    if (n >= 274 && n <= 402) {
        const int64_t code = ScriptKeyCode(n - 274);
        if (ValidKeyCode(code)) g_input.keyPressCount[code] = v;
        return 0;
    }
    if (n >= 403 && n <= 406) {
        const int64_t code = JoystickStickCode(e, n - 403);
        if (ValidKeyCode(code)) g_input.keyPressCount[code] = v;
        return 0;
    }
    switch (n) {
    case 15: {
        std::lock_guard<std::recursive_mutex> lock(g_engineLock);
        g_droppedFileCount = int32_t(uint32_t(uint64_t(v)));
        return 0;
    }
    case 110: g_maximizeRequest = uint8_t(v); return 0;
    case 111: g_minimizeRequest = uint8_t(v); return 0;
    case 112: g_closeRequest = uint8_t(v); return 0;
    case 113: g_captionDoubleClickRequest = uint8_t(v); return 0;
    case 125: g_menuCommand = v; return 0;
    case 137:
        if (e >= 1) StoreInputState(e, v);
        return 0;
    case 138: g_lastKeyDown = int32_t(uint32_t(uint64_t(v))); return 0;
    case 139: g_mouseButtonEvent = int32_t(uint32_t(uint64_t(v))); return 0;
    case 273: StoreInputState(JoystickButtonCode(e), v); return 0;
    case 407: {
        const int64_t code = JoystickButtonCode(e);
        if (ValidKeyCode(code)) g_input.keyPressCount[code] = v;
        return 0;
    }
    default: return AssignInterpreterIntVariable(n, e, v);
    }
}

int AssignEngineStringVariable(int32_t n, int64_t e, const char* text, size_t length) {
    switch (n) {
    case 115: StoreMessageTextForScripts(std::string(text ? text : "", text ? length : 0)); return 0;
    case 116: StoreMessageOpsForScripts(std::string(text ? text : "", text ? length : 0)); return 0;
    default: return AssignInterpreterStringVariable(n, e, text, length);
    }
}

void InstallSystemVariableHooks() {
    g_systemVariableHooks.readInt = ReadEngineIntVariable;
    g_systemVariableHooks.readFloat = ReadInterpreterFloatVariable;
    g_systemVariableHooks.readString = ReadEngineStringVariable;
    g_systemVariableHooks.assignInt = AssignEngineIntVariable;
    g_systemVariableHooks.assignString = AssignEngineStringVariable;
}
