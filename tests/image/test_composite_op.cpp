// Composite operations on layer images: placement and clipping, cross-fades, rule
// transitions, keeping equal or different pixels, trimming and canvas resizing.
#include <cstring>

#include "image/layers/composite_op.h"
#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"
#include "tests/test_layer_scene.h"

namespace {

// Each test builds small layers in a fresh 200 by 100 scene, fills them with known pixels, runs
// one composite operation and compares the result with values worked out by hand or with the row
// functions. The operations take tree nodes, which N looks up by path, while the checks read the
// Layer pointers that AddLayer returned. Pixels are handled as 32-bit values with blue in the low
// byte and alpha in the high byte. An operation returns 0 when it succeeds, even if nothing was
// drawn, and -1 when it refuses.
class CompositeOps : public LayerScene {
protected:
    void SetUp() override { SetUpScene(200, 100); }
    ObjectNode* N(const char* path) { return Find(path, 0); }
    // The row stride is the layer's current width, so after a trim or resize the coordinates refer
    // to the new image. The caller must keep x and y inside it.
    static uint32_t Px(const Layer* l, int x, int y) {
        uint32_t v;
        std::memcpy(&v, l->pixels + (size_t(y) * l->width + x) * 4, 4);
        return v;
    }
    static void Set(Layer* l, int x, int y, uint32_t v) { std::memcpy(l->pixels + (size_t(y) * l->width + x) * 4, &v, 4); }
};

TEST_F(CompositeOps, CompositeLayerClipsAtNegativeAndFarPositions) {
    Layer* s = AddLayer("W0/s", 0, 0, 30, 5, 1);
    Layer* b = AddLayer("W0/b", 0, 0, 100, 10, 2);
    FillSolid(s, 0xFF112233u);  // opaque: alpha-over copies it
    // Row 0 carries its own column number in the blue byte, so the checks can tell which source
    // column landed where.
    for (int x = 0; x < 30; x++) Set(s, x, 0, 0xFF000000u | uint32_t(x));
    FillSolid(b, 0x80405060u);
    // Cleared first, so the check below proves that the call itself sets it.
    b->hasAlpha = 0;
    ASSERT_EQ(CompositeLayer(N("W0/s"), N("W0/b"), -10, 2), 0);
    EXPECT_EQ(b->hasAlpha, 1);
    EXPECT_EQ(Px(b, 0, 2), 0xFF00000Au);  // source column 10 at column 0
    EXPECT_EQ(Px(b, 19, 2), 0xFF000000u | 29u);
    // Ten of the 30 source columns are cut off on the left, so 20 remain and fill columns 0 to 19;
    // column 20 is the first one left alone.
    EXPECT_EQ(Px(b, 20, 2), 0x80405060u);
    EXPECT_EQ(Px(b, 0, 1), 0x80405060u);
    FillSolid(b, 0x80405060u);
    // Position 100 is exactly the width of b, so the overlap is empty: this counts as success and
    // no pixel changes.
    ASSERT_EQ(CompositeLayer(N("W0/s"), N("W0/b"), 100, 0), 0);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 100; x++) ASSERT_EQ(Px(b, x, y), 0x80405060u);
}

TEST_F(CompositeOps, ZeroOpacitySourceChangesNothingNotEvenHasAlpha) {
    Layer* s = AddLayer("W0/s", 0, 0, 8, 8, 1);
    Layer* b = AddLayer("W0/b", 0, 0, 8, 8, 2, false, 9);
    s->opacity = 0;
    b->hasAlpha = 0;
    std::vector<uint8_t> before(b->pixels, b->pixels + 8 * 8 * 4);
    ASSERT_EQ(CompositeLayer(N("W0/s"), N("W0/b"), 0, 0), 0);
    EXPECT_EQ(b->hasAlpha, 0);
    EXPECT_EQ(0, std::memcmp(b->pixels, before.data(), before.size()));
}

