// The SDL backend's menus, drawn by the platform because SDL has none of its own: popups are
// borderless windows above everything, tracked by a modal loop of their own; a menu bar is a
// strip drawn above the client area of its window, whose clicks open the entry's popup.
#include "platform/imports/sdl_import.h"

#include <algorithm>
#include <vector>

#include "platform/sdl/sdl_backend.h"
#include "platform/sdl/sdl_probes.h"
#include "platform/menu_draw.h"
#include "platform/process.h"

namespace {

constexpr uint32_t WAIT_SLICE_MS = 20;
constexpr size_t MAX_DEPTH = 32;  // submenus deeper than this are not opened
// The popups' window name: desktop tools (and tests) can tell a menu's window by it; no window
// manager shows it on a borderless popup.
constexpr const char POPUP_WINDOW_NAME[] = "qvPopupMenu";

void (*shownHook)(void*) = nullptr;
void* shownHookContext = nullptr;

// Runs the hook once, when the first popup was exposed and drawn, and forgets it.
void RunShownHook() {
    void (*hook)(void*) = shownHook;
    shownHook = nullptr;
    if (hook) hook(shownHookContext);
}

struct OpenPopup {
    const std::vector<PlatformMenuItem>* items = nullptr;
    MenuPopupLayout layout;
    SDL_Window* window = nullptr;
    int32_t x = 0, y = 0;  // desktop position
    int32_t hot = -1;
    std::vector<uint8_t> pixels;
};

SDL_Window* Native(const PlatformWindowRecord* w) { return static_cast<SDL_Window*>(w->native); }

void BlitToWindow(SDL_Window* win, const uint8_t* bgra, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    SDL_Surface* screen = SDL_GetWindowSurface(win);
    if (!screen || w <= 0 || h <= 0) return;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(bgra), w, h, 32, w * 4,
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (!src) return;
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    SDL_Rect d{dx, dy, w, h};
    SDL_BlitSurface(src, nullptr, screen, &d);
    SDL_FreeSurface(src);
    SDL_Rect update{dx, dy, w, h};
    SDL_UpdateWindowSurfaceRects(win, &update, 1);
}

void Draw(OpenPopup& p) {
    p.pixels.assign(static_cast<size_t>(p.layout.width) * static_cast<size_t>(p.layout.height) * 4, 0);
    DrawMenuPopup(MenuCanvas{p.pixels.data(), p.layout.width, p.layout.height}, *p.items, p.layout, p.hot);
    BlitToWindow(p.window, p.pixels.data(), p.layout.width, p.layout.height, 0, 0);
}

// Moves a popup so that it lies on the display that holds its corner, as system menus do.
void FitOnDisplay(int32_t* x, int32_t* y, int32_t w, int32_t h) {
    SDL_Point corner{*x, *y};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect b;
        if (SDL_GetDisplayBounds(i, &b) != 0 || !SDL_PointInRect(&corner, &b)) continue;
        *x = std::max(b.x, std::min(*x, b.x + b.w - w));
        *y = std::max(b.y, std::min(*y, b.y + b.h - h));
        return;
    }
}

bool Open(std::vector<OpenPopup>& stack, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y) {
    if (items.empty() || stack.size() >= MAX_DEPTH) return false;
    OpenPopup p;
    p.items = &items;
    p.layout = LayoutMenuPopup(items);
    FitOnDisplay(&x, &y, p.layout.width, p.layout.height);
    p.window = SDL_CreateWindow(POPUP_WINDOW_NAME, x, y, p.layout.width, p.layout.height,
                                SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_POPUP_MENU |
                                    SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN);
    if (!p.window) return false;
    SDL_ShowWindow(p.window);
    p.x = x;
    p.y = y;
    Draw(p);
    stack.push_back(std::move(p));
    return true;
}

void CloseDeeperThan(std::vector<OpenPopup>& stack, size_t level) {
    while (stack.size() > level + 1) {
        SDL_DestroyWindow(stack.back().window);
        stack.pop_back();
    }
}

int32_t LevelOf(const std::vector<OpenPopup>& stack, uint32_t windowId) {
    for (size_t i = 0; i < stack.size(); ++i)
        if (SDL_GetWindowID(stack[i].window) == windowId) return static_cast<int32_t>(i);
    return -1;
}

int32_t FirstSelectable(const std::vector<PlatformMenuItem>& items, int32_t from, int32_t step) {
    const int32_t n = static_cast<int32_t>(items.size());
    for (int32_t k = 0, i = from; k < n; ++k) {
        i = ((i % n) + n) % n;
        if (MenuRowSelectable(items[static_cast<size_t>(i)])) return i;
        i += step;
    }
    return -1;
}

void SetHot(OpenPopup& p, int32_t row) {
    if (p.hot == row) return;
    p.hot = row;
    Draw(p);
}

