// The layer effect command run from scripts: argument ids, option order, rectangle cutting,
// targets created on demand, group sources, the reports of refused arguments and hostile
// values.
#include <cstring>

#include "image/layers/layer_effect.h"
#include "tests/test_layer_scene.h"
#include "tests/test_script_harness.h"

namespace {

// Each test writes a short script, lets Start build it and add the source layer, runs it with Run,
// then compares the report codes and the layers left behind with values worked out from
// sourcePixels. Start has to come before Run, and layer pointers are looked up again after Run
// because a command may swap, resize or create what a name leads to. The scene and the
// process-wide flags are shared state, so TearDown resets the flags before the scene goes.
class EffectCommand : public LayerScene {
protected:
    ScriptProject p;
    std::vector<uint8_t> sourcePixels;
    void SetUp() override {
        SetUpScene(64, 48);
        RegisterLayerEffectCommands();
    }
    void TearDown() override {
        ResetProcessFlags();
        LayerScene::TearDown();
    }
    // Builds the script, then gives it a 10 x 8 layer "W0/s" of known pixels.
    bool Start(const std::string& body) {
        // The layer is added only after a successful build, so a body that does not compile leaves
        // no source behind and the caller shows p.error. Each body may use x, which is declared
        // ahead of it.
        if (!p.Build("var int x\nSYSTEM_START:\n" + body + "\n  end\n")) return false;
        Layer* s = AddLayer("W0/s", 0, 0, 10, 8, 1, false, 5);
        // A copy of all 320 bytes (10 * 8 * 4), since most effects here write their result back
        // into this same layer and the expected values must come from the pixels before that.
        sourcePixels.assign(s->pixels, s->pixels + 10 * 8 * 4);
        return true;
    }
    // An empty string means that nothing was reported.
    std::string Run() { return ReportedCodes([&] { p.Run(3); }); }
    // Looks for a leaf (kind 0) only and gives null when there is none, even if a group has that
    // name.
    Layer* L(const char* path) { return NodeLayer(Find(path, 0)); }
    // Rows are 10 pixels of 4 bytes: byte 0 of pixel (1, 1) is at (1 * 10 + 1) * 4 = 44.
    uint8_t SourceByte(int x, int y, int c) const { return sourcePixels[size_t(y * 10 + x) * 4 + c]; }
};

TEST_F(EffectCommand, ArgumentIdsFollowTheCommandTable) {
    // The ids are positions in the command's table, and that order also decides which option runs
    // when a line gives several. Inserting an argument in the middle shifts the ids after it.
    const struct { const char* name; int id; } ids[] = {
        {"layer", 0}, {"layer4", 3}, {"no", 4}, {"no4", 7}, {"p1", 9}, {"p2", 10}, {"text", 11}, {"left", 12},
        {"bottom", 15}, {"width", 16}, {"height100", 23}, {"nearest", 24}, {"lanczos", 28}, {"rotate", 29},
        {"saturation", 31}, {"sepia", 33}, {"composite", 34}, {"canvas", 41}, {"brightness", 42},
        {"blurfast", 50}, {"shadow", 51}, {"scatter", 53}, {"swirl", 61}, {"negative", 57}, {"fill", 60},
        {"font", 62}, {"drawtext", 63}, {"copyall", 64}, {"swapall", 67}, {"capture", 69}};
    for (const auto& a : ids) EXPECT_EQ(FindCommandArg(CMD_LAYER_EFFECT, a.name), a.id) << a.name;
    EXPECT_EQ(FindCommandCode("layereffect"), CMD_LAYER_EFFECT);
}

TEST_F(EffectCommand, BrightnessWithoutARectangleChangesTheWholeSourceInPlace) {
    ASSERT_TRUE(Start(R"(  layereffect layer="s", brightness=1, p1=160)")) << p.error;
    EXPECT_EQ(Run(), "");
    Layer* s = L("W0/s");
    ASSERT_EQ(s->width, 10);
    ASSERT_EQ(s->height, 8);
    // A p1 of 160 adds 32, so 128 would be the neutral value. The sum is limited to 255: a source
    // byte of 240 gives 272 and is stored as 255.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 10; x++) ASSERT_EQ(s->pixels[(y * 10 + x) * 4], std::min(255, SourceByte(x, y, 0) + 32));
}

// Both edges of a rectangle are inclusive. Here left -5 is cut to 0 and bottom 99 to 7, so the
// width is 3 - 0 + 1 = 4 and the height 7 - 2 + 1 = 6, and the first pixel left comes from source
// pixel (0, 2).
TEST_F(EffectCommand, ARectangleIsCutIntoTheImageAndCropsTheSource) {
    ASSERT_TRUE(Start(R"(  layereffect layer="s", negative=1, left=-5, top=2, right=3, bottom=99)")) << p.error;
    EXPECT_EQ(Run(), "");
    Layer* s = L("W0/s");
    ASSERT_EQ(s->width, 4);
    ASSERT_EQ(s->height, 6);
    EXPECT_EQ(s->pixels[0], 255 - SourceByte(0, 2, 0));
}

// The order in the script line does not count: nearest has id 24 and negative has 57, so nearest
// runs although it is written second.
TEST_F(EffectCommand, OnlyTheFirstOptionInTableOrderRuns) {
    ASSERT_TRUE(Start(R"(  layereffect layer="s", negative=1, nearest=1, width=20, height=16)")) << p.error;
    EXPECT_EQ(Run(), "");
    Layer* s = L("W0/s");
    ASSERT_EQ(s->width, 20);
    EXPECT_EQ(s->pixels[0], SourceByte(0, 0, 0));  // resampled, not negated
}

TEST_F(EffectCommand, AMissingTargetIsCreatedAndSwapExchangesWithIt) {
    // The copy leaves "s" untouched, so the swap in the next line still hands a layer 10 wide to
    // "fresh". The rectangle 1..4 by 1..3 gives a copy of 4 x 3.
    ASSERT_TRUE(Start(R"(
  layereffect layer="s", layer2="copyhere", copy=1, left=1, top=1, right=4, bottom=3
  layereffect layer="s", layer2="fresh", swap=1
)")) << p.error;
    EXPECT_EQ(Run(), "");
    Layer* c = L("W0/copyhere");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 4);
    EXPECT_EQ(c->height, 3);
    EXPECT_EQ(c->pixels[0], SourceByte(1, 1, 0));
    // After the swap the name "s" belongs to the new empty layer.
    EXPECT_EQ(L("W0/s")->width, 1);
    EXPECT_EQ(L("W0/fresh")->width, 10);
}

TEST_F(EffectCommand, AGroupSourceIsComposedBeforeTheFilterReadsIt) {
    ASSERT_TRUE(Start(R"(  layereffect layer="g/", layer2="out", copy=1)")) << p.error;
    AddLayer("W0/g", 0, 0, 6, 6, 2, true);
    Layer* g = L("W0/g");
    ASSERT_EQ(g, nullptr);  // a group is found only as a group
    Layer* group = NodeLayer(Find("W0/g", 1));
    // The group's own pixels are cleared, so green in the output can only come from composing the
    // child into it.
    FillSolid(group, 0);
    Layer* child = AddLayer("W0/g/c", 1, 1, 2, 2, 1);
    FillSolid(child, 0xFF00FF00u);
    EXPECT_EQ(Run(), "");
    Layer* out = L("W0/out");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 6);
    uint32_t px;
    // Pixel (1, 1) is the child's top-left corner, at byte (1 * 6 + 1) * 4 = 28. The mask below
    // leaves alpha out of the comparison.
    std::memcpy(&px, out->pixels + (1 * 6 + 1) * 4, 4);
    EXPECT_EQ(px & 0x00FFFFFFu, 0x0000FF00u);
}

