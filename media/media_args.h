// What the movie and Flash commands share in reading their arguments: the file name as both
// compare and look it up, and 64-bit script values narrowed to the rectangles' 32 bits.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "base/sjis.h"
#include "files/file_location.h"

// Lower-cases ASCII letters and turns every single-byte '/' into '\\', stepping over double-byte
// characters, so that "a/B.mpg" and "a\\b.mpg" name the same file.
inline std::string MediaFileName(const char* text) {
    std::string name = text ? text : "";
    ReplaceCharSjis(name.data(), '/', '\\');
    LowerCaseName(name.data());
    return name;
}

inline int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