// Opens the submenu of row in the popup at level (closing anything deeper first).
void OpenSubmenu(std::vector<OpenPopup>& stack, size_t level, int32_t row) {
    CloseDeeperThan(stack, level);
    const OpenPopup& p = stack[level];
    const PlatformMenuItem& item = (*p.items)[static_cast<size_t>(row)];
    if (item.children.empty() || !MenuRowSelectable(item)) return;
    Open(stack, item.children, p.x + p.layout.width - 3, p.y + p.layout.rowTop[static_cast<size_t>(row)] - 2);
}

}  // namespace

int32_t SdlTrackPopupMenu(const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y) {
    std::vector<OpenPopup> stack;
    stack.reserve(MAX_DEPTH);
    if (!Open(stack, items, x, y)) return 0;
    std::vector<SDL_Event> kept;  // for the game windows, handed back when the menu closes
    bool done = false;
    int32_t chosen = 0;
    while (!done) {
        // A run asked to end leaves the menu with nothing chosen (the wait below is short,
        // since a signal cannot wake SDL's wait).
        if (PlatformTerminationRequested()) {
            chosen = 0;
            break;
        }
        SDL_Event ev;
        if (!SDL_WaitEventTimeout(&ev, WAIT_SLICE_MS)) continue;
        switch (ev.type) {
            case SDL_MOUSEMOTION: {
                int32_t level = LevelOf(stack, ev.motion.windowID);
                if (level < 0) break;
                OpenPopup& p = stack[static_cast<size_t>(level)];
                int32_t row = MenuPopupRowAt(p.layout, ev.motion.x, ev.motion.y);
                if (row < 0 || row == p.hot) break;
                const PlatformMenuItem& item = (*p.items)[static_cast<size_t>(row)];
                SetHot(p, item.separator ? -1 : row);
                OpenSubmenu(stack, static_cast<size_t>(level), row);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                // A press outside every popup dismisses the menu and is not passed on.
                if (LevelOf(stack, ev.button.windowID) < 0) done = true;
                break;
            case SDL_MOUSEBUTTONUP: {
                int32_t level = LevelOf(stack, ev.button.windowID);
                if (level < 0) break;
                OpenPopup& p = stack[static_cast<size_t>(level)];
                int32_t row = MenuPopupRowAt(p.layout, ev.button.x, ev.button.y);
                if (row < 0) break;
                const PlatformMenuItem& item = (*p.items)[static_cast<size_t>(row)];
                if (!MenuRowSelectable(item)) break;
                if (item.children.empty()) {
                    chosen = item.id;
                    done = true;
                } else {
                    OpenSubmenu(stack, static_cast<size_t>(level), row);
                }
                break;
            }
            case SDL_KEYDOWN: {
                OpenPopup& p = stack.back();
                const std::vector<PlatformMenuItem>& rows = *p.items;
                switch (ev.key.keysym.scancode) {
                    case SDL_SCANCODE_DOWN: SetHot(p, FirstSelectable(rows, p.hot + 1, 1)); break;
                    case SDL_SCANCODE_UP: SetHot(p, FirstSelectable(rows, p.hot < 0 ? -1 : p.hot - 1, -1)); break;
                    case SDL_SCANCODE_RIGHT:
                    case SDL_SCANCODE_RETURN:
                    case SDL_SCANCODE_KP_ENTER: {
                        if (p.hot < 0) break;
                        const PlatformMenuItem& item = rows[static_cast<size_t>(p.hot)];
                        if (!MenuRowSelectable(item)) break;
                        if (!item.children.empty()) {
                            OpenSubmenu(stack, stack.size() - 1, p.hot);
                            if (stack.back().items == &item.children)
                                SetHot(stack.back(), FirstSelectable(item.children, 0, 1));
                        } else if (ev.key.keysym.scancode != SDL_SCANCODE_RIGHT) {
                            chosen = item.id;
                            done = true;
                        }
                        break;
                    }
                    case SDL_SCANCODE_LEFT:
                        if (stack.size() > 1) CloseDeeperThan(stack, stack.size() - 2);
                        break;
                    case SDL_SCANCODE_ESCAPE:
                        if (stack.size() > 1) CloseDeeperThan(stack, stack.size() - 2);
                        else done = true;
                        break;
                    default: break;
                }
                break;
            }
            case SDL_WINDOWEVENT:
                if (int32_t level = LevelOf(stack, ev.window.windowID); level >= 0) {
                    if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
                        Draw(stack[static_cast<size_t>(level)]);
                        if (level == 0) RunShownHook();
                    }
                    break;
                }
                SdlKeepForTheGame(&kept, ev);
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) done = true;
                break;
            case SDL_QUIT:
                SdlKeepForTheGame(&kept, ev);
                done = true;
                break;
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
            case SDL_TEXTEDITING:
            case SDL_MOUSEWHEEL:
                break;  // the menu has the keyboard and the wheel while it is open
            default:
                SdlKeepForTheGame(&kept, ev);
                break;
        }
    }
    CloseDeeperThan(stack, 0);
    SDL_DestroyWindow(stack[0].window);
    for (SDL_Event& ev : kept) SDL_PushEvent(&ev);
    return chosen;
}

