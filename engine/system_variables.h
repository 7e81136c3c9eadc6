// System variables: the numbers below 1000 whose values the engine computes from its own state
// on every read (dates, clocks and timers, input counters, window requests, folders, dropped
// files, the message buffers) and the few that an assignment writes back into that state. The
// readers here serve the engine's numbers and pass every other number on to the interpreter's
// own readers (call parameters, loop counter, task names, tree paths). They live in the engine
// shell because they read every subsystem; the interpreter reaches them only through the
// g_systemVariableHooks record that ConnectSubsystems fills with them.
#pragma once

#include <cstdint>
#include <string>

int64_t ReadEngineIntVariable(int32_t number, int64_t element);
void ReadEngineStringVariable(int32_t number, int64_t element, std::string* out);
// 0 when stored (or ignored as the variable allows), -1 after a report (101150).
int AssignEngineIntVariable(int32_t number, int64_t element, int64_t value);
int AssignEngineStringVariable(int32_t number, int64_t element, const char* text, size_t length);

// Writes a hold counter as a script may: a key that is up keeps only a negative value (frames
// since release), a key that is down only a positive one; anything else stores 0. Key codes
// outside the table are ignored.
void StoreInputState(int64_t code, int64_t value);

// The key code a joystick variable names: stick direction d (0 to 3) of joystick e, or button
// e mod 32 of joystick e / 32; -1 when that lies outside the key codes.
int64_t JoystickStickCode(int64_t e, int direction);
int64_t JoystickButtonCode(int64_t e);
