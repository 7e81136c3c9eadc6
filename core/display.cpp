// The display record and the screen buffer's allocation.
#include "core/display.h"

#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"

DisplayState g_display;

namespace {
constexpr int32_t SCREEN_MAX_SIDE = 8192;
}  // namespace

void ResetDisplayState() {
    FreeScreenBuffer();
    g_display = DisplayState{};
}

size_t ScreenBufferBytes(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > SCREEN_MAX_SIDE || height > SCREEN_MAX_SIDE) return 0;
    return static_cast<size_t>(width) * 4 * static_cast<size_t>(height + 1) + 4;
}

void FreeScreenBuffer() {
    std::free(g_display.screenBuffer);
    g_display.screenBuffer = nullptr;
    g_display.screenBufferSize = 0;
}

int AllocScreenBuffer(int32_t width, int32_t height) {
    // Both sides are limited, and the size is computed in 64 bits, so no window size can make
    // the byte count wrap into a small allocation.
    if (width > SCREEN_MAX_SIDE || height > SCREEN_MAX_SIDE || width < 1 || height < 1) {
        ShowMessageF("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportError(ERR_NO_MEMORY, 1);
        FreeScreenBuffer();
        return -1;
    }
    size_t bytes = ScreenBufferBytes(width, height);
    // A fresh zeroed block rather than a grown and cleared one: the old contents are not kept,
    // and a large calloc comes as untouched zero pages, so a buffer that is never drawn into
    // (the picture is presented unscaled) costs no page faults.
    FreeScreenBuffer();
    void* fresh = std::calloc(bytes, 1);
    if (!fresh) {
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, SjisText("画面バッファ"));
        return -1;
    }
    g_display.screenBuffer = static_cast<uint8_t*>(fresh);
    g_display.screenBufferSize = bytes;
    return 0;
}
