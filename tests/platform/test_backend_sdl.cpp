// The SDL2 backend on SDL's off-screen video driver: windows, presentation onto the window
// surface, the event pump and joysticks (a virtual pad of SDL's own), without a display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/events.h"
#include "platform/joystick.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace {

struct SdlTest : ::testing::Test {
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // SDL always carries its dummy video driver; failing to start it is a fault.
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_SDL), PLATFORM_BACKEND_SDL) << "SDL's dummy video driver did not start";
    }
    void TearDown() override {
        PlatformStop();
        unsetenv("SDL_VIDEODRIVER");
    }
};

TEST_F(SdlTest, WindowPresentsAndKeepsItsPicture) {
    PlatformWindow w = PlatformCreateWindow("\x83\x65\x83\x58\x83\x67", 0, 0, 32, 16, PLATFORM_WINDOW_RESIZABLE, true);
    ASSERT_NE(w, 0);
    PlatformShowWindow(w);
    EXPECT_TRUE(PlatformIsWindowShown(w));
    std::vector<uint32_t> picture(32 * 16, 0xFF102030u);
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 32, 16, 32 * 4, 0, 0, nullptr);
    int32_t width, height;
    const uint8_t* p = PlatformGetWindowPicture(w, &width, &height);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(p[0], 0x30);
    EXPECT_EQ(p[2], 0x10);
    PlatformSetWindowTitle(w, "title");
    PlatformSetWindowClientSize(w, 40, 20);
    PlatformEvent e;
    for (int i = 0; i < 100 && PlatformPollEvent(&e); ++i) {
    }
    PlatformGetWindowClientSize(w, &width, &height);
    EXPECT_EQ(width, 40);
    int32_t x, y;
    EXPECT_TRUE(PlatformGetCursorInWindow(w, &x, &y));
    PlatformRaiseWindow(w);
    PlatformDestroyWindow(w);
    EXPECT_FALSE(PlatformWindowExists(w));
    // A tool window has no taskbar entry.
    PlatformWindow tool = PlatformCreateWindow("tool", 0, 0, 32, 16, PLATFORM_WINDOW_NO_TASKBAR, false);
    ASSERT_NE(tool, 0);
    EXPECT_NE(SDL_GetWindowFlags(static_cast<SDL_Window*>(PlatformRecordOf(tool)->native)) & SDL_WINDOW_SKIP_TASKBAR, 0u);
    PlatformDestroyWindow(tool);
}

