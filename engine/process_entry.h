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
