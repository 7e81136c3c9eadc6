// The SDL backend's cursors: one system cursor per shape, made on first use (the up arrow and
// the help arrow, which SDL lacks, are drawn here); a picture cursor replaces the previous one. Callers hold the cursor service's lock for shape changes.
#include "platform/imports/sdl_import.h"

#include "platform/sdl/sdl_backend.h"
#include "platform/cursor.h"

namespace {

// Keeps the cursor handles that SDL hands out and puts one of them on the mouse. A shape request
// looks in this table and goes through MakeCursor when its slot is null, which picks between the
// drawn pictures and SDL's own cursors. A picture request copies its pixels into a temporary
// surface and keeps the resulting cursor in pictureCursor. SdlResetCursor empties both stores,
// after which shapes are made afresh on request.
SDL_Cursor* systemCursors[PLATFORM_CURSOR_SHAPE_COUNT];
SDL_Cursor* pictureCursor = nullptr;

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
        // Also catches shapes without a case above; the two drawn shapes never get here from
        // MakeCursor, which handles them first.
        default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// The two shapes SDL has no system cursor for, drawn here: '#' black, '.' white, ' ' clear.
// 16 pixels wide (a monochrome cursor row is whole bytes), hotspot given beside each.
const char* const UP_ARROW[] = {
    "       #        ",
    "      #.#       ",
    "     #...#      ",
    "    #.....#     ",
    "   #.......#    ",
    "  #.........#   ",
    " ######.######  ",
    "      #.#       ",
    "      #.#       ",
    "      #.#       ",
    "      #.#       ",
    "      #.#       ",
    "      #.#       ",
    "      #.#       ",
    "      #.#       ",
    "      ###       ",
};
const char* const HELP[] = {
    "#               ",
    "##              ",
    "#.#             ",
    "#..#            ",
    "#...#    #####  ",
    "#....#  #.....# ",
    "#.....# #.###.# ",
    "#......#### #.# ",
    "#.......#  #..# ",
    "#........##..#  ",
    "#.....######.#  ",
    "#.##..#    ###  ",
    "##  #..#   #.#  ",
    "#   #..#   ###  ",
    "     #..#       ",
    "     ####       ",
};

// Packs the drawing into SDL's two bit planes, one bit per pixel. The buffers hold 16 rows, so
// height must not exceed 16, and each row needs 16 characters.
SDL_Cursor* DrawnCursor(const char* const* rows, int height, int hotX, int hotY) {
    constexpr int WIDTH = 16;
    Uint8 data[WIDTH / 8 * 16] = {}, mask[WIDTH / 8 * 16] = {};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const char c = rows[y][x];
            // The leftmost pixel is the high bit: x = 10, y = 2 gives byte 2 * 2 + 1 = 5 and bit
            // 0x80 >> 2 = 0x20.
            const int byte = y * (WIDTH / 8) + x / 8, bit = 0x80 >> (x % 8);
            // Data and mask both set give black, mask alone gives white, and neither leaves the
            // pixel transparent.
            if (c == '#') data[byte] |= Uint8(bit);
            if (c != ' ') mask[byte] |= Uint8(bit);
        }
    return SDL_CreateCursor(data, mask, WIDTH, height, hotX, hotY);
}

SDL_Cursor* MakeCursor(int32_t shape) {
    if (shape == PLATFORM_CURSOR_UP_ARROW) return DrawnCursor(UP_ARROW, 16, 7, 0);
    if (shape == PLATFORM_CURSOR_HELP) return DrawnCursor(HELP, 16, 0, 0);
    return SDL_CreateSystemCursor(SdlShape(shape));
}

}  // namespace

void SdlShowCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

bool SdlCursorShown() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

void SdlSetCursorShape(int32_t shape) {
    // The shape is the table index, so it must lie below PLATFORM_CURSOR_SHAPE_COUNT and not be
    // negative. If creation fails the slot stays null: the current cursor remains and the next
    // call tries again.
    if (!systemCursors[shape]) systemCursors[shape] = MakeCursor(shape);
    if (systemCursors[shape]) SDL_SetCursor(systemCursors[shape]);
}

PlatformCursorPictureResult SdlSetCursorPicture(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                                                int32_t hotX, int32_t hotY) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_BGRA32);
    if (!surface) return PLATFORM_CURSOR_PICTURE_BAD;
    // Copied row by row because the surface's pitch may differ from the caller's stride.
    for (int32_t y = 0; y < height; ++y)
        SDL_memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch),
                   bgra + size_t(y) * size_t(stride), size_t(width) * 4);
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    // SDL's cursor does not need the surface once it is created.
    SDL_FreeSurface(surface);
    if (!cursor) return PLATFORM_CURSOR_PICTURE_REFUSED;
    SDL_SetCursor(cursor);
    // The old picture is freed only once the new one is showing, so a failure above leaves it in
    // place.
    if (pictureCursor) SDL_FreeCursor(pictureCursor);
    pictureCursor = cursor;
    return PLATFORM_CURSOR_PICTURE_MADE;
}

void SdlWarpCursor(PlatformWindowRecord* w, int32_t x, int32_t y) {
    SDL_WarpMouseInWindow(static_cast<SDL_Window*>(w->native), x, y);
}

void SdlResetCursor() {
    // Switches to SDL's default first, so that the cursors freed below are no longer in use.
    if (SDL_Cursor* arrow = SDL_GetDefaultCursor()) SDL_SetCursor(arrow);
    // Taken by reference so that the table's own slot is nulled; a stale handle would otherwise be
    // set again by SdlSetCursorShape.
    for (SDL_Cursor*& c : systemCursors)
        if (c) { SDL_FreeCursor(c); c = nullptr; }
    if (pictureCursor) { SDL_FreeCursor(pictureCursor); pictureCursor = nullptr; }
    SDL_ShowCursor(SDL_ENABLE);
}
