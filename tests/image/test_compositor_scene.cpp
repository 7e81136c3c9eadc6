// The compositor: incremental composition over random scene changes equals a full
// recomposition; occlusion; rule transitions; error paths; dirty arithmetic; identical
// pictures on 1 to 4 workers.
#include <cstdio>

#include "image/layers/layer_query.h"
#include "tests/test_layer_scene.h"


namespace {

class Compositor : public LayerScene {};

// A scene with every kind of child: opaque background, alpha sprites in several modes, a
// nested group, a rule transition, a message window at opacity 200 and an opaque occluder.
void BuildScene(LayerScene* base, Layer** occluder, Layer** sprite, Layer** nested) {
    LayerScene* s = base;
    Layer* bg = s->AddLayer("W0/bg", 0, 0, 64, 48, 0, false, 11, false);
    (void)bg;
    *nested = s->AddLayer("W0/g", 5, 6, 30, 20, 5, true, 12, false);
    s->AddLayer("W0/g/in1", -3, 2, 12, 9, 1, false, 13, true);
    s->AddLayer("W0/g/in2", 20, 10, 14, 14, 2, false, 14, false)->blendMode = BLEND_SCREEN;
    *sprite = s->AddLayer("W0/sp", 30, 20, 20, 16, 10, false, 15, true);
    Layer* mul = s->AddLayer("W0/mul", 10, 30, 25, 12, 11, false, 16, false);
    mul->blendMode = BLEND_OVERLAY;
    mul->opacity = 180;
    Layer* rule = s->AddLayer("W0/rule", 100, 100, 18, 18, 1, false, 17, false);  // off-screen rule image
    (void)rule;
    Layer* trans = s->AddLayer("W0/trans", 40, 2, 18, 18, 12, false, 18, false);
    ASSERT_EQ(SetLayerRule(trans, "rule"), 0);
    trans->ruleThreshold = 120;
    trans->ruleVagueness = 64;
    Layer* msg = s->AddLayer("W0/msg", 2, 34, 60, 12, 13, false, 19, true);
    msg->opacity = 200;
    *occluder = s->AddLayer("W0/occ", 0, 0, 40, 30, 20, false, 20, false);
    (*occluder)->visible = 0;
}

}  // namespace

