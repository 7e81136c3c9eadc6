// The processor compositor of the layer trees.
#include "image/layers/compositor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/engine_settings.h"
#include "image/pixels/blend_modes.h"
#include "image/image_callouts.h"
#include "image/pixels/image_workers.h"
#include "image/layers/layer.h"
#include "image/pixels/pixel_ops.h"
#include "base/object_tree.h"


int MarkDirty(ObjectNode* node) {
    for (ObjectNode* n = node; n && n->parent; n = n->parent) {
        Layer* l = NodeLayer(n);
        Layer* p = NodeLayer(n->parent);
        if (!l || !p) continue;
        // 64-bit edges from the low 32 bits of the position: no sum can overflow.
        int64_t left = static_cast<int32_t>(l->x), top = static_cast<int32_t>(l->y);
        int64_t right = left + static_cast<int64_t>(l->width) - 1;
        int64_t bottom = top + static_cast<int64_t>(l->height) - 1;
        if (left >= p->width || top >= p->height || right < 0 || bottom < 0) continue;
        p->changed = 1;
        if (p->dirtyCount == 0 || !p->dirty) {
            p->dirtyRect = LayerRect{left, top, right, bottom};
            p->dirty = 1;
            if (p->dirtyCount < INT32_MAX) p->dirtyCount++;
        } else {
            p->dirtyRect.left = std::min(p->dirtyRect.left, left);
            p->dirtyRect.top = std::min(p->dirtyRect.top, top);
            p->dirtyRect.right = std::max(p->dirtyRect.right, right);
            p->dirtyRect.bottom = std::max(p->dirtyRect.bottom, bottom);
        }
    }
    return 0;
}

void AccumulatePresentRect(ObjectNode* node) {
    Layer* l = NodeLayer(node);
    if (!l) return;
    l->presentRect.left = std::min(l->presentRect.left, l->dirtyRect.left);
    l->presentRect.top = std::min(l->presentRect.top, l->dirtyRect.top);
    l->presentRect.right = std::max(l->presentRect.right, l->dirtyRect.right);
    l->presentRect.bottom = std::max(l->presentRect.bottom, l->dirtyRect.bottom);
    if (l->fullRedraw) {
        l->fullRedraw = 0;
        l->presentRect = LayerRect{0, 0, l->width - 1, l->height - 1};
    }
}

namespace {

// The part of the child inside the parent's dirty rectangle (the intersection is the same
// whichever sides the child crosses); width or rows 0 when nothing of it is.
BlitRect ClipChildToDirtyRect(const Layer* parent, const Layer* child) {
    const LayerRect& D = parent->dirtyRect;
    int64_t x = child->x, y = child->y;
    int64_t dstX = std::max(x, D.left), dstY = std::max(y, D.top);
    int64_t right = std::min(x + child->width - 1, D.right);
    int64_t bottom = std::min(y + child->height - 1, D.bottom);
    return BlitRect{static_cast<int32_t>(dstX - x),
                    static_cast<int32_t>(dstY - y),
                    static_cast<int32_t>(dstX),
                    static_cast<int32_t>(dstY),
                    static_cast<int32_t>(std::max<int64_t>(0, right - dstX + 1)),
                    static_cast<int32_t>(std::max<int64_t>(0, bottom - dstY + 1))};
}

bool HasRulePath(const Layer* l) { return l->rulePath[0] != '\0'; }

// Drawn as a plain opaque copy that covers the rectangle: nothing beneath it can show. Only
// image layers with pixels qualify; texture and E-mote layers are not drawn here.
bool Occludes(const Layer* c, const LayerRect& D) {
    return c->visible == 1 && c->blendMode == BLEND_NORMAL && ClampOpacity(c->opacity) == 256 && c->hasAlpha == 0 &&
           (!HasRulePath(c) || c->ruleThreshold >= 256) && c->kind == LAYER_KIND_IMAGE && c->pixels != nullptr &&
           c->x <= D.left && c->y <= D.top && c->x + c->width - 1 >= D.right && c->y + c->height - 1 >= D.bottom;
}

using RuleWeights = std::array<int32_t, 256>;

// The blends of one group gathered into a single compose job (image_workers.h): one job set
// per group instead of one per child, and each row chunk blended by every child while it is in
// cache. Every target row still sees its children in order, so the picture is the one the
// children give blended one after another. Each rule step carries its own weights, kept here
// until the plan has run. The plan runs early wherever running it later could change what a
// step reads: before a group child is composed while a rule is pending (that composition may
// rewrite a rule image), around a rule that reads the group's own buffer, and before an error
// return, so that what was drawn before a failure is drawn as before.
struct ComposePlan {
    int32_t top = 0, rows = 0;
    std::vector<BlendStep> steps;
    // A deque: the steps point into it, and a new table moves none of the earlier ones.
    std::deque<RuleWeights> weights;

