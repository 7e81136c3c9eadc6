// The menu service's entry points: argument checks, the window menu bars kept in the window
// table, the frame picture, and the headless backend's popups (a policy answers them and each
// is written to stderr as one line). The running backend shows popups and bars; the drawn
// menus of the SDL backend are in menu_sdl.cpp.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/backend.h"
#include "platform/menu_draw.h"
#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

std::mutex headlessMenuLock;
int32_t headlessMenuAnswer = 0;
int32_t headlessMenuCount = 0;
std::vector<PlatformMenuItem> headlessLastMenu;

bool HoldsEnabledId(const std::vector<PlatformMenuItem>& items, int32_t id) {
    for (const PlatformMenuItem& item : items) {
        if (item.separator || !item.enabled) continue;
        if (item.children.empty() ? item.id == id : HoldsEnabledId(item.children, id)) return true;
    }
    return false;
}

void AppendCaptions(const std::vector<PlatformMenuItem>& items, std::string* out) {
    for (size_t i = 0; i < items.size(); ++i) {
        const PlatformMenuItem& item = items[i];
        if (i) *out += '|';
        if (item.separator) { *out += "-"; continue; }
        std::string caption = Cp932ToUtf8(item.caption);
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
        answer = headlessMenuAnswer != 0 && HoldsEnabledId(items, headlessMenuAnswer) ? headlessMenuAnswer : 0;
        ++headlessMenuCount;
        headlessLastMenu = items;
    }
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
    if (!MenuRowSelectable(entry)) return 0;
    if (entry.children.empty()) return entry.id;
    return HeadlessTrackPopupMenu(window, entry.children, x, y);
}

void (*shownHook)(void*) = nullptr;
void* shownHookContext = nullptr;

}  // namespace

int32_t PlatformTrackPopupMenu(PlatformWindow owner, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y) {
    if (items.empty()) return 0;
    // Held for the whole popup: its loop is the one event pump while it is open.
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    const PlatformBackendOps* ops = PlatformRunningBackend();
    // The backend adds the owner's place on the desktop to a position the script chose.
    return ops ? ops->trackPopupMenu(owner, items, ClampDesktopCoord(x), ClampDesktopCoord(y)) : 0;
}

void PlatformSetWindowMenuBar(PlatformWindow window, const std::vector<PlatformMenuItem>& items) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return;
    int32_t oldBar = MenuBarHeightOf(w);
    w->menuBar = items;
    if (const PlatformBackendOps* ops = PlatformRunningBackend()) ops->menuBarChanged(w, oldBar);
}

int32_t PlatformWindowMenuBarHeight(PlatformWindow window) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    return MenuBarHeightOf(PlatformRecordOf(window));
}

std::vector<uint8_t> PlatformGetWindowFramePicture(PlatformWindow window, int32_t* width, int32_t* height) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    *width = *height = 0;
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return {};
    int32_t bar = MenuBarHeightOf(w);
    std::vector<uint8_t> frame(static_cast<size_t>(w->width) * static_cast<size_t>(w->height + bar) * 4);
    if (bar) DrawMenuBar(MenuCanvas{frame.data(), w->width, bar}, w->menuBar, -1);
    PlatformSyncPicture(w);
    if (!w->picture.empty()) std::memcpy(frame.data() + static_cast<size_t>(bar) * w->width * 4, w->picture.data(), w->picture.size());
    *width = w->width;
    *height = w->height + bar;
    return frame;
}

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
        std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
        PlatformWindowRecord* w = PlatformRecordOf(window);
        if (!w || index < 0 || static_cast<size_t>(index) >= w->menuBar.size()) return;
        entry = w->menuBar[static_cast<size_t>(index)];
        left = LayoutMenuBar(w->menuBar)[static_cast<size_t>(index)];
    }
    int32_t chosen = AnswerHeadlessBarEntry(window, entry, left, 0);
    if (!chosen) return;
    PlatformEvent e;
    e.type = PLATFORM_EVENT_MENU_COMMAND;
    e.window = window;
    e.x = chosen;
    PlatformInjectEvent(e);
}

void PlatformSetMenuShownHook(void (*hook)(void*), void* context) {
    shownHook = hook;
    shownHookContext = context;
}

// Called by the SDL popup once it is on the screen.
void RunMenuShownHook() {
    void (*hook)(void*) = shownHook;
    shownHook = nullptr;
    if (hook) hook(shownHookContext);
}