// Modes and opacities whose row rules give each pixel the same result wherever the clipped run
// starts and ends. (The source-alpha copy, screen, add at partial opacity, opacity 128 and
// soft-edged rules pair pixels by their position in the run: by their defined rules a pixel at
// the edge of a dirty rectangle may differ by one unit from a full recomposition.)
const int RUN_INDEPENDENT_MODES[] = {2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

int RandomOpacity(std::mt19937& rng) {
    int a = static_cast<int>(rng() % 257);
    return a == 128 ? 129 : a;
}

TEST_F(Compositor, IncrementalEqualsFullRecomposition) {
    SetUpScene(64, 48);
    AddLayer("W0/bg", 0, 0, 64, 48, 0, false, 11, false);
    AddLayer("W0/g", 5, 6, 30, 20, 5, true, 12, false);
    AddLayer("W0/g/in1", -3, 2, 12, 9, 1, false, 13, true)->blendMode = BLEND_DARKEN;
    AddLayer("W0/g/in2", 20, 10, 14, 14, 2, false, 14, false)->blendMode = BLEND_MULTIPLY;
    AddLayer("W0/sp", 30, 20, 20, 16, 10, false, 15, true)->blendMode = BLEND_OVERLAY;
    Layer* mul = AddLayer("W0/mul", 10, 30, 25, 12, 11, false, 16, false);
    mul->opacity = 180;
    AddLayer("W0/rule", 100, 100, 18, 18, 1, false, 17, false);  // off-screen rule image
    Layer* trans = AddLayer("W0/trans", 40, 2, 18, 18, 12, false, 18, false);
    ASSERT_EQ(SetLayerRule(trans, "rule"), 0);
    trans->ruleThreshold = 120;
    trans->ruleVagueness = 256;
    AddLayer("W0/msg", 2, 34, 60, 12, 13, false, 19, true)->blendMode = BLEND_HARD_LIGHT;
    Layer* occ = AddLayer("W0/occ", 0, 0, 40, 30, 20, false, 20, false);
    occ->visible = 0;
    ASSERT_EQ(Frame(), 0);
    std::mt19937 rng(99);
    const char* names[] = {"W0/bg", "W0/g", "W0/g/in1", "W0/g/in2", "W0/sp", "W0/mul", "W0/trans", "W0/msg", "W0/occ"};
    for (int step = 0; step < 300; step++) {
        int which = static_cast<int>(rng() % 9);
        int change = static_cast<int>(rng() % 7);
        ObjectNode* node = Find(names[which], which == 1 ? 1 : 0);
        ASSERT_NE(node, nullptr) << names[which];
        Layer* l = NodeLayer(node);
        switch (change) {
            case 0:  // move
                MarkDirty(node);
                l->x += static_cast<int>(rng() % 21) - 10;
                l->y += static_cast<int>(rng() % 17) - 8;
                MarkDirty(node);
                break;
            case 1:  // pending visibility
                l->pendingVisible = static_cast<uint8_t>(rng() % 2);
                l->pendingVisibleFlag = 1;
                break;
            case 2:  // pending opacity (twice in a frame: the later one counts)
                l->pendingOpacity = static_cast<int16_t>(RandomOpacity(rng));
                l->pendingOpacity = static_cast<int16_t>(rng() % 2 ? 256 : RandomOpacity(rng));
                l->pendingOpacityFlag = 1;
                break;
            case 3:  // new pixels (a group's own pixels are its composition: leaves only)
                if (!node->isGroup) {
                    Fill(l, static_cast<uint32_t>(rng()));
                    MarkDirty(node);
                }
                break;
            case 4:  // blend mode (the plain copy only for layers without alpha)
                MarkDirty(node);
                l->blendMode = static_cast<uint8_t>(
                    (!l->hasAlpha && rng() % 3 == 0) ? 0 : RUN_INDEPENDENT_MODES[rng() % 16]);
                break;
            case 5:  // the occluder comes and goes
                occ->pendingVisible = static_cast<uint8_t>(!occ->visible);
                occ->pendingVisibleFlag = 1;
                break;
            case 6:  // the transition advances
                trans->ruleThreshold = static_cast<int16_t>(rng() % 257);
                MarkDirty(Find("W0/trans", 0));
                break;
        }
        ASSERT_EQ(Frame(), 0);
        std::vector<uint8_t> incremental = RootPixels();
        MarkAllDirty(TreeRoot(TREE_LAYERS)->firstChild);
        ASSERT_EQ(Frame(), 0);
        ASSERT_EQ(RootPixels(), incremental) << "step " << step << " layer " << names[which] << " change " << change;
    }
}

// A group changed while hidden under an opaque sibling shows its change once uncovered.
TEST_F(Compositor, GroupUnderOccluderIsRecomposedWhenUncovered) {
    SetUpScene(32, 32);
    AddLayer("W0/bg", 0, 0, 32, 32, 0, false, 1);
    Layer* g = AddLayer("W0/g", 4, 4, 10, 10, 1, true, 2);
    Layer* in = AddLayer("W0/g/in", 0, 0, 10, 10, 1, false, 3);
    Layer* occ = AddLayer("W0/occ", 0, 0, 32, 32, 2, false, 4);
    ASSERT_EQ(Frame(), 0);
    // Change inside the group while the occluder covers everything.
    FillSolid(in, 0xFF0000FFu);
    MarkDirty(Find("W0/g/in", 0));
    ASSERT_EQ(Frame(), 0);
    EXPECT_NE(g->pixels[0], 0xFF);  // the group was not recomposed under the occluder
    occ->pendingVisible = 0;
    occ->pendingVisibleFlag = 1;
    ASSERT_EQ(Frame(), 0);
    Layer* root = RootLayer();
    const uint8_t* p = root->pixels + 4 * (5 * 32 + 5);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], 0x00);
}

TEST_F(Compositor, OpaqueCoveringChildOccludes) {
    SetUpScene(16, 16);
    Layer* under = AddLayer("W0/g", 0, 0, 16, 16, 0, true, 1);
    AddLayer("W0/g/x", 0, 0, 16, 16, 0, false, 2);
    Layer* top = AddLayer("W0/top", 0, 0, 16, 16, 1, false, 3);
    ASSERT_EQ(ComposeWindowRoot(Root(), 1, nullptr), 0);
    EXPECT_EQ(under->compositorFlag, 0);  // beneath the occluder: not visited
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, top->pixels, 16 * 16 * 4));
    ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
    // At opacity 255 it does not occlude: everything is cleared and drawn.
    top->opacity = 255;
    MarkDirty(Find("W0/top", 0));
    ASSERT_EQ(ComposeWindowRoot(Root(), 1, nullptr), 0);
    EXPECT_EQ(under->compositorFlag, 1);
}

// A texture or E-mote layer is never drawn by the processor, so it must not occlude either.
TEST_F(Compositor, TextureLayerNeverOccludes) {
    SetUpScene(8, 8);
    Layer* bg = AddLayer("W0/bg", 0, 0, 8, 8, 0, false, 1);
    Layer* tex = AddLayer("W0/tex", 0, 0, 8, 8, 1, false, 2);
    tex->kind = LAYER_KIND_TEXTURE;
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, bg->pixels, 8 * 8 * 4));
}

