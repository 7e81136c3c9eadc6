// Process-wide state that every subsystem may read: the quit flag, the one engine lock and the
// exit status. Owned by the core; subsystems only read these or go through RequestQuit, which
// reaches the shell's quit path through its callout.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

// The flags every thread of the process reads, and the lock they share. A run sets them once
// and never puts them back; ResetProcessFlags clears the flags for a test that runs the engine
// again in the same process.
struct ProcessFlags {
    // The program must end. Only ever goes from 0 to 1 in a run; polled by every loop on every
    // thread.
    std::atomic<uint8_t> quitRequested{0};

    // The one lock shared by the main, frame and sound threads (recursive, like the critical
    // section it stands for).
    std::recursive_mutex engineLock;

    // Set by a fatal error report: the process then exits with status 1 instead of 0, so that a
    // failure is never reported as success.
    std::atomic<uint8_t> fatalErrorReported{0};

    // Start the executable again after shutdown (the END command's restart).
    uint8_t runProgramOnExit = 0;

    // Set by the threads that show a modal box; while set the frame step does nothing.
    std::atomic<uint8_t> modalPause{0};
};
extern ProcessFlags g_process;
void ResetProcessFlags();

// What the other folders use of the process flags.
// The program must end (the quit flag is raised).
inline bool QuitRequested() { return g_process.quitRequested.load() != 0; }
// The flag itself, for the one place that must raise it from a signal handler.
inline std::atomic<uint8_t>& QuitFlagForSignals() { return g_process.quitRequested; }
// A fatal error was reported in this run: the process ends with status 1.
inline bool FatalErrorReported() { return g_process.fatalErrorReported.load() != 0; }
// The one lock shared by the main, frame and sound threads.
inline std::recursive_mutex& EngineLock() { return g_process.engineLock; }
// A modal box is up (set by the thread that shows it); the frame step does nothing meanwhile.
inline bool ModalPaused() { return g_process.modalPause.load() != 0; }
inline void SetModalPause(bool paused) { g_process.modalPause = paused ? 1 : 0; }
// The END command's restart: start the executable again after shutdown.
inline uint8_t RunProgramOnExit() { return g_process.runProgramOnExit; }
inline void SetRunProgramOnExit(uint8_t restart) { g_process.runProgramOnExit = restart; }

// How this run was started and what start-up found: the shell writes it, any subsystem may
// read it. One record, put back by ResetEngineRun when the process starts (and by tests).
struct EngineRun {
    int32_t debugMode = 0;           // developer mode: the project settings or the compiler hand-over
    uint8_t frameThreadMode = 0;     // frames run on their own thread (project settings)
    int64_t maxFrames = 0;           // QUAVEN_MAX_FRAMES: end after this many frames (0: no limit)
    uint8_t readOnlyFolder = 0;      // the project folder cannot be written
    PlatformDateTime startTime{};    // local time at start-up
    // Developer mode stopped the start (the compiler failed or the hand-over did): the run ends
    // with status 1 and, unless a report of ours already said why, its own code on standard
    // error without a dialog (the compiler has told the developer in its own words).
    uint8_t compilerStopped = 0;
    uint8_t tablesBuilt = 0;         // InitTablesOnce has run (the compiler exchange or start-up)
    uint8_t running = 1;             // the main loop runs while set
    int8_t frameThreadState = -1;    // -1 none, 0 running, 9 finished (under g_process.engineLock)
};
extern EngineRun g_run;
void ResetEngineRun();
// How this run started, for the folders that only read it.
inline const EngineRun& EngineRunView() { return g_run; }

// Marks the quit flag without closing windows (used by reporters that may run before any
// window exists).
inline void SetQuitRequested() { g_process.quitRequested.store(1, std::memory_order_relaxed); }

// What the foundation asks of the engine shell. The shell fills it at start-up; a test of the
// subsystems alone may leave an entry null, and each entry says what null means.
struct ShellCallouts {
    // Ends the run through the shell's quit path: the quit flag, then the main window closed
    // without asking, whose end stops the main loop (null: only the quit flag is raised).
    void (*requestQuit)();
};
extern ShellCallouts g_shellCallouts;

// Asks the program to end through the normal quit path.
inline void RequestQuit() {
    if (g_shellCallouts.requestQuit) g_shellCallouts.requestQuit();
    else SetQuitRequested();
}