// A present goes once, straight into the window surface; the window's picture (screenshots,
// the menu's repaint) is taken back out of the surface when read, also when a resize is about
// to replace that surface.
TEST_F(SdlTest, PresentGoesIntoTheSurfaceAndThePictureFollowsAcrossAResize) {
    PlatformWindow w = PlatformCreateWindow("direct", 0, 0, 32, 16, PLATFORM_WINDOW_RESIZABLE, true);
    ASSERT_NE(w, 0);
    PlatformShowWindow(w);
    auto pixel = [](uint32_t tag, int32_t x, int32_t y) { return (tag << 16) | static_cast<uint32_t>(y << 8 | x); };
    auto source = [&](uint32_t tag) {
        std::vector<uint32_t> p(32 * 16);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 32; ++x) p[static_cast<size_t>(y) * 32 + x] = pixel(tag, x, y);  // alpha 0 or tag
        return p;
    };
    std::vector<uint32_t> a = source(0x11), b = source(0x22), c = source(0x33), d = source(0x44);
    auto present = [&](const std::vector<uint32_t>& p, const PlatformRect* part) {
        PlatformPresent(w, reinterpret_cast<const uint8_t*>(p.data()), 32, 16, 32 * 4, 0, 0, part);
    };
    present(a, nullptr);
    const PlatformRect partB{4, 4, 8, 4}, partC{0, 0, 4, 4}, partD{20, 10, 6, 3};
    present(b, &partB);
    // What the window shows is in its surface, opaque.
    ASSERT_NE(PlatformRecordOf(w), nullptr);
    auto* native = static_cast<SDL_Window*>(PlatformRecordOf(w)->native);
    ASSERT_NE(native, nullptr);
    SDL_Surface* screen = SDL_GetWindowSurface(native);
    ASSERT_NE(screen, nullptr);
    auto shown = [&](int32_t x, int32_t y) {
        uint32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch + static_cast<size_t>(x) * 4, 4);
        return v & 0xFFFFFFu;
    };
    EXPECT_EQ(shown(5, 5), pixel(0x22, 5, 5) & 0xFFFFFFu);
    EXPECT_EQ(shown(0, 0), pixel(0x11, 0, 0) & 0xFFFFFFu);

    present(c, &partC);
    // The window system resizes the window: SDL replaces the surface at the next present, and
    // the picture left in the old one is taken back before that.
    SDL_SetWindowSize(native, 40, 20);
    present(d, &partD);
    PlatformEvent e;
    for (int i = 0; i < 100 && PlatformPollEvent(&e); ++i) {
    }
    int32_t width = 0, height = 0;
    const uint8_t* got = PlatformGetWindowPicture(w, &width, &height);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(width, 40);
    ASSERT_EQ(height, 20);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            auto in = [&](const PlatformRect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
            uint32_t want = x >= 32 || y >= 16 ? 0xFF000000u
                            : in(partD)        ? pixel(0x44, x, y) | 0xFF000000u
                            : in(partC)        ? pixel(0x33, x, y) | 0xFF000000u
                            : in(partB)        ? pixel(0x22, x, y) | 0xFF000000u
                                               : pixel(0x11, x, y) | 0xFF000000u;
            uint32_t have;
            std::memcpy(&have, got + (static_cast<size_t>(y) * 40 + x) * 4, 4);
            ASSERT_EQ(have, want) << "at " << x << ", " << y;
        }
    PlatformDestroyWindow(w);
}

// What SDL hands in reaches the engine in its form and within range: a dropped folder (found
// a folder on disk) and file in Shift-JIS with '\' separators, the folder ending in '\'; and
// positions, sizes and wheel turns at the ends of the 32-bit range held within the desktop.
TEST_F(SdlTest, DroppedPathsAndExtremeNumbersReachTheEngineInItsFormAndInRange) {
    PlatformWindow w = PlatformCreateWindow("drop", 0, 0, 32, 16, 0, false);
    ASSERT_NE(w, 0);
    PlatformShowWindow(w);
    PlatformEvent e;
    while (PlatformPollEvent(&e)) {
    }
    const uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(PlatformRecordOf(w)->native));
    char folderTemplate[] = "/tmp/quaven-drop-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    auto push = [](SDL_Event ev) { ASSERT_EQ(SDL_PushEvent(&ev), 1); };
    for (const std::string& path : {folder, folder + "/none.txt"}) {
        SDL_Event ev{};
        ev.type = SDL_DROPFILE;
        ev.drop.windowID = id;
        ev.drop.file = SDL_strdup(path.c_str());
        push(ev);
    }
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = id;
    motion.motion.x = INT32_MIN;
    motion.motion.y = INT32_MIN;
    push(motion);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.windowID = id;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = INT32_MAX;
    press.button.y = INT32_MAX;
    push(press);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = id;
    wheel.wheel.y = INT32_MIN;
    push(wheel);
    SDL_Event moved{};
    moved.type = SDL_WINDOWEVENT;
    moved.window.windowID = id;
    moved.window.event = SDL_WINDOWEVENT_MOVED;
    moved.window.data1 = INT32_MIN;
    moved.window.data2 = INT32_MAX;
    push(moved);
    SDL_Event sized = moved;
    sized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    sized.window.data1 = 40;
    sized.window.data2 = INT32_MIN;
    push(sized);

    std::vector<PlatformEvent> got;
    while (PlatformPollEvent(&e)) got.push_back(e);
    rmdir(folder.c_str());
    std::string types;
    for (const PlatformEvent& g : got) types += std::to_string(int(g.type)) + " ";
    ASSERT_EQ(got.size(), 7u) << types;
    std::string engineFolder = folder;
    std::replace(engineFolder.begin(), engineFolder.end(), '/', '\\');
    EXPECT_EQ(got[0].type, PLATFORM_EVENT_DROP_FILE);
    EXPECT_EQ(got[0].text, engineFolder + "\\");
    EXPECT_TRUE(got[0].directory);
    EXPECT_EQ(got[1].text, engineFolder + "\\none.txt");
    EXPECT_FALSE(got[1].directory);
    EXPECT_EQ(got[2].type, PLATFORM_EVENT_MOUSE_MOVE);
    EXPECT_EQ(got[2].x, -PLATFORM_MAX_DESKTOP_COORD);
    EXPECT_EQ(got[2].y, -PLATFORM_MAX_DESKTOP_COORD);
    EXPECT_EQ(got[3].type, PLATFORM_EVENT_MOUSE_DOWN);
    EXPECT_EQ(got[3].x, PLATFORM_MAX_DESKTOP_COORD);
    EXPECT_EQ(got[3].y, PLATFORM_MAX_DESKTOP_COORD);
    EXPECT_EQ(got[4].type, PLATFORM_EVENT_MOUSE_WHEEL);
    EXPECT_LT(got[4].wheel, 0);
    EXPECT_EQ(got[4].wheel % 120, 0);
    EXPECT_EQ(got[5].type, PLATFORM_EVENT_MOVED);
    EXPECT_EQ(got[5].x, -PLATFORM_MAX_DESKTOP_COORD);
    EXPECT_EQ(got[5].y, PLATFORM_MAX_DESKTOP_COORD);
    EXPECT_EQ(got[6].type, PLATFORM_EVENT_RESIZED);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(PlatformGetWindowClientSize(w, &width, &height));
    EXPECT_EQ(width, 32);  // a size below 1 is no size: the window keeps its own
    EXPECT_EQ(height, 16);
    PlatformDestroyWindow(w);
}

