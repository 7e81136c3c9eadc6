// Shift-JIS text operations and number/text conversions of the variable operation command.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/text_codec.h"
#include "script/number_text.h"
#include "script/variable_commands_text.h"

namespace {

std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8); }

// Turns the byte range [a, b) found by FindSjisSpan into text. A failed search also gives an empty
// string, so only result tells it apart from a cut of zero characters.
std::string Extract(const std::string& s, int64_t first, int64_t count, int* result) {
    size_t a = 0, b = 0;
    *result = FindSjisSpan(s, first, count, &a, &b);
    return *result == TEXT_SPAN_OK ? s.substr(a, b - a) : std::string();
}

}  // namespace

TEST(VarOpsText, ExtractAndRemoveOnKana) {
    const std::string s = Sjis("あいうえお");
    // Two bytes per kana. This makes the later cuts meaningful: characters 2 to 4 are bytes 2 up
    // to 8.
    ASSERT_EQ(s.size(), 10u);
    int r;
    EXPECT_EQ(Extract(s, 2, 3, &r), Sjis("いうえ"));
    EXPECT_EQ(r, TEXT_SPAN_OK);
    Extract(s, 6, 1, &r);
    EXPECT_EQ(r, TEXT_SPAN_FIRST_PAST_END);
    Extract(s, 5, 2, &r);
    EXPECT_EQ(r, TEXT_SPAN_COUNT_PAST_END);
    EXPECT_EQ(Extract(s, 5, 1, &r), Sjis("お"));
    EXPECT_EQ(Extract(s, 3, 0, &r), "");
    // A first below 1 is taken as 1, so -4 still yields the first character.
    EXPECT_EQ(Extract(s, -4, 1, &r), Sjis("あ"));
}

TEST(VarOpsText, ExtractAndRemoveOnAscii) {
    const std::string s = "abcdef";
    size_t a, b;
    ASSERT_EQ(FindSjisSpan(s, 3, 2, &a, &b), TEXT_SPAN_OK);
    // Removal keeps what lies outside the span: a=2 and b=4 leave "ab" and "ef". With a count of
    // 0, a equals b and the text comes back whole.
    EXPECT_EQ(s.substr(0, a) + s.substr(b), "abef");
    ASSERT_EQ(FindSjisSpan(s, 3, 0, &a, &b), TEXT_SPAN_OK);
    EXPECT_EQ(s.substr(0, a) + s.substr(b), "abcdef");
    EXPECT_EQ(FindSjisSpan(s, 7, 0, &a, &b), TEXT_SPAN_FIRST_PAST_END);
    EXPECT_EQ(FindSjisSpan(s, 6, 2, &a, &b), TEXT_SPAN_COUNT_PAST_END);
    // Position 1 is accepted even in empty text, so the count decides: one character is too many,
    // none is fine.
    EXPECT_EQ(FindSjisSpan("", 1, 1, &a, &b), TEXT_SPAN_COUNT_PAST_END);
    EXPECT_EQ(FindSjisSpan("", 1, 0, &a, &b), TEXT_SPAN_OK);
}

TEST(VarOpsText, TrailBytesEqualToBackslashAndLettersStayInTheirCharacter) {
    // 表 is 0x95 0x5C (trail byte '\\'), ソ 0x83 0x5C, ヂ 0x83 0x61 (trail 'a'), ア 0x83 0x41 ('A').
    const std::string s = Sjis("表ソaヂア");
    // Pins the exact bytes first, since the checks below depend on these trail bytes. The literal
    // is split around "a" so that the hex escape before it doesn't take it in as a digit.
    ASSERT_EQ(s, std::string("\x95\x5c\x83\x5c" "a" "\x83\x61\x83\x41"));
    EXPECT_EQ(CountSjisChars(s), 5);
    int r;
    EXPECT_EQ(Extract(s, 2, 2, &r), Sjis("ソa"));
    EXPECT_EQ(Extract(s, 4, 2, &r), Sjis("ヂア"));
    std::string up = s;
    UpperCaseAscii(&up);
    // Raising each byte on its own would turn 83 61 into 83 41, that is ヂ into ア.
    EXPECT_EQ(up, Sjis("表ソAヂア"));
    std::string up2 = Sjis("表ｌaヂア");
    UpperCaseMultibyte(&up2);
    EXPECT_EQ(up2, Sjis("表ＬAヂア"));
    std::string low = s;
    LowerCaseMultibyte(&low);
    EXPECT_EQ(low, s);  // 'A' inside ア is a trail byte, not a letter
    EXPECT_EQ(ToFullWidth(s), Sjis("表ソａヂア"));
    // Katakana with a half-width form turn into it; ヂ has none and stays whole.
    EXPECT_EQ(ToHalfWidth(Sjis("表ソａヂア")), Sjis("表") + "\xbf" "a" + Sjis("ヂ") + "\xb1");
}

