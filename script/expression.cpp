// The expression evaluator: postfix items (opcode byte, u16 payload length, payload) run left
// to right over a fixed operand stack and a pool of reused string buffers. Every item, stack
// move and subscript is bounds-checked: compiled expressions are untrusted.
#include "script/expression.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "script/number_text.h"
#include "script/script_task.h"
#include "script/variables.h"

// Kept in step with the opcode table by RegisterOperatorHandlers. The fast paths that bypass the
// table (EvalPlainInt and the EXPR_OP_VAR case of EvalDecodedItems) test this flag themselves;
// without the test they would still read variables while the table blocks them.
bool g_exprVariablesOn = true;

namespace {

using OpFn = int (*)(const uint8_t* payload, uint32_t n);
// Indexed directly by the opcode byte, so 256 entries make a range check unnecessary. The entries
// are null until RegisterOperatorHandlers has run, which therefore has to come before the first
// evaluation.
OpFn exprOpcodes[256];

// The evaluator's state is the interpreter's (g_script.eval).
inline ExprEvaluator& Ev() { return g_script.eval; }

// Decides which of a slot's two number arrays is in use: ints for modes 1 and 3, reals for modes 2
// and 4. Inside a subscript it is integer in every mode, so in mode 2 the 2 of a[2] goes to ints
// although the rest of the expression uses reals.
inline bool IntArith() { return Ev().evalMode == 1 || Ev().evalMode == 3 || Ev().subDepth > 0; }

// Reports and returns -1, so an opcode routine can write "return Damaged();". A negative return is
// what makes the item loops stop and mark the result failed.
int Damaged() {
    ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
    return -1;
}

int Fail(int32_t code) {
    ReportScriptError(code, 1);
    return -1;
}

}  // namespace

