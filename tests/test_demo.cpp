// The demo game end to end: the built engine runs the built demo game folder headless, ends by
// itself after its animation, and the picture it leaves (QUAVEN_SCREENSHOT) matches the final
// scene composed here from the same pictures with the engine's own compositor.
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app_window.h"
#include "core/byte_reader.h"
#include "core/engine_state.h"
#include "core/paths.h"
#include "files/file_location.h"
#include "image/blend_modes.h"
#include "image/compositor.h"
#include "image/layer.h"
#include "image/pixel_ops.h"
#include "script/object_tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The demo's final scene: the evening fully in, the figure opaque at its last position.
constexpr int64_t CHARA_X = 40 + 60 * 5, CHARA_Y = 240;

struct PngPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint32_t Bgra(int x, int y) const {
        const uint8_t* p = &rgba[4 * (size_t(y) * size_t(width) + size_t(x))];
        return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
    }
};

bool ReadPng(const std::string& path, PngPicture* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out->width = int(image.width);
    out->height = int(image.height);
    out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

struct DemoTest : ::testing::Test {
    fs::path tree = fs::path(QUAVEN_BINARY).parent_path();
    fs::path game = tree / "demo" / "game";
    fs::path stage = tree / "demo" / "stage";
    std::string base;

    void SetUp() override {
        base = std::string(QUAVEN_TEST_TMP) + "/demo-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        fs::create_directories(base + "/run");
    }
    void TearDown() override { fs::remove_all(base); }

    // Runs the engine headless on the demo folder; the exit status, or -1 when it did not end
    // within 60 s (it is then killed).
    int RunDemo(const std::string& screenshot) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (s.rfind("QUAVEN_", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
            env.push_back(s);
        }
        env.push_back("QUAVEN_PLATFORM=headless");
        env.push_back("QUAVEN_GAME_DIR=" + game.string());
        env.push_back("QUAVEN_SCREENSHOT=" + screenshot);
        env.push_back("XDG_RUNTIME_DIR=" + base + "/run");
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string binary = QUAVEN_BINARY;
        char* argv[] = {binary.data(), nullptr};
        std::string errFile = base + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -3;
        for (int i = 0; i < 6000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
};

// The final scene composed in this process from the stage pictures, as the engine composes it.
std::vector<uint32_t> ComposeFinalScene(const fs::path& stage) {
    AppWindow window{};
    window.logicalWidth = 640;
    window.logicalHeight = 480;
    window.visible = 1;
    AppWindow* saved = g_appWindows[0];
    g_appWindows[0] = &window;
    InitPixelOps();  // the level the engine picks on this processor
    InitBlendTables();
    std::snprintf(g_gameFolder, sizeof g_gameFolder, "%s/", stage.c_str());
    const uint8_t order[5] = {1, 2, 3, 4, 5};
    std::memcpy(g_imageExtOrder, order, 5);
    RegisterLayerTreePayload();
    std::vector<uint32_t> out;
    if (CreateObjectTrees() == 0 && window.rootLayer) {
        struct Part {
            const char* path;
            const char* image;
            int64_t key, x, y;
        } parts[] = {{"W0/bg", "bg1", 2, 0, 0}, {"W0/evening", "bg2", 3, 0, 0}, {"W0/chara", "chara", 10, CHARA_X, CHARA_Y}};
        for (const Part& part : parts) {
            ObjectNode* node = CreateObjectNode(g_layerTreeRoot, part.path, 0, part.key);
            Layer* l = CreateLayerPayload(node);
            EXPECT_EQ(LoadLayerImage(l, part.image), 0) << part.image;
            l->x = part.x;
            l->y = part.y;
            MarkDirty(node);
        }
        ComposeWindowRoot(window.rootLayer, 1, nullptr);
        Layer* root = NodeLayer(window.rootLayer);
        for (int32_t i = 0; i < root->width * root->height; i++) out.push_back(GetU32LE(root->pixels + 4 * i));
    }
    FreeObjectTrees();
    g_appWindows[0] = saved;
    return out;
}

TEST_F(DemoTest, RunsHeadlessToItsEndAndLeavesTheFinalScene) {
    ASSERT_TRUE(fs::exists(game / "data.qpf")) << "the demo game is not built: " << game;
    const std::string shot = base + "/final.png";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunDemo(shot), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // About 6 s of frames at 60 a second: the animation and the four-second wait ran in full.
    EXPECT_GT(seconds, 4.0);

    PngPicture picture;
    ASSERT_TRUE(ReadPng(shot, &picture));
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);

    // Key pixels straight from the pictures the demo packs.
    PngPicture evening, chara;
    ASSERT_TRUE(ReadPng((stage / "bg2.png").string(), &evening));
    ASSERT_TRUE(ReadPng((stage / "chara.png").string(), &chara));
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {10, 470}, {470, 300}, {100, 200}})
        EXPECT_EQ(picture.Bgra(x, y) & 0xFFFFFF, evening.Bgra(x, y) & 0xFFFFFF) << x << "," << y;
    for (auto [x, y] : {std::pair{60, 40}, {48, 36}, {40, 100}, {85, 180}})
        EXPECT_EQ(picture.Bgra(int(CHARA_X) + x, int(CHARA_Y) + y) & 0xFFFFFF, chara.Bgra(x, y) & 0xFFFFFF) << x << "," << y;
    // Beside the figure's head its transparent surround shows the evening.
    EXPECT_EQ(picture.Bgra(int(CHARA_X) + 2, int(CHARA_Y) + 2) & 0xFFFFFF,
              evening.Bgra(int(CHARA_X) + 2, int(CHARA_Y) + 2) & 0xFFFFFF);

    // The whole picture against the scene composed here.
    std::vector<uint32_t> expected = ComposeFinalScene(stage);
    ASSERT_EQ(expected.size(), size_t(640 * 480));
    size_t differing = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            if ((picture.Bgra(x, y) & 0xFFFFFF) != (expected[size_t(y) * 640 + size_t(x)] & 0xFFFFFF)) differing++;
    EXPECT_EQ(differing, 0u);
    // The shadow under the figure is half transparent: darker than the evening, not black.
    const uint32_t shadow = picture.Bgra(int(CHARA_X) + 60, int(CHARA_Y) + 190) & 0xFFFFFF;
    const uint32_t ground = evening.Bgra(int(CHARA_X) + 60, int(CHARA_Y) + 190) & 0xFFFFFF;
    EXPECT_NE(shadow, ground);
    EXPECT_NE(shadow, 0u);
}

}  // namespace
