// The engine's own table of script commands: per command code its name and its argument list
// (name, value type, range check), in argument-id order. The compiled command list that a
// project ships is generated from this table by the project writer (tools/qvasm), which
// compiles this same source, so the two cannot drift. At run time the engine reads the
// project's compiled list; this table is only the source it is made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int COMMAND_SLOT_COUNT = 120;
constexpr int COMMAND_ARG_ID_LIMIT = 100;  // argument ids 0 to 99

enum ArgType : uint8_t { ARG_TYPE_NUMBER = 0, ARG_TYPE_STRING = 1, ARG_TYPE_RAW = 2 };

// Command codes the interpreter itself names.
enum CommandCode : int {
    CMD_ELSEIF = 11, CMD_END = 14, CMD_ENGINE_SWITCHES = 15, CMD_DECLARE_FLOAT = 26,
    CMD_GOTO = 43, CMD_GOSUB = 44, CMD_IF = 45, CMD_ELSE = 46, CMD_IF_EXIT = 47, CMD_IF_REPEAT = 48,
    CMD_END_IF = 49, CMD_DECLARE_INT = 51, CMD_LABEL_EXISTS = 53, CMD_LET = 54, CMD_LOOP = 56,
    CMD_BREAK = 57, CMD_CONTINUE = 58, CMD_LOOP_END = 59, CMD_RETURN = 77, CMD_DECLARE_STRING = 90,
    CMD_SCRIPT_LIST_QUERY = 92, CMD_TASK_START = 93, CMD_TASK_END = 94, CMD_TASK_QUERY = 95,
    CMD_WAIT = 102,
};

struct ArgSpec {
    std::string name;   // empty for an unused id
    uint8_t type = ARG_TYPE_NUMBER;
    uint8_t check = 0;  // range check kind 0 to 28
};

struct CommandSpec {
    std::string name;   // empty for a slot without a command
    std::vector<ArgSpec> args;  // index = argument id
};

// The 120 slots, built once on first use.
const std::vector<CommandSpec>& CommandCatalog();

// The code of a command name (exact), or -1.
int FindCommandCode(const char* name);
// The argument id of name in command code, or -1.
int FindCommandArg(int code, const char* name);
