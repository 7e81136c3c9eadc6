// The assignment command with its eighteen numeric routines, string set and append, and the
// three declaration commands that give a variable its type and shape.
#include <cstring>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "script/dispatch.h"
#include "script/expression.h"
#include "script/project_files.h"
#include "script/quick_instructions.h"
#include "script/script_task.h"
#include "script/variables.h"

constexpr int ASSIGN_OP_COUNT = 9;  // = += -= *= /= %= &= |= ^=

using VarAssignFn = void (*)(int32_t var, int32_t index, int64_t iv, double dv);
static VarAssignFn varAssignOps[2 * ASSIGN_OP_COUNT];

namespace {

int64_t* IntSlot(int32_t v, int32_t i) {
    VariableRecord* rec = FindVariable(v);
    if (!rec || rec->type != VAR_TYPE_INT || i < 0 || i >= rec->count || size_t(i) >= rec->ints.size()) return nullptr;
    return &rec->ints[size_t(i)];
}
double* RealSlot(int32_t v, int32_t i) {
    VariableRecord* rec = FindVariable(v);
    if (!rec || rec->type != VAR_TYPE_REAL || i < 0 || i >= rec->count || size_t(i) >= rec->reals.size()) return nullptr;
    return &rec->reals[size_t(i)];
}

template <class F>
void IntOp(int32_t v, int32_t i, int64_t x, F f) {
    if (int64_t* p = IntSlot(v, i)) *p = f(*p, x);
}
template <class F>
void RealOp(int32_t v, int32_t i, double x, F f) {
    if (double* p = RealSlot(v, i)) *p = f(*p, x);
}

int64_t U(int64_t a, int64_t b, int op) {
    const uint64_t x = uint64_t(a), y = uint64_t(b);
    switch (op) {
    case 1: return int64_t(x + y);
    case 2: return int64_t(x - y);
    default: return int64_t(x * y);
    }
}
int64_t Div(int64_t a, int64_t b) { return b == 0 ? a : b == -1 ? int64_t(0 - uint64_t(a)) : a / b; }
int64_t Mod(int64_t a, int64_t b) { return b == 0 ? a : b == -1 ? 0 : a % b; }

void VarIntAssign(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, [](int64_t, int64_t b) { return b; }); }
void VarIntAdd(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, [](int64_t a, int64_t b) { return U(a, b, 1); }); }
void VarIntSub(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, [](int64_t a, int64_t b) { return U(a, b, 2); }); }
void VarIntMul(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, [](int64_t a, int64_t b) { return U(a, b, 3); }); }
void VarIntDiv(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, Div); }
void VarIntMod(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, Mod); }
void VarIntAnd(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, [](int64_t a, int64_t b) { return a & b; }); }
void VarIntOr(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, [](int64_t a, int64_t b) { return a | b; }); }
void VarIntXor(int32_t v, int32_t i, int64_t x, double) { IntOp(v, i, x, [](int64_t a, int64_t b) { return a ^ b; }); }

void VarRealAssign(int32_t v, int32_t i, int64_t, double x) { RealOp(v, i, x, [](double, double b) { return b; }); }
void VarRealAdd(int32_t v, int32_t i, int64_t, double x) { RealOp(v, i, x, [](double a, double b) { return a + b; }); }
void VarRealSub(int32_t v, int32_t i, int64_t, double x) { RealOp(v, i, x, [](double a, double b) { return a - b; }); }
void VarRealMul(int32_t v, int32_t i, int64_t, double x) { RealOp(v, i, x, [](double a, double b) { return a * b; }); }
void VarRealDiv(int32_t v, int32_t i, int64_t, double x) {
    RealOp(v, i, x, [](double a, double b) { return b == 0.0 ? a : a / b; });
}
// The integer-only operators work on both values truncated toward zero.
template <class F>
void RealAsInt(int32_t v, int32_t i, double x, F f) {
    RealOp(v, i, x, [f](double a, double b) { return f(a, TruncToInt64(a), TruncToInt64(b)); });
}
void VarRealMod(int32_t v, int32_t i, int64_t, double x) {
    RealAsInt(v, i, x, [](double old, int64_t a, int64_t b) { return b == 0 ? old : double(Mod(a, b)); });
}
void VarRealAnd(int32_t v, int32_t i, int64_t, double x) {
    RealAsInt(v, i, x, [](double, int64_t a, int64_t b) { return double(a & b); });
}
void VarRealOr(int32_t v, int32_t i, int64_t, double x) {
    RealAsInt(v, i, x, [](double, int64_t a, int64_t b) { return double(a | b); });
}
void VarRealXor(int32_t v, int32_t i, int64_t, double x) {
    RealAsInt(v, i, x, [](double, int64_t a, int64_t b) { return double(a ^ b); });
}

int Damaged() {
    ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
    return -1;
}

int32_t ElementIndex(int64_t e) { return e < 0 || e > INT32_MAX ? -1 : int32_t(e); }

