// The platform's own text-input dialog, drawn in software: a prompt broken into lines that fit,
// a field that scrolls to keep its caret in view, and a default OK button.
#include "platform/text_input_draw.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t COLOR_FACE = 0xFFF0F0F0u;  // 0xAARRGGBB
constexpr uint32_t COLOR_TEXT = 0xFF000000u;
constexpr uint32_t COLOR_FIELD = 0xFFFFFFFFu;
constexpr uint32_t COLOR_EDGE = 0xFF7A7A7Au;
constexpr uint32_t COLOR_BUTTON = 0xFFE1E1E1u;
constexpr uint32_t COLOR_DEFAULT_EDGE = 0xFF0078D7u;  // the default button's frame
constexpr int32_t LINE = UI_TEXT_CELL + 2;
constexpr int32_t FIELD_PAD = 4;  // between the field's edge and its text
constexpr int32_t CARET_ROOM = 2;

// The prompt's lines: a line break starts a new line, and a line that would be wider than the
// prompt area breaks before the character that does not fit.
std::vector<std::string> PromptLines(const std::string& prompt) {
    std::vector<std::string> lines(1);
    int32_t width = 0;
    for (size_t i = 0, n = 0; i < prompt.size(); i += n) {
        if (prompt[i] == '\r') {
            n = 1;
            continue;
        }
        if (prompt[i] == '\n') {
            n = 1;
            lines.emplace_back();
            width = 0;
            continue;
        }
        const int32_t w = UiCharWidth(prompt, i, &n);
        if (width + w > TEXT_INPUT_PROMPT.w && !lines.back().empty()) {
            lines.emplace_back();
            width = 0;
        }
        lines.back().append(prompt, i, n);
        width += w;
    }
    return lines;
}

}  // namespace

void DrawTextInputDialog(const UiCanvas& c, const std::string& prompt, const std::string& text) {
    FillUiRect(c, 0, 0, c.width, c.height, COLOR_FACE);

    // The prompt: as many lines as the area holds, each centred, the block centred in height.
    std::vector<std::string> lines = PromptLines(prompt);
    const size_t shown = std::min(lines.size(), static_cast<size_t>(TEXT_INPUT_PROMPT.h / LINE));
    int32_t y = TEXT_INPUT_PROMPT.y + (TEXT_INPUT_PROMPT.h - static_cast<int32_t>(shown) * LINE) / 2 + 1;
    for (size_t i = 0; i < shown; ++i, y += LINE) {
        const int32_t x = TEXT_INPUT_PROMPT.x + (TEXT_INPUT_PROMPT.w - UiTextWidth(lines[i])) / 2;
        DrawUiText(c, lines[i], x, y, COLOR_TEXT, TEXT_INPUT_PROMPT);
    }

    // The field: the text from its start, or its end when it is wider than the field.
    const UiRect& f = TEXT_INPUT_FIELD;
    FillUiRect(c, f.x, f.y, f.w, f.h, COLOR_FIELD);
    FrameUiRect(c, f.x, f.y, f.w, f.h, COLOR_EDGE);
    const UiRect inside{f.x + 1, f.y + 1, f.w - 2, f.h - 2};
    const int32_t room = f.w - 2 * FIELD_PAD - CARET_ROOM;
    const int32_t width = UiTextWidth(text);
    const int32_t left = f.x + FIELD_PAD - std::max(0, width - room);
    const int32_t top = f.y + (f.h - UI_TEXT_CELL) / 2;
    DrawUiText(c, text, left, top, COLOR_TEXT, inside);
    FillUiRect(c, left + width, top, 1, UI_TEXT_CELL, COLOR_TEXT);  // the caret

    // OK, the default button.
    const UiRect& b = TEXT_INPUT_OK;
    FillUiRect(c, b.x, b.y, b.w, b.h, COLOR_BUTTON);
    FrameUiRect(c, b.x, b.y, b.w, b.h, COLOR_DEFAULT_EDGE);
    FrameUiRect(c, b.x + 1, b.y + 1, b.w - 2, b.h - 2, COLOR_DEFAULT_EDGE);
    const std::string ok = "OK";
    DrawUiText(c, ok, b.x + (b.w - UiTextWidth(ok)) / 2, b.y + (b.h - UI_TEXT_CELL) / 2, COLOR_TEXT, b);
}

bool TextInputOkAt(int32_t x, int32_t y) {
    const UiRect& b = TEXT_INPUT_OK;
    return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
}
