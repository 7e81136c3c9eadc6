// The off-screen drawing device alone: opening on the software renderer, clears and read-back,
// exact pixel placement, the stage combiner, blend states, the two transition programs, 4-bit
// textures, device loss and a missing EGL library. Expected pictures come from gpu_reference.h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/egl/egl_probes.h"
#include "platform/gpu_context.h"
#include "tests/gpu_reference.h"

namespace {

using gpuref::Picture;
using gpuref::Rgba;

// Size of the back buffer the fixture opens. The quads drawn by its tests must fit in it; the
// largest is 32 x 32.
constexpr int32_t W = 64, H = 48;

// The vertex starts zeroed, so fields not set here stay 0. An rhw of 1 leaves positions and
// texture coordinates without perspective.
GpuVertex MakeVertex(float x, float y, uint32_t color, float u, float v) {
    GpuVertex r{};
    r.x = x;
    r.y = y;
    r.rhw = 1.0f;
    r.color = color;
    r.tex[0][0] = u;
    r.tex[0][1] = v;
    return r;
}

// The strip of a w x h quad with its top-left pixel at (x, y), texture 0..1.
void Quad(GpuVertex out[4], float x, float y, float w, float h, uint32_t color) {
    // Pixel centres lie on whole coordinates, so the edges sit half a pixel before them. With x =
    // 10 and w = 8 the quad runs from 9.5 to 17.5 and covers pixels 10 to 17, with no centre on an
    // edge.
    const float l = x - 0.5f, t = y - 0.5f, r = l + w, b = t + h;
    // The order bottom-left, bottom-right, top-left, top-right makes two triangles that share a
    // diagonal as a strip. Texture v is 0 at the top, so row 0 of the picture lands on the top
    // row.
    out[0] = MakeVertex(l, b, color, 0, 1);
    out[1] = MakeVertex(r, b, color, 1, 1);
    out[2] = MakeVertex(l, t, color, 0, 0);
    out[3] = MakeVertex(r, t, color, 1, 0);
}

GpuStage Stage(GpuStageOp cop, GpuStageArg c1, GpuStageArg c2, GpuStageOp aop, GpuStageArg a1, GpuStageArg a2) {
    return GpuStage{cop, c1, c2, aop, a1, a2};
}

// The neutral state the tests start from: stage 0 passes the texture through, stage 1 is off, and
// ONE with ZERO overwrites the target. A test then changes just the fields it is about.
GpuDrawState CopyState() {
    GpuDrawState s{};
    s.stage[0] = Stage(GPU_STAGE_SELECT_ARG1, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_SELECT_ARG1,
                       GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE);
    s.stage[1] = Stage(GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT, GPU_STAGE_DISABLE, GPU_ARG_TEXTURE,
                       GPU_ARG_CURRENT);
    s.textureFactor = 0xFFFFFFFF;
    s.srcBlend = GPU_BLEND_ONE;
    s.destBlend = GPU_BLEND_ZERO;
    s.blendOp = GPU_BLEND_OP_ADD;
    // Linear filtering still gives exact texels when a quad is as large as its texture. In an 8
    // pixel quad at 10, pixel 10 samples u = 0.5 / 8, the centre of texel 0.
    s.filter = GPU_FILTER_LINEAR;
    return s;
}

// A null source reads the back buffer. The size may be smaller than the source, and tests use that
// to fetch a corner. A failed read is reported without stopping the test, because the fatal
// assertions cannot be used in a function that returns a value.
Picture ReadBack(GpuTexture* source, int32_t w, int32_t h) {
    Picture p(w, h);
    EXPECT_EQ(GpuReadPixels(source, p.bytes.data(), w, h, int64_t{w} * 4), 0);
    return p;
}

// A picture whose every pixel differs: blue = x * 13, green = y * 29, red = x + y, alpha varies.
Picture Pattern(int32_t w, int32_t h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p.At(x, y);
            // The offsets keep blue and green above 0 at the origin. For the 8 x 4 picture blue
            // runs from 7 to 98 and green from 3 to 90 without wrapping, so a shifted or flipped
            // copy shows up.
            q[0] = uint8_t(x * 13 + 7);
            q[1] = uint8_t(y * 29 + 3);
            q[2] = uint8_t(x * 5 + y * 11);
            // The remainder is at most 199, so alpha stays between 56 and 255 and no pixel equals
            // the cleared background of 0.
            q[3] = uint8_t(255 - (x * 9 + y * 17) % 200);
        }
    return p;
}