// A lead byte with nothing after it counts as a character of one byte. Stepping two bytes here
// would end at offset 4 in a text of 3.
TEST(VarOpsText, LoneLeadByteAtTheEndNeverStepsPast) {
    const std::string s("ab\x82", 3);
    EXPECT_EQ(CountSjisChars(s), 3);
    size_t a, b;
    ASSERT_EQ(FindSjisSpan(s, 3, 1, &a, &b), TEXT_SPAN_OK);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 3u);
    EXPECT_EQ(FindSjisSpan(s, 3, 2, &a, &b), TEXT_SPAN_COUNT_PAST_END);
    // With no trail byte there is nothing to convert, so the lone byte is copied as it is.
    EXPECT_EQ(ToFullWidth(s), Sjis("ａｂ") + "\x82");
    std::string up = s;
    UpperCaseMultibyte(&up);
    EXPECT_EQ(up, std::string("AB\x82", 3));
}

TEST(VarOpsText, CaseRoutines) {
    std::string t = Sjis("abcＸｙｚαβΩабвЯёz");
    std::string ascii = t;
    UpperCaseAscii(&ascii);
    // The ASCII routine touches only abc and z; the full-width, Greek and Cyrillic letters need
    // the multibyte one.
    EXPECT_EQ(ascii, Sjis("ABCＸｙｚαβΩабвЯёZ"));
    std::string up = t;
    UpperCaseMultibyte(&up);
    EXPECT_EQ(up, Sjis("ABCＸＹＺΑΒΩАБВЯЁZ"));
    std::string low = up;
    LowerCaseMultibyte(&low);
    // The input is the upper-cased text, so Ω and Я, capitals from the start, come out small as
    // well and the result differs from t.
    EXPECT_EQ(low, Sjis("abcｘｙｚαβωабвяёz"));
}

TEST(VarOpsText, FullAndHalfWidth) {
    // ｶ followed by ﾞ stays two characters: カ and ゛.
    EXPECT_EQ(ToFullWidth("\xb6\xde"), Sjis("カ゛"));
    // Two results are not the obvious twins: ~ becomes ￣ and the backslash becomes ￥.
    EXPECT_EQ(ToFullWidth("A1 !~\\"), Sjis("Ａ１　！￣￥"));
    EXPECT_EQ(ToFullWidth("\xa1\xa6\xb1\xdd\xdf"), Sjis("。ヲアン゜"));
    // カ and ゛ each have a single-byte form, but ガ as one character has none and stays, as does the
    // kanji.
    EXPECT_EQ(ToHalfWidth(Sjis("Ａ１　！カ゛ガ漢")), "A1 !\xb6\xde" + Sjis("ガ漢"));
    // Every full-width form maps back to its byte.
    for (int c = 0x20; c <= 0xDF; c++) {
        // Bytes 7F to A0 lie between the printable ASCII and the half-width katakana and are left
        // out of the round trip.
        if (c > 0x7E && c < 0xA1) continue;
        const uint16_t w = SingleByteToFullWidth(uint8_t(c));
        // A value above FF means a real two-byte character, so a byte returned unchanged can't
        // pass as its own round trip.
        ASSERT_GT(w, 0xFF) << c;
        EXPECT_EQ(FullWidthToSingleByte(w), c) << c;
    }
    // Bytes outside both ranges, such as a line feed, come back unchanged.
    EXPECT_EQ(SingleByteToFullWidth(0x0A), 0x0A);
    EXPECT_EQ(SingleByteToFullWidth(0xFD), 0xFD);
}

