// The message and font commands run from assembled scripts against the real layer tree, over a
// fake fixed-pitch font (two-byte characters advance by the size, one-byte ones by half) and a
// driven clock: typing speed, the issuing task waiting until its text is out, advance and skip
// keys, modes, settings, queries, limits, the layer text drawing and the target's deletion.
#include <gtest/gtest.h>

#include <string>

#include "core/input.h"
#include "image/image_callouts.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "engine/system_variables.h"
#include "tests/test_engine_wiring.h"
#include "tests/test_layer_command_fixture.h"
#include "tests/test_text_fake_font.h"
#include "text/font_slots.h"
#include "text/layer_text.h"
#include "text/message_commands.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

// The pixel tests below count on this size: ten two-byte characters of the default size 20 fill a
// line, and a 256-pixel cell is larger than the whole layer.
constexpr int32_t MSG_WIDTH = 200, MSG_HEIGHT = 100;

// Runs each test with the message output connected to the scheduler and to layer deletion. The
// hooks and the layer access are globals shared with other tests, so SetUp saves them and TearDown
// puts them back.
class TextCommandTest : public LayerCommandTest {
protected:
    MessageLayerAccess savedAccess_;
    void (*savedUpdateHook_)(ScriptTask*) = nullptr;
    void (*savedFreedHook_)(ObjectNode*) = nullptr;

    void SetUp() override {
        LayerCommandTest::SetUp();
        // Scripts number these fonts from 1, so no=2 is "Second" at index 1 and the font count is
        // 3. The 1 given to "Second" is what fontquery notjapanese reads back; the last entry has
        // an empty name on purpose, for the face query.
        fake_font::Install({fake_font::Entry("Fixed", FONT_PITCH_FIXED), fake_font::Entry("Second", FONT_PITCH_FIXED, 1),
                            fake_font::Entry("", FONT_PITCH_FIXED)});
        ASSERT_EQ(CreateMessageOutput(), 0);
        // The three saves must come before the registration and the assignments below; taken
        // later, they would hold this test's own hooks and TearDown would restore nothing.
        savedAccess_ = g_messageLayerAccess;
        savedUpdateHook_ = g_scriptCallouts.updateMessageOutput;
        savedFreedHook_ = g_imageCallouts.messageTargetFreed;
        RegisterMessageCommands();
        UseEngineMessageLayerAccess();
        // The message output hears the scheduler and layer deletion as the engine shell wires it.
        g_scriptCallouts.updateMessageOutput = AdvanceTaskMessage;
        g_imageCallouts.messageTargetFreed = ForgetFreedMessageTarget;
        UseEngineSystemVariables();
        // A key left held by an earlier test would count as an advance or skip key here.
        std::memset(g_input.keyHoldFrames, 0, sizeof g_input.keyHoldFrames);
        // Time starts at 1000 and moves only through AdvanceDrivenClock, so a delay can be tested
        // to the millisecond.
        SetDrivenClock(true, 1000);
        pictures_["blank"] = SolidPicture(MSG_WIDTH, MSG_HEIGHT, 0);
    }
    // The hooks go back before the base fixture is torn down, so anything it frees is heard by the
    // saved hooks and not by this test's output.
    void TearDown() override {
        SetDrivenClock(false);
        std::memset(g_input.keyHoldFrames, 0, sizeof g_input.keyHoldFrames);
        g_messageLayerAccess = savedAccess_;
        g_scriptCallouts.updateMessageOutput = savedUpdateHook_;
        g_imageCallouts.messageTargetFreed = savedFreedHook_;
        fake_font::Uninstall();  // the whole text record back: fonts, output, keys
        LayerCommandTest::TearDown();
    }