TEST_F(SdlTest, NoJoystickReadsReleasedAndTheDisplayHasASize) {
    PlatformJoystickState s;
    s.x = 0;
    s.buttons = 5;
    EXPECT_FALSE(PlatformReadJoystick(0, &s));
    EXPECT_EQ(s.x, 32767u);
    EXPECT_EQ(s.buttons, 0u);
    PlatformDisplayInfo d = PlatformGetDisplayInfo();
    EXPECT_GT(d.width, 0);
    EXPECT_GT(d.height, 0);
}

// Joysticks start after the first picture is on the window, not with the backend: a controller
// present at start joins its slot in the frame after the first one, as one plugged in later.
TEST_F(SdlTest, JoysticksStartAfterTheFirstPictureAndThenRead) {
    PlatformWindow w = PlatformCreateWindow("pad", 0, 0, 16, 16, 0, true);
    ASSERT_NE(w, 0);
    PlatformJoystickState s;
    EXPECT_FALSE(PlatformReadJoystick(0, &s));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the joystick scan is not part of the start";
    std::vector<uint32_t> picture(16 * 16, 0xFF000000u);
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 16, 16, 16 * 4, 0, 0, nullptr);
    EXPECT_FALSE(PlatformReadJoystick(0, &s));
    ASSERT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the first read after the first picture starts joysticks";

    // A virtual pad: stick pushed left, second button held. The dummy video driver's window
    // never has the focus, and SDL drops pad input of unfocused programs unless told otherwise.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    PlatformEvent e;
    bool joined = false;
    for (int i = 0; i < 100 && !(joined && s.buttons == 2u && s.x == 0u); ++i) {
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad, 0, i % 2 ? -32768 : -32767), 0);
        ASSERT_EQ(SDL_JoystickSetVirtualButton(pad, 1, SDL_PRESSED), 0);
        while (PlatformPollEvent(&e)) {
        }
        joined = PlatformReadJoystick(0, &s);
    }
    ASSERT_TRUE(joined) << "the pad joined slot 0";
    EXPECT_EQ(s.x, 0u);
    EXPECT_EQ(s.y, 32767u);
    EXPECT_EQ(s.buttons, 2u);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
    PlatformDestroyWindow(w);
}

}  // namespace
