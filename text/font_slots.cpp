// The font list and the eight font slots: listing, default faces, selection and accessors.
#include "text/font_slots.h"

#include "base/error_report.h"
#include "base/sjis.h"
#include "text/glyph.h"

#include <cstdio>
#include <cstring>

std::vector<PlatformFontEntry> g_fontList;
int32_t g_slotFontIndex[FONT_SLOT_COUNT];
int32_t g_curFontSlot = 0;
FontSlotStyle g_fontSlotStyles[FONT_SLOT_COUNT];
const PlatformFontService* g_fontService = FreeTypeFontService();

namespace {

bool g_noFontWarned = false;

bool ValidFontIndex(int32_t index) { return index >= 0 && static_cast<size_t>(index) < g_fontList.size(); }

}  // namespace

int BuildFontList() {
    ReleaseGlyphSurfaces();
    g_fontList.clear();
    if (g_fontService && g_fontService->ListFonts) g_fontList = g_fontService->ListFonts();

    // The defaults prefer the fixed-pitch gothic of a Japanese system; without it the last
    // present of the others wins.
    static const char* const FALLBACKS[] = {"標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};
    for (int32_t slot = 0; slot < FONT_SLOT_COUNT; ++slot) {
        g_slotFontIndex[slot] = g_fontList.empty() ? FONT_INDEX_NONE : 0;
        SetFontSlot(slot);
        if (SelectFontByName(SjisText("ＭＳ ゴシック"))) continue;
        for (const char* name : FALLBACKS) SelectFontByName(SjisText(name));
    }
    if (g_fontList.empty() && !g_noFontWarned) {
        // Said once per run: every character then advances as a fixed-pitch cell but draws
        // nothing, so the game still runs and lays its text out.
        g_noFontWarned = true;
        std::fprintf(stderr, "quaven: no font is installed; text will not be drawn "
                             "(install fonts-ipafont-gothic and fonts-ipafont-mincho)\n");
        ShowMessageF(SjisText("警告"), SjisText("フォントがインストールされていません。文字は表示されません。"));
    }
    SetFontSlot(0);
    return InitFontSlots();
}

int InitFontSlots() {
    for (FontSlotStyle& style : g_fontSlotStyles) style = FontSlotStyle{};
    ReleaseGlyphSurfaces();
    BuildGlyphTables();
    return 0;
}

int SetFontSlot(int32_t slot) {
    if (slot < 0 || slot >= FONT_SLOT_COUNT) return 0;
    g_curFontSlot = slot;
    return 1;
}

int SelectFontIndex(int32_t index) {
    if (!ValidFontIndex(index)) return 0;
    g_slotFontIndex[g_curFontSlot] = index;
    return 1;
}

int SelectFontByName(const char* name) {
    if (!name) return 0;
    for (size_t i = 0; i < g_fontList.size(); ++i) {
        if (g_fontList[i].faceName == name) {
            g_slotFontIndex[g_curFontSlot] = static_cast<int32_t>(i);
            return 1;
        }
    }
    for (size_t i = 0; i < g_fontList.size(); ++i) {
        for (const std::string& other : g_fontList[i].otherNames) {
            if (other == name) {
                g_slotFontIndex[g_curFontSlot] = static_cast<int32_t>(i);
                return 1;
            }
        }
    }
    return 0;
}

const char* GetFontName(int32_t index) { return ValidFontIndex(index) ? g_fontList[index].faceName.c_str() : ""; }
const char* GetSlotFontName() { return GetFontName(GetSlotFontIndex()); }
int32_t GetSlotFontIndex() { return g_slotFontIndex[g_curFontSlot]; }
uint8_t GetSlotFontPitch() {
    int32_t index = GetSlotFontIndex();
    return ValidFontIndex(index) ? g_fontList[index].pitch : FONT_PITCH_FIXED;
}
uint8_t GetFontScriptFlag(int32_t index) { return ValidFontIndex(index) ? g_fontList[index].notJapanese : 1; }
int32_t GetFontCount() { return static_cast<int32_t>(g_fontList.size()); }
