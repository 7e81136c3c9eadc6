// qvasm: the project line's keys. Every value the engine keeps from the project settings has a
// key; each value is checked against what the engine acts on, so a mistyped setting stops the
// build instead of giving a game a window or a sound it was not meant to have.
#include "tools/qvasm/project_keys.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

struct NumberKey {
    const char* key;
    int ProjectRecord::*field;
    int low, high;
    const char* values;  // for the message
};

const NumberKey NUMBER_KEYS[] = {
    {"width", &ProjectRecord::width, 0, 8192, "128 to 8192, or 0 beside height=0 (the engine refuses others with 901020)"},
    {"height", &ProjectRecord::height, 0, 8192, "16 to 8192, or 0 beside width=0 (the engine refuses others with 901020)"},
    {"visible", &ProjectRecord::visible, 0, 1, "0 or 1"},
    {"framethread", &ProjectRecord::frameThread, 0, 1, "0 or 1 (the engine refuses others with 901020)"},
    {"debug", &ProjectRecord::debugMode, 0, 1, "0 or 1"},
    {"soundmode", &ProjectRecord::soundMode, 0, 2, "0, 1 or 2"},
    {"resizable", &ProjectRecord::resizable, 0, 1, "0 or 1"},
    {"windowstyle", &ProjectRecord::windowStyle, 0, 2, "0, 1 or 2"},
};

// The extension codes the engine's file lookup knows, by name.
const char* const IMAGE_EXTENSIONS[] = {"png", "bmp", "jpg", "gif", "psb"};
const char* const SOUND_EXTENSIONS[] = {"ogg", "wav"};
constexpr size_t IMAGE_ORDER_USED = 5, SOUND_ORDER_USED = 2;  // codes the engine tries

std::string Unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

// A whole decimal number (short enough for a 64-bit reading), or false.
bool ReadNumber(const std::string& text, long long* out) {
    if (text.empty() || text.size() > 12) return false;
    for (size_t i = 0; i < text.size(); i++)
        if (!(std::isdigit(static_cast<unsigned char>(text[i])) || (i == 0 && text[i] == '-' && text.size() > 1)))
            return false;
    *out = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// "png,bmp" (or with blanks) into extension codes 1.. in the order given; an empty list leaves
// every name to carry its own extension.
template <size_t N, size_t M>
std::string ReadExtensionOrder(const std::string& key, const std::string& value, const char* const (&names)[N],
                               uint8_t (&order)[M], size_t used) {
    std::string known;
    for (const char* n : names) known += std::string(known.empty() ? "" : ", ") + n;
    std::vector<uint8_t> codes;
    std::string name;
    const std::string list = Unquoted(value) + ",";
    for (char c : list) {
        if (c != ',' && c != ' ' && c != '\t') {
            name += char(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        if (name.empty()) continue;
        auto it = std::find(std::begin(names), std::end(names), name);
        if (it == std::end(names)) return key + " names the extension \"" + name + "\"; it takes " + known;
        const uint8_t code = uint8_t(it - std::begin(names) + 1);
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) return key + " names " + name + " twice";
        codes.push_back(code);
        name.clear();
    }
    if (codes.size() > used) return key + " takes at most " + std::to_string(used) + " extensions";
    std::fill(std::begin(order), std::end(order), uint8_t(0));
    std::copy(codes.begin(), codes.end(), std::begin(order));
    return {};
}

}  // namespace

std::string SetProjectKey(ProjectRecord* record, const std::string& key, const std::string& value) {
    if (key == "title") {
        if (value.empty() || value.front() != '"' || value.size() < 2 || value.back() != '"')
            return "title takes a text in quotes";
        record->title = Unquoted(value);
        if (record->title.size() > 128) return "the title is longer than 128 bytes (the engine refuses it with 901000)";
        return {};
    }
    if (key == "imageext") return ReadExtensionOrder(key, value, IMAGE_EXTENSIONS, record->imageExt, IMAGE_ORDER_USED);
    if (key == "soundext") return ReadExtensionOrder(key, value, SOUND_EXTENSIONS, record->soundExt, SOUND_ORDER_USED);
    for (const NumberKey& k : NUMBER_KEYS) {
        if (key != k.key) continue;
        long long number = 0;
        if (!ReadNumber(value, &number) || number < k.low || number > k.high)
            return std::string(k.key) + " takes " + k.values + ", not \"" + value + "\"";
        record->*k.field = int(number);
        return {};
    }
    std::string keys = "title, imageext, soundext";
    for (const NumberKey& k : NUMBER_KEYS) keys += std::string(", ") + k.key;
    return "unknown project key \"" + key + "\" (the keys are " + keys + ")";
}
