// The one place where the subsystems' callout records are filled. Each record lives with the
// subsystem that calls out (it may not include what lies above it); the functions it points at
// live with the subsystems that answer, or here when the answer ties several together.
#include "engine/seams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/engine_settings.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "commands/platform_commands.h"
#include "core/app_window.h"
#include "core/display.h"
#include "core/error_dialog.h"
#include "core/input.h"
#include "core/system_probes.h"
#include "engine/frame_thread.h"
#include "engine/quit.h"
#include "engine/screenshot.h"
#include "engine/frame.h"
#include "engine/startup.h"
#include "engine/window_present.h"
#include "engine/system_variables.h"
#include "image/image_callouts.h"
#include "media/emote.h"
#include "media/flash.h"
#include "media/movie.h"
#include "platform/cursor.h"
#include "platform/message_box.h"
#include "render/present.h"
#include "render/capture.h"
#include "render/gpu_device.h"
#include "render/render_callouts.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "script/variables.h"
#include "sound/sound.h"
#include "text/layer_text.h"
#include "text/message_commands.h"
#include "text/message_output.h"

namespace {

// What the sound thread's pause rule reads each pass: the interpreter's engine-paused byte, the
// main window's focus, and whether the script lets the game run while inactive.
void ReadSoundPauseInputs(uint8_t* enginePaused, uint8_t* windowActive, uint8_t* runWhileInactive) {
    *enginePaused = g_script.pausedByte;
    *windowActive = MainWindowHasFocus() ? 1 : 0;
    *runWhileInactive = g_script.runWhileInactive;
}

// The main window's last picture goes to QUAVEN_SCREENSHOT before the window is destroyed.
void KeepExitPicture() { WriteExitScreenshot(); }

// Movies and Flash place their pictures by the main window's geometry as the display keeps it.
MediaScreen MainWindowScreen() {
    const PresentView v = ViewOfGameWindow(0);
    MediaScreen s;
    if (!v.exists) return s;
    s.window = v.handle;
    s.logicalWidth = v.logicalWidth;
    s.logicalHeight = v.logicalHeight;
    s.clientWidth = v.clientWidth;
    s.clientHeight = v.clientHeight;
    s.gameAreaWidth = v.gameAreaWidth;
    s.gameAreaHeight = v.gameAreaHeight;
    s.offsetX = v.offsetX;
    s.offsetY = v.offsetY;
    s.aspectMode = g_userSettings.aspectMode;
    return s;
}

void RepaintMainWindow() { RedrawWindowLayer(0); }

// Developer mode's corner check reads the cursor on the desktop against the desktop's size as
// start-up measured it.
bool ReadCursorOnDesktop(int32_t* x, int32_t* y, int32_t* desktopWidth, int32_t* desktopHeight) {
    *desktopWidth = g_systemProbes.desktopWidth;
    *desktopHeight = g_systemProbes.desktopHeight;
    return PlatformGetCursorOnDesktop(x, y);
}

// The question belongs to the main window, as the close box's does.
bool AskYesNoOverMainWindow(const char* title, const char* text) {
    static const PlatformButton YES_NO[] = {
        {PLATFORM_BUTTON_YES, "Yes", true},
        {PLATFORM_BUTTON_NO, "No", false},
    };
    const AppWindow* w = g_gameWindows.list[0];
    return PlatformShowMessageBox(w ? w->handle : 0, title, text, YES_NO, 2, PLATFORM_BOX_INFORMATION) ==
           PLATFORM_BUTTON_YES;
}

}  // namespace

void FollowGameWindowSize(int window) {
    OnAppWindowSize(window);
    if (window != 0) return;
    // The Flash window and the movie picture move with the main window's picture.
    const AppWindow* w = g_gameWindows.list[0];
    const double sx = w && w->logicalWidth > 0 ? double(g_display.clientWidth) / w->logicalWidth : 1.0;
    const double sy = w && w->logicalHeight > 0 ? double(g_display.clientHeight) / w->logicalHeight : 1.0;
    RepositionFlashWindow(sx, sy);
    RepositionMovie(sx, sy);
    // The players draw through the device's transforms, which a new window size may have reset.
    SetEmoteTransformsIfLoaded();
}

// The message output's advance and skip keys read the input record's hold counters; a code
// outside the table is a key that is up.
int64_t ReadKeyHoldFrames(int32_t code) {
    return code >= 0 && code < KEY_CODE_COUNT ? g_input.keyHoldFrames[code] : 0;
}

bool MainWindowHasFocus() { return g_gameWindows.list[0] ? g_gameWindows.list[0]->active != 0 : true; }

