// The FreeType backend: the installed list with the Windows names mapped to substitutes, and
// golden glyphs drawn through the whole path (rasterise, measure, write) with IPA Gothic,
// pinned by file so that the result does not depend on what else is installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_state.h"
#include "base/sjis.h"
#include "platform/font.h"
#include "platform/freetype/font_freetype.h"
#include "platform/text_codec.h"
#include "text/font_slots.h"
#include "text/glyph.h"
#include "text/text_state.h"

namespace {

// ListsOnSeveralThreadsAtOnce aside, these tests need the IPA files at these paths.
// StableAndHoldsTheWindowsNames also compares the strings with the filePath the service reports,
// so the same fonts installed elsewhere would fail it.
const char* const IPA_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char* const IPA_PGOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";

// Any failure of stat counts as absent, whether the file is missing or a parent directory cannot
// be searched.
bool FileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

#define REQUIRE_FONT(path)                                                                                   \
    ASSERT_TRUE(FileExists(path)) << "font file " << path << " is not installed (scripts/deps.sh installs " \
                                     "fonts-ipafont-gothic)"

// PinnedList takes no argument, so the list it returns has to live at file scope. The same holds
// for pinnedService, because g_fontService keeps its address after SetUp has returned.
std::vector<PlatformFontEntry> pinned;
std::vector<PlatformFontEntry> PinnedList() { return pinned; }
PlatformFontService pinnedService;

// Swaps the global font service for one that lists just two known files, and puts the FreeType
// service back afterwards. GoogleTest calls TearDown even when an assertion in SetUp fails, so the
// global pointer is restored in that case too.
struct PinnedFontTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(FileExists(IPA_GOTHIC) && FileExists(IPA_PGOTHIC))
            << "IPA Gothic fonts are not installed (scripts/deps.sh installs them)";
        pinned.clear();
        PlatformFontEntry fixed;
        fixed.faceName = "pinned gothic";
        fixed.pitch = FONT_PITCH_FIXED;
        fixed.notJapanese = 0;
        fixed.filePath = IPA_GOTHIC;
        // Copying the first entry carries notJapanese over, so the two entries differ in name,
        // pitch and file alone.
        PlatformFontEntry prop = fixed;
        prop.faceName = "pinned pgothic";
        prop.pitch = FONT_PITCH_VARIABLE;
        prop.filePath = IPA_PGOTHIC;
        // AdvancesFollowThePitch selects index 0 expecting the fixed face and index 1 expecting
        // the proportional one, so keep this order.
        pinned = {fixed, prop};
        // The whole FreeType service is copied and just its ListFonts replaced, so glyphs still go
        // through the real rasteriser. The list must be filled and g_fontService set before the
        // first glyph is drawn, since that is when the fonts are listed.
        pinnedService = *FreeTypeFontService();
        pinnedService.ListFonts = PinnedList;
        ReleaseGlyphSurfaces();
        g_fontService = &pinnedService;
        DeferFontList();  // as start-up sets the slots up; the first glyph lists the fonts
    }
    void TearDown() override {
        ResetTextState();
        g_fontService = FreeTypeFontService();
        ResetProcessFlags();
    }
};

// The ink of a sharp cell-replacing write as text rows ('#' ink, '.' background).
std::vector<std::string> InkRows(const ImageBuffer& img, int32_t w, int32_t h) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < h; ++y) {
        std::string row;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v;
            // memcpy reads the pixel without depending on its alignment. The widening to size_t
            // comes before the multiplications, so the offset is not computed in 32 bits.
            std::memcpy(&v, img.pixels + static_cast<size_t>(y) * img.Stride() + static_cast<size_t>(x) * 4, 4);
            // The mask drops the top byte, so a pixel counts as ink by its colour and not its
            // alpha. This works because the tests draw in white; black ink would show as
            // background.
            row.push_back((v & 0xFFFFFF) != 0 ? '#' : '.');
        }
        rows.push_back(row);
    }
    return rows;
}