    // The script (UTF-8 here, Shift-JIS for the engine) with the message layer "msg" already
    // named; the first pass has run.
    bool StartMessage(const std::string& declarations, const std::string& body) {
        // The variable done is declared first and set by the last line, so it stays 0 for as long
        // as the task is held anywhere in the body.
        return Begin(Utf8ToCp932("var int done = 0\n" + declarations),
                     Utf8ToCp932("layer path=\"msg\", image=\"blank\", order=5\nmsgsettings layer=\"msg\"\n" + body +
                                 "\ndone = 1"));
    }
    // A fresh output (its layer pointer would outlive the trees the load frees) and Start.
    bool Begin(const std::string& declarations, const std::string& body) {
        CreateMessageOutput();
        return Start(declarations, body);
    }
    MessageOutput& Out() { return *g_text.messageOutput; }
    // One letter per recorded op: 2 and 1 are a two-byte and a one-byte character, C a wait, R and
    // r the two kinds of new line, P and p the two kinds of page clear, E the end of a message.
    std::string Ops() const { return std::string(g_text.messageOutput->ops, size_t(g_text.messageOutput->opCount)); }
    Layer* Msg() { return LayerAt("W0/msg"); }
    // Counts pixels whose alpha, the fourth byte, is not zero. The blank picture starts fully
    // transparent, so whatever is counted was drawn as text.
    int InkedPixels() {
        Layer* l = Msg();
        int n = 0;
        for (int32_t i = 0; i < l->width * l->height; i++) n += l->pixels[4 * i + 3] != 0;
        return n;
    }
};

// Each character takes a copy of the attributes at the moment it is appended, so the second
// msgsettings changes the delay of "b" alone.
TEST_F(TextCommandTest, AppendedTextRecordsOneOpPerCharacterWithTheCurrentAttributes) {
    ASSERT_TRUE(StartMessage("", "msgsettings delay=30\nfont color=0x102030, size=24, height=26, bold=1\n"
                                 "msgtext text=\"あいa\"\nmsgsettings delay=7\nmsgtext text=\"b\""));
    EXPECT_EQ(p_.Int("done"), 1);
    EXPECT_EQ(Ops(), "2211");
    EXPECT_EQ(std::string(Out().text), Utf8ToCp932("あいab"));
    // The length counts Shift-JIS bytes, not characters: 2 + 2 + 1 + 1 = 6.
    EXPECT_EQ(Out().textLength, 6);
    // A one-byte character gets half the delay, rounded down: 30 gives 15 for "a" and 7 gives 3
    // for "b".
    const int32_t delays[] = {30, 30, 15, 3};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Out().attrs[k].delay, delays[k]) << k;
        EXPECT_EQ(Out().attrs[k].colour, 0x102030) << k;
        EXPECT_EQ(Out().attrs[k].size, 24) << k;
        EXPECT_EQ(Out().attrs[k].height, 26) << k;
        EXPECT_EQ(Out().attrs[k].bold, 1) << k;
    }
}

// An integer prints in decimal, a real with six decimals, and a string as it is, except that its
// line break becomes a space. Nothing is put between the values.
TEST_F(TextCommandTest, PrintedValuesBecomeTextByTheirKind) {
    ASSERT_TRUE(StartMessage("var int n = -42\nvar real r = 1.5\nvar str s = \"a\\nあ\"",
                             "msgvalue value=n\nmsgvalue value=r\nmsgvalue value=s\nmsgvalue value=n * 2"));
    EXPECT_EQ(p_.Int("done"), 1);
    EXPECT_EQ(std::string(Out().text), Utf8ToCp932("-421.500000a あ-84"));
    // "-42" and "1.500000" make 3 + 8 one-byte ops, the string makes two one-byte ops and one
    // two-byte op, and "-84" makes three more.
    EXPECT_EQ(Ops(), "11111111111" "112" "111");
}

TEST_F(TextCommandTest, TextTypesOutAtItsSpeedWhileTheTaskWaits) {
    // With the three end settings off, msgend appends only E, so nothing but the typing delay
    // holds the task.
    ASSERT_TRUE(StartMessage("", "msgsettings delay=40, endnewline=0, endpage=0, endwait=0\n"
                                 "msgtext text=\"あいう\"\nmsgend"));
    EXPECT_EQ(p_.Int("done"), 0);
    EXPECT_EQ(Ops(), "222E");
    // The first character prints on the next pass at once, each later one after its delay.
    Step();
    EXPECT_EQ(Out().penX, 20);
    // The fake font inks the whole 20 by 20 cell of a two-byte character, so the inked count also
    // tells how many characters are out.
    EXPECT_EQ(InkedPixels(), 20 * 20);
    // One millisecond short of the delay, so the second character must not appear yet.
    AdvanceDrivenClock(39);
    Step();
    EXPECT_EQ(Out().penX, 20);
    AdvanceDrivenClock(1);
    Step();
    EXPECT_EQ(Out().penX, 40);
    EXPECT_EQ(p_.Int("done"), 0);
    // A late pass catches up by whole delays: the third character is due at 80 ms.
    AdvanceDrivenClock(45);
    Step();
    EXPECT_EQ(Out().penX, 60);
    // Everything out: the task ran on in the same pass and the buffers were emptied.
    EXPECT_EQ(p_.Int("done"), 1);
    EXPECT_EQ(Out().opCount, 0);
    EXPECT_EQ(InkedPixels(), 3 * 20 * 20);
}

