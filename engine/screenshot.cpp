// The exit picture of the headless contract: QUAVEN_SCREENSHOT names a PNG file that receives
// the main window's last presented picture when the program ends. The file is replaced whole
// or not at all: a run whose picture cannot be written (a full disk, a file-size limit, a
// missing folder) reports it with a code and ends with status 1, and leaves no truncated file
// that a check could take for the picture.
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "core/app_window.h"
#include "engine/screenshot.h"
#include "image/decoders/image_write.h"
#include "platform/window.h"

namespace {


}  // namespace

bool WriteRequestedScreenshot(const uint8_t* picture, int32_t width, int32_t height) {
    const char* path = std::getenv("QUAVEN_SCREENSHOT");
    // A run that ended before any picture was made (a refused second start) has none to keep.
    if (!path || !*path || !picture) return false;
    int err = 0;
    if (WritePngFile(path, picture, width, height, width * 4, &err)) return true;
    ReportErrorFmt(ERR_OUTPUT_NOT_WRITTEN, 1, path, std::strerror(err));
    return false;
}

bool WriteExitScreenshot() {
    const char* path = std::getenv("QUAVEN_SCREENSHOT");
    if (!path || !*path) return false;
    int32_t w = 0, h = 0;
    const uint8_t* picture = nullptr;
    if (g_gameWindows.list[0] && g_gameWindows.list[0]->handle)
        picture = PlatformGetWindowPicture(g_gameWindows.list[0]->handle, &w, &h);
    return WriteRequestedScreenshot(picture, w, h);
}
