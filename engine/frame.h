// One frame of the engine (input, script passes, layer commits, composition, pacing,
// presentation, the deferred popup) and the frame pacing in 16.16 fixed-point milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/frame_state.h"

struct ObjectNode;

// What the frame step calls in the subsystems around it, in one record so that the order of a
// frame can be followed (and checked) in one place. Filled with the subsystems' functions.
struct FrameCallouts {
    void (*processFrameInput)();
    int (*runScriptTasks)(ObjectNode* node);
    void (*commitLayerChanges)(ObjectNode* first);
    int (*composeWindow)(int window);
    void (*showMainWindow)();
    uint8_t (*paceFrame)();
    void (*updateFullScreenMenuBar)();
    int (*presentWindowLayer)(int window);
    void (*resetDirtyRects)(ObjectNode* first);
    int32_t (*trackPopupMenu)(int set, int32_t x, int32_t y);
    // The movie's end and its picture due now (drawn over the main window whether or not the
    // game was presented this frame).
    void (*serviceMovie)();
};
extern FrameCallouts g_frameCallouts;
extern const FrameCallouts DEFAULT_FRAME_CALLOUTS;

// Puts g_frame back to its start-up state, clears the interpreter's pass counters, the modal
// pause and the redraw request (start-up, and tests).
void ResetFrameState();
// Restarts frame pacing from now (after a long image or save-data load, through the image
// callouts, so that the load does not count as a late frame).
void RestartFrameClock();
// Makes the next PaceFrame find its frame exactly due: no wait, no lateness (the first
// frame, once its window is shown).
void MakeFrameDueNow();
// One frame; non-zero when the program must end.
uint8_t StepFrame();
// Holds the frame rate; non-zero when the next frame's composition and presentation are skipped.
uint8_t PaceFrame();
// The frame step's composition of game window 0..3: its root with the window's visibility and
// picture-shown flag (nothing for a window without a record). Returns QuitRequested(), or -1
// after a composition error.
int ComposeGameWindow(int window);
// 1 when an E-mote player is still animating.
int IsAnyEmoteBusy();
