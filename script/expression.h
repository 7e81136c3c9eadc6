// The expression evaluator: runs the postfix bytecode of a compiled argument and returns one
// value, and on request a result record of which variable element the expression named last
// and whether it failed. Its working stack is its own and it is not re-entrant; it runs only
// on the script thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int EVAL_KIND_INT = 1, EVAL_KIND_REAL = 2, EVAL_KIND_STRING = 3, EVAL_KIND_STRING_REAL = 4;
constexpr int EXPR_STACK_SIZE = 1024;
constexpr int EXPR_STRING_POOL = 1023;
constexpr int EXPR_MAX_SUBSCRIPT_DEPTH = 127;
constexpr int EXPR_MAX_SUBSCRIPTS = 8;

enum ExprOpcode : uint8_t {
    EXPR_OP_STRING = 0x4D, EXPR_OP_VAR = 0x48, EXPR_OP_INDEX_BEGIN = 0x56, EXPR_OP_INDEX_END = 0x29,
    EXPR_OP_VAR_REF = 0x76, EXPR_OP_INT8 = 0x42, EXPR_OP_INT16 = 0x57, EXPR_OP_INT32 = 0x49,
    EXPR_OP_INT64 = 0x4C, EXPR_OP_REAL = 0x46, EXPR_OP_NEG = 0x52, EXPR_OP_TO_STRING = 0x73,
    EXPR_OP_TO_NUMBER = 0x69, EXPR_OP_ADD = 0x2B, EXPR_OP_SUB = 0x2D, EXPR_OP_MUL = 0x2A,
    EXPR_OP_DIV = 0x2F, EXPR_OP_MOD = 0x25, EXPR_OP_EQ = 0x3D, EXPR_OP_NE = 0x21, EXPR_OP_GT = 0x3E,
    EXPR_OP_LT = 0x3C, EXPR_OP_GE = 0x5A, EXPR_OP_LE = 0x53, EXPR_OP_BIT_AND = 0x41,
    EXPR_OP_BIT_OR = 0x4F, EXPR_OP_BIT_XOR = 0x5E, EXPR_OP_AND = 0x26, EXPR_OP_OR = 0x7C,
    EXPR_OP_COMMA = 0x2C,
};

inline bool IsIntegerConstant(uint8_t op) {
    return op == EXPR_OP_INT8 || op == EXPR_OP_INT16 || op == EXPR_OP_INT32 || op == EXPR_OP_INT64;
}

// The integer arithmetic of the evaluator: sums, differences and products wrap in 64 bits; a
// division or remainder by 0 gives 0, and by -1 cannot trap.
inline int64_t ExprIntDiv(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return int64_t(0 - uint64_t(a));
    return a / b;
}
inline int64_t ExprIntMod(int64_t a, int64_t b) {
    if (b == 0 || b == -1) return 0;
    return a % b;
}
// A binary operator on two numbers in integer arithmetic, as the opcode routines compute it;
// false for an opcode that is no such operator.
inline bool ExprIntBinary(uint8_t op, int64_t a, int64_t b, int64_t* out) {
    switch (op) {
    case EXPR_OP_ADD: *out = int64_t(uint64_t(a) + uint64_t(b)); return true;
    case EXPR_OP_SUB: *out = int64_t(uint64_t(a) - uint64_t(b)); return true;
    case EXPR_OP_MUL: *out = int64_t(uint64_t(a) * uint64_t(b)); return true;
    case EXPR_OP_DIV: *out = ExprIntDiv(a, b); return true;
    case EXPR_OP_MOD: *out = ExprIntMod(a, b); return true;
    case EXPR_OP_EQ: *out = a == b; return true;
    case EXPR_OP_NE: *out = a != b; return true;
    case EXPR_OP_GT: *out = a > b; return true;
    case EXPR_OP_LT: *out = a < b; return true;
    case EXPR_OP_GE: *out = a >= b; return true;
    case EXPR_OP_LE: *out = a <= b; return true;
    case EXPR_OP_BIT_AND: *out = a & b; return true;
    case EXPR_OP_BIT_OR: *out = a | b; return true;
    case EXPR_OP_BIT_XOR: *out = a ^ b; return true;
    case EXPR_OP_AND: *out = a != 0 && b != 0; return true;
    case EXPR_OP_OR: *out = a != 0 || b != 0; return true;
    default: return false;
    }
}

// What an evaluation found besides its value, for the caller that asks (the evaluator itself
// keeps nothing a caller reads afterwards).
struct ExprResult {
    bool failed = false;           // an item failed; its report is made
    bool variableBlocked = false;  // a variable was read while variables are refused
    bool varRefSeen = false;       // the expression held a bare variable reference
    int32_t lastVar = -1;          // the variable the expression named last (-1: none)
    int64_t lastElement = 0;       // the element of that reference
    uint8_t subscriptCount = 0;    // the subscripts of the last subscripted reference
    // Valid below subscriptCount only; left uninitialised so that the record costs nothing to
    // set up on every command.
    int64_t subscripts[EXPR_MAX_SUBSCRIPTS];
};

// The evaluator's working state: the value stacks (a string slot names its pool entry, 0 a
// number), the string pool, the subscript frames, the arithmetic of the running evaluation and
// where its findings go (the caller's record, or scratch when the caller wants none). It lives
// in the interpreter's record (g_script.eval) and every evaluation starts it afresh; it is not
// copied, so found may point at its own scratch.
struct ExprEvaluator {
    struct SubscriptFrame {
        uint32_t base;
        int32_t var;
    };
    ExprEvaluator() = default;
    ExprEvaluator(const ExprEvaluator&) = delete;
    ExprEvaluator& operator=(const ExprEvaluator&) = delete;

