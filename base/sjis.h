// Shift-JIS (code page 932) name handling. Every scan of engine text steps over double-byte
// characters so that a trail byte equal to '\\', '/' or an ASCII letter is never mistaken for one.
#pragma once

#include <cstddef>
#include <cstdint>

// True for the first byte of a double-byte code page 932 character.
inline bool IsSjisLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Length in bytes of the character starting at text (1 or 2; 1 when a lead byte ends the text).
inline size_t SjisCharLength(const char* text) {
    return IsSjisLeadByte(static_cast<uint8_t>(text[0])) && text[1] != '\0' ? 2 : 1;
}

// Lowers ASCII letters in place, leaving double-byte characters alone.
void LowerCaseName(char* text);

// 1 when text ends with suffix under ASCII case folding (no double-byte awareness, as
// extension tests need), else 0.
int EndsWithNoCase(const char* text, const char* suffix);

// Copies the part of path after its last '\\' or '/' into out (capacity bytes, always
// terminated) and returns 1; returns 0 with an empty out when there is no separator, the path
// is empty, or it ends in a separator.
int ExtractFileName(char* out, size_t capacity, const char* path);

// Compares two names case-insensitively for ASCII letters, byte-exact for double-byte characters.
int CompareNamesNoCase(const char* a, const char* b);

// Bounded copy that never splits a double-byte character and always terminates; returns the
// number of bytes copied (without the terminator).
size_t CopySjisBounded(char* out, size_t capacity, const char* text);

// The engine's own Japanese texts are written in UTF-8 in the source for readability; this
// gives the Shift-JIS form of such a literal, converted once and kept for the whole run.
// Only for string literals (the cache is keyed by the literal's address).
const char* SjisText(const char* utf8Literal);