TEST_F(EffectCommand, ResampleToNothingIsReportedAndChangesNothing) {
    ASSERT_TRUE(Start(R"(  layereffect layer="s", bilinear=1, width=0, height=0)")) << p.error;
    // The refusal must come before the layer's buffer is replaced, hence the old width afterwards.
    EXPECT_EQ(Run(), "101000");
    EXPECT_EQ(L("W0/s")->width, 10);
}

TEST_F(EffectCommand, RefusedArgumentsAreReported) {
    const struct { const char* line; const char* code; } cases[] = {
        {R"(layereffect layer="s", brightness=1, p1=257)", "101000"},
        {R"(layereffect layer="s", brightness=1, p1=-1)", "101000"},
        {R"(layereffect layer="s", trim=1, p1=16)", "101000"},
        {R"(layereffect layer="s", rotate=1, p1=30, left=0)", "101282"},
        {R"(layereffect layer="s", mosaic=1, p1=3, top=0)", "101283"},
        {R"(layereffect layer="s", scatter=1, p1=3, right=2)", "101284"},
        {R"(layereffect layer="s", swap=1, layer2="t", bottom=2)", "101281"},
        {R"(layereffect layer="s", swap=1)", "101297"},
        {R"(layereffect layer="s", composite=1)", "101298"},
        {R"(layereffect layer="s", copyall=1)", "101296"},
        {R"(layereffect layer="s", layer2="W0/", copy=1)", "101291"},
        {R"(layereffect layer="s", supersample=1, width=9000, height=5)", "101000"},
        {R"(layereffect layer="s", font=8, drawtext=1, text="a")", "101000"},  // no slot 8
    };
    for (const auto& c : cases) {
        // A new project for each case, so no variables or program state of the previous script
        // remain.
        p = ScriptProject();
        ASSERT_TRUE(Start(std::string("  ") + c.line)) << p.error;
        EXPECT_EQ(Run(), c.code) << c.line;
        EXPECT_EQ(L("W0/s")->width, 10) << c.line;
        // Without this, flags raised by one refusal would still be set when the next case runs.
        ResetProcessFlags();
    }
}