// The caller owns the result and releases it with GpuReleaseTexture; it is null if creation
// failed. The source rows are four bytes per pixel whatever the texture format, and dithering is
// off.
GpuTexture* Upload(const Picture& p, GpuTextureFormat format = GPU_TEXTURE_BGRA8) {
    GpuTexture* t = GpuCreateTexture(p.width, p.height, format);
    EXPECT_NE(t, nullptr);
    if (t) {
        EXPECT_EQ(GpuUploadTexture(t, p.bytes.data(), int64_t{p.width} * 4, false), 0);
    }
    return t;
}

// Opens a fresh device for each test and closes it afterwards, so textures and stage bindings are
// not shared between tests.
class GpuDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A value left in the environment would make the device load another EGL library.
        unsetenv("QUAVEN_EGL_LIBRARY");
        char why[256] = {};
        // The packages are installed wherever the tests run: no device is a failure, not a skip.
        ASSERT_EQ(GpuOpenDevice(W, H, &caps, why, sizeof why), 0) << why;
        ASSERT_EQ(caps.shaderLevel, 30);
        // Selects the back buffer, which most tests then clear and draw on without setting a
        // target themselves.
        ASSERT_EQ(GpuSetRenderTarget(nullptr), 0);
    }
    void TearDown() override { GpuCloseDevice(); }
    GpuDeviceCaps caps{};
};

TEST_F(GpuDeviceTest, OpensWithLimitsAndABackBufferOfTheAskedSize) {
    EXPECT_EQ(GpuDeviceState(), GPU_DEVICE_READY);
    EXPECT_GE(caps.maxTextureWidth, 2048);
    EXPECT_EQ(caps.maxTextureWidth, caps.maxTextureHeight);
    // GoogleTest builds a new fixture for each test and caps starts zeroed, so a first byte other
    // than 0 shows that opening filled in the name.
    EXPECT_NE(caps.renderer[0], 0);
    EXPECT_EQ(GpuBackBufferWidth(), W);
    EXPECT_EQ(GpuBackBufferHeight(), H);
}

TEST_F(GpuDeviceTest, ClearFillsTheTargetAndReadsBackAsBgra) {
    // The colour is 0xAARRGGBB, so the bytes read back should be 10 20 40 80 in hex, blue first.
    // Four different values expose swapped channels.
    GpuClear(0x80402010);
    Picture p = ReadBack(nullptr, W, H);
    // The four corners are enough to catch a clear that is cut short on one side.
    for (int y : {0, H - 1})
        for (int x : {0, W - 1}) EXPECT_EQ(p.Pixel(x, y), 0x80402010u) << x << "," << y;
    // A read larger than the source writes nothing.
    std::vector<uint8_t> big(size_t(W + 1) * H * 4, 0xAB);
    // The buffer really is large enough for W + 1 columns, so a read that was wrongly accepted
    // would change the 0xAB marker and not overrun memory.
    EXPECT_EQ(GpuReadPixels(nullptr, big.data(), W + 1, H, int64_t{W + 1} * 4), -1);
    EXPECT_EQ(big[0], 0xAB);
}

