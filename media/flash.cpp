// The Flash commands over a missing player runtime. The runtime is looked for once per run;
// it is never found here, the player says so once, and every later open goes on without asking
// for the runtime again.
#include "media/flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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

int32_t g_flashRect[4];
char g_flashMovieName[FLASH_NAME_SIZE];
uint8_t g_flashOpen;
int32_t g_flashTotalFrames;
int32_t g_flashOpenValue;
uint8_t g_flashWindowOpen;
PlatformRect g_flashWindowRect;
FlashControl* g_flashControl;
int32_t g_flashUseCount;

namespace {

constexpr int32_t ERR_FLASH_FILE_MISSING = 104060;

// 0 not looked for yet, 1 looked for and missing.
uint8_t g_runtimeState;

// Makes the player control in the host window and starts the movie; the total frame count, or
// 0 when no control could be made. The runtime is asked for once per run; once it was missing
// nothing of it is ever called.
int32_t CreateFlashControl() {
    if (g_runtimeState == 0) {
        g_runtimeState = 1;
        ShowMessageF(SjisText("エラー"), "%s", SjisText("Flash Playerが見つかりませんでした。"));
    }
    return 0;
}

// Destroys the host window.
void DestroyFlashWindow() {
    g_flashWindowOpen = 0;
    g_flashWindowRect = PlatformRect{};
}

}  // namespace

void ReleaseFlashControl() {
    if (g_flashUseCount > 0) {
        --g_flashUseCount;
        // The control would be released here; it is forgotten at once so that no later close
        // or shutdown releases it a second time.
        g_flashControl = nullptr;
    }
    DestroyFlashWindow();
}

int32_t CmdFlashOpen(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FLASH_OPEN)) return -1;
    for (int i = 0; i < 4; ++i)
        if (call.Present(2 + i)) g_flashRect[i] = ClampToInt32(ApplyAssignOp(call.Operator(2 + i, ASSIGN_SET), g_flashRect[i], call.Int(2 + i)));
    if (call.Present(0)) {
        const std::string name = MediaFileName(call.Text(0));
        const MediaScreen screen = g_mediaCallouts.screen();
        if (!call.Present(2)) g_flashRect[0] = 0;
        if (!call.Present(3)) g_flashRect[1] = 0;
        if (!call.Present(4)) g_flashRect[2] = screen.logicalWidth;
        if (!call.Present(5)) g_flashRect[3] = screen.logicalHeight;
        std::string native;
        if (ResolveGameFileName(g_paths.gameFolder, name.c_str(), &native) != NATIVE_FILE) {
            ReportScriptErrorFmt(ERR_FLASH_FILE_MISSING, 1, name.c_str());
            return -1;
        }
        std::snprintf(g_flashMovieName, sizeof g_flashMovieName, "%s", name.c_str());
        g_flashOpen = 0;
    }
    if (!call.Present(1) || call.Int(1) != 1) return 0;
    // One host window at a time: a second open replaces the first instead of leaving it behind.
    if (g_flashWindowOpen) ReleaseFlashControl();
    g_flashWindowRect = PlaceMediaRect(g_flashRect, g_mediaCallouts.screen(), false);
    g_flashWindowOpen = 1;
    g_flashTotalFrames = CreateFlashControl();
    g_flashOpenValue = call.Present(6) ? ClampToInt32(call.Int(6)) : 0;
    g_flashOpen = 1;
    return 0;
}

int32_t CmdFlashClose(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FLASH_CLOSE)) return -1;
    ReleaseFlashControl();
    g_flashMovieName[0] = 0;
    g_flashOpen = 0;
    g_flashOpenValue = 0;
    g_flashTotalFrames = 0;
    return 0;
}

int32_t CmdFlashQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FLASH_QUERY)) return -1;
    int64_t answer = 0;
    if (call.Present(0)) answer = 0;  // no control plays
    else if (call.Present(1)) answer = 0;  // no control holds a variable
    else if (call.Present(2)) answer = g_flashRect[0];
    else if (call.Present(3)) answer = g_flashRect[1];
    else if (call.Present(4)) answer = g_flashRect[2];
    else if (call.Present(5)) answer = g_flashRect[3];
    else if (call.Present(6)) answer = 0;  // the current frame of no control
    else if (call.Present(7)) answer = g_flashOpen ? g_flashOpenValue : 0;
    else if (call.Present(8)) answer = g_flashOpen ? g_flashTotalFrames : 0;
    else return 0;
    if (call.Present(9)) StoreIntElement(call.Variable(9), call.Element(9), answer);
    return 0;
}

void RepositionFlashWindow(double, double) {
    // Placed like the picture from the window's geometry as it now stands.
    if (g_flashWindowOpen) g_flashWindowRect = PlaceMediaRect(g_flashRect, g_mediaCallouts.screen(), false);
}

void ResetFlashState() {
    ReleaseFlashControl();
    std::memset(g_flashRect, 0, sizeof g_flashRect);
    g_flashMovieName[0] = 0;
    g_flashOpen = 0;
    g_flashTotalFrames = 0;
    g_flashOpenValue = 0;
    g_runtimeState = 0;
}
