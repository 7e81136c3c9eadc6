// The font list and the eight font slots: which installed faces there are, which one each slot
// draws with, each slot's text style, and which slot is current. The glyph surfaces that the
// slots own are in text/glyph.h.
#pragma once

#include "platform/font.h"

#include <cstdint>
#include <vector>

constexpr int32_t FONT_SLOT_COUNT = 8;
// A slot's font index when the system has no font at all: nothing is drawn, layout goes on.
constexpr int32_t FONT_INDEX_NONE = -1;

// The text style of one slot (sizes in pixels, colours 0xRRGGBB).
struct FontSlotStyle {
    int32_t size = 20;          // character cell size (also the font height when not anti-aliased)
    int32_t height = 20;        // line height
    int32_t bold = 0;
    int32_t colour = 0xFFFFFF;
    int32_t colour2 = 0xFFFFFF;  // gradient end colour
    uint8_t gradient = 1;       // direction 0..8
    uint8_t orientation = 0;    // quarter turns 0..3
    uint8_t antiAlias = 1;
    uint8_t cellFlag = 0;       // 1: paint only the ink over what is there
};

// The list, the slots' font indexes and styles and the current slot are in g_text
// (text/text_state.h).

// The font backend; the system's one unless a test puts another in place before
// DeferFontList.
extern const PlatformFontService* g_fontService;

// Start-up's set-up of the list and the slots: makes slot 0 current and calls InitFontSlots;
// the list itself and every slot's default face are made by the first accessor that needs them
// (selection, names, count, pitch, the slot's index), or taken from the worker below. Says
// once, in a warning, when no font is installed. Returns 0.
int DeferFontList();

// Once start-up is done: a worker lists the fonts a little later, so that the first text does
// not wait for fontconfig either (whatever asks first takes the worker's list, or lists itself
// when the worker has not begun). Nothing when the list is made already.
void StartFontListWorker();

// Ends the worker: one that has not begun is woken and ends at once, one that is
// listing is waited for. The deferred list is still made on demand afterwards.
void StopFontListWorker();

// Style defaults for every slot and empty glyph surfaces. Returns 0.
int InitFontSlots();

// Makes slot 0..7 current and returns 1; any other number changes nothing and returns 0.
int SetFontSlot(int32_t slot);

// The current slot's font becomes list entry index: 1, or 0 with nothing changed when the
// index is not an entry of the list.
int SelectFontIndex(int32_t index);

// The first entry whose face name equals name byte for byte becomes the current slot's font;
// when no face name matches, the first entry known under name in another language. 1 when
// found, 0 otherwise.
int SelectFontByName(const char* name);

// Accessors. Out-of-range indexes give the empty name and the not-Japanese byte 1.
const char* GetSlotFontName();
const char* GetFontName(int32_t index);
int32_t GetSlotFontIndex();
uint8_t GetSlotFontPitch();  // FONT_PITCH_FIXED for a slot without a font
uint8_t GetFontScriptFlag(int32_t index);
int32_t GetFontCount();
