// Flow control: GOTO, GOSUB and RETURN, the IF family and the LOOP family. The compiler stores
// block positions in the instructions; these handlers jump to them and keep the task's IF,
// call and LOOP stacks, refusing a 64th level and any jump outside the body.
#include <cstring>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "script/dispatch.h"
#include "script/expression.h"
#include "script/project_files.h"
#include "script/quick_instructions.h"
#include "script/variables.h"

constexpr int STACK_LIMIT = TASK_STACK_SIZE;

static int Damaged() {
    ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
    return -1;
}

static int TooDeep(int code) {
    ReportScriptErrorFmt(ERR_BLOCK_TOO_DEEP, 1, CommandName(code), CommandName(code), STACK_LIMIT);
    return -1;
}

static int Outside(int own, int block) {
    ReportScriptErrorFmt(ERR_BLOCK_OUTSIDE, 1, CommandName(own), CommandName(own), CommandName(block));
    return -1;
}

// Moves the running task to label index; loads the label's body when it lies in another file.
int JumpToLabel(int32_t index) {
    if (index < 0 || size_t(index) >= g_project.labels.size()) return Damaged();
    const LabelRecord& l = g_project.labels[size_t(index)];
    ScriptTask* t = g_script.curTask;
    if (l.scriptFile != t->scriptFile || !t->body) {
        if (BindTaskToScriptBody(t, l.scriptFile) != 0) return -1;
    }
    return JumpTo(l.instruction);
}

// The label a GOTO/GOSUB descriptor names: pre-resolved, or looked up from its text.
static int32_t LabelOf(const ArgDescriptor& d, const std::string* text) {
    if (d.label >= 0) return d.label;
    std::string evaluated;
    if (!text) {
        if (!ValidEvalKind(EVAL_KIND_STRING)) return -1;
        const uint8_t* p = ExpressionBytes(d);
        if (!p) return -2;
        ExprResult found;
        EvalExprString(&evaluated, p, d.length, &found);
        if (FatalEvaluation(found)) return -2;
        text = &evaluated;
    }
    const int32_t i = FindLabel(text->data(), text->size());
    if (i < 0) {
        ReportScriptErrorFmt(ERR_LABEL_MISSING, 1, text->c_str());
        return -2;
    }
    return i;
}

// Evaluates a condition descriptor in its kind; false with *failed set after a fatal report.
static int64_t Condition(const ArgDescriptor& d, bool* failed) {
    *failed = false;
    if (!ValidEvalKind(d.kind)) {
        Damaged();
        *failed = true;
        return 0;
    }
    const uint8_t* p = DescriptorBytes(d);
    if (!DescriptorReadable(d, p)) {
        *failed = true;
        return 0;
    }
    ExprResult found;
    const int64_t v = EvalDescriptorInt(d, p, d.kind, &found);
    if (FatalEvaluation(found)) *failed = true;
    return v;
}

int32_t CmdGoto(CommandCall& call) {
    int n = 0;
    const ArgDescriptor* d = CurrentDescriptors(&n);
    if (n < 1) return Damaged();
    const int32_t index = LabelOf(d[0], nullptr);
    if (index < 0) return -1;
    ScriptTask* t = g_script.curTask;
    const LabelRecord& l = g_project.labels[size_t(index)];
    int ifDepth = l.ifDepth, loopDepth = l.loopDepth;
    if (t->callDepth > 0) {
        CallFrame* f = TaskFrame(t, t->callDepth - 1);
        if (!f) return -1;
        ifDepth += f->ifDepth;
        loopDepth += f->loopDepth;
    }
    if (ifDepth >= STACK_LIMIT) return TooDeep(CMD_IF);
    if (loopDepth >= STACK_LIMIT) return TooDeep(CMD_LOOP);
    // A jump into a block enters levels that no IF or LOOP of this run filled; what earlier
    // blocks left there would send ELSE, BREAK or LOOP-END back into those blocks. Emptied,
    // a LOOP-END leaves the block and ELSE or BREAK is reported.
    for (int k = t->ifDepth < 0 ? 0 : t->ifDepth; k < ifDepth; k++) t->ifs[k] = IfRecord{};
    for (int k = t->loopDepth < 0 ? 0 : t->loopDepth; k < loopDepth; k++) t->loops[k] = LoopRecord{};
    t->ifDepth = ifDepth;
    t->loopDepth = loopDepth;
    return JumpToLabel(index);
}

