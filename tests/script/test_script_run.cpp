// Scripts assembled with the project writer and run headless through script passes:
// arithmetic, strings, arrays, assignment operators, blocks, calls, jumps, tasks and waits.
#include "tests/test_script_harness.h"

#include <string>
#include <variant>
#include <vector>

#include "platform/clock.h"

namespace {

// One value a script should have left: a variable (an array's element), read as the type of
// the value given.
struct LeftValue {
    const char* name;
    std::variant<int64_t, double, std::string> value;
    int32_t element = 0;
};

void ExpectValuesLeft(const ScriptProject& p, const std::vector<LeftValue>& values) {
    for (const LeftValue& v : values) {
        SCOPED_TRACE(testing::Message() << v.name << "[" << v.element << "]");
        if (const int64_t* i = std::get_if<int64_t>(&v.value))
            EXPECT_EQ(p.Int(v.name, v.element), *i);
        else if (const double* r = std::get_if<double>(&v.value))
            EXPECT_EQ(p.Real(v.name, v.element), *r);
        else
            EXPECT_EQ(p.Str(v.name, v.element), std::get<std::string>(v.value));
    }
}

TEST(ScriptRun, FreeingTheTaskTreeForgetsTheCurrentTask) {
    ScriptProject p;
    ASSERT_TRUE(p.Build("var int n\nSYSTEM_START:\n  n = 1\n  wait frames=5\n  end\n")) << p.error;
    p.Run(1);
    ASSERT_NE(g_script.curTask, nullptr);  // the task that ran is still the current one
    FreeObjectTrees();
    EXPECT_EQ(g_script.curTask, nullptr);
    EXPECT_EQ(g_script.curTaskNode, nullptr);
    // A report now names no script location instead of reading the freed task.
    EXPECT_EQ(ReportedCodes([] { ReportScriptError(101000, 0); }), "101000");
}

TEST(ScriptRun, IntegerAndRealArithmetic) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int a
var int b
var int c
var int d
var int e
var int f
var real x
var real y
var real z
SYSTEM_START:
  a = 7 / 0
  b = 7 % 0
  c = -7 % 2
  d = -7 / 2
  e = (2 + 3) * 4 - 10 / 3
  f = 2.9 + 1
  x = 7.0 / 0.0
  y = 7 / 2
  z = 1.5 * 4 + 0.25
  end
)")) << p.error;
    p.Run(5);
    ExpectValuesLeft(p, {
                            {"a", 0},
                            {"b", 0},
                            {"c", -1},
                            {"d", -3},
                            {"e", 17},
                            {"f", 3},  // real arithmetic, then truncated into the integer
                            {"x", 0.0},
                            {"y", 3.5},  // a real target computes in real arithmetic
                            {"z", 6.25},
                        });
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST(ScriptRun, StringsAndComparisons) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var str s = "ab"
var str t
var str u
var int eq1
var int eq2
var int ne
var int n
var real r
var int lt
SYSTEM_START:
  s += "cd"
  t = s + "-" + str(42)
  u = "a\tb\\c"
  eq1 = "abc" == "abc"
  eq2 = "abc" == "abd"
  ne = s != "abcd"
  n = num("0x1F") + num("-3")
  r = num("12.5")
  lt = 3 < 4 && 5 >= 5
  end
)")) << p.error;
    p.Run(5);
    ExpectValuesLeft(p, {
                            {"s", "abcd"},
                            {"t", "abcd-42"},
                            {"u", "a\tb\\c"},
                            {"eq1", 1},
                            {"eq2", 0},
                            {"ne", 0},
                            {"n", 28},
                            {"lt", 1},
                        });
}

