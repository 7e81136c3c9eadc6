// The message output on a driven clock over a fake font and a plain image as the message
// layer: line-break rules, typing speed, advance and skip keys, end-of-message modes, buffer
// limits, and what scripts can and cannot put into the op buffer.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/sjis.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "tests/test_text_fake_font.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

ImageBuffer* layerImage = nullptr;
int dirtyMarks = 0;
std::map<int32_t, int64_t> keys;

bool TestTarget(ObjectNode* node, GlyphTarget* out) {
    *out = GlyphTargetOf(*reinterpret_cast<ImageBuffer*>(node));
    return true;
}
void TestMarkDirty(ObjectNode*) { ++dirtyMarks; }
int64_t TestKey(int32_t code) {
    auto it = keys.find(code);
    return it == keys.end() ? 0 : it->second;
}

struct MessageTest : ::testing::Test {
    ImageBuffer layer;
    uint8_t printing = 0;
    MessageOutput* m = nullptr;

    void SetUp() override {
        fake_font::Install({fake_font::Entry("Fixed", FONT_PITCH_FIXED)});
        ASSERT_EQ(CreateMessageOutput(), 0);
        m = g_text.messageOutput.get();
        ASSERT_TRUE(layer.Allocate(200, 100));
        layerImage = &layer;
        dirtyMarks = 0;
        keys.clear();
        g_messageLayerAccess = MessageLayerAccess{TestTarget, TestMarkDirty, TestKey};
        SetMessageLayer(reinterpret_cast<ObjectNode*>(&layer));
        SetDrivenClock(true, 1000);
    }
    void TearDown() override {
        SetDrivenClock(false);
        g_messageLayerAccess = MessageLayerAccess{};
        fake_font::Uninstall();
    }
    void Append(const char* utf8) {
        std::string s = Utf8ToCp932(utf8);
        ASSERT_EQ(AppendMessageText(s.data(), s.size()), 0);
    }
    void Update() { UpdateMessageOutput(&printing); }
    int InkedPixels() const {
        int n = 0;
        for (int32_t y = 0; y < layer.height; ++y)
            for (int32_t x = 0; x < layer.width; ++x) n += layer.Row(y)[x * 4 + 3] != 0;
        return n;
    }
    uint8_t AlphaAt(int32_t x, int32_t y) const { return layer.Row(y)[x * 4 + 3]; }
};

// Size 20, line height 20, layer 200 x 100, fixed pitch (two-byte advance 20, one-byte 10).
TEST_F(MessageTest, LineBreakRules) {
    struct Case {
        int32_t x, y;
        const char* text;
        int32_t penX, lineY, inked;  // inked: two-byte characters drawn (the fake draws one-byte blank)
        int32_t firstX, firstY;      // where the first character's cell lands
    } cases[] = {
        {0, 0, "あ", 20, 0, 1, 0, 0},
        {178, 0, "あ", 20, 20, 1, 0, 20},       // no cell left: next line
        {160, 0, "。", 180, 0, 1, 160, 0},      // one cell left: the stop stays on the line
        {160, 0, "か", 20, 20, 1, 0, 20},       // one cell left: other kana move on
        {160, 0, "a", 10, 20, 0, 0, 20},        // one-byte characters move on too
        {120, 0, "「", 20, 20, 1, 0, 20},       // three cells left: an opening bracket moves on
        {120, 0, "！？", 160, 0, 2, 120, 0},    // the pair stays together
        {120, 0, "あ", 140, 0, 1, 120, 0},
        {120, 0, "！あ", 160, 0, 2, 120, 0},
        {0, 60, "あい", 40, 60, 2, 0, 60},
        {0, 78, "あい", 0, 78, 0, 0, 0},         // the next character's line would reach the bottom
        {178, 58, "あい", 0, 78, 0, 0, 0},       // new line, then the page is full
    };
    for (const Case& c : cases) {
        CreateMessageOutput();
        m = g_text.messageOutput.get();
        SetMessageLayer(reinterpret_cast<ObjectNode*>(&layer));
        std::memset(layer.pixels, 0, layer.Stride() * layer.height);
        m->waitAtEnd = m->newlineAtEnd = m->clearAtEnd = 0;
        Append(c.text);
        EndMessage(&printing);
        m->penX = c.x;
        m->lineY = c.y;
        Update();
        EXPECT_EQ(printing, 0) << c.text << " at " << c.x << "," << c.y;
        EXPECT_EQ(m->penX, c.penX) << c.text << " at " << c.x << "," << c.y;
        EXPECT_EQ(m->lineY, c.lineY) << c.text << " at " << c.x << "," << c.y;
        EXPECT_EQ(InkedPixels(), c.inked * 400) << c.text << " at " << c.x << "," << c.y;
        if (c.inked) {
            EXPECT_EQ(AlphaAt(c.firstX, c.firstY), 255) << c.text;
            EXPECT_EQ(AlphaAt(c.firstX + 19, c.firstY + 19), 255) << c.text;
        }
    }
}

