// Math and camera commands. The operands are raw arguments: each function evaluates them in the
// arithmetic it has always used (sin and cos always in real arithmetic, the random range in
// integer arithmetic, the others by the operand's own kind).
#include "script/math_commands.h"

#include <cmath>
#include <cstring>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "files/pack_entry.h"
#include "script/dispatch.h"
#include "script/expression.h"
#include "script/math_commands_functions.h"
#include "script/random.h"
#include "script/variables.h"

namespace {

enum : int { MATH_RESULT = 0, MATH_X = 1, MATH_Y = 2, MATH_TEXT = 3 };

// x always in real arithmetic, whatever its kind.
double EvalArgAlwaysReal(const ArgDescriptor* d, ExprResult* found) {
    if (!d || !ValidEvalKind(d->kind)) return EvalArgReal(d, found);
    *found = ExprResult{};
    const uint8_t* p = ExpressionBytes(*d);
    if (!p) found->failed = true;
    return p ? EvalExprReal(p, d->length, found) : 0.0;
}

bool IntegerKind(const ArgDescriptor* d) { return d && (d->kind == EVAL_KIND_INT || d->kind == EVAL_KIND_STRING); }

int FirstFunction(const CommandCall& call) {
    for (int id : MATH_FUNCTION_ORDER)
        if (call.Present(id)) return id;
    return -1;
}

// A camera parameter read by the array's own type; 0 beyond it.
double CameraReal(int32_t var, int index) {
    const VariableRecord* rec = FindVariable(var);
    if (!rec) return 0.0;
    if (rec->type == VAR_TYPE_REAL) return ReadFloatElement(var, index);
    if (rec->type == VAR_TYPE_INT) return double(ReadIntElement(var, index));
    return 0.0;
}

int64_t CameraInt(int32_t var, int index) {
    const VariableRecord* rec = FindVariable(var);
    if (!rec) return 0;
    if (rec->type == VAR_TYPE_INT) return ReadIntElement(var, index);
    if (rec->type == VAR_TYPE_REAL) return TruncToInt64(ReadFloatElement(var, index));
    return 0;
}

}  // namespace

int32_t CmdMath(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MATH) != 0) return -1;
    const int fn = FirstFunction(call);
    if (fn < 0) return 0;
    const int32_t var = call.Variable(MATH_RESULT), element = call.Element(MATH_RESULT);
    const bool hasResult = call.Present(MATH_RESULT);
    const ArgDescriptor* dx = call.Raw(MATH_X);
    const ArgDescriptor* dy = call.Raw(MATH_Y);
    ExprResult found;  // an operand whose evaluation was reported as fatal ends the command

    if (fn == MATH_CRC32) {
        const char* text = call.Text(MATH_TEXT);
        if (hasResult) StoreIntElement(var, element, int64_t(Crc32(text, std::strlen(text))));
        return 0;
    }
    if (fn == MATH_RANDOM) {
        const int64_t a = EvalArgInt(dx, &found);
        if (FatalEvaluation(found)) return -1;
        const int64_t b = EvalArgInt(dy, &found);
        if (FatalEvaluation(found)) return -1;
        if (hasResult) StoreIntElement(var, element, RandomInRange(a, b));
        return 0;
    }
    if (fn == MATH_ABS && IntegerKind(dx)) {
        // Integer operands keep every digit; the one value without a positive form wraps.
        const int64_t x = EvalArgInt(dx, &found);
        if (FatalEvaluation(found)) return -1;
        if (hasResult) StoreIntElement(var, element, x < 0 ? int64_t(0 - uint64_t(x)) : x);
        return 0;
    }
    const double x = fn == MATH_SIN || fn == MATH_COS ? EvalArgAlwaysReal(dx, &found) : EvalArgReal(dx, &found);
    if (FatalEvaluation(found)) return -1;
    double y = 0.0;
    if (fn == MATH_ATAN2 || fn == MATH_POW) {
        y = EvalArgReal(dy, &found);
        if (FatalEvaluation(found)) return -1;
    }
    if (hasResult) StoreFloatElement(var, element, ComputeMathFunction(fn, x, y));
    return 0;
}

int32_t CmdProjectCamera(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_PROJECT_CAMERA) != 0) return -1;
    if (!call.Present(0) || !call.Present(1)) return 0;
    const int32_t ivar = call.Variable(0), rvar = call.Variable(1);
    CameraParams p;
    for (int k = 0; k < CAMERA_INT_COUNT; k++) p.i[k] = CameraInt(ivar, k);
    for (int k = 0; k < CAMERA_REAL_COUNT; k++) p.r[k] = CameraReal(rvar, k);
    const CameraResult c = ProjectCamera(p);
    const double out[4] = {c.x, c.y, c.scaleX, c.scaleY};
    for (int k = 0; k < 4; k++) StoreFloatElement(rvar, 31 + k, out[k]);
    return 0;
}

void RegisterMathCommands() {
    RegisterCommandHandler(CMD_MATH, CmdMath);
    RegisterCommandHandler(CMD_PROJECT_CAMERA, CmdProjectCamera);
}
