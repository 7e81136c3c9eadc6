// GPU layer mode end to end: scripts make texture layers and draw them on the device into the
// off-screen layer, and the read-back pictures are compared with pictures computed here from the
// drawing rules (quad placement with the half-pixel edges and texture-coordinate corrections,
// scale, rotation about the centre, opacity in the vertex colour, each blend mode's stage and
// blend states, the cross-fade and rule programs, tiles), within one unit per channel. Also
// capture, sprite paste, the off-screen size check, device loss and the fallback without EGL.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/engine_settings.h"
#include "core/display.h"
#include "core/window_fit.h"
#include "image/image_callouts.h"
#include "image/layers/layer_effect.h"
#include "platform/egl/egl_probes.h"
#include "platform/gpu_context.h"
#include "base/sjis.h"
#include "render/capture.h"
#include "render/gpu_device.h"
#include "tests/test_layer_command_fixture.h"
#include "tests/gpu_reference.h"

namespace {

using Pic = gpuref::Picture;
using gpuref::Rgba;

// Texts of the message boxes in the order shown. Tests check both the count and the wording, so
// those that look only at a later step clear the list just before it.
std::vector<std::string> shownBoxes;
void RecordBox(const char* title, const char* text) { shownBoxes.push_back(std::string(text ? text : "")); }

// A gently varying picture, so bilinear sampling differs from the exact weights by far less
// than one unit; alpha never 0 (loading turns alpha-0 pixels grey).
TestPicture Smooth(uint32_t w, uint32_t h, uint32_t seed, uint32_t alphaBase = 255) {
    // A triangle wave never jumps, so neighbours differ by a few units at most.
    auto tri = [](uint32_t v) { v %= 510; return v < 255 ? v : 510 - v; };
    // One period is 510 steps up and down: 254, 255 and 256 give 254, 255 and 254, and 509 and 510
    // give 1 and 0. A channel therefore moves by at most 3 between neighbouring pixels, its
    // largest coefficient.
    return TestPicture{w, h, [=](uint32_t x, uint32_t y) {
                           const uint32_t b = tri(seed * 37 + x * 3 + y);
                           const uint32_t g = tri(seed * 11 + 40 + y * 3);
                           const uint32_t r = tri(200 + seed * 7 + x + y * 2);
                           // With a base of 120 the wave is squeezed into 120..255, so alpha
                           // varies over the picture and still stays above 0.
                           const uint32_t a = alphaBase == 255 ? 255 : alphaBase + tri(x + y) * (255 - alphaBase) / 255;
                           return b | g << 8 | r << 16 | a << 24;
                       }};
}

// Takes a copy, so a later draw into the same layer doesn't change a picture already fetched. The
// layer must have pixels, packed at four bytes each with no padding between rows.
Pic FromLayer(const Layer* l) {
    Pic p(l->width, l->height);
    std::memcpy(p.bytes.data(), l->pixels, p.bytes.size());
    return p;
}

// The tile sizes along one side: the smallest of 16 .. 8192 not below what remains, capped.
std::vector<int32_t> Axis(int32_t length, int32_t cap) {
    // A length of 600 with a cap of 512 gives 512 and then 128 for the remaining 88; a length of
    // 40 gives a single 64. The sizes may add up to more than the length, and the surplus is
    // padding in the last tile. The cap must be positive, or the loop wouldn't advance.
    std::vector<int32_t> out;
    for (int32_t rest = length; rest > 0;) {
        int32_t size = 16;
        while (size < rest && size < 8192) size *= 2;
        size = std::min(size, cap);
        out.push_back(size);
        rest -= size;
    }
    return out;
}

Pic Crop(const Pic& src, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    // The tile keeps its full size even where the source ends. For a 40 x 24 picture in a 64 x 32
    // tile, columns 40..63 and rows 24..31 stay zero, and in the normal mode they blend to
    // nothing.
    Pic p(w, h, 0);
    for (int32_t y = 0; y < h && y0 + y < src.height; ++y)
        for (int32_t x = 0; x < w && x0 + x < src.width; ++x) std::memcpy(p.At(x, y), src.At(x0 + x, y0 + y), 4);
    return p;
}

// The states a layer draws with: its own blend mode's, or those of the last mode that had states.
struct RefStates {
    // The starting values are those of a newly made device. Draws of the same frame must share one
    // object so that a later draw can inherit from an earlier one, and a restarted device needs a
    // new object.
    int mode = 0;            // the mode whose states are in force
    float factorAlpha = 1;   // the texture factor's alpha (set by the normal mode)
};

// Modes outside this list, such as 4, leave the states in force untouched when they draw.
bool OwnStates(int mode) { return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 6 || mode == 7 || mode == 9; }
// Modes 98 and 100 put the opacity into the vertex colour but still blend with inherited states,
// so this test can't be merged with the one above.
bool OwnColour(int mode) { return OwnStates(mode) || mode == 98 || mode == 100; }

struct RefDraw {
    const Layer* layer;
    // Kept apart from the layer, which supplies only size, placement and opacity. That lets a test
    // draw another layer's picture or a quantised one at this layer's position.
    Pic image;
    int mode;
    // Not owned: the picture must outlive the draw. It is cut with the first image's tile grid, so
    // both should have the same size.
    const Pic* second = nullptr;  // rule or partner image
    int program = 0;                  // 0 stages, 1 cross-fade, 2 rule
    // Read only by programs 1 and 2. For the cross-fade fadeVal is the partner's weight; for the
    // rule it is the threshold and fadeVal2 the steepness of the edge.
    float alphaVal = 1, fadeVal = 0, fadeVal2 = 0;
};

// Gives the source colour before blending. The stage formula follows the states in force, while
// ownColour follows the mode of the layer being drawn, and the two differ when a mode without
// states inherits.
Rgba Fragment(const RefStates& s, const Rgba& tex, float g, bool ownColour) {
    // Without a colour of its own a layer gets black at full alpha. An inherited mode 0 or 1 takes
    // its colour from the texture alone, so the picture still shows, but the layer's opacity no
    // longer has an effect.
    const Rgba d = ownColour ? Rgba{g, g, g, g} : Rgba{0, 0, 0, 1};
    Rgba c0{tex[0] * d[0], tex[1] * d[1], tex[2] * d[2], tex[3] * d[3]};
    switch (s.mode) {
    // Opacity reaches the normal mode through the texture factor, not the vertex colour. A mode
    // that inherits these states therefore draws with the factor of the last normal draw, or 1 if
    // there was none.
    case 0: return {tex[0], tex[1], tex[2], tex[3] * s.factorAlpha};
    case 1: return {tex[0], tex[1], tex[2], tex[3] * d[3]};
    // Fades the colour towards white as alpha falls, because the blend multiplies: a colour of 0.4
    // at alpha 0.5 becomes 0.7, and at alpha 0 it becomes 1, which leaves the target's colour
    // unchanged.
    case 3: return {c0[0] * c0[3] + (1 - c0[3]), c0[1] * c0[3] + (1 - c0[3]), c0[2] * c0[3] + (1 - c0[3]), c0[3]};
    // Here the fade goes towards black, the value that leaves the target's colour unchanged in
    // this mode's blend.
    case 5: return {c0[0] * c0[3], c0[1] * c0[3], c0[2] * c0[3], c0[3]};
    // White is again the neutral end, since the blend takes the smaller of source and target.
    case 7: return {c0[0] * c0[3] + (1 - c0[3]), c0[1] * c0[3] + (1 - c0[3]), c0[2] * c0[3] + (1 - c0[3]), c0[3]};
    // For mode 2 the opacity counts twice, once in the colour and once in the alpha that the blend
    // multiplies by: an opacity of 200 weighs about 0.78 x 0.78 = 0.62.
    default: return c0;  // 2, 6, 9
    }
}

// Works on one channel at a time, with s and d the source and target values and sa the source
// alpha. Modes 1 and 2 can leave the range 0..1, and the result is returned as it is.
float Blend(int mode, float s, float sa, float d) {
    switch (mode) {
    case 0: return s * sa + d * (1 - sa);
    case 1: return s * sa + d;
    case 2: return d - s * sa;
    case 3: return d * s;
    case 5: return s * (1 - d) + d;
    case 6: return std::max(s, d);
    case 7: return std::min(s, d);
    case 9: return s * (1 - d) + d * (1 - s);
    }
    return s;
}

// Draws one layer into target the way the device does, updating the states in force.
void DrawReference(Pic& target, const RefDraw& r, RefStates& states) {
    const Layer& L = *r.layer;
    // Clamping makes an opacity of 256 the same as 255, a factor of exactly 1.
    const float g = std::clamp<int>(L.opacity, 0, 255) / 255.0f;
    // The states change before the first tile and stay changed after the call, which is how the
    // next layer comes to inherit them. Only the normal mode touches the texture factor; other
    // modes leave the earlier value in place.
    if (OwnStates(r.mode)) {
        states.mode = r.mode;
        if (r.mode == 0) states.factorAlpha = g;
    }
    // Positions are hundredths of a pixel, so x100=1025 is 10.25. Scales are hundredths of a
    // percent: 5000 becomes 50 here, and the division by 100 where the edges are computed makes it
    // one half.
    const double X = L.x100 / 100.0, Y = L.y100 / 100.0, SX = L.scaleX / 100.0, SY = L.scaleY / 100.0;
    const double CX = L.rotationCentreX / 100.0, CY = L.rotationCentreY / 100.0;
    const double yaw = L.yaw / 100.0 * M_PI / 180, pitch = L.pitch / 100.0 * M_PI / 180, roll = L.roll / 100.0 * M_PI / 180;
    // Keeps 16 fractional bits and the sign, because the integer remainder takes the sign of its
    // left operand: 9.5 gives 0.5 and -3.5 gives -0.5. The sign decides which way the texture
    // coordinates shift.
    auto frac = [](double e) { return double(int64_t(e * 65536.0) % 65536) / 65536.0; };
    // Row-vector rotation: roll about z, then pitch about x, then yaw about y.
    auto rotate = [&](double x, double y, double* ox, double* oy) {
        // The centre is subtracted from target coordinates, not measured from the layer's corner.
        // Depth starts at 0 and is carried through the pitch only so that the yaw can turn it back
        // into x; it is then dropped, so there is no perspective.
        double px = x - CX, py = y - CY, pz = 0;
        double ax = px * std::cos(roll) - py * std::sin(roll), ay = px * std::sin(roll) + py * std::cos(roll), az = pz;
        double bx = ax, by = ay * std::cos(pitch) - az * std::sin(pitch), bz = ay * std::sin(pitch) + az * std::cos(pitch);
        double cx = bx * std::cos(yaw) + bz * std::sin(yaw), cy = by;
        *ox = cx + CX;
        *oy = cy + CY;
    };
    // These caps equal the tile limits the build records, so the computed picture has its seams
    // where the device's has them.
    const std::vector<int32_t> cols = Axis(L.width, 512), rows = Axis(L.height, 256);
    double top = Y - 0.5;
    int32_t y0 = 0;
    for (int32_t rh : rows) {
        // Edges follow the full tile height, padding included. Using the picture's height would
        // squeeze the whole tile into a smaller quad.
        const double bottom = top + SY * rh / 100;
        double left = X - 0.5;
        int32_t x0 = 0;
        for (int32_t cw : cols) {
            const double right = left + SX * cw / 100;
            const Pic tile = Crop(r.image, x0, y0, cw, rh);
            const Pic second = r.second ? Crop(*r.second, x0, y0, cw, rh) : Pic();
            // A quarter of the edge's fraction, in texels, divided by the tile size to become a
            // texture coordinate. With an edge at 9.5 and a tile 32 wide that is 0.5 / 32 / 4, an
            // eighth of a texel.
            const double du0 = frac(left) / cw / 4, du1 = frac(right) / cw / 4, dv0 = frac(top) / rh / 4,
                         dv1 = frac(bottom) / rh / 4;
            std::array<gpuref::Vertex, 4> q;
            // Strip order: bottom left, bottom right, top left, top right. The two triangles share
            // the diagonal from bottom right to top left; swapping the last two corners would fold
            // the quad.
            const double c[4][4] = {{left, bottom, du0, 1 + dv1}, {right, bottom, 1 + du1, 1 + dv1}, {left, top, du0, dv0}, {right, top, 1 + du1, dv0}};
            for (int k = 0; k < 4; ++k) {
                double ox, oy;
                rotate(c[k][0], c[k][1], &ox, &oy);
                q[k] = gpuref::Vertex{float(ox), float(oy), float(c[k][2]), float(c[k][3])};
            }
            // The first callback shades and blends a pixel. The second gets pixels whose coverage
            // can't be settled here and only flags them in the target, without giving them a
            // colour.
            gpuref::RasteriseStrip(
                q, target.width, target.height,
                [&](int px, int py, float u, float v) {
                    const Rgba t = gpuref::SampleLinear(tile, u, v);
                    Rgba src;
                    if (r.program == 1) {
                        // With no second image the program reads opaque black.
                        const Rgba t2 = second.width ? gpuref::SampleLinear(second, u, v) : Rgba{0, 0, 0, 1};
                        // All four channels are mixed, alpha included, and the opacity is applied
                        // afterwards. A fade of 96/256 weighs the two pictures 0.625 and 0.375.
                        for (int i = 0; i < 4; ++i) src[i] = t[i] * (1 - r.fadeVal) + t2[i] * r.fadeVal;
                        src[3] *= r.alphaVal;
                    } else if (r.program == 2) {
                        const Rgba t2 = second.width ? gpuref::SampleLinear(second, u, v) : Rgba{0, 0, 0, 1};
                        src = t;
                        // The rule's first channel is halved, subtracted from the threshold and
                        // steepened. With a threshold of 0.586 and a steepness of 2, rule values
                        // 0, 0.5 and 1 give 1 (clamped from 1.17), 0.67 and 0.17. The rule's alpha
                        // is not used.
                        src[3] = t[3] * std::clamp((r.fadeVal - t2[0] / 2) * r.fadeVal2, 0.0f, 1.0f) * r.alphaVal;
                    } else {
                        src = Fragment(states, t, g, OwnColour(r.mode));
                    }
                    const Rgba dst = target.Get(px, py);
                    Rgba out;
                    // Alpha goes through the same formula as the colours, so in the normal mode a
                    // source alpha of 0.5 over an empty target leaves 0.25, not 0.5.
                    for (int i = 0; i < 4; ++i) out[i] = Blend(states.mode, std::clamp(src[i], 0.0f, 1.0f), std::clamp(src[3], 0.0f, 1.0f), dst[i]);
                    target.Set(px, py, out);
                },
                [&](int px, int py) { target.unsure[size_t(py) * target.width + px] = 1; });
            // The next tile starts at exactly this edge, so neighbours neither overlap nor leave a
            // gap. The position in the picture advances by the unscaled tile size instead.
            left = right;
            x0 += cw;
        }
        top = bottom;
        y0 += rh;
    }
}

class GpuLayers : public LayerCommandTest {
protected:
    // StartGpu overwrites both, and Blank reads them, so the expected picture must be created
    // after StartGpu.
    int32_t width_ = 96, height_ = 64;
    void SetUp() override {
        LayerCommandTest::SetUp();
        // A library path left in the environment would otherwise decide which EGL is loaded.
        unsetenv("QUAVEN_EGL_LIBRARY");
        shownBoxes.clear();
        savedBox_ = g_errorReportCallouts.messageBox;
        // The whole table is saved before any entry is replaced, so TearDown can restore it in one
        // assignment.
        savedImage_ = g_imageCallouts;
        g_errorReportCallouts.messageBox = RecordBox;
        // The engine's seams for the layer command's texture and draw-now arguments and the
        // compositor's GPU frame, as start-up connects them.
        g_imageCallouts.buildLayerTextures = BuildLayerTextures;
        g_imageCallouts.drawGpuFrameNow = GpuDrawFrame;
        g_imageCallouts.captureScreenToLayer = CaptureScreenToLayer;
        g_imageCallouts.pasteLayerSprite = PasteLayerSprite;
        RegisterLayerEffectCommands();
        g_userSettings.textureFormat = 21;
        g_userSettings.samplerMagFilter = 1;
        savedDither_ = g_userSettings.textureDither;
        // The computed pictures have no dither term, so dithering has to be off for the
        // comparison.
        g_userSettings.textureDither = 0;
        // The tests can change these settings through the engine itself: the fallback to the
        // processor, for one, leaves bilinear scaling on.
        savedBilinear_ = g_userSettings.useBilinearScaling;
        savedFilterPass_ = g_userSettings.finalFilterPass;
        savedChangesMode_ = g_userSettings.fullScreenChangesMode;
    }
    void (*savedBox_)(const char*, const char*) = nullptr;
    ImageCallouts savedImage_{};
    uint8_t savedBilinear_ = 0, savedChangesMode_ = 0, savedDither_ = 0;
    int32_t savedFilterPass_ = 0;
    void TearDown() override {
        // Capture textures are released while the device still exists. The tests that restart the
        // device keep the same order.
        ReleaseCaptureTextures();
        GpuStopDevice();
        g_userSettings.gpuLayerMode = 0;
        g_userSettings.gpuPresent = 0;
        ResetLayerRoots();
        g_display.recreateDevice = 0;
        g_errorReportCallouts.messageBox = savedBox_;
        g_imageCallouts = savedImage_;
        g_userSettings.useBilinearScaling = savedBilinear_;
        g_userSettings.finalFilterPass = savedFilterPass_;
        g_userSettings.fullScreenChangesMode = savedChangesMode_;
        g_userSettings.textureFormat = 0;
        g_userSettings.textureDither = savedDither_;
        LayerCommandTest::TearDown();
    }
    // GPU layer mode as the E-mote binding enters it, a device for a window of w x h, and a
    // window-sized off-screen layer "out" under everything.
    bool StartGpu(const std::string& body, int32_t w = 96, int32_t h = 64) {
        width_ = w;
        height_ = h;
        window_.logicalWidth = w;
        window_.logicalHeight = h;
        EnterGpuLayerMode();
        const int made = GpuStartDevice();
        // The packages are installed wherever the tests run: no device is a failure.
        EXPECT_EQ(made, 0) << (shownBoxes.empty() ? "" : shownBoxes.back());
        // The failed expectation doesn't end the function, so the false result is what lets the
        // caller's ASSERT_TRUE stop the test.
        if (made != 0) return false;
        // Alpha is 1 because loading would turn alpha 0 grey. The one unit of difference from
        // Blank lies within ExpectClose's tolerance.
        pictures_["blank"] = TestPicture{uint32_t(w), uint32_t(h), [](uint32_t, uint32_t) { return 0x01000000u; }};
        return Start("layer path=\"out\", image=\"blank\", order=1, offscreen=1\n" + body);
    }
    Pic Out() { return FromLayer(LayerAt("W0/out")); }
    Pic Blank() { return Pic(width_, height_, 0); }
};

// Two units: the software renderer filters 8-bit textures with 8-bit fixed-point weights that
// round down, which adds up to one unit to the rounding of the float arithmetic.
void ExpectClose(const Pic& got, const Pic& want, int tolerance = 2) {
    // A fatal check in a helper returns only from the helper, so the calling test carries on after
    // a width mismatch.
    ASSERT_EQ(got.width, want.width);
    int x = -1, y = -1;
    const int worst = gpuref::MaxDifference(got, want, &x, &y);
    // The streamed values are evaluated only when the check fails, so a pass never calls Pixel
    // with the initial -1 coordinates.
    EXPECT_LE(worst, tolerance) << "at " << x << "," << y << ": got " << std::hex << got.Pixel(x, y) << " want "
                                << want.Pixel(x, y);
}

struct PlacementCase {
    // Becomes the end of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    const char* attributes;
};

class GpuPlacement : public GpuLayers, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(GpuPlacement, TextureLayerMatchesTheComputedPicture) {
    pictures_["pic"] = Smooth(40, 24, 3, 120);
    ASSERT_TRUE(StartGpu(std::string("layer path=\"t\", image=\"pic\", order=2, texture=1, ") + GetParam().attributes +
                         ", drawnow=1"));
    Layer* t = LayerAt("W0/t");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->kind, LAYER_KIND_TEXTURE);
    Pic want = Blank();
    RefStates states;
    // Placement is read back from the layer's fields, so this checks how the device draws them,
    // not how the script's attributes were converted.
    DrawReference(want, RefDraw{t, FromLayer(t), t->blendMode}, states);
    ExpectClose(Out(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpuPlacement,
    ::testing::Values(PlacementCase{"whole_pixels", "x=10, y=7"}, PlacementCase{"hundredths", "x100=1025, y100=-375"},
                      PlacementCase{"half_scale", "x=30, y=20, scalex=5000, scaley=5000"},
                      PlacementCase{"stretched", "x=3, y=2, scalex=17500, scaley=12000"},
                      PlacementCase{"roll_about_centre", "x=20, y=10, roll=3000, centrex=2000, centrey=1200"},
                      PlacementCase{"yaw_and_pitch", "x=20, y=10, yaw=4000, pitch=-2500, centrex=2000, centrey=1200"},
                      PlacementCase{"opacity", "x=5, y=5, opacity=128"}, PlacementCase{"opacity_256_is_255", "x=5, y=5, opacity=256"}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST_F(GpuLayers, TextureCoordinatesAreShiftedAnEighthOfATexelTowardTheEdgesFraction) {
    // Columns alternately dark and bright: each pixel shows 7/8 of its texel and 1/8 of the next
    // (or, left of 0, of the previous), which a picture without the correction would not.
    pictures_["stripes"] = TestPicture{32, 8, [](uint32_t x, uint32_t) { return x % 2 ? 0xFFF0F0F0u : 0xFF101010u; }};
    // The two positions put the left edges at 9.5 and -3.5, whose fractions have opposite signs,
    // so both directions of the shift are drawn.
    ASSERT_TRUE(StartGpu("layer path=\"a\", image=\"stripes\", order=2, texture=1, x=10, y=4\n"
                         "layer path=\"b\", image=\"stripes\", order=3, texture=1, x=-3, y=20, drawnow=1"));
    Pic want = Blank();
    RefStates states;
    DrawReference(want, RefDraw{LayerAt("W0/a"), FromLayer(LayerAt("W0/a")), 0}, states);
    DrawReference(want, RefDraw{LayerAt("W0/b"), FromLayer(LayerAt("W0/b")), 0}, states);
    Pic got = Out();
    ExpectClose(got, want);
    // Layer a starts at x=10, so pixel 11 is texel 1, a bright one: 240 x 7/8 + 16/8 = 212, where
    // an unshifted picture would give 240.
    EXPECT_NEAR(got.At(11, 5)[0], 0xF0 * 7 / 8 + 0x10 / 8, 2);  // texel 1 with an eighth of texel 2
}

TEST_F(GpuLayers, TheBuildLeavesTheHalfSizeCentreAndTheGrid) {
    pictures_["pic"] = Smooth(40, 24, 3);
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"pic\", order=2, texture=1"));
    Layer* t = LayerAt("W0/t");
    // Half of the picture's 40 x 24, not of the 64 x 32 tile that holds it.
    EXPECT_EQ(t->rotationCentreX, 20);
    EXPECT_EQ(t->rotationCentreY, 12);
    EXPECT_EQ(t->tiles.columns, 1);
    EXPECT_EQ(t->tiles.rows, 1);
    EXPECT_EQ(t->tiles.columnWidths[0], 64);
    EXPECT_EQ(t->tiles.rowHeights[0], 32);
    EXPECT_EQ(t->tiles.tileLimitWidth, 512);
    EXPECT_EQ(t->tiles.tileLimitHeight, 256);
}

TEST_F(GpuLayers, ALayerLargerThanOneTileIsDrawnTileByTile) {
    pictures_["big"] = Smooth(600, 300, 5, 200);
    // The left edge falls on -11.0, with no fraction and so no horizontal shift, while the top
    // edge at 3.7 shifts the rows by 0.7 / 4 = 0.175 of a texel.
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"big\", order=2, texture=1, x100=-1050, y100=420, drawnow=1", 620, 320));
    Layer* t = LayerAt("W0/t");
    ASSERT_EQ(t->tiles.columns, 2);
    ASSERT_EQ(t->tiles.rows, 2);
    EXPECT_EQ(t->tiles.columnWidths[0], 512);
    EXPECT_EQ(t->tiles.columnWidths[1], 128);
    EXPECT_EQ(t->tiles.rowHeights[0], 256);
    EXPECT_EQ(t->tiles.rowHeights[1], 64);
    Pic want = Blank();
    RefStates states;
    DrawReference(want, RefDraw{t, FromLayer(t), 0}, states);
    ExpectClose(Out(), want);
}

