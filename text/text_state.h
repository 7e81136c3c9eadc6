// The text subsystem's state in one record: the font list and the eight font slots (with the
// glyph surfaces they own), and the one message output with its keys, skip flag and character
// timer. ResetTextState is the one way back to the start-up values.
#pragma once

#include "text/font_slots.h"
#include "text/glyph.h"
#include "text/message_output.h"

#include <cstdint>
#include <memory>
#include <vector>

struct TextState {
    // The font list (empty when the system has no font). After DeferFontList it is empty until
    // the first font accessor makes it; read it directly only after one of them.
    std::vector<PlatformFontEntry> fontList;
    int32_t slotFontIndex[FONT_SLOT_COUNT] = {};
    int32_t curFontSlot = 0;
    FontSlotStyle fontSlotStyles[FONT_SLOT_COUNT];
    FontSlotSurface fontSlotSurfaces[FONT_SLOT_COUNT];

    // The message output; null until CreateMessageOutput makes it.
    std::unique_ptr<MessageOutput> messageOutput;
    int32_t msgAdvanceKeys[MSG_KEY_SLOTS] = {1, 13, MSG_KEY_NONE, MSG_KEY_NONE};
    int32_t msgSkipKeys[MSG_KEY_SLOTS] = {17, MSG_KEY_NONE, MSG_KEY_NONE, MSG_KEY_NONE};
    int32_t msgSkipFlag = 0;
    uint32_t msgCharTimer = 0;
};
extern TextState g_text;
// The message output exists (the message layer has been set up).
inline bool MessageOutputOpen() { return g_text.messageOutput != nullptr; }

// Ends the font-list worker, closes every slot's face, frees the message output and puts the
// whole record back to its start-up values (no font list until DeferFontList runs again). For shutdown and for tests that start over; not while text is being drawn.
void ResetTextState();