TEST_F(EffectCommand, AMissingSourceIsNoErrorAndTextWithoutTextEndsQuietly) {
    ASSERT_TRUE(Start(R"(
  layereffect layer="nothere", brightness=1, p1=10
  x = 1
  layereffect layer="s", drawtext=1
  x = 2
)")) << p.error;
    // x marks how far the script got in one turn: 1 shows that the missing source did not stop it,
    // while 2 would show that the text option did not end the turn.
    EXPECT_EQ(ReportedCodes([&] { p.Run(1); }), "");
    EXPECT_EQ(p.Int("x"), 1);  // the text option without a text returned -1: the turn ended there
}

TEST_F(EffectCommand, HostileNumbersFailCleanly) {
    // Every line has its own target, so one result cannot hide another. The canvas line stands
    // last, so its refusal cannot keep the others from running.
    ASSERT_TRUE(Start(R"(
  layereffect layer="s", layer2="t", nearest=1, width100=100000, height100=100, left100=-9223372036854775807, right100=9223372036854775807
  layereffect layer="s", layer2="t3", composite=1, left=-9223372036854775807, top=9223372036854775807
  layereffect layer="s", layer2="t4", wave=1, p1=2147483647, p2=-2147483648
  layereffect layer="s", layer2="t5", swirl=1, p1=-9223372036854775807
  layereffect layer="s", layer2="t6", rotate=3, p1=-9223372036854775807
  layereffect layer="s", layer2="t7", lanczos=1, width=1, height=8192
  layereffect layer="s", layer2="t2", canvas=1, left=9223372036854775807
)")) << p.error;
    std::string codes = Run();
    // The canvas of an impossible width is refused with the size report; the rest run.
    EXPECT_EQ(codes, "100010");
    // width100 counts hundredths of a pixel: 100000 / 100 = 1000.
    EXPECT_EQ(L("W0/t")->width, 1000);
    // Wave and swirl keep the source's size, whatever their parameters.
    EXPECT_EQ(L("W0/t4")->width, 10);
    EXPECT_EQ(L("W0/t5")->width, 10);
}

}  // namespace