TEST_F(GpuDeviceTest, AQuadAtHalfPixelEdgesCoversWholePixelsTexelForTexel) {
    const Picture src = Pattern(8, 4);
    GpuTexture* t = Upload(src);
    GpuClear(0);
    GpuSetStageTexture(0, t);
    GpuVertex v[4];
    Quad(v, 10, 5, 8, 4, 0xFFFFFFFF);
    ASSERT_EQ(GpuDrawStrip(v, CopyState(), GPU_PROGRAM_STAGES, nullptr), 0);
    Picture p = ReadBack(nullptr, W, H);
    // Checks the whole target, so a quad that spills over by one pixel fails as well as a wrong
    // texel. Pixel (10, 5) must hold source (0, 0), and (17, 8) source (7, 3).
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 10 && x < 18 && y >= 5 && y < 9;
            const uint32_t want = inside ? src.Pixel(x - 10, y - 5) : 0;
            ASSERT_EQ(p.Pixel(x, y), want) << x << "," << y;
        }
    GpuReleaseTexture(t);
}

TEST_F(GpuDeviceTest, TexturesCanBeRenderTargetsAndSources) {
    GpuTexture* target = GpuCreateTexture(16, 16, GPU_TEXTURE_BGRA8);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(GpuSetRenderTarget(target), 0);
    GpuClear(0xFF3366CC);
    // The texture has to stop being the target before it is sampled; OpenGL leaves drawing from a
    // texture into itself undefined.
    ASSERT_EQ(GpuSetRenderTarget(nullptr), 0);
    GpuClear(0);
    GpuSetStageTexture(0, target);
    GpuVertex v[4];
    Quad(v, 0, 0, 16, 16, 0xFFFFFFFF);
    ASSERT_EQ(GpuDrawStrip(v, CopyState(), GPU_PROGRAM_STAGES, nullptr), 0);
    // Reads 20 pixels where the quad covers 16, so that (17, 3) can show the untouched background.
    Picture p = ReadBack(nullptr, 20, 20);
    EXPECT_EQ(p.Pixel(3, 3), 0xFF3366CCu);
    EXPECT_EQ(p.Pixel(17, 3), 0u);
    Picture direct = ReadBack(target, 16, 16);
    EXPECT_EQ(direct.Pixel(15, 15), 0xFF3366CCu);
    GpuReleaseTexture(target);
}

// One setup of the two stages together with a function that computes the same result on the CPU.
// The function is a plain pointer, so the lambdas in the table cannot capture; what they need
// comes in as arguments.
struct CombinerCase {
    const char* name;
    GpuStage stage0, stage1;
    bool stage1Texture;
    uint32_t diffuse, factor;
    // Expected result from the texture colours of stage 0 and 1.
    Rgba (*expect)(const Rgba& t0, const Rgba& t1, const Rgba& diffuse, const Rgba& factor);
};