int64_t TruncToInt64(double v) {
    // NaN has to be taken out first: it fails both comparisons below and would reach the cast,
    // which is undefined for values that do not fit.
    if (std::isnan(v)) return 0;
    // The constant rounds to 2^63 as a double, the first value too large for int64_t, hence >= and
    // not >. Values in range lose their fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

namespace {

// Signed overflow is undefined in C++, so the sum is formed in unsigned arithmetic and wraps:
// INT64_MAX + 1 gives INT64_MIN. Subtraction and multiplication below work the same way.
inline int64_t WrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t WrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t WrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// Reserves the slot but leaves its old contents in place. The caller must set str, and the number
// array in use, before anything reads the slot.
bool PushSlot() {
    if (Ev().depth >= EXPR_STACK_SIZE) return false;
    Ev().depth++;
    return true;
}

int PushNumberInt(int64_t v) {
    if (!PushSlot()) return Damaged();
    uint32_t t = Ev().depth - 1;
    // A pool index of 0 marks the slot as a number. Only the array of the current arithmetic is
    // written; the other may hold a stale value and must not be read.
    Ev().str[t] = 0;
    if (IntArith()) Ev().ints[t] = v;
    else Ev().reals[t] = double(v);
    return 0;
}

int PushNumberReal(double v) {
    if (!PushSlot()) return Damaged();
    uint32_t t = Ev().depth - 1;
    Ev().str[t] = 0;
    // In integer arithmetic a real constant is truncated as it is pushed, so 2.7 enters the
    // calculation as 2.
    if (IntArith()) Ev().ints[t] = TruncToInt64(v);
    else Ev().reals[t] = v;
    return 0;
}

// A fresh pool buffer, or 0 when the pool is used up for this evaluation.
uint16_t NewPoolString() {
    // Valid indexes run from 1 to EXPR_STRING_POOL, because 0 means "not a string" in a slot.
    // Buffers are not given back during an evaluation; BeginEvaluation makes them all available
    // again.
    if (Ev().strCount > EXPR_STRING_POOL) return 0;
    uint16_t idx = uint16_t(Ev().strCount++);
    Ev().pool[idx].clear();
    return idx;
}

void MakeSlotString(uint32_t slot, uint16_t idx) {
    // Both numbers are zeroed because some operators and the numeric evaluators read them without
    // looking at str; a string then counts as 0 there instead of as a leftover value.
    Ev().str[slot] = idx;
    Ev().ints[slot] = 0;
    Ev().reals[slot] = 0;
}

// Writes element e of variable v into slot, in integer arithmetic when intArith.
int LoadElement(uint32_t slot, int32_t v, int64_t e, bool intArith) {
    VariableRecord* rec = FindVariable(v);
    // The slot starts as the number 0, and that is what remains when the variable or element does
    // not exist. Such a read is no error at this level; callers that need one test FindVariable
    // first.
    Ev().str[slot] = 0;
    Ev().ints[slot] = 0;
    Ev().reals[slot] = 0;
    if (!rec) return 0;
    // System variables get their values from reader functions, to which the element number goes as
    // it is. The test against the record's count further down applies to user variables.
    if (v < FIRST_USER_VARIABLE) {
        switch (rec->type) {
        case VAR_TYPE_INT: {
            int64_t x = ReadIntSystemVariable(v, e);
            if (intArith) Ev().ints[slot] = x;
            else Ev().reals[slot] = double(x);
            break;
        }
        case VAR_TYPE_REAL: {
            double x = ReadFloatSystemVariable(v, e);
            if (intArith) Ev().ints[slot] = TruncToInt64(x);
            else Ev().reals[slot] = x;
            break;
        }
        case VAR_TYPE_STRING: {
            // Index 0 from the pool means it is used up, which ends the evaluation as damaged.
            // Storing it in the slot would turn the string into a number.
            uint16_t idx = NewPoolString();
            if (!idx) return Damaged();
            GetSystemStringVar(v, e, &Ev().pool[idx]);
            if (Ev().pool[idx].size() > STRING_VALUE_MAX)
                Ev().pool[idx].resize(BoundedTextLength(Ev().pool[idx].data(), Ev().pool[idx].size(), STRING_VALUE_MAX));
            MakeSlotString(slot, idx);
            break;
        }
        default:
            break;
        }
        return 0;
    }
    // Outside the element count the slot keeps the number 0 set above, whatever the variable's
    // type. This is also where the INT64_MAX position made by OpEndSubscript ends up.
    if (e < 0 || e >= rec->count) return 0;
    switch (rec->type) {
    case VAR_TYPE_INT:
        // The count alone does not prove that the storage holds that many elements, so the
        // vector's own size is tested too. When it is shorter, the slot keeps 0.
        if (size_t(e) < rec->ints.size()) {
            if (intArith) Ev().ints[slot] = rec->ints[size_t(e)];
            else Ev().reals[slot] = double(rec->ints[size_t(e)]);
        }
        break;
    case VAR_TYPE_REAL:
        if (size_t(e) < rec->reals.size()) {
            if (intArith) Ev().ints[slot] = TruncToInt64(rec->reals[size_t(e)]);
            else Ev().reals[slot] = rec->reals[size_t(e)];
        }
        break;
    case VAR_TYPE_STRING: {
        uint16_t idx = NewPoolString();
        if (!idx) return Damaged();
        // Within the count but without stored text, the fresh buffer stays empty, so the result is
        // an empty string and not the number 0.
        if (size_t(e) < rec->strings.size()) Ev().pool[idx] = rec->strings[size_t(e)];
        MakeSlotString(slot, idx);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Reads the marker byte and u16 variable number of H, V and v.
bool ReadVarPayload(const uint8_t* p, uint32_t n, int32_t* var) {
    ByteReader r(p, n);
    r.U8();
    *var = int32_t(r.U16());
    // One test after both reads covers a payload shorter than three bytes. *var has been written
    // by then, so callers must look at the return value before using it.
    return r.Ok();
}

// Fills every table entry that has no routine. DecodeExprItems also compares against it to
// recognise an opcode that cannot be run.
int OpBad(const uint8_t*, uint32_t) { return Fail(ERR_EXPR_BAD_OPCODE); }

// Takes the place of the variable opcodes while variables are switched off. It makes no report;
// variableBlocked lets the caller tell this stop from a damaged expression.
int OpNoVariables(const uint8_t*, uint32_t) {
    Ev().found->variableBlocked = true;
    return -1;
}

// Nothing to do: each subscript already lies in its own slot, and OpEndSubscript finds their
// number from the stack depth.
int OpComma(const uint8_t*, uint32_t) { return 0; }

int PushVariable(int32_t v) {
    Ev().found->lastVar = v;
    Ev().found->lastElement = 0;
    // A reference evaluation wants to know which variable is named, not its value, so nothing is
    // looked up or pushed. Inside a subscript the value is needed, hence the subDepth test.
    if (Ev().refOnly && Ev().subDepth == 0) return 0;
    if (!FindVariable(v)) return Fail(ERR_EXPR_NO_VARIABLE);
    if (!PushSlot()) return Damaged();
    return LoadElement(Ev().depth - 1, v, 0, IntArith());
}

int OpPushVariable(const uint8_t* p, uint32_t n) {
    int32_t v;
    if (!ReadVarPayload(p, n, &v)) return Damaged();
    return PushVariable(v);
}

int OpBeginSubscript(const uint8_t* p, uint32_t n) {
    int32_t v;
    if (!ReadVarPayload(p, n, &v)) return Damaged();
    Ev().found->lastVar = v;
    Ev().found->lastElement = 0;
    if (!(Ev().refOnly && Ev().subDepth == 0) && !FindVariable(v)) return Fail(ERR_EXPR_NO_VARIABLE);
    if (Ev().subDepth >= EXPR_MAX_SUBSCRIPT_DEPTH) return Damaged();
    // The frame keeps the depth before the placeholder is pushed. For a[2,3] on an empty stack
    // base is 0, the placeholder takes slot 0, and 2 and 3 go to slots 1 and 2.
    Ev().subFrames[Ev().subDepth] = {Ev().depth, v};
    if (!PushSlot()) return Damaged();
    Ev().str[Ev().depth - 1] = 0;
    Ev().ints[Ev().depth - 1] = 0;
    Ev().reals[Ev().depth - 1] = 0;
    // From here on IntArith is true, so the items up to the matching OpEndSubscript are calculated
    // as integers.
    Ev().subDepth++;
    return 0;
}

int OpEndSubscript(const uint8_t*, uint32_t) {
    if (Ev().subDepth <= 0) return Damaged();
    // Lowered before anything else, so that the reference test and the final load below see the
    // arithmetic of the level around this subscript.
    Ev().subDepth--;
    const ExprEvaluator::SubscriptFrame f = Ev().subFrames[Ev().subDepth];
    // Operators inside the brackets may have used up the placeholder's slot. Without this test the
    // unsigned subtraction below could wrap to a huge count.
    if (f.base >= Ev().depth) return Damaged();
    // Everything above the placeholder is a subscript: for a[2,3] the depth is 3 and base is 0, so
    // count is 3 - 1 - 0 = 2.
    const uint32_t count = Ev().depth - 1 - f.base;
    if (count > EXPR_MAX_SUBSCRIPTS) return Fail(ERR_SUBSCRIPT_RANGE);
    Ev().found->subscriptCount = uint8_t(count);
    for (uint32_t k = 0; k < count; k++) {
        uint32_t slot = f.base + 1 + k;
        if (Ev().str[slot]) return Fail(ERR_EXPR_MIXED);
        Ev().found->subscripts[k] = Ev().ints[slot];
    }
    // Set again because variables inside the brackets have overwritten it: after the items of
    // a[i], lastVar names i.
    Ev().found->lastVar = f.var;
    // For a reference the subscripts stay in found, not compared with the variable's shape, and no
    // element is loaded. Checking them is left to the caller.
    if (Ev().refOnly && Ev().subDepth == 0) return 0;
    VariableRecord* rec = FindVariable(f.var);
    if (!rec) return Fail(ERR_EXPR_NO_VARIABLE);
    const int dims = rec->dimCount < 0 ? 0 : rec->dimCount > VAR_MAX_DIMENSIONS ? VAR_MAX_DIMENSIONS : rec->dimCount;
    for (uint32_t k = 0; k < count; k++) {
        // A subscript beyond the variable's dimensions meets size 0, so every value of it is
        // refused: a[0,0] on a one-dimensional variable is a range error.
        const int64_t size = int(k) < dims ? rec->sizes[k] : 0;
        if (Ev().found->subscripts[k] < 0 || Ev().found->subscripts[k] >= size) return Fail(ERR_SUBSCRIPT_RANGE);
    }
    // Row-major: the last subscript varies fastest; missing trailing subscripts count as 0.
    // A shape from a damaged definitions file (one that was never created, or is being
    // created) can name positions past 64 bits: such a position lies past every element and
    // is taken as INT64_MAX instead of wrapping round onto some element.
    int64_t index = 0, multiplier = 1;
    // With sizes 4 and 5, a[2,3] runs as follows: k = 1 adds 3 * 1 and raises the multiplier to 5,
    // then k = 0 adds 2 * 5, giving 13. With a[2] alone the missing subscript adds nothing and the
    // index is 10.
    bool multiplierHuge = false, beyond = false;
    for (int k = dims - 1; k >= 0; k--) {
        const int64_t sub = uint32_t(k) < count ? Ev().found->subscripts[k] : 0;
        int64_t term;
        // A subscript of 0 adds nothing, so it is harmless even when the multiplier has
        // overflowed. The order of the tests keeps an overflowed multiplier out of the
        // multiplication.
        if (sub != 0 && (multiplierHuge || __builtin_mul_overflow(sub, multiplier, &term) ||
                         __builtin_add_overflow(index, term, &index)))
            beyond = true;
        if (!multiplierHuge && __builtin_mul_overflow(multiplier, int64_t(rec->sizes[k]), &multiplier))
            multiplierHuge = true;
    }
    if (beyond) index = INT64_MAX;
    Ev().found->lastElement = index;
    // Drops the subscripts and keeps the placeholder's slot, which receives the element's value.
    // To the items that follow, the whole a[2,3] looks like a single push.
    Ev().depth = f.base + 1;
    return LoadElement(f.base, f.var, index, Ev().subDepth > 0 || Ev().evalMode == 1 || Ev().evalMode == 3);
}

int OpVariableRef(const uint8_t* p, uint32_t n) {
    int32_t v;
    if (!ReadVarPayload(p, n, &v)) return Damaged();
    Ev().found->lastVar = v;
    Ev().found->lastElement = 0;
    if (!FindVariable(v)) return Fail(ERR_EXPR_NO_VARIABLE);
    Ev().found->varRefSeen = true;
    // Pushes 0 instead of the variable's value; the caller recognises the case by varRefSeen and
    // finds the variable in lastVar. Unlike PushVariable, this insists that the variable exists
    // even in a reference evaluation.
    return PushNumberInt(0);
}

// Number items: the constant is read from the item's own payload; a payload too short for
// it is damage (longer payloads are read from their start, as they always were).
int OpInt8(const uint8_t* p, uint32_t n) {
    ByteReader r(p, n);
    // The byte is taken as signed, so 0xFF gives -1.
    const int8_t v = int8_t(r.U8());
    return r.Ok() ? PushNumberInt(v) : Damaged();
}
int OpInt16(const uint8_t* p, uint32_t n) {
    ByteReader r(p, n);
    const int16_t v = r.I16();
    return r.Ok() ? PushNumberInt(v) : Damaged();
}
int OpInt32(const uint8_t* p, uint32_t n) {
    ByteReader r(p, n);
    const int32_t v = r.I32();
    return r.Ok() ? PushNumberInt(v) : Damaged();
}
int OpInt64(const uint8_t* p, uint32_t n) {
    ByteReader r(p, n);
    const int64_t v = r.I64();
    return r.Ok() ? PushNumberInt(v) : Damaged();
}
int OpReal(const uint8_t* p, uint32_t n) {
    ByteReader r(p, n);
    const double v = r.F64();
    return r.Ok() ? PushNumberReal(v) : Damaged();
}

int OpPushString(const uint8_t* p, uint32_t n) {
    if (n < 1) return Damaged();
    uint16_t idx = NewPoolString();
    if (!idx) return Damaged();
    if (!PushSlot()) return Damaged();
    std::string& out = Ev().pool[idx];
    // The first byte is the quote character, and the text runs to its next appearance or to the
    // payload's end. Text past STRING_VALUE_MAX is dropped without an error.
    const uint8_t quote = p[0];
    uint32_t i = 1;
    while (i < n && p[i] != quote && out.size() < STRING_VALUE_MAX) {
        uint8_t c = p[i];
        // Two-byte characters must be handled before the backslash test: the second byte of a
        // Shift-JIS pair can be 0x5C, as in 0x83 0x5C, and would otherwise be taken for an escape.
        // The length test keeps half a character from being stored.
        if (IsSjisLeadByte(c)) {
            if (i + 1 >= n || out.size() + 2 > STRING_VALUE_MAX) break;
            out.push_back(char(c));
            out.push_back(char(p[i + 1]));
            i += 2;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= n) break;
            uint8_t e = p[i + 1];
            if (e == '\\') { out.push_back('\\'); i += 2; continue; }
            if (e == 'n') { out.push_back('\n'); i += 2; continue; }
            if (e == 't') { out.push_back('\t'); i += 2; continue; }
            i += 1;  // the backslash is dropped; the next byte is handled as usual
            continue;
        }
        out.push_back(char(c));
        i++;
    }
    MakeSlotString(Ev().depth - 1, idx);
    return 0;
}

int OpNegate(const uint8_t*, uint32_t) {
    if (Ev().depth < 1) return Damaged();
    uint32_t t = Ev().depth - 1;
    // Goes through WrapSub because -INT64_MIN does not fit; it wraps and stays INT64_MIN.
    if (IntArith()) Ev().ints[t] = WrapSub(0, Ev().ints[t]);
    else Ev().reals[t] = -Ev().reals[t];
    return 0;
}

int OpToString(const uint8_t*, uint32_t) {
    if (Ev().depth < 1) return Damaged();
    uint32_t t = Ev().depth - 1;
    if (Ev().str[t]) return 0;
    uint16_t idx = NewPoolString();
    if (!idx) return Damaged();
    // The number is taken from the array the current arithmetic fills, which also decides the
    // format. Text that is already a string has returned above unchanged.
    Ev().pool[idx] = IntArith() ? FormatInt64(Ev().ints[t]) : FormatRealFixed(Ev().reals[t]);
    MakeSlotString(t, idx);
    return 0;
}

}  // namespace

int HexToDecimalString(std::string* out, const char* text) {
    int64_t value = 0;
    int used = ParseHexNumber(text, &value);
    // On failure *out is left alone. A null out is allowed for callers that want only the return
    // value of ParseHexNumber.
    if (used < 0) return -1;
    if (out) *out = FormatInt64(value);
    return used;
}

namespace {

int OpToNumber(const uint8_t*, uint32_t) {
    if (Ev().depth < 1) return Damaged();
    uint32_t t = Ev().depth - 1;
    if (!Ev().str[t]) return 0;
    const std::string& text = Ev().pool[Ev().str[t]];
    int64_t iv = 0;
    double rv = 0;
    bool isReal = false;
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
        std::string dec;
        if (HexToDecimalString(&dec, text.c_str()) < 0) return -1;
        iv = std::strtoll(dec.c_str(), nullptr, 10);
    } else {
        // Accepts digits, '-' and '.' at any position; a leading '+', a space or a two-byte
        // character stops the scan and is reported below. Empty text passes and gives 0. A '.'
        // selects the real conversion, so "12.5" gives 12.5, or 12 in integer arithmetic.
        size_t i = 0;
        for (; i < text.size(); i++) {
            uint8_t c = uint8_t(text[i]);
            if (IsSjisLeadByte(c)) break;
            if (c == '.') { isReal = true; continue; }
            if ((c >= '0' && c <= '9') || c == '-') continue;
            break;
        }
        if (i < text.size()) return Fail(ERR_NOT_NUMBER);
        if (isReal) rv = std::strtod(text.c_str(), nullptr);
        else iv = std::strtoll(text.c_str(), nullptr, 10);
    }
    Ev().str[t] = 0;
    if (isReal) {
        if (IntArith()) Ev().ints[t] = TruncToInt64(rv);
        else Ev().reals[t] = rv;
    } else {
        if (IntArith()) Ev().ints[t] = iv;
        else Ev().reals[t] = double(iv);
    }
    return 0;
}

// Pops the right operand; *l receives the left slot.
inline bool PopBinary(uint32_t* l) {
    // Lowering the depth does not erase the right operand: it can still be read at *l + 1 until
    // the next push. The result goes into the left slot, which becomes the top.
    if (Ev().depth < 2) return false;
    Ev().depth--;
    *l = Ev().depth - 1;
    return true;
}

inline void SetResultBool(uint32_t l, bool b) {
    Ev().str[l] = 0;
    if (IntArith()) Ev().ints[l] = b ? 1 : 0;
    else Ev().reals[l] = b ? 1.0 : 0.0;
}

int OpAdd(const uint8_t*, uint32_t) {
    uint32_t l;
    if (!PopBinary(&l)) return Damaged();
    const uint32_t r = l + 1;
    if (Ev().str[l] && Ev().str[r]) {
        // The text is joined in the left operand's own buffer, so the result needs no new pool
        // entry and the left slot's index stays valid. Whatever does not fit into STRING_VALUE_MAX
        // is cut off without an error.
        std::string& left = Ev().pool[Ev().str[l]];
        const std::string& right = Ev().pool[Ev().str[r]];
        size_t room = left.size() < STRING_VALUE_MAX ? STRING_VALUE_MAX - left.size() : 0;
        left.append(right, 0, BoundedTextLength(right.data(), right.size(), room));
        return 0;
    }
    if (Ev().str[l] || Ev().str[r]) return Fail(ERR_EXPR_MIXED);
    if (IntArith()) Ev().ints[l] = WrapAdd(Ev().ints[l], Ev().ints[r]);
    else Ev().reals[l] += Ev().reals[r];
    return 0;
}

int OpSub(const uint8_t*, uint32_t) {
    uint32_t l;
    if (!PopBinary(&l)) return Damaged();
    // There is no mixed-type error here as there is in OpAdd: a string operand takes part with the
    // number 0 that MakeSlotString stored, and the result is a number.
    Ev().str[l] = 0;
    if (IntArith()) Ev().ints[l] = WrapSub(Ev().ints[l], Ev().ints[l + 1]);
    else Ev().reals[l] -= Ev().reals[l + 1];
    return 0;
}

int OpMul(const uint8_t*, uint32_t) {
    uint32_t l;
    if (!PopBinary(&l)) return Damaged();
    Ev().str[l] = 0;
    if (IntArith()) Ev().ints[l] = WrapMul(Ev().ints[l], Ev().ints[l + 1]);
    else Ev().reals[l] *= Ev().reals[l + 1];
    return 0;
}

inline int64_t IntDiv(int64_t a, int64_t b) { return ExprIntDiv(a, b); }
inline int64_t IntMod(int64_t a, int64_t b) { return ExprIntMod(a, b); }

// Real division by zero gives 0.0 instead of infinity or NaN. Integer division leaves the zero
// divisor to ExprIntDiv.
int OpDiv(const uint8_t*, uint32_t) {
    uint32_t l;
    if (!PopBinary(&l)) return Damaged();
    Ev().str[l] = 0;
    if (IntArith()) Ev().ints[l] = IntDiv(Ev().ints[l], Ev().ints[l + 1]);
    else Ev().reals[l] = Ev().reals[l + 1] == 0.0 ? 0.0 : Ev().reals[l] / Ev().reals[l + 1];
    return 0;
}

// In real arithmetic the integer-only operators work on the operands truncated to integers.
template <class F>
int IntegerOnly(F f) {
    uint32_t l;
    if (!PopBinary(&l)) return Damaged();
    Ev().str[l] = 0;
    // In real arithmetic 6.9 & 3.2 becomes 6 & 3, and the 2 is stored as 2.0.
    if (IntArith()) Ev().ints[l] = f(Ev().ints[l], Ev().ints[l + 1]);
    else Ev().reals[l] = double(f(TruncToInt64(Ev().reals[l]), TruncToInt64(Ev().reals[l + 1])));
    return 0;
}

int OpMod(const uint8_t*, uint32_t) { return IntegerOnly(IntMod); }
int OpBitAnd(const uint8_t*, uint32_t) { return IntegerOnly([](int64_t a, int64_t b) { return a & b; }); }
int OpBitOr(const uint8_t*, uint32_t) { return IntegerOnly([](int64_t a, int64_t b) { return a | b; }); }
int OpBitXor(const uint8_t*, uint32_t) { return IntegerOnly([](int64_t a, int64_t b) { return a ^ b; }); }

int Equality(bool wantEqual) {
    uint32_t l;
    if (!PopBinary(&l)) return Damaged();
    const uint32_t r = l + 1;
    bool eq;
    if (Ev().str[l] && Ev().str[r]) {
        // Compares byte by byte up to the first zero byte, so upper and lower case differ.
        eq = std::strcmp(Ev().pool[Ev().str[l]].c_str(), Ev().pool[Ev().str[r]].c_str()) == 0;
    } else if (Ev().str[l] || Ev().str[r]) {
        return Fail(ERR_EXPR_MIXED);
    } else {
        eq = IntArith() ? Ev().ints[l] == Ev().ints[r] : Ev().reals[l] == Ev().reals[r];
    }
    SetResultBool(l, eq == wantEqual);
    return 0;
}
int OpEqual(const uint8_t*, uint32_t) { return Equality(true); }
int OpNotEqual(const uint8_t*, uint32_t) { return Equality(false); }

template <class F>
int Compare(F f) {
    uint32_t l;
    if (!PopBinary(&l)) return Damaged();
    // The operator is a generic lambda because it is called with either two int64_t or two double
    // operands. Strings are compared by their stored number 0, not by their text.
    bool b = IntArith() ? f(Ev().ints[l], Ev().ints[l + 1]) : f(Ev().reals[l], Ev().reals[l + 1]);
    SetResultBool(l, b);
    return 0;
}
int OpGreater(const uint8_t*, uint32_t) { return Compare([](auto a, auto b) { return a > b; }); }
int OpLess(const uint8_t*, uint32_t) { return Compare([](auto a, auto b) { return a < b; }); }
int OpGreaterEqual(const uint8_t*, uint32_t) { return Compare([](auto a, auto b) { return a >= b; }); }
int OpLessEqual(const uint8_t*, uint32_t) { return Compare([](auto a, auto b) { return a <= b; }); }
// Both operands have been calculated before this runs, as postfix order requires. There is no
// short circuit: an error in the right operand ends the evaluation even when the left one is 0.
int OpLogicalAnd(const uint8_t*, uint32_t) { return Compare([](auto a, auto b) { return a != 0 && b != 0; }); }
int OpLogicalOr(const uint8_t*, uint32_t) { return Compare([](auto a, auto b) { return a != 0 || b != 0; }); }

// Starts an evaluation whose findings go to result (or nowhere). Only the fields every
// evaluation sets are cleared: subscripts are valid up to subscriptCount.
inline void BeginEvaluation(int mode, ExprResult* result) {
    Ev().evalMode = mode;
    // Starts at 1 because index 0 is the mark for "not a string".
    Ev().strCount = 1;
    Ev().depth = 0;
    Ev().subDepth = 0;
    // With no result wanted, the findings go to a scratch record, so the opcode routines can write
    // through found without a null test.
    Ev().found = result ? result : &Ev().scratch;
    Ev().found->failed = false;
    Ev().found->variableBlocked = false;
    Ev().found->varRefSeen = false;
    Ev().found->lastVar = -1;
    Ev().found->lastElement = 0;
    Ev().found->subscriptCount = 0;
    // Slot 0 is what the evaluators return. Clearing it makes an expression without items give 0
    // and no string.
    Ev().str[0] = 0;
    Ev().ints[0] = 0;
    Ev().reals[0] = 0;
}

// Runs the items; the findings are left in *found.
int EvalExprItems(const uint8_t* items, uint32_t length) {
    // Null with length 0 counts as an empty expression and passes; null with a length is damage.
    if (!items && length) {
        Ev().found->failed = true;
        return Damaged();
    }
    ByteReader r(items, length);
    while (r.Remaining() > 0) {
        const uint8_t op = r.U8();
        const uint16_t n = r.U16();
        const std::span<const uint8_t> payload = r.Bytes(n);
        // One test covers the three-byte header and the payload. It has to come before the call,
        // since the routine trusts n to match the payload.
        if (!r.Ok()) {
            Ev().found->failed = true;
            return Damaged();
        }
        if (exprOpcodes[op](payload.data(), n) < 0) {
            Ev().found->failed = true;
            return -1;
        }
    }
    return 0;
}

// The two operands of a binary operator when both are numbers in integer arithmetic: pops the
// right one; false (nothing popped) when the opcode's own routine must handle them.
inline bool PopIntOperands(uint32_t* l) {
    if (Ev().depth < 2 || !IntArith()) return false;
    const uint32_t left = Ev().depth - 2;
    // Either index being non-zero means a string is involved. The test precedes the pop because
    // the opcode's own routine pops for itself.
    if (Ev().str[left] | Ev().str[left + 1]) return false;
    Ev().depth--;
    *l = left;
    return true;
}

// The payload pointer leads back into the bytes the item was decoded from, so those bytes must
// stay in place as long as the items are used.
inline int RunItemRoutine(const ExprItem* it) { return exprOpcodes[it->op](it->payload, it->length); }

// The same run over decoded items. Constants, plain variables and integer arithmetic on
// numbers are done here; everything else goes to the opcode's routine with its payload,
// exactly as from bytes.
int EvalDecodedItems(const ExprItem* it, uint32_t count) {
    for (const ExprItem* end = it + count; it != end; ++it) {
        uint32_t l;
        int rc;
        switch (it->op) {
        case EXPR_OP_INT8:
        case EXPR_OP_INT16:
        case EXPR_OP_INT32:
        case EXPR_OP_INT64: rc = PushNumberInt(it->value); break;
        case EXPR_OP_VAR: rc = g_exprVariablesOn ? PushVariable(it->var) : RunItemRoutine(it); break;
// On the fast path "continue" goes straight to the next item, past the test of rc, which has no
// value there. Otherwise the opcode's routine runs and sets rc. Operators not listed below, such
// as division, take the default case.
#define QV_INT_BINARY(opcode, expr)                 \
        case opcode:                                 \
            if (PopIntOperands(&l)) {                \
                const int64_t a = Ev().ints[l];         \
                const int64_t b = Ev().ints[l + 1];     \
                Ev().ints[l] = (expr);                  \
                continue;                            \
            }                                        \
            rc = RunItemRoutine(it);                 \
            break;
        QV_INT_BINARY(EXPR_OP_ADD, WrapAdd(a, b))
        QV_INT_BINARY(EXPR_OP_SUB, WrapSub(a, b))
        QV_INT_BINARY(EXPR_OP_MUL, WrapMul(a, b))
        QV_INT_BINARY(EXPR_OP_MOD, IntMod(a, b))
        QV_INT_BINARY(EXPR_OP_EQ, a == b)
        QV_INT_BINARY(EXPR_OP_NE, a != b)
        QV_INT_BINARY(EXPR_OP_GT, a > b)
        QV_INT_BINARY(EXPR_OP_LT, a < b)
        QV_INT_BINARY(EXPR_OP_GE, a >= b)
        QV_INT_BINARY(EXPR_OP_LE, a <= b)
#undef QV_INT_BINARY
        default: rc = RunItemRoutine(it); break;
        }
        if (rc < 0) {
            Ev().found->failed = true;
            return -1;
        }
    }
    return 0;
}

// The string result is handed over by swapping buffers: the pool entry is cleared before its
// next use, so neither side copies the text.
size_t StringResult(std::string* out) {
    // A numeric result returns 0 and leaves *out as it was, so the caller must go by the returned
    // length and not by the text.
    if (!Ev().str[0]) return 0;
    out->swap(Ev().pool[Ev().str[0]]);
    return out->size();
}

// The arithmetic of evaluator kind k: integer for kinds 1 and 3, real for 2 and 4.
inline bool RealKind(int kind) { return kind == 2 || kind == 4; }

}  // namespace

int64_t EvalExprInt(const uint8_t* items, uint32_t length, ExprResult* result) {
    BeginEvaluation(1, result);
    // The return code is ignored, and after a failure slot 0 holds whatever the run had reached. A
    // caller that must notice a failure passes result and tests failed.
    EvalExprItems(items, length);
    return Ev().ints[0];
}
int64_t EvalExprRealToInt(const uint8_t* items, uint32_t length, ExprResult* result) {
    BeginEvaluation(2, result);
    EvalExprItems(items, length);
    // Truncates once at the end: 1.5 + 1.5 gives 3 here, while EvalExprInt truncates each constant
    // first and gives 2.
    return TruncToInt64(Ev().reals[0]);
}
double EvalExprIntToReal(const uint8_t* items, uint32_t length, ExprResult* result) {
    BeginEvaluation(1, result);
    EvalExprItems(items, length);
    return double(Ev().ints[0]);
}
double EvalExprReal(const uint8_t* items, uint32_t length, ExprResult* result) {
    BeginEvaluation(2, result);
    EvalExprItems(items, length);
    return Ev().reals[0];
}
size_t EvalExprString(std::string* out, const uint8_t* items, uint32_t length, ExprResult* result) {
    BeginEvaluation(3, result);
    EvalExprItems(items, length);
    return StringResult(out);
}
size_t EvalExprStringReal(std::string* out, const uint8_t* items, uint32_t length, ExprResult* result) {
    BeginEvaluation(4, result);
    EvalExprItems(items, length);
    return StringResult(out);
}
void EvalExprReference(const uint8_t* items, uint32_t length, ExprResult* result) {
    BeginEvaluation(1, result);
    // Set after BeginEvaluation, which does not touch it, and cleared right after the run. Left
    // set, it would make later evaluations skip the values of their variables.
    Ev().refOnly = true;
    EvalExprItems(items, length);
    Ev().refOnly = false;
}

namespace {

// An integer constant or a plain user integer variable; *lastVar follows the variable.
inline bool PlainIntOperand(const ExprItem& item, int64_t* out, int32_t* lastVar) {
    if (IsIntegerConstant(item.op)) {
        *out = item.value;
        return true;
    }
    switch (item.op) {
    case EXPR_OP_VAR:
        // When the variable cannot be read this way, the general run takes over and makes any
        // report that is due.
        if (!ReadPlainIntVariable(item.var, out)) return false;
        *lastVar = item.var;
        return true;
    default: return false;
    }
}

// The shapes most conditions and assignments have, in integer arithmetic: one operand, or
// two operands and an operator. Nothing here can fail or report, so the findings are those
// of a clean run. False when the shape is any other: the general run handles it.
inline bool EvalPlainInt(const ExprItem* items, uint32_t count, ExprResult* result, int64_t* out) {
    if (!g_exprVariablesOn) return false;
    int32_t lastVar = -1;
    int64_t a, b;
    if (count == 1) {
        if (!PlainIntOperand(items[0], &a, &lastVar)) return false;
    } else if (count == 3) {
        // Postfix order puts both operands before the operator, so x + 1 arrives as x, 1, add.
        // With two variables lastVar ends on the right one, as in the general run. Returning false
        // is harmless at this point because result has not been written yet.
        if (!PlainIntOperand(items[0], &a, &lastVar) || !PlainIntOperand(items[1], &b, &lastVar) ||
            !ExprIntBinary(items[2].op, a, b, &a))
            return false;
    } else {
        return false;
    }
    // These must be the same fields BeginEvaluation sets, or a caller would see findings from an
    // earlier evaluation.
    if (result) {
        result->failed = false;
        result->variableBlocked = false;
        result->varRefSeen = false;
        result->lastVar = lastVar;
        result->lastElement = 0;
        result->subscriptCount = 0;
    }
    *out = a;
    return true;
}

}  // namespace

int64_t EvalItemsInt(const ExprItem* items, uint32_t count, int kind, ExprResult* result) {
    const bool real = RealKind(kind);
    int64_t plain;
    // The short path uses neither the operand stack nor the string pool. Real kinds skip it
    // because its arithmetic is integer.
    if (!real && EvalPlainInt(items, count, result, &plain)) return plain;
    BeginEvaluation(real ? 2 : 1, result);
    EvalDecodedItems(items, count);
    return real ? TruncToInt64(Ev().reals[0]) : Ev().ints[0];
}
double EvalItemsNumber(const ExprItem* items, uint32_t count, int kind, ExprResult* result) {
    const bool real = RealKind(kind);
    BeginEvaluation(real ? 2 : 1, result);
    EvalDecodedItems(items, count);
    return real ? Ev().reals[0] : double(Ev().ints[0]);
}
double EvalItemsReal(const ExprItem* items, uint32_t count, ExprResult* result) {
    // Real arithmetic whatever the evaluator kind, so a fraction survives until the value is
    // stored in a real variable.
    BeginEvaluation(2, result);
    EvalDecodedItems(items, count);
    return Ev().reals[0];
}
size_t EvalItemsString(std::string* out, const ExprItem* items, uint32_t count, int kind, ExprResult* result) {
    BeginEvaluation(kind == 4 ? 4 : 3, result);
    EvalDecodedItems(items, count);
    return StringResult(out);
}

bool DecodeExprItems(const uint8_t* bytes, uint32_t length, std::vector<ExprItem>* out) {
    if (!bytes && length) return false;
    // Items are appended to what *out already holds; this mark lets a failure remove just the ones
    // added here.
    const size_t start = out->size();
    ByteReader r(bytes, length);
    while (r.Remaining() > 0) {
        ExprItem item;
        item.op = r.U8();
        item.length = r.U16();
        const std::span<const uint8_t> payload = r.Bytes(item.length);
        if (!r.Ok()) break;
        item.payload = payload.data();
        // A reader limited to this payload keeps a short constant from taking bytes of the next
        // item.
        ByteReader p(item.payload, item.length);
        switch (item.op) {
        case EXPR_OP_VAR:
        case EXPR_OP_INDEX_BEGIN:
        case EXPR_OP_VAR_REF:
            p.U8();
            item.var = int32_t(p.U16());
            break;
        case EXPR_OP_INT8: item.value = int8_t(p.U8()); break;
        case EXPR_OP_INT16: item.value = p.I16(); break;
        case EXPR_OP_INT32: item.value = p.I32(); break;
        case EXPR_OP_INT64: item.value = p.I64(); break;
        case EXPR_OP_REAL: item.real = p.F64(); break;
        case EXPR_OP_STRING:
            if (item.length < 1) p.Skip(1);  // marks the payload short
            break;
        default:
            // Skipping one byte more than the payload has makes p fail, which rejects the whole
            // expression. Since this consults the opcode table, RegisterOperatorHandlers must have
            // run before anything is decoded.
            if (!exprOpcodes[item.op] || exprOpcodes[item.op] == OpBad) p.Skip(item.length + 1u);
            break;
        }
        if (!p.Ok()) {
            out->resize(start);
            return false;
        }
        out->push_back(item);
    }
    // Reached with a failed reader when a header or payload is cut off, for example when two bytes
    // remain where a header needs three. An empty expression succeeds and adds no items.
    if (r.Remaining() > 0 || !r.Ok()) {
        out->resize(start);
        return false;
    }
    return true;
}

void RegisterOperatorHandlers(int flag) {
    g_exprVariablesOn = flag != 0;
    // Every entry is filled first, so that any opcode byte leads to a callable routine and unknown
    // ones are reported.
    for (auto& h : exprOpcodes) h = OpBad;
    exprOpcodes[EXPR_OP_STRING] = OpPushString;
    exprOpcodes[EXPR_OP_VAR] = flag ? OpPushVariable : OpNoVariables;
    exprOpcodes[EXPR_OP_INDEX_BEGIN] = flag ? OpBeginSubscript : OpNoVariables;
    exprOpcodes[EXPR_OP_VAR_REF] = flag ? OpVariableRef : OpNoVariables;
    // Needs no switch of its own: with variables off, the opening item has already ended the run,
    // and a closing item without an opening one is refused by its subDepth test.
    exprOpcodes[EXPR_OP_INDEX_END] = OpEndSubscript;
    exprOpcodes[EXPR_OP_INT8] = OpInt8;
    exprOpcodes[EXPR_OP_INT16] = OpInt16;
    exprOpcodes[EXPR_OP_INT32] = OpInt32;
    exprOpcodes[EXPR_OP_INT64] = OpInt64;
    exprOpcodes[EXPR_OP_REAL] = OpReal;
    exprOpcodes[EXPR_OP_NEG] = OpNegate;
    exprOpcodes[EXPR_OP_TO_STRING] = OpToString;
    exprOpcodes[EXPR_OP_TO_NUMBER] = OpToNumber;
    exprOpcodes[EXPR_OP_ADD] = OpAdd;
    exprOpcodes[EXPR_OP_SUB] = OpSub;
    exprOpcodes[EXPR_OP_MUL] = OpMul;
    exprOpcodes[EXPR_OP_DIV] = OpDiv;
    exprOpcodes[EXPR_OP_MOD] = OpMod;
    exprOpcodes[EXPR_OP_EQ] = OpEqual;
    exprOpcodes[EXPR_OP_NE] = OpNotEqual;
    exprOpcodes[EXPR_OP_GT] = OpGreater;
    exprOpcodes[EXPR_OP_LT] = OpLess;
    exprOpcodes[EXPR_OP_GE] = OpGreaterEqual;
    exprOpcodes[EXPR_OP_LE] = OpLessEqual;
    exprOpcodes[EXPR_OP_BIT_AND] = OpBitAnd;
    exprOpcodes[EXPR_OP_BIT_OR] = OpBitOr;
    exprOpcodes[EXPR_OP_BIT_XOR] = OpBitXor;
    exprOpcodes[EXPR_OP_AND] = OpLogicalAnd;
    exprOpcodes[EXPR_OP_OR] = OpLogicalOr;
    exprOpcodes[EXPR_OP_COMMA] = OpComma;
}
