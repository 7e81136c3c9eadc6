// Storage of the process-wide flags and the engine lock.
#include "base/engine_state.h"

ProcessFlags g_process;
EngineRun g_run;
ShellCallouts g_shellCallouts;

void ResetEngineRun() { g_run = EngineRun{}; }

void ResetProcessFlags() {
    g_process.quitRequested = 0;
    g_process.fatalErrorReported = 0;
    g_process.runProgramOnExit = 0;
    g_process.modalPause = 0;
}