// Turns 0xAARRGGBB into floats in the order red, green, blue, alpha. For example 0xC0804020 gives
// about 0.50, 0.25, 0.13 and 0.75.
Rgba FromArgb(uint32_t c) {
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

TEST_F(GpuDeviceTest, StageCombinerComputesEachOperation) {
    // The first texture has a different value in each channel and a partial alpha, so mixed-up
    // channels or a missing blend change the result. The second is plain white.
    const uint32_t tex0 = 0xC0804020, tex1 = 0xFFFFFFFF;
    const CombinerCase cases[] = {
        {"modulate texture and diffuse",
         Stage(GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE),
         Stage(GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT, GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT),
         false, 0x80808080, 0,
         [](const Rgba& t0, const Rgba&, const Rgba& d, const Rgba&) {
             // Red is 128/255 * 128/255, which is about 0.252 or byte 64; alpha is 192/255 *
             // 128/255, or byte 96.
             return Rgba{t0[0] * d[0], t0[1] * d[1], t0[2] * d[2], t0[3] * d[3]};
         }},
        {"texture colour, alpha times factor",
         Stage(GPU_STAGE_SELECT_ARG1, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_TFACTOR),
         Stage(GPU_STAGE_SELECT_ARG1, GPU_ARG_TEXTURE, GPU_ARG_CURRENT, GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT),
         false, 0x00000000, 0x40000000,
         [](const Rgba& t0, const Rgba&, const Rgba&, const Rgba& f) {
             // Stage 1 names its texture but has none: it passes the current value on.
             return Rgba{t0[0], t0[1], t0[2], t0[3] * f[3]};
         }},
        {"blend current alpha towards the second texture",
         Stage(GPU_STAGE_MODULATE, GPU_ARG_DIFFUSE, GPU_ARG_TEXTURE, GPU_STAGE_MODULATE, GPU_ARG_DIFFUSE, GPU_ARG_TEXTURE),
         Stage(GPU_STAGE_BLEND_CURRENT_ALPHA, GPU_ARG_CURRENT, GPU_ARG_TEXTURE, GPU_STAGE_SELECT_ARG1, GPU_ARG_CURRENT, GPU_ARG_TEXTURE),
         true, 0xFFFFFFFF, 0,
         [](const Rgba& t0, const Rgba& t1, const Rgba&, const Rgba&) {
             Rgba r;
             // The current alpha weighs the first texture and the rest goes to the second. Red is
             // 128 * 0.753 + 255 * 0.247, about 159.
             for (int i = 0; i < 3; ++i) r[i] = t0[i] * t0[3] + t1[i] * (1 - t0[3]);
             r[3] = t0[3];
             return r;
         }},
        {"blend current alpha towards the factor",
         Stage(GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE),
         Stage(GPU_STAGE_BLEND_CURRENT_ALPHA, GPU_ARG_CURRENT, GPU_ARG_TFACTOR, GPU_STAGE_SELECT_ARG1, GPU_ARG_CURRENT, GPU_ARG_TEXTURE),
         false, 0x80808080, 0xFF102030,
         [](const Rgba& t0, const Rgba&, const Rgba& d, const Rgba& f) {
             Rgba c{t0[0] * d[0], t0[1] * d[1], t0[2] * d[2], t0[3] * d[3]};
             Rgba r;
             // The weight is the alpha after stage 0, not the texture's own: 0.753 * 0.502 is
             // about 0.378. Red becomes 64 * 0.378 + 16 * 0.622, about 34.
             for (int i = 0; i < 3; ++i) r[i] = c[i] * c[3] + f[i] * (1 - c[3]);
             r[3] = c[3];
             return r;
         }},
    };
    Picture p0(4, 4, 0), p1(4, 4, 0);
    for (int i = 0; i < 16; ++i) {
        // Copying the integer as it lies in memory puts blue first on a little-endian machine,
        // which is the byte order the upload expects.
        std::memcpy(&p0.bytes[i * 4], &tex0, 4);
        std::memcpy(&p1.bytes[i * 4], &tex1, 4);
    }
    GpuTexture* t0 = Upload(p0);
    GpuTexture* t1 = Upload(p1);
    for (const CombinerCase& c : cases) {
        SCOPED_TRACE(c.name);
        GpuClear(0);
        GpuDrawState s = CopyState();
        s.stage[0] = c.stage0;
        s.stage[1] = c.stage1;
        s.textureFactor = c.factor;
        GpuSetStageTexture(0, t0);
        // Stage 1 is set for each case, to null where unused, so that the white texture of an
        // earlier case does not stay bound. The case with the alpha factor depends on the slot
        // being empty.
        GpuSetStageTexture(1, c.stage1Texture ? t1 : nullptr);
        GpuVertex v[4];
        Quad(v, 2, 2, 4, 4, c.diffuse);
        ASSERT_EQ(GpuDrawStrip(v, s, GPU_PROGRAM_STAGES, nullptr), 0);
        Picture got = ReadBack(nullptr, 8, 8);
        Picture want(1, 1);
        want.Set(0, 0, c.expect(FromArgb(tex0), FromArgb(tex1), FromArgb(c.diffuse), FromArgb(c.factor)));
        // Pixel (3, 3) lies inside the quad, which covers 2 to 5. One step of slack allows for
        // rounding differences between the device and the CPU.
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got.At(3, 3)[ch], want.At(0, 0)[ch], 1) << "channel " << ch;
    }
    GpuSetStageTexture(1, nullptr);
    GpuReleaseTexture(t0);
    GpuReleaseTexture(t1);
}