TEST_F(MessageTest, TypingSpeedOnTheClockAndTheAdvanceKey) {
    m->charDelay = 30;
    Append("あいう");
    EXPECT_EQ(EndMessage(&printing), -1);
    EXPECT_EQ(printing, 1);
    EXPECT_STREQ(m->ops, "222CRPE");
    Update();
    EXPECT_EQ(m->penX, 20);  // the first character does not wait
    AdvanceDrivenClock(29);
    Update();
    EXPECT_EQ(m->penX, 20);
    AdvanceDrivenClock(1);
    Update();
    EXPECT_EQ(m->penX, 40);
    AdvanceDrivenClock(30);
    Update();
    EXPECT_EQ(m->penX, 60);
    EXPECT_EQ(m->waiting, 1);
    AdvanceDrivenClock(5000);
    Update();
    EXPECT_EQ(printing, 1);  // stands at the wait until a key releases it
    EXPECT_GT(dirtyMarks, 0);
    keys[13] = 1;  // Enter goes down
    Update();
    EXPECT_EQ(m->waiting, 0);
    EXPECT_EQ(printing, 1);  // released text prints from the next pass on
    keys[13] = 2;
    Update();
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(m->penX, 0);
    EXPECT_EQ(m->lineY, 0);
    EXPECT_EQ(InkedPixels(), 0);  // the clear-page code emptied the layer
    EXPECT_EQ(m->opCount, 0);
    EXPECT_EQ(m->textLength, 0);
}

TEST_F(MessageTest, AdvanceKeyWhileTypingPrintsTheRestNextPass) {
    m->charDelay = 1000;
    Append("あいうえ");
    EndMessage(&printing);
    Update();
    EXPECT_EQ(m->penX, 20);
    keys[1] = 1;  // left button
    Update();
    EXPECT_EQ(m->penX, 20);
    EXPECT_EQ(g_text.msgSkipFlag, 1);
    keys[1] = 2;
    Update();
    EXPECT_EQ(m->penX, 80);
    EXPECT_EQ(m->waiting, 1);
    EXPECT_EQ(g_text.msgSkipFlag, 0);
}

TEST_F(MessageTest, HeldSkipKeyPassesWaitsBeforeAndAfterPrinting) {
    m->charDelay = 1000;
    Append("あ");
    AppendMessageControlOp(MSG_OP_WAIT, true);
    Append("い");
    AppendMessageControlOp(MSG_OP_WAIT, true);
    Append("う");
    EndMessage(&printing);
    keys[17] = 5;  // Ctrl held
    Update();
    EXPECT_EQ(m->penX, 20);
    EXPECT_EQ(m->ops[m->opPos - 1], MSG_OP_WAIT);  // first wait passed after printing
    Update();  // second wait reached and passed in the same pass
    EXPECT_EQ(m->penX, 40);
    EXPECT_EQ(m->waiting, 0);
    EXPECT_EQ(printing, 1);
    Update();  // "う" and the end wait; the end wait passed after printing
    EXPECT_EQ(m->penX, 60);
    Update();
    EXPECT_EQ(printing, 0);
}

