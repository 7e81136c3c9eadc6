// Presentation through the headless platform: the window's kept picture after composing a
// known scene, unscaled and scaled, partial presents that send only the changed part, repaints
// and the black frame of a hidden root.
#include "core/display.h"
#include "tests/test_layer_scene.h"

#include "base/engine_settings.h"
#include "engine/startup.h"
#include "core/window_fit.h"
#include "image/pixels/cpu_features.h"
#include "image/image_buffer.h"
#include "image/pixels/scaler.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "engine/frame.h"
#include "engine/window_present.h"
#include "core/full_screen.h"

namespace {

class Present : public LayerScene {
protected:
    PlatformWindow handle_ = 0;

    void Open(int32_t logicalW, int32_t logicalH, int32_t clientW, int32_t clientH) {
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        SetUpScene(logicalW, logicalH);
        handle_ = PlatformCreateWindow("present", 0, 0, clientW, clientH, 0, false);
        ASSERT_NE(handle_, 0);
        window_.handle = handle_;
        ResetDisplayState();
        g_display.clientWidth = g_display.gameAreaWidth = clientW;
        g_display.clientHeight = g_display.gameAreaHeight = clientH;
        ASSERT_EQ(AllocScreenBuffer(clientW, clientH), 0);
        InvalidatePresentedPictures();
    }
    void TearDown() override {
        if (handle_) PlatformDestroyWindow(handle_);
        PlatformStop();
        LayerScene::TearDown();
    }
    // One frame as the frame step runs it.
    void FrameAndPresent() {
        CommitLayerChanges(TreeRoot(TREE_LAYERS)->firstChild);
        ASSERT_EQ(ComposeGameWindow(0), 0);
        ASSERT_EQ(PresentWindowLayer(0), 0);
        ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
    }
    const uint8_t* Picture(int32_t* w, int32_t* h) { return PlatformGetWindowPicture(handle_, w, h); }
    // The window's pixel (x, y) against a BGRA source pixel (colour only: windows are opaque).
    static bool SameColour(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 3) == 0; }
};

TEST_F(Present, UnscaledFrameShowsTheComposedRoot) {
    Open(48, 32, 48, 32);
    AddLayer("W0/bg", 0, 0, 48, 32, 0, false, 1);
    AddLayer("W0/sp", 10, 5, 20, 12, 1, false, 2, true);
    FrameAndPresent();
    EXPECT_EQ(window_.pictureShown, 1);
    int32_t w, h;
    const uint8_t* pic = Picture(&w, &h);
    ASSERT_EQ(w, 48);
    ASSERT_EQ(h, 32);
    Layer* root = RootLayer();
    for (int i = 0; i < 48 * 32; i++) ASSERT_TRUE(SameColour(pic + 4 * i, root->pixels + 4 * i)) << i;
    EXPECT_EQ(pic[3], 0xFF);
}

TEST_F(Present, PartialChangeSendsOnlyTheChangedPart) {
    Open(48, 32, 48, 32);
    AddLayer("W0/bg", 0, 0, 48, 32, 0, false, 1);
    Layer* small = AddLayer("W0/small", 6, 7, 5, 4, 1, false, 3);
    FrameAndPresent();
    PlatformClearWindow(handle_, 0xFF0000FFu);  // paint the window blue behind our back
    Fill(small, 77);
    MarkDirty(Find("W0/small", 0));
    FrameAndPresent();
    int32_t w, h;
    const uint8_t* pic = Picture(&w, &h);
    Layer* root = RootLayer();
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 48; x++) {
            const uint8_t* p = pic + 4 * (y * 48 + x);
            bool inside = x >= 6 && x < 11 && y >= 7 && y < 11;
            if (inside) ASSERT_TRUE(SameColour(p, root->pixels + 4 * (y * 48 + x))) << x << "," << y;
            else ASSERT_TRUE(p[0] == 0xFF && p[1] == 0 && p[2] == 0) << "outside the change at " << x << "," << y;
        }
    }
    // A repaint sends the whole picture.
    RedrawWindowLayer(0);
    pic = Picture(&w, &h);
    for (int i = 0; i < 48 * 32; i++) ASSERT_TRUE(SameColour(pic + 4 * i, root->pixels + 4 * i)) << i;
}

TEST_F(Present, NearestScaledFrame) {
    Open(24, 16, 48, 32);
    g_userSettings.useBilinearScaling = 0;
    AddLayer("W0/bg", 0, 0, 24, 16, 0, false, 4);
    FrameAndPresent();
    int32_t w, h;
    const uint8_t* pic = Picture(&w, &h);
    Layer* root = RootLayer();
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 48; x++)
            ASSERT_TRUE(SameColour(pic + 4 * (y * 48 + x), root->pixels + 4 * ((y / 2) * 24 + x / 2))) << x << "," << y;
    // A partial change rescales; the window then equals a whole rescale of the new picture.
    PlatformClearWindow(handle_, 0xFF00FF00u);
    Layer* sp = AddLayer("W0/sp", 3, 3, 4, 4, 1, false, 9);
    (void)sp;
    FrameAndPresent();
    pic = Picture(&w, &h);
    for (int y = 6; y < 14; y++)
        for (int x = 6; x < 14; x++)
            ASSERT_TRUE(SameColour(pic + 4 * (y * 48 + x), root->pixels + 4 * ((y / 2) * 24 + x / 2))) << x << "," << y;
    EXPECT_EQ(pic[4 * (31 * 48 + 47) + 1], 0xFF);  // far from the change: not sent again
    g_userSettings.useBilinearScaling = 1;
}

