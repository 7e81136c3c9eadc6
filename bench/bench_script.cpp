// Interpreter speed: instructions per second on an integer loop (assignment, comparison, jump)
// and on a string-building loop, each beside the same loop in plain C++ measured in the same
// run, printed as a ratio at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/engine_state.h"
#include "base/paths.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "tools/qvasm/assembler.h"

namespace {

constexpr int INNER = 10000;

const char* kIntLoop = R"(
project debug=1
var int i
var int s
SYSTEM_START:
  loop
    i = 0
    loop 10000
      s += i
      if s > 1000000
        s -= 1000000
      endif
      i += 1
    endloop
    wait frames=1
  endloop
)";

const char* kStringLoop = R"(
project debug=1
var str t
var str u
var int i
SYSTEM_START:
  loop
    t = ""
    i = 0
    loop 10000
      t += "ab"
      if i % 100 == 99
        t = ""
      endif
      u = t + str(i)
      i += 1
    endloop
    wait frames=1
  endloop
)";

bool LoadProject(const char* source) {
    AssembledProject project;
    std::string error;
    if (!AssembleProject(source, &project, &error)) {
        std::fprintf(stderr, "bench_script: %s\n", error.c_str());
        return false;
    }
    const std::string folder = (std::filesystem::temp_directory_path() / "quaven_bench_script").string();
    std::filesystem::remove_all(folder);
    if (!WriteProjectFiles(project, folder)) return false;
    std::snprintf(g_gameFolder, sizeof g_gameFolder, "%s/", folder.c_str());
    g_quitRequested = 0;
    ResetCompiledProject();
    InitScriptTables();
    CreateObjectTrees();
    return LoadProjectSettings() == 0 && LoadCompiledScripts() == 0;
}

struct Measure {
    double nsPerLoop = 0;      // one inner-loop iteration
    double instrPerSec = 0;
};
Measure g_scriptInt, g_refInt, g_scriptStr, g_refStr;

void RunScriptBench(benchmark::State& state, const char* source, Measure* m) {
    if (!LoadProject(source)) {
        state.SkipWithError("project did not load");
        return;
    }
    const uint64_t before = g_debugCommandCount;
    const auto start = std::chrono::steady_clock::now();
    int64_t passes = 0;
    for (auto _ : state) {
        g_scriptTick++;
        RunScriptTasks(g_trees.taskRoot);
        passes++;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double instructions = double(g_debugCommandCount - before);
    m->nsPerLoop = ns / double(passes * INNER);
    m->instrPerSec = instructions / (ns * 1e-9);
    state.counters["instr_per_s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
}

void BM_ScriptIntLoop(benchmark::State& state) { RunScriptBench(state, kIntLoop, &g_scriptInt); }
void BM_ScriptStringLoop(benchmark::State& state) { RunScriptBench(state, kStringLoop, &g_scriptStr); }

void BM_ReferenceIntLoop(benchmark::State& state) {
    int64_t s = 0;
    const auto start = std::chrono::steady_clock::now();
    int64_t passes = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < INNER; i++) {
            benchmark::DoNotOptimize(s += i);
            if (s > 1000000) s -= 1000000;
        }
        passes++;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    g_refInt.nsPerLoop = ns / double(passes * INNER);
}

void BM_ReferenceStringLoop(benchmark::State& state) {
    std::string t, u;
    const auto start = std::chrono::steady_clock::now();
    int64_t passes = 0;
    for (auto _ : state) {
        t.clear();
        for (int i = 0; i < INNER; i++) {
            t += "ab";
            if (i % 100 == 99) t.clear();
            u = t + std::to_string(i);
            benchmark::DoNotOptimize(u.data());
        }
        passes++;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    g_refStr.nsPerLoop = ns / double(passes * INNER);
}

BENCHMARK(BM_ScriptIntLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceIntLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptStringLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStringLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto line = [](const char* what, const Measure& script, const Measure& ref) {
        if (script.nsPerLoop <= 0 || ref.nsPerLoop <= 0) return;
        std::printf("%-12s interpreter %.1f M instructions/s, %.1f ns per loop iteration; plain C++ %.2f ns; "
                    "interpreter/C++ = %.1fx\n",
                    what, script.instrPerSec / 1e6, script.nsPerLoop, ref.nsPerLoop, script.nsPerLoop / ref.nsPerLoop);
    };
    line("integer loop", g_scriptInt, g_refInt);
    line("string loop", g_scriptStr, g_refStr);
    return 0;
}