TEST_F(CompositeOps, CompositeLayerMatchesTheAlphaOverRows) {
    Layer* s = AddLayer("W0/s", 0, 0, 16, 6, 1, false, 4);
    Layer* b = AddLayer("W0/b", 0, 0, 16, 6, 2, false, 5);
    s->opacity = 77;
    // The blend reads the destination as well as writing it, so the expected image must start as a
    // copy of b.
    std::vector<uint8_t> want(b->pixels, b->pixels + 16 * 6 * 4);
    // 64 is both the row stride and the byte count: 16 pixels of 4 bytes.
    for (int y = 0; y < 6; y++) g_imageWorkers.pixelOps.alphaOverOpacity(&want[y * 64], s->pixels + y * 64, 77, 64);
    ASSERT_EQ(CompositeLayer(N("W0/s"), N("W0/b"), 0, 0), 0);
    EXPECT_EQ(0, std::memcmp(b->pixels, want.data(), want.size()));
    // The dual form fades the destination by B's opacity.
    b->opacity = 128;
    // b now holds the result of the first composite, so the second expectation starts from a new
    // copy.
    std::vector<uint8_t> want2(b->pixels, b->pixels + 16 * 6 * 4);
    // The destination's opacity, 128, comes before the source's, 77.
    for (int y = 0; y < 6; y++) g_imageWorkers.pixelOps.alphaOverFadeDstOpacity(&want2[y * 64], s->pixels + y * 64, 128, 77, 64);
    ASSERT_EQ(CompositeLayerDual(N("W0/s"), N("W0/b"), 0, 0), 0);
    EXPECT_EQ(0, std::memcmp(b->pixels, want2.data(), want2.size()));
}

TEST_F(CompositeOps, MaskedCrossFadeLevels) {
    Layer* s = AddLayer("W0/s", 0, 0, 4, 4, 1);
    Layer* b = AddLayer("W0/b", 0, 0, 4, 4, 2);
    Layer* c = AddLayer("W0/c", 0, 0, 4, 4, 3);
    FillSolid(s, 0x10203040u);
    FillSolid(b, 0xF0E0D0C0u);
    for (int64_t p1 : {int64_t(0), int64_t(127), int64_t(255), int64_t(1000)}) {
        ASSERT_EQ(CompositeMasked(N("W0/s"), N("W0/b"), N("W0/c"), 0, 0, p1), 0);
        // The level is p1 + 1, capped at 256, so that 255 gives the second layer exactly. For byte
        // 0, going from 64 to 192, level 1 gives 64, level 128 gives 128 and level 256 gives 192.
        const int level = p1 < 256 ? int(p1) + 1 : 256;
        const uint8_t sb[4] = {0x40, 0x30, 0x20, 0x10}, bb[4] = {0xC0, 0xD0, 0xE0, 0xF0};
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(c->pixels[k], uint8_t(sb[k] + (((bb[k] - sb[k]) * level) >> 8))) << "p1 " << p1 << " byte " << k;
        if (p1 >= 255) {
            EXPECT_EQ(Px(c, 3, 3), 0xF0E0D0C0u);
        }
    }
    EXPECT_EQ(c->hasAlpha, 1);
    // A smaller second layer is read only where it exists.
    AllocLayerPixels(b, 2, 2);
    FillSolid(b, 0xF0E0D0C0u);
    // A marker colour found in neither source, so an untouched pixel can be told from a blended
    // one.
    FillSolid(c, 0x01010101u);
    ASSERT_EQ(CompositeMasked(N("W0/s"), N("W0/b"), N("W0/c"), 0, 0, 255), 0);
    EXPECT_EQ(Px(c, 1, 1), 0xF0E0D0C0u);
    EXPECT_EQ(Px(c, 2, 2), 0x01010101u);
}

