// Font attribute changes for the font settings command: operators, clamps, slot and message
// mirrors.
#include "text/font_attributes.h"

#include "text/font_slots.h"
#include "text/glyph.h"
#include "text/message_output.h"
#include "text/text_state.h"

#include <algorithm>
#include <limits>

namespace {

// Brings a 128-bit result to the nearest 64-bit value. The callers compute in 128 bits because a
// script's amount may be any 64-bit number, and a sum or product in 64 bits could overflow before
// it is clamped.
int64_t Saturate(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

}  // namespace

int64_t FontAttributeMax(FontAttribute attr) {
    switch (attr) {
        case FONT_ATTR_COLOUR: case FONT_ATTR_COLOUR2: return 0xFFFFFF;
        case FONT_ATTR_GRADIENT: return GLYPH_GRADIENT_MAX;
        // Only four quarter turns exist; larger values would draw upright anyway.
        case FONT_ATTR_ORIENTATION: return GLYPH_ORIENTATION_MAX;
        case FONT_ATTR_CELL_FLAG: case FONT_ATTR_BOLD: case FONT_ATTR_ANTI_ALIAS: return 1;
        case FONT_ATTR_SIZE: case FONT_ATTR_HEIGHT: return GLYPH_SIZE_MAX;
    }
    // Reached only by a value outside the enum; its range is then 0 to 0.
    return 0;
}

int64_t GetMessageFontAttribute(FontAttribute attr) {
    const MessageOutput& m = *g_text.messageOutput;
    switch (attr) {
        case FONT_ATTR_COLOUR: return m.colour;
        case FONT_ATTR_COLOUR2: return m.colour2;
        case FONT_ATTR_GRADIENT: return m.gradient;
        case FONT_ATTR_ORIENTATION: return m.orientation;
        case FONT_ATTR_CELL_FLAG: return m.cellFlag;
        case FONT_ATTR_SIZE: return m.size;
        case FONT_ATTR_HEIGHT: return m.height;
        case FONT_ATTR_BOLD: return m.bold;
        case FONT_ATTR_ANTI_ALIAS: return m.antiAlias;
    }
    return 0;
}

void ApplyFontAttribute(FontAttribute attr, int32_t op, int64_t value) {
    // The base comes from the message output even when another slot is current: with a message
    // size of 20, += 4 stores 24 in slot 3 whatever that slot held before.
    const int64_t base = GetMessageFontAttribute(attr);
    const int64_t max = FontAttributeMax(attr);
    int64_t result = base;
    if (attr == FONT_ATTR_ANTI_ALIAS) {
        // The operator is ignored here and only the low byte counts, so 256 stores 0 and 257
        // stores 1.
        result = value & 0xFF;
    } else {
        switch (op) {
            // Not clamped, so the caller must have checked the range: a gradient of 300 would be
            // stored as 300 - 256 = 44.
            case 0: result = value; break;
            // A negative amount cannot push += below 0 or -= above the maximum either.
            case 1: result = std::clamp<int64_t>(Saturate(static_cast<__int128>(base) + value), 0, max); break;
            case 2: result = std::clamp<int64_t>(Saturate(static_cast<__int128>(base) - value), 0, max); break;
            case 3: result = std::clamp<int64_t>(Saturate(static_cast<__int128>(base) * value), 0, max); break;
            case 4:
                // With a value of 0 the result stays at the base, which also avoids a division by
                // zero.
                if (value != 0) result = std::clamp<int64_t>(Saturate(static_cast<__int128>(base) / value), 0, max);
                break;
            default: break;
        }
    }
    // Keeps the low 32 bits; going through unsigned types makes the cut explicit.
    const int32_t v32 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(result)));
    const uint8_t v8 = static_cast<uint8_t>(result);
    FontSlotStyle& st = g_text.fontSlotStyles[g_text.curFontSlot];
    // Only slot 0 is tied to the message. Even when the base is kept, it is written: an unknown
    // operator on another slot copies the message's value into that slot.
    const bool mirror = g_text.curFontSlot == 0;
    MessageOutput& m = *g_text.messageOutput;
    switch (attr) {
        case FONT_ATTR_COLOUR: st.colour = v32; if (mirror) m.colour = v32; break;
        case FONT_ATTR_COLOUR2: st.colour2 = v32; if (mirror) m.colour2 = v32; break;
        case FONT_ATTR_GRADIENT: st.gradient = v8; if (mirror) m.gradient = v8; break;
        case FONT_ATTR_ORIENTATION: st.orientation = v8; if (mirror) m.orientation = v8; break;
        case FONT_ATTR_CELL_FLAG: st.cellFlag = v8; if (mirror) m.cellFlag = v8; break;
        case FONT_ATTR_SIZE: st.size = v32; if (mirror) m.size = v32; break;
        case FONT_ATTR_HEIGHT: st.height = v32; if (mirror) m.height = v32; break;
        case FONT_ATTR_BOLD: st.bold = v32; if (mirror) m.bold = v8; break;
        case FONT_ATTR_ANTI_ALIAS: st.antiAlias = v8; if (mirror) m.antiAlias = v8; break;
    }
}
