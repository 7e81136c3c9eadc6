// Text and plain shapes the platform draws into its own windows (menus, the text-input dialog),
// in BGRA pictures: one face for all of them, the first that covers Japanese and draws Latin
// letters too, opened through the font service on first use and kept for the run. Internal to
// platform/. Without any font the windows still draw, only without text.
#pragma once

#include <cstdint>
#include <string>

struct UiCanvas {
    uint8_t* bgra;
    int32_t width, height;  // stride = width x 4
};

// A rectangle of a canvas.
struct UiRect {
    int32_t x, y, w, h;
};

// The glyph cell's height: a line of text takes this many rows.
constexpr int32_t UI_TEXT_CELL = 14;

// True when Shift-JIS byte b starts a two-byte character.
bool IsUiLeadByte(uint8_t b);
// The width of a Shift-JIS text: half-width characters advance by their ink, full-width ones by
// the whole cell.
int32_t UiTextWidth(const std::string& sjis);
// The width of the character at sjis[i] and its length in bytes (1 or 2).
int32_t UiCharWidth(const std::string& sjis, size_t i, size_t* length);
// Draws a Shift-JIS text with the top of its cell at y and its pen at x, ink only (the
// background stays), cut to clip.
void DrawUiText(const UiCanvas& canvas, const std::string& sjis, int32_t x, int32_t y, uint32_t argb,
                const UiRect& clip);
void DrawUiText(const UiCanvas& canvas, const std::string& sjis, int32_t x, int32_t y, uint32_t argb);
// Fills a rectangle (cut to the canvas) with 0xAARRGGBB (drawn opaque).
void FillUiRect(const UiCanvas& canvas, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb);
// A one-pixel frame just inside the rectangle.
void FrameUiRect(const UiCanvas& canvas, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb);
