// Layer command tests: a script project assembled in-process, run against the real layer tree of
// a small window 0, with PNG images written into the game folder, and the window composed in
// memory so that each command is checked through the picture it produces.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app_window.h"
#include "engine/frame.h"
#include "engine/window_present.h"
#include "files/file_location.h"
#include "image/pixels/blend_modes.h"
#include "image/layers/compositor.h"
#include "image/image_callouts.h"
#include "image/layers/layer.h"
#include "image/layers/layer_command.h"
#include "image/layers/layer_query.h"
#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"
#include "render/gpu_device.h"
#include "render/render_callouts.h"
#include "test_decode_fixtures.h"
#include "test_script_harness.h"

// A solid or computed RGBA picture for the game folder.
struct TestPicture {
    uint32_t width = 1, height = 1;
    std::function<uint32_t(uint32_t x, uint32_t y)> bgra;  // pixel as B | G << 8 | R << 16 | A << 24
};

inline fixtures::Bytes EncodeTestPicture(const TestPicture& p) {
    fixtures::PngLayout png;
    png.width = p.width;
    png.height = p.height;
    png.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (uint32_t y = 0; y < p.height; y++) {
        fixtures::Bytes row;
        for (uint32_t x = 0; x < p.width; x++) {
            uint32_t c = p.bgra(x, y);
            row.push_back(uint8_t(c >> 16));
            row.push_back(uint8_t(c >> 8));
            row.push_back(uint8_t(c));
            row.push_back(uint8_t(c >> 24));
        }
        png.rows.push_back(row);
    }
    return fixtures::EncodePng(png);
}

inline TestPicture SolidPicture(uint32_t w, uint32_t h, uint32_t bgra) {
    return TestPicture{w, h, [bgra](uint32_t, uint32_t) { return bgra; }};
}

class LayerCommandTest : public ::testing::Test {
protected:
    static constexpr int32_t WINDOW_WIDTH = 32, WINDOW_HEIGHT = 16;
    AppWindow window_{};
    AppWindow* savedWindow_ = nullptr;
    ImageCallouts baseImageCallouts_{};
    RenderCallouts baseRenderCallouts_{};
    uint8_t savedOrder_[5] = {};
    ScriptProject p_;
    std::map<std::string, TestPicture> pictures_;

    void SetUp() override {
        FillPixelOpsForLevel(3, &g_imageWorkers.pixelOps);
        InitBlendRowTables();
        savedWindow_ = g_gameWindows.list[0];
        window_.logicalWidth = WINDOW_WIDTH;
        window_.logicalHeight = WINDOW_HEIGHT;
        window_.visible = 1;
        g_gameWindows.list[0] = &window_;
        // Layers and the renderer see the window through the seams, as start-up connects them.
        baseImageCallouts_ = g_imageCallouts;
        baseRenderCallouts_ = g_renderCallouts;
        g_imageCallouts.readWindow = ReadImageWindow;
        g_imageCallouts.releaseLayerTextures = ReleaseLayerTextures;
        g_renderCallouts.windowView = ViewOfGameWindow;
        g_renderCallouts.takeDeviceRecreateRequest = TakeDeviceRecreateRequest;
        std::memcpy(savedOrder_, g_extensionOrders.image, 5);
        const uint8_t order[5] = {1, 2, 3, 4, 5};
        std::memcpy(g_extensionOrders.image, order, 5);
        RegisterLayerTreePayload();
        RegisterLayerCommands();
        ResetLayerRoots();
        // The standard pictures: an opaque background, an opaque character, a grey rule ramp.
        pictures_["bg"] = SolidPicture(WINDOW_WIDTH, WINDOW_HEIGHT, 0xFF1E140Au);
        pictures_["ch"] = TestPicture{4, 4, [](uint32_t x, uint32_t y) { return 0xFF000000u | (50u + 40 * x) << 16 | 100u << 8 | (200u - 30 * y); }};
        pictures_["ramp"] = TestPicture{4, 4, [](uint32_t x, uint32_t y) {
            uint32_t v = (x + 4 * y) * 16;
            return 0xFF000000u | v << 16 | v << 8 | v;
        }};
    }
    void TearDown() override {
        FreeObjectTrees();
        ResetLayerRoots();
        g_gameWindows.list[0] = savedWindow_;
        g_imageCallouts = baseImageCallouts_;
        g_renderCallouts = baseRenderCallouts_;
        std::memcpy(g_extensionOrders.image, savedOrder_, 5);
        std::memset(g_script.engineSwitches, 1, sizeof g_script.engineSwitches);
        FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps);
        ResetProcessFlags();
    }

    // Assembles a project whose SYSTEM task runs body once and then waits a frame at a time,
    // writes the pictures, loads it and runs one script pass. False when it cannot be built.
    bool Start(const std::string& declarations, const std::string& body) {
        std::string source = "project width=320, height=240\n" + declarations + "\nSYSTEM_START:\n" + body +
                             "\nloop\nwait frames=1\nendloop\n";
        if (!p_.Write(source)) {
            ADD_FAILURE() << p_.error;
            return false;
        }
        for (const auto& [name, picture] : pictures_)
            fixtures::WriteFile(p_.folder + "/" + name + ".png", EncodeTestPicture(picture));
        ResetLayerRoots();
        if (p_.Load() != 0) {
            ADD_FAILURE() << "the project did not load";
            return false;
        }
        p_.Run(1);
        return true;
    }
    bool Start(const std::string& body) { return Start("", body); }

    // One frame: pending values, composition of window 0, reset.
    int Frame() {
        CommitLayerChanges(FirstTreeNode(TREE_LAYERS));
        int r = ComposeWindowRoot(g_layerRoots.windowRoots[0], 1, nullptr);
        ResetDirtyRects(FirstTreeNode(TREE_LAYERS));
        return r;
    }
    // Runs one more script pass and one frame.
    void Step() {
        p_.Run(1);
        Frame();
    }

    std::vector<uint32_t> Picture() {
        Layer* l = NodeLayer(g_layerRoots.windowRoots[0]);
        std::vector<uint32_t> out;
        if (!l || !l->pixels) return out;
        for (int32_t i = 0; i < l->width * l->height; i++) out.push_back(GetU32LE(l->pixels + 4 * i));
        return out;
    }
    uint32_t PixelOfPicture(int32_t x, int32_t y) {
        Layer* l = NodeLayer(g_layerRoots.windowRoots[0]);
        return GetU32LE(l->pixels + 4 * (y * l->width + x));
    }

    ObjectNode* Node(const char* path, int mode = 0) { return FindObjectByPath(TreeRoot(TREE_LAYERS), path, mode); }
    Layer* LayerAt(const char* path, int mode = 0) { return NodeLayer(Node(path, mode)); }
};
