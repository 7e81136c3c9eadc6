// A fake font backend for exact glyph tests: the font list is whatever the test sets, and
// each character draws a known ink pattern, scaled to the cell height it was opened at.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "platform/font.h"
#include "text/font_slots.h"
#include "text/glyph.h"
#include "text/text_state.h"

struct PlatformGlyphFont {
    int32_t cellHeight;
    int32_t weight;
};

namespace fake_font {

inline std::vector<PlatformFontEntry> fontEntries;
inline int32_t opens = 0;
inline int32_t lastCellHeight = 0;
inline int32_t lastWeight = 0;
inline bool failOpen = false;

// Ink patterns by character (h is the cell height the face was opened at):
//  'F' the whole h x h square;           'L' the left half (h/2 columns), all rows;
//  'P' one pixel at (0, 0);              'H' rows 0-1 of columns 0-3 (8 pixels of the first 4x4 block);
//  'R' columns 0..47 of row 10 (ink ends in column 47);   ' ' nothing;
//  two-byte characters: the whole square, like 'F'.
inline void Ink(uint8_t* bits, int32_t side, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= side || y >= side) return;
    bits[static_cast<size_t>(y) * (side / 8) + (x >> 3)] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
}

inline std::vector<PlatformFontEntry> List() { return fontEntries; }
inline PlatformGlyphFont* Open(const PlatformFontEntry&, int32_t cellHeight, int32_t weight) {
    if (failOpen) return nullptr;
    ++opens;
    lastCellHeight = cellHeight;
    lastWeight = weight;
    return new PlatformGlyphFont{cellHeight, weight};
}
inline void Close(PlatformGlyphFont* f) { delete f; }
inline void Draw(PlatformGlyphFont* f, const char* text, size_t length, uint8_t* bits, int32_t side) {
    int32_t h = f->cellHeight;
    char c = length == 2 ? 'F' : text[0];
    switch (c) {
        case 'F':
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < h; ++x) Ink(bits, side, x, y);
            break;
        case 'L':
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < h / 2; ++x) Ink(bits, side, x, y);
            break;
        case 'P': Ink(bits, side, 0, 0); break;
        case 'H':
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 4; ++x) Ink(bits, side, x, y);
            break;
        case 'R':
            for (int32_t x = 0; x <= 47; ++x) Ink(bits, side, x, 10);
            break;
        default: break;
    }
}

inline const PlatformFontService SERVICE = {List, Open, Close, Draw};

inline PlatformFontEntry Entry(const char* sjisName, uint8_t pitch, uint8_t notJapanese = 0) {
    PlatformFontEntry e;
    e.faceName = sjisName;
    e.pitch = pitch;
    e.notJapanese = notJapanese;
    return e;
}

// Installs the fake with the given list and sets the slots up over it as start-up does; the
// first accessor then lists the fonts and gives the slots their defaults, as a script's first
// text does.
inline void Install(std::vector<PlatformFontEntry> entries) {
    ReleaseGlyphSurfaces();
    fontEntries = std::move(entries);
    opens = 0;
    failOpen = false;
    g_fontService = &SERVICE;
    DeferFontList();
    GetFontCount();
}

// Puts the real backend back (with an empty list; tests that need it build their own).
inline void Uninstall() {
    ResetTextState();  // closes the fake's faces while the fake is still in place
    g_fontService = PlatformSystemFontService();
    ResetProcessFlags();
}

}  // namespace fake_font
