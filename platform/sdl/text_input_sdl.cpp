// The SDL backend's text-input dialog: an external dialog program started with an argument
// vector (never a shell) whose standard output is read back, or, when none is installed, a
// window of the platform's own that draws the prompt and the typed text with the system's fonts.
#include "platform/imports/sdl_import.h"
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/sdl/sdl_backend.h"
#include "platform/process.h"
#include "platform/text_codec.h"
#include "platform/text_input_draw.h"
#include "platform/ui_text.h"

namespace {

constexpr size_t ANSWER_MAX = 65536;  // more than any script field takes

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

// Shift-JIS text cut to at most max bytes, on a character boundary.
std::string CutSjis(const std::string& text, size_t max) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t step = IsUiLeadByte(uint8_t(text[end])) ? 2 : 1;
        if (end + step > max) break;
        end += step;
    }
    return text.substr(0, end);
}

// Adds typed UTF-8 to the field's text, character by character while the field's Shift-JIS form
// stays within limit bytes: the field takes nothing past its limit.
bool TypeInto(std::string* textUtf8, const char* typed, size_t limit) {
    bool changed = false;
    for (size_t i = 0, n = 0; typed[i]; i += n) {
        n = 1;
        while (typed[i + n] && (static_cast<unsigned char>(typed[i + n]) & 0xC0) == 0x80) ++n;
        std::string longer = *textUtf8 + std::string(typed + i, n);
        if (Utf8ToCp932(OneLine(longer)).size() > limit) break;
        *textUtf8 = std::move(longer);
        changed = true;
    }
    return changed;
}

// Asks an installed dialog program. nullopt when none ran; a cancelled dialog answers the
// default text, as the engine's own dialog has no way out but OK. A run asked to end closes
// the program's dialog: *ended is then set.
std::optional<std::string> AskExternal(const std::string& title, const std::string& prompt,
                                       const std::string& defaultText, bool* ended) {
    std::vector<std::vector<std::string>> tries = {
        {"zenity", "--entry", "--title=" + title, "--text=" + prompt, "--entry-text=" + defaultText},
        {"kdialog", "--title", title, "--inputbox", prompt, defaultText},
    };
    for (const auto& argv : tries) {
        std::optional<PlatformProgramOutput> result = PlatformRunCapturing(argv, ANSWER_MAX, false, true);
        if (!result) continue;
        if (result->endedByTermination) {
            *ended = true;
            return std::nullopt;
        }
        if (result->status != 0) return defaultText;
        std::string text = result->text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return std::nullopt;
}

// Puts the dialog's picture, drawn by the platform, on the window's surface.
void ShowDialog(SDL_Window* window, const std::string& promptSjis, const std::string& textUtf8) {
    std::vector<uint8_t> pixels(static_cast<size_t>(TEXT_INPUT_WIDTH) * TEXT_INPUT_HEIGHT * 4);
    DrawTextInputDialog(UiCanvas{pixels.data(), TEXT_INPUT_WIDTH, TEXT_INPUT_HEIGHT}, promptSjis, Utf8ToCp932(textUtf8));
    SDL_Surface* screen = SDL_GetWindowSurface(window);
    if (!screen) return;
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), TEXT_INPUT_WIDTH, TEXT_INPUT_HEIGHT, 32,
                                                              TEXT_INPUT_WIDTH * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!picture) return;
    SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(picture, nullptr, screen, nullptr);
    SDL_FreeSurface(picture);
    SDL_Rect all{0, 0, TEXT_INPUT_WIDTH, TEXT_INPUT_HEIGHT};
    SDL_UpdateWindowSurfaceRects(window, &all, 1);
}

// How long one wait for an event lasts: the dialog looks this often whether the run is asked to
// end (a signal cannot wake SDL's wait).
constexpr uint32_t WAIT_SLICE_MS = 20;

