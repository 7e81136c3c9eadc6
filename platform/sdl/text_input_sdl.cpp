// The SDL backend's text-input dialog: an external dialog program started with an argument
// vector (never a shell) whose standard output is read back, or a plain SDL window when none is
// installed.
#include "platform/imports/sdl_import.h"
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/sdl/sdl_backend.h"
#include "platform/process.h"
#include "platform/text_codec.h"

namespace {

constexpr size_t ANSWER_MAX = 65536;  // more than any script field takes

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

// Asks an installed dialog program. nullopt when none ran; a cancelled dialog answers the
// default text, as the engine's own dialog has no way out but OK.
std::optional<std::string> AskExternal(const std::string& title, const std::string& prompt,
                                       const std::string& defaultText) {
    std::vector<std::vector<std::string>> tries = {
        {"zenity", "--entry", "--title=" + title, "--text=" + prompt, "--entry-text=" + defaultText},
        {"kdialog", "--title", title, "--inputbox", prompt, defaultText},
    };
    for (const auto& argv : tries) {
        std::optional<PlatformProgramOutput> result = PlatformRunCapturing(argv, ANSWER_MAX, false);
        if (!result) continue;
        if (result->status != 0) return defaultText;
        std::string text = result->text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return std::nullopt;
}

void DrawBox(SDL_Renderer* r, size_t characters) {
    SDL_SetRenderDrawColor(r, 212, 208, 200, 255);
    SDL_RenderClear(r);
    SDL_Rect field{16, 40, 368, 28};
    SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
    SDL_RenderFillRect(r, &field);
    SDL_SetRenderDrawColor(r, 64, 64, 64, 255);
    SDL_RenderDrawRect(r, &field);
    for (size_t i = 0; i < characters && i < 45; ++i) {
        SDL_Rect mark{22 + int(i) * 8, 48, 5, 12};
        SDL_RenderFillRect(r, &mark);
    }
    SDL_Rect ok{160, 84, 80, 24};
    SDL_RenderDrawRect(r, &ok);
    SDL_RenderPresent(r);
}

size_t CountUtf8Characters(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The plain SDL dialog: Return (or a click on the OK box) ends it, Backspace removes the last
// character. nullopt when the window cannot be made.
std::optional<std::string> AskInSdlWindow(const std::string& title, const std::string& prompt,
                                          const std::string& defaultText) {
    std::string caption = prompt.empty() ? title : title + " - " + prompt;
    SDL_Window* window = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 400, 120, 0);
    if (!window) return std::nullopt;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        SDL_DestroyWindow(window);
        return std::nullopt;
    }
    std::string text = defaultText;
    SDL_RaiseWindow(window);
    SDL_StartTextInput();
    bool done = false;
    while (!done) {
        DrawBox(renderer, CountUtf8Characters(text));
        SDL_Event ev;
        if (!SDL_WaitEventTimeout(&ev, 50)) continue;
        const uint32_t id = SDL_GetWindowID(window);
        switch (ev.type) {
            case SDL_TEXTINPUT:
                if (ev.text.windowID == id && text.size() < ANSWER_MAX) text += ev.text.text;
                break;
            case SDL_KEYDOWN:
                if (ev.key.windowID != id) break;
                if (ev.key.keysym.sym == SDLK_RETURN || ev.key.keysym.sym == SDLK_KP_ENTER) done = true;
                else if (ev.key.keysym.sym == SDLK_BACKSPACE && !text.empty()) {
                    size_t end = text.size() - 1;
                    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                    text.erase(end);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (ev.button.windowID == id && ev.button.x >= 160 && ev.button.x < 240 && ev.button.y >= 84 &&
                    ev.button.y < 108)
                    done = true;
                break;
            default: break;  // the game windows wait while the dialog is open
        }
    }
    SDL_StopTextInput();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    return text;
}

}  // namespace

bool SdlAskText(PlatformWindow owner, const std::string& title, const std::string& prompt, const std::string& defaultText,
                std::string* answer) {
    const std::string titleUtf8 = Cp932ToUtf8(title);
    const std::string promptUtf8 = Cp932ToUtf8(prompt);
    const std::string defaultUtf8 = Cp932ToUtf8(defaultText);
    std::optional<std::string> text = AskExternal(titleUtf8, promptUtf8, defaultUtf8);
    if (!text) text = AskInSdlWindow(titleUtf8, promptUtf8, defaultUtf8);
    if (!text) return false;
    // A line break cannot be typed into a one-line field.
    *answer = Utf8ToCp932(OneLine(*text));
    if (PlatformWindowRecord* w = PlatformRecordOf(owner); w && w->native)
        SDL_RaiseWindow(static_cast<SDL_Window*>(w->native));
    return true;
}
