// The mouse cursor service: argument checks and the shape in use; the running backend shows it
// (SDL keeps one system cursor per shape, headless only records what was asked).
#include "platform/cursor.h"

#include <mutex>

#include "platform/backend.h"

namespace {

// A cursor may be as large as its layer; only a window's own limit bounds it.
constexpr int32_t PICTURE_CURSOR_MAX_SIDE = PLATFORM_MAX_WINDOW_SIDE;

std::mutex cursorLock;
int32_t shapeNow = PLATFORM_CURSOR_ARROW;

}  // namespace

void PlatformShowCursor(bool show) {
    if (const PlatformBackendOps* ops = PlatformRunningBackend()) ops->showCursor(show);
}

bool PlatformIsCursorShown() {
    const PlatformBackendOps* ops = PlatformRunningBackend();
    return ops ? ops->cursorShown() : true;
}

void PlatformSetCursorShape(int32_t shape) {
    if (shape < 0 || shape >= PLATFORM_CURSOR_SHAPE_COUNT) shape = PLATFORM_CURSOR_ARROW;
    std::lock_guard<std::mutex> guard(cursorLock);
    shapeNow = shape;
    if (const PlatformBackendOps* ops = PlatformRunningBackend()) ops->setCursorShape(shape);
}

PlatformCursorPictureResult PlatformSetCursorPicture(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride,
                                                     int32_t hotX, int32_t hotY) {
    if (!bgra || width < 1 || height < 1 || width > PICTURE_CURSOR_MAX_SIDE || height > PICTURE_CURSOR_MAX_SIDE ||
        stride < width * 4)
        return PLATFORM_CURSOR_PICTURE_BAD;
    // A hotspot outside the picture is refused by some systems; keep it on the picture's edge.
    hotX = hotX < 0 ? 0 : hotX >= width ? width - 1 : hotX;
    hotY = hotY < 0 ? 0 : hotY >= height ? height - 1 : hotY;
    std::lock_guard<std::mutex> guard(cursorLock);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (ops) {
        const PlatformCursorPictureResult made = ops->setCursorPicture(bgra, width, height, stride, hotX, hotY);
        if (made != PLATFORM_CURSOR_PICTURE_MADE) return made;
    }
    shapeNow = PLATFORM_CURSOR_PICTURE;
    return PLATFORM_CURSOR_PICTURE_MADE;
}

int32_t PlatformCursorShapeNow() {
    std::lock_guard<std::mutex> guard(cursorLock);
    return shapeNow;
}

void PlatformWarpCursor(PlatformWindow window, int32_t x, int32_t y) {
    PlatformWindowRecord* w = PlatformRecordOf(window);
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (w && ops) ops->warpCursor(w, x, y);
}

bool PlatformGetCursorOnDesktop(int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (!ops || !ops->cursorOnDesktop(x, y)) {
        *x = 0;
        *y = 0;
        return false;
    }
    return true;
}

void PlatformResetCursor() {
    std::lock_guard<std::mutex> guard(cursorLock);
    shapeNow = PLATFORM_CURSOR_ARROW;
    if (const PlatformBackendOps* ops = PlatformRunningBackend()) ops->resetCursor();
}