TEST_F(Present, BilinearScaledFrameMatchesTheScaler) {
    Open(24, 16, 36, 24);
    g_userSettings.useBilinearScaling = 1;
    AddLayer("W0/bg", 0, 0, 24, 16, 0, false, 5);
    FrameAndPresent();
    ImageBuffer expected;
    ASSERT_TRUE(expected.Allocate(36, 24));
    ScaleBilinearThreaded(expected.pixels, RootLayer()->pixels, 0, 0, 2300, 1500, 24, 16, 3600, 2400);
    ImageBuffer single;
    ASSERT_TRUE(single.Allocate(36, 24));
    ScaleBilinear(single.pixels, RootLayer()->pixels, 0, 0, 2300, 1500, 24, 16, 3600, 2400);
    bool threaded = g_cpuFeatures.sse && g_userSettings.allowSse;
    const ImageBuffer& want = threaded ? expected : single;
    int32_t w, h;
    const uint8_t* pic = Picture(&w, &h);
    for (int i = 0; i < 36 * 24; i++) ASSERT_TRUE(SameColour(pic + 4 * i, want.pixels + 4 * i)) << i;
}

// A partial change of a scaled window scales again only the pixels that read the change and
// sends only them: the screen buffer then equals a scale of the whole new picture byte for
// byte, and the window shows it, for each scaler the window may use.
TEST_F(Present, PartialChangeOfAScaledWindowEqualsAWholeScale) {
    struct Mode {
        const char* name;
        uint8_t bilinear, sse, allowSse;
    };
    const Mode modes[] = {{"nearest", 0, 1, 1}, {"bilinear", 1, 0, 0}, {"bilinear on workers", 1, 1, 1}};
    bool sse = g_cpuFeatures.sse;
    uint8_t allowSse = g_userSettings.allowSse, bilinear = g_userSettings.useBilinearScaling;
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        Open(40, 30, 67, 49);
        g_userSettings.useBilinearScaling = m.bilinear;
        g_cpuFeatures.sse = m.sse;
        g_userSettings.allowSse = m.allowSse;
        AddLayer("W0/bg", 0, 0, 40, 30, 0, false, 11);
        Layer* sp = AddLayer("W0/sp", 13, 9, 5, 4, 1, false, 12);
        FrameAndPresent();
        std::vector<uint8_t> before(g_display.screenBuffer, g_display.screenBuffer + 67 * 49 * 4);
        PlatformClearWindow(handle_, 0xFF00FF00u);  // paint the window green behind our back
        Fill(sp, 13);
        MarkDirty(Find("W0/sp", 0));
        FrameAndPresent();
        ImageBuffer whole;
        ASSERT_TRUE(whole.Allocate(67, 49));
        Layer* root = RootLayer();
        if (m.bilinear == 0) ScaleNearest(whole.pixels, root->pixels, 0, 0, 39, 29, 40, 30, 67, 49);
        else if (m.sse) ScaleBilinearThreaded(whole.pixels, root->pixels, 0, 0, 3900, 2900, 40, 30, 6700, 4900);
        else ScaleBilinear(whole.pixels, root->pixels, 0, 0, 3900, 2900, 40, 30, 6700, 4900);
        ASSERT_EQ(0, std::memcmp(g_display.screenBuffer, whole.pixels, 67 * 49 * 4));
        int32_t w, h;
        const uint8_t* pic = Picture(&w, &h);
        ASSERT_EQ(w, 67);
        int32_t sent = 0;
        for (int i = 0; i < 67 * 49; i++) {
            const uint8_t* p = pic + 4 * i;
            bool untouched = p[0] == 0 && p[1] == 0xFF && p[2] == 0;
            if (untouched) {
                ASSERT_EQ(0, std::memcmp(before.data() + 4 * i, whole.pixels + 4 * i, 4)) << "not sent: " << i;
            } else {
                ASSERT_TRUE(SameColour(p, whole.pixels + 4 * i)) << i;
            }
            sent += untouched ? 0 : 1;
        }
        // The 5 x 4 change, scaled by 1.7 and grown by the footprint, is a small part.
        EXPECT_GT(sent, 0);
        EXPECT_LT(sent, 67 * 49 / 10);
        if (&m != &modes[2]) {  // the next mode starts from a new scene; the last one is torn down by the fixture
            PlatformDestroyWindow(handle_);
            handle_ = 0;
            PlatformStop();
            LayerScene::TearDown();
        }
    }
    g_cpuFeatures.sse = sse;
    g_userSettings.allowSse = allowSse;
    g_userSettings.useBilinearScaling = bilinear;
}

TEST_F(Present, HiddenRootPaintsBlackOnce) {
    Open(16, 16, 16, 16);
    AddLayer("W0/bg", 0, 0, 16, 16, 0, false, 6);
    FrameAndPresent();
    RootLayer()->visible = 0;
    FrameAndPresent();
    EXPECT_EQ(window_.pictureShown, 0);
    int32_t w, h;
    const uint8_t* pic = Picture(&w, &h);
    for (int i = 0; i < 16 * 16; i++) ASSERT_EQ(pic[4 * i] | pic[4 * i + 1] | pic[4 * i + 2], 0);
    // Nothing more until shown and changed again.
    PlatformClearWindow(handle_, 0xFFFFFFFFu);
    FrameAndPresent();
    pic = Picture(&w, &h);
    EXPECT_EQ(pic[0], 0xFF);
}

TEST_F(Present, EmptyPresentRectanglePresentsNothing) {
    Open(16, 16, 16, 16);
    AddLayer("W0/bg", 0, 0, 16, 16, 0, false, 6);
    FrameAndPresent();
    PlatformClearWindow(handle_, 0xFFFFFFFFu);
    RootLayer()->changed = 1;  // changed, but nothing to present
    ASSERT_EQ(PresentWindowLayer(0), 0);
    int32_t w, h;
    EXPECT_EQ(Picture(&w, &h)[0], 0xFF);
}

}  // namespace
