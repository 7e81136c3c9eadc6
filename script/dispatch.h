// Command dispatch: the 120-slot handler table, argument evaluation into CommandArgs with the
// range checks of the command list, and the start-up registration through which every
// subsystem binds its own command handlers (the table itself names no subsystem).
//
// Writing a handler: int32_t CmdX(CommandCall& call). Call EvaluateCommandArgs(call, yourCode)
// first (return -1 when it fails), then read arguments by argument id: call.Present(id),
// call.Int(id), call.Text(id), call.Raw(id); store a result into the variable element an
// argument named with call.StoreInt/StoreReal/StoreString(id, ...).
// Return 0 to go on, non-zero to end the task's turn, -1 after a report.
#pragma once

#include <cstdint>
#include <string>

#include "base/engine_state.h"
#include "script/command_catalog.h"
#include "script/expression.h"
#include "script/script_task.h"


constexpr int CMD_ARGS_MAX = 99;

// The arguments of one instruction, in slots 1 to count in the order of its descriptors. The
// id map gives an argument id's slot (0 when the instruction has no argument with that id).
// A value not evaluated by this command (a string or raw argument's number) is 0.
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

// One command being run: which command, which task and instruction, and (once
// EvaluateCommandArgs has run) its arguments. The dispatch builds it and hands it to the
// handler; a handler reads everything it needs from here. Arguments only ever come from the
// instruction, through EvaluateCommandArgs and its range checks.
struct CommandCall {
    int code = -1;                    // the instruction's command code
    ScriptTask* task = nullptr;       // the running task
    ObjectNode* taskNode = nullptr;   // its node in the task tree
    int32_t position = -1;            // the instruction's index in the task's body
    // The instruction's operands decoded at load (its entry of the body's quick table), set
    // with position by the dispatch; read only by the quick handlers it chose.
    const QuickOperands* quick = nullptr;
    CommandArgs args;

    // The command's name from the loaded command list ("" when none is loaded).
    const char* Name() const;

    bool Present(int id) const { return id >= 0 && id < COMMAND_ARG_ID_LIMIT && args.map[id] != 0; }
    int64_t Int(int id) const { return Present(id) ? args.values[args.map[id]] : 0; }
    const char* Text(int id) const { return Present(id) ? args.texts[args.map[id]].c_str() : ""; }
    // A raw argument's descriptor (its expression is evaluated by the handler), or null.
    const ArgDescriptor* Raw(int id) const { return Present(id) ? args.descs[args.map[id]] : nullptr; }
    // The variable element an argument named (-1 variable when none).
    int32_t Variable(int id) const { return Present(id) ? args.variables[args.map[id]] : -1; }
    int32_t Element(int id) const { return Present(id) ? args.elements[args.map[id]] : -1; }
    // The assignment operator written with an argument (absent when it is not there).
    int32_t Operator(int id, int32_t absent = 0) const { return Present(id) ? args.operators[args.map[id]] : absent; }
    // Whether the argument's expression was a bare variable reference.
    bool BareReference(int id) const { return Present(id) && args.varFlags[args.map[id]] != 0; }

    // Stores a result into the element argument id named (integer, real or text by the
    // variable's type; out-of-range elements are passed over; text into a number is 101140
    // and -1). Nothing happens when the argument names no variable.
    int StoreInt(int id, int64_t value) const;
    int StoreReal(int id, double value) const;
    int StoreString(int id, const char* text, size_t length) const;
};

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

// Quick handlers chosen when a body is loaded (script/quick_instructions.h): each behaves
// exactly as its command's handler, CmdLet and CmdIf.
int32_t CmdLetToPlainVariable(CommandCall& call);
int32_t CmdIfPlainCondition(CommandCall& call);

// One-time tables of the interpreter: evaluators, opcodes, assignment routines, the path
// flags, the interpreter's own command handlers, the task payload and the system-variable
// hooks. A second call does nothing.
void InitScriptTables();

// Evaluates the call's instruction's arguments into call.args with the range checks of
// command code: 0, or non-zero after a report.
int32_t EvaluateCommandArgs(CommandCall& call, int code);
// The same for a subroutine call: string arguments always use the text evaluator; -1 on error.
int32_t EvaluateCallArgs(CommandCall& call, int code);