    int64_t ints[EXPR_STACK_SIZE] = {};
    double reals[EXPR_STACK_SIZE] = {};
    uint16_t str[EXPR_STACK_SIZE] = {};
    std::string pool[EXPR_STRING_POOL + 1];
    uint32_t depth = 0;
    uint32_t strCount = 1;
    int evalMode = 1;
    int subDepth = 0;
    ExprResult scratch;
    ExprResult* found = &scratch;
    bool refOnly = false;  // only the subscripts of the outermost reference are wanted
    SubscriptFrame subFrames[EXPR_MAX_SUBSCRIPT_DEPTH + 1] = {};
    // The text an assignment or a string declaration evaluates its value into; kept between
    // commands for its capacity (a set may swap it with the variable's element).
    std::string assignText;
};

// One item of a compiled expression, decoded once when its script body is loaded so that a
// command run thousands of times a frame does not take its expressions apart again each time.
struct ExprItem {
    uint8_t op = 0;
    uint16_t length = 0;              // payload bytes
    int32_t var = -1;                 // the variable number of a variable item
    int64_t value = 0;                // the constant of an integer item
    double real = 0;                  // the constant of a real item
    const uint8_t* payload = nullptr; // the payload, inside the body's expression section
};

// Decodes the items of an expression and appends them to out; false (out unchanged) when an
// item is cut short, its payload is too short for its opcode or the opcode is unknown. Such an
// expression is left to run from its bytes, so that its damage is reported where it always was.
bool DecodeExprItems(const uint8_t* bytes, uint32_t length, std::vector<ExprItem>* out);

// The evaluators over decoded items, one per family of the tables below, with the evaluator
// kind choosing the arithmetic exactly as the tables do. Same results and reports as the
// evaluators over bytes.
int64_t EvalItemsInt(const ExprItem* items, uint32_t count, int kind, ExprResult* result = nullptr);
double EvalItemsNumber(const ExprItem* items, uint32_t count, int kind, ExprResult* result = nullptr);
double EvalItemsReal(const ExprItem* items, uint32_t count, ExprResult* result = nullptr);
size_t EvalItemsString(std::string* out, const ExprItem* items, uint32_t count, int kind,
                       ExprResult* result = nullptr);

// Items are the compiled bytes; length their count (checked against the body by the caller).
// result, when given, receives what the evaluation found.
int64_t EvalExprInt(const uint8_t* items, uint32_t length, ExprResult* result = nullptr);
int64_t EvalExprRealToInt(const uint8_t* items, uint32_t length, ExprResult* result = nullptr);
double EvalExprIntToReal(const uint8_t* items, uint32_t length, ExprResult* result = nullptr);
double EvalExprReal(const uint8_t* items, uint32_t length, ExprResult* result = nullptr);
// String results: out receives the text (cut at STRING_VALUE_MAX); returns its length, or 0
// leaving out unchanged when the result is a number.
size_t EvalExprString(std::string* out, const uint8_t* items, uint32_t length, ExprResult* result = nullptr);
size_t EvalExprStringReal(std::string* out, const uint8_t* items, uint32_t length, ExprResult* result = nullptr);
// Evaluates only the subscripts of the reference the expression names, which need not exist
// yet (the shape of a declaration): result's lastVar and subscripts.
void EvalExprReference(const uint8_t* items, uint32_t length, ExprResult* result);

using IntEvaluator = int64_t (*)(const uint8_t*, uint32_t, ExprResult*);
using RealEvaluator = double (*)(const uint8_t*, uint32_t, ExprResult*);
using StringEvaluator = size_t (*)(std::string*, const uint8_t*, uint32_t, ExprResult*);
// Indexed by evaluator kind 1 to 4 (entry 0 unused); callers check the kind first.
inline constexpr IntEvaluator INT_EXPR_EVALUATORS[5] = {nullptr, EvalExprInt, EvalExprRealToInt, EvalExprInt,
                                                        EvalExprRealToInt};
inline constexpr RealEvaluator NUM_EXPR_EVALUATORS[5] = {nullptr, EvalExprIntToReal, EvalExprReal, EvalExprIntToReal,
                                                         EvalExprReal};
inline constexpr RealEvaluator FLOAT_TARGET_EVALUATORS[5] = {nullptr, EvalExprReal, EvalExprReal, EvalExprReal,
                                                             EvalExprReal};
inline constexpr StringEvaluator STR_EXPR_EVALUATORS[5] = {nullptr, EvalExprString, EvalExprString, EvalExprString,
                                                           EvalExprStringReal};
inline bool ValidEvalKind(int kind) { return kind >= 1 && kind <= 4; }

// Fills the opcode table; with flag 0 the variable opcodes fail and mark variableBlocked.
void RegisterOperatorHandlers(int flag);
// Whether the variable opcodes read variables (the flag of the last RegisterOperatorHandlers).
extern bool g_exprVariablesOn;

// A double truncated toward zero, saturating at the 64-bit limits (NaN gives 0).
int64_t TruncToInt64(double v);

// "0x" hex text to signed decimal text; characters consumed, or -1.
int HexToDecimalString(std::string* out, const char* text);
