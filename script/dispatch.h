// Command dispatch: the 120-slot handler table, argument evaluation into CommandArgs with the
// range checks of the command list, and the start-up registration through which every
// subsystem binds its own command handlers (the table itself names no subsystem).
//
// Writing a handler: call EvaluateCommandArgs(yourCode) first (return -1 when it fails), then
// read arguments by argument id: ArgPresent(id), ArgInt(id), ArgText(id), ArgRaw(id); store a
// result into the variable element an argument named with StoreArgResultInt/Real/String(id,...).
// Return 0 to go on, non-zero to end the task's turn, -1 after a report.
#pragma once

#include <cstdint>
#include <string>

#include "engine/entry.h"    // g_runProgramOnExit
#include "engine/startup.h"  // g_engineSwitches
#include "script/command_catalog.h"
#include "script/script_task.h"

constexpr int CMD_ARGS_MAX = 99;

constexpr int32_t ERR_ARG_RANGE = 101000;
constexpr int32_t ERR_ARG_MIN = 101010;
constexpr int32_t ERR_ARG_COLOR = 101020;
constexpr int32_t ERR_ARG_COLOR0 = 101030;
constexpr int32_t ERR_ARG_ABOVE3 = 101210;
constexpr int32_t ERR_ARG_NEGATIVE = 101220;
constexpr int32_t ERR_COMMAND_NOT_BUILT = 900055;

struct CommandArgs {
    int32_t count = 0;
    uint8_t map[COMMAND_ARG_ID_LIMIT] = {};      // argument id -> slot, 0 when absent
    int32_t ids[CMD_ARGS_MAX + 1] = {};
    int32_t kinds[CMD_ARGS_MAX + 1] = {};
    int32_t operators[CMD_ARGS_MAX + 1] = {};
    uint32_t lengths[CMD_ARGS_MAX + 1] = {};
    uint32_t offsets[CMD_ARGS_MAX + 1] = {};
    int64_t values[CMD_ARGS_MAX + 1] = {};
    int32_t variables[CMD_ARGS_MAX + 1] = {};
    int32_t elements[CMD_ARGS_MAX + 1] = {};
    uint8_t varFlags[CMD_ARGS_MAX + 1] = {};
    const uint8_t* raw[CMD_ARGS_MAX + 1] = {};
    const ArgDescriptor* descs[CMD_ARGS_MAX + 1] = {};
    std::string texts[CMD_ARGS_MAX + 1];          // string arguments (kept, reused)
};
extern CommandArgs g_cmdArgs;

extern CommandHandler g_commandHandlers[COMMAND_SLOT_COUNT];

// Binds code to fn for every project loaded afterwards; false for a code out of range.
// Subsystems call it at start-up (InitTablesOnce), before LoadCompiledScripts.
bool RegisterCommandHandler(int code, CommandHandler fn);
// The handler registered for code (null when none, or code out of range).
CommandHandler RegisteredCommandHandler(int code);
// Fills g_commandHandlers from the registrations (CmdUnknown where none); run by the loader.
void BindCommandHandlers();
// Forgets which unbuilt commands were already reported, so a newly loaded project is told
// again (tests load several projects in one process).
void ResetNotBuiltReports();

// One-time tables of the interpreter: evaluators, opcodes, assignment routines, the path
// flags, the interpreter's own command handlers, the task payload and the system-variable
// hooks. A second call does nothing.
void InitScriptTables();

int32_t EvaluateCommandArgs(int code);
int32_t EvaluateCallArgs(int code);

inline bool ArgPresent(int id) { return id >= 0 && id < COMMAND_ARG_ID_LIMIT && g_cmdArgs.map[id] != 0; }
inline int64_t ArgInt(int id) { return ArgPresent(id) ? g_cmdArgs.values[g_cmdArgs.map[id]] : 0; }
inline const char* ArgText(int id) { return ArgPresent(id) ? g_cmdArgs.texts[g_cmdArgs.map[id]].c_str() : ""; }
// A raw argument's descriptor (its expression is evaluated by the handler), or null.
inline const ArgDescriptor* ArgRaw(int id) { return ArgPresent(id) ? g_cmdArgs.descs[g_cmdArgs.map[id]] : nullptr; }
// The variable element an argument named (-1 variable when none).
inline int32_t ArgVariable(int id) { return ArgPresent(id) ? g_cmdArgs.variables[g_cmdArgs.map[id]] : -1; }
inline int32_t ArgElement(int id) { return ArgPresent(id) ? g_cmdArgs.elements[g_cmdArgs.map[id]] : -1; }

// Stores a result into the element argument id named (integer, real or text by the
// variable's type; out-of-range elements are passed over; text into a number is 101140).
int StoreArgResultInt(int id, int64_t value);
int StoreArgResultReal(int id, double value);
int StoreArgResultString(int id, const char* text, size_t length);

// Evaluates a raw argument's expression in the given kind.
int64_t EvalArgInt(const ArgDescriptor* d);
double EvalArgReal(const ArgDescriptor* d);

// Handlers of this unit.
int32_t CmdNoOp();
int32_t CmdArgsOnly();
int32_t CmdEngineSwitches();
int32_t CmdNotBuiltYet();
int32_t CmdEnd();  // the platform commands' (commands/), bound here so every project can end

// Start-up entry points the core calls by these names (InitTablesOnce): they fill the
// evaluator, opcode and assignment tables (all through InitScriptTables).
void InitExpressionEvaluatorTables();
void RegisterVariableStores();
