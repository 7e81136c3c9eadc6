// The numeric functions behind the math command and the camera projection, as plain
// functions of their operands so that each can be checked alone.
#pragma once

#include <cstdint>

// The function ids of the math command (its argument ids).
enum MathFunctionId : int {
    MATH_SIN = 4, MATH_ASIN = 5, MATH_SINH = 6, MATH_COS = 7, MATH_ACOS = 8, MATH_COSH = 9,
    MATH_TAN = 10, MATH_ATAN = 11, MATH_ATAN2 = 12, MATH_TANH = 13, MATH_SQRT = 14, MATH_ABS = 15,
    MATH_EXP = 16, MATH_LOG = 17, MATH_LOG10 = 18, MATH_POW = 19, MATH_RANDOM = 20, MATH_CRC32 = 21,
};

// The order in which the command looks for a function id; the first one present decides.
constexpr int MATH_FUNCTION_COUNT = 18;
extern const int MATH_FUNCTION_ORDER[MATH_FUNCTION_COUNT];

// The real-valued functions (ids 4 to 14 and 16 to 19; y is used by atan2 and the power).
// Domain errors give the IEEE results of the C library (NaN, infinities), never a report.
// atan2 takes x as the vertical and y as the horizontal coordinate. Any other id gives 0.0.
double ComputeMathFunction(int id, double x, double y);

// The camera parameters: the integer array I and the real array R, indexed as the scripts
// index them (elements a script's array does not have read as 0).
constexpr int CAMERA_INT_COUNT = 8;
constexpr int CAMERA_REAL_COUNT = 31;
struct CameraParams {
    int64_t i[CAMERA_INT_COUNT] = {};
    double r[CAMERA_REAL_COUNT] = {};
};
struct CameraResult {
    double x = 0.0, y = 0.0, scaleX = 0.0, scaleY = 0.0;
};

// Position and scales of a layer seen through the script's camera: a flat projection when
// I[7] is set, else zoom factors of 2 to the power (value / 100) around the origin I[5] / 2,
// I[6] / 2.
CameraResult ProjectCamera(const CameraParams& p);
