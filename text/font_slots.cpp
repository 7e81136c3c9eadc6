// The font list and the eight font slots: listing, default faces, selection and accessors.
// Listing the system's fonts means starting fontconfig (its configuration files and caches)
// and going through every face installed, tens of milliseconds that start-up does not wait
// for: the list is made when something first asks for a font, or beforehand on a worker once
// start-up is done, whichever comes first. Every accessor asks for it first, so a script sees
// the same list and the same slot defaults as if it had been made at start-up.
#include "text/font_slots.h"

#include "base/error_report.h"
#include "base/sjis.h"
#include "text/glyph.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

std::vector<PlatformFontEntry> g_fontList;
int32_t g_slotFontIndex[FONT_SLOT_COUNT];
int32_t g_curFontSlot = 0;
FontSlotStyle g_fontSlotStyles[FONT_SLOT_COUNT];
const PlatformFontService* g_fontService = PlatformSystemFontService();

namespace {

bool g_noFontWarned = false;

// The deferred list. Only the thread that asks for a font (the script's) writes g_fontList and
// the slots; the worker only lists into `made`, under the lock.
struct FontListBuild {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;    // g_fontList and the slot defaults are still to be made
    bool listing = false;    // the worker is listing now
    bool made = false;       // `list` holds the worker's result
    bool cancelled = false;  // nobody wants the worker's list any more: it ends without listing
    std::vector<PlatformFontEntry> list;
    std::thread worker;

    // A run that ends without the shutdown (an exit from deep inside) still ends the worker.
    ~FontListBuild() {
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled = true;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }
};
FontListBuild g_listBuild;

// How long after start-up the worker waits before it lists: a game that ends at once, or asks
// for a font in its first frames, never has it compete with the first frame.
constexpr auto PREFETCH_DELAY = std::chrono::milliseconds(250);

bool ValidFontIndex(int32_t index) { return index >= 0 && static_cast<size_t>(index) < g_fontList.size(); }

std::vector<PlatformFontEntry> ListSystemFonts() {
    if (g_fontService && g_fontService->ListFonts) return g_fontService->ListFonts();
    return {};
}

// Every slot gets the default face of the list, and the current slot stays current. Says once,
// in a warning, when the list is empty.
void AssignDefaultFaces() {
    const int32_t current = g_curFontSlot;
    // The defaults prefer the fixed-pitch gothic of a Japanese system; without it the last
    // present of the others wins.
    static const char* const FALLBACKS[] = {"標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};
    for (int32_t slot = 0; slot < FONT_SLOT_COUNT; ++slot) {
        g_slotFontIndex[slot] = g_fontList.empty() ? FONT_INDEX_NONE : 0;
        SetFontSlot(slot);
        if (SelectFontByName(SjisText("ＭＳ ゴシック"))) continue;
        for (const char* name : FALLBACKS) SelectFontByName(SjisText(name));
    }
    SetFontSlot(current);
    if (g_fontList.empty() && !g_noFontWarned) {
        // Said once per run: every character then advances as a fixed-pitch cell but draws
        // nothing, so the game still runs and lays its text out.
        g_noFontWarned = true;
        std::fprintf(stderr, "quaven: no font is installed; text will not be drawn "
                             "(install fonts-ipafont-gothic and fonts-ipafont-mincho)\n");
        ShowMessageF(SjisText("警告"), SjisText("フォントがインストールされていません。文字は表示されません。"));
    }
}

// Ends the worker, if there is one: one that has not begun listing is woken and ends at once;
// one that is listing is waited for.
void EndWorker() {
    {
        std::lock_guard<std::mutex> guard(g_listBuild.lock);
        g_listBuild.cancelled = true;
    }
    g_listBuild.changed.notify_all();
    if (g_listBuild.worker.joinable()) g_listBuild.worker.join();
}

void RunWorker() {
    std::unique_lock<std::mutex> guard(g_listBuild.lock);
    if (g_listBuild.changed.wait_for(guard, PREFETCH_DELAY, [] { return g_listBuild.cancelled; })) return;
    g_listBuild.listing = true;
    guard.unlock();
    std::vector<PlatformFontEntry> list = ListSystemFonts();
    guard.lock();
    g_listBuild.list = std::move(list);
    g_listBuild.listing = false;
    g_listBuild.made = true;
    g_listBuild.changed.notify_all();
}

// Makes the deferred list now: takes the worker's if it has one (waiting if it is listing),
// otherwise lists here.
void CompleteFontList() {
    std::vector<PlatformFontEntry> list;
    bool listHere = true;
    {
        std::unique_lock<std::mutex> guard(g_listBuild.lock);
        g_listBuild.changed.wait(guard, [] { return !g_listBuild.listing; });
        if (g_listBuild.made) {
            list = std::move(g_listBuild.list);
            listHere = false;
        }
        g_listBuild.cancelled = true;
        g_listBuild.made = false;
    }
    g_listBuild.changed.notify_all();
    if (listHere) list = ListSystemFonts();
    g_fontList = std::move(list);
    g_listBuild.pending = false;
    AssignDefaultFaces();
}

void EnsureFontList() {
    if (g_listBuild.pending) CompleteFontList();
}

}  // namespace

int BuildFontList() {
    EndWorker();
    g_listBuild.pending = false;
    g_listBuild.made = false;
    g_listBuild.list.clear();
    ReleaseGlyphSurfaces();
    g_fontList = ListSystemFonts();
    AssignDefaultFaces();
    SetFontSlot(0);
    return InitFontSlots();
}

int DeferFontList() {
    EndWorker();
    ReleaseGlyphSurfaces();
    g_fontList.clear();
    g_listBuild.list.clear();
    g_listBuild.made = false;
    g_listBuild.listing = false;
    g_listBuild.cancelled = false;
    g_listBuild.pending = true;
    for (int32_t& index : g_slotFontIndex) index = FONT_INDEX_NONE;
    SetFontSlot(0);
    return InitFontSlots();
}

void StartFontListWorker() {
    if (!g_listBuild.pending || g_listBuild.worker.joinable()) return;
    g_listBuild.cancelled = false;
    g_listBuild.worker = std::thread(RunWorker);
}

void StopFontListWorker() { EndWorker(); }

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
    EnsureFontList();
    if (!ValidFontIndex(index)) return 0;
    g_slotFontIndex[g_curFontSlot] = index;
    return 1;
}

int SelectFontByName(const char* name) {
    if (!name) return 0;
    EnsureFontList();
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

const char* GetFontName(int32_t index) {
    EnsureFontList();
    return ValidFontIndex(index) ? g_fontList[index].faceName.c_str() : "";
}
const char* GetSlotFontName() { return GetFontName(GetSlotFontIndex()); }
int32_t GetSlotFontIndex() {
    EnsureFontList();
    return g_slotFontIndex[g_curFontSlot];
}
uint8_t GetSlotFontPitch() {
    int32_t index = GetSlotFontIndex();
    return ValidFontIndex(index) ? g_fontList[index].pitch : FONT_PITCH_FIXED;
}
uint8_t GetFontScriptFlag(int32_t index) {
    EnsureFontList();
    return ValidFontIndex(index) ? g_fontList[index].notJapanese : 1;
}
int32_t GetFontCount() {
    EnsureFontList();
    return static_cast<int32_t>(g_fontList.size());
}