TEST_F(GpuDeviceTest, BlendStatesCombineSourceAndTarget) {
    // The function gets one source channel, the source alpha and the matching target channel. It
    // is applied to alpha as well as to the colours.
    struct Case {
        GpuBlendFactor src, dst;
        GpuBlendOp op;
        float (*f)(float s, float sa, float d);
    };
    const Case cases[] = {
        {GPU_BLEND_SRC_ALPHA, GPU_BLEND_INV_SRC_ALPHA, GPU_BLEND_OP_ADD, [](float s, float sa, float d) { return s * sa + d * (1 - sa); }},
        {GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, [](float s, float sa, float d) { return s * sa + d; }},
        {GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE, GPU_BLEND_OP_REV_SUBTRACT, [](float s, float sa, float d) { return d - s * sa; }},
        {GPU_BLEND_ZERO, GPU_BLEND_SRC_COLOR, GPU_BLEND_OP_ADD, [](float s, float, float d) { return d * s; }},
        {GPU_BLEND_INV_DEST_COLOR, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, [](float s, float, float d) { return s * (1 - d) + d; }},
        {GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_MAX, [](float s, float, float d) { return std::max(s, d); }},
        {GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_MIN, [](float s, float, float d) { return std::min(s, d); }},
        {GPU_BLEND_INV_DEST_COLOR, GPU_BLEND_INV_SRC_COLOR, GPU_BLEND_OP_ADD, [](float s, float, float d) { return s * (1 - d) + d * (1 - s); }},
    };
    // The source alpha 0x99 is exactly 0.6. In the first case red is 200 * 0.6 + 60 * 0.4 = 144.
    const uint32_t src = 0x99C86432, dst = 0xCC3C78B4;
    Picture p(2, 2, 0);
    for (int i = 0; i < 4; ++i) std::memcpy(&p.bytes[i * 4], &src, 4);
    GpuTexture* t = Upload(p);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        // The target must be refilled for each case, because the previous draw has blended into
        // it.
        GpuClear(dst);
        GpuDrawState s = CopyState();
        s.srcBlend = c.src;
        s.destBlend = c.dst;
        s.blendOp = c.op;
        GpuSetStageTexture(0, t);
        GpuVertex v[4];
        Quad(v, 0, 0, 2, 2, 0xFFFFFFFF);
        ASSERT_EQ(GpuDrawStrip(v, s, GPU_PROGRAM_STAGES, nullptr), 0);
        Picture got = ReadBack(nullptr, 1, 1);
        const Rgba sc = FromArgb(src), dc = FromArgb(dst);
        Rgba want;
        // The target stores 0 to 1, so the expected value is limited likewise. The reverse
        // subtract gives red 60 - 120, which becomes 0, and the additive case gives alpha 0.36 +
        // 0.8, which becomes 1.
        for (int ch = 0; ch < 4; ++ch) want[ch] = std::clamp(c.f(sc[ch], sc[3], dc[ch]), 0.0f, 1.0f);
        Picture w(1, 1);
        w.Set(0, 0, want);
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got.At(0, 0)[ch], w.At(0, 0)[ch], 1) << "channel " << ch;
    }
    GpuReleaseTexture(t);
}

