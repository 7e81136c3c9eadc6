// Pixel-row routines and composition speed: per-routine throughput on 1280-pixel rows at each
// processor level, a typical scene composed in full at 1280x720 and 1920x1080 on 1, 2 and 4
// workers, the same scene when only one sprite moves (the per-frame cost), pixman's OVER of the
// same layers as a reference, and a memcpy of one frame as the memory-bandwidth line.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/app_window.h"
#include "engine/window_present.h"
#include "image/image_callouts.h"
#include "image/pixels/blend_modes.h"
#include "image/layers/compositor.h"
#include "image/pixels/image_workers.h"
#include "image/layers/layer.h"
#include "image/pixels/pixel_ops.h"
#include "base/object_tree.h"
#include "base/engine_settings.h"
#include "image/layers/layer_command.h"
#include "platform/gpu_context.h"
#include "render/gpu_device.h"
#include "render/render_callouts.h"
#include "bench/ratio_report.h"

#if defined(QUAVEN_HAVE_PIXMAN)
#include <pixman.h>
#endif

namespace {

constexpr int ROW = 1280;

// Sprite-like alpha: opaque inside a disc, transparent outside, a soft rim between.
uint8_t DiscAlpha(int x, int y, int w, int h) {
    double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
    double r = std::sqrt(dx * dx + dy * dy) * 2;
    if (r < 0.9) return 255;
    if (r > 1.0) return 0;
    return static_cast<uint8_t>((1.0 - r) * 10 * 255);
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

PixelOpTable TableFor(int level) {
    PixelOpTable t;
    FillPixelOpsForLevel(level, &t);
    return t;
}

struct RowData {
    std::vector<uint8_t> d, s, rule;
    RowData(bool spriteAlpha) : d(RandomBytes(ROW * 4 + 64, 1)), s(RandomBytes(ROW * 4 + 64, 2)), rule(RandomBytes(ROW * 4 + 64, 3)) {
        if (spriteAlpha) {
            for (int x = 0; x < ROW; x++) s[4 * x + 3] = DiscAlpha(x % 256, 100, 256, 256);
        }
    }
};

void RowBench(benchmark::State& state, int level, int slot, bool spriteAlpha) {
    PixelOpTable t = TableFor(level);
    RowData r(spriteAlpha);
    int32_t weights[256];
    ComputeRuleWeights(120, 40, 256, weights);
    uint8_t* d = r.d.data();
    const uint8_t* s = r.s.data();
    const int n = ROW * 4;
    for (auto _ : state) {
        switch (slot) {
            case 3: t.copyBytes(d, s, n); break;
            case 4: t.blendOpacity(d, s, 200, n); break;
            case 5: t.blendSrcAlpha(d, s, n); break;
            case 6: t.blendSrcAlphaOpacity(d, s, 200, n); break;
            case 7: t.blendRuleMask(d, s, r.rule.data(), weights, 120, 40, n); break;
            case 8: t.crossFade(d, s, r.rule.data(), 100, n); break;
            case 9: t.addSaturate(d, s, n); break;
            case 10: t.addSaturateOpacity(d, s, 200, n); break;
            case 11: t.addSrcAlpha(d, s, 256, n); break;
            case 13: t.subtractReverse(d, s, n); break;
            case 14: t.multiply(d, s, n); break;
            case 15: t.screen(d, s, n); break;
            case 16: t.screenOpacity(d, s, 200, n); break;
            case 17: t.lighten(d, s, n); break;
            case 18: t.darken(d, s, n); break;
            case 19: t.linearBurn(d, s, n); break;
            case 20: t.linearLight(d, s, n); break;
            case 22: t.alphaOver(d, s, n); break;
            case 23: t.alphaOverOpacity(d, s, 200, n); break;
        }
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
    state.SetItemsProcessed(int64_t(state.iterations()) * ROW);
}

const struct {
    int slot;
    const char* name;
} SLOTS[] = {{3, "CopyBytes"},   {4, "BlendOpacity"},  {5, "BlendSrcAlpha"}, {6, "BlendSrcAlphaOpacity"},
              {7, "BlendRuleMask"}, {8, "CrossFade"},   {9, "AddSaturate"},   {10, "AddSaturateOpacity"},
              {11, "AddSrcAlpha"},  {13, "SubtractReverse"}, {14, "Multiply"}, {15, "Screen"},
              {16, "ScreenOpacity"}, {17, "Lighten"},   {18, "Darken"},       {19, "LinearBurn"},
              {20, "LinearLight"},  {22, "AlphaOver"},  {23, "AlphaOverOpacity"}};

#if defined(QUAVEN_HAVE_PIXMAN)
// pixman's OVER on the same kind of row (premultiplied source of the same alpha).
void PixmanRowOver(benchmark::State& state, bool spriteAlpha) {
    RowData r(spriteAlpha);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, ROW, 1, reinterpret_cast<uint32_t*>(r.s.data()), ROW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, ROW, 1, reinterpret_cast<uint32_t*>(r.d.data()), ROW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, ROW, 1);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetBytesProcessed(int64_t(state.iterations()) * ROW * 4);
    state.SetItemsProcessed(int64_t(state.iterations()) * ROW);
}
#endif

// ---- The scene ---------------------------------------------------------------------------

AppWindow benchWindow{};

struct Scene {
    int w, h;
    Scene(int width, int height) : w(width), h(height) {
        benchWindow = AppWindow{};
        benchWindow.logicalWidth = w;
        benchWindow.logicalHeight = h;
        benchWindow.visible = 1;
        g_gameWindows.list[0] = &benchWindow;
        // The seams the scene goes through, as start-up connects them.
        g_imageCallouts.readWindow = ReadImageWindow;
        g_imageCallouts.releaseLayerTextures = ReleaseLayerTextures;
        g_renderCallouts.windowView = ViewOfGameWindow;
        RegisterLayerTreePayload();
        CreateObjectTrees();
        Add("W0/bg", 0, 0, w, h, 0, false, [&](int x, int y, uint8_t* p) {
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 255;
        });
        for (int i = 0; i < 4; i++) {
            int sw = 256, sh = 384;
            Add(("W0/sprite" + std::to_string(i)).c_str(), 40 + i * (w - 340) / 3, h / 8, sw, sh, 10 + i, true,
                [&](int x, int y, uint8_t* p) {
                    p[0] = uint8_t(x * 3), p[1] = uint8_t(y * 5), p[2] = uint8_t(200), p[3] = DiscAlpha(x, y, sw, sh);
                });
        }
        Layer* msg = Add("W0/msg", 20, h - h / 4 - 20, w - 40, h / 4, 20, true, [&](int x, int y, uint8_t* p) {
            p[0] = 40, p[1] = 30, p[2] = 20, p[3] = uint8_t(x < 8 || y < 8 ? 255 : 200);
        });
        msg->opacity = 200;
        Add("W0/rule", w + 10, 0, w, h, 1, false, [&](int x, int y, uint8_t* p) {
            uint8_t v = uint8_t((x * 255) / std::max(1, w - 1));
            p[0] = p[1] = p[2] = v, p[3] = 255;
        });
        Layer* trans = Add("W0/trans", 0, 0, w, h, 30, false, [&](int x, int y, uint8_t* p) {
            p[0] = 250, p[1] = uint8_t(y), p[2] = uint8_t(x), p[3] = 255;
        });
        SetLayerRule(trans, "rule");
        trans->ruleThreshold = 128;
        trans->ruleVagueness = 64;
    }
    ~Scene() {
        FreeObjectTrees();
        g_gameWindows.list[0] = nullptr;
    }
    template <class F>
    Layer* Add(const char* path, int x, int y, int lw, int lh, int key, bool alpha, F pixel) {
        ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), path, 0, key);
        Layer* l = CreateLayerPayload(node);
        AllocLayerPixels(l, lw, lh);
        for (int yy = 0; yy < lh; yy++)
            for (int xx = 0; xx < lw; xx++) pixel(xx, yy, l->pixels + 4 * (size_t(yy) * lw + xx));
        l->x = x;
        l->y = y;
        l->hasAlpha = alpha ? 1 : 0;
        return l;
    }
    void ComposeFull() {
        Layer* root = NodeLayer(g_layerRoots.windowRoots[0]);
        root->dirty = 1;
        root->dirtyCount = 1;
        root->changed = 1;
        root->dirtyRect = LayerRect{0, 0, w - 1, h - 1};
        ComposeWindowRoot(g_layerRoots.windowRoots[0], 1, nullptr);
        ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
    }
    // What a game pays per frame: one sprite moves a few pixels, so only the union of its old
    // and new places is recomposed (every layer that touches it, the transition included).
    void ComposeSpriteMove(int step) {
        ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), "W0/sprite1", 0);
        Layer* sprite = NodeLayer(node);
        MarkDirty(node);
        sprite->x = 40 + (w - 340) / 3 + (step % 16) * 4;
        MarkDirty(node);
        ComposeWindowRoot(g_layerRoots.windowRoots[0], 1, nullptr);
        ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
    }
};

