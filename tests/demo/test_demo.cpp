// The demo game end to end: the built engine runs the built demo game folder headless, ends by
// itself after its animation and its two message pages, and the picture it leaves
// (QUAVEN_SCREENSHOT) matches the final scene composed here from the same pictures with the
// engine's own compositor, the last page typed into the message window by the message output.
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/app_window.h"
#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "base/paths.h"
#include "engine/window_present.h"
#include "files/file_location.h"
#include "image/pixels/blend_modes.h"
#include "image/layers/compositor.h"
#include "image/image_callouts.h"
#include "image/layers/layer.h"
#include "image/pixels/pixel_ops.h"
#include "tests/test_engine_wiring.h"
#include "tests/test_wait.h"
#include "platform/text_codec.h"
#include "base/object_tree.h"
#include "text/font_slots.h"
#include "text/message_commands.h"
#include "text/message_output.h"
#include "text/text_state.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The demo's final scene: the evening fully in, the figure opaque at its last position, the
// message window over them with the second page in its text layer.
constexpr int64_t CHARA_X = 40 + 60 * 5, CHARA_Y = 240;
constexpr int64_t BOX_X = 20, BOX_Y = 350;
constexpr int64_t TEXT_X = 40, TEXT_Y = 362, TEXT_WIDTH = 560, TEXT_HEIGHT = 104;
constexpr int32_t NAME_COLOUR = 0xFFE080, TEXT_COLOUR = 0xFFFFFF;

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

    // Runs the engine headless on the demo folder (for maxFrames frames when not 0, recording
    // its sound into audioOut when given); the exit status, or -1 when it did not end within
    // 60 s (it is then killed).
    int RunDemo(const std::string& screenshot, int maxFrames = 0, const std::string& audioOut = "") {
        const pid_t pid = StartDemo(screenshot, maxFrames, audioOut);
        return pid > 0 ? WaitForExit(pid, 60) : -3;
    }
    // Starts that run and returns at once: its process id, or -1.
    pid_t StartDemo(const std::string& screenshot, int maxFrames, const std::string& audioOut) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (s.rfind("QUAVEN_", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
            env.push_back(s);
        }
        env.push_back("QUAVEN_PLATFORM=headless");
        env.push_back("QUAVEN_GAME_DIR=" + game.string());
        env.push_back("QUAVEN_SCREENSHOT=" + screenshot);
        if (maxFrames > 0) env.push_back("QUAVEN_MAX_FRAMES=" + std::to_string(maxFrames));
        if (!audioOut.empty()) env.push_back("QUAVEN_AUDIO_OUT=" + audioOut);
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
        return spawned == 0 ? pid : -1;
    }
};

// Types the demo's last page into the layer at node as the script does: a page clear, the
// name in its colour, then three lines in white, size 20 on lines of 24.
void TypeLastPage(ObjectNode* node) {
    ASSERT_EQ(CreateMessageOutput(), 0);
    BuildFontList();
    UseEngineMessageLayerAccess();  // the output's access to layers
    MessageOutput& m = *g_text.messageOutput;
    SetMessageLayer(node);
    m.size = 20;
    m.height = 24;
    m.gradient = 0;
    m.waitAtEnd = m.newlineAtEnd = m.clearAtEnd = 0;
    auto text = [](const char* utf8) {
        const std::string s = Utf8ToCp932(utf8);
        ASSERT_EQ(AppendMessageText(s.data(), s.size()), 0);
    };
    AppendMessageControlOp(MSG_OP_CLEAR_PAGE, true);
    m.colour = NAME_COLOUR;
    text("【ミナ】");
    m.colour = TEXT_COLOUR;
    for (const char* line : {"夕焼けがきれいですね。", "The evening sky is beautiful.", "クリックかキーで終わります。"}) {
        AppendMessageControlOp(MSG_OP_NEW_LINE, true);
        text(line);
    }
    uint8_t printing = 0;
    EndMessage(&printing);
    for (int i = 0; i < 10 && printing; i++) UpdateMessageOutput(&printing);
    EXPECT_EQ(printing, 0);
    SetMessageLayer(nullptr);
    ReleaseGlyphSurfaces();
}

