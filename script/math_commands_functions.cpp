// Numeric functions of the math command and the camera projection.
#include "script/math_commands_functions.h"

#include <cmath>

// Turns a function id with its operands into a real result, and a set of camera parameters into a
// position and two scales, keeping no state between calls. CmdMath scans this id table from the
// front, so when several ids are present the earlier entry wins: sine before cosine, CRC-32 last.
const int MATH_FUNCTION_ORDER[MATH_FUNCTION_COUNT] = {
    MATH_SIN, MATH_COS, MATH_TAN, MATH_ASIN, MATH_ACOS, MATH_SINH, MATH_COSH, MATH_TANH, MATH_ATAN,
    MATH_ATAN2, MATH_SQRT, MATH_ABS, MATH_EXP, MATH_LOG, MATH_LOG10, MATH_POW, MATH_RANDOM, MATH_CRC32,
};

double ComputeMathFunction(int id, double x, double y) {
    switch (id) {
    case MATH_SIN: return std::sin(x);
    case MATH_COS: return std::cos(x);
    case MATH_TAN: return std::tan(x);
    case MATH_ASIN: return std::asin(x);
    case MATH_ACOS: return std::acos(x);
    case MATH_SINH: return std::sinh(x);
    case MATH_COSH: return std::cosh(x);
    case MATH_TANH: return std::tanh(x);
    case MATH_ATAN: return std::atan(x);
    case MATH_ATAN2: return std::atan2(x, y);
    case MATH_SQRT: return std::sqrt(x);
    case MATH_ABS: return std::fabs(x);
    case MATH_EXP: return std::exp(x);
    case MATH_LOG: return std::log(x);
    case MATH_LOG10: return std::log10(x);
    case MATH_POW: return std::pow(x, y);
    // MATH_RANDOM and MATH_CRC32 would land here; CmdMath answers both itself before it gets this
    // far.
    default: return 0.0;
    }
}

CameraResult ProjectCamera(const CameraParams& p) {
    const int64_t* I = p.i;
    const double* R = p.r;
    CameraResult out;
    if (I[7] != 0) {
        out.x = R[13] - R[18] * R[16] / 100;
        out.y = R[14] - R[19] * R[17] / 100;
        out.scaleX = R[16];
        out.scaleY = R[17];
        return out;
    }
    const double cx = R[20] / 100;
    const double cy = R[21] / 100;
    const double d = R[5] + R[30];
    // An exponent sum of 100 gives a factor of 2, 0 gives 1 and -100 gives 0.5.
    const double k1 = std::pow(2.0, (R[27] - R[8] + d) / 100);
    double k2 = std::pow(2.0, (R[27] - R[15] + d) / 100);
    double x = double(I[5]) * 0.5 + R[11] * cx + k1 * (R[6] - R[9] - (R[3] + R[28]) * cx);
    double y = double(I[6]) * 0.5 + R[12] * cy + k1 * (R[7] - R[10] - (R[4] + R[29]) * cy);
    if (I[1] != I[2]) {
        // Takes back the R[9] and R[10] terms that the lines above subtracted with the same factor
        // k1.
        x += R[9] * k1;
        y += R[10] * k1;
        if (I[4] == 0) {
            x += k2 * (R[13] * cx - R[18]);
            y += k2 * (R[14] * cy - R[19]);
        } else {
            // Replaces k2 for the code after the branch too, so the final scales then follow R[24]
            // instead of R[15].
            k2 = std::pow(2.0, (R[27] - R[24] + d) / 100);
            x += k2 * ((R[13] + R[22]) * cx - R[18] - R[25]);
            y += k2 * ((R[14] + R[23]) * cy - R[19] - R[26]);
        }
    }
    // Adds nothing at a scale of 100; at 50 it adds half of R[18] times k2.
    x += R[18] * (100 - R[16]) * k2 / 100;
    y += R[19] * (100 - R[17]) * k2 / 100;
    out.x = x;
    out.y = y;
    out.scaleX = R[16] * k2;
    out.scaleY = R[17] * k2;
    return out;
}