TEST_F(TextCommandTest, AdvanceKeyReleasesTheWaitAndHurriesTheText) {
    // The end settings are on by default, so msgend appends the wait, the new line and the page
    // clear before E.
    ASSERT_TRUE(StartMessage("", "msgsettings delay=1000\nmsgtext text=\"あいうえ\"\nmsgend"));
    EXPECT_EQ(Ops(), "2222CRPE");
    Step();
    EXPECT_EQ(Out().penX, 20);
    // A click typed while the text is typing prints the rest up to the wait on the next pass.
    g_input.keyHoldFrames[KEY_MOUSE_LEFT] = 1;
    Step();
    EXPECT_EQ(Out().penX, 20);
    // A hold count of 1 is a fresh press and 2 is not, so the jump to 80 in the next pass comes
    // from the press remembered from the pass before.
    g_input.keyHoldFrames[KEY_MOUSE_LEFT] = 2;
    Step();
    EXPECT_EQ(Out().penX, 80);
    EXPECT_EQ(Out().waiting, 1);
    // Held keys do not continue, nor do passes with no key: the task stays blocked.
    for (int i = 0; i < 5; ++i) {
        // Five times the typing delay passes each time, which shows that the wait does not run out
        // with the clock.
        AdvanceDrivenClock(5000);
        Step();
    }
    EXPECT_EQ(Out().waiting, 1);
    EXPECT_EQ(p_.Int("done"), 0);
    EXPECT_EQ(InkedPixels(), 4 * 20 * 20);
    // Enter goes down: the wait is passed; the new line and the page clear follow.
    g_input.keyHoldFrames[KEY_MOUSE_LEFT] = 0;
    // Key 13 is the default second advance key; this script sets no advance keys of its own.
    g_input.keyHoldFrames[13] = 1;
    Step();
    EXPECT_EQ(Out().waiting, 0);
    // No new press is needed from here on: the ops after the wait run by themselves in the next
    // pass.
    g_input.keyHoldFrames[13] = 2;
    Step();
    EXPECT_EQ(p_.Int("done"), 1);
    EXPECT_EQ(InkedPixels(), 0);
    EXPECT_EQ(Out().penX, 0);
    EXPECT_EQ(Out().lineY, 0);
}

TEST_F(TextCommandTest, HeldSkipKeyRunsThroughTextAndWaits) {
    // The delay of 30 seconds makes sure that only the skip key can move the text, as the clock
    // never advances in this test. A key setting of 0 is stored as MSG_KEY_NONE.
    ASSERT_TRUE(StartMessage("", "msgsettings delay=30000, skip1=16, skip2=0\nmsgtext text=\"あい\"\nmsgend\n"
                                 "msgtext text=\"う\"\nmsgend"));
    EXPECT_EQ(g_text.msgSkipKeys[0], 16);
    EXPECT_EQ(g_text.msgSkipKeys[1], MSG_KEY_NONE);
    // A skip key works while it is held, so a count of 5 is enough where an advance key would need
    // a fresh press.
    g_input.keyHoldFrames[16] = 5;
    Step();  // all text, and the wait passed after printing
    EXPECT_EQ(Out().penX, 40);
    Step();  // new line, clear, end: the task runs on to the second message
    EXPECT_EQ(Out().penX, 0);
    // The second message is only recorded in this pass; its first character prints in the next
    // one.
    EXPECT_EQ(p_.Int("done"), 0);
    Step();  // the second message's text and wait
    EXPECT_EQ(Out().penX, 20);
    Step();
    EXPECT_EQ(p_.Int("done"), 1);
}