TEST(VarOpsText, KatakanaTableMatchesTheCodePage) {
    const char* full =
        "。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
    const std::string sjis = Sjis(full);
    // A1 to DF is 63 codes, two bytes each. A missing or extra character in the list would shift
    // every comparison after it.
    ASSERT_EQ(sjis.size(), 126u);
    for (int c = 0xA1; c <= 0xDF; c++) {
        // Byte B1 gives (B1 - A1) * 2 = 32, the start of the 17th character, ア.
        const size_t k = size_t(c - 0xA1) * 2;
        // Lead byte in the high half. The casts to uint8_t stop a signed char from spreading its
        // sign bits into the result.
        const uint16_t want = uint16_t((uint8_t(sjis[k]) << 8) | uint8_t(sjis[k + 1]));
        EXPECT_EQ(SingleByteToFullWidth(uint8_t(c)), want) << c;
    }
}

TEST(VarOpsText, WidthResultIsCutAtTheBufferAtACharacterBoundary) {
    // Widening 3000 letters would take 6000 bytes, more than the limit, so the tail is dropped.
    const std::string s(3000, 'a');
    const std::string full = ToFullWidth(s);
    EXPECT_EQ(full.size(), 4094u);  // 2047 characters; the next one would pass 4095 bytes
    EXPECT_EQ(CountSjisChars(full), 2047);
    EXPECT_EQ(ToHalfWidth(full), std::string(2047, 'a'));
}

