// Code page 932 <-> UTF-8 at the platform edge (window titles, clipboard, file names on disk,
// glyph lookup, diagnostics). The engine itself keeps Shift-JIS throughout.
#pragma once

#include <string>
#include <string_view>

// Converts Windows code page 932 text (with the NEC and IBM extensions) to UTF-8. A byte
// sequence that has no mapping becomes U+FFFD; the conversion never fails.
std::string Cp932ToUtf8(std::string_view text);

// Converts UTF-8 to code page 932. A character with no mapping becomes '?'.
std::string Utf8ToCp932(std::string_view text);
