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

#include "tests/test_xvfb_util.h"
#include "tests/test_game_pack.h"

namespace {

namespace fs = std::filesystem;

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
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(source, project, &error)) << error;
    ASSERT_TRUE(WriteSolidPng(project + "/bg.png", 320, 240, 20, 200, 40));
    ASSERT_TRUE(PackFolder(project, game + "/data.qpf"));

    // The root window is white (-wr) so the engine's window stands out; it is read back while the
    // game runs, then the game ends itself through the frame limit. Leak checking is off for this
    // one run: the X and D-Bus client libraries keep allocations for the life of the process
    // (some inside modules they unload), which the headless tests do not load.
    std::string script = base + "/run.sh";
    std::ofstream(script) << "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" << game << "' QUAVEN_MAX_FRAMES=240 XDG_RUNTIME_DIR='"
                          << base << "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" << QUAVEN_BINARY << "' 2>'" << base << "/err.txt' &\n"
                          << "pid=$!\n" << WatchScreenScript(base + "/root", "pid") << "wait $pid\necho $? > '"
                          << base << "/status.txt'\n";
    std::string run = "timeout 60 xvfb-run -a -s '-screen 0 640x480x24 -wr' sh '" + script + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::ifstream statusFile(base + "/status.txt");
    int status = -1;
    statusFile >> status;
    EXPECT_EQ(status, 0);

    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // The screen once the layer shows at its centre.
    auto showsLayer = [](uint32_t sw, uint32_t sh, const std::vector<uint8_t>& px) {
        if (sw != 640 || sh != 480) return false;
        const uint8_t* p = &px[(240u * sw + 320u) * 3];
        return p[0] == 20 && p[1] == 200 && p[2] == 40;
    };
    ASSERT_TRUE(FindWatchedScreen(base + "/root", showsLayer, &w, &h, &rgb)) << "the layer never showed";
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
