// Shift-JIS aware name utilities shared by every subsystem.
#include "base/sjis.h"

#include <cstring>

// Handles NUL-terminated code page 932 names. Forward scans advance by whole characters, while the
// suffix test aligns two byte strings at their ends. ExtractFileName passes the tail it finds to
// CopySjisBounded, so a short buffer cuts it between characters. Only SjisText keeps state, a
// cache shared by all threads under a mutex.
void LowerCaseName(char* text) {
    for (size_t i = 0; text[i] != '\0';) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (IsSjisLeadByte(c) && text[i + 1] != '\0') { i += 2; continue; }
        if (c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c + 32);
        ++i;
    }
}

static uint8_t FoldAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

int EndsWithNoCase(const char* text, const char* suffix) {
    size_t n = std::strlen(text), m = std::strlen(suffix);
    // Keeps the unsigned n - m below from wrapping.
    if (m > n) return 0;
    const char* tail = text + (n - m);
    for (size_t i = 0; i < m; ++i)
        if (FoldAscii(static_cast<uint8_t>(tail[i])) != FoldAscii(static_cast<uint8_t>(suffix[i]))) return 0;
    return 1;
}

int ExtractFileName(char* out, size_t capacity, const char* path) {
    if (capacity) out[0] = '\0';
    const char* afterSep = nullptr;
    size_t i = 0;
    while (path[i] != '\0') {
        // Tested only at character starts: in the pair 83 5C, the 5C is stepped over.
        if (path[i] == '\\' || path[i] == '/') afterSep = path + i + 1;
        i += SjisCharLength(path + i);
    }
    if (!afterSep || *afterSep == '\0') return 0;
    CopySjisBounded(out, capacity, afterSep);
    return 1;
}

int CompareNamesNoCase(const char* a, const char* b) {
    size_t i = 0;
    for (;; ++i) {
        uint8_t ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[i]);
        if (ca != cb) {
            uint8_t fa = FoldAscii(ca), fb = FoldAscii(cb);
            if (fa != fb) return fa < fb ? -1 : 1;
        }
        if (ca == '\0') return 0;
        // Both bytes are equal here, so one lead test serves both names; if b ends now, its NUL
        // differs from a's trail byte and the loop returns.
        if (IsSjisLeadByte(ca) && a[i + 1] != '\0') {
            ++i;  // the trail byte compares exactly
            if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
        }
    }
}

size_t CopySjisBounded(char* out, size_t capacity, const char* text) {
    if (capacity == 0) return 0;
    size_t i = 0;
    while (text[i] != '\0') {
        size_t len = SjisCharLength(text + i);
        // Reserves the terminator's byte: with capacity 4, two double-byte characters give 2 + 2
        // >= 4, so only the first is copied.
        if (i + len >= capacity) break;
        std::memcpy(out + i, text + i, len);
        i += len;
    }
    out[i] = '\0';
    return i;
}

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/text_codec.h"

const char* SjisText(const char* utf8Literal) {
    static std::mutex lock;
    static std::unordered_map<const char*, std::string> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(utf8Literal);
    if (it == cache.end()) it = cache.emplace(utf8Literal, Utf8ToCp932(utf8Literal)).first;
    // Entries are never erased and rehashing does not move them, so the pointer outlives the lock.
    return it->second.c_str();
}
