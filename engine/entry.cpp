// Process entry and main loop. One installed engine runs many games, and each game only once:
// every lock is keyed by the game (its folder, or for a game appended to a copy of the engine,
// that copy). A start-up lock guards the moment of starting, the game lock and then the folder
// lock keep a second start of the same game out, and that start asks the first to come
// forward. Every refusal to start says why on stderr.
#include "engine/entry.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/app_window.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "engine/frame.h"
#include "engine/seams.h"
#include "core/error_dialog.h"
#include "core/input.h"
#include "base/paths.h"
#include "engine/shutdown.h"
#include "engine/startup.h"
#include "platform/clock.h"
#include "platform/file_names.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "platform/text_codec.h"
#include "files/appended_pack.h"
#include "files/pack_index.h"
#include "engine/screen_saver.h"

PlatformInstanceLock g_instanceLocks[3] = {-1, -1, -1};

namespace {

std::thread frameThread;

// With a frame thread, its frame steps and the main thread's handling of window events take
// turns: the events fill the input and window records (keys, buttons, focus, requests for the
// script) that a frame reads and clears, so the two never run at once. The main thread's turn
// comes first whenever it asks, and a frame waiting in a pause gives its turn up while it waits
// (YieldFrameTurn), so events keep flowing. A raised quit flag ends any wait for a turn.
struct FrameTurns {
    std::mutex lock;
    std::condition_variable changed;
    bool frameRunning = false;
    bool eventsRunning = false;
    bool eventsWanted = false;
};
FrameTurns turns;
thread_local bool t_onFrameThread = false;

// The frame thread's turn; false (no turn taken) once the run is ending.
bool BeginFrameTurn() {
    std::unique_lock<std::mutex> guard(turns.lock);
    turns.changed.wait(guard, [] {
        return (!turns.eventsRunning && !turns.eventsWanted) || g_quitRequested.load();
    });
    if (g_quitRequested.load()) return false;
    turns.frameRunning = true;
    return true;
}

void EndFrameTurn() {
    std::lock_guard<std::mutex> guard(turns.lock);
    turns.frameRunning = false;
    turns.changed.notify_all();
}

// Wakes every wait for a turn after the quit flag was raised.
void WakeTurnWaits() {
    std::lock_guard<std::mutex> guard(turns.lock);
    turns.changed.notify_all();
}

void CopyPath(char* out, const std::string& s) { std::snprintf(out, PATH_BUFFER_SIZE, "%s", s.c_str()); }

std::string InstanceNameOf(const char* path) {
    std::string s = path;
    for (char& c : s)
        if (c == '/') c = ':';
    return s;
}

// No platform backend could start: the display asked for cannot be reached (what was asked).
constexpr int32_t ERR_NO_DISPLAY = 901080;

// A start of the same game waits this long for another start to pass the start-up lock.
constexpr int STARTUP_LOCK_WAIT_MS = 10000;

enum class LockResult { TAKEN, HELD, FAILED };

// A lock folder or file that another user made (or may write) is refused, not used.
constexpr int32_t ERR_LOCK_NOT_OWN = 111040;

LockResult TakeInstanceLock(int slot, const char* key) {
    bool held = false;
    std::string name = InstanceLockName(slot, key);
    std::string foreign;
    g_instanceLocks[slot] = PlatformAcquireInstanceLock(name.c_str(), &held, &foreign);
    if (g_instanceLocks[slot] >= 0) return LockResult::TAKEN;
    if (held) return LockResult::HELD;
    if (!foreign.empty()) {
        ReportErrorFmt(ERR_LOCK_NOT_OWN, 1, Utf8ToCp932(foreign));
        return LockResult::FAILED;
    }
    std::fprintf(stderr, "quaven: the lock file %s cannot be made; the game does not start\n",
                 PlatformInstanceLockPath(name.c_str()).c_str());
    return LockResult::FAILED;
}

// The start-up lock is held only for the moment between taking it and taking the game lock,
// so a start of the same game waits for it instead of giving up.
LockResult WaitForStartupLock() {
    LockResult r = TakeInstanceLock(INSTANCE_LOCK_STARTUP, g_paths.instanceName);
    for (int waited = 0; r == LockResult::HELD && waited < STARTUP_LOCK_WAIT_MS; waited += 5) {
        PlatformSleepMs(5);
        r = TakeInstanceLock(INSTANCE_LOCK_STARTUP, g_paths.instanceName);
    }
    if (r == LockResult::HELD)
        std::fprintf(stderr, "quaven: another start of the game %s did not finish starting within %d s; this start ends\n",
                     g_paths.instanceName, STARTUP_LOCK_WAIT_MS / 1000);
    return r;
}

void RefuseSecondStart() {
    std::fprintf(stderr, "quaven: the game %s is already running; it was asked to come to the front\n", g_paths.instanceName);
    ActivateExistingInstance(g_paths.instanceName);
    ReleaseInstanceMutexes();
}

}  // namespace