TEST(ScriptRun, MultiDimensionalArraysAndDeclarations) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int grid[3][4]
var int sum
var int i
var int j
var str names[2] = "none"
SYSTEM_START:
  loop 3
    j = 0
    loop 4
      grid[i][j] = i * 10 + j
      j += 1
    endloop
    i += 1
  endloop
  sum = grid[2][3] + grid[1][0]
  dimint cube[2][3][4] = 5
  cube[1][2][3] = 9
  dimstr words[3] = "w"
  words[2] += "!"
  names[1] = "x"
  end
)")) << p.error;
    p.Run(5);
    const VariableRecord* cube = FindVariable(p.Var("cube"));
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->dimCount, 3);
    EXPECT_EQ(cube->count, 24);
    ExpectValuesLeft(p, {
                            {"grid", 23, 2 * 4 + 3},
                            {"sum", 33},
                            {"cube", 9, 23},
                            {"cube", 5, 0},
                            {"words", "w!", 2},
                            {"names", "none", 0},
                            {"names", "x", 1},
                        });
}

TEST(ScriptRun, SubscriptOutOfRangeIsReported) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int a[3]
var int i = 3
SYSTEM_START:
  a[i] = 1
  end
)")) << p.error;
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "107010");
    EXPECT_EQ(QuitRequested(), 1);
}

TEST(ScriptRun, EveryCompoundAssignment) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int i[10]
var real r[10]
SYSTEM_START:
  i[0] = 7
  i[1] = 7
  i[1] += 3
  i[2] = 7
  i[2] -= 10
  i[3] = 7
  i[3] *= 6
  i[4] = 7
  i[4] /= 2
  i[5] = 7
  i[5] /= 0
  i[6] = 7
  i[6] %= -2
  i[7] = 12
  i[7] &= 10
  i[8] = 12
  i[8] |= 3
  i[9] = 12
  i[9] ^= 5
  r[0] = 7.5
  r[0] %= 2.9
  r[1] = 7.5
  r[1] %= 0.5
  r[2] = 6.9
  r[2] &= 3.0
  r[3] = 1.5
  r[3] += 2
  r[4] = 1.5
  r[4] -= 2
  r[5] = 1.5
  r[5] *= 2
  r[6] = 1.5
  r[6] /= 0
  r[7] = 5.0
  r[7] |= 2
  r[8] = 5.0
  r[8] ^= 1
  r[9] = 7.0
  r[9] /= 2
  end
)")) << p.error;
    p.Run(3);
    const int64_t ints[] = {7, 10, -3, 42, 3, 7, 1, 8, 15, 9};
    for (int k = 0; k < 10; k++) EXPECT_EQ(p.Int("i", k), ints[k]) << k;
    const double reals[] = {1.0, 7.5, 2.0, 3.5, -0.5, 3.0, 1.5, 7.0, 4.0, 3.5};
    for (int k = 0; k < 10; k++) EXPECT_EQ(p.Real("r", k), reals[k]) << k;
}

// Assignments to plain variables run through the quick handler chosen at load; it must do
// what the general assignment does, and give way to it when the variable is not an integer
// variable any more.
TEST(ScriptRun, AssignmentsToPlainVariablesTakeTheQuickHandler) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int a
var int b
var int c
var int d
var int e
var int f
var int g
var int h
var int k
var int m
var int x
var real r
var str s
SYSTEM_START:
  a = 7
  b = 7
  b += 3
  c = 7
  c -= 10
  d = 7
  d *= 6
  e = 7
  e /= 2
  f = 7
  f /= 0
  g = 7
  g %= -2
  h = 12
  h &= 10
  k = 12
  k |= 3
  m = 12
  m ^= 5
  r = 1.5
  r += 2
  s = "ab"
  s += "cd"
  x = a * 2 + b
  dimstr x = "q"
  x = "now text"
  x += "!"
  end
)")) << p.error;
    const ScriptBody* body = g_project.scriptBodies[0].get();
    ASSERT_TRUE(body);
    int quick = 0;
    for (int32_t i = 0; i < body->count; i++)
        if (body->handlers[1][size_t(i)] == CmdLetToPlainVariable) quick++;
    EXPECT_EQ(quick, 26);  // every assignment above
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "");
    ExpectValuesLeft(p, {
                            {"a", 7},
                            {"b", 10},
                            {"c", -3},
                            {"d", 42},
                            {"e", 3},
                            {"f", 7},
                            {"g", 1},
                            {"h", 8},
                            {"k", 15},
                            {"m", 9},
                            {"r", 3.5},
                            {"s", "abcd"},
                            {"x", "now text!"},
                        });
}