// Evaluates a raw argument's expression in the given kind; result, when given, receives what
// the evaluation found (marked failed when the argument is damaged; untouched-empty for null d).
int64_t EvalArgInt(const ArgDescriptor* d, ExprResult* result = nullptr);
double EvalArgReal(const ArgDescriptor* d, ExprResult* result = nullptr);
// An evaluation that failed with a fatal report: the command must end at once.
inline bool FatalEvaluation(const ExprResult& found) { return found.failed && QuitRequested(); }

// An instruction's own descriptor evaluated in evaluator kind `kind` (checked by the caller):
// from its decoded items when it has them, else from bytes, which the caller gets first with
// DescriptorBytes (null for a decoded descriptor; null after a damage report otherwise).
inline const uint8_t* DescriptorBytes(const ArgDescriptor& d) { return d.decoded ? nullptr : ExpressionBytes(d); }
inline bool DescriptorReadable(const ArgDescriptor& d, const uint8_t* bytes) { return d.decoded || bytes; }
inline int64_t EvalDescriptorInt(const ArgDescriptor& d, const uint8_t* bytes, int kind, ExprResult* found) {
    return d.decoded ? EvalItemsInt(d.items, d.itemCount, kind, found) : INT_EXPR_EVALUATORS[kind](bytes, d.length, found);
}
inline double EvalDescriptorNumber(const ArgDescriptor& d, const uint8_t* bytes, int kind, ExprResult* found) {
    return d.decoded ? EvalItemsNumber(d.items, d.itemCount, kind, found)
                     : NUM_EXPR_EVALUATORS[kind](bytes, d.length, found);
}
// The evaluation of a value assigned to a real variable (real arithmetic in every kind).
inline double EvalDescriptorRealTarget(const ArgDescriptor& d, const uint8_t* bytes, int kind, ExprResult* found) {
    return d.decoded ? EvalItemsReal(d.items, d.itemCount, found) : FLOAT_TARGET_EVALUATORS[kind](bytes, d.length, found);
}
inline size_t EvalDescriptorString(std::string* out, const ArgDescriptor& d, const uint8_t* bytes, int kind,
                                   ExprResult* found) {
    return d.decoded ? EvalItemsString(out, d.items, d.itemCount, kind, found)
                     : STR_EXPR_EVALUATORS[kind](out, bytes, d.length, found);
}

// Handlers of this unit.
int32_t CmdNoOp(CommandCall& call);
int32_t CmdArgsOnly(CommandCall& call);
int32_t CmdEngineSwitches(CommandCall& call);
int32_t CmdNotBuiltYet(CommandCall& call);

// The interpreter's own handlers (flow, tasks, waiting, assignment and declarations).
int32_t CmdGoto(CommandCall& call);
int32_t CmdGosub(CommandCall& call);
int32_t CmdIf(CommandCall& call);
int32_t CmdElse(CommandCall& call);
int32_t CmdElseIf(CommandCall& call);
int32_t CmdIfExit(CommandCall& call);
int32_t CmdIfRepeat(CommandCall& call);
int32_t CmdEndIf(CommandCall& call);
int32_t CmdLabelExists(CommandCall& call);
int32_t CmdLoop(CommandCall& call);
int32_t CmdBreak(CommandCall& call);
int32_t CmdContinue(CommandCall& call);
int32_t CmdLoopEnd(CommandCall& call);
int32_t CmdReturn(CommandCall& call);
int32_t CmdScriptListQuery(CommandCall& call);
int32_t CmdTaskStart(CommandCall& call);
int32_t CmdTaskEnd(CommandCall& call);
int32_t CmdTaskQuery(CommandCall& call);
int32_t CmdWait(CommandCall& call);
int32_t CmdLet(CommandCall& call);
int32_t CmdDeclareInt(CommandCall& call);
int32_t CmdDeclareFloat(CommandCall& call);
int32_t CmdDeclareString(CommandCall& call);

// Start-up entry points the core calls by these names (InitTablesOnce): they fill the
// evaluator, opcode and assignment tables (all through InitScriptTables).
void InitExpressionEvaluatorTables();
void RegisterVariableStores();
