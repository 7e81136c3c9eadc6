// Message boxes under SDL, drawn by a fresh process of this same executable.
//
// SDL draws its X11 box in a child it forks from the calling process, and the child goes on to
// allocate and to open its own X connection. The engine has other threads (the sound thread,
// the image workers, the frame thread, SDL's audio thread) that may hold a lock at the moment
// of the fork, the allocator's among them; the child then waits for that lock for ever and the
// engine for the child. A process started by exec holds no lock of ours, so the box is drawn
// by one: this executable started again with MESSAGE_BOX_ARGUMENT, which serves the box before
// anything else of the program runs (a constructor, so that any program linked with the
// platform layer, a test program included, serves it the same way) and prints the chosen
// button's id.
#include "platform/imports/sdl_import.h"
#include <sys/prctl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdl/sdl_backend.h"
#include "platform/process.h"
#include "platform/text_codec.h"

namespace {

constexpr const char MESSAGE_BOX_ARGUMENT[] = "--quaven-message-box";
// Arguments after MESSAGE_BOX_ARGUMENT: the engine's process id, SDL's video driver in the
// engine ("" when its video is not running), the owner's X11 window id (0: none), SDL's box
// flags, the default button's index, the desktop area the box is centred on and the screen it
// stays inside ("x y w h" each; "" when the engine's video is not running), the X11 window whose
// place the X server reports when the box is placed is that area (0: the area as handed), the
// title, the text, then an id and a label per button.
constexpr int FIXED_ARGUMENTS = 12;
// The answer is one decimal id and a newline.
constexpr size_t ANSWER_BYTES = 32;
// The title is handed over as one argument, and the system refuses to start a program with an
// argument over 128 KiB; no box could show that much of a title anyway.
constexpr size_t TITLE_BYTES = 4096;
// The platform hands out no more window handles than this (they are not reused).
constexpr PlatformWindow WINDOW_HANDLES_MAX = 4096;

// UTF-8 cut to at most max bytes, on a character boundary.
std::string CutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool ParseInteger(const char* text, long long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

std::string RectArgument(const PlatformRect& r) {
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

bool ParseRect(const char* text, PlatformRect* r) {
    return std::sscanf(text, "%d %d %d %d", &r->x, &r->y, &r->width, &r->height) == 4 && r->width > 0 &&
           r->height > 0;
}

// The box process ends with the engine: a box left on the screen by a killed game answers no
// one. SDL's own forked child is the one that holds the box window, so every process forked
// here is told the same.
void EndWithParent() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

int ServeMessageBox(int argc, char** argv) {
    long long parent = 0, owner = 0, flags = 0, defaultIndex = 0;
    if (argc < FIXED_ARGUMENTS || (argc - FIXED_ARGUMENTS) % 2 != 0 || !ParseInteger(argv[2], &parent) ||
        !ParseInteger(argv[4], &owner) || !ParseInteger(argv[5], &flags) || !ParseInteger(argv[6], &defaultIndex)) {
        std::fprintf(stderr, "quaven: a message box was asked for with malformed arguments\n");
        return 2;
    }
    EndWithParent();
    // The engine may have ended before the line above took effect.
    if (getppid() != static_cast<pid_t>(parent)) return 1;
    pthread_atfork(nullptr, nullptr, EndWithParent);

    const int count = (argc - FIXED_ARGUMENTS) / 2;
    std::vector<SDL_MessageBoxButtonData> buttons(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        long long id = 0;
        if (!ParseInteger(argv[FIXED_ARGUMENTS + 2 * i], &id)) return 2;
        buttons[i].buttonid = static_cast<int>(id);
        buttons[i].text = argv[FIXED_ARGUMENTS + 2 * i + 1];
        buttons[i].flags = i == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
        if (i == count - 1) buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    }
    if (!LoadSdlLibrary()) {
        std::fprintf(stderr, "quaven: no message box: %s\n", PlatformSdlLoadError());
        return 1;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The engine keeps the screen saver's state; this process only draws a box.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_MessageBoxData box{};
    // The engine's own video driver draws the box, as it would have in the engine; without one
    // SDL tries its drivers' boxes in turn.
    const char* driver = argv[3];
    // On X11 the box is moved where the engine places its boxes once it is on the screen.
    if (std::strcmp(driver, "x11") == 0 || (!*driver && std::getenv("DISPLAY"))) {
        PlatformRect area{}, screen{};
        long long centreOn = 0;
        const bool known = ParseRect(argv[7], &area) && ParseRect(argv[8], &screen);
        if (!known || !ParseInteger(argv[9], &centreOn) || centreOn < 0) centreOn = 0;
        SdlPlaceBoxWhenShown(argv[10], known ? &area : nullptr, known ? &screen : nullptr, uint64_t(centreOn));
    }
    if (*driver) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        // The box names the game's window as the one it belongs to, so a window manager keeps
        // it above that window (a full-screen game included) and centres it there.
        if (SdlInitWithoutBusAutolaunch(SDL_INIT_VIDEO) && owner != 0)
            box.window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(owner)));
    }
    box.flags = static_cast<Uint32>(flags);
    box.title = argv[10];
    box.message = argv[11];
    box.numbuttons = count;
    box.buttons = buttons.data();
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) {
        std::fprintf(stderr, "quaven: no message box: %s\n", SDL_GetError());
        return 1;
    }
    std::printf("%d\n", chosen);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// glibc calls the program's constructors with the program's arguments. The box is served and
// the process ends before any other part of the program starts (no engine, no test runner).
[[gnu::constructor]] void ServeMessageBoxWhenAsked(int argc, char** argv, char**) {
    if (argc < 2 || !argv || !argv[1] || std::strcmp(argv[1], MESSAGE_BOX_ARGUMENT) != 0) return;
    _exit(ServeMessageBox(argc, argv));
}

}  // namespace