TEST_F(MessageTest, OneByteCharactersWaitHalfTheDelay) {
    m->charDelay = 25;
    Append("ab");
    EXPECT_EQ(m->attrs[0].delay, 12);
    EndMessage(&printing);
    Update();
    EXPECT_EQ(m->penX, 10);
    AdvanceDrivenClock(11);
    Update();
    EXPECT_EQ(m->penX, 10);
    AdvanceDrivenClock(1);
    Update();
    EXPECT_EQ(m->penX, 20);
}

TEST_F(MessageTest, LatePassPrintsSeveralCharactersAndKeepsTheAverage) {
    m->charDelay = 30;
    Append("あいうえお");
    EndMessage(&printing);
    Update();
    AdvanceDrivenClock(95);
    Update();
    EXPECT_EQ(m->penX, 80);  // 30, 60 and 90 are due
    AdvanceDrivenClock(5);
    Update();
    EXPECT_EQ(m->penX, 80);  // the next is due at 120, not 125
    AdvanceDrivenClock(20);
    Update();
    EXPECT_EQ(m->penX, 100);
}

TEST_F(MessageTest, DelaysOfAnyValueFinish) {
    m->charDelay = 40000;  // beyond 16 bits
    Append("あい");
    EXPECT_EQ(m->attrs[1].delay, 40000);
    EndMessage(&printing);
    Update();
    AdvanceDrivenClock(39999);
    Update();
    EXPECT_EQ(m->penX, 20);
    AdvanceDrivenClock(1);
    Update();
    EXPECT_EQ(m->penX, 40);

    CreateMessageOutput();
    m = g_text.messageOutput.get();
    SetMessageLayer(reinterpret_cast<ObjectNode*>(&layer));
    m->charDelay = -5;  // prints at once rather than never
    Append("あいう");
    EndMessage(&printing);
    Update();
    EXPECT_EQ(m->penX, 60);
}

TEST_F(MessageTest, AppendedOpsRecordTheirAttributes) {
    m->charDelay = 30;
    m->colour = 0x123456;
    m->size = 24;
    std::string text = Utf8ToCp932("ああa\n");
    AppendMessageText(text.data(), text.size());
    EXPECT_STREQ(m->ops, "2211");
    EXPECT_EQ(m->attrs[0].delay, 30);
    EXPECT_EQ(m->attrs[1].delay, 30);
    EXPECT_EQ(m->attrs[2].delay, 15);
    EXPECT_EQ(m->attrs[2].colour, 0x123456);
    EXPECT_EQ(m->attrs[2].size, 24);
    EXPECT_EQ(m->attrs[2].colour2, -1);
    EXPECT_EQ(m->text[5], '\n');  // literal text keeps control bytes
    std::string value = "-4\n" + Utf8ToCp932("あ");
    AppendMessageValueText(value.data(), value.size());
    EXPECT_STREQ(m->ops, "22111112");
    EXPECT_EQ(std::string(m->text + 6, 5), "-4 " + Utf8ToCp932("あ"));  // a printed value's control byte becomes a space
    AppendMessageControlOp(MSG_OP_NEW_LINE, true);
    EXPECT_EQ(m->attrs[8].height, 20);
    EXPECT_EQ(m->attrs[8].delay, 0);
    EXPECT_EQ(m->attrs[8].colour, 0);
}

TEST_F(MessageTest, BuffersNeverOverflow) {
    std::string big(8190, 'a');
    EXPECT_EQ(AppendMessageText(big.data(), big.size()), 0);
    EXPECT_EQ(AppendMessageText("b", 1), -1);  // would reach 8191
    EXPECT_EQ(QuitRequested(), 1);
    EXPECT_EQ(m->textLength, 8190);
    g_process.quitRequested = 0;
    // Control ops appended past the ops' capacity are refused, not written past the end.
    EXPECT_EQ(AppendMessageControlOp(MSG_OP_NEW_LINE, true), 0);
    EXPECT_EQ(AppendMessageControlOp(MSG_OP_NEW_LINE, true), -1);
    EXPECT_EQ(m->opCount, MESSAGE_MAX_ENTRIES);
    EXPECT_EQ(EndMessage(&printing), -1);
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(m->opCount, MESSAGE_MAX_ENTRIES);
    EXPECT_EQ(m->ops[MESSAGE_MAX_ENTRIES], '\0');

    m->clearRequest = 1;
    ClearMessageOutput();
    for (int k = 0; k < MESSAGE_MAX_ENTRIES; ++k) ASSERT_EQ(AppendMessageControlOp(MSG_OP_NEW_LINE_LOWER, true), 0);
    EXPECT_EQ(AppendMessageText("a", 1), -1);  // ops are full even though the text is empty
    std::string longValue(1025, 'x');
    m->clearRequest = 1;
    ClearMessageOutput();
    EXPECT_EQ(AppendMessageValueText(longValue.data(), longValue.size()), -1);
    EXPECT_EQ(m->opCount, 0);
}

