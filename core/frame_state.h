// The frame step's record: counters, the pacing clock and the skip decisions (the popup a
// command asks for is the menus' record, core/menu_bar.h). It lives below the shell so that input (the cursor's idle clock), the
// frame-rate commands and the menu commands can read and set it; the frame step in engine/
// owns its meaning and puts it back with ResetFrameState.
#pragma once

#include <cstdint>

struct FrameState {
    int64_t frameCount = 0;
    int32_t framesPerSecond = 60;            // never below 1 (it divides the period)
    int32_t frameSkipAllowed = 1;            // bit 0: a late frame may skip the next drawing
    uint32_t frameBaseTime = 0;
    uint32_t pacingTimeStamps[2] = {};       // the time of the last pacing decision
    uint8_t skipThisFrame = 0, skipNextFrame = 0, firstFrameShown = 0;
    uint16_t periodFraction = 0;             // the 16.16 remainder carried to the next period
};
extern FrameState g_frame;
