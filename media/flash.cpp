// The Flash commands over a missing player runtime. The runtime is looked for once per run;
// it is never found here, the player says so once, and every later open goes on without asking
// for the runtime again.
#include "media/flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "base/assign_ops.h"
#include "media/media_args.h"
#include "media/movie.h"
#include "platform/file_names.h"
#include "script/command_catalog.h"
#include "script/dispatch.h"
#include "script/variables.h"

FlashState g_flash;

namespace {

// 0 not looked for yet, 1 looked for and missing.
uint8_t runtimeState;

// Makes the player control in the host window and starts the movie; the total frame count, or
// 0 when no control could be made. The runtime is asked for once per run; once it was missing
// nothing of it is ever called.
int32_t CreateFlashControl() {
    if (runtimeState == 0) {
        runtimeState = 1;
        ShowMessageF(SjisText("エラー"), "%s", SjisText("Flash Playerが見つかりませんでした。"));
    }
    return 0;
}

// Destroys the host window.
void DestroyFlashWindow() {
    g_flash.windowOpen = 0;
    g_flash.windowRect = PlatformRect{};
}

}  // namespace

void ReleaseFlashControl() {
    if (g_flash.useCount > 0) {
        --g_flash.useCount;
        // The control would be released here; it is forgotten at once so that no later close
        // or shutdown releases it a second time.
        g_flash.control = nullptr;
    }
    DestroyFlashWindow();
}

int32_t CmdFlashOpen(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FLASH_OPEN)) return -1;
    for (int i = 0; i < 4; ++i)
        if (call.Present(2 + i)) g_flash.rect[i] = ClampToInt32(ApplyAssignOp(call.Operator(2 + i, ASSIGN_SET), g_flash.rect[i], call.Int(2 + i)));
    if (call.Present(0)) {
        const std::string name = MediaFileName(call.Text(0));
        const MediaScreen screen = g_mediaCallouts.screen();
        if (!call.Present(2)) g_flash.rect[0] = 0;
        if (!call.Present(3)) g_flash.rect[1] = 0;
        if (!call.Present(4)) g_flash.rect[2] = screen.logicalWidth;
        if (!call.Present(5)) g_flash.rect[3] = screen.logicalHeight;
        std::string native;
        if (ResolveGameFileName(ProjectFolder(), name.c_str(), &native) != NATIVE_FILE) {
            ReportScriptErrorFmt(ERR_FILE_MISSING, 1, name.c_str());
            return -1;
        }
        std::snprintf(g_flash.movieName, sizeof g_flash.movieName, "%s", name.c_str());
        g_flash.open = 0;
    }
    if (!call.Present(1) || call.Int(1) != 1) return 0;
    // One host window at a time: a second open replaces the first instead of leaving it behind.
    if (g_flash.windowOpen) ReleaseFlashControl();
    g_flash.windowRect = PlaceMediaRect(g_flash.rect, g_mediaCallouts.screen(), false);
    g_flash.windowOpen = 1;
    g_flash.totalFrames = CreateFlashControl();
    g_flash.openValue = call.Present(6) ? ClampToInt32(call.Int(6)) : 0;
    g_flash.open = 1;
    return 0;
}

int32_t CmdFlashClose(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FLASH_CLOSE)) return -1;
    ReleaseFlashControl();
    g_flash.movieName[0] = 0;
    g_flash.open = 0;
    g_flash.openValue = 0;
    g_flash.totalFrames = 0;
    return 0;
}

int32_t CmdFlashQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FLASH_QUERY)) return -1;
    int64_t answer = 0;
    if (call.Present(0)) answer = 0;  // no control plays
    else if (call.Present(1)) answer = 0;  // no control holds a variable
    else if (call.Present(2)) answer = g_flash.rect[0];
    else if (call.Present(3)) answer = g_flash.rect[1];
    else if (call.Present(4)) answer = g_flash.rect[2];
    else if (call.Present(5)) answer = g_flash.rect[3];
    else if (call.Present(6)) answer = 0;  // the current frame of no control
    else if (call.Present(7)) answer = g_flash.open ? g_flash.openValue : 0;
    else if (call.Present(8)) answer = g_flash.open ? g_flash.totalFrames : 0;
    else return 0;
    if (call.Present(9)) StoreIntElement(call.Variable(9), call.Element(9), answer);
    return 0;
}

void RepositionFlashWindow(double, double) {
    // Placed like the picture from the window's geometry as it now stands.
    if (g_flash.windowOpen) g_flash.windowRect = PlaceMediaRect(g_flash.rect, g_mediaCallouts.screen(), false);
}

void ResetFlashState() {
    ReleaseFlashControl();
    g_flash = FlashState{};
    runtimeState = 0;
}