TEST_F(GpuLayers, EachBlendModeHasItsStates) {
    pictures_["under"] = Smooth(80, 50, 1);
    pictures_["over"] = Smooth(40, 30, 9, 90);
    // Just the modes that set states of their own; the inheriting mode 4 has its own test below.
    for (int mode : {0, 1, 2, 3, 5, 6, 7, 9}) {
        SCOPED_TRACE(mode);
        shownBoxes.clear();
        ReleaseCaptureTextures();
        // A new device for each mode keeps one round's states from reaching the next.
        GpuStopDevice();
        ASSERT_TRUE(StartGpu("layer path=\"u\", image=\"under\", order=2, texture=1, x=4, y=3\n"
                             "layer path=\"o\", image=\"over\", order=3, texture=1, x=20, y=12, opacity=200, blend=" +
                             std::to_string(mode) + ", drawnow=1"));
        Layer* u = LayerAt("W0/u");
        Layer* o = LayerAt("W0/o");
        Pic want = Blank();
        RefStates states;
        // The lower layer is drawn normally first, so that modes such as multiply and minimum have
        // a varied target to work on.
        DrawReference(want, RefDraw{u, FromLayer(u), 0}, states);
        DrawReference(want, RefDraw{o, FromLayer(o), mode}, states);
        ExpectClose(Out(), want);
    }
}

