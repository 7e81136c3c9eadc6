// Interpreter speed: instructions per second on an integer loop (assignment, comparison, jump)
// and on a string-building loop, each beside the same loop in Lua 5.4 (on global variables, the
// fair match for script variables, and on locals for the record) and in plain C++, all measured
// in the same run and printed as ratios at the end.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/engine_state.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "tools/qvasm/assembler.h"
#include "bench/bench_project.h"

namespace {

// Iterations in one pass, used to turn a pass's time into time per iteration. The scripts and the
// Lua functions spell 10000 out in their own text, so a change here must be made there too, or
// their figures are divided by the wrong count.
constexpr int INNER = 10000;

// The outer loop never ends; wait frames=1 closes each pass, so one turn of the task tree runs one
// inner loop. s is not reset between passes and stays bounded: from at most 1000000, adding at
// most 9999 gives 1009999, and the subtraction brings that back to 9999.
const char* INT_LOOP = R"(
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

// Emptying t at every hundredth iteration keeps its length bounded, so the cost per iteration does
// not grow over the pass. At i = 99 t reaches 200 characters and is cleared before u is built, so
// u is just "99"; at i = 98 u is 198 characters and two digits.
const char* STRING_LOOP = R"(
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

// The best of the repetitions (--benchmark_repetitions): on a shared machine the fastest run is
// the one least disturbed by others.
struct Measure {
    // Zero means that no run has been recorded yet; Take and the summary in main both rely on
    // this.
    double nsPerLoop = 0;      // one inner-loop iteration
    double instrPerSec = 0;
    // Both figures are replaced together, so they come from the same run. With runs of 52, 48 and
    // 50 ns the second stays. The library may call a benchmark several times while it settles the
    // iteration count, and those calls compete here as well.
    void Take(double ns, double instr) {
        if (nsPerLoop > 0 && nsPerLoop <= ns) return;
        nsPerLoop = ns;
        instrPerSec = instr;
    }
};
Measure scriptInt, refInt, scriptStr, refStr;
Measure luaIntGlobal, luaIntLocal, luaStrGlobal, luaStrLocal;

// The project is loaded anew at each call and before the clock starts, so assembling and loading
// stay out of the figures.
void RunScriptBench(benchmark::State& state, const char* source, Measure* m) {
    if (!LoadBenchProject(source, "bench_script")) {
        state.SkipWithError("project did not load");
        return;
    }
    // The count is taken as a difference, so whatever the counter held before the timed passes
    // does not matter.
    const uint64_t before = g_script.debugCommandCount;
    const auto start = std::chrono::steady_clock::now();
    int64_t passes = 0;
    for (auto _ : state) {
        // The tick moves on before each turn, as the script ends every pass with a wait of one
        // frame.
        g_script.scriptTick++;
        RunScriptTasks(TreeRoot(TREE_TASKS));
        passes++;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double instructions = double(g_script.debugCommandCount - before);
    // 100 passes are 1,000,000 iterations; if they took 50,000,000 ns, that is 50 ns each. The
    // factor 1e-9 turns nanoseconds into seconds for the instruction rate.
    if (passes) m->Take(ns / double(passes * INNER), instructions / (ns * 1e-9));
    // The library divides this by its own measured time, CPU time by default, so it can differ
    // from the wall-clock rate kept in m.
    state.counters["instr_per_s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
}

void BM_ScriptIntLoop(benchmark::State& state) { RunScriptBench(state, INT_LOOP, &scriptInt); }
void BM_ScriptStringLoop(benchmark::State& state) { RunScriptBench(state, STRING_LOOP, &scriptStr); }

void BM_ReferenceIntLoop(benchmark::State& state) {
    int64_t s = 0;
    const auto start = std::chrono::steady_clock::now();
    int64_t passes = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < INNER; i++) {
            // Passing the sum through DoNotOptimize makes the compiler produce it at every step;
            // otherwise it could fold the loop into something much shorter.
            benchmark::DoNotOptimize(s += i);
            if (s > 1000000) s -= 1000000;
        }
        passes++;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // The 0 stands for no instruction count; the summary prints that figure for the interpreter
    // only.
    if (passes) refInt.Take(ns / double(passes * INNER), 0);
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
    if (passes) refStr.Take(ns / double(passes * INNER), 0);
}

// The same two loops in Lua; each call runs one pass of INNER iterations.
const char* LUA_SOURCE = R"(
function int_globals()
  i = 0
  for k = 1, 10000 do
    s = s + i
    if s > 1000000 then s = s - 1000000 end
    i = i + 1
  end
end
function int_locals()
  local s, i = 0, 0
  for k = 1, 10000 do
    s = s + i
    if s > 1000000 then s = s - 1000000 end
    i = i + 1
  end
  return s
end
function str_globals()
  t = ""
  i = 0
  for k = 1, 10000 do
    t = t .. "ab"
    if i % 100 == 99 then t = "" end
    u = t .. tostring(i)
    i = i + 1
  end
end
function str_locals()
  local t, u, i = "", "", 0
  for k = 1, 10000 do
    t = t .. "ab"
    if i % 100 == 99 then t = "" end
    u = t .. tostring(i)
    i = i + 1
  end
  return u
end
s = 0
)";

// Each call gets a fresh Lua state. Running the source defines the four functions and sets the
// global s to 0, which int_globals needs before its first addition. function must name one of
// those globals.
void RunLuaBench(benchmark::State& state, const char* function, Measure* m) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, LUA_SOURCE) != LUA_OK) {
        // The message belongs to the Lua state, so it is handed over before lua_close frees it.
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    int64_t passes = 0;
    for (auto _ : state) {
        // lua_pcall takes the function off the stack, so it is pushed again for every pass. Asking
        // for 0 results drops what the local versions return and keeps the stack level.
        lua_getglobal(L, function);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            // Leaving the loop rather than returning lets the state be closed below.
            break;
        }
        passes++;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (passes) m->Take(ns / double(passes * INNER), 0);
    lua_close(L);
}

