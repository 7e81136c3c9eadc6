// The exit picture of the headless contract: QUAVEN_SCREENSHOT names a PNG file that receives
// the main window's last presented picture when the program ends.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/app_window.h"
#include "engine/entry.h"
#include "platform/window.h"

bool WritePngFile(const char* path, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride) {
    if (!path || !bgra || width < 1 || height < 1 || stride < width * 4) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = bgra + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (int32_t x = 0; x < width; ++x) {
                row[x * 4 + 0] = src[x * 4 + 2];
                row[x * 4 + 1] = src[x * 4 + 1];
                row[x * 4 + 2] = src[x * 4 + 0];
                row[x * 4 + 3] = src[x * 4 + 3];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool WriteExitScreenshot() {
    const char* path = std::getenv("QUAVEN_SCREENSHOT");
    if (!path || !*path || !g_gameWindows.list[0] || !g_gameWindows.list[0]->handle) return false;
    int32_t w = 0, h = 0;
    const uint8_t* picture = PlatformGetWindowPicture(g_gameWindows.list[0]->handle, &w, &h);
    if (!picture) return false;
    bool ok = WritePngFile(path, picture, w, h, w * 4);
    if (!ok) std::fprintf(stderr, "quaven: could not write the screenshot %s\n", path);
    return ok;
}
