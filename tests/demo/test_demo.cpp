// The demo game end to end: the built engine runs the built demo game folder headless, ends by
// itself after its animation and its two message pages, and the picture it leaves
// (QUAVEN_SCREENSHOT) matches the final scene composed here from the same pictures with the
// engine's own compositor, the last page typed into the message window by the message output.
// On a real X server under a window manager (openbox) the demo's window is an ordinary one:
// decorated, in the taskbar, resizable, as its project line asks, read from the X properties of
// the window beside those of games made with the other window styles.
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
#include <memory>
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
#include "tests/test_window_manager.h"
#include "platform/text_codec.h"
#include "base/object_tree.h"
#include "text/font_slots.h"
#include "text/message_commands.h"
#include "text/message_output.h"
#include "text/text_state.h"
#include "tests/test_game_pack.h"
#include "tests/test_xvfb_util.h"

// Last: Xlib's macros (None, Status, Bool) would rename words in the engine's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
        // A game runs once per user: each test runs a copy of the demo of its own, so that the
        // tests running at once are not taken for second starts of one game.
        if (fs::exists(game)) {
            fs::copy(game, base + "/game", fs::copy_options::recursive);
            game = base + "/game";
        }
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
    DeferFontList();  // as start-up; the first character lists the fonts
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

// ---- The window under a window manager -------------------------------------------------------

// What a window manager and a taskbar read of a client window.
struct WindowLook {
    bool decorationsRemoved = false;  // a Motif hint asks for no decorations
    bool skipsTaskbar = false;        // _NET_WM_STATE holds _NET_WM_STATE_SKIP_TASKBAR
    bool resizable = false;           // WM_NORMAL_HINTS: a smallest size below the largest
    bool titleBar = false;            // the window manager's frame above the client is more than a border
    int width = 0, height = 0;        // the client area
    bool operator==(const WindowLook&) const = default;
};

std::string Describe(const WindowLook& l) {
    return std::string("decorations removed ") + (l.decorationsRemoved ? "yes" : "no") + ", skips taskbar " +
           (l.skipsTaskbar ? "yes" : "no") + ", resizable " + (l.resizable ? "yes" : "no") + ", title bar " +
           (l.titleBar ? "yes" : "no") + ", client " + std::to_string(l.width) + "x" + std::to_string(l.height);
}

// A property of 32-bit items (longs to Xlib); empty when the window has none.
std::vector<long> LongProperty(Display* x, Window w, const char* name, Atom type) {
    Atom gotType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 64, False, type, &gotType, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// The managed client window of that title (the window manager's client list), or 0.
Window ManagedWindow(Display* x, const std::string& title) {
    for (long id : LongProperty(x, DefaultRootWindow(x), "_NET_CLIENT_LIST", XA_WINDOW)) {
        char* name = nullptr;
        const bool same = XFetchName(x, Window(id), &name) && name && title == name;
        if (name) XFree(name);
        if (same) return Window(id);
    }
    return 0;
}

WindowLook LookOf(Display* x, Window w) {
    WindowLook l;
    const std::vector<long> motif = LongProperty(x, w, "_MOTIF_WM_HINTS", AnyPropertyType);
    constexpr long MOTIF_DECORATIONS = 2;  // flags bit: the decorations field is given
    l.decorationsRemoved = motif.size() >= 3 && (motif[0] & MOTIF_DECORATIONS) && motif[2] == 0;
    const Atom skip = XInternAtom(x, "_NET_WM_STATE_SKIP_TASKBAR", False);
    for (long state : LongProperty(x, w, "_NET_WM_STATE", XA_ATOM)) l.skipsTaskbar = l.skipsTaskbar || Atom(state) == skip;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(x, w, &hints, &supplied))
        l.resizable = !((hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                        hints.min_height == hints.max_height);
    const std::vector<long> extents = LongProperty(x, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    constexpr long BORDER_MOST = 8;  // a border alone is a few pixels; a title bar holds a line of text
    l.titleBar = extents.size() == 4 && extents[2] > BORDER_MOST;
    XWindowAttributes a{};
    if (XGetWindowAttributes(x, w, &a)) l.width = a.width, l.height = a.height;
    return l;
}

// The demo, and games that differ from it only in their window style, each run on one display
// under openbox; the window each opens is read back until it looks as its project line asks.
TEST_F(DemoTest, OpensAnOrdinaryWindowUnderAWindowManager) {
    ASSERT_TRUE(fs::exists(game / "data.qpf")) << "the demo game is not built: " << game;
    for (const char* tool : {"Xvfb", "openbox"}) ASSERT_TRUE(HaveCommand(tool)) << tool << " is missing";
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.Start("1024x768x24", base + "/xvfb.log", &error)) << error;
    Display* x = XOpenDisplay(display.Name().c_str());
    ASSERT_NE(x, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closeX(x, XCloseDisplay);
    // The engine's windows come and go while the test reads them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ChildProcess windowManager(
        StartInBackground(display.Env() + "HOME='" + base + "' exec openbox --sm-disable", base + "/openbox.log"));
    ASSERT_TRUE(AwaitWindowManager(display)) << ReadText(base + "/openbox.log");

    // Games with the other styles: frameless and out of the taskbar (the default), and a
    // captioned tool window; both of a fixed size.
    auto styledGame = [&](const std::string& name, const std::string& keys) {
        const std::string folder = base + "/" + name;
        std::string error;
        EXPECT_TRUE(WriteAssembledProject("project width=320, height=240, title=\"" + name + "\", visible=1" + keys +
                                              "\nSYSTEM_START:\nloop\nwait frames=1\nendloop\n",
                                          folder + "/project", &error))
            << error;
        EXPECT_TRUE(PackFolder(folder + "/project", folder + "/game/data.qpf"));
        return folder + "/game";
    };
    fs::create_directories(base + "/frameless/game");
    fs::create_directories(base + "/tool/game");
    struct Case {
        std::string folder, title;
        WindowLook expected;
    } cases[] = {
        {game.string(), "quaven demo", {false, false, true, true, 640, 480}},
        {styledGame("frameless", ""), "frameless", {true, true, false, false, 320, 240}},
        {styledGame("tool", ", windowstyle=2"), "tool", {false, true, false, true, 320, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ChildProcess engine(StartInBackground(
            display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + c.folder + "' XDG_RUNTIME_DIR='" + base +
                "/run' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 exec '" + QUAVEN_BINARY + "'",
            base + "/engine.err"));
        ASSERT_GT(engine.Id(), 0);
        WindowLook seen;
        auto matches = [&] {
            const Window w = ManagedWindow(x, c.title);
            if (!w) return false;
            seen = LookOf(x, w);
            return seen == c.expected;
        };
        EXPECT_TRUE(WaitUntil([&] { return matches() || engine.Ended(); }, 60) && !engine.Ended())
            << "seen: " << Describe(seen) << "; the engine said: " << ReadText(base + "/engine.err");
        kill(engine.Id(), SIGTERM);
        EXPECT_EQ(engine.Wait(60), 0) << ReadText(base + "/engine.err");
    }
}

}  // namespace
