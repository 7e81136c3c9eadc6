// The variable operation command (conversions between numbers and text, Shift-JIS text edits,
// case and width changes, one-dimensional array resize, insert and delete, resetting global
// variables) and the variable query command (type, shape, character counts, array search).
#pragma once

#include <cstdint>

#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h

constexpr int32_t ERR_VAROPS_NUMERIC_PAIR = 108200;
constexpr int32_t ERR_VAROPS_NOT_NUMBER = 108210;
constexpr int32_t ERR_VAROPS_NOT_STRING = 108220;
constexpr int32_t ERR_VAROPS_EXTRACT_FIRST = 120010;
constexpr int32_t ERR_VAROPS_EXTRACT_COUNT = 120020;
constexpr int32_t ERR_VAROPS_REMOVE_FIRST = 120110;
constexpr int32_t ERR_VAROPS_REMOVE_COUNT = 120120;
constexpr int32_t ERR_VAROPS_EMPTY_TEXT = 101450;
constexpr int32_t ERR_VAROPS_POSITION = 107010;  // a negative array position or search start

int32_t CmdVariableOps(CommandCall& call);
int32_t CmdVariableQuery(CommandCall& call);

// Binds both handlers in the interpreter's command table (start-up, before the project loads).
void RegisterVariableCommands();
