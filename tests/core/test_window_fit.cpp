// Window sizing and picture fit: the resize that snaps to the aspect, tracking limits, and the
// picture size for each fit setting, the desktop clamp and the screen buffer size rule.
#include <gtest/gtest.h>

#include "core/display.h"
#include "base/engine_state.h"
#include "base/engine_settings.h"
#include "engine/startup.h"
#include "core/window_fit.h"
#include "image/image_buffer.h"
#include "core/full_screen.h"

namespace {

TEST(WindowFit, TrackingLimitsForLandscapeAndPortrait) {
    TrackingLimits t = ComputeTrackingLimits(800, 600, 1920, 1080, 16, 39);
    ASSERT_TRUE(t.valid);
    EXPECT_EQ(t.minHeight, 39 + 150);
    EXPECT_EQ(t.minWidth, 16 + 200);
    EXPECT_EQ(t.maxHeight, 39 + 1080);
    EXPECT_EQ(t.maxWidth, 16 + 1440);
    // Portrait: the maximum height equals the fitted width.
    TrackingLimits p = ComputeTrackingLimits(600, 800, 1920, 1080, 0, 0);
    EXPECT_EQ(p.maxHeight, 810);  // fitted 810 x 1080, the smaller side 810
    EXPECT_FALSE(ComputeTrackingLimits(800, 600, 1920, 1080, -1, 0).valid);
    // Sizes of the aspect are whole: 768 high at 4:3 is 1024 wide, not 1023.
    TrackingLimits exact = ComputeTrackingLimits(640, 480, 1024, 768, 0, 0);
    EXPECT_EQ(exact.maxWidth, 1024);
    EXPECT_EQ(exact.maxHeight, 768);
    EXPECT_EQ(exact.minWidth, 160);
    EXPECT_EQ(exact.minHeight, 120);
}

TEST(WindowFit, PictureFitInEachMode) {
    // Fit inside a wide target: fitted to the height.
    PictureFit f = ComputePictureFit(1, false, true, 800, 600, 1920, 1080, 1920, 1080);
    EXPECT_EQ(f.fitMode, FIT_HEIGHT);
    EXPECT_EQ(f.width, 1440);
    EXPECT_EQ(f.height, 1080);
    // Fit inside a tall target: fitted to the width.
    f = ComputePictureFit(1, false, true, 800, 600, 1000, 1000, 1920, 1080);
    EXPECT_EQ(f.fitMode, FIT_WIDTH);
    EXPECT_EQ(f.width, 1000);
    EXPECT_EQ(f.height, 750);
    // Fill overflows the target in the other direction and is never clamped to the desktop.
    f = ComputePictureFit(2, false, true, 800, 600, 1920, 1080, 1920, 1080);
    EXPECT_EQ(f.fitMode, FIT_WIDTH);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1440);
    // Stretch takes the target as it is; unscaled keeps the logical size.
    f = ComputePictureFit(3, false, true, 800, 600, 1920, 1080, 1920, 1080);
    EXPECT_EQ(f.fitMode, FIT_STRETCH);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1080);
    f = ComputePictureFit(0, false, true, 800, 600, 1920, 1080, 1920, 1080);
    EXPECT_EQ(f.fitMode, FIT_UNSCALED);
    EXPECT_EQ(f.width, 800);
    // A stretched window outside full screen always fits inside, whatever the setting.
    f = ComputePictureFit(3, true, false, 800, 600, 1000, 1000, 1920, 1080);
    EXPECT_EQ(f.fitMode, FIT_WIDTH);
    EXPECT_EQ(f.height, 750);
    // Wider than the desktop: half the desktop.
    f = ComputePictureFit(0, false, false, 2560, 1440, 2560, 1440, 1920, 1080);
    EXPECT_EQ(f.width, 960);
    EXPECT_EQ(f.height, 540);
}

TEST(WindowFit, ResizeScreenBufferFollowsTheFit) {
    g_userSettings.aspectMode = 1;
    ResetDisplayState();
    g_display.fullScreen = 1;
    g_systemProbes.desktopWidth = 1920;
    g_systemProbes.desktopHeight = 1080;
    EXPECT_EQ(ResizeScreenBuffer(800, 600, 1920, 1080), 0);
    EXPECT_EQ(g_display.gameAreaWidth, 1440);
    EXPECT_EQ(g_display.gameAreaHeight, 1080);
    ASSERT_NE(g_display.screenBuffer, nullptr);
    EXPECT_EQ(g_display.screenBufferSize, ImageBufferBytes(1440, 1080));
    ResetDisplayState();
}

TEST(WindowFit, OversizedScreenBufferIsRefusedOnEitherSide) {
    // Height is limited like width: a tall buffer is refused, not allocated at a wrapped size.
    EXPECT_EQ(AllocScreenBuffer(100, 9000), -1);
    EXPECT_EQ(g_display.screenBuffer, nullptr);
    EXPECT_EQ(QuitRequested(), 1);
    ResetProcessFlags();
    EXPECT_EQ(AllocScreenBuffer(320, 240), 0);
    EXPECT_EQ(g_display.screenBufferSize, static_cast<size_t>(320) * 4 * 241 + 4);
}

TEST(WindowFit, ClientSnapsToTheAspect) {
    // A resized window's client size snaps to the logical aspect: the side that is too long
    // follows the other, and a size past the desktop is first limited to it.
    struct Case {
        int32_t cw, ch, lw, lh, desktopW, desktopH, wantW, wantH;
    };
    const Case cases[] = {
        {1000, 600, 800, 600, 1920, 1080, 800, 600},    // too wide: the width follows the height
        {1000, 900, 800, 600, 1920, 1080, 1000, 750},   // too tall: the height follows the width
        {400, 600, 800, 600, 1920, 1080, 400, 300},     // a narrow drag shortens the height
        {1000, 750, 800, 600, 1920, 1080, 1000, 750},   // already at the aspect: unchanged
        {3000, 2000, 800, 600, 1920, 1080, 1440, 1080}, // past the desktop: limited, then snapped
        {500, 500, 480, 640, 1920, 1080, 375, 500},     // portrait
    };
    for (const Case& c : cases) {
        int32_t cw = c.cw, ch = c.ch;
        FitClientToAspect(&cw, &ch, c.lw, c.lh, c.desktopW, c.desktopH);
        EXPECT_EQ(cw, c.wantW) << c.cw << " x " << c.ch;
        EXPECT_EQ(ch, c.wantH) << c.cw << " x " << c.ch;
    }
}

}  // namespace