TEST_F(GpuDeviceTest, TransitionProgramsComputeCrossFadeAndRule) {
    // First texture: a horizontal colour ramp; second: a red ramp that runs the other way.
    Picture a(16, 1), b(16, 1);
    // The factors keep the ramps within a byte over 16 pixels: x * 16 ends at 240, x * 17 at 255
    // and the second alpha at 220.
    for (int x = 0; x < 16; ++x) {
        uint8_t* p = a.At(x, 0);
        p[0] = uint8_t(x * 16);
        p[1] = 200;
        p[2] = uint8_t(255 - x * 16);
        p[3] = 240;
        uint8_t* q = b.At(x, 0);
        q[0] = 10;
        q[1] = 20;
        q[2] = uint8_t(x * 17);
        q[3] = uint8_t(100 + x * 8);
    }
    GpuTexture* ta = Upload(a);
    GpuTexture* tb = Upload(b);
    GpuVertex v[4];
    Quad(v, 0, 0, 16, 1, 0xFFFFFFFF);
    for (GpuProgram program : {GPU_PROGRAM_CROSS_FADE, GPU_PROGRAM_RULE}) {
        SCOPED_TRACE(int(program));
        GpuClear(0);
        // After the two textures come alphaVal, fadeVal and fadeVal2. The last one is used only in
        // the formula for the rule program.
        GpuProgramParams params{ta, tb, 0.75f, program == GPU_PROGRAM_RULE ? 0.4f : 0.3f, 4.0f};
        ASSERT_EQ(GpuDrawStrip(v, CopyState(), program, &params), 0);
        Picture got = ReadBack(nullptr, 16, 1);
        for (int x = 0; x < 16; ++x) {
            const Rgba s1 = a.Get(x, 0), s2 = b.Get(x, 0);
            Rgba c;
            if (program == GPU_PROGRAM_CROSS_FADE) {
                // With a fade of 0.3 green is 200 * 0.7 + 20 * 0.3 = 146. The overall alpha scales
                // only the alpha channel, after the mix: at x = 0 it is (168 + 30) * 0.75 = 148.5.
                for (int i = 0; i < 4; ++i) c[i] = s1[i] * (1 - params.fadeVal) + s2[i] * params.fadeVal;
                c[3] *= params.alphaVal;
            } else {
                c = s1;
                // The red of the second texture decides when a pixel appears, and fadeVal2 sets
                // how steep the edge is. At x = 0 the term is 1.6, limited to 1, for alpha 180; at
                // x = 8 it is 0.533, for alpha 96; at x = 15 it is negative, for alpha 0.
                c[3] = s1[3] * std::clamp((params.fadeVal - s2[0] / 2) * params.fadeVal2, 0.0f, 1.0f) * params.alphaVal;
            }
            Picture w(1, 1);
            w.Set(0, 0, c);
            for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got.At(x, 0)[ch], w.At(0, 0)[ch], 1) << x << " channel " << ch;
        }
    }
    // A missing second texture reads as opaque black.
    GpuClear(0);
    GpuProgramParams half{ta, nullptr, 1.0f, 0.5f, 0.0f};
    ASSERT_EQ(GpuDrawStrip(v, CopyState(), GPU_PROGRAM_CROSS_FADE, &half), 0);
    Picture got = ReadBack(nullptr, 1, 1);
    // Byte 1 is green: half of 200 plus half of black. Alpha averages 240 with 255, which shows
    // that the missing texture counts as opaque and not as empty.
    EXPECT_NEAR(got.At(0, 0)[1], 100, 1);
    EXPECT_NEAR(got.At(0, 0)[3], (240 + 255) / 2, 1);
    GpuReleaseTexture(ta);
    GpuReleaseTexture(tb);
}

