// Resampling and rotation of layer images: identity and known angles on small fixtures, the
// kernels against references, result-buffer choice, and one worker against four.
#include <array>
#include <cmath>
#include <cstring>

#include "image/pixels/resample.h"
#include "image/pixels/rotate.h"
#include "image/layers/layer_pixels.h"
#include "image/pixels/scaler.h"
#include "tests/test_layer_scene.h"

namespace {

// Runs RotateLayer and ResampleLayer on small layers and checks the result size, buffer and alpha
// flag, and often each pixel, against values worked out by hand. A test adds source and target
// under W0, passes them by path, then reads the target back as single words or as a whole byte
// copy. Rectangles and sizes are in hundredths of a pixel, and the right and bottom edges name the
// last pixel, so a whole 16-pixel side is 0 to 1500. The worker pool is global, so teardown
// destroys it and puts its count back to 1 before the scene goes.
class ResampleRotate : public LayerScene {
protected:
    void SetUp() override { SetUpScene(128, 96); }
    void TearDown() override {
        DestroyImageWorkers();
        g_imageWorkers.workerCount = 1;
        LayerScene::TearDown();
    }
    ObjectNode* N(const char* path) { return Find(path, 0); }
    // Reads one pixel as a 32-bit word. memcpy avoids an aliased or misaligned read of the byte
    // buffer, and rows are packed with no padding. There is no range check, so x and y must lie
    // inside the layer.
    static uint32_t Px(const Layer* l, int x, int y) {
        uint32_t v;
        std::memcpy(&v, l->pixels + (size_t(y) * l->width + x) * 4, 4);
        return v;
    }
    static std::vector<uint8_t> Pixels(const Layer* l) {
        return std::vector<uint8_t>(l->pixels, l->pixels + size_t(l->width) * l->height * 4);
    }
    // Replaces the pool. The old workers go while workerCount still holds their number; only then
    // is the new count set and the new pool created.
    void UseWorkers(int n) {
        DestroyImageWorkers();
        g_imageWorkers.workerCount = static_cast<int8_t>(n);
        ASSERT_EQ(CreateImageWorkers(), 0);
    }
};

TEST_F(ResampleRotate, RotationByZeroOneEightyAndFullTurns) {
    Layer* s = AddLayer("W0/s", 0, 0, 9, 6, 1, false, 5);
    const std::vector<uint8_t> src = Pixels(s);
    for (int64_t angle : {int64_t(0), int64_t(360), int64_t(-720)}) {
        for (int32_t mode : {ROTATE_CHECKED, ROTATE_SPANS}) {
            // With no target given the result lands in the source itself, so each round starts
            // from the saved bytes.
            std::memcpy(s->pixels, src.data(), src.size());
            ASSERT_EQ(RotateLayer(N("W0/s"), nullptr, angle, 0, mode), 0);
            EXPECT_EQ(Pixels(s), src) << angle;
            EXPECT_EQ(s->hasAlpha, 0);
        }
    }
    std::memcpy(s->pixels, src.data(), src.size());
    ASSERT_EQ(RotateLayer(N("W0/s"), nullptr, 180, 0, ROTATE_CHECKED), 0);
    // A half turn is an exact mirror on both axes: in this 9 x 6 picture, destination (0, 0) holds
    // source (8, 5).
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 9; x++) ASSERT_EQ(0, std::memcmp(&s->pixels[(y * 9 + x) * 4], &src[((5 - y) * 9 + 8 - x) * 4], 4));
}

