// The math command (one function of one or two operands, a random integer in a range or the
// CRC-32 of a text, stored into a variable element) and the camera projection command.
#pragma once

#include <cstdint>

#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h

int32_t CmdMath(CommandCall& call);
int32_t CmdProjectCamera(CommandCall& call);

// Binds both handlers in the interpreter's command table (start-up, before the project loads).
void RegisterMathCommands();
