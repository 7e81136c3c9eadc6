// Process entry and main loop. Only one engine runs per game: a start-up lock guards the
// moment of starting, a lock named after the executable's path and then one named after the
// game folder keep a second start out, and the second start asks the first to come forward.
#include "engine/entry.h"

#include <cstdio>
#include <cstring>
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
#include "files/appended_pack.h"
#include "core/screen_saver.h"

PlatformInstanceLock g_instanceLocks[3] = {-1, -1, -1};
uint8_t g_running = 1;
int8_t g_frameThreadState = -1;
int64_t g_maxFrames;

namespace {

std::thread g_frameThread;

void CopyPath(char* out, const std::string& s) { std::snprintf(out, PATH_BUFFER_SIZE, "%s", s.c_str()); }

std::string InstanceNameOf(const char* path) {
    std::string s = path;
    for (char& c : s)
        if (c == '/') c = ':';
    return s;
}

bool TakeInstanceLock(int slot, const char* name) {
    bool held = false;
    g_instanceLocks[slot] = PlatformAcquireInstanceLock(name, &held);
    return g_instanceLocks[slot] >= 0;
}

}  // namespace

void RequestQuit() {
    SetQuitRequested();
    if (g_appWindows[0]) g_appWindows[0]->closeMode = CLOSE_MODE_QUIT;
    PostAppWindowClose(0);
}

void InitSpecialPaths() {
    CopyPath(g_exePath, PlatformExecutablePath());
    std::string folder;
    const char* env = std::getenv("QUAVEN_GAME_DIR");
    if (env && *env) {
        folder = NativeAbsolutePath(env);
    } else {
        folder = g_exePath;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    CopyPath(g_gameFolder, folder);
    CopyPath(g_instanceName, InstanceNameOf(g_exePath));
    CopyPath(g_folderInstanceName, InstanceNameOf(g_gameFolder));
    CopyPath(g_appDataFolder, PlatformUserDataFolder());
    CopyPath(g_documentsFolder, PlatformDocumentsFolder());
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
    if (!TakeInstanceLock(INSTANCE_LOCK_FOLDER, g_folderInstanceName)) {
        ActivateExistingInstance(g_instanceName);
        ReleaseInstanceMutexes();
        return -1;
    }
    ReleaseInstanceMutex(INSTANCE_LOCK_PATH);
    return 0;
}

int RunProgram(const char* path) { return PlatformStartProgram({path}) > 0 ? 0 : -1; }

void CheckFrameLimit() {
    if (g_maxFrames > 0 && g_frame.frameCount >= g_maxFrames && !g_quitRequested) RequestQuit();
}

void RunFrameLoop() {
    while (!StepFrame()) CheckFrameLimit();
    RequestQuit();
}

void StartFrameThread() {
    g_frameThread = std::thread([] {
        {
            std::lock_guard<std::recursive_mutex> guard(g_engineLock);
            g_frameThreadState = 0;
        }
        RunFrameLoop();
        std::lock_guard<std::recursive_mutex> guard(g_engineLock);
        g_frameThreadState = 9;
    });
}

void JoinFrameThread() {
    if (g_frameThread.joinable()) g_frameThread.join();
}

int RunEngineProcess(int argc, char** argv) {
    PlatformPrepareProcess();
    if (PlatformStart() == PLATFORM_BACKEND_NONE) {
        std::fprintf(stderr, "quaven: no platform backend could start\n");
        return 1;
    }
    ConnectSubsystems();
    InstallErrorDialog();
    PlatformCatchTerminationSignals(&g_quitRequested);
    const char* maxFrames = std::getenv("QUAVEN_MAX_FRAMES");
    g_maxFrames = maxFrames ? std::strtoll(maxFrames, nullptr, 10) : 0;

    if (!TakeInstanceLock(INSTANCE_LOCK_STARTUP, STARTUP_LOCK_NAME)) {
        PlatformStop();
        return 0;  // another instance is starting at this moment
    }
    InitSpecialPaths();
    if (!TakeInstanceLock(INSTANCE_LOCK_PATH, g_instanceName)) {
        ActivateExistingInstance(g_instanceName);
        ReleaseInstanceMutexes();
        PlatformStop();
        return 0;
    }
    ReleaseInstanceMutex(INSTANCE_LOCK_STARTUP);
    // Start-up reports what it cannot find; the working folder only matters for relative paths.
    PlatformSetWorkingFolder(g_gameFolder);
    if (DetectAppendedPacks() < 0 || (g_screenSaverBuild && HandleScreenSaverArgs(argc, argv) != 0)) {
        ReleaseInstanceMutexes();
        PlatformStop();
        return g_fatalErrorReported ? 1 : 0;
    }

    if (InitEngine(argc, argv) == 0) {
        bool quitSeen = false;
        g_running = 1;
        for (;;) {
            if (!DrainWindowEvents()) g_running = 0;
            ShowQueuedErrorDialogs();
            if (!g_running) break;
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
            PollWindowInput();
            if (g_frameThreadMode) {
                PlatformSleepMs(1);
                CheckFrameLimit();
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
    if (g_runProgramOnExit) RunProgram(g_exePath);
    return g_fatalErrorReported ? 1 : 0;
}