// What a script left: the named integer variables (arrays by element) and the codes reported.
struct RunOutcome {
    std::vector<int64_t> ints;
    std::string codes;
    int quickIfs = 0;
    int quickLets = 0;
};

// Runs source once as loaded, or with every quick handler put back to its command's own.
RunOutcome RunScript(const std::string& source, bool generalHandlers,
                     const std::vector<std::pair<const char*, int>>& ints) {
    ScriptProject p;
    RunOutcome out;
    EXPECT_TRUE(p.Build(source)) << p.error;
    ScriptBody* body = g_project.scriptBodies.empty() ? nullptr : g_project.scriptBodies[0].get();
    if (!body) return out;
    for (int32_t i = 0; i < body->count; i++) {
        CommandHandler& h = body->handlers[1][size_t(i)];
        out.quickIfs += h == CmdIfPlainCondition;
        out.quickLets += h == CmdLetToPlainVariable;
        if (generalHandlers) h = g_commandHandlers[body->codes[size_t(i)]];
    }
    out.codes = ReportedCodes([&] { p.Run(4); });
    for (const auto& [name, count] : ints)
        for (int e = 0; e < count; e++) out.ints.push_back(p.Int(name, e));
    return out;
}

// The quick IF and assignment handlers chosen at load give what their commands' own handlers
// give: conditions of one operand, two, and longer integer expressions, ELSE and ELSE-IF
// branches, nested blocks, and variables that are no integer variables any more (the quick
// handler gives way); the same script run with the general handlers agrees in every value
// and report.
TEST(ScriptRun, QuickHandlersAgreeWithTheGeneralOnes) {
    const std::string source = R"(
var int a
var int b
var int k
var int x
var int hits[10]
var real r
SYSTEM_START:
  r = 2.5
  loop 12
    if k
      hits[0] += 1
    endif
    if k > 3
      hits[1] += 1
    else
      hits[2] += 1
    endif
    if 5 <= k
      hits[3] += 1
    endif
    if k % 3 == 1
      hits[4] += 1
    elseif k % 3 == 2
      hits[5] += 1
    endif
    if k - a * 2 > b
      hits[6] += 1
      if k & 1
        hits[7] += 1
      endif
    endif
    if r > k
      hits[8] += 1
    endif
    a = k / 2
    b = b + k % 4 - 1
    x = (a + 1) * (b - 2) - k / 3
    k += 1
  endloop
  gosub MAKE_REAL
  if x > 1
    hits[9] = 1
  endif
  x += a
  k = x * 10
  end
MAKE_REAL:
  dimfloat x = 1.5
  return
)";
    const std::vector<std::pair<const char*, int>> ints = {{"a", 1}, {"b", 1}, {"k", 1}, {"hits", 10}};
    const RunOutcome quick = RunScript(source, false, ints);
    const RunOutcome general = RunScript(source, true, ints);
    EXPECT_EQ(quick.quickIfs, 7);   // all but the one on a real variable
    EXPECT_EQ(quick.quickLets, 7);  // every assignment to a plain variable
    EXPECT_EQ(quick.codes, "");
    EXPECT_EQ(quick.codes, general.codes);
    EXPECT_EQ(quick.ints, general.ints);
    ASSERT_EQ(quick.ints.size(), 13u);
    // k = 0..11: k, k > 3 / else, 5 <= k, k % 3 == 1 / == 2.
    EXPECT_EQ(quick.ints[3], 11);
    EXPECT_EQ(quick.ints[4], 8);
    EXPECT_EQ(quick.ints[5], 4);
    EXPECT_EQ(quick.ints[6], 7);
    EXPECT_EQ(quick.ints[7], 4);
    EXPECT_EQ(quick.ints[8], 4);
    EXPECT_EQ(quick.ints[12], 0);  // x became a real variable: 1 > 1 in integer arithmetic
    EXPECT_EQ(quick.ints[2], 60);  // x = 1.5 + 5 as a real, read truncated by integer arithmetic
}

