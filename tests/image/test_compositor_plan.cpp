// A group's children are blended in one pass over row chunks: the picture equals the children
// blended one after another over whole rectangles, also with several rules of different
// weights, a rule image that a later group child rewrites, and on one or four workers.
#include "tests/test_layer_scene.h"

namespace {

class CompositorPlan : public LayerScene {};

// The reference: every child over its whole rectangle, one after another.
void BlendWhole(std::vector<uint8_t>& target, int32_t targetWidth, int32_t type, const Layer* child,
                const uint8_t* rulePixels) {
    int32_t weights[256];
    ComputeRuleWeights(child->ruleThreshold, child->ruleVagueness, child->opacity, weights);
    BlendJobParams b{child->width, 0, 0, static_cast<int32_t>(child->x), static_cast<int32_t>(child->y),
                     target.data(), targetWidth, child->pixels, child->width, rulePixels, child->width,
                     child->blendMode, ClampOpacity(child->opacity), child->ruleThreshold, child->ruleVagueness,
                     rulePixels ? weights : nullptr};
    RunBlendRows(type, b, 0, child->height);
}

TEST_F(CompositorPlan, OnePassEqualsChildrenOneAfterAnother) {
    const int W = 40, H = 70;  // more rows than several chunks
    for (int workers : {1, 4}) {
        SetUpScene(W, H);
        Layer* a = AddLayer("W0/a", 0, 0, W, 50, 0, false, 1);
        Layer* r1 = AddLayer("W0/r1", 100, 0, W, 50, 1, false, 2);
        Layer* t1 = AddLayer("W0/t1", 0, 10, W, 50, 2, false, 3);
        ASSERT_EQ(SetLayerRule(t1, "r1"), 0);
        t1->ruleThreshold = 100;
        t1->ruleVagueness = 64;
        // A rule image that a later group child rewrites in this same frame: the transition
        // must read it as it was before.
        Layer* t2 = AddLayer("W0/t2", 3, 4, 30, 60, 3, false, 4, true);
        ASSERT_EQ(SetLayerRule(t2, "g/"), 0);  // a trailing slash names the group
        t2->ruleThreshold = 180;
        t2->ruleVagueness = 7;
        t2->blendMode = BLEND_SCREEN;
        Layer* g = AddLayer("W0/g", 0, 0, 30, 60, 4, true, 5);
        AddLayer("W0/g/in", 0, 0, 30, 60, 0, false, 6);
        g->visible = 0;  // composed, not drawn
        Layer* t3 = AddLayer("W0/t3", 0, 0, W, 50, 5, false, 7);
        ASSERT_EQ(SetLayerRule(t3, "r1"), 0);
        t3->ruleThreshold = 200;
        t3->ruleVagueness = 256;
        Layer* msg = AddLayer("W0/msg", 2, 40, 36, 30, 6, false, 8, true);  // down to the last row
        msg->opacity = 200;
        std::vector<uint8_t> oldGroup(g->pixels, g->pixels + size_t(30) * 60 * 4);

        std::vector<uint8_t> want(size_t(W) * H * 4, 0);
        BlendWhole(want, W, JOB_BLEND, a, nullptr);
        BlendWhole(want, W, JOB_BLEND_RULE, t1, r1->pixels);
        BlendWhole(want, W, JOB_BLEND_RULE_SRC_ALPHA, t2, oldGroup.data());
        BlendWhole(want, W, JOB_BLEND_RULE, t3, r1->pixels);
        BlendWhole(want, W, JOB_BLEND_SRC_ALPHA, msg, nullptr);

        g_imageWorkers.workerCount = static_cast<int8_t>(workers);
        ASSERT_EQ(CreateImageWorkers(), 0);
        ASSERT_EQ(Frame(), 0);
        DestroyImageWorkers();
        EXPECT_NE(0, std::memcmp(g->pixels, oldGroup.data(), oldGroup.size()));  // the group was rewritten
        std::vector<uint8_t> got = RootPixels();
        size_t first = 0;
        while (first < got.size() && got[first] == want[first]) first++;
        EXPECT_EQ(first, got.size()) << "workers " << workers << ": first difference at row " << first / (4 * W)
                                     << " column " << (first / 4) % W;
        FreeObjectTrees();
    }
    g_imageWorkers.workerCount = 1;
}

// A failing child stops the group, and what came before it is drawn as before.
TEST_F(CompositorPlan, ChildrenBeforeAnErrorAreDrawn) {
    SetUpScene(16, 40);
    Layer* a = AddLayer("W0/a", 0, 0, 16, 40, 0, false, 1);
    AddLayer("W0/rule", 100, 0, 5, 5, 1, false, 2);
    Layer* t = AddLayer("W0/t", 0, 0, 8, 8, 2, false, 3);
    ASSERT_EQ(SetLayerRule(t, "rule"), 0);
    t->ruleThreshold = 100;
    EXPECT_EQ(ComposeWindowRoot(Root(), 1, nullptr), -1);
    EXPECT_EQ(0, std::memcmp(RootLayer()->pixels, a->pixels, size_t(16) * 40 * 4));
}

}  // namespace