TEST_F(Compositor, ClearedAreaIsTransparentBlack) {
    SetUpScene(8, 8);
    AddLayer("W0/a", 2, 2, 2, 2, 0, false, 1);
    std::memset(RootLayer()->pixels, 0x55, 8 * 8 * 4);
    MarkAllDirty(TreeRoot(TREE_LAYERS)->firstChild);
    ASSERT_EQ(Frame(), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(RootLayer()->pixels[i], 0);
}

TEST_F(Compositor, RuleTransitions) {
    SetUpScene(8, 8);
    Layer* bg = AddLayer("W0/bg", 0, 0, 8, 8, 0, false, 1);
    Layer* rule = AddLayer("W0/rule", 100, 0, 8, 8, 0, false, 2);
    Layer* t = AddLayer("W0/t", 0, 0, 8, 8, 1, false, 3);
    ASSERT_EQ(SetLayerRule(t, "rule"), 0);
    // Threshold 0: nothing shown yet.
    t->ruleThreshold = 0;
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, bg->pixels, 8 * 8 * 4));
    // Threshold 256: drawn without the rule (and occluding).
    t->ruleThreshold = 256;
    MarkDirty(Find("W0/t", 0));
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, t->pixels, 8 * 8 * 4));
    // A missing rule layer: drawn as if there were no rule.
    ASSERT_EQ(SetLayerRule(t, "nothing"), 0);
    t->ruleThreshold = 50;
    MarkDirty(Find("W0/t", 0));
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, t->pixels, 8 * 8 * 4));
    // A hard-edged rule: the pixels whose rule byte reaches 256 - t show the layer.
    ASSERT_EQ(SetLayerRule(t, "rule"), 0);
    t->ruleThreshold = 100;
    t->ruleVagueness = 256;
    MarkDirty(Find("W0/t", 0));
    ASSERT_EQ(Frame(), 0);
    for (int p = 0; p < 64; p++) {
        const uint8_t* want = rule->pixels[4 * p] >= 156 ? t->pixels + 4 * p : bg->pixels + 4 * p;
        ASSERT_EQ(0, std::memcmp(RootLayer()->pixels + 4 * p, want, 3)) << p;
    }
}

// The rule is kept as an absolute path and looked up at every composition: deleting the rule
// layer while its transition runs leaves the layer drawn without a rule (no stale reference is
// read), a new layer made under the same name takes the rule over, and a relative rule path is
// read against the current layer path when the rule is set, not when the frame is drawn.
TEST_F(Compositor, RuleLayerIsFoundAgainAtEveryComposition) {
    SetUpScene(8, 8);
    Layer* bg = AddLayer("W0/bg", 0, 0, 8, 8, 0, false, 1);
    Layer* rule = AddLayer("W0/rule", 100, 0, 8, 8, 0, false, 2);
    Layer* t = AddLayer("W0/t", 0, 0, 8, 8, 1, false, 3);
    ASSERT_EQ(SetLayerRule(t, "rule"), 0);
    t->ruleThreshold = 100;
    t->ruleVagueness = 256;
    auto expectRuleOf = [&](const Layer* r) {
        for (int p = 0; p < 64; p++) {
            const uint8_t* want = r->pixels[4 * p] >= 156 ? t->pixels + 4 * p : bg->pixels + 4 * p;
            ASSERT_EQ(0, std::memcmp(RootLayer()->pixels + 4 * p, want, 3)) << p;
        }
    };
    ASSERT_EQ(Frame(), 0);
    expectRuleOf(rule);

    // The rule layer goes away mid-transition: the next frame draws the layer whole.
    DeleteLayerNode(Find("W0/rule", 0));
    ASSERT_EQ(Find("W0/rule", 0), nullptr);
    MarkDirty(Find("W0/t", 0));
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, t->pixels, 8 * 8 * 4));

    // A new layer under the rule's name is the rule from the next frame on.
    Layer* again = AddLayer("W0/rule", 100, 0, 8, 8, 0, false, 9);
    MarkDirty(Find("W0/t", 0));
    ASSERT_EQ(Frame(), 0);
    expectRuleOf(again);

    // A relative rule path is read against the current layer path when the rule is set: a later
    // change of the current path leaves the rule where it was, and a rule set under the new
    // current path names the layer there.
    AddLayer("W0/g", 100, 0, 8, 8, 3, true, 10);
    Layer* other = AddLayer("W0/g/rule", 0, 0, 8, 8, 0, false, 11);
    for (int p = 0; p < 64; p++) other->pixels[4 * p] = static_cast<uint8_t>(255 - again->pixels[4 * p]);
    const std::string saved = TreeCurrentPath(TREE_LAYERS);
    SetTreeCurrentPath(TREE_LAYERS, "W0/g");
    MarkDirty(Find("W0/t", 0));
    int r = Frame();
    SetTreeCurrentPath(TREE_LAYERS, saved.c_str());
    ASSERT_EQ(r, 0);
    expectRuleOf(again);
    SetTreeCurrentPath(TREE_LAYERS, "W0/g");
    int set = SetLayerRule(t, "rule");
    SetTreeCurrentPath(TREE_LAYERS, saved.c_str());
    ASSERT_EQ(set, 0);
    EXPECT_STREQ(t->rulePath, "rule");  // what the script gave, as queries return it
    MarkDirty(Find("W0/t", 0));
    ASSERT_EQ(Frame(), 0);
    expectRuleOf(other);
}

