// Engine start-up in its fixed order, the small one-time services only start-up calls, the
// system probes, the screen buffer and the developer-mode entry.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

#include "base/paths.h"
#include "core/display.h"
#include "core/system_probes.h"
#include "platform/clock.h"

extern uint8_t g_readOnlyFolder;
extern int32_t g_directXVersion;
extern uint8_t g_pathCharFlags[256];
extern uint8_t g_frameThreadMode;                  // from the project settings
extern int32_t g_debugMode;                        // developer mode (written by the project settings)

extern PlatformDateTime g_startTime;  // local time at start-up
extern int8_t g_workerCount;  // owned by the image workers

// 0 when the main loop may run; -1 (or 1 when the compiled scripts failed) when start-up stopped.
int InitEngine(int argc, char** argv);
void InitTablesOnce();
extern uint8_t g_tablesBuilt;  // InitTablesOnce has run
// Fills the records through which movies, Flash and presentation reach the display state and
// each other (part of InitTablesOnce; tests that run movies call it).
void BindMediaCallouts();
int ProbeFolderWritable();
int GetBinResourceSize();
void EnableDpiAwareness(uint8_t setting);
int DisableDesktopComposition();
void InitTimerResolution();
void EndTimerResolution();
// Developer mode: 0 compiled (project folder set, working folder changed), 1 stop, -1 failure.
int RunScriptCompiler();
// Set when developer mode stopped the start (the compiler failed or the hand-over did): the run
// ends with status 1 although the compiler, not the engine, reported why.
extern uint8_t g_compilerStopped;
// Runs the compiler (a native executable) and takes its compiled files into the compiler file
// list and the project folder into g_projectFolder: 0 compiled, 1 stop, -1 the shared memory
// failed. Both blocks are removed again whatever the outcome.
int ExchangeWithScriptCompiler(const std::string& compilerPath);