TEST_F(GpuDeviceTest, FourBitTexturesRoundEachChannel) {
    Picture p(4, 1);
    // The values sit around the rounding limits: 8 * 15 / 255 is 0.47 and goes to 0, 9 gives 0.53
    // and goes to 1, and 250 gives 14.7 and goes to 15.
    const uint8_t values[4] = {0, 8, 9, 250};
    for (int x = 0; x < 4; ++x) {
        uint8_t* q = p.At(x, 0);
        // Shifting the list by one per channel lets blue, green and red each meet all four values,
        // with a different mix in every pixel.
        q[0] = values[x];
        q[1] = values[(x + 1) % 4];
        q[2] = values[(x + 2) % 4];
        q[3] = 255;
    }
    GpuTexture* t = Upload(p, GPU_TEXTURE_RGBA4444);
    GpuClear(0);
    GpuSetStageTexture(0, t);
    GpuVertex v[4];
    Quad(v, 0, 0, 4, 1, 0xFFFFFFFF);
    GpuDrawState s = CopyState();
    // Point sampling keeps neighbouring texels from mixing, since the results are compared
    // exactly.
    s.filter = GPU_FILTER_POINT;
    ASSERT_EQ(GpuDrawStrip(v, s, GPU_PROGRAM_STAGES, nullptr), 0);
    Picture got = ReadBack(nullptr, 4, 1);
    for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < 4; ++ch) {
            // Rounds to 0..15 and widens by 17, so that 15 comes back as 255. The byte 9 therefore
            // reads back as 17.
            const int want = int(std::lround(p.At(x, 0)[ch] * 15.0 / 255.0)) * 17;
            EXPECT_EQ(got.At(x, 0)[ch], want) << x << " channel " << ch;
        }
    GpuReleaseTexture(t);
}

TEST_F(GpuDeviceTest, DitheredFourBitUploadKeepsTheAverageOfAnEvenArea) {
    // A flat 7 rounds to 0 without dithering; with error diffusion about 7/17 of the pixels
    // become 17, so the mean stays near 7.
    Picture p(32, 32, 0xFF070707);
    GpuTexture* t = GpuCreateTexture(32, 32, GPU_TEXTURE_RGBA4444);
    ASSERT_NE(t, nullptr);
    // The last argument switches error diffusion on; the Upload helper passes false, so this test
    // uploads by itself.
    ASSERT_EQ(GpuUploadTexture(t, p.bytes.data(), 32 * 4, true), 0);
    GpuClear(0);
    GpuSetStageTexture(0, t);
    GpuVertex v[4];
    Quad(v, 0, 0, 32, 32, 0xFFFFFFFF);
    GpuDrawState s = CopyState();
    s.filter = GPU_FILTER_POINT;
    ASSERT_EQ(GpuDrawStrip(v, s, GPU_PROGRAM_STAGES, nullptr), 0);
    Picture got = ReadBack(nullptr, 32, 32);
    double sum = 0;
    // Sums the blue bytes only. About 7/17 of the 1024 pixels, some 421, should be 17; without
    // dithering the sum would be 0.
    for (int i = 0; i < 32 * 32; ++i) sum += got.bytes[i * 4];
    EXPECT_NEAR(sum / (32 * 32), 7.0, 0.5);
    GpuReleaseTexture(t);
}

