// The font list and the slots over a fake backend: default faces, selection by index and by
// name, style defaults, and slot numbers outside the eight.
#include <gtest/gtest.h>

#include "base/sjis.h"
#include "test_text_fake_font.h"

namespace {

using fake_font::Entry;

// Feeds made-up font lists to the font functions through fake_font::Install and checks the global
// slot table they write. Install leaves the default face in the slots with slot 0 current. The
// selectors then change the current slot alone, so a test picks its slot first and its font
// second. That state is global, so TearDown removes the fake after each test, even when an ASSERT
// has ended the body early.
struct FontListTest : ::testing::Test {
    void TearDown() override { fake_font::Uninstall(); }
};

void ExpectEverySlot(int32_t index) {
    for (int32_t s = 0; s < FONT_SLOT_COUNT; ++s) EXPECT_EQ(g_slotFontIndex[s], index) << "slot " << s;
}

// Index 2 is ＭＳ 明朝: it beats 標準ゴシック at 1, and ＭＳ Ｐゴシック at 3 does not win though it is listed last.
TEST_F(FontListTest, LastPresentFallbackWinsWithoutMsGothic) {
    fake_font::Install({Entry("Arial", 1, 1), Entry(SjisText("標準ゴシック"), 0), Entry(SjisText("ＭＳ 明朝"), 0),
                        Entry(SjisText("ＭＳ Ｐゴシック"), 1)});
    ExpectEverySlot(2);
    EXPECT_STREQ(GetSlotFontName(), SjisText("ＭＳ 明朝"));
    EXPECT_EQ(g_curFontSlot, 0);
}

TEST_F(FontListTest, MsGothicWinsWhereverItIsListed) {
    fake_font::Install({Entry(SjisText("ＭＳ 明朝"), 0), Entry(SjisText("標準明朝"), 0), Entry(SjisText("ＭＳ ゴシック"), 0)});
    ExpectEverySlot(2);
}

// Zeta is listed before Alpha so that choosing by alphabet instead of by position would fail.
TEST_F(FontListTest, NoneOfTheFiveKeepsTheFirstFont) {
    fake_font::Install({Entry("Zeta", 1, 1), Entry("Alpha", 1, 1)});
    ExpectEverySlot(0);
    EXPECT_STREQ(GetSlotFontName(), "Zeta");
}

TEST_F(FontListTest, StyleDefaults) {
    fake_font::Install({Entry("A", 1)});
    // Spoils one slot first, so the loop proves that InitFontSlots rewrites used styles.
    g_fontSlotStyles[5].size = 99;
    InitFontSlots();
    for (const FontSlotStyle& st : g_fontSlotStyles) {
        EXPECT_EQ(st.size, 20);
        EXPECT_EQ(st.height, 20);
        EXPECT_EQ(st.bold, 0);
        EXPECT_EQ(st.colour, 0xFFFFFF);
        EXPECT_EQ(st.colour2, 0xFFFFFF);
        EXPECT_EQ(st.gradient, 1);
        EXPECT_EQ(st.orientation, 0);
        EXPECT_EQ(st.antiAlias, 1);
        EXPECT_EQ(st.cellFlag, 0);
    }
}

TEST_F(FontListTest, SelectionByIndexAndByName) {
    fake_font::Install({Entry("Twice", 1, 1), Entry("Other", 0, 0), Entry("Twice", 0, 0)});
    ASSERT_EQ(SetFontSlot(3), 1);
    EXPECT_EQ(SelectFontIndex(1), 1);
    EXPECT_EQ(g_slotFontIndex[3], 1);
    // The count is 3, one past the last index; a refused call returns 0 and leaves slot 3 at font
    // 1.
    EXPECT_EQ(SelectFontIndex(GetFontCount()), 0);
    EXPECT_EQ(SelectFontIndex(-1), 0);
    EXPECT_EQ(g_slotFontIndex[3], 1);
    EXPECT_EQ(SelectFontByName("Twice"), 1);  // the first listing
    EXPECT_EQ(g_slotFontIndex[3], 0);
    EXPECT_EQ(SelectFontByName("twice"), 0);  // case matters
    EXPECT_EQ(SelectFontByName(nullptr), 0);
    EXPECT_EQ(g_slotFontIndex[3], 0);
    EXPECT_EQ(g_slotFontIndex[0], 0);  // other slots untouched
    EXPECT_EQ(GetFontScriptFlag(0), 1);
    EXPECT_EQ(GetFontScriptFlag(2), 0);
    EXPECT_EQ(GetSlotFontPitch(), 1);
}

TEST_F(FontListTest, NamesInOtherLanguagesSelectTheFamily) {
    PlatformFontEntry ipa = Entry(SjisText("IPAゴシック"), 0);
    ipa.otherNames = {"IPAGothic"};
    // IPAGothic2 comes first as a decoy: matching by prefix would give 0 instead of 1.
    fake_font::Install({Entry("IPAGothic2", 1), ipa});
    EXPECT_EQ(SelectFontByName("IPAGothic"), 1);
    EXPECT_EQ(GetSlotFontIndex(), 1);
}

TEST_F(FontListTest, SlotNumbersOutsideTheEightChangeNothing) {
    fake_font::Install({Entry("A", 1)});
    // Starts from 7, the last valid slot, so that a fall back to slot 0 would show.
    ASSERT_EQ(SetFontSlot(7), 1);
    for (int32_t bad : {8, -1, 62, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(SetFontSlot(bad), 0) << bad;
        EXPECT_EQ(g_curFontSlot, 7);
    }
}

TEST_F(FontListTest, AccessorsRefuseIndexesOutsideTheList) {
    fake_font::Install({Entry("A", 0, 0)});
    EXPECT_STREQ(GetFontName(0), "A");
    EXPECT_STREQ(GetFontName(1), "");
    EXPECT_STREQ(GetFontName(-1), "");
    // The only font has flag 0, so the 1 is the answer for a bad index, not a value read from the
    // list.
    EXPECT_EQ(GetFontScriptFlag(5), 1);
}

}  // namespace
