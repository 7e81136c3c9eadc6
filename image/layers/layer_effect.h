// The layer effect command: one image operation on a source layer, optionally into a target
// layer and with up to two further layers, chosen by the first option present in a fixed
// order (resampling, rotation, filters, text, composites, copies, swaps, sprite paste and
// capture). Also binds the frame-sequence commands, which belong to the same layer effects.
#pragma once

#include <cstdint>

#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h

// Argument ids of the layer effect command.
enum LayerEffectArg : int {
    EFFECT_ARG_SOURCE = 0, EFFECT_ARG_B = 1, EFFECT_ARG_C = 2, EFFECT_ARG_D = 3,
    EFFECT_ARG_SOURCE_NO = 4, EFFECT_ARG_B_NO = 5, EFFECT_ARG_C_NO = 6, EFFECT_ARG_D_NO = 7,
    EFFECT_ARG_P1 = 9, EFFECT_ARG_P2 = 10, EFFECT_ARG_TEXT = 11,
    EFFECT_ARG_LEFT = 12, EFFECT_ARG_TOP = 13, EFFECT_ARG_RIGHT = 14, EFFECT_ARG_BOTTOM = 15,
    EFFECT_ARG_WIDTH = 16, EFFECT_ARG_HEIGHT = 17,
    EFFECT_ARG_LEFT100 = 18, EFFECT_ARG_TOP100 = 19, EFFECT_ARG_RIGHT100 = 20, EFFECT_ARG_BOTTOM100 = 21,
    EFFECT_ARG_WIDTH100 = 22, EFFECT_ARG_HEIGHT100 = 23,
};

int32_t CmdLayerEffect(CommandCall& call);

// Binds the layer effect command (slot 2) and the frame-sequence commands (slots 107 to
// 109). Start-up calls it with the other command registrations.
void RegisterLayerEffectCommands();
