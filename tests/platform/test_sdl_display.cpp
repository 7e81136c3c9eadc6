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

// Writes base/game: a game assembled from source whose picture "bg" is one green width x height
// image (its project in base/project). False, with the reason, when a step fails.
bool WriteGreenGame(const std::string& base, const std::string& source, int width, int height, std::string* error) {
    const std::string project = base + "/project";
    fs::create_directories(project);
    fs::create_directories(base + "/game");
    if (!WriteAssembledProject(source, project, error)) return false;
    if (!WriteSolidPng(project + "/bg.png", width, height, 20, 200, 40)) {
        *error = "the picture was not written";
        return false;
    }
    if (!PackFolder(project, base + "/game/data.qpf")) {
        *error = "the pack was not written";
        return false;
    }
    return true;
}

TEST(SdlDisplay, RealWindowShowsTheComposedPicture) {
    std::string base = std::string(QUAVEN_TEST_TMP) + "/sdl-display-" + std::to_string(getpid());
    fs::remove_all(base);
    const std::string game = base + "/game";

    // A 320 x 240 game whose whole picture is one green layer.
    const char* source =
        "project width=320, height=240, title=\"sdl\", visible=1\n"
        "SYSTEM_START:\n"
        "layer path=\"bg\", image=\"bg\", order=1\n"
        "loop\n"
        "wait frames=1\n"
        "endloop\n";
    std::string error;
    ASSERT_TRUE(WriteGreenGame(base, source, 320, 240, &error)) << error;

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

// With no session bus to be found (none named, none at $XDG_RUNTIME_DIR/bus), the window starts
// without libdbus running dbus-launch to make one: a dbus-launch first on the PATH would leave
// its mark. Xlib is offered a folder of the user's cache for its compiled Compose table.
TEST(SdlDisplay, NoSessionBusIsLaunchedWhenNoneRuns) {
    std::string base = std::string(QUAVEN_TEST_TMP) + "/sdl-nobus-" + std::to_string(getpid());
    fs::remove_all(base);
    const std::string game = base + "/game", bin = base + "/bin";
    fs::create_directories(bin);
    const char* source =
        "project width=160, height=120, title=\"nobus\", visible=1\n"
        "SYSTEM_START:\n"
        "layer path=\"bg\", image=\"bg\", order=1\n"
        "loop\n"
        "wait frames=1\n"
        "endloop\n";
    std::string error;
    ASSERT_TRUE(WriteGreenGame(base, source, 160, 120, &error)) << error;
    std::string mark = base + "/launched";
    {
        std::ofstream fake(bin + "/dbus-launch");
        fake << "#!/bin/sh\necho \"$@\" > '" << mark << "'\nexit 1\n";
    }
    fs::permissions(bin + "/dbus-launch", fs::perms::owner_all);

    VirtualDisplay display;
    ASSERT_TRUE(display.Start("320x240x24", base + "/xvfb.log", &error)) << error;
    std::string home = base + "/home";
    fs::create_directories(home);
    ChildProcess engine(StartInBackground(display.Env() + "PATH='" + bin + "':\"$PATH\" HOME='" + home +
                                         "' QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + game +
                                         "' QUAVEN_MAX_FRAMES=2 XDG_RUNTIME_DIR='" + base +
                                         "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 exec env -u "
                                         "DBUS_SESSION_BUS_ADDRESS -u XDG_CACHE_HOME -u XCOMPOSECACHE '" +
                                         QUAVEN_BINARY + "'",
                                     base + "/err.txt"));
    ASSERT_GT(engine.Id(), 0);
    EXPECT_EQ(engine.Wait(60), 0);
    EXPECT_FALSE(fs::exists(mark)) << "dbus-launch was run";
    fs::file_status cache = fs::status(home + "/.cache/quaven/compose");
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_EQ(cache.permissions() & fs::perms::all, fs::perms::owner_all);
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
        const std::string game = base + "/game";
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
        ASSERT_TRUE(WriteGreenGame(base, source, 320, 240, &error)) << error;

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
