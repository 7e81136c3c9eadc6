// Number and text conversions. The fixed-point formatter works on the exact decimal expansion
// of the double (the C library prints it exactly with enough digits) and then applies the
// older run-time library's two roundings itself, so the text does not depend on the host's
// printf rounding rules.
#include "script/number_text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace {

constexpr int SIGNIFICANT_DIGITS = 17;
constexpr int MAX_DECIMALS = 100;

// Adds one unit in the last place of a digit string; returns true when the carry ran off the
// front (the caller then prepends a 1). Non-digit characters simply move to the next code,
// as the old formatter did with the letters of "#INF".
bool IncrementDigits(std::string* digits) {
    for (size_t i = digits->size(); i-- > 0;) {
        char& c = (*digits)[i];
        if (c == '9') {
            c = '0';
            continue;
        }
        c = char(c + 1);
        return false;
    }
    return true;
}

// Cuts digits to keep characters, rounding half up on the first dropped one.
void RoundDigits(std::string* digits, int* decimalPoint, int keep) {
    if (keep < 0) {
        digits->clear();
        return;
    }
    if (int(digits->size()) <= keep) return;
    const bool up = (*digits)[size_t(keep)] >= '5';
    digits->resize(size_t(keep));
    if (up && IncrementDigits(digits)) {
        digits->insert(digits->begin(), '1');
        ++*decimalPoint;
    }
}

// Digits (first one non-zero) and the position of the decimal point after digit decimalPoint
// of a finite non-zero magnitude, exactly.
void ExactDigits(double magnitude, std::string* digits, int* decimalPoint) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%.780e", magnitude);
    const char* e = std::strchr(buf, 'e');
    digits->assign(1, buf[0]);
    for (const char* p = buf + 2; p < e; p++) digits->push_back(*p);
    *decimalPoint = std::atoi(e + 1) + 1;
    while (digits->size() > 1 && digits->back() == '0') digits->pop_back();
}

const char* SpecialMantissa(double value) {
    if (std::isinf(value)) return "1#INF";
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFull;
    const uint64_t quietBit = 0x0008000000000000ull;
    if (!(mantissa & quietBit)) return "1#SNAN";
    if (mantissa == quietBit && (bits >> 63)) return "1#IND";
    return "1#QNAN";
}

}  // namespace

std::string FormatRealFixed(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > MAX_DECIMALS) decimals = MAX_DECIMALS;
    std::string digits;
    int point = 1;
    if (!std::isfinite(value)) {
        digits = SpecialMantissa(value);
    } else if (value != 0.0) {
        ExactDigits(std::fabs(value), &digits, &point);
        RoundDigits(&digits, &point, SIGNIFICANT_DIGITS);
    }
    RoundDigits(&digits, &point, point + decimals);

    std::string out;
    if (std::signbit(value)) out.push_back('-');
    auto digitAt = [&](int i) { return i >= 0 && i < int(digits.size()) ? digits[size_t(i)] : '0'; };
    if (point <= 0) out.push_back('0');
    for (int i = 0; i < point; i++) out.push_back(digitAt(i));
    if (decimals > 0) {
        out.push_back('.');
        for (int i = 0; i < decimals; i++) out.push_back(digitAt(point + i));
    }
    return out;
}

std::string FormatInt64(int64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, value);
    return buf;
}

int ParseHexNumber(const char* text, int64_t* value) {
    if (!text || text[0] != '0' || text[1] != 'x') return -1;
    uint64_t v = 0;
    int n = 0;
    for (const char* p = text + 2;; p++) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        if (++n > 16) return -1;
        v = (v << 4) | uint64_t(d);
    }
    if (n == 0) return -1;
    *value = int64_t(v);
    return 2 + n;
}

int ParseNumberText(const char* text, NumberText* out) {
    *out = NumberText{};
    if (!text) text = "";
    if (text[0] == '0' && text[1] == 'x') {
        int64_t v = 0;
        if (ParseHexNumber(text, &v) < 0) return NUMBER_TEXT_BAD_HEX;
        out->intValue = v;
        return NUMBER_TEXT_INT;
    }
    bool real = false;
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length; i++) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '.') real = true;
        else if ((c < '0' || c > '9') && c != '-') return NUMBER_TEXT_NOT_NUMBER;
    }
    if (real) {
        double v = 0.0;
        // The longest leading decimal number, as strtod takes it, independent of the locale.
        if (std::from_chars(text, text + length, v, std::chars_format::fixed).ec != std::errc{}) v = 0.0;
        out->realValue = v;
        return NUMBER_TEXT_REAL;
    }
    const bool negative = text[0] == '-';
    uint64_t magnitude = 0;
    bool overflow = false;
    for (const char* p = text + (negative ? 1 : 0); *p >= '0' && *p <= '9'; p++) {
        const uint64_t d = uint64_t(*p - '0');
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        else magnitude = magnitude * 10 + d;
    }
    const uint64_t limit = negative ? (uint64_t(1) << 63) : uint64_t(INT64_MAX);
    if (overflow || magnitude > limit) magnitude = limit;
    out->intValue = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return NUMBER_TEXT_INT;
}
