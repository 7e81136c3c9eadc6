// The headless backend's popups and menu bar clicks: a policy answers them and each popup is
// written to stderr as one line.
#include <cstdio>
#include <mutex>

#include "platform/backend.h"
#include "platform/headless/headless_probes.h"
#include "platform/menu_draw.h"
#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

// Held around each read and write of the three variables below, so a popup's answer, count and
// kept items change together as a probe on another thread sees them.
std::mutex headlessMenuLock;
int32_t headlessMenuAnswer = 0;
int32_t headlessMenuCount = 0;
std::vector<PlatformMenuItem> headlessLastMenu;

// Searches depth first. A disabled entry is skipped with everything under it, and an entry with
// children matches only through them, never by its own id: for an entry 5 holding an enabled item
// 6, looking for 6 gives true and for 5 gives false.
bool HoldsEnabledId(const std::vector<PlatformMenuItem>& items, int32_t id) {
    for (const PlatformMenuItem& item : items) {
        if (item.separator || !item.enabled) continue;
        if (item.children.empty() ? item.id == id : HoldsEnabledId(item.children, id)) return true;
    }
    return false;
}

// Writes a level as entries joined by '|', and calls itself for a submenu, set in brackets after
// its parent: an entry File (id 0) holding Open (1), a separator and a disabled Quit (2) gives
// File=0[Open=1|-|Quit=2(off)].
void AppendCaptions(const std::vector<PlatformMenuItem>& items, std::string* out) {
    for (size_t i = 0; i < items.size(); ++i) {
        const PlatformMenuItem& item = items[i];
        if (i) *out += '|';
        if (item.separator) { *out += "-"; continue; }
        std::string caption = Cp932ToUtf8(item.caption);
        // Line breaks and tabs in a caption become spaces, or one popup would spread over several
        // lines of the log.
        for (char& c : caption)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        *out += caption;
        *out += '=' + std::to_string(item.id);
        if (!item.enabled) *out += "(off)";
        if (item.checked) *out += "(on)";
        if (!item.children.empty()) {
            *out += '[';
            AppendCaptions(item.children, out);
            *out += ']';
        }
    }
}

}  // namespace

int32_t HeadlessTrackPopupMenu(PlatformWindow, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y) {
    int32_t answer;
    {
        std::lock_guard<std::mutex> guard(headlessMenuLock);
        // Zero is tested first because it means cancel: an item whose id is 0 can therefore never
        // be picked by the policy.
        answer = headlessMenuAnswer != 0 && HoldsEnabledId(items, headlessMenuAnswer) ? headlessMenuAnswer : 0;
        ++headlessMenuCount;
        // A copy, so the probes can still read the items after the caller's menu is gone.
        headlessLastMenu = items;
    }
    // The line is built and written outside the lock, from the caller's own items, so slow output
    // holds up no probe.
    std::string line;
    AppendCaptions(items, &line);
    std::fprintf(stderr, "quaven-headless: menu [%s] at %d,%d -> %d\n", line.c_str(), x, y, answer);
    std::fflush(stderr);
    return answer;
}

namespace {

// A bar click's answer (the entry's popup below the entry, or the
// entry itself when it has no children).
int32_t AnswerHeadlessBarEntry(PlatformWindow window, const PlatformMenuItem& entry, int32_t x, int32_t y) {
    // An entry that cannot be selected ends here, before any popup is shown, so neither the count
    // nor the last menu changes.
    if (!MenuRowSelectable(entry)) return 0;
    // The policy is not asked for an entry without children: the click itself is the choice.
    if (entry.children.empty()) return entry.id;
    return HeadlessTrackPopupMenu(window, entry.children, x, y);
}

}  // namespace

void PlatformSetHeadlessMenuAnswer(int32_t id) {
    std::lock_guard<std::mutex> guard(headlessMenuLock);
    headlessMenuAnswer = id;
}

int32_t PlatformHeadlessMenuCount() {
    std::lock_guard<std::mutex> guard(headlessMenuLock);
    return headlessMenuCount;
}

std::vector<PlatformMenuItem> PlatformHeadlessLastMenu() {
    std::lock_guard<std::mutex> guard(headlessMenuLock);
    return headlessLastMenu;
}

void PlatformHeadlessClickMenuBar(PlatformWindow window, int32_t index) {
    if (PlatformBackend() != PLATFORM_BACKEND_HEADLESS) return;
    PlatformMenuItem entry;
    int32_t left = 0;
    {
        // Held only while the entry and its left edge are copied out. It is released before the
        // popup takes its own lock and before the event is queued, so the menu lock is never taken
        // inside this one.
        std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
        PlatformWindowRecord* w = PlatformRecordOf(window);
        if (!w || index < 0 || static_cast<size_t>(index) >= w->menuBar.size()) return;
        entry = w->menuBar[static_cast<size_t>(index)];
        left = LayoutMenuBar(w->menuBar)[static_cast<size_t>(index)];
    }
    int32_t chosen = AnswerHeadlessBarEntry(window, entry, left, 0);
    // 0 stands for nothing chosen, so a cancelled popup queues no event, and neither does an entry
    // whose own id is 0.
    if (!chosen) return;
    PlatformEvent e;
    e.type = PLATFORM_EVENT_MENU_COMMAND;
    e.window = window;
    e.x = chosen;
    PlatformInjectEvent(e);
}