void SceneBench(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int workers = static_cast<int>(state.range(2));
    InitPixelOps();
    InitBlendRowTables();
    g_imageWorkers.workerCount = static_cast<decltype(g_imageWorkers.workerCount)>(workers);
    CreateImageWorkers();
    {
        Scene scene(w, h);
        for (auto _ : state) scene.ComposeFull();
    }
    DestroyImageWorkers();
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

void SpriteMoveBench(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int workers = static_cast<int>(state.range(2));
    InitPixelOps();
    InitBlendRowTables();
    g_imageWorkers.workerCount = static_cast<decltype(g_imageWorkers.workerCount)>(workers);
    CreateImageWorkers();
    {
        Scene scene(w, h);
        scene.ComposeFull();
        int step = 0;
        for (auto _ : state) scene.ComposeSpriteMove(step++);
    }
    DestroyImageWorkers();
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

// The same scene drawn on the drawing device as texture layers (GPU layer mode): every layer
// but the rule image becomes a texture layer with its tiles built once, and one frame is the
// device frame with its read-back into a window-sized off-screen layer. On a machine without
// a GPU this is Mesa's llvmpipe, a software renderer.
void GpuSceneBench(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    InitPixelOps();
    InitBlendRowTables();
    {
        Scene scene(w, h);
        EnterGpuLayerMode();
        if (GpuStartDevice() != 0) {
            state.SkipWithError("no drawing device (EGL)");
            g_userSettings.gpuLayerMode = 0;
            return;
        }
        for (const char* path : {"W0/bg", "W0/sprite0", "W0/sprite1", "W0/sprite2", "W0/sprite3", "W0/msg", "W0/rule", "W0/trans"}) {
            Layer* l = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), path, 0));
            l->kind = LAYER_KIND_TEXTURE;
            l->x100 = l->x * 100;
            l->y100 = l->y * 100;
            QV_PASTESPRITE(l, GPU_TILE_LIMIT_WIDTH, GPU_TILE_LIMIT_HEIGHT);
        }
        NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), "W0/rule", 0))->visible = 0;  // only the rule image
        scene.Add("W0/out", 0, 0, w, h, 0, true, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; });
        g_layerRoots.offscreenLayer = FindObjectByPath(TreeRoot(TREE_LAYERS), "W0/out", 0);
        for (auto _ : state) GpuDrawFrame();
        g_layerRoots.offscreenLayer = nullptr;
        ReleaseCaptureTextures();
        GpuStopDevice();
        g_userSettings.gpuLayerMode = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

