// The font list and the slots over a fake backend: default faces, selection by index and by
// name, style defaults, and slot numbers outside the eight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/sjis.h"
#include "tests/test_text_fake_font.h"
#include "tests/test_wait.h"
#include "text/text_state.h"

namespace {

using fake_font::Entry;

// Builds font lists from fake entries and checks which list index each slot ends up with, reading
// g_text directly or through the accessors. FontListTest installs its list up front;
// DeferredFontListTest puts a counting service in place and defers the list, so a test can tell
// whether the worker or an accessor made it, and how often. The service, the list and the slots
// are global, so both fixtures uninstall the fake afterwards.
struct FontListTest : ::testing::Test {
    void TearDown() override { fake_font::Uninstall(); }
};

// Reads the slots without an accessor, so the check itself never triggers a deferred listing.
void ExpectEverySlot(int32_t index) {
    for (int32_t s = 0; s < FONT_SLOT_COUNT; ++s) EXPECT_EQ(g_text.slotFontIndex[s], index) << "slot " << s;
}

TEST_F(FontListTest, LastPresentFallbackWinsWithoutMsGothic) {
    fake_font::Install({Entry("Arial", 1, 1), Entry(SjisText("標準ゴシック"), 0), Entry(SjisText("ＭＳ 明朝"), 0),
                        Entry(SjisText("ＭＳ Ｐゴシック"), 1)});
    // Index 2 wins over entries on both sides of it, so neither the first nor the last place in
    // the list decides.
    ExpectEverySlot(2);
    EXPECT_STREQ(GetSlotFontName(), SjisText("ＭＳ 明朝"));
    EXPECT_EQ(g_text.curFontSlot, 0);
}

TEST_F(FontListTest, MsGothicWinsWhereverItIsListed) {
    fake_font::Install({Entry(SjisText("ＭＳ 明朝"), 0), Entry(SjisText("標準明朝"), 0), Entry(SjisText("ＭＳ ゴシック"), 0)});
    ExpectEverySlot(2);
}

TEST_F(FontListTest, NoneOfTheFiveKeepsTheFirstFont) {
    // Zeta is listed before Alpha, so a choice by alphabet would give index 1 and fail here.
    fake_font::Install({Entry("Zeta", 1, 1), Entry("Alpha", 1, 1)});
    ExpectEverySlot(0);
    EXPECT_STREQ(GetSlotFontName(), "Zeta");
}

TEST_F(FontListTest, StyleDefaults) {
    fake_font::Install({Entry("A", 1)});
    // Spoils one slot first, so the loop proves that InitFontSlots writes the defaults again and
    // does not just find them from the install.
    g_text.fontSlotStyles[5].size = 99;
    InitFontSlots();
    for (const FontSlotStyle& st : g_text.fontSlotStyles) {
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
    EXPECT_EQ(g_text.slotFontIndex[3], 1);
    // The count, 3, is one past the last index. A refused selection returns 0 and slot 3 keeps
    // index 1.
    EXPECT_EQ(SelectFontIndex(GetFontCount()), 0);
    EXPECT_EQ(SelectFontIndex(-1), 0);
    EXPECT_EQ(g_text.slotFontIndex[3], 1);
    EXPECT_EQ(SelectFontByName("Twice"), 1);  // the first listing
    EXPECT_EQ(g_text.slotFontIndex[3], 0);
    EXPECT_EQ(SelectFontByName("twice"), 0);  // case matters
    EXPECT_EQ(SelectFontByName(nullptr), 0);
    EXPECT_EQ(g_text.slotFontIndex[3], 0);
    EXPECT_EQ(g_text.slotFontIndex[0], 0);  // other slots untouched
    // Indexes 0 and 2 share a name but keep their own flags, and the pitch of 1 confirms that slot
    // 3 uses the first of them.
    EXPECT_EQ(GetFontScriptFlag(0), 1);
    EXPECT_EQ(GetFontScriptFlag(2), 0);
    EXPECT_EQ(GetSlotFontPitch(), 1);
}

TEST_F(FontListTest, NamesInOtherLanguagesSelectTheFamily) {
    PlatformFontEntry ipa = Entry(SjisText("IPAゴシック"), 0);
    ipa.otherNames = {"IPAGothic"};
    // IPAGothic2 comes first, so a match on the beginning of a name would wrongly return index 0.
    fake_font::Install({Entry("IPAGothic2", 1), ipa});
    EXPECT_EQ(SelectFontByName("IPAGothic"), 1);
    EXPECT_EQ(GetSlotFontIndex(), 1);
}

TEST_F(FontListTest, SlotNumbersOutsideTheEightChangeNothing) {
    fake_font::Install({Entry("A", 1)});
    ASSERT_EQ(SetFontSlot(7), 1);
    // Covers the first number past the end, the one below the start and both ends of the integer
    // range; slot 7 must stay current after each.
    for (int32_t bad : {8, -1, 62, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(SetFontSlot(bad), 0) << bad;
        EXPECT_EQ(g_text.curFontSlot, 7);
    }
}

TEST_F(FontListTest, AccessorsRefuseIndexesOutsideTheList) {
    fake_font::Install({Entry("A", 0, 0)});
    EXPECT_STREQ(GetFontName(0), "A");
    EXPECT_STREQ(GetFontName(1), "");
    EXPECT_STREQ(GetFontName(-1), "");
    // The only font has flag 0, so the 1 can only be the answer for an index outside the list.
    EXPECT_EQ(GetFontScriptFlag(5), 1);
}

// The deferred list: start-up lists nothing; the first accessor lists once and gives the slots
// the defaults the eager build gives, keeping the current slot and the styles a script set.
std::atomic<int> listCalls{0};
// Counts before it lists, and can run on the worker's thread, which is why the counter is atomic.
std::vector<PlatformFontEntry> CountedList() {
    ++listCalls;
    return fake_font::List();
}
const PlatformFontService COUNTED = {CountedList, fake_font::Open, fake_font::Close, fake_font::Draw};

struct DeferredFontListTest : ::testing::Test {
    void SetUp() override {
        ReleaseGlyphSurfaces();
        fake_font::fontEntries = {Entry("Arial", 1, 1), Entry(SjisText("ＭＳ 明朝"), 0), Entry(SjisText("ＭＳ ゴシック"), 0)};
        g_fontService = &COUNTED;
        // Cleared before the deferral, so a listing made by DeferFontList itself would show up in
        // the count.
        listCalls = 0;
        DeferFontList();
    }
    void TearDown() override {
        // The worker lists through the fake service, so it has to end before that service is taken
        // away.
        StopFontListWorker();
        fake_font::Uninstall();
    }
    // Waits (with a deadline) until the worker has listed.
    static bool WaitForWorkerList() {
        WaitUntil([] { return listCalls.load() != 0; }, 30);
        // False when the deadline passed with no listing, and also when more than one was made.
        return listCalls.load() == 1;
    }
};

TEST_F(DeferredFontListTest, FirstAccessorListsOnceWithTheEagerDefaults) {
    EXPECT_EQ(listCalls.load(), 0);
    EXPECT_TRUE(g_text.fontList.empty());
    // Each entry is a different accessor used as the first one after start-up, since any of them
    // has to trigger the listing.
    struct Case {
        const char* what;
        int32_t (*ask)();
        int32_t expect;
    } cases[] = {
        {"count", [] { return GetFontCount(); }, 3},
        {"slot index", [] { return GetSlotFontIndex(); }, 2},
        {"pitch", [] { return int32_t(GetSlotFontPitch()); }, 0},
        {"script flag", [] { return int32_t(GetFontScriptFlag(0)); }, 1},
        {"select by index", [] { return SelectFontIndex(1); }, 1},
        {"select by name", [] { return SelectFontByName(SjisText("ＭＳ 明朝")); }, 1},
    };
    for (const Case& c : cases) {
        // Defers the list again for every case; otherwise only the first accessor would meet an
        // unlisted state.
        SetUp();
        ASSERT_EQ(SetFontSlot(4), 1);
        g_text.fontSlotStyles[4].size = 33;  // a style set before any text survives the listing
        EXPECT_EQ(c.ask(), c.expect) << c.what;
        EXPECT_EQ(listCalls.load(), 1) << c.what;
        EXPECT_EQ(g_text.curFontSlot, 4) << c.what;
        EXPECT_EQ(g_text.fontSlotStyles[4].size, 33) << c.what;
        for (int32_t s = 0; s < FONT_SLOT_COUNT; ++s) {
            // The two select cases move slot 4 to index 1, while the other slots must hold the
            // default, index 2.
            if (s == 4) continue;
            EXPECT_EQ(g_text.slotFontIndex[s], 2) << c.what << " slot " << s;
        }
        EXPECT_STREQ(GetFontName(2), SjisText("ＭＳ ゴシック")) << c.what;
        EXPECT_EQ(listCalls.load(), 1) << c.what;  // listed once
    }
}

TEST_F(DeferredFontListTest, TheWorkersListIsTakenAndNotMadeAgain) {
    StartFontListWorker();
    ASSERT_TRUE(WaitForWorkerList());
    // The count rises before the worker's list is complete, so this call may come while it is
    // still being made and must not start a second one.
    EXPECT_EQ(GetFontCount(), 3);
    EXPECT_EQ(GetSlotFontIndex(), 2);
    EXPECT_EQ(listCalls.load(), 1);
}

TEST_F(DeferredFontListTest, AStoppedWorkerListsNothingAndTheAccessorListsItself) {
    StartFontListWorker();
    StopFontListWorker();  // woken in its delay: it ends without listing
    EXPECT_EQ(listCalls.load(), 0);
    EXPECT_EQ(GetFontCount(), 3);
    EXPECT_EQ(listCalls.load(), 1);
}

TEST_F(DeferredFontListTest, AnEmptySystemLeavesEverySlotWithoutAFont) {
    // Takes effect although SetUp has run, because nothing has been listed yet; GetFontCount then
    // makes the empty list that the slot checks rely on.
    fake_font::fontEntries.clear();
    EXPECT_EQ(GetFontCount(), 0);
    ExpectEverySlot(FONT_INDEX_NONE);
    EXPECT_STREQ(GetSlotFontName(), "");
}

}  // namespace