// The plain SDL dialog: the title on the window, the prompt and the typed text drawn inside.
// Return (or a click on OK) ends it, Backspace removes the last character, and typing stops at
// the limit. It stands where every box of the engine stands (SdlBoxArea). nullopt when the
// window cannot be made, or when the run is asked to end while it is open.
std::optional<std::string> AskInSdlWindow(PlatformWindow owner, const std::string& title, const std::string& promptSjis,
                                          const std::string& defaultText, size_t limit) {
    int32_t x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    PlatformRect area{}, screen{};
    bool placed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(PlatformWindowLock());
        placed = SdlBoxArea(PlatformRecordOf(owner), &area, &screen);
        if (placed) SdlPlaceInside(area, screen, TEXT_INPUT_WIDTH, TEXT_INPUT_HEIGHT, &x, &y);
    }
    SDL_Window* window = SDL_CreateWindow(title.c_str(), x, y, TEXT_INPUT_WIDTH, TEXT_INPUT_HEIGHT, SDL_WINDOW_HIDDEN);
    if (!window) return std::nullopt;
    if (SdlAwaitMapping(window)) SDL_ShowWindow(window);
    // A window manager's frame is known only once the window is shown: the whole of it is
    // centred then.
    if (placed) SdlPlaceShownDialog(window, area, screen);
    const uint32_t id = SDL_GetWindowID(window);
    std::string text = defaultText;
    std::vector<SDL_Event> kept;  // for the game windows, handed back when the dialog closes
    SDL_RaiseWindow(window);
    SDL_StartTextInput();
    ShowDialog(window, promptSjis, text);
    bool done = false, ended = false;
    while (!done) {
        if (PlatformTerminationRequested()) {
            ended = true;
            break;
        }
        SDL_Event ev;
        if (!SDL_WaitEventTimeout(&ev, WAIT_SLICE_MS)) continue;
        bool changed = false;
        switch (ev.type) {
            case SDL_TEXTINPUT:
                if (ev.text.windowID == id) changed = TypeInto(&text, ev.text.text, limit);
                break;
            case SDL_KEYDOWN:
                if (ev.key.windowID != id) break;
                if (ev.key.keysym.sym == SDLK_RETURN || ev.key.keysym.sym == SDLK_KP_ENTER) done = true;
                else if (ev.key.keysym.sym == SDLK_BACKSPACE && !text.empty()) {
                    size_t end = text.size() - 1;
                    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                    text.erase(end);
                    changed = true;
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (ev.button.windowID == id && TextInputOkAt(ev.button.x, ev.button.y)) done = true;
                break;
            case SDL_WINDOWEVENT:
                if (ev.window.windowID == id) {
                    // The dialog has no way out but OK: its close request is ignored.
                    changed = ev.window.event == SDL_WINDOWEVENT_EXPOSED;
                    break;
                }
                SdlKeepForTheGame(&kept, ev);
                break;
            case SDL_KEYUP:
            case SDL_TEXTEDITING:
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEMOTION:
            case SDL_MOUSEWHEEL:
                break;  // the dialog has the keyboard and the mouse while it is open
            default:
                SdlKeepForTheGame(&kept, ev);
                break;
        }
        if (changed) ShowDialog(window, promptSjis, text);
    }
    SDL_StopTextInput();
    SDL_DestroyWindow(window);
    for (SDL_Event& ev : kept) SDL_PushEvent(&ev);
    if (ended) return std::nullopt;
    return text;
}

}  // namespace

bool SdlAskText(PlatformWindow owner, const std::string& title, const std::string& prompt, const std::string& defaultText,
                int32_t limit, std::string* answer) {
    const size_t max = limit > 0 ? size_t(limit) : ANSWER_MAX;
    const std::string titleUtf8 = Cp932ToUtf8(title);
    const std::string promptUtf8 = Cp932ToUtf8(prompt);
    // The field never shows more than it can hold: a longer default text is cut to the limit.
    const std::string defaultUtf8 = Cp932ToUtf8(CutSjis(defaultText, max));
    bool ended = false;
    std::optional<std::string> text = AskExternal(titleUtf8, promptUtf8, defaultUtf8, &ended);
    if (!text && !ended) text = AskInSdlWindow(owner, titleUtf8, prompt, defaultUtf8, max);
    if (!text) return false;
    // A line break cannot be typed into a one-line field.
    *answer = Utf8ToCp932(OneLine(*text));
    if (PlatformWindowRecord* w = PlatformRecordOf(owner); w && w->native)
        SDL_RaiseWindow(static_cast<SDL_Window*>(w->native));
    return true;
}
