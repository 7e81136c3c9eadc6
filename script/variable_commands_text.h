// The Shift-JIS text operations of the variable operation command, as functions on byte
// strings: cutting and removing characters, case and width changes, character counts. A
// lead byte (0x81 to 0x9F, 0xE0 to 0xFC) and the byte after it are one character, so a trail
// byte equal to '\\' or to an ASCII letter is never taken for one. Every position is checked
// against the text: nothing here reads or writes past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest text a width conversion produces: the 4096-byte buffer the engine has always
// converted into, less its terminating zero. Longer results are cut at a character boundary.
constexpr size_t TEXT_OP_RESULT_MAX = 4095;

// Bytes of the character at pos of a text of length bytes: 2 for a lead byte with a byte after
// it, else 1 (a lead byte that ends the text counts as one byte, never a step past the end).
size_t SjisStep(const char* text, size_t length, size_t pos);

enum TextSpanResult : int {
    TEXT_SPAN_OK = 0,
    TEXT_SPAN_FIRST_PAST_END = 1,  // the first character lies at or past the end
    TEXT_SPAN_COUNT_PAST_END = 2,  // the character count runs past the end
};

// The byte range [*start, *end) of count characters from character first (counted from 1; 1
// or less is the first). With first of 2 or more, first - 1 characters are stepped over and
// any step that reaches or passes the end is TEXT_SPAN_FIRST_PAST_END; then count characters
// (none when count <= 0) are stepped over, a step from the end being TEXT_SPAN_COUNT_PAST_END.
int FindSjisSpan(const std::string& text, int64_t first, int64_t count, size_t* start, size_t* end);

// Number of characters of text (a double-byte character counts one).
int64_t CountSjisChars(const std::string& text);

// Upper-cases a to z, stepping over double-byte characters.
void UpperCaseAscii(std::string* text);
// The code page 932 case routines: ASCII letters and, inside double-byte characters, the
// full-width Latin, Greek and Cyrillic letters of JIS X 0208.
void UpperCaseMultibyte(std::string* text);
void LowerCaseMultibyte(std::string* text);

// The full-width (JIS X 0208) character of a one-byte character 0x20 to 0x7E or half-width
// katakana 0xA1 to 0xDF, read as JIS X 0201; the byte itself for any other byte.
uint16_t SingleByteToFullWidth(uint8_t c);
// The one-byte character of a full-width character that has one; the character itself else.
uint16_t FullWidthToSingleByte(uint16_t c);

// Half-width to full width: double-byte characters copied, every other byte through
// SingleByteToFullWidth (the voiced marks 0xDE and 0xDF become the full-width marks on their
// own, never combined with the character before). Cut at TEXT_OP_RESULT_MAX bytes.
std::string ToFullWidth(const std::string& text);
// Full width to half width: double-byte characters through FullWidthToSingleByte, one-byte
// characters copied.
std::string ToHalfWidth(const std::string& text);