TEST_F(ResampleRotate, MinusNinetyEqualsTwoSeventyAndFollowsTheFixedPointMapping) {
    Layer* s = AddLayer("W0/s", 0, 0, 8, 8, 1, false, 6);
    AddLayer("W0/a", 0, 0, 8, 8, 2);
    AddLayer("W0/b", 0, 0, 8, 8, 3);
    ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/a"), -90, 1, ROTATE_CHECKED), 0);
    ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/b"), 270, 1, ROTATE_CHECKED), 0);
    EXPECT_EQ(Pixels(NodeLayer(N("W0/a"))), Pixels(NodeLayer(N("W0/b"))));
    // Reference mapping, written from its definition in 32-bit integers.
    for (int32_t deg : {30, 45, 90, 200, 333}) {
        ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/a"), deg, 1, ROTATE_CHECKED), 0);
        Layer* a = NodeLayer(N("W0/a"));
        const double th = deg * 3.1415926535 / 180;
        // The casts cut towards zero, so 45 degrees gives 46340, not 46341. The centre is half the
        // side, 8 / 2 = 4.
        const int32_t cs = int32_t(std::cos(th) * 65536), sn = int32_t(std::sin(th) * 65536), C = 4, E = 4;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                // Maps a destination pixel back to its source in 16.16 fixed point. At 90 degrees
                // cs is 0 and sn is 65536, so (x, y) reads source (8 - y, x); row 0 asks for
                // column 8, one past the edge, and is expected to be 0.
                const int32_t sx = C * 65536 + cs * (x - C) - sn * (y - E);
                const int32_t sy = E * 65536 + sn * (x - C) + cs * (y - E);
                uint32_t want = 0;
                // The sign tests are needed because a negative position shifts to a negative
                // index, which would pass the test against 8.
                if (sx >= 0 && (sx >> 16) < 8 && sy >= 0 && (sy >> 16) < 8) want = Px(s, sx >> 16, sy >> 16);
                ASSERT_EQ(Px(a, x, y), want) << deg << " at " << x << "," << y;
            }
        EXPECT_EQ(a->hasAlpha, 1);
    }
}

TEST_F(ResampleRotate, CheckedModeAtFortyFiveClearsCornersSpansKeepPreviousPixels) {
    AddLayer("W0/s", 0, 0, 20, 20, 1, false, 7);
    Layer* b = AddLayer("W0/b", 0, 0, 20, 20, 2);
    FillSolid(b, 0xDEADBEEFu);
    ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/b"), 45, 1, ROTATE_SPANS), 0);
    // By the mapping above with centre 10, (0, 0) falls at source row (655360 - 926800) / 65536,
    // about -4.1, so no source pixel covers it.
    EXPECT_EQ(Px(b, 0, 0), 0xDEADBEEFu);  // outside every span: kept
    EXPECT_EQ(Px(b, 19, 19), 0xDEADBEEFu);
    EXPECT_NE(Px(b, 10, 10), 0xDEADBEEFu);
    ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/b"), 45, 1, ROTATE_CHECKED), 0);
    EXPECT_EQ(Px(b, 0, 0), 0u);
    EXPECT_EQ(Px(b, 19, 0), 0u);
    EXPECT_EQ(Px(b, 0, 19), 0u);
    EXPECT_EQ(Px(b, 19, 19), 0u);
    EXPECT_EQ(b->hasAlpha, 1);
    // 90 degrees in span mode clears what lies outside.
    FillSolid(b, 0xDEADBEEFu);
    ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/b"), 90, 1, ROTATE_SPANS), 0);
    // Row 0 is the one at stake: at 90 degrees it maps to source column 20, just outside, and must
    // still lose the marker.
    for (int i = 0; i < 400; i++) ASSERT_NE(Px(b, i % 20, i / 20), 0xDEADBEEFu);
}

TEST_F(ResampleRotate, RotationIntoATargetOfAnotherSizeGivesItTheSourceSize) {
    AddLayer("W0/s", 0, 0, 12, 7, 1);
    // The target has room for 90 pixels and the source needs only 84, yet the target still takes
    // the source's shape.
    Layer* b = AddLayer("W0/b", 0, 0, 3, 30, 2);
    ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/b"), 10, 1, ROTATE_SPANS), 0);
    EXPECT_EQ(b->width, 12);
    EXPECT_EQ(b->height, 7);
    // Unknown modes leave both layers alone.
    ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/b"), 10, 1, 13), 0);
    EXPECT_EQ(b->width, 12);
}