// The final scene composed in this process from the stage pictures, as the engine composes it;
// without the text layer when withText is false.
std::vector<uint32_t> ComposeFinalScene(const fs::path& stage, bool withText) {
    AppWindow window{};
    window.logicalWidth = 640;
    window.logicalHeight = 480;
    window.visible = 1;
    AppWindow* saved = g_gameWindows.list[0];
    g_gameWindows.list[0] = &window;
    const ImageCallouts savedCallouts = g_imageCallouts;
    g_imageCallouts.readWindow = ReadImageWindow;  // as start-up connects it
    InitPixelOps();  // the level the engine picks on this processor
    InitBlendRowTables();
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", stage.c_str());
    g_diskSource.gameFolder = g_paths.gameFolder;
    const uint8_t order[5] = {1, 2, 3, 4, 5};
    std::memcpy(g_extensionOrders.image, order, 5);
    RegisterLayerTreePayload();
    std::vector<uint32_t> out;
    if (CreateObjectTrees() == 0 && g_layerRoots.windowRoots[0]) {
        struct Part {
            const char* path;
            const char* image;
            int64_t key, x, y;
        } parts[] = {{"W0/bg", "bg1", 2, 0, 0},
                     {"W0/evening", "bg2", 3, 0, 0},
                     {"W0/chara", "chara", 10, CHARA_X, CHARA_Y},
                     {"W0/msgbox", "msgbox", 20, BOX_X, BOX_Y},
                     {"W0/msgtext", "msgtext", 21, TEXT_X, TEXT_Y}};
        for (const Part& part : parts) {
            if (!withText && std::strcmp(part.image, "msgtext") == 0) continue;
            ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), part.path, 0, part.key);
            Layer* l = CreateLayerPayload(node);
            EXPECT_EQ(LoadLayerImage(l, part.image), 0) << part.image;
            l->x = part.x;
            l->y = part.y;
            if (std::strcmp(part.image, "msgtext") == 0) TypeLastPage(node);
            MarkDirty(node);
        }
        ComposeWindowRoot(g_layerRoots.windowRoots[0], 1, nullptr);
        Layer* root = NodeLayer(g_layerRoots.windowRoots[0]);
        for (int32_t i = 0; i < root->width * root->height; i++) out.push_back(GetU32LE(root->pixels + 4 * i));
    }
    FreeObjectTrees();
    g_imageCallouts = savedCallouts;
    g_gameWindows.list[0] = saved;
    return out;
}

bool InsideRect(int x, int y, int64_t left, int64_t top, int64_t width, int64_t height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

bool NearColour(uint32_t bgra, uint32_t rgb, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(bgra >> shift & 0xFF) - int(rgb >> shift & 0xFF)) > tolerance) return false;
    return true;
}

