// Process entry and main loop: the paths a run starts from, the locks that keep a game to one
// run, start-up, the loop that handles window events and drives one frame at a time, shutdown
// and the optional restart. A start that fails ends with its code on stderr and status 1; a
// start that is refused because the game already runs, or that only had an errand (the
// settings tool, a screen-saver mode), ends with 0.
#include "engine/process_entry.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "core/app_window.h"
#include "core/error_dialog.h"
#include "core/input.h"
#include "engine/frame.h"
#include "engine/frame_thread.h"
#include "engine/instance_locks.h"
#include "engine/quit.h"
#include "engine/screen_saver.h"
#include "engine/screenshot.h"
#include "engine/seams.h"
#include "engine/shutdown.h"
#include "engine/startup.h"
#include "files/appended_pack.h"
#include "platform/clock.h"
#include "platform/file_names.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/special_folders.h"

namespace {

void CopyPath(char (GamePaths::*path)[PATH_BUFFER_SIZE], const std::string& s) { SetGamePath(path, s.c_str()); }

// The end of a start that failed before the main loop: every failure leaves a code on stderr,
// the one of the step that failed, or code when that step said nothing with a code.
int EndFailedStart(int32_t code, uint32_t reportsBefore) {
    if (ErrorReportCount() == reportsBefore) ReportError(code, 1);
    return 1;
}

// The compiler has told the developer why in its own words (or a report or box of ours did):
// the code goes to standard error for outside checks, and no dialog of ours follows.
int EndCompilerStoppedStart(uint32_t reportsBefore) {
    if (ErrorReportCount() == reportsBefore) ReportErrorWithoutDialog(ERR_COMPILER_STOPPED_START, 1);
    return 1;
}

// Start-up, the main loop and shutdown, for a run whose locks are settled. The exit status.
int RunGame(int argc, char** argv) {
    const uint32_t reportsBefore = ErrorReportCount();
    const int startup = InitEngine(argc, argv);
    if (startup == STARTUP_READY) {
        bool quitSeen = false;
        g_run.running = 1;
        for (;;) {
            BeginWindowEventTurn();
            if (!DrainWindowEvents()) g_run.running = 0;
            ShowQueuedErrorDialogs();
            if (g_run.running && !QuitRequested()) PollWindowInput();
            EndWindowEventTurn();
            if (!g_run.running) break;
            if (QuitRequested()) {
                // A quit asked for outside a frame (a fatal report during start-up or in a window
                // event) still closes the main window.
                if (!quitSeen) {
                    quitSeen = true;
                    RequestQuit();
                }
                PlatformSleepMs(1);
                continue;
            }
            if (g_run.frameThreadMode) {
                // The frame thread counts its frames and checks the limit itself.
                PlatformSleepMs(1);
            } else {
                if (StepFrame()) RequestQuit();
                CheckFrameLimit();
            }
        }
    }
    // A start-up that failed has its code on stderr before the shutdown's own reports. The
    // script compiler tells the developer why it stopped a start itself; its code says who.
    int status = 0;
    if (g_run.compilerStopped) status = EndCompilerStoppedStart(reportsBefore);
    else if (startup == STARTUP_FAILED) status = EndFailedStart(ERR_STARTUP_STOPPED, reportsBefore);
    ShutdownEngine();
    ShowQueuedErrorDialogs();
    WriteExitScreenshot();
    return status;
}

}  // namespace

void InitSpecialPaths() {
    CopyPath(&GamePaths::exePath, PlatformExecutablePath());
    std::string folder;
    const char* env = std::getenv("QUAVEN_GAME_DIR");
    if (env && *env) {
        folder = NativeAbsolutePath(env);
    } else {
        folder = GamePathsView().exePath;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    CopyPath(&GamePaths::gameFolder, folder);
    CopyPath(&GamePaths::instanceName, GameInstanceKey(GamePathsView().exePath, GamePathsView().gameFolder, false));
    CopyPath(&GamePaths::folderInstanceName, GameInstanceKey(GamePathsView().exePath, GamePathsView().gameFolder, false));
    CopyPath(&GamePaths::appDataFolder, PlatformUserDataFolder());
    CopyPath(&GamePaths::documentsFolder, PlatformDocumentsFolder());
}

int RunProgram(const char* path) { return PlatformStartProgram({path}) > 0 ? 0 : -1; }

int RunEngineProcess(int argc, char** argv) {
    // The files a run is asked to write are named from the folder it was started in, all of
    // them alike; the engine works in the game folder.
    static constexpr const char* OUTPUT_NAMES[] = {"QUAVEN_SCREENSHOT", "QUAVEN_AUDIO_OUT", "QUAVEN_FIRST_FRAME_FILE"};
    AnchorPathVariables(OUTPUT_NAMES, std::size(OUTPUT_NAMES));
    PlatformPrepareProcess();
    if (PlatformStart() == PLATFORM_BACKEND_NONE) {
        const char* asked = std::getenv("QUAVEN_PLATFORM");
        ReportErrorFmt(ERR_NO_DISPLAY, 1, std::string("QUAVEN_PLATFORM=") + (asked ? asked : ""));
        return 1;
    }
    ResetEngineRun();
    ConnectSubsystems();
    InstallErrorDialog();
    PlatformCatchTerminationSignals(&QuitFlagForSignals());
    const char* maxFrames = std::getenv("QUAVEN_MAX_FRAMES");
    g_run.maxFrames = maxFrames ? std::strtoll(maxFrames, nullptr, 10) : 0;

    InitSpecialPaths();
    const uint32_t reportsBefore = ErrorReportCount();
    // Whether the game is appended to this executable decides what the game is keyed by.
    if (DetectAppendedPacks(GamePathsView().exePath) < 0) {
        const int status = EndFailedStart(ERR_EXECUTABLE_DAMAGED, reportsBefore);
        PlatformStop();
        return status;
    }
    CopyPath(&GamePaths::instanceName, GameInstanceKey(GamePathsView().exePath, GamePathsView().gameFolder, AppendedPackView().packsAppended != 0));
    const LockResult locks = TakeStartupLocks();
    if (locks != LockResult::TAKEN) {
        // A second start of a running game, and a start the user ended while it waited for
        // another start of the game, end as a quit does.
        PlatformStop();
        return locks == LockResult::FAILED ? 1 : 0;
    }
    // Start-up reports what it cannot find; the working folder only matters for relative paths.
    PlatformSetWorkingFolder(GamePathsView().gameFolder);
    // A screen-saver build's settings box and preview are the whole run.
    if (AppendedPackView().screenSaverBuild && HandleScreenSaverArgs(argc, argv) != 0) {
        ReleaseInstanceMutexes();
        PlatformStop();
        return FatalErrorReported() ? 1 : 0;
    }

    int status = RunGame(argc, argv);
    ReleaseInstanceMutexes();
    PlatformStop();
    if (RunProgramOnExit()) RunProgram(GamePathsView().exePath);
    if (FatalErrorReported()) status = 1;
    return status;
}
