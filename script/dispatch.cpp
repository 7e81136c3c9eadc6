// Command dispatch: handler registration and binding, argument evaluation into CommandArgs
// with the command list's range checks, and the commands that only evaluate their arguments.
// Every id, kind and expression of a descriptor is checked before it indexes anything.
#include "script/dispatch.h"

#include <cstring>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "platform/clock.h"
#include "script/expression.h"
#include "script/project_files.h"
#include "script/variables.h"

CommandHandler g_commandHandlers[COMMAND_SLOT_COUNT];

// Handlers supplied through RegisterCommandHandler. A null entry lets the built-in handler of that
// code apply.
static CommandHandler registered[COMMAND_SLOT_COUNT];
static CommandHandler builtin[COMMAND_SLOT_COUNT];
// One flag per command code, so that an unbuilt command inside a loop is reported once and not on
// every pass.
static uint8_t notBuiltReported[256];

// Only records the handler. The last registration for a code wins, and passing null withdraws it,
// so the next bind falls back to the built-in one.
bool RegisterCommandHandler(int code, CommandHandler fn) {
    if (code < 0 || code >= COMMAND_SLOT_COUNT) return false;
    registered[code] = fn;
    return true;
}

// Null means either a code out of range or no registration. Built-in handlers are not considered.
CommandHandler RegisteredCommandHandler(int code) {
    return code >= 0 && code < COMMAND_SLOT_COUNT ? registered[code] : nullptr;
}

void ResetNotBuiltReports() { std::memset(notBuiltReported, 0, sizeof notBuiltReported); }

// May be run again at any time, as it recomputes every slot from the two source tables. Afterwards
// no slot is null, so a valid code can be called without a test.
void BindCommandHandlers() {
    const auto& catalog = CommandCatalog();
    for (int i = 0; i < COMMAND_SLOT_COUNT; i++) {
        CommandHandler h = registered[i] ? registered[i] : builtin[i];
        // The catalogue name decides the fallback: code 17 has no row and gets CmdUnknown, while a
        // named command with no handler gets CmdNotBuiltYet.
        if (!h) h = catalog[size_t(i)].name.empty() ? CmdUnknown : CmdNotBuiltYet;
        g_commandHandlers[i] = h;
    }
}

// ---- Argument evaluation -------------------------------------------------------------------

namespace {

struct CheckRange {
    int64_t min, max;
};
// Kinds 3 to 23 (inclusive ranges on the low 32 bits, signed).
const CheckRange RANGES[24] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {0, 4}, {0, 8}, {1, 8}, {0, 15}, {0, 18},
    {0, 256}, {1, 256}, {0, 512}, {0, 1024}, {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192},
    {1, 8192}, {16, 8192}, {128, 8192},
};

// Returns the failure value of EvaluateArgs, so a check can report and leave in one statement.
int Damaged() {
    ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
    return 1;
}

// Applies check kind to v; 0 when accepted, 1 after a report.
int CheckArgument(int check, int64_t v, const char* cmd, const char* arg) {
    // Kinds 3 to 27 look only at this half of the value: 4294967297 counts as 1, and 4294967295
    // counts as -1. Reports still show the full value.
    const int32_t low = int32_t(uint32_t(uint64_t(v)));
    switch (check) {
    case 0: return 0;
    case 1:
    case 2: {
        // These two kinds have no upper limit and compare all 64 bits.
        const int64_t min = check == 1 ? 0 : 1;
        if (v >= min) return 0;
        ReportScriptErrorFmt(ERR_ARG_MIN, 1, cmd, arg, v, min);
        return 1;
    }
    // Differs from kind 25 only in also accepting -1.
    case 24:
        if (low >= -1 && low <= 0xFFFFFF) return 0;
        ReportScriptErrorFmt(ERR_ARG_COLOR, 1, cmd, arg, v);
        return 1;
    case 25:
        if (low >= 0 && low <= 0xFFFFFF) return 0;
        ReportScriptErrorFmt(ERR_ARG_COLOR0, 1, cmd, arg, v);
        return 1;
    case 26:
    case 27: {
        // The limit is the last pixel position, so a project width of 640 allows 0 to 639. It is
        // read from the settings at each check.
        const int64_t max = (check == 26 ? ProjectSettingsView().width : ProjectSettingsView().height) - 1;
        if (low >= 0 && low <= max) return 0;
        ReportScriptErrorFmt(ERR_ARG_RANGE, 1, cmd, arg, v, int64_t(0), max);
        return 1;
    }
    case 28:
        // Compares the full value, so 4294967297 is refused here although its low half is 1.
        if (v < 0) {
            ReportScriptErrorFmt(ERR_ARG_NEGATIVE, 1, cmd, arg, v);
            return 1;
        }
        if (v > 3) {
            ReportScriptErrorFmt(ERR_ARG_ABOVE3, 1, cmd, arg, v, 3);
            return 1;
        }
        return 0;
    default:
        if (check < 3 || check > 23) return 0;  // the loader refuses kinds above 28
        // Kind 12, for example, is the range 0 to 256: 256 passes and 257 is reported.
        if (low >= RANGES[check].min && low <= RANGES[check].max) return 0;
        ReportScriptErrorFmt(ERR_ARG_RANGE, 1, cmd, arg, v, RANGES[check].min, RANGES[check].max);
        return 1;
    }
}

