// Full screen through the SDL2 backend on a real X server: a virtual display (Xvfb, 800 x 480,
// white root) runs a 320 x 240 game that switches itself to full screen, and the screen read
// back shows the picture fitted, centred and framed by black. Skipped when the display tools
// are not installed.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/qvasm/assembler.h"

namespace {

namespace fs = std::filesystem;

bool HaveCommand(const char* name) {
    std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

bool WriteSolidPng(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// An X window dump of a true-colour screen (big-endian header, colour map, 24- or 32-bit
// pixels) as RGB.
bool ReadXwd(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto field = [&](size_t i) -> uint32_t {
        if (d.size() < (i + 1) * 4) return 0;
        const uint8_t* p = &d[i * 4];
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), ncolors = field(19);
    uint32_t masks[3] = {field(14), field(15), field(16)};
    if (bitsPerPixel != 32 && bitsPerPixel != 24) return false;
    size_t start = size_t(headerSize) + size_t(ncolors) * 12;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        d.size() < start + size_t(bytesPerLine) * height || size_t(bytesPerLine) < size_t(width) * (bitsPerPixel / 8))
        return false;
    *w = width;
    *h = height;
    rgb->assign(size_t(width) * height * 3, 0);
    size_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &d[start + size_t(y) * bytesPerLine + x * bytes];
            uint32_t v = 0;
            for (size_t k = 0; k < bytes; ++k) v |= uint32_t(p[k]) << (byteOrder == 0 ? 8 * k : 8 * (bytes - 1 - k));
            for (int c = 0; c < 3; ++c) {
                uint32_t m = masks[c];
                if (m == 0) continue;
                int shift = __builtin_ctz(m);
                (*rgb)[(size_t(y) * width + x) * 3 + c] = uint8_t(((v & m) >> shift) * 255 / (m >> shift));
            }
        }
    return true;
}

TEST(FullScreenSdl, GameFillsTheScreenFittedAndCentred) {
    if (!HaveCommand("xvfb-run") || !HaveCommand("xwd")) GTEST_SKIP() << "xvfb-run or xwd not installed";
    std::string base = std::string(QUAVEN_TEST_TMP) + "/full-screen-sdl-" + std::to_string(getpid());
    fs::remove_all(base);
    std::string project = base + "/project", game = base + "/game";
    fs::create_directories(project);
    fs::create_directories(game);

    // Without user settings full screen keeps the desktop mode and fits the picture inside:
    // 320 x 240 on 800 x 480 becomes 640 x 480 with 80 black columns on each side.
    const char* source =
        "project width=320, height=240, title=\"full\", visible=1\n"
        "SYSTEM_START:\n"
        "layer path=\"bg\", image=\"bg\", order=1\n"
        "window window=0, fullscreen=1\n"
        "loop\n"
        "wait frames=1\n"
        "endloop\n";
    AssembledProject assembled;
    std::string error;
    ASSERT_TRUE(AssembleProject(source, &assembled, &error)) << error;
    ASSERT_TRUE(WriteProjectFiles(assembled, project));
    ASSERT_TRUE(WriteSolidPng(project + "/bg.png", 320, 240, 20, 200, 40));
    std::string pack = std::string(QUAVEN_QPACK) + " pack " + project + " " + game + "/data.qpf";
    ASSERT_EQ(std::system(pack.c_str()), 0);

    // Leak checking is off for this one run: the X client libraries keep allocations for the
    // life of the process.
    std::string script = base + "/run.sh";
    std::ofstream(script) << "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" << game << "' QUAVEN_MAX_FRAMES=240 XDG_RUNTIME_DIR='"
                          << base << "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" << QUAVEN_BINARY
                          << "' 2>'" << base << "/err.txt' &\n"
                          << "pid=$!\nsleep 2\nxwd -root -silent > '" << base << "/root.xwd'\nwait $pid\necho $? > '"
                          << base << "/status.txt'\n";
    std::string run = "timeout 60 xvfb-run -a -s '-screen 0 800x480x24 -wr' sh '" + script + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::ifstream statusFile(base + "/status.txt");
    int status = -1;
    statusFile >> status;
    EXPECT_EQ(status, 0);

    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ReadXwd(base + "/root.xwd", &w, &h, &rgb));
    ASSERT_EQ(w, 800u);
    ASSERT_EQ(h, 480u);
    auto expect = [&](int x, int y, int r, int g, int b) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        // The bilinear scaler may round a flat colour by one unit.
        EXPECT_NEAR(p[0], r, 1) << x << "," << y;
        EXPECT_NEAR(p[1], g, 1) << x << "," << y;
        EXPECT_NEAR(p[2], b, 1) << x << "," << y;
    };
    // The picture: its centre, near its four edges (the whole height is used).
    expect(400, 240, 20, 200, 40);
    expect(84, 240, 20, 200, 40);
    expect(715, 240, 20, 200, 40);
    expect(400, 1, 20, 200, 40);
    expect(400, 478, 20, 200, 40);
    // The borders are black, not the white root: the window covers the whole screen.
    expect(2, 2, 0, 0, 0);
    expect(76, 240, 0, 0, 0);
    expect(724, 240, 0, 0, 0);
    expect(797, 477, 0, 0, 0);
    fs::remove_all(base);
}

}  // namespace