TEST_F(TextCommandTest, KeyCodesOutsideTheKeyTableNeverCount) {
    // The codes lie below and above the key table, up to the largest 32-bit value. They must never
    // be used as an index into keyHoldFrames.
    ASSERT_TRUE(StartMessage("", "msgsettings advance1=5000, advance2=-3, skip1=1024, skip2=0x7FFFFFFF, delay=10\n"
                                 "msgtext text=\"あい\"\nmsgend"));
    // The codes are stored unchanged and not refused, so the range has to be checked where the
    // keys are read.
    EXPECT_EQ(g_text.msgAdvanceKeys[0], 5000);
    EXPECT_EQ(g_text.msgSkipKeys[1], 0x7FFFFFFF);
    Step();
    Step();
    EXPECT_EQ(Out().penX, 20);  // no key counted: the second character still waits its delay
    AdvanceDrivenClock(10);
    // One pass prints the second character and the others give the wait a chance to be passed by
    // mistake.
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Out().penX, 40);
    EXPECT_EQ(Out().waiting, 1);  // and nothing passes the wait
}

TEST_F(TextCommandTest, ModeZeroDiscardsTheMessage) {
    // In mode 0 msgend appends E without the wait, new line and page clear, although the end
    // settings are still on. The task is still held until the next pass consumes the ops.
    ASSERT_TRUE(StartMessage("", "msgsettings mode=0\nmsgtext text=\"あい\"\nmsgend"));
    EXPECT_EQ(Ops(), "22E");
    EXPECT_EQ(p_.Int("done"), 0);
    Step();
    EXPECT_EQ(p_.Int("done"), 1);
    EXPECT_EQ(Out().opCount, 0);
    EXPECT_EQ(Out().textLength, 0);
    EXPECT_EQ(InkedPixels(), 0);
}

TEST_F(TextCommandTest, SettingsWaitEndsTheTurnBeforeTheLaterArguments) {
    // Arguments are applied from left to right and wait=1 ends the turn at once: at this point
    // endnewline=0 has not been applied and newline=1 has added no R.
    ASSERT_TRUE(StartMessage("", "msgsettings wait=1, endnewline=0, newline=1\nmsgsettings endpage=0"));
    EXPECT_EQ(Ops(), "C");
    EXPECT_EQ(Out().newlineAtEnd, 1);
    EXPECT_EQ(Out().clearAtEnd, 1);
    EXPECT_EQ(p_.Int("done"), 0);
    // The task runs on after one pass with no key pressed, so this wait gives up the turn but does
    // not hold the task as msgend does.
    Step();
    EXPECT_EQ(Out().clearAtEnd, 0);
    EXPECT_EQ(p_.Int("done"), 1);
}

TEST_F(TextCommandTest, SettingsAppendControlOpsAndResetTheBuffers) {
    ASSERT_TRUE(StartMessage("", "font size=24, height=30\nmsgsettings newline=1, page=1, newline2=1, page2=1, "
                                 "advance1=0, advance3=32\nmsgsettings mode=0, wait=1"));
    // The ops come in the order of the arguments, and wait=1 stands last because it ends the turn.
    EXPECT_EQ(Ops(), "RPrpC");
    // Control ops take a copy of the font attributes too, just as characters do.
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(Out().attrs[k].size, 24);
        EXPECT_EQ(Out().attrs[k].height, 30);
    }
    // Only the keys named in the command change: the first is switched off, the second keeps its
    // default of 13 and the third becomes 32.
    EXPECT_EQ(g_text.msgAdvanceKeys[0], MSG_KEY_NONE);
    EXPECT_EQ(g_text.msgAdvanceKeys[1], 13);
    EXPECT_EQ(g_text.msgAdvanceKeys[2], 32);
    // The text is appended and thrown away within the first pass, before any of it could print.
    ASSERT_TRUE(StartMessage("", "msgtext text=\"abc\"\nmsgsettings reset=1"));
    EXPECT_EQ(Out().opCount, 0);
    EXPECT_EQ(Out().textLength, 0);
}