void RequestQuit() {
    SetQuitRequested();
    if (g_gameWindows.list[0]) g_gameWindows.list[0]->closeMode = CLOSE_MODE_QUIT;
    PostAppWindowClose(0);
}

void InitSpecialPaths() {
    CopyPath(g_paths.exePath, PlatformExecutablePath());
    std::string folder;
    const char* env = std::getenv("QUAVEN_GAME_DIR");
    if (env && *env) {
        folder = NativeAbsolutePath(env);
    } else {
        folder = g_paths.exePath;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    CopyPath(g_paths.gameFolder, folder);
    CopyPath(g_paths.instanceName, GameInstanceKey(g_paths.exePath, g_paths.gameFolder, false));
    CopyPath(g_paths.folderInstanceName, InstanceNameOf(g_paths.gameFolder));
    CopyPath(g_paths.appDataFolder, PlatformUserDataFolder());
    CopyPath(g_paths.documentsFolder, PlatformDocumentsFolder());
}

std::string GameInstanceKey(const char* exePath, const char* gameFolder, bool appended) {
    return InstanceNameOf(appended ? exePath : gameFolder);
}

std::string InstanceLockName(int slot, const char* key) {
    // One key names three locks: each slot has its own file.
    static const char* const PREFIX[3] = {"quaven1|", "game|", "folder|"};
    return std::string(PREFIX[slot >= 0 && slot < 3 ? slot : 0]) + key;
}

void ActivateExistingInstance(const char* name) { PlatformRequestRaise(name); }

void ReleaseInstanceMutex(int slot) {
    if (g_instanceLocks[slot] < 0) return;
    PlatformReleaseInstanceLock(g_instanceLocks[slot]);
    g_instanceLocks[slot] = -1;
}

void ReleaseInstanceMutexes() {
    for (int slot = 0; slot < 3; ++slot) ReleaseInstanceMutex(slot);
}

int AcquireFolderInstanceLock() {
    LockResult r = TakeInstanceLock(INSTANCE_LOCK_FOLDER, g_paths.folderInstanceName);
    if (r != LockResult::TAKEN) {
        if (r == LockResult::HELD) RefuseSecondStart();
        else ReleaseInstanceMutexes();
        return -1;
    }
    ReleaseInstanceMutex(INSTANCE_LOCK_PATH);
    return 0;
}

int RunProgram(const char* path) { return PlatformStartProgram({path}) > 0 ? 0 : -1; }

void CheckFrameLimit() {
    if (g_run.maxFrames > 0 && g_frame.frameCount >= g_run.maxFrames && !g_quitRequested) RequestQuit();
}

void BeginWindowEventTurn() {
    if (!frameThread.joinable()) return;
    std::unique_lock<std::mutex> guard(turns.lock);
    turns.eventsWanted = true;
    turns.changed.wait(guard, [] { return !turns.frameRunning; });
    turns.eventsWanted = false;
    turns.eventsRunning = true;
}

void EndWindowEventTurn() {
    std::lock_guard<std::mutex> guard(turns.lock);
    if (!turns.eventsRunning) return;
    turns.eventsRunning = false;
    turns.changed.notify_all();
}

bool YieldFrameTurn() {
    if (!t_onFrameThread) return !g_quitRequested;
    EndFrameTurn();
    if (BeginFrameTurn()) return true;
    // The run is ending: the frame goes on to its end without a turn, while the main thread
    // does nothing but wait for this thread (StopFrameThread, ShutdownEngine).
    return false;
}

void StartFrameThread() {
    frameThread = std::thread([] {
        t_onFrameThread = true;
        {
            std::lock_guard<std::recursive_mutex> guard(g_engineLock);
            g_run.frameThreadState = 0;
        }
        for (;;) {
            if (!BeginFrameTurn()) break;
            const bool ended = StepFrame() != 0;
            EndFrameTurn();
            if (ended) break;
            CheckFrameLimit();
        }
        RequestQuit();
        std::lock_guard<std::recursive_mutex> guard(g_engineLock);
        g_run.frameThreadState = 9;
    });
}

void JoinFrameThread() {
    if (frameThread.joinable()) frameThread.join();
}

void StopFrameThread() {
    if (!frameThread.joinable()) return;
    SetQuitRequested();
    WakeTurnWaits();
    if (!t_onFrameThread) frameThread.join();
}

int RunEngineProcess(int argc, char** argv) {
    // The outputs a run is asked to write are named from the folder it was started in; the
    // engine works in the game folder.
    AnchorPathVariable("QUAVEN_SCREENSHOT");
    AnchorPathVariable("QUAVEN_AUDIO_OUT");
    PlatformPrepareProcess();
    if (PlatformStart() == PLATFORM_BACKEND_NONE) {
        const char* asked = std::getenv("QUAVEN_PLATFORM");
        ReportErrorFmt(ERR_NO_DISPLAY, 1, std::string("QUAVEN_PLATFORM=") + (asked ? asked : ""));
        return 1;
    }
    ResetEngineRun();
    ConnectSubsystems();
    InstallErrorDialog();
    PlatformCatchTerminationSignals(&g_quitRequested);
    const char* maxFrames = std::getenv("QUAVEN_MAX_FRAMES");
    g_run.maxFrames = maxFrames ? std::strtoll(maxFrames, nullptr, 10) : 0;

    InitSpecialPaths();
    // Whether the game is appended to this executable decides what the game is keyed by.
    if (DetectAppendedPacks(g_paths.exePath) < 0) {
        PlatformStop();
        return g_fatalErrorReported ? 1 : 0;
    }
    CopyPath(g_paths.instanceName, GameInstanceKey(g_paths.exePath, g_paths.gameFolder, g_appendedPack.packsAppended != 0));
    LockResult startup = WaitForStartupLock();
    if (startup != LockResult::TAKEN) {
        PlatformStop();
        return 1;
    }
    LockResult game = TakeInstanceLock(INSTANCE_LOCK_PATH, g_paths.instanceName);
    if (game != LockResult::TAKEN) {
        if (game == LockResult::HELD) RefuseSecondStart();
        else ReleaseInstanceMutexes();
        PlatformStop();
        return game == LockResult::HELD ? 0 : 1;
    }
    ReleaseInstanceMutex(INSTANCE_LOCK_STARTUP);
    // Start-up reports what it cannot find; the working folder only matters for relative paths.
    PlatformSetWorkingFolder(g_paths.gameFolder);
    if (g_appendedPack.screenSaverBuild && HandleScreenSaverArgs(argc, argv) != 0) {
        ReleaseInstanceMutexes();
        PlatformStop();
        return g_fatalErrorReported ? 1 : 0;
    }

    // A start-up that stopped after reporting an error has failed, even when the report alone
    // would not end a running game (the same file in two packs); a refused second start or the
    // settings switch stop without one.
    const uint32_t reportsBefore = g_errorReportCount.load();
    const bool started = InitEngine(argc, argv) == 0;
    const bool startFailed = !started && g_errorReportCount.load() != reportsBefore;
    if (started) {
        bool quitSeen = false;
        g_run.running = 1;
        for (;;) {
            BeginWindowEventTurn();
            if (!DrainWindowEvents()) g_run.running = 0;
            ShowQueuedErrorDialogs();
            if (g_run.running && !g_quitRequested) PollWindowInput();
            EndWindowEventTurn();
            if (!g_run.running) break;
            if (g_quitRequested) {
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
    ShutdownEngine();
    ShowQueuedErrorDialogs();
    WriteExitScreenshot();
    ReleaseInstanceMutexes();
    PlatformStop();
    if (g_runProgramOnExit) RunProgram(g_paths.exePath);
    return (g_fatalErrorReported || g_run.compilerStopped || startFailed) ? 1 : 0;
}