// Handles the descriptors in instruction order and stops at the first failure, returning 1 with
// call.args only partly filled. Slots count from 1, and map leads from an argument id to its slot.
int EvaluateArgs(CommandCall& call, int code, bool callArgs) {
    CommandArgs& a = call.args;
    // Clears what the previous command left behind. Because slots start at 1, a 0 in map means
    // that the id was not supplied.
    std::memset(a.map, 0, sizeof a.map);
    a.count = 0;
    int n = 0;
    const ArgDescriptor* descs = InstructionDescriptors(call.task, call.position, &n);
    // Has to come before the loop, which writes one slot per descriptor into the argument arrays.
    if (n > CMD_ARGS_MAX) return Damaged();
    // A code outside the loaded list is accepted when the instruction has no arguments, and count
    // then stays 0.
    if (code < 0 || size_t(code) >= g_project.commandList.size()) return n ? Damaged() : 0;
    const LoadedCommand& cmd = g_project.commandList[size_t(code)];
    a.count = n;
    for (int i = 1; i <= n; i++) {
        const ArgDescriptor& d = descs[i - 1];
        // The second test depends on the command: with two argument types loaded, id 2 is refused
        // although it is below 100.
        if (d.id >= COMMAND_ARG_ID_LIMIT || d.id >= cmd.argTypes.size()) return Damaged();
        a.ids[i] = d.id;
        a.kinds[i] = d.kind;
        a.operators[i] = d.op;
        a.lengths[i] = d.length;
        a.offsets[i] = d.offset;
        // Points at the descriptor itself, so it is valid only while the instruction's descriptors
        // stay in place.
        a.descs[i] = &d;
        a.values[i] = 0;
        // The default for arguments that name no variable. Raw arguments keep it, since their
        // expression is not run here.
        a.variables[i] = -1;
        a.elements[i] = 0;
        a.varFlags[i] = 0;
        a.raw[i] = nullptr;
        a.texts[i].clear();
        // If an id occurs twice, both descriptors are evaluated but the map keeps the later one.
        a.map[d.id] = uint8_t(i);
        const uint8_t type = cmd.argTypes[d.id];
        if (type == ARG_TYPE_RAW) {
            const ScriptBody* b = call.task->body;
            // The sum is made in 64 bits so it cannot wrap: 0xFFFFFFF0 plus 0x20 stays above the
            // size instead of becoming 0x10. When the range does not fit, the pointer stays null
            // and nothing is reported here.
            if (uint64_t(d.offset) + d.length <= b->exprSize) a.raw[i] = b->exprBase + d.offset;
        } else {
            // For call arguments, a parameter declared as a string is evaluated as text whatever
            // kind the descriptor carries.
            const int kind = (callArgs && type == ARG_TYPE_STRING) ? EVAL_KIND_STRING : d.kind;
            if (!ValidEvalKind(kind)) return Damaged();
            const uint8_t* p = DescriptorBytes(d);
            if (!DescriptorReadable(d, p)) return 1;
            ExprResult found;
            if (type == ARG_TYPE_NUMBER) a.values[i] = EvalDescriptorInt(d, p, kind, &found);
            else EvalDescriptorString(&a.texts[i], d, p, kind, &found);
            // Keeps the last variable the expression touched besides its value, so one argument
            // can serve as input or as the place for a result.
            a.variables[i] = found.lastVar;
            a.elements[i] = int32_t(uint32_t(uint64_t(found.lastElement)));
            a.varFlags[i] = found.varRefSeen ? 1 : 0;
            // A fatal report inside the expression ends the command here.
            if (FatalEvaluation(found)) return 1;
        }
        const char* argName = d.id < cmd.argNames.size() ? cmd.argNames[d.id].c_str() : "";
        // Runs for strings and raw arguments too, whose value is still 0, so their check kind
        // tests 0 and not their content.
        if (CheckArgument(cmd.argChecks[d.id], a.values[i], cmd.name.c_str(), argName)) return 1;
    }
    return 0;
}

}  // namespace

