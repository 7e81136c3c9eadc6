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
#include "text/text_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

TextState g_text;
const PlatformFontService* g_fontService = PlatformSystemFontService();

namespace {

bool noFontWarned = false;

// The deferred list. Only the thread that asks for a font (the script's) writes g_text.fontList and
// the slots; the worker only lists into `made`, under the lock.
struct FontListBuild {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;    // g_text.fontList and the slot defaults are still to be made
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
FontListBuild listBuild;

// How long after start-up the worker waits before it lists: a game that ends at once, or asks
// for a font in its first frames, never has it compete with the first frame.
constexpr auto PREFETCH_DELAY = std::chrono::milliseconds(250);

bool ValidFontIndex(int32_t index) { return index >= 0 && static_cast<size_t>(index) < g_text.fontList.size(); }

std::vector<PlatformFontEntry> ListSystemFonts() {
    if (g_fontService && g_fontService->ListFonts) return g_fontService->ListFonts();
    return {};
}

// Every slot gets the default face of the list, and the current slot stays current. Says once,
// in a warning, when the list is empty.
void AssignDefaultFaces() {
    const int32_t current = g_text.curFontSlot;
    // The defaults prefer the fixed-pitch gothic of a Japanese system; without it the last
    // present of the others wins.
    static const char* const FALLBACKS[] = {"標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};
    for (int32_t slot = 0; slot < FONT_SLOT_COUNT; ++slot) {
        g_text.slotFontIndex[slot] = g_text.fontList.empty() ? FONT_INDEX_NONE : 0;
        SetFontSlot(slot);
        if (SelectFontByName(SjisText("ＭＳ ゴシック"))) continue;
        for (const char* name : FALLBACKS) SelectFontByName(SjisText(name));
    }
    SetFontSlot(current);
    if (g_text.fontList.empty() && !noFontWarned) {
        // Said once per run: every character then advances as a fixed-pitch cell but draws
        // nothing, so the game still runs and lays its text out.
        noFontWarned = true;
        std::fprintf(stderr, "quaven: no font is installed; text will not be drawn "
                             "(install fonts-ipafont-gothic and fonts-ipafont-mincho)\n");
        ShowMessageF(SjisText("警告"), SjisText("フォントがインストールされていません。文字は表示されません。"));
    }
}

// Ends the worker, if there is one: one that has not begun listing is woken and ends at once;
// one that is listing is waited for.
void EndWorker() {
    {
        std::lock_guard<std::mutex> guard(listBuild.lock);
        listBuild.cancelled = true;
    }
    listBuild.changed.notify_all();
    if (listBuild.worker.joinable()) listBuild.worker.join();
}

void RunWorker() {
    std::unique_lock<std::mutex> guard(listBuild.lock);
    if (listBuild.changed.wait_for(guard, PREFETCH_DELAY, [] { return listBuild.cancelled; })) return;
    listBuild.listing = true;
    guard.unlock();
    std::vector<PlatformFontEntry> list = ListSystemFonts();
    guard.lock();
    listBuild.list = std::move(list);
    listBuild.listing = false;
    listBuild.made = true;
    listBuild.changed.notify_all();
}

// Makes the deferred list now: takes the worker's if it has one (waiting if it is listing),
// otherwise lists here.
void CompleteFontList() {
    std::vector<PlatformFontEntry> list;
    bool listHere = true;
    {
        std::unique_lock<std::mutex> guard(listBuild.lock);
        listBuild.changed.wait(guard, [] { return !listBuild.listing; });
        if (listBuild.made) {
            list = std::move(listBuild.list);
            listHere = false;
        }
        listBuild.cancelled = true;
        listBuild.made = false;
    }
    listBuild.changed.notify_all();
    if (listHere) list = ListSystemFonts();
    g_text.fontList = std::move(list);
    listBuild.pending = false;
    AssignDefaultFaces();
}

void EnsureFontList() {
    if (listBuild.pending) CompleteFontList();
}

}  // namespace

int DeferFontList() {
    EndWorker();
    ReleaseGlyphSurfaces();
    g_text.fontList.clear();
    listBuild.list.clear();
    listBuild.made = false;
    listBuild.listing = false;
    listBuild.cancelled = false;
    listBuild.pending = true;
    for (int32_t& index : g_text.slotFontIndex) index = FONT_INDEX_NONE;
    SetFontSlot(0);
    return InitFontSlots();
}

void StartFontListWorker() {
    if (!listBuild.pending || listBuild.worker.joinable()) return;
    listBuild.cancelled = false;
    listBuild.worker = std::thread(RunWorker);
}

void StopFontListWorker() { EndWorker(); }

void ResetTextState() {
    EndWorker();
    listBuild.pending = false;
    listBuild.made = false;
    listBuild.list.clear();
    ReleaseGlyphSurfaces();
    g_text = TextState{};
}

int InitFontSlots() {
    for (FontSlotStyle& style : g_text.fontSlotStyles) style = FontSlotStyle{};
    ReleaseGlyphSurfaces();
    return 0;
}

int SetFontSlot(int32_t slot) {
    if (slot < 0 || slot >= FONT_SLOT_COUNT) return 0;
    g_text.curFontSlot = slot;
    return 1;
}

int SelectFontIndex(int32_t index) {
    EnsureFontList();
    if (!ValidFontIndex(index)) return 0;
    g_text.slotFontIndex[g_text.curFontSlot] = index;
    return 1;
}

int SelectFontByName(const char* name) {
    if (!name) return 0;
    EnsureFontList();
    for (size_t i = 0; i < g_text.fontList.size(); ++i) {
        if (g_text.fontList[i].faceName == name) {
            g_text.slotFontIndex[g_text.curFontSlot] = static_cast<int32_t>(i);
            return 1;
        }
    }
    for (size_t i = 0; i < g_text.fontList.size(); ++i) {
        for (const std::string& other : g_text.fontList[i].otherNames) {
            if (other == name) {
                g_text.slotFontIndex[g_text.curFontSlot] = static_cast<int32_t>(i);
                return 1;
            }
        }
    }
    return 0;
}

const char* GetFontName(int32_t index) {
    EnsureFontList();
    return ValidFontIndex(index) ? g_text.fontList[index].faceName.c_str() : "";
}
const char* GetSlotFontName() { return GetFontName(GetSlotFontIndex()); }
int32_t GetSlotFontIndex() {
    EnsureFontList();
    return g_text.slotFontIndex[g_text.curFontSlot];
}
uint8_t GetSlotFontPitch() {
    int32_t index = GetSlotFontIndex();
    return ValidFontIndex(index) ? g_text.fontList[index].pitch : FONT_PITCH_FIXED;
}
uint8_t GetFontScriptFlag(int32_t index) {
    EnsureFontList();
    return ValidFontIndex(index) ? g_text.fontList[index].notJapanese : 1;
}
int32_t GetFontCount() {
    EnsureFontList();
    return static_cast<int32_t>(g_text.fontList.size());
}
