// Layer effect speed at 1280x720: the box blurs (the heaviest filters) at small and large
// radii, swirl, rotation in both modes and the supersampled resample, each beside a plain
// copy of one frame measured in the same run. The counter "x_copy" is the effect's time per
// frame divided by the copy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "image/pixels/filter.h"
#include "image/image_buffer.h"
#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"
#include "image/pixels/resample.h"
#include "image/pixels/rotate.h"

namespace {

constexpr int32_t W = 1280, H = 720;

// The generator is seeded by the caller, so a given seed yields the same bytes on every run and
// timings stay comparable. Every byte is random, alpha included.
std::vector<uint8_t> Frame(uint32_t seed) {
    std::vector<uint8_t> v(ImageBufferBytes(W, H));
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Seconds per copy of one frame: the best of several timed batches.
double CopySeconds() {
    // The static initialiser runs on the first call only, so all benchmarks in the process are
    // divided by the same copy time.
    static double seconds = [] {
        std::vector<uint8_t> a = Frame(1), b(a.size());
        double best = 1e9;
        // Each batch averages 20 copies to smooth out clock resolution; keeping the smallest of
        // the seven averages drops batches slowed by other load.
        for (int batch = 0; batch < 7; batch++) {
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < 20; k++) {
                std::memcpy(b.data(), a.data(), size_t(W) * H * 4);
                // Nothing reads b, so without these two barriers the compiler could drop the
                // copies.
                benchmark::DoNotOptimize(b.data());
                benchmark::ClobberMemory();
            }
            auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / 20);
        }
        return best;
    }();
    return seconds;
}

template <class F>
void RunTimed(benchmark::State& state, F body) {
    // Fetched before the loop, so the first call's copy measurement stays out of the timed
    // iterations.
    const double copy = CopySeconds();
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        auto t1 = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(t1 - t0).count();
        n++;
    }
    // Mean time over best copy time: 3 iterations totalling 6 ms give 2 ms each, which against a
    // 0.5 ms copy reads 4. With no iterations it is 0.
    state.counters["x_copy"] = n ? (total / double(n)) / copy : 0;
    // Counts one output frame per iteration, 1280 * 720 * 4 = 3,686,400 bytes, so body must
    // produce exactly one frame.
    state.SetBytesProcessed(state.iterations() * int64_t(W) * H * 4);
}

void BM_CopyFrame(benchmark::State& state) {
    std::vector<uint8_t> a = Frame(1), b(a.size());
    RunTimed(state, [&] {
        std::memcpy(b.data(), a.data(), size_t(W) * H * 4);
        benchmark::DoNotOptimize(b.data());
    });
}

void BM_Filter(benchmark::State& state) {
    FillPixelOpsForLevel(3, &g_imageWorkers.pixelOps);
    const int32_t code = static_cast<int32_t>(state.range(0)), p1 = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> src = Frame(2), out(src.size());
    const FilterSource s{src.data(), W, H, true};
    RunTimed(state, [&] {
        RunFilterPixels(code, s, out.data(), 0, 0, W - 1, H - 1, p1, 0, 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Rotate(benchmark::State& state) {
    std::vector<uint8_t> src = Frame(3), out(src.size());
    // Only 11 selects the checked rotation; any other argument takes the spans version.
    const bool checked = state.range(0) == 11;
    RunTimed(state, [&] {
        if (checked) RotateImageChecked(out.data(), src.data(), W, H, 30);
        else RotateImageSpans(out.data(), src.data(), W, H, 30);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Supersampled(benchmark::State& state) {
    FillPixelOpsForLevel(3, &g_imageWorkers.pixelOps);
    // The count is set before the workers are created, and its int8_t cast limits the benchmark
    // argument to 127.
    g_imageWorkers.workerCount = static_cast<int8_t>(state.range(0));
    CreateImageWorkers();
    // 1920x1080 down to 1280x720: the typical use.
    std::vector<uint8_t> src(ImageBufferBytes(1920, 1080)), out(ImageBufferBytes(W, H));
    std::mt19937 rng(4);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    RunTimed(state, [&] {
        // Coordinates are in hundredths of a pixel: 191900 is (1920 - 1) * 100, the last source
        // column, while the target is given as full sizes, 128000 by 72000.
        ResampleSupersampled(out.data(), src.data(), 0, 0, 191900, 107900, 1920, 1080, W * 100, H * 100);
        benchmark::DoNotOptimize(out.data());
    });
    // Teardown falls outside the timing, and the shared count returns to 1 for whatever runs next.
    DestroyImageWorkers();
    g_imageWorkers.workerCount = 1;
}

}  // namespace

BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)
    ->ArgNames({"code", "p1"})
    ->Args({FILTER_BOX_BLUR, 4})
    ->Args({FILTER_BOX_BLUR, 64})
    ->Args({FILTER_SHADOW_SUMS, 64})
    ->Args({FILTER_SWIRL, 900})
    ->Args({FILTER_SATURATION, 200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate)->ArgName("mode")->Arg(11)->Arg(12)->Unit(benchmark::kMillisecond);
// Wall-clock time is used because the main thread's CPU time would miss work done on other
// threads.
BENCHMARK(BM_Supersampled)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
