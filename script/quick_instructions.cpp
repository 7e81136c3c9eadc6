// The load-time choice of quick handlers (script/quick_instructions.h). Only instructions
// whose general handler is the interpreter's own are specialised: a command some subsystem
// registered in its place keeps that handler.
#include "script/quick_instructions.h"

#include <vector>

#include "script/command_catalog.h"
#include "script/dispatch.h"

namespace {

constexpr int ASSIGN_OPERATORS = 9;  // = += -= *= /= %= &= |= ^=

// Appends d's items to out as a quick expression; false (out unchanged) when d is not one:
// not decoded, not in integer arithmetic (kinds 1 and 3), a variable below the user range, an
// item other than a constant, a variable or an integer operator, or an operator short of
// operands, or not exactly one value left.
bool TakeQuickExpression(const ArgDescriptor& d, std::vector<QuickItem>* out) {
    if (!d.decoded || d.itemCount == 0 || d.itemCount > QUICK_ITEMS_MAX) return false;
    if (d.kind != EVAL_KIND_INT && d.kind != EVAL_KIND_STRING) return false;
    const size_t start = out->size();
    uint32_t depth = 0;
    for (uint32_t k = 0; k < d.itemCount; k++) {
        const ExprItem& e = d.items[k];
        QuickItem q;
        q.op = e.op;
        int64_t unused;
        if (e.op == EXPR_OP_VAR && e.var >= FIRST_USER_VARIABLE) {
            q.var = e.var;
            depth++;
        } else if (IsIntegerConstant(e.op)) {
            q.constant = e.value;
            depth++;
        } else if (depth >= 2 && ExprIntBinary(e.op, 0, 1, &unused)) {
            depth--;
        } else {
            out->resize(start);
            return false;
        }
        out->push_back(q);
    }
    if (depth != 1) {
        out->resize(start);
        return false;
    }
    return true;
}

const ArgDescriptor* Descriptors(const ScriptBody& body, int32_t pos) {
    return &body.descriptors[body.firstDescriptor[size_t(pos)]];
}

// An assignment whose target is a plain user variable (what CmdLet reads from it at run time
// is then known now).
bool PlainAssignment(const ScriptBody& body, int32_t pos) {
    if (body.argCounts[size_t(pos)] < 2) return false;
    const ArgDescriptor* d = Descriptors(body, pos);
    const bool plainTarget = d[0].decoded && d[0].itemCount == 1 && d[0].items[0].op == EXPR_OP_VAR &&
                             d[0].items[0].var >= FIRST_USER_VARIABLE;
    return plainTarget && ValidEvalKind(d[0].kind) && d[0].op < ASSIGN_OPERATORS && d[1].decoded &&
           ValidEvalKind(d[1].kind);
}

}  // namespace

void SpecialiseInstructions(ScriptBody* body) {
    const size_t n = size_t(body->count);
    body->quick.assign(n, QuickOperands{});
    body->quickItems.clear();
    std::vector<size_t> firstItem(n, 0);
    std::vector<CommandHandler>& handlers = body->handlers[1];
    for (size_t i = 0; i < n; i++) {
        const int32_t pos = int32_t(i);
        QuickOperands& q = body->quick[i];
        firstItem[i] = body->quickItems.size();
        if (handlers[i] == CmdLet && PlainAssignment(*body, pos)) {
            const ArgDescriptor* d = Descriptors(*body, pos);
            q.target = d[0].items[0].var;
            q.assign = d[0].op;
            if (TakeQuickExpression(d[1], &body->quickItems)) q.itemCount = uint8_t(d[1].itemCount);
            handlers[i] = CmdLetToPlainVariable;
        } else if (handlers[i] == CmdIf && body->argCounts[i] >= 3) {
            const ArgDescriptor* d = Descriptors(*body, pos);
            const uint32_t falseTarget = d[1].length ? d[1].length : d[2].length;
            if (falseTarget >= uint32_t(body->count) || !TakeQuickExpression(d[0], &body->quickItems)) continue;
            q.itemCount = uint8_t(d[0].itemCount);
            q.falseTarget = int32_t(falseTarget);
            q.endPos = int32_t(d[2].length);
            q.skipEndIf = falseTarget == d[2].length && body->codes[falseTarget] == CMD_END_IF &&
                          handlers[falseTarget] == CmdEndIf;
            handlers[i] = CmdIfPlainCondition;
        }
    }
    for (size_t i = 0; i < n; i++)
        if (body->quick[i].itemCount) body->quick[i].items = body->quickItems.data() + firstItem[i];
}
