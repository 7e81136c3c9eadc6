// The SDL2 backend end to end on a real X server: a virtual display (Xvfb) shows the engine's
// window, and the picture read back from the server is the one the game composed.
#include <gtest/gtest.h>
#include <png.h>

#include <iterator>
#include <signal.h>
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

    // The root window is white so the engine's window stands out. The screen is read back once
    // the engine has presented its first picture, until it shows the game (or a deadline
    // passes); then the test ends the game through the normal quit path. Leak checking is off
    // for this one run: the X and D-Bus client libraries keep allocations for the life of the
    // process (some inside modules they unload), which the headless tests do not load.
    VirtualDisplay display;
    ASSERT_TRUE(display.Start("640x480x24", base + "/xvfb.log", &error)) << error;
    std::string firstFrame = base + "/first-frame";
    ChildProcess engine(StartInBackground(display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + game +
                                              "' QUAVEN_FIRST_FRAME_FILE='" + firstFrame + "' XDG_RUNTIME_DIR='" + base +
                                              "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 exec '" +
                                              QUAVEN_BINARY + "'",
                                          base + "/err.txt"));
    ASSERT_GT(engine.Id(), 0);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(firstFrame); }, 60)) << "no picture was presented";
    RootDump dump;
    // The centre of the screen lies inside the engine's window and shows the layer's colour.
    bool shown = WaitForScreen(display, base + "/root.xwd", &dump, [](const RootDump& d) { return d.Is(320, 240, 20, 200, 40); });
    kill(engine.Id(), SIGTERM);
    EXPECT_EQ(engine.Wait(), 0);
    ASSERT_EQ(dump.w, 640u);
    ASSERT_EQ(dump.h, 480u);
    EXPECT_TRUE(shown) << "the centre is " << int(dump.At(320, 240)[0]) << "," << int(dump.At(320, 240)[1]) << ","
                       << int(dump.At(320, 240)[2]);
    // A corner of the screen is outside the 320 x 240 window: the white root.
    EXPECT_TRUE(dump.Is(2, 2, 255, 255, 255));
    fs::remove_all(base);
}

// The X server ends under a running game (the session ends, the server crashes): the engine
// ends through its normal quit path and says why, with its frames on the main thread and on a
// frame thread of their own (where the loss is usually found in the middle of a presentation).
TEST(SdlDisplay, EngineEndsWhenItsXServerGoesAway) {
    std::string base = std::string(QUAVEN_TEST_TMP) + "/sdl-display-lost-" + std::to_string(getpid());
    for (int frameThread : {0, 1}) {
        SCOPED_TRACE(frameThread ? "frame thread" : "frames on the main thread");
        fs::remove_all(base);
        std::string project = base + "/project", game = base + "/game";
        fs::create_directories(project);
        fs::create_directories(game);
        std::string source = "project width=320, height=240, title=\"lost\", visible=1, framethread=" +
                             std::to_string(frameThread) +
                             "\n"
                             "var int x = 0\n"
                             "SYSTEM_START:\n"
                             "layer path=\"bg\", image=\"bg\", order=1\n"
                             "loop\n"
                             "x = (x + 1) % 100\n"
                             "layer path=\"bg\", x=x\n"
                             "wait frames=1\n"
                             "endloop\n";
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(source, project, &error)) << error;
        ASSERT_TRUE(WriteSolidPng(project + "/bg.png", 320, 240, 20, 200, 40));
        ASSERT_TRUE(PackFolder(project, game + "/data.qpf"));

        VirtualDisplay display;
        ASSERT_TRUE(display.Start("640x480x24", base + "/xvfb.log", &error)) << error;
        std::string firstFrame = base + "/first-frame";
        ChildProcess engine(StartInBackground(display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + game +
                                                  "' QUAVEN_FIRST_FRAME_FILE='" + firstFrame + "' XDG_RUNTIME_DIR='" +
                                                  base + "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 exec '" +
                                                  QUAVEN_BINARY + "'",
                                              base + "/err.txt"));
        ASSERT_GT(engine.Id(), 0);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(firstFrame) || engine.Ended(); }, 60) && !engine.Ended())
            << "no picture was presented";
        display.End();
        const int status = engine.Wait(60);
        std::ifstream in(base + "/err.txt");
        std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << err;
        EXPECT_NE(err.find("the connection to the X display was lost"), std::string::npos) << err;
    }
    fs::remove_all(base);
}

}  // namespace