// Passes the 1 of a failure through, so handlers test for nonzero and return -1 themselves.
int32_t EvaluateCommandArgs(CommandCall& call, int code) { return EvaluateArgs(call, code, false); }
// Already gives -1 on failure, the value a handler returns.
int32_t EvaluateCallArgs(CommandCall& call, int code) { return EvaluateArgs(call, code, true) ? -1 : 0; }

// Whether a raw argument's expression can run; false after a report (result marked failed).
// *bytes receives its bytes when it runs from them.
static bool RawExpression(const ArgDescriptor* d, ExprResult* result, const uint8_t** bytes) {
    if (result) *result = ExprResult{};
    *bytes = nullptr;
    // A missing argument is no error: nothing is reported and the result is not marked failed.
    if (!d) return false;
    bool readable = false;
    if (!ValidEvalKind(d->kind)) Damaged();
    else readable = DescriptorReadable(*d, *bytes = DescriptorBytes(*d));
    // Lets the caller tell a failure from an expression whose value really is 0, as both make the
    // two functions below return 0.
    if (!readable && result) result->failed = true;
    return readable;
}

int64_t EvalArgInt(const ArgDescriptor* d, ExprResult* result) {
    const uint8_t* p;
    return RawExpression(d, result, &p) ? EvalDescriptorInt(*d, p, d->kind, result) : 0;
}

double EvalArgReal(const ArgDescriptor* d, ExprResult* result) {
    const uint8_t* p;
    return RawExpression(d, result, &p) ? EvalDescriptorNumber(*d, p, d->kind, result) : 0;
}

// ---- Results ------------------------------------------------------------------------------------

int CommandCall::StoreInt(int id, int64_t value) const {
    VariableRecord* rec = FindVariable(Variable(id));
    if (!rec) return 0;
    // Integer and real variables are both accepted; only a string variable is refused.
    if (rec->type == VAR_TYPE_STRING) {
        ReportScriptError(ERR_VAR_WRONG_KIND, 1);
        return -1;
    }
    StoreIntElement(Variable(id), Element(id), value);
    return 0;
}

int CommandCall::StoreReal(int id, double value) const {
    VariableRecord* rec = FindVariable(Variable(id));
    // An argument that names no variable counts as success, and the value is dropped.
    if (!rec) return 0;
    if (rec->type == VAR_TYPE_STRING) {
        ReportScriptError(ERR_VAR_WRONG_KIND, 1);
        return -1;
    }
    StoreFloatElement(Variable(id), Element(id), value);
    return 0;
}

// The reverse of the numeric stores: any variable that is not a string is reported and left
// unchanged.
int CommandCall::StoreString(int id, const char* text, size_t length) const {
    VariableRecord* rec = FindVariable(Variable(id));
    if (!rec) return 0;
    if (rec->type != VAR_TYPE_STRING) {
        ReportScriptError(ERR_VAR_WRONG_KIND, 1);
        return -1;
    }
    SetStringElement(Variable(id), Element(id), text, length);
    return 0;
}

const char* CommandCall::Name() const { return CommandName(code); }

// ---- Handlers of this unit ------------------------------------------------------------------------

int32_t CmdNoOp(CommandCall&) { return 0; }

// The arguments are still evaluated and range-checked, so mistakes in them are reported although
// nothing uses the values.
int32_t CmdArgsOnly(CommandCall& call) { return EvaluateCommandArgs(call, call.code) ? -1 : 0; }

