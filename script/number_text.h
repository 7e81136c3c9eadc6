// Conversions between script numbers and text: the fixed-point text of a real as the engine
// has always printed it, the decimal text of an integer, and the reading of a text as a number
// (decimal, real or "0x" hexadecimal) that both the evaluator's conversion and the variable
// operation command use.
#pragma once

#include <cstdint>
#include <string>

// The "%f"-style text of value with the given decimals, digit for digit as the run-time
// library the scripts were written against prints it: the value is first taken to 17
// significant digits, every rounding is half away from zero on those decimal digits, and
// digits past the 17th print as 0 (so 1e23 prints as 99999999999999992000000.000000, and
// 0.0078125 with 6 decimals as 0.007813). Infinities and NaNs print as "1.#INF00", "-1.#IND00" (the
// indefinite NaN of invalid operations), "1.#QNAN0" and "1.#SNAN0", with a '-' when the sign
// bit is set. Any magnitude prints in full (up to 309 integer digits), never cut.
std::string FormatRealFixed(double value, int decimals = 6);

// The signed decimal text of value.
std::string FormatInt64(int64_t value);

// Reads "0x" followed by 1 to 16 hex digits (either case) at the start of text; characters
// after the digits are ignored. The digits are an unsigned 64-bit value taken as signed.
// Returns the characters consumed (2 + digits), or -1 when text does not start with "0x" or
// has no or more than 16 digits.
int ParseHexNumber(const char* text, int64_t* value);

enum NumberTextResult : int {
    NUMBER_TEXT_INT = 0,         // an integer in intValue
    NUMBER_TEXT_REAL = 1,        // a real in realValue
    NUMBER_TEXT_BAD_HEX = -1,    // "0x" with no or too many digits: refused without a report
    NUMBER_TEXT_NOT_NUMBER = -2, // a character other than digits, '.' and '-' (error 108210)
};

struct NumberText {
    int64_t intValue = 0;
    double realValue = 0.0;
};

// Reads a script text as a number. "0x" texts are hexadecimal integers. Otherwise every
// character must be a digit, '.' or '-' (a double-byte character or anything else refuses the
// text); a '.' makes it a real read like strtod (the longest leading decimal number, 0 when
// none), else a decimal integer (an optional '-' and the leading digits, 0 when none, held at
// the 64-bit limits when the digits run beyond them).
int ParseNumberText(const char* text, NumberText* out);