bool SdlBoxArea(const PlatformWindowRecord* owner, PlatformRect* area, PlatformRect* screen, bool* onOwner) {
    if (SdlDisplayLost() || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
    // The main window is the first the engine made that is still there.
    const PlatformWindowRecord* main = nullptr;
    for (PlatformWindow id = 1; id <= WINDOW_HANDLES_MAX && !main; ++id)
        if (const PlatformWindowRecord* r = PlatformRecordOf(id); r && r->native) main = r;
    SDL_Window* ownerWindow = owner ? static_cast<SDL_Window*>(owner->native) : nullptr;
    SDL_Window* holder = ownerWindow ? ownerWindow : main ? static_cast<SDL_Window*>(main->native) : nullptr;
    int display = holder ? SDL_GetWindowDisplayIndex(holder) : 0;
    if (display < 0) display = 0;  // SDL's first display is the primary one
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(display, &bounds) != 0 && SDL_GetDisplayBounds(display, &bounds) != 0) return false;
    *screen = {bounds.x, bounds.y, bounds.w, bounds.h};
    *area = *screen;
    if (onOwner) *onOwner = false;
    const uint32_t hidden = SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED;
    if (ownerWindow && owner->shown && !owner->minimized && (SDL_GetWindowFlags(ownerWindow) & hidden) == 0) {
        // Its picture, the menu strip included: what the player looks at. Where the X server
        // is asked, its word counts: SDL's may lag behind a window manager's (sdl_backend.h).
        if (!SdlX11WindowRect(owner, area)) {
            int x = 0, y = 0, w = 0, h = 0;
            SDL_GetWindowPosition(ownerWindow, &x, &y);
            SDL_GetWindowSize(ownerWindow, &w, &h);
            *area = {x, y, w, h};
        }
        if (onOwner) *onOwner = true;
    }
    return true;
}

void SdlPlaceInside(const PlatformRect& area, const PlatformRect& screen, int32_t outerW, int32_t outerH, int32_t* x,
                    int32_t* y) {
    auto place = [](int32_t from, int32_t span, int32_t inside, int32_t room, int32_t size) {
        int32_t at = from + (span - size) / 2;
        if (at + size > inside + room) at = inside + room - size;
        return at < inside ? inside : at;
    };
    *x = place(area.x, area.width, screen.x, screen.width, outerW);
    *y = place(area.y, area.height, screen.y, screen.height, outerH);
}

