// The variable operation command (conversions between numbers and text, Shift-JIS text edits,
// case and width changes, one-dimensional array resize, insert and delete, resetting global
// variables) and the variable query command (type, shape, character counts, array search).
#pragma once

#include <cstdint>

#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h

int32_t CmdVariableOps(CommandCall& call);
int32_t CmdVariableQuery(CommandCall& call);

// Binds both handlers in the interpreter's command table (start-up, before the project loads).
void RegisterVariableCommands();