TEST_F(GpuLayers, AModeWithoutStatesKeepsThePreviousDrawsAndTheFirstDrawIsDefined) {
    pictures_["under"] = Smooth(80, 50, 1, 150);
    pictures_["over"] = Smooth(40, 30, 9, 90);
    // First draw after the device is made, in a mode without states: the normal states at full
    // texture factor, with the vertex colour of such modes.
    ASSERT_TRUE(StartGpu("layer path=\"o\", image=\"over\", order=3, texture=1, x=20, y=12, opacity=100, blend=4, drawnow=1"));
    {
        Layer* o = LayerAt("W0/o");
        Pic want = Blank();
        RefStates states;
        // The untouched states object stands for the new device. The script's opacity of 100
        // doesn't show in the result, because mode 4 reads the initial texture factor of 1.
        DrawReference(want, RefDraw{o, FromLayer(o), 4}, states);
        ExpectClose(Out(), want);
    }
    // After an additive layer, mode 4 draws additively.
    ReleaseCaptureTextures();
    GpuStopDevice();
    ASSERT_TRUE(StartGpu("layer path=\"u\", image=\"under\", order=2, texture=1, x=4, y=3, blend=1, opacity=180\n"
                         "layer path=\"o\", image=\"over\", order=3, texture=1, x=20, y=12, opacity=100, blend=4, drawnow=1"));
    Layer* u = LayerAt("W0/u");
    Layer* o = LayerAt("W0/o");
    Pic want = Blank();
    RefStates states;
    DrawReference(want, RefDraw{u, FromLayer(u), 1}, states);
    // Shares the states object with the draw before it, which is how the additive mode carries
    // over.
    DrawReference(want, RefDraw{o, FromLayer(o), 4}, states);
    ExpectClose(Out(), want);
}