bool PumpEventsWhilePaused() {
    // With a frame thread the main thread keeps handling window events (and the focus flags the
    // gate reads); only the main thread may take them from the platform, and it does so while
    // this frame gives up its turn.
    if (g_run.frameThreadMode) return YieldFrameTurn();
    if (!DrainWindowEvents()) {
        g_run.running = 0;  // the main loop sees it after this frame, as it would have from its own drain
        return false;
    }
    return g_run.running != 0;
}

const char* FindUnfilledSeamEntry() {
    static const char* const ERROR_REPORT[] = {
        "ErrorReportCallouts.scriptLocation", "ErrorReportCallouts.errorDialog", "ErrorReportCallouts.messageBox"};
    static const char* const SCRIPT[] = {"ScriptCallouts.mainWindowActive", "ScriptCallouts.pumpMessages",
                                         "ScriptCallouts.updateMessageOutput", "ScriptCallouts.emoteLoaded",
                                         "ScriptCallouts.cursorOnDesktop", "ScriptCallouts.askYesNo"};
    static const char* const IMAGE[] = {
        "ImageCallouts.resetFrameClock",      "ImageCallouts.readWindow",        "ImageCallouts.loadPsbModel",
        "ImageCallouts.buildLayerTextures",   "ImageCallouts.releaseLayerTextures", "ImageCallouts.drawGpuFrameNow",      "ImageCallouts.captureScreenToLayer", "ImageCallouts.pasteLayerSprite",
        "ImageCallouts.selectTextSlot",       "ImageCallouts.drawLayerText",     "ImageCallouts.messageTargetFreed",
        "ImageCallouts.releaseLayerEmote",    "ImageCallouts.moveEmotePlayer"};
    static const char* const SOUND[] = {"SoundCallouts.readPauseInputs"};
    static const char* const WINDOW[] = {"WindowCallouts.redrawWindow", "WindowCallouts.windowResized",
                                         "WindowCallouts.windowMoved", "WindowCallouts.forgetPresentedPictures",
                                         "WindowCallouts.mainWindowClosing", "WindowCallouts.stopFrameThread",
                                         "WindowCallouts.clickMapHit", "WindowCallouts.markWholePicture"};
    static const char* const FRAME[] = {
        "FrameCallouts.processFrameInput", "FrameCallouts.runScriptTasks",     "FrameCallouts.commitLayerChanges",
        "FrameCallouts.composeWindow",     "FrameCallouts.showMainWindow",     "FrameCallouts.paceFrame",
        "FrameCallouts.updateFullScreenMenuBar", "FrameCallouts.presentWindowLayer", "FrameCallouts.resetDirtyRects",
        "FrameCallouts.trackPopupMenu",    "FrameCallouts.serviceMovie"};
    static const char* const MEDIA[] = {"MediaCallouts.screen", "MediaCallouts.repaintMainWindow"};
    static const char* const PRESENT[] = {"PresentCallouts.drawOverMainWindow"};
    static const char* const RENDER[] = {
        "RenderCallouts.windowView",        "RenderCallouts.takeDeviceRecreateRequest", "RenderCallouts.emoteLoaded",
        "RenderCallouts.attachEmoteDriver", "RenderCallouts.drawEmoteLayer",            "RenderCallouts.releaseEmotePlayers",
        "RenderCallouts.restoreEmoteLayer", "RenderCallouts.setEmoteTransforms"};
    static const char* const SHELL[] = {"ShellCallouts.requestQuit"};
    static const char* const SYSTEM_VARIABLES[] = {
        "SystemVariableHooks.readInt", "SystemVariableHooks.readFloat", "SystemVariableHooks.readString",
        "SystemVariableHooks.assignInt", "SystemVariableHooks.assignString"};
    static const char* const MESSAGE_LAYER[] = {"MessageLayerAccess.getTarget", "MessageLayerAccess.markDirty",
                                                "MessageLayerAccess.keyHoldFrames"};
    const char* missing = nullptr;
    if (!missing) missing = FirstUnfilledEntry(g_errorReportCallouts, ERROR_REPORT);
    if (!missing) missing = FirstUnfilledEntry(g_scriptCallouts, SCRIPT);
    if (!missing) missing = FirstUnfilledEntry(g_imageCallouts, IMAGE);
    if (!missing) missing = FirstUnfilledEntry(g_soundCallouts, SOUND);
    if (!missing) missing = FirstUnfilledEntry(g_windowCallouts, WINDOW);
    if (!missing) missing = FirstUnfilledEntry(g_frameCallouts, FRAME);
    if (!missing) missing = FirstUnfilledEntry(g_mediaCallouts, MEDIA);
    if (!missing) missing = FirstUnfilledEntry(g_presentCallouts, PRESENT);
    if (!missing) missing = FirstUnfilledEntry(g_renderCallouts, RENDER);
    if (!missing) missing = FirstUnfilledEntry(g_shellCallouts, SHELL);
    if (!missing) missing = FirstUnfilledEntry(g_systemVariableHooks, SYSTEM_VARIABLES);
    if (!missing) missing = FirstUnfilledEntry(g_messageLayerAccess, MESSAGE_LAYER);
    return missing;
}

