// Font service: what the engine may ask of the system's fonts. The engine lists the fonts once
// and rasterises one Shift-JIS character at a time into a square 1-bit picture, the way a
// GDI TextOut into a monochrome bitmap would: the top of the character cell on row 0, the pen
// at column 0, and a height that means the cell height (ascent plus descent), not the em size.
// A backend fills a PlatformFontService; the system's one is the default, tests put a fake in
// its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pitch bytes as the engine keeps them: fixed-pitch faces advance by half or whole cells,
// proportional faces by their measured ink.
constexpr uint8_t FONT_PITCH_FIXED = 0;
constexpr uint8_t FONT_PITCH_VARIABLE = 1;
constexpr uint8_t FONT_PITCH_UNKNOWN = 255;

// One listed face.
struct PlatformFontEntry {
    std::string faceName;      // code page 932, as scripts name it
    std::vector<std::string> otherNames;  // the family's names in other languages (code page 932)
    uint8_t notJapanese = 1;   // 0 when the face covers Japanese
    uint8_t pitch = FONT_PITCH_VARIABLE;
    std::string filePath;      // the file that draws it (a substitute for a Windows name)
    int32_t faceIndex = 0;     // face within a collection file
};

// An opened face at one cell height and weight.
struct PlatformGlyphFont;

struct PlatformFontService {
    // Every usable face, in an order that does not change between runs on the same machine,
    // followed by the Windows names games ask for that could be given a substitute. Empty
    // when the system has no font at all. Safe to call on several threads at once.
    std::vector<PlatformFontEntry> (*ListFonts)();

    // Opens entry at cellHeight pixels (1..4096) with weight 400 (regular) or 700 (bold; a
    // face without a bold design is emboldened). Null when the file cannot be opened.
    PlatformGlyphFont* (*OpenFont)(const PlatformFontEntry& entry, int32_t cellHeight, int32_t weight);

    // Releases a face from OpenFont (null is allowed).
    void (*CloseFont)(PlatformGlyphFont* font);

    // Draws one character (1 or 2 Shift-JIS bytes) at (0, 0) into bits, a top-down 1-bit
    // picture of side x side pixels, side / 8 bytes a row, most significant bit leftmost.
    // Ink clears bits (0 = ink, 1 = background); whatever falls outside is cut off. side is a
    // positive multiple of 8. A character the face lacks draws as the face's missing glyph.
    void (*DrawGlyph)(PlatformGlyphFont* font, const char* text, size_t length, uint8_t* bits, int32_t side);
};

// The system's font service (rasterising the fonts installed on the machine).
const PlatformFontService* PlatformSystemFontService();