TEST_F(GpuLayers, APartnerLayerCrossFades) {
    pictures_["a"] = Smooth(48, 32, 2, 180);
    pictures_["b"] = Smooth(48, 32, 7);
    // The partner is created first so that layer a can name it, and show=0 keeps it from being
    // drawn by itself.
    ASSERT_TRUE(StartGpu("layer path=\"b\", image=\"b\", order=2, texture=1, show=0\n"
                         "layer path=\"a\", image=\"a\", order=3, texture=1, x=9, y=6, opacity=220, partner=\"b\", "
                         "crossfade=96, drawnow=1"));
    Layer* a = LayerAt("W0/a");
    Pic partner = FromLayer(LayerAt("W0/b"));
    Pic want = Blank();
    RefStates states;
    // The programs take opacity and fade as 256ths, unlike the vertex colour's 255ths: 220 is
    // 0.859 and 96 is 0.375.
    RefDraw draw{a, FromLayer(a), 0, &partner, 1, 220 / 256.0f, 96 / 256.0f, 0};
    states.mode = 0;
    DrawReference(want, draw, states);
    ExpectClose(Out(), want);
}

TEST_F(GpuLayers, ARuleLayerWithVaguenessRunsTheRuleTransitionAndIgnoresThePartner) {
    pictures_["a"] = Smooth(48, 32, 2, 200);
    pictures_["b"] = Smooth(48, 32, 7);
    pictures_["rule"] = TestPicture{48, 32, [](uint32_t x, uint32_t y) {
                                        const uint32_t v = (x * 5 + y * 2) & 0xFF;
                                        return 0xFF000000u | v << 16 | v << 8 | v;
                                    }};
    ASSERT_TRUE(StartGpu("layer path=\"b\", image=\"b\", order=2, texture=1, show=0\n"
                         "layer path=\"r\", image=\"rule\", order=3, texture=1, show=0\n"
                         "layer path=\"a\", image=\"a\", order=4, texture=1, x=9, y=6, opacity=240, partner=\"b\", "
                         "crossfade=96, rule=\"r\", threshold=150, vague=2, drawnow=1"));
    Layer* a = LayerAt("W0/a");
    Pic rule = FromLayer(LayerAt("W0/r"));
    Pic want = Blank();
    RefStates states;
    // 150 x (128 + 128) / 65536 = 0.586, the point the halved rule values are compared with.
    const float fade = float(150 * (256.0 / 2 + 128) / 65536.0);
    // The rule picture is the only second image here; the partner and cross-fade from the script
    // have no part in the expected result.
    DrawReference(want, RefDraw{a, FromLayer(a), 0, &rule, 2, 240 / 256.0f, fade, 2.0f}, states);
    ExpectClose(Out(), want);
}