// The opening clip (one second of movieclip's first colour with its 441 Hz tone) fills the
// window from the demo's first frame on: its play command opens it (waiting for the movie module
// that start-up began loading) before the frame goes on, so no picture of the game comes
// before it. Its whole soundtrack then plays before the scene's music starts.
TEST_F(DemoTest, OpensWithItsClipOverTheWholeWindowBeforeTheScene) {
    ASSERT_TRUE(fs::exists(game / "movie" / "opening.mpg")) << "the demo's opening clip is not built";
    constexpr uint32_t CLIP_RED = 0xD02020;
    const std::string firstShot = base + "/first.png", during = base + "/during.png", wav = base + "/sound.wav";
    ASSERT_EQ(RunDemo(firstShot, 1), 0);
    // What the run said (a movie that did not open says why) goes with any failure below.
    std::string said;
    {
        std::ifstream err(base + "/stderr.txt");
        said.assign(std::istreambuf_iterator<char>(err), {});
    }
    PngPicture picture;
    ASSERT_TRUE(ReadPng(firstShot, &picture));
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}})
        EXPECT_TRUE(NearColour(picture.Bgra(x, y), CLIP_RED, 12))
            << x << "," << y << " " << std::hex << picture.Bgra(x, y) << "; the run said: " << said;

    constexpr size_t AFTER_TONE = 44100 + 4410;  // the clip's second, and its codec's tail
    auto leftSamples = [&] {
        std::ifstream in(wav, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> left;
        for (size_t i = 44; i + 4 <= bytes.size(); i += 4) left.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
        return left;
    };
    auto firstSound = [](const std::vector<int16_t>& left) {
        size_t first = 0;
        while (first < left.size() && left[first] == 0) ++first;
        return first;
    };
    // While the clip plays, in the run's second frame however late it comes (a picture the movie
    // puts on show stays there for a frame at least): the clip's sound is being mixed, and the
    // picture the run leaves is the clip's.
    ASSERT_EQ(RunDemo(during, 2, wav), 0);
    const std::vector<int16_t> heard = leftSamples();
    EXPECT_LT(firstSound(heard), heard.size()) << "none of the clip's sound was mixed";
    ASSERT_TRUE(ReadPng(during, &picture));
    ASSERT_EQ(picture.width, 640);
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}, {100, 400}})
        EXPECT_TRUE(NearColour(picture.Bgra(x, y), CLIP_RED, 12)) << x << "," << y << " " << std::hex << picture.Bgra(x, y);

    // What was mixed starts with the clip's pure tone for its whole second, and the scene's
    // music follows it. The run is ended once the capture holds the music, however long the
    // engine took to get there (the mix follows the clock, the script follows its frames).
    // A tenth of a second of sound somewhere after the tone: the music has begun.
    auto musicStart = [&](const std::vector<int16_t>& left) -> size_t {
        const size_t first = firstSound(left);
        for (size_t at = first + AFTER_TONE; at + 4410 <= left.size(); at += 4410) {
            double level = 0;
            for (size_t i = at; i < at + 4410; ++i) level += std::abs(left[i]);
            if (level / 4410 > 100.0) return at;
        }
        return 0;
    };
    fs::remove(wav);  // the capture is the new run's alone
    {
        ChildProcess engine(StartDemo(base + "/after.png", 0, wav));
        ASSERT_GT(engine.Id(), 0);
        ASSERT_TRUE(WaitUntil([&] { return musicStart(leftSamples()) != 0 || engine.Ended(); }, 120))
            << "no music after the clip";
        ASSERT_FALSE(engine.Ended()) << "the demo ended before its music was heard";
        kill(engine.Id(), SIGTERM);
        ASSERT_EQ(engine.Wait(60), 0);
    }
    std::ifstream in(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 44u);
    ByteReader r(bytes.data(), bytes.size());
    r.Seek(40);
    const uint32_t data = r.U32();
    ASSERT_EQ(data, bytes.size() - 44);
    const std::vector<int16_t> left = leftSamples();
    const size_t first = firstSound(left);
    const size_t from = first + 2205, to = first + 41895;  // 0.05 s to 0.95 s into the tone
    ASSERT_LT(first + AFTER_TONE, left.size()) << "the run mixed less than the clip";
    int crossings = 0;
    double square = 0;
    for (size_t i = from; i < to; ++i) {
        if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
        square += double(left[i]) * left[i];
    }
    EXPECT_NEAR(crossings, 2 * 441 * 0.9, 8) << "a 441 Hz tone alone";
    EXPECT_NEAR(std::sqrt(square / double(to - from)), 8000 / std::sqrt(2.0), 8000 / std::sqrt(2.0) * 0.08);
    EXPECT_NE(musicStart(left), 0u) << "the music follows the clip";
}