void BM_LuaIntLoopGlobals(benchmark::State& state) { RunLuaBench(state, "int_globals", &luaIntGlobal); }
void BM_LuaIntLoopLocals(benchmark::State& state) { RunLuaBench(state, "int_locals", &luaIntLocal); }
void BM_LuaStringLoopGlobals(benchmark::State& state) { RunLuaBench(state, "str_globals", &luaStrGlobal); }
void BM_LuaStringLoopLocals(benchmark::State& state) { RunLuaBench(state, "str_locals", &luaStrLocal); }

BENCHMARK(BM_ScriptIntLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceIntLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptStringLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStringLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaIntLoopGlobals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaIntLoopLocals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaStringLoopGlobals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaStringLoopLocals)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto line = [](const char* what, const Measure& script, const Measure& luaGlobal, const Measure& luaLocal,
                   const Measure& ref) {
        // A line needs all four measures, so a run filtered to some of the benchmarks prints no
        // summary for a loop with one missing, and no ratio divides by zero.
        if (script.nsPerLoop <= 0 || ref.nsPerLoop <= 0 || luaGlobal.nsPerLoop <= 0 || luaLocal.nsPerLoop <= 0) return;
        // A ratio above 1 means the interpreter is slower: 60 ns beside 40 ns in Lua prints 1.50x.
        std::printf("%-12s interpreter %.1f ns per iteration (%.1f M instructions/s); Lua globals %.1f ns, "
                    "Lua locals %.1f ns, plain C++ %.2f ns; interpreter/Lua globals = %.2fx, "
                    "interpreter/Lua locals = %.2fx\n",
                    what, script.nsPerLoop, script.instrPerSec / 1e6, luaGlobal.nsPerLoop, luaLocal.nsPerLoop,
                    ref.nsPerLoop, script.nsPerLoop / luaGlobal.nsPerLoop, script.nsPerLoop / luaLocal.nsPerLoop);
    };
    line("integer loop", scriptInt, luaIntGlobal, luaIntLocal, refInt);
    line("string loop", scriptStr, luaStrGlobal, luaStrLocal, refStr);
    return 0;
}
