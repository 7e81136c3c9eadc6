// Full screen through the SDL2 backend on a real X server: a virtual display (Xvfb, 800 x 480,
// white root) runs a 320 x 240 game that switches itself to full screen, and the screen read
// back shows the picture fitted, centred and framed by black.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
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

    // The screen is read back once the engine has presented its first picture, until it shows
    // the fitted game (or a deadline passes); then the test ends the game through the normal
    // quit path. Leak checking is off for this one run: the X client libraries keep allocations
    // for the life of the process.
    VirtualDisplay display;
    ASSERT_TRUE(display.Start("800x480x24", base + "/xvfb.log", &error)) << error;
    std::string firstFrame = base + "/first-frame";
    ChildProcess engine(StartInBackground(display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + game +
                                              "' QUAVEN_FIRST_FRAME_FILE='" + firstFrame + "' XDG_RUNTIME_DIR='" + base +
                                              "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 exec '" +
                                              QUAVEN_BINARY + "'",
                                          base + "/err.txt"));
    ASSERT_GT(engine.Id(), 0);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(firstFrame); }, 60)) << "no picture was presented";
    // The picture: its centre, near its four edges (the whole height is used); the borders are
    // black, not the white root: the window covers the whole screen. The bilinear scaler may
    // round a flat colour by one unit.
    struct Point {
        int x, y, r, g, b;
    };
    const Point points[] = {{400, 240, 20, 200, 40}, {84, 240, 20, 200, 40}, {715, 240, 20, 200, 40},
                            {400, 1, 20, 200, 40},   {400, 478, 20, 200, 40}, {2, 2, 0, 0, 0},
                            {76, 240, 0, 0, 0},      {724, 240, 0, 0, 0},     {797, 477, 0, 0, 0}};
    auto fitted = [&](const RootDump& d) {
        for (const Point& p : points)
            if (!d.Is(p.x, p.y, p.r, p.g, p.b, 1)) return false;
        return true;
    };
    RootDump dump;
    bool shown = WaitForScreen(display, base + "/root.xwd", &dump, fitted);
    kill(engine.Id(), SIGTERM);
    const int status = engine.Wait();
    // The engine's own words (a sanitizer's report among them) when it did not end well.
    std::ifstream errIn(base + "/err.txt");
    EXPECT_EQ(status, 0) << std::string((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
    ASSERT_EQ(dump.w, 800u);
    ASSERT_EQ(dump.h, 480u);
    EXPECT_TRUE(shown);
    for (const Point& p : points) {
        const uint8_t* c = dump.At(p.x, p.y);
        EXPECT_TRUE(dump.Is(p.x, p.y, p.r, p.g, p.b, 1))
            << p.x << "," << p.y << " is " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
    fs::remove_all(base);
}

}  // namespace
