// The assignment-operator arithmetic of every command that changes a stored number by an
// argument (layer, variable-operation, movie and Flash commands): 0 =, 1 +=, 2 -=, 3 *=, 4 /=.
// Sums, differences and products wrap in 64 bits instead of overflowing, and the one quotient
// that does not fit (the smallest value divided by -1) wraps the same way, so no script value
// can trap the engine. It sits in the foundation because commands of several subsystems share it.
#pragma once

#include <cstdint>

enum AssignOperator : int32_t { ASSIGN_SET = 0, ASSIGN_ADD = 1, ASSIGN_SUB = 2, ASSIGN_MUL = 3, ASSIGN_DIV = 4 };

inline int64_t WrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t WrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t WrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
// Quotient toward zero; b must not be 0.
inline int64_t WrapDiv(int64_t a, int64_t b) { return b == -1 ? int64_t(0 - uint64_t(a)) : a / b; }

// = value; += current + value; -= current - value; *= current x value; /= current / value
// toward zero, or current when value is 0; any other operator gives current.
inline int64_t ApplyAssignOp(int32_t op, int64_t current, int64_t value) {
    switch (op) {
    case ASSIGN_SET: return value;
    case ASSIGN_ADD: return WrapAdd(current, value);
    case ASSIGN_SUB: return WrapSub(current, value);
    case ASSIGN_MUL: return WrapMul(current, value);
    case ASSIGN_DIV: return value == 0 ? current : WrapDiv(current, value);
    default: return current;
    }
}

// = value unclamped; += cut at the maximum only; -= raised to the minimum only; *= and /= cut
// to both bounds (a division by 0 gives current unclamped); any other operator gives current.
inline int64_t ApplyAssignOpClamped(int32_t op, int64_t current, int64_t value, int64_t minimum, int64_t maximum) {
    int64_t r;
    switch (op) {
    case ASSIGN_SET: return value;
    case ASSIGN_ADD:
        r = WrapAdd(current, value);
        return r > maximum ? maximum : r;
    case ASSIGN_SUB:
        r = WrapSub(current, value);
        return r < minimum ? minimum : r;
    case ASSIGN_MUL: r = WrapMul(current, value); break;
    case ASSIGN_DIV:
        if (value == 0) return current;
        r = WrapDiv(current, value);
        break;
    default: return current;
    }
    return r < minimum ? minimum : r > maximum ? maximum : r;
}

// = value; += current + value; -=, *= and /= as ApplyAssignOp but raised to the minimum (a
// division by 0 gives current); any other operator gives current.
inline int64_t ApplyAssignOpMin(int32_t op, int64_t current, int64_t value, int64_t minimum) {
    switch (op) {
    case ASSIGN_SET: return value;
    case ASSIGN_ADD: return WrapAdd(current, value);
    case ASSIGN_SUB:
    case ASSIGN_MUL:
    case ASSIGN_DIV: {
        if (op == ASSIGN_DIV && value == 0) return current;
        int64_t r = ApplyAssignOp(op, current, value);
        return r < minimum ? minimum : r;
    }
    default: return current;
    }
}
