// Clipboard text for both backends: SDL's clipboard with code page 932 converted at the edge,
// or one text kept in memory when headless.
#include "platform/clipboard.h"

#include <SDL.h>

#include <mutex>

#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

std::mutex g_clipboardLock;
bool g_headlessHasText = false;
std::string g_headlessText;  // Shift-JIS

}  // namespace

bool PlatformSetClipboardText(const char* text, size_t length) {
    std::string sjis(text ? text : "", text ? length : 0);
    if (PlatformBackend() == PLATFORM_BACKEND_SDL) return SDL_SetClipboardText(Cp932ToUtf8(sjis).c_str()) == 0;
    std::lock_guard<std::mutex> guard(g_clipboardLock);
    g_headlessText = std::move(sjis);
    g_headlessHasText = true;
    return true;
}

bool PlatformGetClipboardText(std::string* text) {
    if (PlatformBackend() == PLATFORM_BACKEND_SDL) {
        if (!SDL_HasClipboardText()) return false;
        char* utf8 = SDL_GetClipboardText();
        if (!utf8) return false;
        *text = Utf8ToCp932(utf8);
        SDL_free(utf8);
        return true;
    }
    std::lock_guard<std::mutex> guard(g_clipboardLock);
    if (!g_headlessHasText) return false;
    *text = g_headlessText;
    return true;
}

void PlatformClearHeadlessClipboard() {
    std::lock_guard<std::mutex> guard(g_clipboardLock);
    g_headlessText.clear();
    g_headlessHasText = false;
}