    bool HasRule() const { return !weights.empty(); }

    // The weights a rule step of this child reads: the previous table when it holds the same.
    const int32_t* WeightsFor(int32_t threshold, int32_t vagueness, int32_t opacity) {
        RuleWeights w;
        ComputeRuleWeights(threshold, vagueness, opacity, w.data());
        if (weights.empty() || weights.back() != w) weights.push_back(w);
        return weights.back().data();
    }

    void Run() {
        if (steps.empty()) return;
        std::atomic<int32_t> nextChunk{0};
        ImageJob job{};
        job.type = JOB_COMPOSE;
        job.compose = ComposeJobParams{steps.data(), static_cast<int32_t>(steps.size()), top, rows, &nextChunk};
        PostImageJobSet(job, 0, rows);
        steps.clear();
        weights.clear();
    }
};

}  // namespace

int ComposeLayerTree(ObjectNode* node, int childCall) {
    if (!node) return 0;
    Layer* group = NodeLayer(node);
    if (!group) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    group->hasAlpha = childCall ? 0 : 1;
    if (!group->pixels || !group->dirty) return 0;
    group->compositorFlag = 1;
    LayerRect& D = group->dirtyRect;
    D.left = std::clamp<int64_t>(D.left, 0, group->width - 1);
    D.right = std::clamp<int64_t>(D.right, 0, group->width - 1);
    D.top = std::clamp<int64_t>(D.top, 0, group->height - 1);
    D.bottom = std::clamp<int64_t>(D.bottom, 0, group->height - 1);
    AccumulatePresentRect(node);

    ComposePlan plan;
    plan.top = static_cast<int32_t>(D.top);
    plan.rows = static_cast<int32_t>(std::max<int64_t>(0, D.bottom - D.top + 1));
    ObjectNode* start = nullptr;
    for (ObjectNode* c = node->lastChild; c; c = c->previous) {
        const Layer* cl = NodeLayer(c);
        if (cl && Occludes(cl, D)) {
            start = c;
            break;
        }
    }
    if (!start) {
        start = node->firstChild;
        BlendStep clear{};
        clear.type = JOB_CLEAR_ROWS;
        clear.rows = plan.rows;
        clear.blend.width = static_cast<int32_t>(D.right - D.left + 1);
        clear.blend.dstX = static_cast<int32_t>(D.left);
        clear.blend.dstY = static_cast<int32_t>(D.top);
        clear.blend.targetPixels = group->pixels;
        clear.blend.targetWidth = group->width;
        plan.steps.push_back(clear);
    }

    for (ObjectNode* c = start; c; c = c->next) {
        Layer* child = NodeLayer(c);
        if (!child) continue;
        // A nested group's failure was reported as fatal: its parents stop too, so no half-
        // composed picture is blended upward.
        if (c->isGroup) {
            if (plan.HasRule()) plan.Run();
            if (ComposeLayerTree(c, 1) != 0) {
                plan.Run();
                return -1;
            }
        }
        if (child->visible == 0 || ClampOpacity(child->opacity) == 0) continue;
        if (HasRulePath(child) && child->ruleThreshold <= 0) continue;
        if (child->x > D.right || child->y > D.bottom || child->x + child->width <= D.left ||
            child->y + child->height <= D.top)
            continue;
        if (child->kind != LAYER_KIND_IMAGE) continue;
        if (!child->pixels) continue;
        const BlitRect clip = ClipChildToDirtyRect(group, child);
        // The rule was made absolute when it was set; a rule layer that does not exist now
        // (never made, or deleted since) leaves the child drawn without a rule.
        ObjectNode* ruleNode = FindLayerRuleNode(child);
        const Layer* rule = NodeLayer(ruleNode);
        if (rule && !rule->pixels) rule = nullptr;
        bool useRule = rule && child->ruleThreshold < 256;
        BlendStep step{};
        step.type = child->hasAlpha ? (useRule ? JOB_BLEND_RULE_SRC_ALPHA : JOB_BLEND_SRC_ALPHA)
                                    : (useRule ? JOB_BLEND_RULE : JOB_BLEND);
        bool ruleReadsGroup = false;
        const int32_t* ruleWeights = nullptr;
        if (useRule) {
            if (child->width != rule->width || child->height != rule->height) {
                plan.Run();
                ReportScriptErrorFmt(ERR_RULE_SIZE_MISMATCH, 1, c->name ? c->name : "", child->width, child->height,
                                     ruleNode->name ? ruleNode->name : "", rule->width, rule->height);
                return -1;
            }
            ruleReadsGroup = rule->pixels == group->pixels;
            if (ruleReadsGroup) plan.Run();
            ruleWeights = plan.WeightsFor(child->ruleThreshold, child->ruleVagueness, child->opacity);
        }
        step.rows = clip.rows;
        step.blend = BlendJobParams{clip.width, clip.srcX, clip.srcY, clip.dstX, clip.dstY,
                                    group->pixels, group->width, child->pixels, child->width,
                                    useRule ? rule->pixels : nullptr, useRule ? rule->width : 0,
                                    child->blendMode, ClampOpacity(child->opacity), child->ruleThreshold,
                                    child->ruleVagueness, ruleWeights};
        if (step.rows > 0 && step.blend.width > 0) plan.steps.push_back(step);
        if (ruleReadsGroup) plan.Run();
    }
    plan.Run();
    return 0;
}

