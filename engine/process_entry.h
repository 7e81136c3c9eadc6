// The process entry: the paths a run starts from, start-up, the main loop, shutdown and the
// optional restart. The single-instance scheme, the frame thread and the quit path live in
// their own files beside it.
#pragma once

#include <cstdint>

// The whole process; returns the exit status: 1 after a fatal report or a start-up that
// failed (its code is on standard error), else 0.
int RunEngineProcess(int argc, char** argv);

// Fills the path globals: the executable, the game folder (QUAVEN_GAME_DIR or the executable's
// folder), the instance names and the user's folders.
void InitSpecialPaths();
// Starts a program with an argument vector (the restart passes the executable alone).
int RunProgram(const char* path);

// No platform backend could start: the display asked for cannot be reached (what was asked).
constexpr int32_t ERR_NO_DISPLAY = 901080;
// The executable's size marker reads 0: the copy is damaged and the game cannot be found in it.
constexpr int32_t ERR_EXECUTABLE_DAMAGED = 901090;
// Start-up stopped at a step that said nothing about why: the code is reported in its place.
constexpr int32_t ERR_STARTUP_STOPPED = 901100;
// Developer mode: the script compiler stopped the start (it failed, or its hand-over could not
// be used) and no other report said so. The compiler's own message stays the one shown.
constexpr int32_t ERR_COMPILER_STOPPED_START = 901180;
