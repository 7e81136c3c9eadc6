// The picture of the platform's own text-input dialog (the window shown when no dialog program
// is installed): the prompt above, the field with the typed text and its caret, and the OK
// button, in the platform's own text (platform/ui_text.h). Internal to platform/: the SDL
// backend shows it, and what a test reads back from the window is this picture.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui_text.h"

constexpr int32_t TEXT_INPUT_WIDTH = 400;
constexpr int32_t TEXT_INPUT_HEIGHT = 124;
// Where things lie in the dialog.
constexpr UiRect TEXT_INPUT_PROMPT = {12, 6, 376, 34};  // at most two lines, centred
constexpr UiRect TEXT_INPUT_FIELD = {16, 46, 368, 24};
constexpr UiRect TEXT_INPUT_OK = {160, 86, 80, 26};

// Draws the dialog into a canvas of TEXT_INPUT_WIDTH x TEXT_INPUT_HEIGHT. prompt and text are
// Shift-JIS; a text wider than the field shows its end, as a field scrolls to its caret.
void DrawTextInputDialog(const UiCanvas& canvas, const std::string& prompt, const std::string& text);
// True when (x, y) lies on the OK button.
bool TextInputOkAt(int32_t x, int32_t y);
