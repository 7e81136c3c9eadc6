// Storage of the process-wide flags and the engine lock.
#include "base/engine_state.h"

std::atomic<uint8_t> g_quitRequested{0};
std::recursive_mutex g_engineLock;
std::atomic<uint8_t> g_fatalErrorReported{0};
uint8_t g_runProgramOnExit;
std::atomic<uint8_t> g_modalPause{0};
EngineRun g_run;
ShellCallouts g_shellCallouts;

void ResetEngineRun() { g_run = EngineRun{}; }