int32_t CmdEngineSwitches(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_ENGINE_SWITCHES)) return -1;
    // Ids 0 and 1 are evaluated but not stored. Id 2 sets entry 1 and id 99 sets entry 98, while
    // switches not supplied keep their value.
    for (int k = 2; k < COMMAND_ARG_ID_LIMIT; k++)
        if (call.Present(k)) g_script.engineSwitches[k - 1] = uint8_t(call.Int(k));
    return 0;
}

// Returns 0 after valid arguments, so the script carries on past the command.
int32_t CmdNotBuiltYet(CommandCall& call) {
    const int code = call.code;
    if (EvaluateCommandArgs(call, code)) return -1;
    if (code >= 0 && !notBuiltReported[code]) {
        notBuiltReported[code] = 1;
        ReportScriptErrorFmt(ERR_COMMAND_NOT_BUILT, 0, CommandName(code));
    }
    return 0;
}

// ---- One-time tables ------------------------------------------------------------------------------

void InitExpressionEvaluatorTables() { InitScriptTables(); }

void InitScriptTables() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a call made from within the steps below returns at once.
    done = true;
    BuildScriptKey();
    InitPathCharFlags();
    RegisterOperatorHandlers(1);
    // CmdLet calls through the table filled here, so this must happen before any script runs.
    RegisterVariableStores();
    // All switches start as on; scripts change them through CmdEngineSwitches.
    std::memset(g_script.engineSwitches, 1, sizeof g_script.engineSwitches);
    for (uint32_t& start : g_script.timerStart) start = PlatformTimeMs();
    RegisterTreePayloadConstructor(TREE_TASKS, AttachTaskTreePayload);

    for (int code : {CMD_ARGS_ONLY_0, CMD_ARGS_ONLY_7, CMD_ARGS_ONLY_16, CMD_ARGS_ONLY_67, CMD_ARGS_ONLY_68,
                     CMD_ARGS_ONLY_69, CMD_ARGS_ONLY_74, CMD_ARGS_ONLY_86, CMD_ARGS_ONLY_99})
        builtin[code] = CmdArgsOnly;
    // Unlike the group above, these do not evaluate their arguments at all.
    for (int code : {CMD_NO_OP_9, CMD_NO_OP_52, CMD_NO_OP_75, CMD_NO_OP_78, CMD_NO_OP_80, CMD_NO_OP_81, CMD_NO_OP_82})
        builtin[code] = CmdNoOp;
    builtin[CMD_ELSEIF] = CmdElseIf;
    builtin[CMD_ENGINE_SWITCHES] = CmdEngineSwitches;
    builtin[CMD_DECLARE_FLOAT] = CmdDeclareFloat;
    builtin[CMD_GOTO] = CmdGoto;
    builtin[CMD_GOSUB] = CmdGosub;
    builtin[CMD_IF] = CmdIf;
    builtin[CMD_ELSE] = CmdElse;
    builtin[CMD_IF_EXIT] = CmdIfExit;
    builtin[CMD_IF_REPEAT] = CmdIfRepeat;
    builtin[CMD_END_IF] = CmdEndIf;
    builtin[CMD_DECLARE_INT] = CmdDeclareInt;
    builtin[CMD_LABEL_EXISTS] = CmdLabelExists;
    builtin[CMD_LET] = CmdLet;
    builtin[CMD_LOOP] = CmdLoop;
    builtin[CMD_BREAK] = CmdBreak;
    builtin[CMD_CONTINUE] = CmdContinue;
    builtin[CMD_LOOP_END] = CmdLoopEnd;
    builtin[CMD_RETURN] = CmdReturn;
    builtin[CMD_DECLARE_STRING] = CmdDeclareString;
    builtin[CMD_SCRIPT_LIST_QUERY] = CmdScriptListQuery;
    builtin[CMD_TASK_START] = CmdTaskStart;
    builtin[CMD_TASK_END] = CmdTaskEnd;
    builtin[CMD_TASK_QUERY] = CmdTaskQuery;
    builtin[CMD_WAIT] = CmdWait;
    // Must stay last, because it copies the entries set above. Handlers registered before this
    // point take precedence over them.
    BindCommandHandlers();
}
