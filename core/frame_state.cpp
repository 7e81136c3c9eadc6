// The frame step's record (see core/frame_state.h).
#include "core/frame_state.h"

FrameState g_frame;