TEST_F(CompositeOps, RuleTransitionWithAHardEdgeSplitsByRuleBlue) {
    Layer* s = AddLayer("W0/s", 0, 0, 16, 16, 1);
    Layer* b = AddLayer("W0/b", 0, 0, 16, 16, 2);
    Layer* c = AddLayer("W0/c", 0, 0, 16, 16, 3);
    Layer* d = AddLayer("W0/d", 0, 0, 16, 16, 4);
    FillSolid(s, 0xFF0000FFu);
    FillSolid(b, 0xFF00FF00u);
    // Each rule value from 0 to 255 occurs once, so pixel i tests rule value i.
    for (int i = 0; i < 256; i++) Set(c, i % 16, i / 16, 0xFF000000u | uint32_t(i));
    ASSERT_EQ(CompositeRuleTransition(N("W0/s"), N("W0/b"), N("W0/c"), N("W0/d"), 0, 0, 100, 256), 0);
    // With threshold 100, rule values 0 to 99 show the second layer and 100 to 255 the first.
    for (int i = 0; i < 256; i++) ASSERT_EQ(Px(d, i % 16, i / 16), i < 100 ? 0xFF00FF00u : 0xFF0000FFu) << i;
    ASSERT_EQ(CompositeRuleTransition(N("W0/s"), N("W0/b"), N("W0/c"), N("W0/d"), 0, 0, 0, 256), 0);
    EXPECT_EQ(Px(d, 5, 5), 0xFF0000FFu);
    // A threshold far above 256 acts as a finished transition.
    ASSERT_EQ(CompositeRuleTransition(N("W0/s"), N("W0/b"), N("W0/c"), N("W0/d"), 0, 0, 900, 256), 0);
    EXPECT_EQ(Px(d, 5, 5), 0xFF00FF00u);
    // Soft edge: every byte follows B - ((w (B - S)) >> 8) with the table's weight.
    ASSERT_EQ(CompositeRuleTransition(N("W0/s"), N("W0/b"), N("W0/c"), N("W0/d"), 0, 0, 128, 64), 0);
    for (int i = 0; i < 256; i++) {
        const int64_t m = 128, v = 64;
        // With these numbers the weight is 32 * i - 3967, capped at 256. It is 1 at i = 124, 129
        // at i = 128 and reaches the cap at i = 132, so the soft edge is only a few rule values
        // wide.
        int64_t w = std::min<int64_t>(m * (v >> 1) + m + ((i * v) >> 1) - 128 * v + 1, 256);
        uint32_t want = 0xFF00FF00u;
        // Weights of 1 or less leave the second layer exact. The formula would already change it
        // at weight 1: for blue, -255 >> 8 rounds down to -1 and gives 1 instead of 0.
        if (w > 1) {
            uint8_t sb[4] = {0xFF, 0, 0, 0xFF}, bb[4] = {0, 0xFF, 0, 0xFF}, o[4];
            for (int k = 0; k < 4; k++) o[k] = uint8_t(bb[k] - ((w * (bb[k] - sb[k])) >> 8));
            std::memcpy(&want, o, 4);
        }
        ASSERT_EQ(Px(d, i % 16, i / 16), want) << i;
    }
    // Hostile vagueness values stay well-defined.
    for (int64_t v : {int64_t(INT32_MAX), int64_t(INT32_MIN), int64_t(-1)})
        ASSERT_EQ(CompositeRuleTransition(N("W0/s"), N("W0/b"), N("W0/c"), N("W0/d"), 0, 0, 50, v), 0);
}

TEST_F(CompositeOps, KeepDifferentAndEqualPixels) {
    Layer* s = AddLayer("W0/s", 0, 0, 10, 10, 1, false, 3);
    Layer* b = AddLayer("W0/b", 0, 0, 10, 10, 2, false, 3);  // same pattern
    Set(b, 4, 4, 0x12345678u);
    std::vector<uint8_t> src(s->pixels, s->pixels + 400);
    ASSERT_EQ(KeepDifferentPixels(N("W0/s"), N("W0/b"), 0, 0), 0);
    for (int i = 0; i < 100; i++) {
        uint32_t want = 0;
        // Pixel 44 is (4, 4), the only difference. The result there is the first layer's pixel,
        // not the value set in b; equal pixels become zero.
        if (i == 44) std::memcpy(&want, &src[44 * 4], 4);
        ASSERT_EQ(Px(b, i % 10, i / 10), want) << i;
    }
    Layer* e = AddLayer("W0/e", 0, 0, 10, 10, 3, false, 3);
    Set(e, 4, 4, 0x12345678u);
    ASSERT_EQ(KeepEqualPixels(N("W0/s"), N("W0/e"), 0, 0), 0);
    EXPECT_EQ(Px(e, 4, 4), 0u);
    // Covers the 44 pixels before the changed one, which are equal in both layers and must
    // survive.
    EXPECT_EQ(0, std::memcmp(e->pixels, src.data(), 4 * 44));
}