TEST_F(GpuLayers, CaptureDrawsTheLayerAtHalfPixelEdgesIntoAWindowSizedPicture) {
    pictures_["pic"] = Smooth(64, 32, 4, 160);
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"pic\", order=2, texture=1, x=100, y=50, scalex=5000, scaley=5000\n"
                         "layereffect layer=\"t\", layer2=\"cap\", capture=1",
                         320, 240));
    Layer* cap = LayerAt("W0/cap");
    // No script line creates this layer: the capture command makes it and gives it the window's
    // size.
    ASSERT_NE(cap, nullptr);
    ASSERT_EQ(cap->width, 320);
    ASSERT_EQ(cap->height, 240);
    Layer* t = LayerAt("W0/t");
    Pic want(320, 240, 0);
    RefStates states;
    DrawReference(want, RefDraw{t, FromLayer(t), 0}, states);
    Pic got = FromLayer(cap);
    ExpectClose(got, want);
    // The quad's edges lie at 99.5 and 49.5: the picture covers pixels 100..131 and 50..65 whole.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = x >= 100 && x < 132 && y >= 50 && y < 66;
            // The source's alpha is at least 160, so a zero alpha inside the rectangle would mean
            // a pixel was not drawn.
            if (!inside) ASSERT_EQ(got.Pixel(x, y), 0u) << x << "," << y;
            else ASSERT_NE(got.At(x, y)[3], 0) << x << "," << y;
        }
}