namespace {

// Takes every event out of SDL's queue while a box is open, repaints every game window an
// exposure reached, and keeps the rest for the game (SdlKeepForTheGame, which sees the X events
// themselves now and keeps none of them). Left in SDL's queue, which holds 65535 events and
// drops every new one once it is full (an exposure or a close request among them), the events
// would pile up one or two per X event.
void TakeEventsWhileBoxIsOpen(std::vector<SDL_Event>* kept) {
    std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
    if (SdlDisplayLost()) return;
    SDL_PumpEvents();
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        SdlKeepForTheGame(kept, ev);
        if (ev.type != SDL_WINDOWEVENT || ev.window.event != SDL_WINDOWEVENT_EXPOSED) continue;
        SDL_Window* native = SDL_GetWindowFromID(ev.window.windowID);
        if (PlatformWindowRecord* w = native ? PlatformRecordOf(PlatformWindowOfNative(native)) : nullptr; w && w->native)
            SdlRepaintWindow(w);
    }
}

}  // namespace

int32_t SdlShowMessageBox(PlatformWindowRecord* owner, const std::string& titleUtf8, const std::string& textUtf8,
                          const PlatformButton* buttons, int32_t count, int32_t defaultIndex, PlatformBoxIcon icon) {
    // SDL has no question icon: the information icon is the nearest it has. A box without an
    // icon goes to SDL without one; what SDL then shows is its own choice (its X11 box draws no
    // icon for any of them, its zenity box under Wayland the information icon).
    const uint32_t flags = icon == PLATFORM_BOX_ERROR                                         ? SDL_MESSAGEBOX_ERROR
                           : icon == PLATFORM_BOX_WARNING                                     ? SDL_MESSAGEBOX_WARNING
                           : icon == PLATFORM_BOX_INFORMATION || icon == PLATFORM_BOX_QUESTION ? SDL_MESSAGEBOX_INFORMATION
                                                                                              : 0;
    uint64_t ownerWindow = 0;
    std::string driver, area, screen;
    uint64_t centreOn = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
        if (!SdlDisplayLost() && SDL_WasInit(SDL_INIT_VIDEO)) {
            const char* current = SDL_GetCurrentVideoDriver();
            driver = current ? current : "";
            if (owner) ownerWindow = SdlNativeX11Window(owner);
            PlatformRect a{}, s{};
            bool onOwner = false;
            if (SdlBoxArea(owner, &a, &s, &onOwner)) area = RectArgument(a), screen = RectArgument(s);
            if (onOwner) centreOn = ownerWindow;
        }
    }
    // /proc/self/exe starts the very image this process runs, even when its file was replaced
    // or removed since.
    std::vector<std::string> argv = {"/proc/self/exe",
                                     MESSAGE_BOX_ARGUMENT,
                                     std::to_string(getpid()),
                                     driver,
                                     std::to_string(ownerWindow),
                                     std::to_string(flags),
                                     std::to_string(defaultIndex),
                                     area,
                                     screen,
                                     std::to_string(centreOn),
                                     CutUtf8(titleUtf8, TITLE_BYTES),
                                     textUtf8};
    for (int32_t i = 0; i < count; ++i) {
        std::string label = Cp932ToUtf8(buttons[i].label ? buttons[i].label : "");
        // "&" marks a keyboard mnemonic in button labels; these boxes cannot show one.
        std::erase(label, '&');
        argv.push_back(std::to_string(buttons[i].id));
        argv.push_back(label);
    }
    // A run asked to end closes its box (the box process is ended) and opens no further one.
    // The box is moved to its place after it shows, and a player may drag it: without a
    // compositor the game's windows must repaint what it uncovers while the script waits for it.
    // Their other events wait for the game.
    std::vector<SDL_Event> kept;
    const bool repaint = !driver.empty();
    std::optional<PlatformProgramOutput> answer = PlatformRunCapturing(
        argv, ANSWER_BYTES, false, true,
        repaint ? std::function<void()>([&kept] { TakeEventsWhileBoxIsOpen(&kept); }) : nullptr);
    for (SDL_Event& ev : kept) SDL_PushEvent(&ev);
    if (answer && answer->endedByTermination) return PLATFORM_BUTTON_NONE;
    long long chosen = 0;
    std::string text = answer ? answer->text : std::string();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // A box that could not be shown, or was closed another way, gets the cancel-like answer.
    if (!answer || answer->status != 0 || !ParseInteger(text.c_str(), &chosen)) return buttons[count - 1].id;
    for (int32_t i = 0; i < count; ++i)
        if (buttons[i].id == chosen) return buttons[i].id;
    return buttons[count - 1].id;
}
