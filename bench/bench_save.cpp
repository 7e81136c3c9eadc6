// LOAD of a whole integer array of 200,000 elements (a body of 1.6 MB) from a save file the
// engine wrote, as a script runs the command, beside one zlib inflate of the same record's stream
// measured in the same run (the ratio BM_LoadArray / BM_InflateReference). A LOAD that inflated
// its record once to judge it and again to restore it would stand near twice the inflate.
//
// For instruction counts on a loaded machine, run it under callgrind with collection limited to
// the command and to the reference (the program prints how many of each ran):
//   valgrind --tool=callgrind --toggle-collect='CmdLoad*' --toggle-collect='uncompress'
//     build/release/bench/bench_save --benchmark_min_time=0.05
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/engine_settings.h"
#include "base/paths.h"
#include "bench/bench_project.h"
#include "bench/ratio_report.h"
#include "save/save_commands.h"
#include "save/save_file.h"
#include "script/script_task.h"
#include "script/variables.h"

namespace {

constexpr int ELEMENTS = 200000;

// SYSTEM fills the array with values that compress as a game's numbers do, saves it, and then
// loads it back once a pass.
std::string LoadProject() {
    return "project debug=0\n"
           "var int big[" + std::to_string(ELEMENTS) + "]\n"
           "var int i\n"
           "SYSTEM_START:\n"
           "  i = 0\n"
           "  loop " + std::to_string(ELEMENTS) + "\n"
           "    big[i] = (i * 7919) % 100000\n"
           "    i += 1\n"
           "  endloop\n"
           "  save file=\"bench\", dno=1, var=ref(big)\n"
           "  loop\n"
           "    wait frames=1\n"
           "    load file=\"bench\", dno=1, var=ref(big)\n"
           "  endloop\n";
}

bool projectReady = false;
long loadsRun = 0, inflatesRun = 0;

// Loads the project and runs its first pass: the array filled and saved.
bool PrepareProject() {
    if (projectReady) return true;
    // Bound before the scripts load, which take each instruction's handler from the table.
    RegisterSaveCommands();
    BindCommandHandlers();
    if (!LoadBenchProject(LoadProject(), "bench_save")) return false;
    std::snprintf(g_paths.projectFolder, sizeof g_paths.projectFolder, "%s", g_paths.gameFolder);
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "save/");
    g_script.scriptTick++;
    RunScriptTasks(TreeRoot(TREE_TASKS));
    projectReady = !QuitRequested();
    return projectReady;
}

// One pass of the script: one LOAD of the whole array.
void BM_LoadArray(benchmark::State& state) {
    if (!PrepareProject()) {
        state.SkipWithError("the project did not load or its save failed");
        return;
    }
    const int32_t big = [] {
        for (int32_t v = FIRST_USER_VARIABLE; v < VariableCount(); ++v)
            if (FindVariable(v) && FindVariable(v)->count == ELEMENTS) return v;
        return -1;
    }();
    for (auto _ : state) {
        state.PauseTiming();
        StoreIntElement(big, ELEMENTS - 1, -1);  // so that each pass is seen to restore
        state.ResumeTiming();
        g_script.scriptTick++;
        RunScriptTasks(TreeRoot(TREE_TASKS));
        state.PauseTiming();
        if (QuitRequested() || ReadIntElement(big, ELEMENTS - 1) != int64_t(ELEMENTS - 1) * 7919 % 100000) {
            state.SkipWithError("the load did not restore the array");
            return;
        }
        ++loadsRun;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 8 * ELEMENTS);
}

// The reference: zlib's inflate of the stream the file holds, into room for the whole body.
void BM_InflateReference(benchmark::State& state) {
    if (!PrepareProject()) {
        state.SkipWithError("the project did not load or its save failed");
        return;
    }
    SaveFileTarget target;
    SaveEntry entry;
    if (FindSaveFile("bench.sd", false, &target) != SAVE_OK ||
        ReadSaveEntryFromFile(target.folder.path, 1, &entry) != SAVE_OK) {
        state.SkipWithError("the save file cannot be read");
        return;
    }
    std::vector<uint8_t> body(entry.header.unpackedSize);
    for (auto _ : state) {
        uLongf length = body.size();
        if (uncompress(body.data(), &length, entry.stored.data(), entry.stored.size()) != Z_OK ||
            length != body.size()) {
            state.SkipWithError("the stream does not inflate");
            return;
        }
        benchmark::DoNotOptimize(body.data());
        ++inflatesRun;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

BENCHMARK(BM_InflateReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadArray)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const int rc = ratio_report::RunWithRatios(argc, argv, [](const std::string& name) -> std::vector<std::string> {
        if (name == "BM_LoadArray") return {"BM_InflateReference"};
        return {};
    });
    std::printf("runs: %ld loads, %ld reference inflates\n", loadsRun, inflatesRun);
    return rc;
}
