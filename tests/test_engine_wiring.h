// Single records of the engine shell's wiring, filled as ConnectSubsystems fills them, for tests
// that run commands without the rest of the shell (its error dialogs, its quit path). The seam
// tests check that ConnectSubsystems puts the same functions there.
#pragma once

#include "engine/seams.h"
#include "engine/system_variables.h"
#include "script/variables.h"
#include "text/message_commands.h"
#include "text/message_output.h"

// The engine's system variables in the interpreter's hook record.
inline SystemVariableHooks EngineSystemVariableHooks() {
    return SystemVariableHooks{
        .readInt = ReadEngineIntVariable,
        .readFloat = ReadInterpreterFloatVariable,
        .readString = ReadEngineStringVariable,
        .assignInt = AssignEngineIntVariable,
        .assignString = AssignEngineStringVariable,
    };
}
inline void UseEngineSystemVariables() { g_systemVariableHooks = EngineSystemVariableHooks(); }

// The message output's access to the layer tree and the input record.
inline MessageLayerAccess EngineMessageLayerAccess() {
    return MessageLayerAccess{
        .getTarget = MessageLayerPixels,
        .markDirty = MarkMessageLayerDirty,
        .keyHoldFrames = ReadKeyHoldFrames,
    };
}
inline void UseEngineMessageLayerAccess() { g_messageLayerAccess = EngineMessageLayerAccess(); }