TEST_F(GpuLayers, SpritePasteFillsTheTilesAndKeepsThePixelsInMemory) {
    pictures_["pic"] = Smooth(40, 24, 3);
    pictures_["other"] = Smooth(40, 24, 12);
    pictures_["small"] = Smooth(20, 24, 12);
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"pic\", order=2, texture=1, x=7, y=5\n"
                         "layer path=\"src\", image=\"other\", order=3\n"
                         "layer path=\"tiny\", image=\"small\", order=4\n"
                         "layereffect layer=\"src\", layer2=\"t\", sprite=1\n"
                         "layer path=\"t\", drawnow=1"));
    Layer* t = LayerAt("W0/t");
    Layer* src = LayerAt("W0/src");
    // Remembered so that the refused paste below can be shown to have kept the same texture.
    GpuTexture* tile = t->tiles.tiles[0];
    EXPECT_EQ(t->width, 40);
    EXPECT_EQ(t->tiles.columns, 1);
    Pic mem = FromLayer(t);
    Pic want = Blank();
    RefStates states;
    // The drawn picture is the source's, at the target's place.
    RefDraw draw{t, FromLayer(src), 0};
    // Position comes from the target and pixels from the source, since the paste changed only the
    // textures.
    DrawReference(want, draw, states);
    ExpectClose(Out(), want);
    // The pixels in memory are still the target's own picture.
    Pic own = FromLayer(LayerAt("W0/t"));
    EXPECT_NE(own.Pixel(5, 5), FromLayer(src).Pixel(5, 5));
    EXPECT_EQ(mem.Pixel(5, 5), own.Pixel(5, 5));

    // A smaller source is refused: no tile changes and the command goes on.
    shownBoxes.clear();
    // The source is 20 pixels wide and the target 40. The refusal shows one message.
    EXPECT_EQ(PasteLayerSprite(Node("W0/tiny"), Node("W0/t")), -1);
    EXPECT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(t->tiles.tiles[0], tile);
    // A target without tiles, or no target at all, is refused cleanly.
    EXPECT_EQ(PasteLayerSprite(Node("W0/src"), Node("W0/tiny")), -1);
    EXPECT_EQ(PasteLayerSprite(Node("W0/src"), nullptr), -1);
}

