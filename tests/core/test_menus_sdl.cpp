// Menus through the SDL2 backend on a real X server: a virtual display (Xvfb) shows a window
// with a menu bar strip above its picture and a popup drawn over it; the screen read back while
// the popup is open shows it, and keys pressed in the popup choose an item or cancel it.
// The drawing runs in a child run of this test program under xvfb-run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/menu.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_probes.h"
#include "platform/window.h"
#include "tests/test_wait.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t WIN_X = 40, WIN_Y = 40, WIN_W = 240, WIN_H = 160;

struct Shot {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
    bool Is(int x, int y, uint8_t r, uint8_t g, uint8_t b) const {
        if (x < 0 || y < 0 || uint32_t(x) >= w || uint32_t(y) >= h) return false;
        const uint8_t* p = At(x, y);
        return p[0] == r && p[1] == g && p[2] == b;
    }
};

bool TakeShot(const std::string& path, Shot* shot) {
    std::string cmd = "xwd -root -silent > '" + path + "'";
    return std::system(cmd.c_str()) == 0 && ReadXwd(path, &shot->w, &shot->h, &shot->rgb);
}

void Pump() {
    PlatformEvent e;
    while (PlatformPollEvent(&e)) {
    }
}

// Pumps the window's events (an exposed window repaints itself) until the screen shows what
// is asked or a deadline passes; the last dump stays in *shot.
template <class Shows>
bool PumpUntilShown(const std::string& path, Shot* shot, Shows shows) {
    return WaitUntil([&] {
        Pump();
        return TakeShot(path, shot) && shows(*shot);
    });
}

struct HookState {
    std::string path;
    Shot shot;
    bool taken = false;
    std::vector<uint16_t> keys;
};

void OnMenuShown(void* context) {
    HookState* s = static_cast<HookState*>(context);
    s->taken = TakeShot(s->path, &s->shot);
    for (uint16_t key : s->keys) PlatformMenuPressKey(key);
}

PlatformMenuItem Item(const char* caption, int32_t id, bool enabled = true) {
    PlatformMenuItem m;
    m.caption = caption;
    m.id = id;
    m.enabled = enabled;
    return m;
}

// The child: runs only under xvfb-run, started by the test below. Disabled so that the suite's
// own listing never runs it outside that X server.
TEST(MenuSdlChild, DISABLED_PopupAndBarOnTheScreen) {
    const char* out = std::getenv("QUAVEN_MENU_SDL_CHILD");
    ASSERT_NE(out, nullptr) << "runs as the child of MenuSdl.PopupAndBarOnTheScreen";
    ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_SDL), PLATFORM_BACKEND_SDL);
    PlatformWindow window = PlatformCreateWindow("menus", WIN_X, WIN_Y, WIN_W, WIN_H, 0, false);
    ASSERT_NE(window, 0);
    PlatformShowWindow(window);
    std::vector<uint8_t> green(static_cast<size_t>(WIN_W) * WIN_H * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i] = 40, green[i + 1] = 200, green[i + 2] = 20, green[i + 3] = 255;
    PlatformPresent(window, green.data(), WIN_W, WIN_H, WIN_W * 4, 0, 0, nullptr);

    PlatformMenuItem game = Item("Game", 0);
    game.children = {Item("Save", 11)};
    PlatformSetWindowMenuBar(window, {game, Item("Help", 12)});
    PlatformPresent(window, green.data(), WIN_W, WIN_H, WIN_W * 4, 0, 0, nullptr);
    int32_t cw = 0, ch = 0;
    ASSERT_TRUE(PlatformGetWindowClientSize(window, &cw, &ch));
    EXPECT_EQ(cw, WIN_W);
    EXPECT_EQ(ch, WIN_H);
    int32_t wx = 0, wy = 0;
    std::string base = std::string(out);
    Shot before;
    // The client (green) starts below the strip; the strip is the menu face.
    EXPECT_TRUE(PumpUntilShown(base + "-before.xwd", &before, [&](const Shot& s) {
        return PlatformGetWindowPosition(window, &wx, &wy) && s.Is(wx + 10, wy + 10, 20, 200, 40) &&
               s.Is(wx + WIN_W - 3, wy - PLATFORM_MENU_BAR_HEIGHT + 4, 0xF0, 0xF0, 0xF0);
    }));
    EXPECT_TRUE(before.Is(wx + 10, wy + 10, 20, 200, 40));
    EXPECT_TRUE(before.Is(wx + WIN_W - 3, wy - PLATFORM_MENU_BAR_HEIGHT + 4, 0xF0, 0xF0, 0xF0));
    EXPECT_FALSE(before.Is(wx + 10, wy - 5, 20, 200, 40));

    // Down, down, return: the first row, then past the separator and the disabled row.
    std::vector<PlatformMenuItem> items = {Item("&Alpha", 101), Item("", 0), Item("Beta", 102, false),
                                           Item("Gamma\tCtrl+G", 103), Item("Delta", 104)};
    items[1].separator = true;
    HookState hook{base + "-popup.xwd", {}, false, {PKEY_DOWN, PKEY_DOWN, PKEY_RETURN}};
    PlatformSetMenuShownHook(OnMenuShown, &hook);
    EXPECT_EQ(PlatformTrackPopupMenu(window, items, 20, 30), 103);
    ASSERT_TRUE(hook.taken);
    // The popup lies over the picture at the asked place: its face where the game was green.
    const int px = wx + 20, py = wy + 30;
    EXPECT_TRUE(before.Is(px + 60, py + 6, 20, 200, 40));
    EXPECT_TRUE(hook.shot.Is(px + 60, py + 6, 0xF0, 0xF0, 0xF0));
    EXPECT_TRUE(hook.shot.Is(px, py, 0x80, 0x80, 0x80));  // its frame
    bool ink = false;
    for (int y = py + 2; y < py + 22; ++y)
        for (int x = px + 2; x < px + 60; ++x)
            if (hook.shot.At(x, y)[0] < 0x40) ink = true;
    EXPECT_TRUE(ink) << "the first row's caption";

    // Escape cancels.
    HookState cancel{base + "-cancel.xwd", {}, false, {PKEY_DOWN, PKEY_ESCAPE}};
    PlatformSetMenuShownHook(OnMenuShown, &cancel);
    EXPECT_EQ(PlatformTrackPopupMenu(window, items, 20, 30), 0);
    EXPECT_TRUE(cancel.taken);
    PlatformSetWindowMenuBar(window, {});
    Pump();
    PlatformDestroyWindow(window);
    PlatformStop();
    if (!HasFailure()) std::ofstream(base + "-ran") << "ran";
}

TEST(MenuSdl, PopupAndBarOnTheScreen) {
    std::string base = std::string(QUAVEN_TEST_TMP) + "/menu-sdl-" + std::to_string(getpid());
    fs::remove_all(base);
    fs::create_directories(base);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // Leak checking is off for the child: the X client libraries keep allocations for the life
    // of the process.
    std::string run = "timeout 60 xvfb-run -a -s '-screen 0 640x480x24 -wr' env QUAVEN_MENU_SDL_CHILD='" + base +
                      "/shot' XDG_RUNTIME_DIR='" + base + "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" +
                      self + "' --gtest_also_run_disabled_tests --gtest_filter=MenuSdlChild.DISABLED_PopupAndBarOnTheScreen > '" + base + "/child.txt' 2>&1";
    int status = std::system(run.c_str());
    std::ifstream log(base + "/child.txt");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << text;
    EXPECT_TRUE(fs::exists(base + "/shot-ran")) << text;
    fs::remove_all(base);
}

}  // namespace
