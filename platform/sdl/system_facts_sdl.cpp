// The SDL backend's display devices: the displays SDL's video driver knows, by index.
#include "platform/imports/sdl_import.h"

#include "platform/sdl/sdl_backend.h"

int32_t SdlDisplayCount() {
    const int count = SDL_GetNumVideoDisplays();
    return count < 0 ? 0 : count;
}

void SdlDescribeDisplay(int32_t index, std::string* name, PlatformDisplayMode* current) {
    const char* n = SDL_GetDisplayName(index);
    *name = n ? n : "";
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(index, &m) != 0) return;
    current->width = m.w;
    current->height = m.h;
    // 24-bit colour in 4-byte pixels is what the engine calls 32 bits a pixel.
    current->bitsPerPixel = SDL_BYTESPERPIXEL(m.format) == 4 ? 32 : static_cast<int32_t>(SDL_BITSPERPIXEL(m.format));
    current->refreshRate = m.refresh_rate;
}