// What the integer assignment routines above compute, for the quick assignment below.
inline int64_t IntAssignment(int op, int64_t old, int64_t x) {
    switch (op) {
    case 0: return x;
    case 1: return U(old, x, 1);
    case 2: return U(old, x, 2);
    case 3: return U(old, x, 3);
    case 4: return Div(old, x);
    case 5: return Mod(old, x);
    case 6: return old & x;
    case 7: return old | x;
    default: return old ^ x;
    }
}

}  // namespace

void RegisterVariableStores() {
    const VarAssignFn table[2 * ASSIGN_OP_COUNT] = {
        VarIntAssign, VarIntAdd, VarIntSub, VarIntMul, VarIntDiv, VarIntMod, VarIntAnd, VarIntOr, VarIntXor,
        VarRealAssign, VarRealAdd, VarRealSub, VarRealMul, VarRealDiv, VarRealMod, VarRealAnd, VarRealOr, VarRealXor,
    };
    std::memcpy(varAssignOps, table, sizeof table);
}

// The element a string assignment writes, or null when the element lies outside the variable
// (the assignment then does nothing, after its value was evaluated for its reports).
static std::string* StringSlot(VariableRecord* rec, int32_t e) {
    if (e < 0 || e >= rec->count || size_t(e) >= rec->strings.size()) return nullptr;
    return &rec->strings[size_t(e)];
}

int32_t CmdLet(CommandCall& call) {
    int n = 0;
    const ArgDescriptor* d = InstructionDescriptors(call.task, call.position, &n);
    if (n < 2) return Damaged();
    const ArgDescriptor& target = d[0];
    const ArgDescriptor& value = d[1];
    if (!ValidEvalKind(target.kind) || !ValidEvalKind(value.kind) || target.op >= ASSIGN_OP_COUNT) return Damaged();
    const uint8_t* tp = DescriptorBytes(target);
    const uint8_t* vp = DescriptorBytes(value);
    if (!DescriptorReadable(target, tp) || !DescriptorReadable(value, vp)) return -1;
    ExprResult found;
    EvalDescriptorInt(target, tp, target.kind, &found);
    if (FatalEvaluation(found)) return -1;
    const int32_t v = found.lastVar;
    const int32_t e = ElementIndex(found.lastElement);
    VariableRecord* rec = FindVariable(v);
    if (!rec) return Damaged();
    const int op = target.op;

    if (v >= FIRST_USER_VARIABLE) {
        switch (rec->type) {
        case VAR_TYPE_INT: {
            const int64_t x = EvalDescriptorInt(value, vp, value.kind, &found);
            if (FatalEvaluation(found)) return -1;
            varAssignOps[op](v, e, x, 0.0);
            return 0;
        }
        case VAR_TYPE_REAL: {
            const double x = EvalDescriptorRealTarget(value, vp, value.kind, &found);
            if (FatalEvaluation(found)) return -1;
            varAssignOps[ASSIGN_OP_COUNT + op](v, e, 0, x);
            return 0;
        }
        case VAR_TYPE_STRING: {
            if (op > 1) break;
            // The text is set or appended in place; the evaluated value's buffer is kept for
            // the next assignment.
            std::string& added = g_script.eval.assignText;
            added.clear();
            EvalDescriptorString(&added, value, vp, value.kind, &found);
            if (FatalEvaluation(found)) return -1;
            std::string* slot = StringSlot(rec, e);
            if (!slot) return 0;
            if (op == 0) slot->clear();
            // The joined text is cut at the element limit rather than overrunning anything.
            const size_t room = slot->size() < STRING_VALUE_MAX ? STRING_VALUE_MAX - slot->size() : 0;
            const size_t take = BoundedTextLength(added.data(), added.size(), room);
            if (op == 0 && take == added.size()) slot->swap(added);
            else slot->append(added, 0, take);
            return 0;
        }
        default:
            break;
        }
        ReportScriptError(ERR_VAR_WRONG_KIND, 1);
        return -1;
    }

    switch (rec->type) {
    case VAR_TYPE_INT: {
        const int64_t x = EvalDescriptorInt(value, vp, value.kind, &found);
        if (FatalEvaluation(found)) return -1;
        return g_systemVariableHooks.assignInt(v, e, x) < 0 ? -1 : 0;
    }
    case VAR_TYPE_STRING: {
        std::string& text = g_script.eval.assignText;
        text.clear();
        const int64_t element = e;
        EvalDescriptorString(&text, value, vp, value.kind, &found);
        if (FatalEvaluation(found)) return -1;
        return g_systemVariableHooks.assignString(v, element, text.data(), text.size()) < 0 ? -1 : 0;
    }
    default:
        return 0;
    }
}

// The value of a quick assignment that is no quick expression (or whose variables are not
// integer variables now), evaluated in full. Kept out of line so that the quick path sets up
// no frame for it.
[[gnu::noinline]] static int32_t LetEvaluatedValue(const CommandCall& call, const QuickOperands& q) {
    const ScriptBody& body = *call.task->body;
    const ArgDescriptor& value = body.descriptors[body.firstDescriptor[size_t(call.position)] + 1];
    ExprResult found;
    const int64_t x = EvalItemsInt(value.items, value.itemCount, value.kind, &found);
    if (FatalEvaluation(found)) return -1;
    if (int64_t* p = IntSlot(q.target, 0)) *p = IntAssignment(q.assign, *p, x);
    return 0;
}