// An IF opened one level too deep is reported by the quick handler as by the general one.
TEST(ScriptRun, QuickIfReportsTheDepthLimit) {
    std::string source = "var int k\nvar int n\nSYSTEM_START:\n";
    for (int d = 0; d < TASK_STACK_SIZE; d++) source += "  if k == 0\n  n += 1\n";
    for (int d = 0; d < TASK_STACK_SIZE; d++) source += "  endif\n";
    source += "  end\n";
    const std::vector<std::pair<const char*, int>> ints = {{"n", 1}};
    const RunOutcome quick = RunScript(source, false, ints);
    const RunOutcome general = RunScript(source, true, ints);
    EXPECT_EQ(quick.quickIfs, TASK_STACK_SIZE);
    EXPECT_EQ(quick.codes, "101600");
    EXPECT_EQ(quick.codes, general.codes);
    EXPECT_EQ(quick.ints, general.ints);
    EXPECT_EQ(quick.ints, std::vector<int64_t>{TASK_STACK_SIZE - 1});
}

// The interpreter's state is one record with one reset back to the start-up state.
TEST(ScriptRun, ResetScriptStateRestoresTheStartUpState) {
    SetDrivenClock(true, 5000);
    g_script.curCommandPos = 7;
    g_script.scriptTick = 99;
    g_script.rerunScripts = 1;
    g_script.pausedByte = 1;
    g_script.runWhileInactive = 0;
    g_script.timerRunning[2] = 0;
    g_script.timerStopTime[2] = 123;
    g_script.engineSwitches[1] = 0;
    ResetScriptState();
    EXPECT_EQ(g_script.curTask, nullptr);
    EXPECT_EQ(g_script.curCommandPos, 0);
    EXPECT_EQ(g_script.scriptTick, 0);
    EXPECT_EQ(g_script.rerunScripts, 0);
    EXPECT_EQ(g_script.pausedByte, 0);
    EXPECT_EQ(g_script.runWhileInactive, 1);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(g_script.timerRunning[k], 1) << k;
        EXPECT_EQ(g_script.timerStart[k], 5000u) << k;
        EXPECT_EQ(g_script.timerStopTime[k], 0u) << k;
    }
    for (uint8_t on : g_script.engineSwitches) EXPECT_EQ(on, 1);
    SetDrivenClock(false, 0);
}

TEST(ScriptRun, NestedIfElseIfElse) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int v
var int out[6]
var int k
SYSTEM_START:
  loop 6
    v = k
    if v == 0
      out[k] = 100
    elseif v == 1
      out[k] = 101
    elseif v < 4
      if v == 2
        out[k] = 102
      else
        out[k] = 103
      endif
    else
      out[k] = 199
    endif
    k += 1
  endloop
  end
)")) << p.error;
    p.Run(3);
    const int64_t want[] = {100, 101, 102, 103, 199, 199};
    for (int k = 0; k < 6; k++) EXPECT_EQ(p.Int("out", k), want[k]) << k;
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST(ScriptRun, NestedLoopsWithBreakAndContinue) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int count
var int inner
var int i
var int j
var int skipped
var int zero
var int neg
var int endless
SYSTEM_START:
  loop 5
    i += 1
    if i == 2
      continue
    endif
    j = 0
    loop
      j += 1
      if j > 3
        break
      endif
      if j == 2
        skipped += 1
        continue
      endif
      inner += 1
    endloop
    if i == 4
      break
    endif
    count += 1
  endloop
  loop 0
    zero += 1
  endloop
  loop -5
    neg += 1
  endloop
  loop
    endless += 1
    if endless == 10
      loop 3
        break 2
      endloop
    endif
  endloop
  end
)")) << p.error;
    p.Run(3);
    ExpectValuesLeft(p, {
                            {"i", 4},
                            {"count", 2},  // i = 1 and 3
                            {"inner", 6},  // two counted per inner loop, three inner loops
                            {"skipped", 3},
                            {"zero", 0},
                            {"neg", 1},
                            {"endless", 10},
                        });
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST(ScriptRun, GosubWithParametersAndReturnValues) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
sys int param 53[17]
sys int pcount 56[17]
sys int ret 57[17]
sys real rparam 54[17]
sys str sparam 55[17]
sys str sret 59[17]
var int got
var int count
var real half
var str text
var int depthAfter
SYSTEM_START:
  gosub ADD, i1=20, i2=22, s3="hi"
  got = ret[1]
  text = sret[2]
  gosub HALF, f1=5
  half = @58[1]
  end