TEST_F(CompositeOps, TrimToOpaqueByEdgeFlags) {
    Layer* s = AddLayer("W0/s", 0, 0, 12, 6, 1);
    // Grey but with alpha 0: the trim must go by alpha, not by colour.
    FillSolid(s, 0x00808080u);
    for (int y = 2; y <= 3; y++)
        for (int x = 5; x <= 9; x++) Set(s, x, y, 0xFF000000u | uint32_t(y * 16 + x));
    // Without a target the layer itself is cut. The visible block spans columns 5 to 9 and rows 2
    // to 3, which leaves 5 by 2.
    ASSERT_EQ(TrimLayerToOpaque(N("W0/s"), nullptr, 0, 15), 0);
    ASSERT_EQ(s->width, 5);
    ASSERT_EQ(s->height, 2);
    EXPECT_EQ(Px(s, 0, 0), 0xFF000000u | uint32_t(2 * 16 + 5));
    EXPECT_EQ(Px(s, 4, 1), 0xFF000000u | uint32_t(3 * 16 + 9));
    // Top flag only, into a target.
    AllocLayerPixels(s, 12, 6);
    FillSolid(s, 0x00808080u);
    Set(s, 7, 2, 0xFF000001u);
    Layer* b = AddLayer("W0/b", 0, 0, 3, 3, 2);
    // Only rows 0 and 1 above the visible pixel go, so b changes from 3 by 3 to 12 by 4, while s
    // keeps its size.
    ASSERT_EQ(TrimLayerToOpaque(N("W0/s"), N("W0/b"), 1, TRIM_TOP), 0);
    EXPECT_EQ(b->width, 12);
    EXPECT_EQ(b->height, 4);
    EXPECT_EQ(Px(b, 7, 0), 0xFF000001u);
    EXPECT_EQ(s->width, 12);
    // No visible pixel: the image stays.
    FillSolid(s, 0x00808080u);
    ASSERT_EQ(TrimLayerToOpaque(N("W0/s"), nullptr, 0, 15), 0);
    EXPECT_EQ(s->width, 12);
    EXPECT_EQ(s->height, 6);
}

TEST_F(CompositeOps, ResizeCanvasGrowsWithTransparentMarginsAndCropsWithNegativeOnes) {
    Layer* s = AddLayer("W0/s", 0, 0, 20, 20, 1, false, 8);
    std::vector<uint8_t> src(s->pixels, s->pixels + 20 * 20 * 4);
    s->hasAlpha = 0;
    // The margins of 10 go to the left and right: 10 + 20 + 10 = 40 columns.
    ASSERT_EQ(ResizeLayerCanvas(N("W0/s"), nullptr, 0, 10, 10, 0, 0), 0);
    ASSERT_EQ(s->width, 40);
    ASSERT_EQ(s->height, 20);
    EXPECT_EQ(s->hasAlpha, 1);
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 10; x++) {
            // New area is mid-grey with alpha 0, not all zero.
            ASSERT_EQ(Px(s, x, y), 0x00808080u);
            ASSERT_EQ(Px(s, 30 + x, y), 0x00808080u);
        }
        // Rows are now 160 bytes apart with the old pixels starting at column 10, while the saved
        // copy still has rows of 80 bytes.
        ASSERT_EQ(0, std::memcmp(s->pixels + (y * 40 + 10) * 4, &src[y * 80], 80));
    }
    AllocLayerPixels(s, 20, 20);
    std::memcpy(s->pixels, src.data(), src.size());
    s->hasAlpha = 0;
    // Five columns are cut from the left, so the first pixel kept is old column 5. Cropping adds
    // no transparent area, so hasAlpha stays 0.
    ASSERT_EQ(ResizeLayerCanvas(N("W0/s"), nullptr, 0, -5, 0, 0, 0), 0);
    EXPECT_EQ(s->width, 15);
    EXPECT_EQ(s->hasAlpha, 0);
    EXPECT_EQ(0, std::memcmp(s->pixels, &src[5 * 4], 15 * 4));
    // No area, and sizes no image can have.
    EXPECT_EQ(ResizeLayerCanvas(N("W0/s"), nullptr, 0, -15, 0, 0, 0), -1);
    // Two extreme margins whose sum does not fit in 64 bits must still be refused.
    EXPECT_EQ(ResizeLayerCanvas(N("W0/s"), nullptr, 0, INT64_MIN, INT64_MIN, 0, 0), -1);
    EXPECT_EQ(s->width, 15);
    // A canvas without area is refused quietly; the oversized one below reports code 100010 on
    // stderr.
    EXPECT_EQ(FatalErrorReported(), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ResizeLayerCanvas(N("W0/s"), nullptr, 0, INT64_MAX, 0, 0, 0), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("100010"), std::string::npos);
    EXPECT_EQ(s->width, 15);
}

}  // namespace
