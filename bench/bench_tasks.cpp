// Starting many script tasks: the cost of one task start (a lookup of its name and the new node
// placed among its siblings of equal key) when a game keeps 1,000 tasks and when it keeps
// 100,000, measured in the same run. A start that grew with the number of siblings would make
// the second figure a hundred times the first; the printed ratio is the one to watch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/engine_state.h"
#include "base/object_tree.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "script/dispatch.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "tools/qvasm/assembler.h"
#include "bench/bench_project.h"

namespace {

// SYSTEM starts count tasks named t0, t1, ... in its first turn; each waits for ever.
std::string TaskProject(int count) {
    return "project debug=0\n"
           "var int i\n"
           "var str name\n"
           "SYSTEM_START:\n"
           "  i = 0\n"
           "  loop " +
           std::to_string(count) +
           "\n"
           "    name = \"t\" + str(i)\n"
           "    task name=name, label=\"IDLE\"\n"
           "    i += 1\n"
           "  endloop\n"
           "  loop\n"
           "    wait frames=1000000\n"
           "  endloop\n"
           "IDLE:\n"
           "  loop\n"
           "    wait frames=1000000\n"
           "  endloop\n";
}

double nsPerStart[2];  // 1,000 tasks, 100,000 tasks: the best run of each

// One iteration: a fresh project whose first pass starts the tasks.
void BM_StartTasks(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string source = TaskProject(count);
    double best = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!LoadBenchProject(source, "bench_tasks")) {
            state.SkipWithError("project did not load");
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        g_script.scriptTick++;
        RunScriptTasks(TreeRoot(TREE_TASKS));
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (TreeRoot(TREE_TASKS)->childCount != count + 2) {
            state.SkipWithError("the tasks were not all started");
            return;
        }
        if (best == 0 || ns < best) best = ns;
        FreeObjectTrees();
        state.ResumeTiming();
    }
    nsPerStart[count >= 100000 ? 1 : 0] = best / count;
}

BENCHMARK(BM_StartTasks)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (nsPerStart[0] > 0 && nsPerStart[1] > 0)
        std::printf("task start: %.0f ns per task beside 1,000 tasks, %.0f ns beside 100,000; "
                    "100,000/1,000 = %.2fx\n",
                    nsPerStart[0], nsPerStart[1], nsPerStart[1] / nsPerStart[0]);
    return 0;
}