TEST_F(ResampleRotate, NearestResampleRepeatsPixelsAndReusesASameSizeTarget) {
    Layer* s = AddLayer("W0/s", 0, 0, 2, 2, 1, false, 1, true);
    Layer* b = AddLayer("W0/b", 0, 0, 4, 4, 2);
    b->hasAlpha = 0;
    uint8_t* bufferBefore = b->pixels;
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 100, 100, 400, 400, 1, RESAMPLE_NEAREST), 0);
    EXPECT_EQ(b->pixels, bufferBefore);
    EXPECT_EQ(b->hasAlpha, 0);  // same size: the flag stays
    // Doubling repeats each source pixel as a 2 x 2 block: columns 0 and 1 read source column 0,
    // columns 2 and 3 read column 1.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) ASSERT_EQ(Px(b, x, y), Px(s, x / 2, y / 2));
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 100, 100, 600, 500, 1, RESAMPLE_NEAREST), 0);
    EXPECT_EQ(b->width, 6);
    EXPECT_EQ(b->height, 5);
    EXPECT_EQ(b->hasAlpha, 1);
}

TEST_F(ResampleRotate, ShrinkInPlaceOnlyWhenSmallerInBothDimensions) {
    AddLayer("W0/s", 0, 0, 16, 16, 1);
    Layer* b = AddLayer("W0/b", 0, 0, 10, 10, 2);
    // Lets a smaller result stay in the existing buffer. From 10 x 10 to 6 x 5 both sides shrink,
    // so the pointer is kept; from there to 5 x 8 the height grows, so a new buffer is expected.
    b->inPlaceShrink = 1;
    uint8_t* buffer = b->pixels;
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 1500, 1500, 600, 500, 1, RESAMPLE_BILINEAR), 0);
    EXPECT_EQ(b->pixels, buffer);
    EXPECT_EQ(b->width, 6);
    EXPECT_EQ(b->height, 5);
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 1500, 1500, 500, 800, 1, RESAMPLE_BILINEAR), 0);
    EXPECT_NE(b->pixels, buffer);
    EXPECT_EQ(b->height, 8);
}

TEST_F(ResampleRotate, LanczosAtTheSameSizeTakesTwoFromEachChannelAndIgnoresTheRectangle) {
    Layer* s = AddLayer("W0/s", 0, 0, 10, 10, 1, false, 2);
    const std::vector<uint8_t> src = Pixels(s);
    AddLayer("W0/b", 0, 0, 1, 1, 2);
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 400, 900, 1000, 1000, 1, RESAMPLE_LANCZOS), 0);
    Layer* b = NodeLayer(N("W0/b"));
    ASSERT_EQ(b->width, 10);
    // The subtraction stops at zero: a byte of 1 becomes 0 instead of wrapping to 255. The loop
    // covers all four channels.
    for (size_t i = 0; i < src.size(); i++) ASSERT_EQ(b->pixels[i], src[i] < 2 ? 0 : src[i] - 2) << i;
    // Down to one pixel a side: well-defined (no division by a zero scale).
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 900, 900, 100, 100, 1, RESAMPLE_LANCZOS), 0);
    EXPECT_EQ(b->width, 1);
}

TEST_F(ResampleRotate, BicubicIdentityCopiesAndALeftOverhangClearsColumns) {
    // Sides of 8: the step 65536 / 8 is exact, so every destination pixel sits on a source pixel.
    Layer* s = AddLayer("W0/s", 0, 0, 8, 8, 1, false, 3);
    Layer* b = AddLayer("W0/b", 0, 0, 1, 1, 2);
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 700, 700, 800, 800, 1, RESAMPLE_BICUBIC), 0);
    // At whole-pixel positions the kernel is 256 at the tap and 0 at its neighbours.
    EXPECT_EQ(Pixels(b), Pixels(s));
    // The rectangle is still 700 wide, so the scale is unchanged and the picture only moves right
    // by two pixels: destination column x reads source column x - 2.
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), -200, 0, 500, 700, 800, 800, 1, RESAMPLE_BICUBIC), 0);
    for (int y = 0; y < 8; y++) {
        EXPECT_EQ(Px(b, 0, y), 0u);
        EXPECT_EQ(Px(b, 1, y), 0u);
        EXPECT_EQ(Px(b, 2, y), Px(s, 0, y));
    }
}

