// The shell's quit path. Every request to end a run, from a script's END, the frame step, the
// frame limit or a fatal report, comes here through the shell callouts.
#include "engine/quit.h"

#include "base/engine_state.h"
#include "core/app_window.h"
#include "core/frame_state.h"

void QuitThroughMainWindow() {
    SetQuitRequested();
    if (g_gameWindows.list[0]) g_gameWindows.list[0]->closeMode = CLOSE_MODE_QUIT;
    PostAppWindowClose(0);
}

void CheckFrameLimit() {
    if (g_run.maxFrames > 0 && g_frame.frameCount >= g_run.maxFrames && !QuitRequested()) RequestQuit();
}