TEST_F(MessageTest, ScriptStoresCannotInjectOpCodes) {
    Append("あい");
    EndMessage(&printing);
    StoreMessageOpsBuffer("2Z");
    EXPECT_STREQ(m->ops, "2EERPE");  // within the op count every entry is a known op
    std::string huge(20000, 'q');
    StoreMessageTextBuffer(huge.c_str());
    EXPECT_EQ(m->text[MESSAGE_MAX_ENTRIES], '\0');
    EXPECT_EQ(m->textLength, 4);
    StoreMessageOpsBuffer("");
    Update();
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(QuitRequested(), 0);
}

TEST_F(MessageTest, StoringNoBufferEmptiesIt) {
    StoreMessageTextBuffer("abc");
    StoreMessageOpsBuffer("E");
    StoreMessageTextBuffer(nullptr);
    StoreMessageOpsBuffer(nullptr);
    EXPECT_STREQ(m->text, "");
    EXPECT_STREQ(m->ops, "");
}

TEST_F(MessageTest, UnknownOpInTheBufferIsFatal) {
    Append("あ");
    EndMessage(&printing);
    m->ops[0] = 'X';
    Update();
    EXPECT_EQ(QuitRequested(), 1);
    EXPECT_EQ(m->opPos, 0);
}

TEST_F(MessageTest, ModeZeroDiscardsAndOtherModesRelease) {
    m->mode = 0;
    Append("あ");
    EndMessage(&printing);
    EXPECT_STREQ(m->ops, "2E");
    Update();
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(m->opCount, 0);
    EXPECT_EQ(InkedPixels(), 0);

    m->mode = 2;
    Append("い");
    EndMessage(&printing);
    EXPECT_STREQ(m->ops, "2CRPE");
    Update();
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(m->opCount, 5);  // stays queued for a later message
    EXPECT_EQ(InkedPixels(), 0);
}

TEST_F(MessageTest, WithoutALayerNothingIsConsumed) {
    SetMessageLayer(nullptr);
    Append("あ");
    EndMessage(&printing);
    Update();
    Update();
    EXPECT_EQ(printing, 1);
    EXPECT_EQ(m->opPos, 0);
    SetMessageLayer(reinterpret_cast<ObjectNode*>(&layer));
    ForgetMessageLayer(reinterpret_cast<ObjectNode*>(&layer));
    EXPECT_EQ(m->layer, nullptr);
}

TEST_F(MessageTest, CharactersAfterAnOverflowAndAClearDrawNothing) {
    m->waitAtEnd = m->newlineAtEnd = m->clearAtEnd = 0;
    Append("あ");
    AppendMessageControlOp(MSG_OP_CLEAR_PAGE, true);
    Append("い");
    EndMessage(&printing);
    m->lineY = 90;
    Update();
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(InkedPixels(), 0);
    EXPECT_EQ(m->penX, 0);
    EXPECT_EQ(m->lineY, 0);
}

TEST_F(MessageTest, PenAndLineSurviveToTheNextMessage) {
    m->clearAtEnd = 0;
    m->waitAtEnd = 0;
    Append("あ");
    EndMessage(&printing);
    Update();
    EXPECT_EQ(printing, 0);
    EXPECT_EQ(m->lineY, 20);  // the end's new line
    Append("い");
    EndMessage(&printing);
    Update();
    EXPECT_EQ(AlphaAt(0, 20), 255);
    EXPECT_EQ(m->lineY, 40);
}

}  // namespace