// Fills values i = 1..count from the present ids (int at intBase + i, real at realBase + i,
// string at strBase + i).
static void TakeValues(const CommandCall& call, CallValues* v, int count, int intBase, int realBase, int strBase) {
    for (int i = 1; i <= count; i++) {
        if (call.Present(intBase + i)) {
            v->ints[i - 1] = call.Int(intBase + i);
        } else if (call.Present(realBase + i)) {
            const ArgDescriptor* d = call.Raw(realBase + i);
            const uint8_t* p = ExpressionBytes(*d);
            v->reals[i - 1] = p ? EvalExprReal(p, d->length) : 0.0;
        } else if (call.Present(strBase + i)) {
            v->strings[i - 1] = call.Text(strBase + i);
        } else {
            v->ints[i - 1] = 0;
            v->reals[i - 1] = 0;
            v->strings[i - 1].clear();
            v->given[i - 1] = 0;
            continue;
        }
        v->given[i - 1] = 1;
    }
}

int32_t CmdGosub(CommandCall& call) {
    if (EvaluateCallArgs(call, CMD_GOSUB) < 0) return -1;
    ScriptTask* t = g_script.curTask;
    const int d = t->callDepth;
    if (d + 1 >= STACK_LIMIT) return TooDeep(CMD_GOSUB);
    const int count = t->body->perCounts[size_t(g_script.curCommandPos)];
    if (count > TASK_PARAM_COUNT) return Damaged();
    CallFrame* callee = TaskFrame(t, d + 1);
    CallFrame* caller = TaskFrame(t, d);
    if (!callee || !caller) return -1;
    callee->params.count = uint8_t(count);
    const bool onlyLabel = call.args.count == 1 && call.Present(0);
    if (!onlyLabel) TakeValues(call, &callee->params, count, 0, 16, 32);
    if (!call.Present(0)) return Damaged();
    const std::string label = call.Text(0);
    const int32_t index = LabelOf(*call.Raw(0), &label);
    if (index < 0) return -1;
    caller->returnPos = t->pc;
    caller->scriptFile = t->scriptFile;
    caller->line = t->body->lines[size_t(g_script.curCommandPos)];
    caller->ifDepth = t->ifDepth;
    caller->loopDepth = t->loopDepth;
    t->callDepth = d + 1;
    return JumpToLabel(index);
}

int32_t CmdReturn(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_RETURN)) return -1;
    ScriptTask* t = g_script.curTask;
    const int D = t->callDepth;
    if (D <= 0) {
        if (t->isSystem) return Outside(CMD_RETURN, CMD_GOSUB);
        EndTaskNode(g_script.curTaskNode);
        return -1;
    }
    const int count = t->body->perCounts[size_t(g_script.curCommandPos)];
    if (count > TASK_PARAM_COUNT) return Damaged();
    CallFrame* c = TaskFrame(t, D - 1);
    if (!c) return -1;
    c->returned.count = uint8_t(count);
    if (call.args.count > 0) TakeValues(call, &c->returned, count, -1, 15, 31);
    t->callDepth = D - 1;
    if (c->scriptFile != t->scriptFile || !t->body) {
        if (BindTaskToScriptBody(t, c->scriptFile) != 0) return -1;
    }
    return JumpTo(c->returnPos);
}

