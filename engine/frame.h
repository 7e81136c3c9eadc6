// One frame of the engine (input, script passes, layer commits, composition, pacing,
// presentation, the deferred popup) and the frame pacing in 16.16 fixed-point milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

extern int64_t g_frameCount;
extern int64_t g_scriptTick;
extern int32_t g_rerunScripts;
extern std::atomic<uint8_t> g_modalPause;       // while set the frame step does nothing
extern uint8_t g_desktopRedrawCountdown;
extern uint8_t g_popupMenuSet;                  // 0 none, 1 popup menu, 2 tray menu
extern int32_t g_popupMenuX, g_popupMenuY;
extern int32_t g_framesPerSecond;               // never below 1 (it divides the period)
extern int32_t g_frameSkipAllowed;             // bit 0: a late frame may skip the next drawing
extern uint32_t g_frameBaseTime;
extern uint32_t g_pacingTimeStamps[2];          // the time of the last pacing decision
extern uint8_t g_redrawNeeded;
extern uint8_t g_skipThisFrame, g_skipNextFrame, g_firstFrameShown;
extern uint16_t g_periodFraction;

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
};
extern FrameCallouts g_frameCallouts;
extern const FrameCallouts DEFAULT_FRAME_CALLOUTS;

// Clears the frame counters, skip flags and pacing state (start-up, and tests).
void ResetFrameState();
// Restarts frame pacing from now (after a long image or save-data load, through the image
// callouts, so that the load does not count as a late frame).
void RestartFrameClock();
// One frame; non-zero when the program must end.
uint8_t StepFrame();
// Holds the frame rate; non-zero when the next frame's composition and presentation are skipped.
uint8_t PaceFrame();
// 1 when an E-mote player is still animating.
int IsAnyEmoteBusy();
