// Process-wide state that every subsystem may read: the quit flag, the one engine lock and the
// exit status. Owned by the core; subsystems only read these or go through RequestQuit.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The program must end. Only ever goes from 0 to 1; polled by every loop on every thread.
extern std::atomic<uint8_t> g_quitRequested;

// The one lock shared by the main, frame and sound threads (recursive, like the critical
// section it stands for).
extern std::recursive_mutex g_engineLock;

// Set by a fatal error report: the process then exits with status 1 instead of 0, so that a
// failure is never reported as success.
extern std::atomic<uint8_t> g_fatalErrorReported;

// Start the executable again after shutdown (the END command's restart).
extern uint8_t g_runProgramOnExit;

// Set by the threads that show a modal box; while set the frame step does nothing.
extern std::atomic<uint8_t> g_modalPause;

// Asks the program to end through the normal quit path.
void RequestQuit();

// Marks the quit flag without closing windows (used by reporters that may run before any
// window exists).
inline void SetQuitRequested() { g_quitRequested.store(1, std::memory_order_relaxed); }