int32_t CmdIf(CommandCall& call) {
    int n = 0;
    const ArgDescriptor* d = CurrentDescriptors(&n);
    if (n < 3) return Damaged();
    ScriptTask* t = g_script.curTask;
    const int k = t->ifDepth;
    if (k < 0 || k >= STACK_LIMIT) return Damaged();
    IfRecord& r = t->ifs[k];
    r.ifPos = g_script.curCommandPos;
    r.loopDepth = t->loopDepth;
    r.endPos = int32_t(d[2].length);
    if (k + 1 >= STACK_LIMIT) return TooDeep(CMD_IF);
    t->ifDepth = k + 1;
    bool failed;
    if (Condition(d[0], &failed) != 0 || failed) return failed ? -1 : 0;
    return JumpTo(d[1].length ? int64_t(d[1].length) : int64_t(r.endPos)) ? -1 : 0;
}

// An IF whose condition is integer arithmetic on constants and user variables and whose false
// branch lies inside the body (checked at load). It does what CmdIf does; when the false
// branch lands on a plain END-IF, that END-IF's work (closing the level just opened) is done
// here and the task goes on after it. Everything CmdIf could report (a level too deep, a
// variable that is no integer variable now, a call for another task) goes to CmdIf first.
int32_t CmdIfPlainCondition(CommandCall& call) {
    ScriptTask* t = call.task;
    const QuickOperands& q = *call.quick;
    const int k = t->ifDepth;
    int64_t condition;
    if (t != g_script.curTask || k < 0 || k + 1 >= STACK_LIMIT || !g_exprVariablesOn ||
        !EvalQuickInt(q.items, q.itemCount, &condition))
        return CmdIf(call);
    IfRecord& r = t->ifs[k];
    r.ifPos = call.position;
    r.loopDepth = t->loopDepth;
    if (condition != 0) {
        r.endPos = q.endPos;
        t->ifDepth = k + 1;
        return 0;
    }
    if (q.skipEndIf) {
        r.endPos = 0;
        t->pc = q.falseTarget + 1;
        return 0;
    }
    r.endPos = q.endPos;
    t->ifDepth = k + 1;
    t->pc = q.falseTarget;
    return 0;
}

int32_t CmdElseIf(CommandCall& call) {
    ScriptTask* t = g_script.curTask;
    if (t->ifDepth <= 0) return Outside(CMD_ELSEIF, CMD_IF);
    if (t->ifDepth > STACK_LIMIT) return Damaged();
    int n = 0;
    const ArgDescriptor* d = CurrentDescriptors(&n);
    if (n == 0) return 0;
    if (n < 2) return Damaged();
    bool failed;
    if (Condition(d[0], &failed) != 0 || failed) return failed ? -1 : 0;
    if (d[1].length) return JumpTo(int64_t(d[1].length)) ? -1 : 0;
    if (t->ifs[t->ifDepth - 1].endPos == 0) return Outside(CMD_ELSEIF, CMD_IF);
    return JumpTo(t->ifs[t->ifDepth - 1].endPos) ? -1 : 0;
}

int32_t CmdElse(CommandCall& call) {
    ScriptTask* t = g_script.curTask;
    if (t->ifDepth <= 0) return Outside(CMD_ELSE, CMD_IF);
    if (t->ifDepth > STACK_LIMIT) return Damaged();
    // An END-IF always follows its IF, so an end of 0 marks a level entered by a jump.
    if (t->ifs[t->ifDepth - 1].endPos == 0) return Outside(CMD_ELSE, CMD_IF);
    return JumpTo(t->ifs[t->ifDepth - 1].endPos) ? -1 : 0;
}

int32_t CmdEndIf(CommandCall& call) {
    ScriptTask* t = g_script.curTask;
    if (t->ifDepth <= 0) return Outside(CMD_END_IF, CMD_IF);
    if (t->ifDepth > STACK_LIMIT) return Damaged();
    t->ifDepth--;
    t->ifs[t->ifDepth].endPos = 0;
    return 0;
}

// The level count of IF-exit, IF-repeat, BREAK and CONTINUE: argument 0, else 1.
static int LevelCount(const CommandCall& call) { return call.Present(0) ? int32_t(uint32_t(uint64_t(call.Int(0)))) : 1; }