// An assignment whose target is a plain user variable, the commonest instruction of a game's
// loops. The target, the operator and (when it is integer arithmetic on constants and user
// variables) the value were read from the instruction when its body was loaded, so only the
// variables' types are checked here; while the target is an integer variable the value is
// computed and stored directly, which is what CmdLet does for it. Anything else goes through
// CmdLet unchanged.
int32_t CmdLetToPlainVariable(CommandCall& call) {
    const QuickOperands& q = *call.quick;
    VariableRecord* rec = FindVariable(q.target);
    if (!rec || rec->type != VAR_TYPE_INT || !g_exprVariablesOn) return CmdLet(call);
    int64_t x;
    if (!q.itemCount || !EvalQuickInt(q.items, q.itemCount, &x)) return LetEvaluatedValue(call, q);
    // Nothing ran between the type check and here.
    if (rec->count > 0 && !rec->ints.empty()) rec->ints[0] = IntAssignment(q.assign, rec->ints[0], x);
    return 0;
}

// ---- Declarations ------------------------------------------------------------------------------

// Reads the declared variable and shape from the reference in argument 0; the record, or null
// after a report. old receives the previous shape for restoring after a refused size.
static VariableRecord* DeclaredVariable(CommandCall& call, int code, int32_t* number, VariableRecord* old) {
    if (EvaluateCommandArgs(call, code)) return nullptr;
    const ArgDescriptor* ref = call.Raw(0);
    if (!ref || !call.Raw(1)) {
        Damaged();
        return nullptr;
    }
    const uint8_t* p = ExpressionBytes(*ref);
    if (!p) return nullptr;
    ExprResult found;
    EvalExprReference(p, ref->length, &found);
    if (FatalEvaluation(found)) return nullptr;
    VariableRecord* rec = FindVariable(found.lastVar);
    if (!rec) {
        ReportScriptError(ERR_EXPR_NO_VARIABLE, 1);
        return nullptr;
    }
    *number = found.lastVar;
    old->dimCount = rec->dimCount;
    std::memcpy(old->sizes, rec->sizes, sizeof old->sizes);
    rec->dimCount = int8_t(found.subscriptCount);
    std::memset(rec->sizes, 0, sizeof rec->sizes);
    for (int k = 0; k < found.subscriptCount && k < VAR_MAX_DIMENSIONS; k++)
        rec->sizes[k] = int32_t(uint32_t(uint64_t(found.subscripts[k])));
    return rec;
}

static int32_t FinishDeclaration(VariableRecord* rec, const VariableRecord& old, int result) {
    if (result < 0) {
        rec->dimCount = old.dimCount;
        std::memcpy(rec->sizes, old.sizes, sizeof rec->sizes);
        return -1;
    }
    return 0;
}

int32_t CmdDeclareInt(CommandCall& call) {
    int32_t v;
    VariableRecord old;
    VariableRecord* rec = DeclaredVariable(call, CMD_DECLARE_INT, &v, &old);
    if (!rec) return -1;
    const ArgDescriptor* d = call.Raw(1);
    if (!ValidEvalKind(d->kind)) return FinishDeclaration(rec, old, Damaged());
    ExprResult found;
    const int64_t x = EvalArgInt(d, &found);
    if (FatalEvaluation(found)) return FinishDeclaration(rec, old, -1);
    return FinishDeclaration(rec, old, DimIntVariable(v, x));
}

int32_t CmdDeclareFloat(CommandCall& call) {
    int32_t v;
    VariableRecord old;
    VariableRecord* rec = DeclaredVariable(call, CMD_DECLARE_FLOAT, &v, &old);
    if (!rec) return -1;
    const ArgDescriptor* d = call.Raw(1);
    if (!ValidEvalKind(d->kind)) return FinishDeclaration(rec, old, Damaged());
    ExprResult found;
    const double x = EvalArgReal(d, &found);
    if (FatalEvaluation(found)) return FinishDeclaration(rec, old, -1);
    return FinishDeclaration(rec, old, DimFloatVariable(v, x));
}

int32_t CmdDeclareString(CommandCall& call) {
    int32_t v;
    VariableRecord old;
    VariableRecord* rec = DeclaredVariable(call, CMD_DECLARE_STRING, &v, &old);
    if (!rec) return -1;
    const ArgDescriptor* d = call.Raw(1);
    const uint8_t* p = ExpressionBytes(*d);
    if (!p) return FinishDeclaration(rec, old, -1);
    std::string& text = g_script.eval.assignText;
    text.clear();
    ExprResult found;
    EvalExprString(&text, p, d->length, &found);
    if (FatalEvaluation(found)) return FinishDeclaration(rec, old, -1);
    return FinishDeclaration(rec, old, DimStringVariable(v, text.data(), text.size()));
}