TEST_F(GpuDeviceTest, ALostDeviceStalesItsTexturesUntilReopened) {
    const Picture src = Pattern(4, 4);
    GpuTexture* old = Upload(src);
    // From here until the device is reopened, selecting a target, creating a texture and drawing
    // must each report failure through their return value.
    GpuSimulateDeviceLoss();
    EXPECT_EQ(GpuDeviceState(), GPU_DEVICE_LOST);
    EXPECT_TRUE(GpuTextureIsStale(old));
    EXPECT_EQ(GpuSetRenderTarget(nullptr), -1);
    EXPECT_EQ(GpuCreateTexture(4, 4, GPU_TEXTURE_BGRA8), nullptr);
    GpuVertex v[4];
    Quad(v, 0, 0, 4, 4, 0xFFFFFFFF);
    EXPECT_EQ(GpuDrawStrip(v, CopyState(), GPU_PROGRAM_STAGES, nullptr), -1);

    // Recovery takes a close followed by an open. The open here passes no message buffer, so a
    // null pointer with size 0 has to be accepted.
    GpuCloseDevice();
    EXPECT_EQ(GpuDeviceState(), GPU_DEVICE_CLOSED);
    ASSERT_EQ(GpuOpenDevice(W, H, &caps, nullptr, 0), 0);
    EXPECT_EQ(GpuDeviceState(), GPU_DEVICE_READY);
    // Reopening does not revive the old texture: it stays stale and refuses uploads, so its
    // contents must go into a new one.
    EXPECT_TRUE(GpuTextureIsStale(old));
    EXPECT_EQ(GpuUploadTexture(old, src.bytes.data(), 16, false), -1);
    GpuReleaseTexture(old);  // only the record goes

    GpuTexture* fresh = Upload(src);
    // The new device gets its target and stage texture set again before drawing. The vertices are
    // plain data and can be reused from above.
    ASSERT_EQ(GpuSetRenderTarget(nullptr), 0);
    GpuClear(0);
    GpuSetStageTexture(0, fresh);
    ASSERT_EQ(GpuDrawStrip(v, CopyState(), GPU_PROGRAM_STAGES, nullptr), 0);
    Picture got = ReadBack(nullptr, 4, 4);
    EXPECT_EQ(got.Pixel(2, 1), src.Pixel(2, 1));
    GpuReleaseTexture(fresh);
}

// Does not use the fixture, whose SetUp would clear the variable and open a device before the test
// could set it.
TEST(GpuDeviceLibrary, AMissingEglLibraryIsReportedAndALaterOpenWorks) {
    GpuCloseDevice();
    setenv("QUAVEN_EGL_LIBRARY", "/nonexistent/libEGL.so.1", 1);
    char why[256] = {};
    GpuDeviceCaps caps{};
    // The missing library gives 1, while the failing calls on a lost device give -1. The state
    // must stay closed, with no half-open device left behind.
    EXPECT_EQ(GpuOpenDevice(16, 16, &caps, why, sizeof why), 1);
    EXPECT_NE(std::strstr(why, "EGL"), nullptr) << why;
    EXPECT_EQ(GpuDeviceState(), GPU_DEVICE_CLOSED);
    // Must happen before the second open, which would otherwise look for the same missing path. It
    // also keeps the setting from reaching later tests.
    unsetenv("QUAVEN_EGL_LIBRARY");
    // Opening again in the same process shows that the earlier failure is not remembered.
    EXPECT_EQ(GpuOpenDevice(16, 16, &caps, why, sizeof why), 0) << why;
    GpuCloseDevice();
}

TEST(GpuDeviceScopeTest, AScopeLetsTheNextStretchRunOnAnotherThread) {
    ASSERT_EQ(GpuOpenDevice(8, 8, nullptr, nullptr, 0), 0);
    {
        // The scope ends at the closing brace, before the other thread starts. An EGL context can
        // be current on only one thread at a time, so the main thread has to let go of it first.
        GpuDeviceScope scope;
        ASSERT_EQ(GpuSetRenderTarget(nullptr), 0);
        GpuClear(0xFF0000FF);
    }
    // Stays 0 if the read on the other thread fails, so the comparison at the end reports that as
    // well. Reading it without a lock is fine because the join comes first.
    uint32_t seen = 0;
    std::thread other([&] {
        GpuDeviceScope scope;
        Picture p(8, 8);
        // The last argument is the row stride, 8 pixels of 4 bytes. The far corner is taken to
        // show that the whole clear is visible from this thread.
        if (GpuReadPixels(nullptr, p.bytes.data(), 8, 8, 32) == 0) seen = p.Pixel(7, 7);
    });
    other.join();
    EXPECT_EQ(seen, 0xFF0000FFu);
    GpuCloseDevice();
}

}  // namespace