TEST_F(TextCommandTest, QueryReadsTheOutput) {
    // The array is filled with -1 so that a query that writes nothing can be told from one that
    // answers 0.
    ASSERT_TRUE(StartMessage("var int r[8] = -1",
                             "msgsettings endpage=0, endwait=0, delay=0\nmsgtext text=\"あa\"\nmsgend\n"
                             "msgquery mode=1, var=r[1]\nmsgquery x=1, var=r[2]\nmsgquery y=1, var=r[3]\n"
                             "msgquery waiting=1, var=r[4]\nmsgquery endnewline=1, var=r[5]\n"
                             "msgquery endpage=1, var=r[6]\nmsgquery endwait=1, var=r[7]\nmsgquery var=r[0]"));
    Step();
    EXPECT_EQ(p_.Int("done"), 1);
    // The pen stood at 20 + 10 = 30 after the text; the new line put x back to 0 and y down to 20.
    // A msgquery that asks for nothing leaves its variable alone, so r[0] is still -1.
    const int64_t expected[] = {-1, 1, 0, 20, 0, 1, 0, 0};  // pen after "あa" then the new line
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p_.Int("r", k), expected[k]) << k;
}

TEST_F(TextCommandTest, MissingMessageLayerIsReported) {
    // Begin is used directly because StartMessage would name an existing layer first.
    std::string codes = ReportedCodes([&] { ASSERT_TRUE(Begin("", "msgsettings layer=\"nowhere\"")); });
    EXPECT_EQ(codes, "101250");
    EXPECT_EQ(Out().layer, nullptr);
}

TEST_F(TextCommandTest, TheTargetMovesAndIsForgottenWhenDeleted) {
    // The second target has its own size and picture, so that it is a separate layer and not a
    // share of the first.
    pictures_["blank2"] = SolidPicture(50, 50, 0);
    ASSERT_TRUE(StartMessage("", "layer path=\"msg2\", image=\"blank2\", order=6\nmsgsettings layer=\"msg2\""));
    ASSERT_NE(LayerAt("W0/msg2"), nullptr);
    // The mark on the old layer must be cleared when the target moves; otherwise two layers would
    // claim to be the message target.
    EXPECT_EQ(Msg()->messageTarget, 0);
    EXPECT_EQ(LayerAt("W0/msg2")->messageTarget, 1);
    EXPECT_EQ(Out().layer, Node("W0/msg2"));
    ASSERT_TRUE(Begin("", "layer path=\"msg\", image=\"blank\"\nmsgsettings layer=\"msg\"\nlayerdelete path=\"msg\"\n"
                          "msgtext text=\"ab\"\nmsgend"));
    EXPECT_EQ(Out().layer, nullptr);
    // Without a layer nothing is consumed and the task stays blocked, without harm.
    for (int i = 0; i < 3; ++i) Step();
    // The ops of "ab" and msgend are recorded, but the read position stays at the first of them.
    EXPECT_EQ(Out().opPos, 0);
}

// A shared layer belongs to several nodes. Deleting the twin must leave the output's target in
// place, and deleting the target node itself afterwards must still clear it.
TEST_F(TextCommandTest, DeletingANodeThatSharesTheTargetKeepsTheTargetHeard) {
    ASSERT_TRUE(StartMessage("", "layer path=\"twin\", share=\"msg\", order=7\nlayerdelete path=\"twin\""));
    ASSERT_EQ(Node("W0/twin"), nullptr);
    EXPECT_EQ(Out().layer, Node("W0/msg"));
    EXPECT_EQ(Msg()->messageTarget, 1);
    // The twin is deleted first and the target second in one script, so a notice lost with the
    // twin would leave the output holding a freed node.
    ASSERT_TRUE(Begin("", "layer path=\"msg\", image=\"blank\", order=5\nmsgsettings layer=\"msg\"\n"
                          "layer path=\"twin\", share=\"msg\", order=7\nlayerdelete path=\"twin\"\n"
                          "layerdelete path=\"msg\"\nmsgtext text=\"ab\"\nmsgend"));
    EXPECT_EQ(Out().layer, nullptr);
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Out().opPos, 0);
}

