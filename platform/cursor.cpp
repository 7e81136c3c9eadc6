// The mouse cursor for both backends. SDL keeps one system cursor per shape, made on first
// use; a picture cursor replaces the previous one. Headless only records what was asked.
#include "platform/cursor.h"

#include <SDL.h>

#include <mutex>

#include "platform/backend.h"
#include "platform/events.h"
#include "platform/platform.h"

namespace {

constexpr int32_t PICTURE_CURSOR_MAX_SIDE = 256;

std::mutex g_cursorLock;
bool g_headlessShown = true;
int32_t g_shapeNow = PLATFORM_CURSOR_ARROW;
SDL_Cursor* g_systemCursors[PLATFORM_CURSOR_SHAPE_COUNT];
SDL_Cursor* g_pictureCursor = nullptr;

bool Sdl() { return PlatformBackend() == PLATFORM_BACKEND_SDL; }

SDL_SystemCursor SdlShape(int32_t shape) {
    switch (shape) {
        case PLATFORM_CURSOR_IBEAM: return SDL_SYSTEM_CURSOR_IBEAM;
        case PLATFORM_CURSOR_WAIT: return SDL_SYSTEM_CURSOR_WAIT;
        case PLATFORM_CURSOR_CROSS: return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case PLATFORM_CURSOR_SIZE_NWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
        case PLATFORM_CURSOR_SIZE_NESW: return SDL_SYSTEM_CURSOR_SIZENESW;
        case PLATFORM_CURSOR_SIZE_WE: return SDL_SYSTEM_CURSOR_SIZEWE;
        case PLATFORM_CURSOR_SIZE_NS: return SDL_SYSTEM_CURSOR_SIZENS;
        case PLATFORM_CURSOR_SIZE_ALL: return SDL_SYSTEM_CURSOR_SIZEALL;
        case PLATFORM_CURSOR_NO: return SDL_SYSTEM_CURSOR_NO;
        case PLATFORM_CURSOR_HAND: return SDL_SYSTEM_CURSOR_HAND;
        case PLATFORM_CURSOR_APP_STARTING: return SDL_SYSTEM_CURSOR_WAITARROW;
        default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

}  // namespace

void PlatformShowCursor(bool show) {
    if (Sdl()) {
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
        return;
    }
    std::lock_guard<std::mutex> guard(g_cursorLock);
    g_headlessShown = show;
}

bool PlatformIsCursorShown() {
    if (Sdl()) return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    std::lock_guard<std::mutex> guard(g_cursorLock);
    return g_headlessShown;
}

void PlatformSetCursorShape(int32_t shape) {
    if (shape < 0 || shape >= PLATFORM_CURSOR_SHAPE_COUNT) shape = PLATFORM_CURSOR_ARROW;
    std::lock_guard<std::mutex> guard(g_cursorLock);
    g_shapeNow = shape;
    if (!Sdl()) return;
    if (!g_systemCursors[shape]) g_systemCursors[shape] = SDL_CreateSystemCursor(SdlShape(shape));
    if (g_systemCursors[shape]) SDL_SetCursor(g_systemCursors[shape]);
}

bool PlatformSetCursorPicture(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, int32_t hotX,
                              int32_t hotY) {
    if (!bgra || width < 1 || height < 1 || width > PICTURE_CURSOR_MAX_SIDE || height > PICTURE_CURSOR_MAX_SIDE ||
        stride < width * 4)
        return false;
    // A hotspot outside the picture is refused by some systems; keep it on the picture's edge.
    hotX = hotX < 0 ? 0 : hotX >= width ? width - 1 : hotX;
    hotY = hotY < 0 ? 0 : hotY >= height ? height - 1 : hotY;
    std::lock_guard<std::mutex> guard(g_cursorLock);
    if (Sdl()) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_BGRA32);
        if (!surface) return false;
        for (int32_t y = 0; y < height; ++y)
            SDL_memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch),
                       bgra + size_t(y) * size_t(stride), size_t(width) * 4);
        SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
        SDL_FreeSurface(surface);
        if (!cursor) return false;
        SDL_SetCursor(cursor);
        if (g_pictureCursor) SDL_FreeCursor(g_pictureCursor);
        g_pictureCursor = cursor;
    }
    g_shapeNow = PLATFORM_CURSOR_PICTURE;
    return true;
}

int32_t PlatformCursorShapeNow() {
    std::lock_guard<std::mutex> guard(g_cursorLock);
    return g_shapeNow;
}

void PlatformWarpCursor(PlatformWindow window, int32_t x, int32_t y) {
    PlatformWindowRecord* w = PlatformRecordOf(window);
    if (!w) return;
    if (Sdl()) {
        SDL_WarpMouseInWindow(static_cast<SDL_Window*>(w->native), x, y);
        return;
    }
    PlatformSetInjectedCursor(w->x + x, w->y + y);
}

void PlatformResetCursor() {
    std::lock_guard<std::mutex> guard(g_cursorLock);
    g_shapeNow = PLATFORM_CURSOR_ARROW;
    g_headlessShown = true;
    if (!Sdl()) return;
    if (SDL_Cursor* arrow = SDL_GetDefaultCursor()) SDL_SetCursor(arrow);
    for (SDL_Cursor*& c : g_systemCursors)
        if (c) { SDL_FreeCursor(c); c = nullptr; }
    if (g_pictureCursor) { SDL_FreeCursor(g_pictureCursor); g_pictureCursor = nullptr; }
    SDL_ShowCursor(SDL_ENABLE);
}