// Compares whole 16 x 16 cells, so a glyph that moves by one pixel fails. The box has ink in
// columns 2 to 12 and rows 2 to 12, its sides reaching one row below the bottom stroke; the single
// bar fills columns 1 to 13 of row 6.
TEST_F(PinnedFontTest, GoldenSharpGlyphs) {
    struct Golden {
        const char* ch;
        std::vector<std::string> rows;
    } goldens[] = {
        {"口",
         {"................", "................", "..###########...", "..#.........#...", "..#.........#...",
          "..#.........#...", "..#.........#...", "..#.........#...", "..#.........#...", "..#.........#...",
          "..#.........#...", "..###########...", "..#.........#...", "................", "................",
          "................"}},
        {"一",
         {"................", "................", "................", "................", "................",
          "................", ".#############..", "................", "................", "................",
          "................", "................", "................", "................", "................",
          "................"}},
    };
    for (const Golden& g : goldens) {
        ImageBuffer img;
        ASSERT_TRUE(img.Allocate(16, 16));
        // The glyph functions take CP932 bytes, while the literals here are UTF-8. The named
        // string keeps the bytes alive for the call below.
        std::string sjis = Utf8ToCp932(g.ch);
        // The two arguments after the cell size are the bold flag and the smoothing flag, as the
        // later tests show; both are 0 here for a plain, sharp glyph.
        int32_t adv = DrawTextGlyph(sjis.c_str(), 0xFFFFFF, -1, 0, 0, 16, 16, 0, 0, 0, 0, 0, 0, GlyphTargetOf(img));
        EXPECT_EQ(adv, 16);
        EXPECT_EQ(InkRows(img, 16, 16), g.rows) << g.ch;
    }
}

TEST_F(PinnedFontTest, AntiAliasedGlyphCoversTheSharpOne) {
    std::string sjis = Utf8ToCp932("口");
    ImageBuffer aa;
    ASSERT_TRUE(aa.Allocate(16, 16));
    DrawTextGlyph(sjis.c_str(), 0xFFFFFF, -1, 0, 0, 16, 16, 0, 1, 0, 0, 0, 0, GlyphTargetOf(aa));
    // The box's strokes: the top-left corner stroke is solid, the inside is empty.
    int32_t minX = 99, maxX = -1, minY = 99, maxY = -1;
    // Finds the bounding box of the pixels with some alpha. The minima start at 99 and the maxima
    // at -1, so a blank glyph fails the checks below instead of passing by chance.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            uint8_t a = aa.Row(y)[x * 4 + 3];
            if (a == 0) continue;
            minX = std::min(minX, x); maxX = std::max(maxX, x);
            minY = std::min(minY, y); maxY = std::max(maxY, y);
        }
    // 2 and 12 are the limits of the sharp golden glyph in both directions. One pixel of slack is
    // needed because even a faintly covered edge pixel counts.
    EXPECT_NEAR(minX, 2, 1);
    EXPECT_NEAR(maxX, 12, 1);
    EXPECT_NEAR(minY, 2, 1);
    EXPECT_NEAR(maxY, 12, 1);
    EXPECT_EQ(aa.Row(7)[7 * 4 + 3], 0);  // inside the box
}

TEST_F(PinnedFontTest, AdvancesFollowThePitch) {
    ImageBuffer img;
    ASSERT_TRUE(img.Allocate(64, 64));
    ASSERT_EQ(SelectFontIndex(0), 1);
    // A half-width character in the fixed face advances by half the cell, 20 / 2 = 10, and the
    // full-width one below by the whole 20.
    EXPECT_EQ(DrawTextGlyph("i", 0xFFFFFF, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 0, GlyphTargetOf(img)), 10);
    EXPECT_EQ(DrawTextGlyph(Utf8ToCp932("あ").c_str(), 0xFFFFFF, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 0,
                            GlyphTargetOf(img)),
              20);
    ASSERT_EQ(SelectFontIndex(1), 1);
    int32_t narrow, wide, h;
    // The width comes back through the pointer. Both letters share one height variable, as the
    // height is not compared.
    RasterizeGlyph("i", 20, 20, 0, 1, &narrow, &h);
    RasterizeGlyph("W", 20, 20, 0, 1, &wide, &h);
    EXPECT_LT(narrow, wide);  // proportional: measured from the ink
    EXPECT_GE(narrow, 4);
    EXPECT_LE(wide, 20);
}

TEST_F(PinnedFontTest, BoldWidensTheStrokes) {
    // Each call draws into its own buffer, so ink from one count cannot reach the other. Smoothing
    // is off, so the count is of full strokes and not of grey edges.
    auto inkCount = [](int32_t bold) {
        ImageBuffer img;
        img.Allocate(32, 32);
        DrawTextGlyph(Utf8ToCp932("口").c_str(), 0xFFFFFF, -1, 0, 0, 32, 32, bold, 0, 0, 0, 0, 0, GlyphTargetOf(img));
        int n = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x) n += (img.Row(y)[x * 4] != 0);
        return n;
    };
    EXPECT_GT(inkCount(1), inkCount(0));
}

