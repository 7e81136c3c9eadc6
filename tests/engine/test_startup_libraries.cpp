// What a plain headless start maps: the engine binary run on a still scene (a picture shown,
// the script waiting a frame at a time), its memory map read once its first frame is out. The
// libraries opened only on first use (D-Bus for the tray and the screen-saver inhibit, the WAV
// converter, the Ogg Vorbis decoder, the movie module and FFmpeg, SDL, Xlib, EGL and OpenGL ES)
// are absent: a game that never uses them never pays their loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/decoders/image_write.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;

TEST(StartupLibraries, AHeadlessStillSceneMapsNoLibraryItHasNoUseFor) {
    const std::string base = std::string(QUAVEN_TEST_TMP) + "/startup-libraries-" + std::to_string(getpid());
    fs::remove_all(base);
    fs::create_directories(base + "/project");
    fs::create_directories(base + "/game");
    fs::create_directories(base + "/run");
    std::string error;
    ASSERT_TRUE(WriteAssembledProject(R"(project width=320, height=240, title="still", visible=1
SYSTEM_START:
  layer path="bg", image="bg.png", order=1
  loop
    wait frames=1
  endloop
)",
                                      base + "/project", &error))
        << error;
    std::vector<uint8_t> bg(320 * 240 * 4, 0x80);
    ASSERT_TRUE(WritePngFile((base + "/project/bg.png").c_str(), bg.data(), 320, 240, 320 * 4));
    ASSERT_TRUE(PackFolder(base + "/project", base + "/game/data.qpf"));

    // No session bus can be reached (none is named, and the runtime folder has no bus socket):
    // the screen-saver inhibit a game takes at start has nothing to talk to.
    const std::string first = base + "/first";
    ChildProcess engine(StartInBackground("unset DBUS_SESSION_BUS_ADDRESS; QUAVEN_PLATFORM=headless QUAVEN_GAME_DIR='" +
                                              base + "/game' QUAVEN_FIRST_FRAME_FILE='" + first + "' XDG_RUNTIME_DIR='" +
                                              base + "/run' exec '" + QUAVEN_BINARY + "'",
                                          base + "/engine.log"));
    ASSERT_GT(engine.Id(), 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(first) || engine.Ended(); }, 60)) << ReadText(base + "/engine.log");
    ASSERT_FALSE(engine.Ended()) << "the engine ended before it could be looked at: " << ReadText(base + "/engine.log");
    const std::string maps = ReadText("/proc/" + std::to_string(engine.Id()) + "/maps");
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the map was not read: " << maps;
    for (const char* library : {"libsystemd", "libsndfile", "libFLAC", "libopus", "libmpg123", "libgcrypt", "libvorbis",
                                "libquaven-movie", "libavcodec", "libSDL2", "libX11", "libXext", "libEGL", "libGLESv2"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
    kill(engine.Id(), SIGKILL);
    engine.Wait();
    fs::remove_all(base);
}

}  // namespace