TEST_F(GpuLayers, AnOffscreenLayerOfTheWrongSizeIsToldOnceAndGetsNothing) {
    pictures_["pic"] = Smooth(40, 24, 3);
    pictures_["small"] = Smooth(20, 10, 3);
    ASSERT_TRUE(StartGpu("layer path=\"s\", image=\"small\", order=2, offscreen=1\n"
                         "layer path=\"t\", image=\"pic\", order=3, texture=1\n"
                         "layer path=\"t\", drawnow=1\nlayer path=\"t\", drawnow=1"));
    // Two draws have already met the wrong-sized layer by now, and the frame below is a third; the
    // count must stay at one.
    EXPECT_EQ(shownBoxes.size(), 1u);
    Pic before = FromLayer(LayerAt("W0/s"));
    g_layerRoots.redrawNeeded = 1;
    ComposeGameWindow(0);
    EXPECT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(FromLayer(LayerAt("W0/s")).bytes, before.bytes);
}

TEST_F(GpuLayers, TheFrameDrawsTheDeviceWhenARedrawIsPendingAndComposesTheResult) {
    pictures_["pic"] = Smooth(40, 24, 3);
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"pic\", order=2, texture=1, x=10, y=8"));
    // Nothing in the script draws at once, so it is this flag that makes the frame draw on the
    // device.
    g_layerRoots.redrawNeeded = 1;
    ASSERT_EQ(ComposeGameWindow(0), 0);
    EXPECT_EQ(g_layerRoots.redrawNeeded, 0);
    Layer* t = LayerAt("W0/t");
    Pic want = Blank();
    RefStates states;
    DrawReference(want, RefDraw{t, FromLayer(t), 0}, states);
    ExpectClose(Out(), want);
    // The composed window shows the read-back picture where the texture layer lies.
    const uint32_t shown = PixelOfPicture(20, 15), drawn = Out().Pixel(20, 15);
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int((shown >> shift) & 0xFF), int((drawn >> shift) & 0xFF), 1) << shift;
}