// The text's list worker and the platform's own windows (menus, the text-input dialog) may list
// at the same moment: each gets the whole list, and the process goes on.
TEST(FreeTypeFontList, ListsOnSeveralThreadsAtOnce) {
    const std::vector<PlatformFontEntry> alone = FreeTypeFontService()->ListFonts();
    // Without this check, an empty list on every thread would equal an empty baseline and the test
    // would pass.
    ASSERT_FALSE(alone.empty());
    constexpr int THREADS = 4, ROUNDS = 3;
    // The outer vector gets its full size before a thread starts, and each thread appends only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<size_t>> sizes(THREADS);
    std::vector<std::thread> listers;
    // The index is captured by value because t changes while earlier threads may still be running.
    for (int t = 0; t < THREADS; ++t)
        listers.emplace_back([&sizes, t] {
            for (int r = 0; r < ROUNDS; ++r) sizes[size_t(t)].push_back(FreeTypeFontService()->ListFonts().size());
        });
    // The joins must come before sizes is read. They are also required because destroying a thread
    // that is still joinable ends the process.
    for (std::thread& lister : listers) lister.join();
    // With n fonts in the baseline, each thread must have recorded exactly {n, n, n}, which also
    // proves that it finished its rounds.
    for (const std::vector<size_t>& each : sizes) EXPECT_EQ(each, std::vector<size_t>(ROUNDS, alone.size()));
}

TEST(FreeTypeFontList, StableAndHoldsTheWindowsNames) {
    ASSERT_TRUE(FileExists(IPA_GOTHIC) && FileExists(IPA_PGOTHIC))
        << "IPA Gothic fonts are not installed (scripts/deps.sh installs them)";
    std::vector<PlatformFontEntry> a = FreeTypeFontService()->ListFonts();
    std::vector<PlatformFontEntry> b = FreeTypeFontService()->ListFonts();
    // Fatal on purpose: the loop below indexes b with the size of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].faceName, b[i].faceName);
        EXPECT_EQ(a[i].filePath, b[i].filePath);
    }
    // Names in the list are CP932, so the UTF-8 argument is converted first. The pointer returned
    // points into a and holds only while that vector is unchanged.
    auto find = [&a](const char* utf8) -> const PlatformFontEntry* {
        std::string sjis = Utf8ToCp932(utf8);
        for (const auto& e : a)
            if (e.faceName == sjis) return &e;
        return nullptr;
    };
    // Several Windows names share one substitute: the proportional and UI names lead to the
    // proportional IPA file, and the fixed names to the fixed one.
    struct Expect {
        const char* name;
        uint8_t pitch;
        const char* file;
    } expects[] = {
        {"ＭＳ ゴシック", FONT_PITCH_FIXED, IPA_GOTHIC},      {"ＭＳ Ｐゴシック", FONT_PITCH_VARIABLE, IPA_PGOTHIC},
        {"MS UI Gothic", FONT_PITCH_VARIABLE, IPA_PGOTHIC}, {"ＭＳ ＵＩ Gothic", FONT_PITCH_VARIABLE, IPA_PGOTHIC},
        {"メイリオ", FONT_PITCH_VARIABLE, IPA_PGOTHIC},        {"IPAゴシック", FONT_PITCH_FIXED, IPA_GOTHIC},
    };
    for (const Expect& e : expects) {
        const PlatformFontEntry* entry = find(e.name);
        ASSERT_NE(entry, nullptr) << e.name;
        EXPECT_EQ(entry->pitch, e.pitch) << e.name;
        EXPECT_EQ(entry->filePath, e.file) << e.name;
        EXPECT_EQ(entry->notJapanese, 0) << e.name;
    }
    for (const char* mincho : {"ＭＳ 明朝", "ＭＳ Ｐ明朝"}) {
        const PlatformFontEntry* entry = find(mincho);
        ASSERT_NE(entry, nullptr) << mincho;
        // Only the word in the path is checked, so a different Mincho font file may serve as the
        // substitute.
        EXPECT_NE(entry->filePath.find("mincho"), std::string::npos) << mincho << " -> " << entry->filePath;
    }
    // Each name once.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j) EXPECT_NE(a[i].faceName, a[j].faceName);
    // The IPA family answers to its English name too.
    const PlatformFontEntry* ipa = find("IPAゴシック");
    ASSERT_NE(ipa, nullptr);
    EXPECT_NE(std::find(ipa->otherNames.begin(), ipa->otherNames.end(), "IPAGothic"), ipa->otherNames.end());
}

TEST(FreeTypeFontList, DefaultSlotsGetMsGothic) {
    ASSERT_TRUE(FileExists(IPA_GOTHIC)) << "IPA Gothic is not installed (scripts/deps.sh installs it)";
    ReleaseGlyphSurfaces();
    g_fontService = FreeTypeFontService();
    DeferFontList();  // as start-up: the first accessor lists the fonts and gives the defaults
    for (int32_t s = 0; s < FONT_SLOT_COUNT; ++s) {
        // GetSlotFontName reads the slot selected here, and its first call is what triggers the
        // listing.
        SetFontSlot(s);
        EXPECT_STREQ(GetSlotFontName(), SjisText("ＭＳ ゴシック"));
    }
    SetFontSlot(0);
    ResetTextState();
}

}  // namespace