#if defined(QUAVEN_HAVE_PIXMAN)
// The same layers with pixman: SRC background, OVER for the four sprites and the message
// window (a constant mask for its opacity), and the transition through an a8 mask of its
// rule image (pixman has no rule transition: the nearest equivalent, for scale only).
void PixmanSceneBench(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto make = [](int iw, int ih, uint32_t seed) {
        std::vector<uint32_t> px(size_t(iw) * ih);
        std::mt19937 rng(seed);
        for (int y = 0; y < ih; y++)
            for (int x = 0; x < iw; x++) {
                uint32_t a = seed == 2 ? DiscAlpha(x, y, iw, ih) : 255;
                uint32_t c = rng() & 0x00FFFFFF;
                uint32_t r = ((c >> 16) & 255) * a / 255, g = ((c >> 8) & 255) * a / 255, b = (c & 255) * a / 255;
                px[size_t(y) * iw + x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        return px;
    };
    std::vector<uint32_t> frame(size_t(w) * h), bg = make(w, h, 1), sprite = make(256, 384, 2), msg = make(w - 40, h / 4, 3),
                                               trans = make(w, h, 4);
    std::vector<uint8_t> rule(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) rule[size_t(y) * w + x] = uint8_t((x * 255) / std::max(1, w - 1));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, frame.data(), w * 4);
    pixman_image_t* ibg = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, bg.data(), w * 4);
    pixman_image_t* isp = pixman_image_create_bits(PIXMAN_a8r8g8b8, 256, 384, sprite.data(), 256 * 4);
    pixman_image_t* imsg = pixman_image_create_bits(PIXMAN_a8r8g8b8, w - 40, h / 4, msg.data(), (w - 40) * 4);
    pixman_image_t* itr = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, trans.data(), w * 4);
    pixman_image_t* irule = pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(rule.data()), w);
    pixman_color_t c200 = {0, 0, 0, 200 * 257};
    pixman_image_t* opacity = pixman_image_create_solid_fill(&c200);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, ibg, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        for (int i = 0; i < 4; i++)
            pixman_image_composite32(PIXMAN_OP_OVER, isp, nullptr, dst, 0, 0, 0, 0, 40 + i * (w - 340) / 3, h / 8, 256, 384);
        pixman_image_composite32(PIXMAN_OP_OVER, imsg, opacity, dst, 0, 0, 0, 0, 20, h - h / 4 - 20, w - 40, h / 4);
        pixman_image_composite32(PIXMAN_OP_OVER, itr, irule, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    for (pixman_image_t* i : {dst, ibg, isp, imsg, itr, irule, opacity}) pixman_image_unref(i);
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
#endif

void MemcpyFrame(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> a(size_t(w) * h * 4, 1), b(size_t(w) * h * 4, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

// The memory floor of the full scene: the least traffic any composition of it needs (the
// background, the transition layer and its rule image read once, the frame written once), as a
// trivial word-wise pass over the same four full-frame buffers on 1 or 4 threads. Unlike the
// memcpy line, whose 16 MB stay in cache between iterations, its 32 MB at 1080p go to memory
// as the scene's do.
void StreamFloor(benchmark::State& state) {
    size_t w = static_cast<size_t>(state.range(0)), h = static_cast<size_t>(state.range(1));
    static std::vector<uint64_t>* buffers = [] {
        auto* b = new std::vector<uint64_t>[4];
        for (int i = 0; i < 4; i++) b[i].assign(size_t(1920) * 1080 / 2, uint64_t(i + 1) * 0x0101010101010101u);
        return b;
    }();
    size_t words = w * h / 2;
    size_t first = words * state.thread_index() / state.threads(), end = words * (state.thread_index() + 1) / state.threads();
    uint64_t* out = buffers[0].data();
    const uint64_t *a = buffers[1].data(), *b = buffers[2].data(), *c = buffers[3].data();
    for (auto _ : state) {
        for (size_t i = first; i < end; i++) out[i] = a[i] ^ b[i] ^ c[i];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(end - first) * 8 * 4);
    // Summed over the threads: whole frames per second (the time column is per thread's share).
    state.counters["frames"] = benchmark::Counter(double(state.iterations()) / state.threads(), benchmark::Counter::kIsRate);
}

int RegisterAll() {
    for (const auto& s : SLOTS) {
        for (int level : {1, 3}) {
            for (bool sprite : {false, true}) {
                if (sprite && s.slot != 5 && s.slot != 6) continue;
                std::string name = std::string("Row/") + s.name + "/level" + std::to_string(level) +
                                   (sprite ? "/spriteAlpha" : "");
                int slot = s.slot;
                benchmark::RegisterBenchmark(name.c_str(), [level, slot, sprite](benchmark::State& st) {
                    RowBench(st, level, slot, sprite);
                });
            }
        }
    }
#if defined(QUAVEN_HAVE_PIXMAN)
    benchmark::RegisterBenchmark("Row/PixmanOver/randomAlpha", [](benchmark::State& st) { PixmanRowOver(st, false); });
    benchmark::RegisterBenchmark("Row/PixmanOver/spriteAlpha", [](benchmark::State& st) { PixmanRowOver(st, true); });
#endif
    for (auto size : {std::pair<int, int>{1280, 720}, {1920, 1080}}) {
        for (int workers : {1, 2, 4})
            benchmark::RegisterBenchmark("Scene/quaven", SceneBench)->Args({size.first, size.second, workers})
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        for (int workers : {1, 2, 4})
            benchmark::RegisterBenchmark("Scene/quavenSpriteMove", SpriteMoveBench)
                ->Args({size.first, size.second, workers})->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(QUAVEN_HAVE_PIXMAN)
        benchmark::RegisterBenchmark("Scene/pixmanOver", PixmanSceneBench)->Args({size.first, size.second})
            ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
        benchmark::RegisterBenchmark("Scene/gpuTextureLayers", GpuSceneBench)->Args({size.first, size.second})
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Scene/memcpyFrame", MemcpyFrame)->Args({size.first, size.second})
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Scene/streamFloor", StreamFloor)->Args({size.first, size.second})
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
    }
    return 0;
}

const int registered = RegisterAll();

// Splits "Scene/quaven/1920/1080/4" into its parts.
std::vector<std::string> NameParts(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(name.substr(start, slash - start));
    parts.push_back(name.substr(start));
    return parts;
}

// A scene beside pixman's OVER of the same layers and the memory floor on as many threads (1
// or 4); the moving sprite beside a frame's copy; the GPU layers beside the compositor on 4
// workers; a row beside pixman's OVER of the same alpha.
std::vector<std::string> ReferencesOf(const std::string& name) {
    const std::vector<std::string> p = NameParts(name);
    if (p.size() >= 4 && p[0] == "Scene") {
        const std::string size = p[2] + "/" + p[3];
        if (p[1] == "quaven" && p.size() == 5) {
            std::vector<std::string> refs{"Scene/pixmanOver/" + size};
            if (p[4] == "1" || p[4] == "4") refs.push_back("Scene/streamFloor/" + size + "/threads:" + p[4]);
            return refs;
        }
        if (p[1] == "quavenSpriteMove") return {"Scene/memcpyFrame/" + size};
        if (p[1] == "gpuTextureLayers") return {"Scene/quaven/" + size + "/4"};
    }
    if (p.size() >= 3 && p[0] == "Row" && p[1] != "PixmanOver") {
        const bool sprite = p.back() == "spriteAlpha";
        return {std::string("Row/PixmanOver/") + (sprite ? "spriteAlpha" : "randomAlpha")};
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) { return ratio_report::RunWithRatios(argc, argv, ReferencesOf); }