TEST_F(GpuLayers, ALostDeviceIsRebuiltWithEveryWindowsTextureLayers) {
    pictures_["pic"] = Smooth(40, 24, 3);
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"pic\", order=2, texture=1, x=10, y=8\n"
                         "layer path=\":W1/\", width=40, height=30, order=2\n"
                         "layer path=\":W1/s\", image=\"pic\", order=1, texture=1"));
    AppWindow window1{};
    window1.logicalWidth = 40;
    window1.logicalHeight = 30;
    g_layerRoots.windowRoots[1] = Node("W1", 1);
    ASSERT_NE(g_layerRoots.windowRoots[1], nullptr);
    AppWindow* saved = g_gameWindows.list[1];
    // The list now points at a local object, so the old entry must be back before the test
    // returns.
    g_gameWindows.list[1] = &window1;
    Layer* t = LayerAt("W0/t");
    Layer* s = LayerAt("W1/s");
    ASSERT_NE(s->tiles.tiles, nullptr);

    GpuSimulateDeviceLoss();
    g_layerRoots.redrawNeeded = 1;
    // Only window 0 is composed, yet the checks below expect the textures of window 1 to be new as
    // well.
    ComposeGameWindow(0);
    EXPECT_TRUE(g_userSettings.gpuLayerMode);
    EXPECT_EQ(GpuDeviceState(), GPU_DEVICE_READY);
    ASSERT_NE(t->tiles.tiles, nullptr);
    EXPECT_FALSE(GpuTextureIsStale(t->tiles.tiles[0]));
    ASSERT_NE(s->tiles.tiles, nullptr);
    EXPECT_FALSE(GpuTextureIsStale(s->tiles.tiles[0]));
    Pic want = Blank();
    RefStates states;
    DrawReference(want, RefDraw{t, FromLayer(t), 0}, states);
    ExpectClose(Out(), want);

    // A display change asks for a new device even though nothing was lost.
    GpuTexture* before = t->tiles.tiles[0];
    g_display.recreateDevice = 1;
    g_layerRoots.redrawNeeded = 1;
    ComposeGameWindow(0);
    EXPECT_EQ(g_display.recreateDevice, 0);
    EXPECT_NE(t->tiles.tiles[0], before);
    EXPECT_FALSE(GpuTextureIsStale(t->tiles.tiles[0]));
    ExpectClose(Out(), want);
    g_gameWindows.list[1] = saved;
    ResetLayerRoots();
}

TEST_F(GpuLayers, WithoutEglTheDeviceFailsSoftlyAndTheRebuildFallsBackToTheProcessor) {
    pictures_["pic"] = Smooth(40, 24, 3);
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"pic\", order=2, texture=1, x=10, y=8"));
    // Set only after the first device is up, so that just the rebuild fails.
    setenv("QUAVEN_EGL_LIBRARY", "/nonexistent/libEGL.so.1", 1);
    GpuSimulateDeviceLoss();
    shownBoxes.clear();
    g_layerRoots.redrawNeeded = 1;
    ComposeGameWindow(0);
    // Cleared before the checks, so a failing one can't leave the path in place for later tests.
    unsetenv("QUAVEN_EGL_LIBRARY");
    EXPECT_EQ(g_userSettings.gpuLayerMode, 0);
    EXPECT_EQ(g_userSettings.gpuPresent, 0);
    EXPECT_EQ(g_userSettings.useBilinearScaling, 1);
    // Fatal, because the lines below index both entries. The device's own error comes first, then
    // the notice of the switch.
    ASSERT_EQ(shownBoxes.size(), 2u);
    EXPECT_EQ(shownBoxes[0], SjisText("[DX]オブジェクトを生成できませんでした。"));
    EXPECT_EQ(shownBoxes[1], SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
}

TEST_F(GpuLayers, SixteenBitTexturesKeepFourBitsAChannel) {
    // Must come before StartGpu, because the textures are made while its script runs.
    g_userSettings.textureFormat = GPU_TEXTURE_FORMAT_16BIT;
    pictures_["pic"] = Smooth(40, 24, 3);
    ASSERT_TRUE(StartGpu("layer path=\"t\", image=\"pic\", order=2, texture=1, x=10, y=8, drawnow=1"));
    Layer* t = LayerAt("W0/t");
    Pic quantised = FromLayer(t);
    // Rounds to the nearest of 16 levels and spreads them back over 0..255: 100 becomes level 6
    // and then 102, and 15 x 17 is 255.
    for (uint8_t& b : quantised.bytes) b = uint8_t(std::lround(b * 15.0 / 255.0) * 17);
    Pic want = Blank();
    RefStates states;
    DrawReference(want, RefDraw{t, quantised, 0}, states);
    ExpectClose(Out(), want);
}

TEST_F(GpuLayers, TheGridOfAnOverlongLayerIsRefusedBeforeAnyTextureIsMade) {
    ASSERT_TRUE(StartGpu(""));
    ObjectNode* node = Node("W0/out");
    Layer* l = NodeLayer(node);
    // At a tile height of 256 this needs 32 rows, which is refused; the second size below needs 31
    // columns and passes.
    ASSERT_EQ(AllocLayerPixels(l, 16, 8192), 0);
    shownBoxes.clear();
    EXPECT_EQ(QV_PASTESPRITE(l, 512, 256), -1);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_NE(shownBoxes[0].find("TYNUM Overflow Error. SX = 16, SY = 8192"), std::string::npos) << shownBoxes[0];
    // The refusal comes before the tile table exists, so nothing is left to release.
    EXPECT_EQ(l->tiles.tiles, nullptr);
    // A wide layer with small tiles needs more than 256 tiles: the table is sized for the grid.
    ASSERT_EQ(AllocLayerPixels(l, 1984, 1000), 0);
    EXPECT_EQ(QV_PASTESPRITE(l, 64, 64), 0);
    EXPECT_EQ(l->tiles.columns, 32 - 1);
    // Fifteen tiles of 64 cover 960 rows and one more takes the remaining 40. With 31 columns that
    // makes 496 tiles.
    EXPECT_EQ(l->tiles.rows, 16);
    for (int i = 0; i < l->tiles.columns * l->tiles.rows; ++i) ASSERT_NE(l->tiles.tiles[i], nullptr) << i;
}

}  // namespace