TEST_F(TextCommandTest, TextAndOpBuffersNeverOverflow) {
    std::string chunk(1000, 'x');
    std::string codes = ReportedCodes([&] {
        // The counter is raised after msgtext, so i tells how many calls succeeded: eight chunks
        // make 8000 bytes and the ninth is refused whole, not cut to fit.
        ASSERT_TRUE(StartMessage("var int i = 0", "loop 9\n  msgtext text=\"" + chunk + "\"\n  i += 1\nendloop"));
    });
    EXPECT_EQ(codes, "102000");
    EXPECT_EQ(p_.Int("i"), 8);
    EXPECT_EQ(Out().textLength, 8000);

    // The flags are reset so that the second script starts afresh after the first one's error.
    ResetProcessFlags();
    codes = ReportedCodes([&] { ASSERT_TRUE(StartMessage("var int i = 0", "loop 9000\n  msgsettings newline=1\n  i += 1\nendloop")); });
    EXPECT_EQ(codes, "102000");
    EXPECT_EQ(Out().opCount, MESSAGE_MAX_ENTRIES);
    // Each loop adds one op, so the counter equals the limit when the next op is refused.
    EXPECT_EQ(p_.Int("i"), MESSAGE_MAX_ENTRIES);
    // The op buffer has one place beyond the limit, which keeps the terminating zero even when it
    // is full.
    EXPECT_EQ(Out().ops[MESSAGE_MAX_ENTRIES], '\0');
}

TEST_F(TextCommandTest, OverlongValueIsReported) {
    std::string codes = ReportedCodes([&] {
        // The string grows to 103 * 10 = 1030 characters. The value is refused as a whole and
        // leaves no partial text behind.
        ASSERT_TRUE(StartMessage("var str s = \"\"", "loop 103\n  s = s + \"abcdefghij\"\nendloop\nmsgvalue value=s"));
    });
    EXPECT_EQ(codes, "102030");
    EXPECT_EQ(Out().textLength, 0);
}

TEST_F(TextCommandTest, DelaysOfAnyValueFinish) {
    // The first delay does not fit in 32 bits, so it must be limited before it is narrowed; the
    // negative one becomes 0.
    ASSERT_TRUE(StartMessage("", "msgsettings delay=100000000000, endwait=0\nmsgtext text=\"あい\"\n"
                                 "msgsettings delay=-5\nmsgtext text=\"う\"\nmsgend"));
    EXPECT_EQ(Out().attrs[0].delay, MESSAGE_DELAY_MAX);
    EXPECT_EQ(Out().attrs[2].delay, 0);
    Step();
    // One step of the largest delay brings the second character due, and the third follows without
    // any delay of its own.
    AdvanceDrivenClock(MESSAGE_DELAY_MAX);
    Step();
    Step();
    EXPECT_EQ(p_.Int("done"), 1);
}

TEST_F(TextCommandTest, TinyAndZeroSizesPrintWithoutFault) {
    // The pairs mix 0, 1 and 256, the ends of the accepted range, so both empty cells and cells
    // larger than the layer are drawn.
    for (const char* style : {"size=0, height=0", "size=1, height=1", "size=1, height=0", "size=0, height=1",
                              "size=256, height=1", "size=1, height=256", "size=256, height=256"}) {
        ASSERT_TRUE(StartMessage("", std::string("font ") + style + "\nmsgsettings endwait=0\nmsgtext text=\"あaいb\"\nmsgend"));
        // The clock stands still, so the message finishes only if no character waits for time; the
        // four passes bound the loop in case it never does.
        for (int i = 0; i < 4 && p_.Int("done") == 0; ++i) Step();
        EXPECT_EQ(p_.Int("done"), 1) << style;
        EXPECT_FALSE(QuitRequested()) << style;
    }
}

TEST_F(TextCommandTest, FontSettingsChangeTheSlotAndTheMessageOfSlotZero) {
    // The operator starts from the message's size of 20 and not from the slot's own, so slot 3
    // gets 24 while the message stays at 20. The second command names no slot and works on slot 0,
    // whose values are copied to the message.
    ASSERT_TRUE(StartMessage("", "font slot=3, size+=4, color=0x123456, no=2\nfont color=0xABCDEF, orient=2, antialias=0"));
    EXPECT_EQ(g_text.fontSlotStyles[3].size, 24);
    EXPECT_EQ(g_text.fontSlotStyles[3].colour, 0x123456);
    EXPECT_EQ(g_text.slotFontIndex[3], 1);
    EXPECT_EQ(Out().size, 20);
    EXPECT_EQ(Out().colour, 0xABCDEF);
    EXPECT_EQ(g_text.fontSlotStyles[0].colour, 0xABCDEF);
    EXPECT_EQ(Out().orientation, 2);
    EXPECT_EQ(g_text.curFontSlot, 0);
}

