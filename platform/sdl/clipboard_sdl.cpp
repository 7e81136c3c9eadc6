// The SDL backend's clipboard: the system clipboard holds UTF-8; the engine's Shift-JIS is
// converted here.
#include "platform/imports/sdl_import.h"

#include "platform/sdl/sdl_backend.h"
#include "platform/text_codec.h"

bool SdlSetClipboardText(const std::string& sjis) { return SDL_SetClipboardText(Cp932ToUtf8(sjis).c_str()) == 0; }

bool SdlGetClipboardText(std::string* sjis) {
    if (!SDL_HasClipboardText()) return false;
    char* utf8 = SDL_GetClipboardText();
    if (!utf8) return false;
    *sjis = Utf8ToCp932(utf8);
    SDL_free(utf8);
    return true;
}