ADD:
  count = pcount[0]
  return i1=param[1] + param[2], s2=sparam[3] + "!"
HALF:
  return f1=rparam[1] / 2
sys real rret 58[17]
)")) << p.error;
    p.Run(3);
    ExpectValuesLeft(p, {{"got", 42}, {"count", 3}, {"text", "hi!"}, {"half", 2.5}});
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST(ScriptRun, GotoAcrossDepthsAndScripts) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int steps
var int where
SYSTEM_START:
  loop 10
    if steps == 0
      steps += 1
      goto OUTSIDE
    endif
  endloop
OUTSIDE:
  steps += 10
  goto OTHER
script second
OTHER:
  where = 2
  if 1
    goto BACK
  endif
script third
BACK:
  where += 100
  end
)")) << p.error;
    p.Run(3);
    ExpectValuesLeft(p, {{"steps", 11}, {"where", 102}});
    ObjectNode* sys = FindObjectByPath(TreeRoot(TREE_TASKS), "SYSTEM", 0);
    ScriptTask* t = static_cast<ScriptTask*>(sys->payload);
    EXPECT_EQ(t->scriptFile, 2);
    EXPECT_EQ(t->ifDepth, 0);
    EXPECT_EQ(t->loopDepth, 0);
    EXPECT_EQ(FatalErrorReported(), 0);
}

// A jump into a block raises the depths past records no IF or LOOP of this entry filled: the
// records left from earlier blocks must not send ELSE, BREAK or LOOP-END back into those blocks.
TEST(ScriptRun, GotoIntoBlocksNeverUsesRecordsOfEarlierBlocks) {
    struct JumpCase {
        const char* source;
        std::vector<LeftValue> left;
    };
    const JumpCase cases[] = {
        {R"(
var int a
var int b
var int d
SYSTEM_START:
  loop 3
    goto OUT
  endloop
  a = 99
OUT:
  goto INTO_LOOP
  end
  loop 5
INTO_LOOP:
    b += 1
  endloop
  if 1
    goto OUT2
  endif
  a = 98
OUT2:
  goto INTO_IF
  end
  if 0
INTO_IF:
    d += 1
  else
    d += 10
  endif
  d += 100
  end
)",
         {
             {"a", 0},
             {"b", 1},  // an entered loop has no count left: its end leaves it
             {"d", 1},  // the ELSE of a block entered by a jump has no IF to end
         }},
        {R"(
var int e
SYSTEM_START:
  loop 2
    goto OUT
  endloop
OUT:
  goto INTO
  end
  loop 4
INTO:
    e += 1
    break
  endloop
  e += 10
  end
)",
         {
             {"e", 1},  // BREAK has no LOOP of this entry to leave
         }},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.source);
        ScriptProject p;
        ASSERT_TRUE(p.Build(c.source)) << p.error;
        g_errorState.errorTextTable.push_back({101300, "%s %s %s"});
        const std::string codes = ReportedCodes([&] { p.Run(3); });
        ExpectValuesLeft(p, c.left);
        EXPECT_EQ(codes, "101300");
    }
}

TEST(ScriptRun, TasksRunByOrderKeyAndEnd) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var str order
var int passes
var int key
SYSTEM_START:
  task name="low", label="LOW", order=50
  task name="high", label="HIGH", order=200
  task name="same1", label="S1", order=10
  task name="same2", label="S2", order=10
MAIN:
  order += "S"
  passes += 1
  if passes == 2
    taskquery name="high", var=key, order=1
    taskend name="high"
  endif
  if passes == 3
    end
  endif
  wait frames=1
  goto MAIN