void SdlClientOrigin(const PlatformWindowRecord* w, int32_t* x, int32_t* y) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(Native(w), &wx, &wy);
    *x = wx;
    *y = wy + MenuBarHeightOf(w);
}

int32_t SdlTrackPopupMenuOf(PlatformWindow owner, const std::vector<PlatformMenuItem>& items, int32_t x, int32_t y) {
    if (owner) {
        PlatformWindowRecord* w = PlatformRecordOf(owner);
        if (!w) return 0;
        int32_t ox = 0, oy = 0;
        SdlClientOrigin(w, &ox, &oy);
        x += ox;
        y += oy;
    }
    return SdlTrackPopupMenu(items, x, y);
}

void SdlDrawMenuBar(PlatformWindowRecord* w) {
    int32_t bar = MenuBarHeightOf(w);
    if (!bar || w->width <= 0) return;
    // Drawing on the window surface may replace it: the picture is taken out of it first.
    PlatformSyncPicture(w);
    std::vector<uint8_t> strip(static_cast<size_t>(w->width) * bar * 4);
    DrawMenuBar(MenuCanvas{strip.data(), w->width, bar}, w->menuBar, -1);
    BlitToWindow(Native(w), strip.data(), w->width, bar, 0, 0);
}

void SdlMenuBarChanged(PlatformWindowRecord* w, int32_t oldBar) {
    PlatformSyncPicture(w);
    int32_t bar = MenuBarHeightOf(w);
    if (bar != oldBar) {
        // The window grows or shrinks by the strip; its client area keeps size and picture and
        // moves down (or up) by the difference. Its size limits count the strip too.
        if (w->minWidth || w->minHeight || w->maxWidth || w->maxHeight) SdlApplySizeLimits(w);
        SDL_SetWindowSize(Native(w), w->width, w->height + bar);
        w->y += bar - oldBar;
    }
    SdlDrawMenuBar(w);
    BlitToWindow(Native(w), w->picture.data(), w->width, w->height, 0, bar);
}

bool SdlMenuBarClick(PlatformWindow id, PlatformWindowRecord* w, int32_t x, PlatformEvent* event) {
    int32_t index = MenuBarEntryAt(w->menuBar, x);
    if (index < 0) return false;
    const PlatformMenuItem entry = w->menuBar[static_cast<size_t>(index)];
    if (!MenuRowSelectable(entry)) return false;
    int32_t chosen = entry.id;
    if (!entry.children.empty()) {
        int32_t bar = MenuBarHeightOf(w);
        std::vector<uint8_t> strip(static_cast<size_t>(w->width) * bar * 4);
        DrawMenuBar(MenuCanvas{strip.data(), w->width, bar}, w->menuBar, index);
        BlitToWindow(Native(w), strip.data(), w->width, bar, 0, 0);
        int32_t ox = 0, oy = 0;
        SdlClientOrigin(w, &ox, &oy);
        chosen = SdlTrackPopupMenu(entry.children, ox + LayoutMenuBar(w->menuBar)[static_cast<size_t>(index)], oy);
        if (PlatformRecordOf(id) != w) return false;  // the window went while the menu was open
        SdlDrawMenuBar(w);
    }
    if (!chosen) return false;
    event->type = PLATFORM_EVENT_MENU_COMMAND;
    event->window = id;
    event->x = chosen;
    return true;
}

void PlatformMenuPressKey(uint16_t key) {
    SDL_Scancode code = key == PKEY_DOWN     ? SDL_SCANCODE_DOWN
                        : key == PKEY_UP     ? SDL_SCANCODE_UP
                        : key == PKEY_LEFT   ? SDL_SCANCODE_LEFT
                        : key == PKEY_RIGHT  ? SDL_SCANCODE_RIGHT
                        : key == PKEY_RETURN ? SDL_SCANCODE_RETURN
                        : key == PKEY_ESCAPE ? SDL_SCANCODE_ESCAPE
                                             : SDL_SCANCODE_UNKNOWN;
    if (code == SDL_SCANCODE_UNKNOWN || !SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.scancode = code;
    SDL_PushEvent(&ev);
}

void PlatformSetMenuShownHook(void (*hook)(void*), void* context) {
    shownHook = hook;
    shownHookContext = context;
}
