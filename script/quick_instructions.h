// Instructions specialised when their body is loaded: an assignment to a plain user variable
// and an IF whose condition is integer arithmetic on constants and user variables get a quick
// handler that reads what it needs from the body's QuickOperands instead of decoding its
// descriptors, and that hands over to the command's general handler whenever the variables
// are not what the shape assumed (a variable that is no integer variable any more, a call
// made from elsewhere), before it changes anything. Same results and the same reports.
#pragma once

#include <cstdint>

#include "script/expression.h"
#include "script/script_task.h"
#include "script/variables.h"

// Chooses the quick handlers of body's instructions and fills body->quick for them. Run by
// the loader once the expressions are decoded and the handlers bound.
void SpecialiseInstructions(ScriptBody* body);

// Runs a quick expression in integer arithmetic; false (nothing changed) when one of its
// variables is not a user integer variable now, and the caller takes the general path. The
// shape (operands before their operator, one value left, at most QUICK_ITEMS_MAX items) was
// checked at load.
inline bool ReadQuickOperand(const QuickItem& item, int64_t* out) {
    if (item.op == EXPR_OP_VAR) return ReadPlainIntVariable(item.var, out);
    *out = item.constant;
    return true;
}
inline bool EvalQuickInt(const QuickItem* it, uint32_t count, int64_t* out) {
    // One operand, and two operands with their operator: the shapes of most conditions and
    // assignments.
    if (count == 1) return ReadQuickOperand(it[0], out);
    if (count == 3) {
        int64_t a, b;
        if (!ReadQuickOperand(it[0], &a) || !ReadQuickOperand(it[1], &b)) return false;
        return ExprIntBinary(it[2].op, a, b, out);
    }
    int64_t stack[QUICK_ITEMS_MAX];
    uint32_t depth = 0;
    for (const QuickItem* end = it + count; it != end; ++it) {
        if (it->op == EXPR_OP_VAR) {
            if (!ReadPlainIntVariable(it->var, &stack[depth])) return false;
            depth++;
        } else if (IsIntegerConstant(it->op)) {
            stack[depth++] = it->constant;
        } else {
            depth--;
            if (!ExprIntBinary(it->op, stack[depth - 1], stack[depth], &stack[depth - 1])) return false;
        }
    }
    *out = stack[0];
    return true;
}
