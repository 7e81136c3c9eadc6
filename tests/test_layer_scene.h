// Test scenes over the real layer tree: window 0 record of a given size, the four object trees
// with their layer payloads, and helpers to add image and group layers with known pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/app_window.h"
#include "engine/window_present.h"
#include "base/engine_state.h"
#include "image/pixels/blend_modes.h"
#include "image/layers/compositor.h"
#include "image/pixels/image_workers.h"
#include "image/layers/layer.h"
#include "image/pixels/pixel_ops.h"
#include "base/object_tree.h"
#include "image/image_callouts.h"
#include "text/layer_text.h"

class LayerScene : public ::testing::Test {
protected:
    AppWindow window_{};
    AppWindow* savedWindow_ = nullptr;
    bool saved_ = false;

    void SetUpScene(int32_t width, int32_t height) {
        // A script of an earlier test may have ended with a quit request; composing reports it.
        ResetProcessFlags();
        FillPixelOpsForLevel(3, &g_imageWorkers.pixelOps);
        InitBlendRowTables();
        if (!saved_) {
            savedWindow_ = g_gameWindows.list[0];
            saved_ = true;
        }
        ResetLayerRoots();
        window_.logicalWidth = width;
        window_.logicalHeight = height;
        window_.visible = 1;
        g_gameWindows.list[0] = &window_;
        // The layer effect draws text through the image callouts, as start-up connects them.
        g_imageCallouts.selectTextSlot = SelectLayerTextSlot;
        g_imageCallouts.drawLayerText = DrawLayerText;
        g_imageCallouts.readWindow = ReadImageWindow;
        RegisterLayerTreePayload();
        ASSERT_EQ(CreateObjectTrees(), 0);
        ASSERT_NE(g_layerRoots.windowRoots[0], nullptr);
    }
    void TearDown() override {
        g_imageCallouts.selectTextSlot = nullptr;
        g_imageCallouts.drawLayerText = nullptr;
        FreeObjectTrees();
        g_imageCallouts.readWindow = nullptr;
        if (saved_) g_gameWindows.list[0] = savedWindow_;
        FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps);
        ResetProcessFlags();
    }

public:
    ObjectNode* Root() { return g_layerRoots.windowRoots[0]; }
    Layer* RootLayer() { return NodeLayer(Root()); }

    // A layer at path (relative to the tree root, e.g. "W0/a") filled by a seeded pattern.
    Layer* AddLayer(const char* path, int64_t x, int64_t y, int32_t w, int32_t h, int64_t key, bool group = false,
                    uint32_t seed = 1, bool hasAlpha = false) {
        ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), path, group ? 1 : 0, key);
        EXPECT_NE(node, nullptr);
        Layer* l = CreateLayerPayload(node);
        EXPECT_EQ(AllocLayerPixels(l, w, h), 0);
        l->x = x;
        l->y = y;
        l->hasAlpha = hasAlpha ? 1 : 0;
        Fill(l, seed);
        if (group) {
            l->dirty = 1;
            l->dirtyCount = 1;
            l->dirtyRect = LayerRect{0, 0, w - 1, h - 1};
        }
        MarkDirty(node);
        return l;
    }
    static void Fill(Layer* l, uint32_t seed) {
        std::mt19937 rng(seed);
        for (int64_t i = 0; i < int64_t{l->width} * l->height * 4; i++) l->pixels[i] = static_cast<uint8_t>(rng());
    }
    static void FillSolid(Layer* l, uint32_t bgra) {
        for (int64_t i = 0; i < int64_t{l->width} * l->height; i++) std::memcpy(l->pixels + 4 * i, &bgra, 4);
    }
    ObjectNode* Find(const char* path, int mode) { return FindObjectByPath(TreeRoot(TREE_LAYERS), path, mode); }

    // One frame: pending values, composition of window 0, reset.
    int Frame() {
        CommitLayerChanges(TreeRoot(TREE_LAYERS)->firstChild);
        int r = ComposeWindowRoot(Root(), 1, nullptr);
        ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
        return r;
    }
    std::vector<uint8_t> RootPixels() {
        Layer* l = RootLayer();
        return std::vector<uint8_t>(l->pixels, l->pixels + size_t(l->width) * l->height * 4);
    }
    // Marks every group wholly dirty, as a first composition would see it.
    static void MarkAllDirty(ObjectNode* node) {
        for (ObjectNode* n = node; n; n = n->next) {
            Layer* l = NodeLayer(n);
            if (l && n->isGroup) {
                l->dirty = 1;
                l->dirtyCount = 1;
                l->changed = 1;
                l->dirtyRect = LayerRect{0, 0, l->width - 1, l->height - 1};
            }
            if (n->firstChild) MarkAllDirty(n->firstChild);
        }
    }
};
