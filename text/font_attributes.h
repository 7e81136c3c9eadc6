// Font attribute changes as the font settings command applies them: an assignment operator
// over the message output's current value, clamped to the attribute's range, stored into the
// current slot's style and, for slot 0, into the message output's attributes too.
#pragma once

#include <cstdint>

enum FontAttribute : int32_t {
    FONT_ATTR_COLOUR,
    FONT_ATTR_COLOUR2,
    FONT_ATTR_GRADIENT,
    FONT_ATTR_ORIENTATION,
    FONT_ATTR_CELL_FLAG,
    FONT_ATTR_SIZE,
    FONT_ATTR_HEIGHT,
    FONT_ATTR_BOLD,
    FONT_ATTR_ANTI_ALIAS,  // no operator: the low byte of the value
};

// The largest value the compound operators leave in an attribute.
int64_t FontAttributeMax(FontAttribute attr);

// The message output's current value of an attribute (the base of every operator).
int64_t GetMessageFontAttribute(FontAttribute attr);

// Applies value by assignment operator op (0 =, 1 +=, 2 -=, 3 *=, 4 /=; any other keeps the
// base) and stores the result. Plain assignment stores the value cut to the field's width;
// the compound operators clamp to 0..FontAttributeMax (also for negative amounts), and /= 0
// keeps the base.
void ApplyFontAttribute(FontAttribute attr, int32_t op, int64_t value);