static int32_t LeaveIf(CommandCall& call, int code, bool repeat) {
    if (EvaluateCommandArgs(call, code)) return -1;
    const int n = LevelCount(call);
    if (n <= 0) return 0;
    ScriptTask* t = g_script.curTask;
    if (n > t->ifDepth) return Outside(code, CMD_IF);
    if (t->ifDepth > STACK_LIMIT) return Damaged();
    const int k = t->ifDepth - n;
    const IfRecord& r = t->ifs[k];
    if (r.endPos == 0) return Outside(code, CMD_IF);
    t->ifDepth = repeat ? k : k + 1;
    t->loopDepth = r.loopDepth;
    return JumpTo(repeat ? r.ifPos : r.endPos) ? -1 : 0;
}

int32_t CmdIfExit(CommandCall& call) { return LeaveIf(call, CMD_IF_EXIT, false); }
int32_t CmdIfRepeat(CommandCall& call) { return LeaveIf(call, CMD_IF_REPEAT, true); }

int32_t CmdLoop(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_LOOP)) return -1;
    if (call.args.count < 2) return Damaged();
    ScriptTask* t = g_script.curTask;
    const int k = t->loopDepth;
    if (k < 0 || k >= STACK_LIMIT) return Damaged();
    LoopRecord& r = t->loops[k];
    r.start = t->pc;
    r.ifDepth = t->ifDepth;
    r.end = int32_t(call.args.lengths[2]);
    const int64_t c = call.args.values[1];
    r.counter = 1;
    r.limit = c;
    if (k + 1 >= STACK_LIMIT) return TooDeep(CMD_LOOP);
    t->loopDepth = k + 1;
    if (c == 0) {
        r.counter = r.limit = 0;
        return JumpTo(r.end) ? -1 : 0;
    }
    return 0;
}

int32_t CmdLoopEnd(CommandCall& call) {
    ScriptTask* t = g_script.curTask;
    if (t->loopDepth <= 0) {
        ReportScriptError(ERR_LOOP_END_ALONE, 1);
        return -1;
    }
    if (t->loopDepth > STACK_LIMIT) return Damaged();
    LoopRecord& r = t->loops[t->loopDepth - 1];
    if (r.limit != -1 && r.counter >= r.limit) {
        t->loopDepth--;
        r.counter = r.limit = 0;
        r.start = 0;
        return 0;
    }
    r.counter = int64_t(uint64_t(r.counter) + 1);
    t->ifDepth = r.ifDepth;
    return JumpTo(r.start) ? -1 : 0;
}

static int32_t LeaveLoop(CommandCall& call, int code, bool isBreak) {
    if (EvaluateCommandArgs(call, code)) return -1;
    const int n = LevelCount(call);
    if (n <= 0) return 0;
    ScriptTask* t = g_script.curTask;
    if (n > t->loopDepth) return Outside(code, CMD_LOOP);
    if (t->loopDepth > STACK_LIMIT) return Damaged();
    const int k = t->loopDepth - n;
    LoopRecord& r = t->loops[k];
    if (r.end == 0) return Outside(code, CMD_LOOP);
    t->loopDepth = k + 1;
    t->ifDepth = r.ifDepth;
    if (isBreak) r.counter = r.limit = 0;
    return JumpTo(r.end) ? -1 : 0;
}

int32_t CmdBreak(CommandCall& call) { return LeaveLoop(call, CMD_BREAK, true); }
int32_t CmdContinue(CommandCall& call) { return LeaveLoop(call, CMD_CONTINUE, false); }

int32_t CmdLabelExists(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_LABEL_EXISTS)) return -1;
    if (!call.Present(2)) return 0;
    const std::string text = call.Text(0);
    const bool found = FindLabel(text.data(), text.size()) >= 0;
    VariableRecord* rec = FindVariable(call.Variable(1));
    if (!rec) return 0;
    if (rec->type == VAR_TYPE_INT) StoreIntElement(call.Variable(1), call.Element(1), found ? 1 : 0);
    else if (rec->type == VAR_TYPE_REAL) StoreFloatElement(call.Variable(1), call.Element(1), found ? 1.0 : 0.0);
    else ReportScriptError(ERR_VAR_WRONG_KIND, 1);
    return 0;
}
