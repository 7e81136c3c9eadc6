// Engine start-up: every subsystem is brought up from here in one fixed order, because each
// step needs the ones before it (settings choose pixel routines and worker counts, the pack
// index precedes the project settings, the main window precedes the object trees, the scripts
// precede the workers and the sound thread). A stop returns at once; nothing set up is undone
// here: shutdown copes with any prefix of these steps.
#include "engine/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "base/error_codes.h"
#include "core/display.h"
#include "core/app_window.h"
#include "base/engine_state.h"
#include "base/object_tree.h"
#include "engine/frame_thread.h"
#include "engine/instance_locks.h"
#include "base/error_report.h"
#include "engine/frame.h"
#include "engine/seams.h"
#include "engine/project_settings.h"
#include "core/input.h"
#include "core/settings.h"
#include "base/sjis.h"
#include "files/file_location.h"
#include "media/flash.h"
#include "media/movie.h"
#include "render/present.h"
#include "image/layers/layer_effect.h"
#include "image/layers/layer_command.h"
#include "platform/clock.h"
#include "platform/file_names.h"
#include "platform/process.h"
#include "platform/window.h"
#include "save/save_commands.h"
#include "script/math_commands.h"
#include "script/random.h"
#include "engine/system_info.h"
#include "engine/system_variables.h"
#include "script/variable_commands.h"
#include "script/script_task.h"
#include "sound/sound.h"
#include "text/message_commands.h"
#include "media/emote.h"
#include "render/gpu_device.h"
#include "text/font_slots.h"
#include "files/pack_index.h"
#include "image/pixels/image_workers.h"
#include "core/menu_bar.h"
#include "text/message_output.h"
#include "image/pixels/blend_modes.h"
#include "script/dispatch.h"
#include "script/project_files.h"
#include "image/layers/layer.h"
#include "script/expression.h"
#include "commands/platform_commands.h"
#include "platform/screen_saver_inhibit.h"
#include "platform/text_codec.h"
#include "files/appended_pack.h"

namespace {

// A step that stops start-up with a box of its own: the box's caption becomes the error
// dialog's and its text is the code's, so the player reads what the box said and standard
// error gets the code.
int FailStartup(int32_t code, const char* title) {
    g_errorDialogTitle = title;
    ReportError(code, 1);
    return STARTUP_FAILED;
}

}  // namespace

// A DPI-aware game is given its windows' pixels unscaled where the desktop would scale them.
void EnableDpiAwareness(uint8_t setting) { PlatformSetWindowHighDpi(setting != 0); }

// No program switches a desktop's composition off here; each of the engine's windows asks the
// compositor to stand aside instead.
int DisableDesktopComposition() {
    PlatformSetWindowBypassCompositor(true);
    return 0;
}


int ProbeSystem() {
    ReadSystemCaps();
    g_imageWorkers.workerCount = static_cast<int8_t>(WorkerCountFor(g_systemProbes.processorCount, UserSettingsView().workerCap));
    return 0;
}

int ProbeFolderWritable() {
    g_run.readOnlyFolder = NativeFolderWritable(GamePathsView().projectFolder) ? 0 : 1;
    return 0;
}

void InitTablesOnce() {
    if (g_run.tablesBuilt) return;
    g_run.tablesBuilt = 1;
    SeedRandom(PlatformTimeMs());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    InitPathCharFlags();
    InitBlendRowTables();  // each blend mode's table is made by its first use
    InitExpressionEvaluatorTables();
    RegisterVariableCommands();
    RegisterMathCommands();
    RegisterKeyStateHandlers();
    RegisterVariableStores();
    RegisterOperatorHandlers(1);
    RegisterLayerCommands();
    RegisterPlatformCommands();
    RegisterSaveCommands();
    RegisterSoundCommands();
    RegisterLayerEffectCommands();
    RegisterMessageCommands();
    RegisterMediaCommands();
    RegisterEmoteCommands();
    ResetScriptState();
    CreateMessageOutput();
    // The font list waits for the first text (or a worker shortly after start-up): building it
    // means starting fontconfig, which would otherwise be the largest part of start-up.
    DeferFontList();
}

int RunScriptCompiler() {
    // The compiler must be there before anything is handed over.
    std::string compiler;
    if (ResolveGameFileName(GamePathsView().gameFolder, "system\\DIViz\\DIViz.exe", &compiler) != NATIVE_FILE ||
        !NativeFileReadable(compiler)) {
        g_errorDialogTitle = "License Information";
        ReportError(ERR_LICENSE_NOTICE, 1);
        return STARTUP_FAILED;
    }
    SetGamePath(&GamePaths::projectFolder, GamePathsView().gameFolder);
    const int result = ExchangeWithScriptCompiler(compiler);
    // A quit asked for while the compiler ran is the user's, not the compiler's stop.
    if (result == EXCHANGE_QUIT) return STARTUP_STOPPED;
    if (result != 0) {
        g_run.compilerStopped = 1;
        return STARTUP_FAILED;
    }
    g_run.debugMode = 1;
    // A folder the user may not enter is refused as the folder, not as a start that stopped.
    if (!PlatformSetWorkingFolder(GamePathsView().projectFolder)) {
        ReportErrorFmt(ERR_PROJECT_FOLDER_REFUSED, 1, Utf8ToCp932(GamePathsView().projectFolder));
        return STARTUP_FAILED;
    }
    // The project folder is the working folder: a data file the compiler did not hand over is
    // read from there, not from the game folder (the packs stay the game folder's).
    SetDiskSourceFolder(GamePathsView().projectFolder);
    return STARTUP_READY;
}

