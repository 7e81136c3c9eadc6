// Shift-JIS text operations of the variable operation command. Width tables follow the
// standard correspondence of JIS X 0201 (Roman and katakana) to JIS X 0208; the case tables
// cover the letters that JIS X 0208 has in both cases.
#include "script/variable_commands_text.h"

#include "base/sjis.h"

namespace {

// Full-width forms of 0x20 to 0x7E, with 0x5C read as the yen sign and 0x7E as the overline
// (JIS X 0201 Roman), the quotes as the typographic quotes of JIS X 0208.
const uint16_t ASCII_FULL_WIDTH[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,  // space ! " # $ % & '
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // ( ) * + , - . /
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 0 - 7
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 8 9 : ; < = > ?
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // @ A - G
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // H - O
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // P - W
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,  // X Y Z [ yen ] ^ _
    0x8165, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // ` a - g
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // h - o
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // p - w
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,          // x y z { | } overline
};

// Full-width forms of the half-width katakana 0xA1 to 0xDF, each byte on its own.
const uint16_t KATAKANA_FULL_WIDTH[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // 。「」、・ヲァィ
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // ゥェォャュョッー
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // アイウエオカキク
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // ケコサシスセソタ
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // チツテトナニヌネ
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // ノハヒフヘホマミ
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // ムメモヤユヨラリ
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // ルレロワン゛゜
};

uint16_t CharAt(const std::string& s, size_t pos) {
    return uint16_t((uint8_t(s[pos]) << 8) | uint8_t(s[pos + 1]));
}

void PutChar(std::string* out, uint16_t c) {
    if (c > 0xFF) out->push_back(char(c >> 8));
    out->push_back(char(c & 0xFF));
}

uint16_t UpperDoubleByte(uint16_t c) {
    if (c >= 0x8281 && c <= 0x829A) return uint16_t(c - 0x21);  // full-width a-z
    if (c >= 0x83BF && c <= 0x83D6) return uint16_t(c - 0x20);  // Greek
    if (c >= 0x8470 && c <= 0x847E) return uint16_t(c - 0x30);  // Cyrillic a to n
    if (c >= 0x8480 && c <= 0x8491) return uint16_t(c - 0x31);  // Cyrillic o to ya
    return c;
}

uint16_t LowerDoubleByte(uint16_t c) {
    if (c >= 0x8260 && c <= 0x8279) return uint16_t(c + 0x21);
    if (c >= 0x839F && c <= 0x83B6) return uint16_t(c + 0x20);
    if (c >= 0x8440 && c <= 0x844E) return uint16_t(c + 0x30);
    if (c >= 0x844F && c <= 0x8460) return uint16_t(c + 0x31);
    return c;
}

template <typename SingleFn, typename DoubleFn>
void MapChars(std::string* text, SingleFn single, DoubleFn twoByte) {
    std::string& s = *text;
    for (size_t i = 0; i < s.size();) {
        if (SjisStep(s.data(), s.size(), i) == 2) {
            const uint16_t c = twoByte(CharAt(s, i));
            s[i] = char(c >> 8);
            s[i + 1] = char(c & 0xFF);
            i += 2;
        } else {
            s[i] = char(single(uint8_t(s[i])));
            i += 1;
        }
    }
}

// Appends c unless that would take the text past the result limit; false when it stopped.
bool AppendBounded(std::string* out, uint16_t c) {
    const size_t n = c > 0xFF ? 2 : 1;
    if (out->size() + n > TEXT_OP_RESULT_MAX) return false;
    PutChar(out, c);
    return true;
}

}  // namespace

size_t SjisStep(const char* text, size_t length, size_t pos) {
    return pos + 1 < length && IsSjisLeadByte(uint8_t(text[pos])) ? 2 : 1;
}

int FindSjisSpan(const std::string& text, int64_t first, int64_t count, size_t* start, size_t* end) {
    const size_t length = text.size();
    size_t pos = 0;
    for (int64_t i = 1; i < first; i++) {
        pos += SjisStep(text.data(), length, pos);
        if (pos >= length) return TEXT_SPAN_FIRST_PAST_END;
    }
    *start = pos;
    for (int64_t i = 0; i < count; i++) {
        if (pos >= length) return TEXT_SPAN_COUNT_PAST_END;
        pos += SjisStep(text.data(), length, pos);
    }
    *end = pos;
    return TEXT_SPAN_OK;
}

int64_t CountSjisChars(const std::string& text) {
    int64_t n = 0;
    for (size_t i = 0; i < text.size(); i += SjisStep(text.data(), text.size(), i)) n++;
    return n;
}

void UpperCaseAscii(std::string* text) {
    MapChars(text, [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; },
             [](uint16_t c) { return c; });
}

void UpperCaseMultibyte(std::string* text) {
    MapChars(text, [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; }, UpperDoubleByte);
}

void LowerCaseMultibyte(std::string* text) {
    MapChars(text, [](uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }, LowerDoubleByte);
}

uint16_t SingleByteToFullWidth(uint8_t c) {
    if (c >= 0x20 && c <= 0x7E) return ASCII_FULL_WIDTH[c - 0x20];
    if (c >= 0xA1 && c <= 0xDF) return KATAKANA_FULL_WIDTH[c - 0xA1];
    return c;
}

uint16_t FullWidthToSingleByte(uint16_t c) {
    if (c <= 0xFF) return c;
    for (int i = 0; i < 95; i++)
        if (ASCII_FULL_WIDTH[i] == c) return uint16_t(0x20 + i);
    for (int i = 0; i < 63; i++)
        if (KATAKANA_FULL_WIDTH[i] == c) return uint16_t(0xA1 + i);
    return c;
}

std::string ToFullWidth(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = SjisStep(text.data(), text.size(), i);
        const uint16_t c = n == 2 ? CharAt(text, i) : SingleByteToFullWidth(uint8_t(text[i]));
        if (!AppendBounded(&out, c)) break;
        i += n;
    }
    return out;
}

std::string ToHalfWidth(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = SjisStep(text.data(), text.size(), i);
        const uint16_t c = n == 2 ? FullWidthToSingleByte(CharAt(text, i)) : uint8_t(text[i]);
        if (!AppendBounded(&out, c)) break;
        i += n;
    }
    return out;
}