int ComposeWindowRoot(ObjectNode* root, uint8_t windowVisible, uint8_t* shownFrame) {
    Layer* l = NodeLayer(root);
    if (!windowVisible || !root || !l || !l->visible) return QuitRequested();
    if (shownFrame) *shownFrame = 1;
    if (l->changed && ComposeLayerTree(root, 0) != 0) return -1;
    return QuitRequested();
}

void ResetDirtyRects(ObjectNode* node) {
    for (ObjectNode* n = node; n; n = n->next) {
        Layer* l = NodeLayer(n);
        if (l) {
            bool composed = l->compositorFlag != 0;
            bool keep = l->dirty && !composed && n->isGroup && l->pixels;
            l->compositorFlag = 0;
            l->presentRect = EMPTY_PRESENT_RECT;
            if (!keep) {
                l->dirtyCount = 0;
                l->changed = 0;
                l->dirty = 0;
            }
        }
        if (n->isGroup && n->firstChild) ResetDirtyRects(n->firstChild);
    }
}

int ComposeWindow(int window, uint8_t windowVisible, uint8_t* shownFrame) {
    if (window < 0 || window >= WINDOW_ROOT_COUNT) return QuitRequested();
    Layer* root = NodeLayer(g_layerRoots.windowRoots[window]);
    if (window == 0 && UserSettingsView().gpuLayerMode && g_layerRoots.redrawNeeded && root) {
        // Texture layers are drawn on the device into the off-screen layer first; the whole
        // window is then recomposed with that layer among the processor's own.
        g_layerRoots.redrawNeeded = 0;
        root->fullRedraw = 1;
        root->dirty = 1;
        root->dirtyRect = LayerRect{0, 0, int64_t{root->width} - 1, int64_t{root->height} - 1};
        root->changed = 1;
        CommitLayerChanges(FirstTreeNode(TREE_LAYERS));
        if (g_imageCallouts.drawGpuFrameNow) g_imageCallouts.drawGpuFrameNow();
    }
    return ComposeWindowRoot(g_layerRoots.windowRoots[window], windowVisible, shownFrame);
}