int InitEngine(int argc, char** argv) {
    ConnectSubsystems();
    ResetDisplayState();
    ResetInputState();
    ResetMenuState();
    ResetMenuBar();
    ResetGameWindows();
    ResetUserSettings();
    ResetProjectSettings();
    CopyCommandLineArgs(argc, argv);
    LoadUserSettings();
    InitSaveFolder();
    EnableDpiAwareness(UserSettingsView().dpiAware);
    InitPixelOps();
    // No system is too old here (the version code is always 255), and the executable's binary
    // marker is fixed at build time: neither start-up refusal can arise on this system.
    ProbeSystem();
    if (StartupSwitchOf(CommandLineView().args[1].c_str()) == STARTUP_SWITCH_QVCFG) {
        // The settings program is found whatever the case it was shipped in.
        std::string settingsProgram = std::string(GamePathsView().gameFolder) + "QVSettings.exe";
        ResolveGameFileName(GamePathsView().gameFolder, "QVSettings.exe", &settingsProgram);
        PlatformStartProgram({settingsProgram, "/qvcfg"});
        return STARTUP_STOPPED;
    }
    if (StartupSwitchOf(CommandLineView().args[1].c_str()) == STARTUP_SWITCH_INFO) {
        g_errorDialogTitle = "License Information";
        ReportError(ERR_LICENSE_NOTICE, 1);
        return STARTUP_STOPPED;
    }
    if (OpenFileSources(GamePathsView().gameFolder, AppendedPackView()) != 0) return STARTUP_FAILED;
    if (!PackIndexView().packsAppended) {
        const LockResult folder = AcquireFolderInstanceLock();
        // Another run of the game in this folder is no failure: that run was asked forward.
        if (folder != LockResult::TAKEN) return folder == LockResult::FAILED ? STARTUP_FAILED : STARTUP_STOPPED;
    }
    if (PackIndexView().projectInPack) {
        SetGamePath(&GamePaths::projectFolder, GamePathsView().gameFolder);
    } else if (const int compiled = RunScriptCompiler(); compiled != STARTUP_READY) {
        return compiled;
    }
    // A game that ships movies has their decoder loading beside the rest of start-up.
    PrepareMoviePlayback();
    InitTablesOnce();
    ProbeFolderWritable();
    // Common controls need no initialising here.
    if (CreateAppWindows() != 0) return STARTUP_FAILED;
    if (LoadAndApplyProjectSettings(g_systemProbes.desktopWidth, g_systemProbes.desktopHeight) != 0) return STARTUP_FAILED;
    PlatformSetWindowBypassCompositor(false);
    if (UserSettingsView().disableDwm && g_systemProbes.osVersionCode >= 65) DisableDesktopComposition();
    AppWindow* w0 = g_gameWindows.list[0];
    if (AppendedPackView().screenSaverBuild) {
        w0->logicalWidth = g_systemProbes.desktopWidth;
        w0->logicalHeight = g_systemProbes.desktopHeight;
    }
    g_display.clientWidth = w0->logicalWidth;
    g_display.clientHeight = w0->logicalHeight;
    if (w0->logicalWidth > g_systemProbes.desktopWidth || w0->logicalHeight > g_systemProbes.desktopHeight) {
        g_display.gameAreaWidth = g_systemProbes.desktopWidth / 2;
        g_display.gameAreaHeight = g_systemProbes.desktopHeight / 2;
    } else {
        g_display.gameAreaWidth = w0->logicalWidth;
        g_display.gameAreaHeight = w0->logicalHeight;
    }
    // A failure here is reported as fatal; start-up goes on and the main loop then quits.
    AllocScreenBuffer(g_display.gameAreaWidth, g_display.gameAreaHeight);
    InitAppWindow(w0, g_gameWindows.title);
    g_gameWindows.created[0] = 0;
    if (!CreateAppWindow(w0, GamePathsView().instanceName, g_gameWindows.title)) {
        return FailStartup(ERR_WINDOW_NOT_CREATED, SjisText("エラー"));
    }
    // The game keeps the desktop's screen saver off unless a script lets it start.
    PlatformBlockScreenSaver(ScreenSaverBlocked());
    ResetFrameState();
    g_display.fullScreenBpp = g_systemProbes.desktopBpp;
    CreateMenuWindow();
    RegisterLayerTreePayload();
    CreateObjectTrees();
    g_input.joystickPresent = static_cast<uint8_t>(InitJoysticks());
    g_frame.pacingTimeStamps[0] = g_frame.pacingTimeStamps[1] = 0;
    g_run.startTime = PlatformLocalTime();
    // The E-mote plugin is looked for on every current system, which this one counts as.
    LoadEmotePlugin();
    if (g_emote.loaded) EnterGpuLayerMode();
    if (UserSettingsView().gpuLayerMode || UserSettingsView().gpuPresent) WriteSystemInfoLog();
    // The loaders report what they could not read; scripts without their entry point say nothing.
    if (const int loaded = LoadCompiledScripts(); loaded != 0) {
        RequestQuit();
        if (loaded < 0) ReportError(ERR_NO_SYSTEM_START, 1);
        return STARTUP_FAILED;
    }
    if (CreateImageWorkers() != 0) return STARTUP_FAILED;
    if (InitSound() != 0) return STARTUP_FAILED;
    StartFontListWorker();
    if (g_run.frameThreadMode) StartFrameThread();
    RestartScriptTimers(PlatformTimeMs());
    if (UserSettingsView().gpuLayerMode || UserSettingsView().gpuPresent) {
        const int device = GpuStartDevice();
        if (device != 0) {
            FallBackToCpuDrawing();
            if (device == 1) {
                ShowMessageF("", "%s", SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
            } else {
                SetQuitRequested();
                ReportError(ERR_GPU_START_FAILED, 1);
                return STARTUP_FAILED;
            }
        }
    }
    return STARTUP_READY;
}
