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

#include "tests/test_xvfb_util.h"
#include "tests/test_game_pack.h"

namespace {

namespace fs = std::filesystem;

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
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(source, project, &error)) << error;
    ASSERT_TRUE(WriteSolidPng(project + "/bg.png", 320, 240, 20, 200, 40));
    ASSERT_TRUE(PackFolder(project, game + "/data.qpf"));

    // Leak checking is off for this one run: the X client libraries keep allocations for the
    // life of the process.
    std::string script = base + "/run.sh";
    std::ofstream(script) << "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" << game << "' QUAVEN_MAX_FRAMES=240 XDG_RUNTIME_DIR='"
                          << base << "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" << QUAVEN_BINARY
                          << "' 2>'" << base << "/err.txt' &\n"
                          << "pid=$!\n" << WatchScreenScript(base + "/root", "pid") << "wait $pid\necho $? > '"
                          << base << "/status.txt'\n";
    std::string run = "timeout 60 xvfb-run -a -s '-screen 0 800x480x24 -wr' sh '" + script + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::ifstream statusFile(base + "/status.txt");
    int status = -1;
    statusFile >> status;
    EXPECT_EQ(status, 0);

    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // The screen once the picture reaches the top of the screen, that is once it is full screen.
    auto showsFullScreen = [](uint32_t sw, uint32_t sh, const std::vector<uint8_t>& px) {
        if (sw != 800 || sh != 480) return false;
        const uint8_t* p = &px[(1u * sw + 400u) * 3];
        return std::abs(p[0] - 20) <= 1 && std::abs(p[1] - 200) <= 1 && std::abs(p[2] - 40) <= 1;
    };
    ASSERT_TRUE(FindWatchedScreen(base + "/root", showsFullScreen, &w, &h, &rgb)) << "full screen never showed";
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
