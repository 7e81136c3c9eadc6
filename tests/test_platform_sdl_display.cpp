// The SDL2 backend end to end on a real X server: a virtual display (Xvfb) shows the engine's
// window, and the picture read back from the server is the one the game composed. Skipped
// when the display tools are not installed.
#include <gtest/gtest.h>
#include <png.h>

#include <iterator>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Reads an X window dump (xwd's format: a big-endian header, a colour map, then pixels of
// 24 or 32 bits) of a true-colour screen into RGB.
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
    if (width == 0 || height == 0 || d.size() < start + size_t(bytesPerLine) * height) return false;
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

TEST(SdlDisplay, RealWindowShowsTheComposedPicture) {
    if (!HaveCommand("xvfb-run") || !HaveCommand("xwd")) GTEST_SKIP() << "xvfb-run or xwd not installed";
    std::string base = std::string(QUAVEN_TEST_TMP) + "/sdl-display-" + std::to_string(getpid());
    fs::remove_all(base);
    std::string project = base + "/project", game = base + "/game";
    fs::create_directories(project);
    fs::create_directories(game);

    // A 320 x 240 game whose whole picture is one green layer.
    const char* source =
        "project width=320, height=240, title=\"sdl\", visible=1\n"
        "SYSTEM_START:\n"
        "layer path=\"bg\", image=\"bg\", order=1\n"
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

    // The root window is white (-wr) so the engine's window stands out; it is read back while the
    // game runs, then the game ends itself through the frame limit. Leak checking is off for this
    // one run: the X and D-Bus client libraries keep allocations for the life of the process
    // (some inside modules they unload), which the headless tests do not load.
    std::string script = base + "/run.sh";
    std::ofstream(script) << "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" << game << "' QUAVEN_MAX_FRAMES=240 XDG_RUNTIME_DIR='"
                          << base << "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" << QUAVEN_BINARY << "' 2>'" << base << "/err.txt' &\n"
                          << "pid=$!\nsleep 2\nxwd -root -silent > '" << base << "/root.xwd'\nwait $pid\necho $? > '"
                          << base << "/status.txt'\n";
    std::string run = "timeout 60 xvfb-run -a -s '-screen 0 640x480x24 -wr' sh '" + script + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::ifstream statusFile(base + "/status.txt");
    int status = -1;
    statusFile >> status;
    EXPECT_EQ(status, 0);

    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ReadXwd(base + "/root.xwd", &w, &h, &rgb));
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 480u);
    auto pixel = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; };
    // The centre of the screen lies inside the engine's window and shows the layer's colour.
    const uint8_t* c = pixel(320, 240);
    EXPECT_EQ(c[0], 20);
    EXPECT_EQ(c[1], 200);
    EXPECT_EQ(c[2], 40);
    // A corner of the screen is outside the 320 x 240 window: the white root.
    const uint8_t* corner = pixel(2, 2);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 255);
    fs::remove_all(base);
}

}  // namespace