HIGH:
  order += "H"
  wait frames=1
  goto HIGH
LOW:
  order += "L"
  wait frames=1
  goto LOW
S1:
  order += "1"
  wait frames=1
  goto S1
S2:
  order += "2"
  wait frames=1
  goto S2
)")) << p.error;
    p.Run(10);
    // Pass 1: the child count is taken before SYSTEM starts four tasks, so only the task now
    // at position 1 (same1, the lowest key) also runs. Pass 2 runs by descending key, equal
    // keys newest first: high, SYSTEM (which ends high), low, same2, same1. Pass 3: SYSTEM ends.
    EXPECT_EQ(p.Str("order"), "S1HSL21S");
    EXPECT_EQ(p.Int("key"), 200);
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_TASKS), "high", 0), nullptr);
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST(ScriptRun, WaitsInFramesAndMilliseconds) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int ticks
var int after
SYSTEM_START:
  ticks += 1
  wait frames=3
  ticks += 1
  wait frames=-4
  ticks += 1
  wait ms=100
  after = 1
  wait frames=0, ms=0
  end
)")) << p.error;
    SetDrivenClock(true, 0xFFFFFFF0u);  // the wake-up time wraps past zero
    p.Run(1);
    EXPECT_EQ(p.Int("ticks"), 1);
    p.Run(2);
    EXPECT_EQ(p.Int("ticks"), 1);  // skipped in the next two passes
    p.Run(1);
    EXPECT_EQ(p.Int("ticks"), 2);
    p.Run(1);
    EXPECT_EQ(p.Int("ticks"), 3);  // a negative wait does not hold the task forever
    p.Run(3);
    EXPECT_EQ(p.Int("after"), 0);
    AdvanceDrivenClock(99);
    p.Run(1);
    EXPECT_EQ(p.Int("after"), 0);
    AdvanceDrivenClock(1);
    p.Run(1);
    EXPECT_EQ(p.Int("after"), 1);
    EXPECT_EQ(QuitRequested(), 1);
    SetDrivenClock(false);
}

TEST(ScriptRun, ReturnAtTopLevelEndsTaskAndSystemCannot) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int worker
SYSTEM_START:
  task name="w", label="W"
  wait frames=1
  wait frames=1
  return
W:
  worker += 1
  return
)")) << p.error;
    g_errorState.errorTextTable.push_back({101300, "%s %s %s"});
    std::string codes = ReportedCodes([&] { p.Run(5); });
    EXPECT_EQ(p.Int("worker"), 1);
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_TASKS), "w", 0), nullptr);
    EXPECT_EQ(codes, "101300");
}

TEST(ScriptRun, TaskStateTextRoundTrip) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var str state
var int seen
SYSTEM_START:
  loop 2
    if 1
      taskquery var=state, state=1
      seen += 1
    endif
  endloop
  end
)")) << p.error;
    p.Run(2);
    const std::string text = p.Str("state");
    ASSERT_GE(text.size(), 8u);
    EXPECT_EQ(text.substr(0, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(text.substr(text.size() - 4), "main");
    ScriptTask fresh;
    EXPECT_EQ(ParseTaskStateText(text.data(), text.size(), &fresh), int(text.size()));
    EXPECT_EQ(fresh.ifDepth, 1);
    EXPECT_EQ(fresh.loopDepth, 1);
    std::string again;
    BuildTaskStateText(&again, &fresh);
    EXPECT_EQ(again, text);
    std::string bad = text;
    bad[0] = 9;
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(ParseTaskStateText(bad.data(), bad.size(), &fresh), 0); }), "900000");
}

TEST(ScriptRun, EmptyStateTextMatchesLayout) {
    ScriptProject p;
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  end\n")) << p.error;
    ScriptTask t;
    t.pc = 18;
    t.scriptFile = 0;
    std::string text;
    BuildTaskStateText(&text, &t);
    EXPECT_EQ(text, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + "aaaaaa" + "aaaaaaaa" + "aaaaaabc" +
                        "aaaaaaae" + "main");
}

}  // namespace
