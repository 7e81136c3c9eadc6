// Font attribute operators: the message value as base, clamps of the compound operators,
// the slot-0 mirror, and values that would overflow.
#include <gtest/gtest.h>

#include "tests/test_text_fake_font.h"
#include "text/font_attributes.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

// Applies operators to one font attribute at a time and checks where the result lands: the style
// of the current slot, the message output, or both. All tests work on the global g_text, so the
// fixture installs a one-font fake service and a fresh message output before a test, and puts the
// slot back to 0 after it.
struct FontAttributeTest : ::testing::Test {
    void SetUp() override {
        fake_font::Install({fake_font::Entry("A", 0)});
        ASSERT_EQ(CreateMessageOutput(), 0);
    }
    void TearDown() override {
        SetFontSlot(0);
        fake_font::Uninstall();
    }
};

TEST_F(FontAttributeTest, OtherSlotTakesTheMessageValueAsBaseAndLeavesTheMessageAlone) {
    SetFontSlot(3);
    ApplyFontAttribute(FONT_ATTR_SIZE, 1, 4);
    EXPECT_EQ(g_text.fontSlotStyles[3].size, 24);
    EXPECT_EQ(g_text.messageOutput->size, 20);
    SetFontSlot(0);
    // The sum starts again from the message's 20, not from slot 3's 24, so it gives 24 and not 28;
    // with slot 0 current the message changes too.
    ApplyFontAttribute(FONT_ATTR_SIZE, 1, 4);
    EXPECT_EQ(g_text.fontSlotStyles[0].size, 24);
    EXPECT_EQ(g_text.messageOutput->size, 24);
}

// The expected values show 1 adding, 2 subtracting, 3 multiplying and 4 dividing: 20 / 3 gives 6.
// Division by zero and the unknown operator 7 leave the 20 as it was.
TEST_F(FontAttributeTest, CompoundOperatorsClamp) {
    struct Case {
        FontAttribute attr;
        int32_t op;
        int64_t value;
        int64_t expect;
    } cases[] = {
        {FONT_ATTR_SIZE, 1, 1000, 256},
        {FONT_ATTR_SIZE, 2, 50, 0},
        {FONT_ATTR_SIZE, 3, -2, 0},
        {FONT_ATTR_SIZE, 3, INT64_MAX, 256},
        {FONT_ATTR_SIZE, 4, 0, 20},
        {FONT_ATTR_SIZE, 4, 3, 6},
        {FONT_ATTR_SIZE, 1, INT64_MAX, 256},
        {FONT_ATTR_SIZE, 2, INT64_MIN, 256},  // 20 - min saturates, then clamps
        {FONT_ATTR_SIZE, 1, -50, 0},
        {FONT_ATTR_SIZE, 7, 5, 20},
        {FONT_ATTR_ORIENTATION, 1, 10, 3},
        {FONT_ATTR_GRADIENT, 1, 100, 8},
        {FONT_ATTR_COLOUR, 3, 1000, 0xFFFFFF},
        {FONT_ATTR_CELL_FLAG, 1, 5, 1},
        {FONT_ATTR_HEIGHT, 3, 100, 256},
        {FONT_ATTR_SIZE, 0, 1000, 1000},  // plain assignment: cut to the field, not clamped
    };
    for (const Case& c : cases) {
        // Operators build on the stored value, so without a new message and slots a case would
        // start from the previous case's result.
        CreateMessageOutput();
        InitFontSlots();
        ApplyFontAttribute(c.attr, c.op, c.value);
        EXPECT_EQ(GetMessageFontAttribute(c.attr), c.expect) << c.attr << " op " << c.op << " value " << c.value;
    }
}

TEST_F(FontAttributeTest, AntiAliasTakesTheLowByte) {
    // 256 is 0x100, whose low byte is 0.
    ApplyFontAttribute(FONT_ATTR_ANTI_ALIAS, 0, 256);
    EXPECT_EQ(g_text.messageOutput->antiAlias, 0);
    EXPECT_EQ(g_text.fontSlotStyles[0].antiAlias, 0);
    ApplyFontAttribute(FONT_ATTR_ANTI_ALIAS, 0, 2);
    EXPECT_EQ(g_text.messageOutput->antiAlias, 2);
}

}  // namespace