const char* ConnectSubsystems() {
    g_errorReportCallouts = ErrorReportCallouts{
        .scriptLocation = ScriptReportLocation,
        .errorDialog = ShowErrorDialog,
        .messageBox = ShowWarningBox,
    };
    g_scriptCallouts = ScriptCallouts{
        .mainWindowActive = MainWindowHasFocus,
        .pumpMessages = PumpEventsWhilePaused,
        .updateMessageOutput = AdvanceTaskMessage,
        .emoteLoaded = IsEmoteDriverLoaded,
        .cursorOnDesktop = ReadCursorOnDesktop,
        .askYesNo = AskYesNoOverMainWindow,
    };
    g_imageCallouts = ImageCallouts{
        .resetFrameClock = RestartFrameClock,
        .readWindow = ReadImageWindow,
        .loadPsbModel = LoadEmoteModel,
        .buildLayerTextures = BuildLayerTextures,
        .releaseLayerTextures = ReleaseLayerTextures,
        .drawGpuFrameNow = GpuDrawFrame,
        .captureScreenToLayer = CaptureScreenToLayer,
        .pasteLayerSprite = PasteLayerSprite,
        .selectTextSlot = SelectLayerTextSlot,
        .drawLayerText = DrawLayerText,
        .messageTargetFreed = ForgetFreedMessageTarget,
        .releaseLayerEmote = DropLayerEmote,
        .moveEmotePlayer = MoveEmotePlayer,
    };
    g_soundCallouts = SoundCallouts{
        .readPauseInputs = ReadSoundPauseInputs,
    };
    g_windowCallouts = WindowCallouts{
        .redrawWindow = RedrawWindowLayer,
        .windowResized = FollowGameWindowSize,
        .windowMoved = OnAppWindowMove,
        .forgetPresentedPictures = InvalidatePresentedPictures,
        .mainWindowClosing = KeepExitPicture,
        .stopFrameThread = StopFrameThread,
        .clickMapHit = ClickMapHit,
        .markWholePicture = MarkWholeWindowPicture,
    };
    g_frameCallouts = DEFAULT_FRAME_CALLOUTS;
    g_mediaCallouts = MediaCallouts{
        .screen = MainWindowScreen,
        .repaintMainWindow = RepaintMainWindow,
    };
    g_presentCallouts = PresentCallouts{
        .drawOverMainWindow = DrawMovieOverMainWindow,
    };
    g_renderCallouts = RenderCallouts{
        .windowView = ViewOfGameWindow,
        .takeDeviceRecreateRequest = TakeDeviceRecreateRequest,
        .emoteLoaded = IsEmoteDriverLoaded,
        .attachEmoteDriver = AttachEmoteDriverToDevice,
        .drawEmoteLayer = RenderEmoteLayer,
        .releaseEmotePlayers = ReleaseEmotePlayersForRebuild,
        .restoreEmoteLayer = RestoreRebuiltEmoteLayer,
        .setEmoteTransforms = SetEmoteTransformsIfLoaded,
    };
    g_shellCallouts = ShellCallouts{
        .requestQuit = QuitThroughMainWindow,
    };
    // The engine's numbers below 1000 read every subsystem; the rest go on to the interpreter's.
    g_systemVariableHooks = SystemVariableHooks{
        .readInt = ReadEngineIntVariable,
        .readFloat = ReadInterpreterFloatVariable,
        .readString = ReadEngineStringVariable,
        .assignInt = AssignEngineIntVariable,
        .assignString = AssignEngineStringVariable,
    };
    g_messageLayerAccess = MessageLayerAccess{
        .getTarget = MessageLayerPixels,
        .markDirty = MarkMessageLayerDirty,
        .keyHoldFrames = ReadKeyHoldFrames,
    };
    const char* missing = FindUnfilledSeamEntry();
#ifndef NDEBUG
    if (missing) {
        std::fprintf(stderr, "quaven: the seam entry %s was not filled at start-up\n", missing);
        std::abort();
    }
#endif
    return missing;
}
