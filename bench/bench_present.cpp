// The scaling a scaled window pays per presented frame: a 1280 x 720 picture shown in a
// 1920 x 1080 game area (a maximised or full-screen window), by each scaler a window uses.
// "whole" scales the whole picture, as every present did before partial scaling, and is the
// reference; "changed" scales only the footprint of a frame's changed rectangle: a 64 x 64
// sprite that moved (its old and new places, 80 x 64) and a 1000 x 160 message box whose text
// grew. Both write into a buffer that already holds the scale of the picture, as the screen
// buffer does between presents.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"
#include "image/pixels/scaler.h"
#include "bench/ratio_report.h"

namespace {

constexpr int SRC_W = 1280, SRC_H = 720, DST_W = 1920, DST_H = 1080;

enum Scaler { NEAREST, BILINEAR, BILINEAR_WORKERS };

void Scale(Scaler which, uint8_t* dst, const uint8_t* src, const ScaleRect* changed) {
    if (which == NEAREST) {
        ScaleNearest(dst, src, 0, 0, SRC_W - 1, SRC_H - 1, SRC_W, SRC_H, DST_W, DST_H, changed);
    } else if (which == BILINEAR) {
        ScaleBilinear(dst, src, 0, 0, (SRC_W - 1) * 100, (SRC_H - 1) * 100, SRC_W, SRC_H, DST_W * 100, DST_H * 100,
                      changed);
    } else {
        ScaleBilinearThreaded(dst, src, 0, 0, (SRC_W - 1) * 100, (SRC_H - 1) * 100, SRC_W, SRC_H, DST_W * 100,
                              DST_H * 100, changed);
    }
}

// change: 0 whole picture (the reference), 1 moved sprite, 2 message box.
void PresentScale(benchmark::State& state, Scaler which, int change) {
    InitPixelOps();
    g_imageWorkers.workerCount = which == BILINEAR_WORKERS ? 4 : 1;
    CreateImageWorkers();
    ImageBuffer src, dst;
    if (!src.Allocate(SRC_W, SRC_H) || !dst.Allocate(DST_W, DST_H)) {
        state.SkipWithError("no memory");
        return;
    }
    std::mt19937 rng(7);
    for (int64_t i = 0; i < int64_t{SRC_W} * SRC_H * 4; i++) src.pixels[i] = static_cast<uint8_t>(rng());
    Scale(which, dst.pixels, src.pixels, nullptr);
    const ScaleRect sprite{600, 300, 680, 364}, message{140, 540, 1140, 700};
    const ScaleRect* changed = change == 1 ? &sprite : change == 2 ? &message : nullptr;
    for (auto _ : state) {
        Scale(which, dst.pixels, src.pixels, changed);
        benchmark::ClobberMemory();
    }
    DestroyImageWorkers();
    g_imageWorkers.workerCount = 1;
}

int RegisterAll() {
    const struct {
        const char* name;
        Scaler which;
    } scalers[] = {{"nearest", NEAREST}, {"bilinear", BILINEAR}, {"bilinearOn4Workers", BILINEAR_WORKERS}};
    const char* changes[] = {"whole", "changedSprite", "changedMessage"};
    for (const auto& s : scalers) {
        for (int change = 0; change < 3; change++) {
            std::string name = std::string("ScaledPresent/") + s.name + "/" + changes[change];
            Scaler which = s.which;
            benchmark::RegisterBenchmark(name.c_str(), [which, change](benchmark::State& st) {
                PresentScale(st, which, change);
            })->Unit(benchmark::kMicrosecond)->UseRealTime();
        }
    }
    return 0;
}

const int registered = RegisterAll();

// A changed part's scale beside the whole picture's by the same scaler.
std::vector<std::string> ReferencesOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos || name.compare(slash + 1, std::string::npos, "whole") == 0) return {};
    return {name.substr(0, slash) + "/whole"};
}

}  // namespace

int main(int argc, char** argv) { return ratio_report::RunWithRatios(argc, argv, ReferencesOf); }