TEST_F(ResampleRotate, SupersampledAndThreadedScalersGiveTheSameResultOnOneAndFourWorkers) {
    AddLayer("W0/s", 0, 0, 61, 47, 1, false, 11);
    AddLayer("W0/b", 0, 0, 1, 1, 2);
    // The source spans 6000 by 4600, so these cases mix shrinking, enlarging and rectangles that
    // overhang its edges. The result heights 17, 61, 31 and 53 do not divide by four, which makes
    // the bands of four workers uneven.
    struct Case { int32_t mode; int64_t l, t, r, b, w, h; } cases[] = {
        {RESAMPLE_SUPERSAMPLED, 0, 0, 6000, 4600, 2300, 1700},
        {RESAMPLE_SUPERSAMPLED, -350, 120, 7000, 4000, 9000, 6100},
        {RESAMPLE_BILINEAR, 50, 0, 6000, 4600, 12300, 3100},
        {RESAMPLE_NEAREST, -300, -200, 6300, 4800, 7700, 5300},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> results[2];
        int k = 0;
        for (int workers : {1, 4}) {
            UseWorkers(workers);
            ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), c.l, c.t, c.r, c.b, c.w, c.h, 1, c.mode), 0);
            // Copied out because the next run writes to the same target.
            results[k++] = Pixels(NodeLayer(N("W0/b")));
        }
        EXPECT_EQ(results[0], results[1]) << "mode " << c.mode;
        EXPECT_EQ(results[0].size(), size_t(c.w / 100) * (c.h / 100) * 4);
    }
}

TEST_F(ResampleRotate, SupersampledIdentityAveragesNeighbouringSamples) {
    // A flat image stays flat; a sampled grid reads only inside the source.
    Layer* s = AddLayer("W0/s", 0, 0, 9, 9, 1);
    FillSolid(s, 0x80402010u);
    AddLayer("W0/b", 0, 0, 1, 1, 2);
    ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 800, 800, 1800, 1800, 1, RESAMPLE_SUPERSAMPLED), 0);
    Layer* b = NodeLayer(N("W0/b"));
    // An average of equal samples must give the same value back, so a sample from outside, or
    // weights that do not add up to a whole, would show. The four channel values differ, so
    // swapped channels would show too.
    for (int i = 0; i < 18 * 18; i++) ASSERT_EQ(Px(b, i % 18, i / 18), 0x80402010u) << i;
}

TEST_F(ResampleRotate, HostileRectanglesAndModesNeverWriteOutsideTheBuffers) {
    AddLayer("W0/s", 0, 0, 13, 9, 1, false, 4);
    Layer* b = AddLayer("W0/b", 0, 0, 1, 1, 2);
    const int64_t big = int64_t(1) << 50;
    for (int32_t mode : {10, 21, 31, 41, 51}) {
        // Huge, reversed, single-point and extreme rectangles. The width from INT64_MIN to
        // INT64_MAX does not fit in a signed 64-bit integer, so a plain right minus left would
        // overflow.
        for (auto r : {std::array<int64_t, 4>{-big, -big, big, big}, {big, big, -big, -big}, {0, 0, 0, 0},
                       {INT64_MIN, 5, INT64_MAX, 7}}) {
            ASSERT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), r[0], r[1], r[2], r[3], 3300, 2100, 1, mode), 0) << mode;
            // The picture's content is left open here; what is fixed is a return of 0 and a width
            // of 3300 / 100 = 33.
            EXPECT_EQ(b->width, 33);
        }
    }
    EXPECT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 100, 100, 0, 500, 1, RESAMPLE_NEAREST), -1);
    // 819300 is 8193 pixels, refused with -1 just like a width of zero.
    EXPECT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 100, 100, 819300, 500, 1, RESAMPLE_NEAREST), -1);
    EXPECT_EQ(ResampleLayer(N("W0/s"), N("W0/b"), 0, 0, 100, 100, 500, 500, 1, 22), 0);
    // Neither the refused sizes nor the unknown mode 22, which returns 0, may resize the target; a
    // 500-wide result would be 5.
    EXPECT_EQ(b->width, 33);
    // INT64_MIN has no positive counterpart in 64 bits, so the angle has to be reduced to one turn
    // before any change of sign.
    for (int64_t angle : {INT64_MIN, INT64_MAX, int64_t(-1)})
        ASSERT_EQ(RotateLayer(N("W0/s"), N("W0/b"), angle, 1, ROTATE_SPANS), 0);
}

}  // namespace