TEST_F(TextCommandTest, FontSettingsOperatorsClampToTheirRanges) {
    // Size 20 * 100 = 2000 stops at 256 and height 20 - 50 = -30 stops at 0. Dividing by 0 keeps
    // the old value, here 0 for bold.
    ASSERT_TRUE(StartMessage("", "font size*=100, height-=50, gradient+=7, orient+=3, color+=0xFFFFFF, bold/=0"));
    EXPECT_EQ(Out().size, 256);
    EXPECT_EQ(Out().height, 0);
    EXPECT_EQ(Out().gradient, 8);
    EXPECT_EQ(Out().orientation, 3);
    EXPECT_EQ(Out().colour, 0xFFFFFF);
    EXPECT_EQ(Out().bold, 0);
}

TEST_F(TextCommandTest, FontFacesBySlotNumberAndName) {
    ASSERT_TRUE(StartMessage("", "font slot=5, no=3\nfont slot=6, face=\"Second\"\nfont slot=7, face=\"Missing\""));
    EXPECT_EQ(g_text.slotFontIndex[5], 2);  // the font count selects the last entry
    EXPECT_EQ(g_text.slotFontIndex[6], 1);
    // A face name that is not found selects the first font.
    EXPECT_EQ(g_text.slotFontIndex[7], 0);
}

// Plain assignment out of range is an error, unlike the compound operators, which clamp. Most
// cases are one step past a limit; no=4 is one more than the three installed fonts.
TEST_F(TextCommandTest, FontSettingsRefuseWhatIsOutsideTheTables) {
    struct Case {
        const char* args;
        const char* code;
    } cases[] = {
        {"no=0", "101010"},       {"no=4", "101240"},      {"slot=8", "101000"},  {"slot=-1", "101000"},
        {"orient=4", "101000"},   {"gradient=9", "101000"}, {"size=257", "101000"}, {"height=-1", "101000"},
        {"color=0x1000000", "101020"},
    };
    for (const Case& c : cases) {
        ResetProcessFlags();
        std::string codes = ReportedCodes([&] { ASSERT_TRUE(StartMessage("", std::string("font ") + c.args)); });
        EXPECT_EQ(codes, c.code) << c.args;
        // A refused command must leave the current slot and the message's attributes at their
        // defaults.
        EXPECT_EQ(g_text.curFontSlot, 0) << c.args;
        EXPECT_EQ(Out().orientation, 0) << c.args;
        EXPECT_EQ(Out().size, 20) << c.args;
    }
}

TEST_F(TextCommandTest, FontQueryAnswersAttributesFontsAndMeasures) {
    // Slot 2 gets size 8 to show that the queries still answer from the message's attributes: "a"
    // is 12 wide and "あ" 24, both from size 24.
    ASSERT_TRUE(StartMessage("var int r[16] = -1\nvar str name = \"?\"\nvar str none = \"?\"",
                             "font size=24, height=30, color=0x010203, bold=1\nfont slot=2, size=8\n"
                             "fontquery size=1, var=r[0]\nfontquery height=1, var=r[1]\nfontquery color=1, var=r[2]\n"
                             "fontquery bold=1, var=r[3]\nfontquery count=1, var=r[4]\nfontquery spare=1, var=r[5]\n"
                             "fontquery width=1, char=\"a\", var=r[6]\nfontquery width=1, char=\"あ\", var=r[7]\n"
                             "fontquery glyphheight=1, char=\"a\", var=r[8]\nfontquery width=1, var=r[9]\n"
                             "fontquery notjapanese=1, no=2, var=r[10]\nfontquery notjapanese=1, var=r[11]\n"
                             "fontquery face=1, no=2, var=name\nfontquery face=1, no=3, var=none\n"
                             "fontquery count=0, var=r[12]\nfontquery color2=1, var=r[13]\nfontquery var=r[14]"));
    EXPECT_EQ(p_.Int("done"), 1);
    // A width query without a character answers 0. So does a fontquery that asks for nothing, in
    // r[14], where msgquery would leave the variable alone; r[15] is never passed to a query and
    // keeps -1.
    const int64_t expected[] = {24, 30, 0x010203, 1, 3, 0, 12, 24, 30, 0, 1, 0, 0, -1, 0, -1};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(p_.Int("r", k), expected[k]) << k;
    EXPECT_EQ(p_.Str("name"), "Second");
    // The third font has an empty name, so the "?" is replaced by an empty string.
    EXPECT_EQ(p_.Str("none"), "");
}