TEST_F(Compositor, RuleOfAnotherSizeIsFatalAndStopsTheParents) {
    SetUpScene(16, 16);
    AddLayer("W0/rule", 100, 0, 5, 5, 0, false, 2);
    AddLayer("W0/g", 0, 0, 16, 16, 1, true, 1);
    Layer* t = AddLayer("W0/g/t", 0, 0, 8, 8, 1, false, 3);
    Layer* after = AddLayer("W0/after", 0, 0, 4, 4, 2, false, 4);
    ASSERT_EQ(SetLayerRule(t, "rule"), 0);
    t->ruleThreshold = 100;
    std::vector<uint8_t> before = RootPixels();
    EXPECT_EQ(ComposeWindowRoot(Root(), 1, nullptr), -1);
    EXPECT_EQ(QuitRequested(), 1);
    // The parent stopped: the later sibling was not drawn.
    EXPECT_NE(0, std::memcmp(RootLayer()->pixels, after->pixels, 4));
    (void)before;
}

TEST_F(Compositor, ModesAndOpacitiesOutOfRangeDrawSafely) {
    SetUpScene(8, 8);
    AddLayer("W0/bg", 0, 0, 8, 8, 0, false, 1);
    Layer* a = AddLayer("W0/a", 0, 0, 8, 8, 1, false, 2);
    a->blendMode = 200;
    a->opacity = 300;
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, a->pixels, 8 * 8 * 4));  // normal at full opacity
    a->opacity = -20;
    MarkDirty(Find("W0/a", 0));
    ASSERT_EQ(Frame(), 0);  // not drawn at all
}

TEST_F(Compositor, MarkDirtyEdges) {
    SetUpScene(100, 100);
    Layer* g = AddLayer("W0/g", 10, 10, 50, 50, 0, true, 1);
    ObjectNode* gn = Find("W0/g", 1);
    ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
    g->dirty = 0;
    g->dirtyCount = 0;
    RootLayer()->dirty = 0;
    RootLayer()->dirtyCount = 0;
    // Partly outside: the rectangle is not clipped when marked.
    Layer* c = AddLayer("W0/g/c", -5, 40, 20, 20, 0, false, 2);
    EXPECT_EQ(g->dirtyRect.left, -5);
    EXPECT_EQ(g->dirtyRect.bottom, 59);
    // Entirely outside the group: the group is untouched but the root is marked.
    g->dirty = 0;
    g->dirtyCount = 0;
    RootLayer()->dirty = 0;
    c->x = 50;
    MarkDirty(Find("W0/g/c", 0));
    EXPECT_EQ(g->dirty, 0);
    EXPECT_EQ(RootLayer()->dirty, 1);
    // Positions whose sums would overflow 32 bits are handled in 64 bits.
    c->x = 0x7FFFFFF0;
    c->y = 0;
    g->dirty = 0;
    MarkDirty(Find("W0/g/c", 0));
    EXPECT_EQ(g->dirty, 0);
    c->x = -2;
    c->y = 0x7FFFFFFF;
    MarkDirty(Find("W0/g/c", 0));
    EXPECT_EQ(g->dirty, 0);
    (void)gn;
}

TEST_F(Compositor, OneToFourWorkersComposeTheSamePicture) {
    std::vector<uint8_t> first;
    for (int workers = 1; workers <= 4; workers++) {
        SetUpScene(64, 48);
        Layer *occ, *sprite, *nested;
        BuildScene(this, &occ, &sprite, &nested);
        g_imageWorkers.workerCount = static_cast<int8_t>(workers);
        ASSERT_EQ(CreateImageWorkers(), 0);
        ASSERT_EQ(Frame(), 0);
        DestroyImageWorkers();
        if (workers == 1) first = RootPixels();
        else EXPECT_EQ(RootPixels(), first) << workers;
        FreeObjectTrees();
    }
    g_imageWorkers.workerCount = 1;
}