TEST_F(DemoTest, RunsHeadlessToItsEndAndLeavesTheFinalScene) {
    ASSERT_TRUE(fs::exists(game / "data.qpf")) << "the demo game is not built: " << game;
    const std::string shot = base + "/final.png";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunDemo(shot), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // About 10 s of frames at 60 a second: the opening clip, the animation, the typing, the page
    // wait and the four-second wait ran in full.
    EXPECT_GT(seconds, 8.0);

    PngPicture picture;
    ASSERT_TRUE(ReadPng(shot, &picture));
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);

    // Key pixels straight from the pictures the demo packs, outside the message window.
    PngPicture evening, chara, box;
    ASSERT_TRUE(ReadPng((stage / "bg2.png").string(), &evening));
    ASSERT_TRUE(ReadPng((stage / "chara.png").string(), &chara));
    ASSERT_TRUE(ReadPng((stage / "msgbox.png").string(), &box));
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {10, 470}, {470, 300}, {100, 200}, {630, 340}})
        EXPECT_EQ(picture.Bgra(x, y) & 0xFFFFFF, evening.Bgra(x, y) & 0xFFFFFF) << x << "," << y;
    for (auto [x, y] : {std::pair{60, 40}, {48, 36}, {40, 100}})
        EXPECT_EQ(picture.Bgra(int(CHARA_X) + x, int(CHARA_Y) + y) & 0xFFFFFF, chara.Bgra(x, y) & 0xFFFFFF) << x << "," << y;
    // Beside the figure's head its transparent surround shows the evening.
    EXPECT_EQ(picture.Bgra(int(CHARA_X) + 2, int(CHARA_Y) + 2) & 0xFFFFFF,
              evening.Bgra(int(CHARA_X) + 2, int(CHARA_Y) + 2) & 0xFFFFFF);

    // The message window is half transparent: inside it, away from the text, the evening shows
    // through darkened and tinted blue; its cut corner shows the evening untouched.
    for (auto [x, y] : {std::pair{600, 460}, {30, 455}, {300, 466}}) {
        const uint32_t seen = picture.Bgra(x, y), under = evening.Bgra(x, y);
        const uint32_t tint = box.Bgra(x - int(BOX_X), y - int(BOX_Y));
        ASSERT_GT(tint >> 24, 100u) << x << "," << y;
        ASSERT_LT(tint >> 24, 255u) << x << "," << y;
        EXPECT_LT((seen >> 16 & 0xFF), (under >> 16 & 0xFF)) << x << "," << y;  // less red
        EXPECT_NE(seen & 0xFFFFFF, 0u) << x << "," << y;
    }
    EXPECT_EQ(picture.Bgra(int(BOX_X), int(BOX_Y)) & 0xFFFFFF, evening.Bgra(int(BOX_X), int(BOX_Y)) & 0xFFFFFF);

    // The whole picture against the scene composed here.
    std::vector<uint32_t> expected = ComposeFinalScene(stage, true);
    std::vector<uint32_t> withoutText = ComposeFinalScene(stage, false);
    ASSERT_EQ(expected.size(), size_t(640 * 480));
    ASSERT_EQ(withoutText.size(), size_t(640 * 480));
    size_t differing = 0, textPixels = 0, nameInk = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const uint32_t seen = picture.Bgra(x, y) & 0xFFFFFF;
            if (seen != (expected[size_t(y) * 640 + size_t(x)] & 0xFFFFFF)) differing++;
            if (seen == (withoutText[size_t(y) * 640 + size_t(x)] & 0xFFFFFF)) continue;
            // Text changes the picture only inside the text layer.
            EXPECT_TRUE(InsideRect(x, y, TEXT_X, TEXT_Y, TEXT_WIDTH, TEXT_HEIGHT)) << x << "," << y;
            textPixels++;
            // The name on the first line is warm yellow: much more red than blue.
            if (y < TEXT_Y + 24 && (seen >> 16 & 0xFF) > (seen & 0xFF) + 60) nameInk++;
        }
    EXPECT_EQ(differing, 0u);
    // Four lines of text ink a good part of the window; the name is drawn in its own colour.
    EXPECT_GT(textPixels, 4000u);
    EXPECT_GT(nameInk, 40u);
}

}  // namespace
