// Conversions through iconv's CP932 table, which is the Windows mapping (NEC row 13, the IBM
// extensions, and 0x815F/0x8160/0x8161/0x817C as Windows maps them).
#include "platform/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace {

struct Converter {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    std::mutex lock;  // an iconv_t carries shift state and may not be shared unguarded
    Converter(const char* to, const char* from) { cd = iconv_open(to, from); }
    ~Converter() { if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd); }
};

std::string Convert(Converter& conv, std::string_view text, const char* replacement, size_t badStep) {
    std::string out;
    if (conv.cd == reinterpret_cast<iconv_t>(-1)) {  // no table: pass ASCII through
        for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
        return out;
    }
    std::lock_guard<std::mutex> guard(conv.lock);
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    out.reserve(text.size() * 2 + 8);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buf[512];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(conv.cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An unmappable or cut sequence: emit the replacement and step over it.
            out.append(replacement);
            size_t step = badStep;
            if (badStep == 0) {  // UTF-8 input: skip one whole code point
                unsigned char c = static_cast<unsigned char>(*in);
                step = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            } else {
                unsigned char c = static_cast<unsigned char>(*in);
                bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
                step = lead ? 2 : 1;
            }
            if (step > inLeft) step = inLeft;
            in += step;
            inLeft -= step;
            iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view text) {
    static Converter conv("UTF-8", "CP932");
    return Convert(conv, text, "\xEF\xBF\xBD", 1);
}

std::string Utf8ToCp932(std::string_view text) {
    static Converter conv("CP932", "UTF-8");
    return Convert(conv, text, "?", 0);
}