// The query uses the same two codes as the font command: one for 0 and one for a number above the
// font count.
TEST_F(TextCommandTest, FontQueryRefusesUnknownFontNumbers) {
    EXPECT_EQ(ReportedCodes([&] { ASSERT_TRUE(StartMessage("var str s", "fontquery face=1, no=0, var=s")); }), "101010");
    ResetProcessFlags();
    EXPECT_EQ(ReportedCodes([&] { ASSERT_TRUE(StartMessage("var str s", "fontquery face=1, no=9, var=s")); }), "101240");
}

TEST_F(TextCommandTest, SystemVariablesCannotInjectOpCodes) {
    // The variables numbered 115 and 116 give scripts the message text and the op buffer, so a
    // write to the second reaches the codes that the output will run.
    ASSERT_TRUE(StartMessage("sys str msgbuf 115\nsys str opbuf 116\nvar str t\nvar str o",
                             "msgtext text=\"abc\"\nt = msgbuf\nopbuf = \"1Z\"\no = opbuf"));
    EXPECT_EQ(p_.Str("t"), "abc");
    // Three ops were recorded. The written 1 is kept, Z is no op and becomes E, and the third
    // place, beyond the two written characters, becomes E as well.
    EXPECT_EQ(p_.Str("o"), "1EE");
}

TEST_F(TextCommandTest, LayerTextDrawsInTheSlotStyle) {
    ASSERT_TRUE(StartMessage("", "font slot=4, color=0xFF0000, antialias=0, size=10, height=10"));
    ObjectNode* node = Node("W0/msg");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(SelectLayerTextSlot(4, "layereffect", "font"), 0);
    // The mark is cleared first so that the later check proves that the drawing set it.
    Layer* root = LayerAt("W0", 1);
    root->changed = 0;
    // Two-byte characters ink their whole cell in the fake font.
    EXPECT_EQ(DrawLayerText(node, Utf8ToCp932("ああ").c_str(), 5, 7, 0), 25);
    // Back to slot 0, so the draws further down use size 20.
    SetFontSlot(0);
    EXPECT_EQ(root->changed, 1);
    // The value reads as alpha, red, green, blue from the highest byte down, so opaque red is
    // 0xFFFF0000.
    auto pixel = [&](int x, int y) { return GetU32LE(Msg()->pixels + 4 * (y * MSG_WIDTH + x)); };
    EXPECT_EQ(pixel(5, 7), 0xFFFF0000u);
    EXPECT_EQ(pixel(24, 7), 0xFFFF0000u);
    // The slot's gradient runs down from colour to colour 2 (white unless set).
    EXPECT_EQ(pixel(5, 16), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(24, 16), 0xFFFFFFFFu);
    // The two cells cover x from 5 to 24; the columns just outside them must stay transparent.
    EXPECT_EQ(pixel(25, 7) >> 24, 0u);
    EXPECT_EQ(pixel(4, 7) >> 24, 0u);
    // A text whose cells leave the layer draws nothing there; the pen still moves.
    EXPECT_EQ(DrawLayerText(node, "F", MSG_WIDTH - 3, 0, 0), MSG_WIDTH - 3 + 10);  // slot 0: size 20
    // With no characters or no node, the starting x comes back unchanged.
    EXPECT_EQ(DrawLayerText(node, "", 3, 3, 0), 3);
    EXPECT_EQ(DrawLayerText(nullptr, "F", 3, 3, 0), 3);
    // Slots run from 0 to 7. A refused slot reports the error, returns -1 and leaves the current
    // slot as it was.
    std::string codes = ReportedCodes([&] { EXPECT_EQ(SelectLayerTextSlot(8, "layereffect", "font"), -1); });
    EXPECT_EQ(codes, "101000");
    EXPECT_EQ(g_text.curFontSlot, 0);
}

}  // namespace
