// Engine start-up in its fixed order, the small one-time services only start-up calls, the
// system probes, the screen buffer and the developer-mode entry.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

#include "base/error_codes.h"
#include "base/paths.h"
#include "core/display.h"
#include "core/system_probes.h"
#include "platform/clock.h"

// What start-up came to: the main loop may run; start-up stopped without failing (the settings
// switch, the licence notice, another run of the game in this folder); or it failed, after the
// failing step reported its code when it had one.
enum StartupResult : int { STARTUP_READY = 0, STARTUP_STOPPED = 1, STARTUP_FAILED = -1 };

// Brings the engine up in its fixed order; a StartupResult.
int InitEngine(int argc, char** argv);
void InitTablesOnce();
// Reads the system probes and sizes the image workers from the processors and the user's cap.
int ProbeSystem();
int ProbeFolderWritable();
void EnableDpiAwareness(uint8_t setting);
int DisableDesktopComposition();
// Developer mode: a StartupResult (READY: compiled, project folder set, working folder changed;
// STOPPED: a quit was asked for while the compiler ran or was waited for; FAILED otherwise).
int RunScriptCompiler();
// What ExchangeWithScriptCompiler came to besides 0 (compiled) and 1 (the compiler stopped).
constexpr int EXCHANGE_FAILED = -1;  // the exchange itself failed (reported or shown)
constexpr int EXCHANGE_QUIT = 2;     // a quit was asked for: the compiler was ended, nothing taken
// Runs the compiler (a native executable) and takes its compiled files into the compiler file
// list and the project folder into GamePathsView().projectFolder: 0 compiled, 1 stop, or one of
// the codes above. Both blocks are removed again whatever the outcome.
int ExchangeWithScriptCompiler(const std::string& compilerPath);
// Takes the lock of the exchange, waiting at most maxWaitMs for another engine's exchange: the
// lock (>= 0) to release, or a negative EXCHANGE_LOCK_* code after the refusal was reported
// (EXCHANGE_LOCK_BUSY: the wait ran out, or the program is ending).
int WaitForExchangeLock(int maxWaitMs);
// What the compiler left once it has ended: count file records of the data block (the count its
// handshake announced) into the compiler file list and, when the handshake says the compilation
// succeeded, the project folder into GamePathsView().projectFolder (absolute, ending in '/'; a relative
// one lies in the game folder). 0 taken; 1 not (a damaged hand-over is said on stderr, a project
// folder that is no text or no existing folder is reported as ERR_PROJECT_FOLDER_REFUSED, and the
// list is left empty).
int TakeCompilerHandOver(const uint8_t* handshake, size_t handshakeSize, int32_t count, const uint8_t* data,
                         size_t dataSize);