// Rounding happens twice: first to 17 significant digits, then to the requested places with halves
// going away from zero. That is why 2.5 with no decimals gives 3, and 0.1 with 20 decimals ends in
// zeros.
TEST(VarOpsNumberText, FixedPointLikeTheEnginesRuntime) {
    struct Case {
        double v;
        int decimals;
        const char* text;
    } cases[] = {
        {0.5, 6, "0.500000"},
        {-3.25, 6, "-3.250000"},
        {123.456, 6, "123.456000"},
        {0.0, 6, "0.000000"},
        {-0.0, 6, "-0.000000"},
        {0.0078125, 6, "0.007813"},        // an exact tie rounds away from zero
        {1.0000005, 6, "1.000001"},
        {1234.5678905, 6, "1234.567891"},  // 17 digits 1234.5678905000000, then half up
        {0.9999995, 6, "1.000000"},
        {0.0000004, 6, "0.000000"},
        {0.0000006, 6, "0.000001"},
        {-0.0000006, 6, "-0.000001"},
        {9.9999999, 6, "10.000000"},
        {1e23, 6, "99999999999999992000000.000000"},  // 17 digits, then zeros
        {0.1, 20, "0.10000000000000001000"},
        {2.5, 0, "3"},
        {4.9406564584124654e-324, 6, "0.000000"},
        {123456789012345678.0, 2, "123456789012345680.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatRealFixed(c.v, c.decimals), c.text) << c.text;
    const std::string huge = FormatRealFixed(1e300);
    // 1e300 has 301 digits before the point: 17 produced ones and 284 zeros.
    EXPECT_EQ(huge, "10000000000000001" + std::string(284, '0') + ".000000");
    EXPECT_EQ(FormatRealFixed(1e22), "10000000000000000000000.000000");
    // One sign, 309 digits before the point, then the point and six decimals: 317 characters.
    EXPECT_EQ(FormatRealFixed(-1.7976931348623157e308).size(), 1 + 309 + 7u);
}

TEST(VarOpsNumberText, InfinitiesAndNans) {
    EXPECT_EQ(FormatRealFixed(HUGE_VAL), "1.#INF00");
    EXPECT_EQ(FormatRealFixed(-HUGE_VAL), "-1.#INF00");
    // volatile keeps the square root at run time; folded by the compiler, the NaN could carry
    // another sign and print differently.
    volatile double minusOne = -1;
    EXPECT_EQ(FormatRealFixed(std::sqrt(minusOne)), "-1.#IND00");
    EXPECT_EQ(FormatRealFixed(std::numeric_limits<double>::quiet_NaN()), "1.#QNAN0");
    EXPECT_EQ(FormatRealFixed(std::numeric_limits<double>::signaling_NaN()), "1.#SNAN0");
    EXPECT_EQ(FormatRealFixed(HUGE_VAL, 2), "1.#J");  // the old rounding of the letters
}

// ParseHexNumber returns how many characters it used, prefix included, or -1 when it refuses the
// text. "0x1Fzz" uses 4 and stops at the first z.
TEST(VarOpsNumberText, IntegersAndHex) {
    EXPECT_EQ(FormatInt64(-3), "-3");
    EXPECT_EQ(FormatInt64(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    int64_t v = 0;
    EXPECT_EQ(ParseHexNumber("0x10", &v), 4);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(ParseHexNumber("0xFFFFFFFFFFFFFFFF", &v), 18);
    // Sixteen F digits fill all 64 bits, which reads as -1 in a signed value. One more digit, as
    // below, is refused.
    EXPECT_EQ(v, -1);
    EXPECT_EQ(ParseHexNumber("0x1Fzz", &v), 4);
    EXPECT_EQ(v, 31);
    EXPECT_EQ(ParseHexNumber("0x", &v), -1);
    EXPECT_EQ(ParseHexNumber("0x10000000000000000", &v), -1);
    EXPECT_EQ(ParseHexNumber("0X10", &v), -1);
}

// A decimal point makes the result real, otherwise it is an int, and empty text counts as 0.
// Decimal text with a character other than digits, sign or point is refused whole, while hex text
// ignores what follows its digits.
TEST(VarOpsNumberText, TextToNumber) {
    NumberText n;
    EXPECT_EQ(ParseNumberText("12.5", &n), NUMBER_TEXT_REAL);
    EXPECT_EQ(n.realValue, 12.5);
    EXPECT_EQ(ParseNumberText("-3", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, -3);
    EXPECT_EQ(ParseNumberText("", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, 0);
    EXPECT_EQ(ParseNumberText("0x10", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, 16);
    EXPECT_EQ(ParseNumberText("0x1Fzz", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, 31);
    EXPECT_EQ(ParseNumberText("0xg", &n), NUMBER_TEXT_BAD_HEX);
    EXPECT_EQ(ParseNumberText("1e5", &n), NUMBER_TEXT_NOT_NUMBER);
    EXPECT_EQ(ParseNumberText(" 1", &n), NUMBER_TEXT_NOT_NUMBER);
    EXPECT_EQ(ParseNumberText(Sjis("１").c_str(), &n), NUMBER_TEXT_NOT_NUMBER);
    // Digits and signs are allowed characters wherever they stand, so the text is accepted, but
    // reading stops at the second part and gives 1.
    EXPECT_EQ(ParseNumberText("1-2", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, 1);
    EXPECT_EQ(ParseNumberText("1.2.3", &n), NUMBER_TEXT_REAL);
    EXPECT_EQ(n.realValue, 1.2);
    EXPECT_EQ(ParseNumberText("-.5", &n), NUMBER_TEXT_REAL);
    EXPECT_EQ(n.realValue, -0.5);
    EXPECT_EQ(ParseNumberText("-", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, 0);
    EXPECT_EQ(ParseNumberText("--", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(ParseNumberText(".", &n), NUMBER_TEXT_REAL);
    EXPECT_EQ(n.realValue, 0.0);
    // Too large for 64 bits, so the value stops at the maximum and no error is returned.
    EXPECT_EQ(ParseNumberText("99999999999999999999", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ParseNumberText("-9223372036854775808", &n), NUMBER_TEXT_INT);
    EXPECT_EQ(n.intValue, std::numeric_limits<int64_t>::min());
}
