// The math and camera commands run from assembled scripts: operand arithmetic per function,
// domain edges stored as IEEE values, the random range, CRC-32 and the camera projection.
#include "tests/test_script_harness.h"

#include <cmath>

#include "script/math_commands.h"
#include "script/random.h"
#include "engine/system_variables.h"
#include "tests/test_engine_wiring.h"

namespace {

// Registers the commands and connects the engine's system variables before each test, since the
// scripts here run the real handlers.
class MathCommands : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterMathCommands();
        UseEngineSystemVariables();
    }
    // Builds and runs a script and returns the codes it reported, with "" for none. A fatal
    // assertion is not possible in a function that returns a value, so a failed build is recorded
    // and the run still follows.
    std::string Run(ScriptProject& p, const std::string& source) {
        EXPECT_TRUE(p.Build(source)) << p.error;
        return ReportedCodes([&] { p.Run(4); });
    }
};

TEST_F(MathCommands, FunctionsAndOperandArithmetic) {
    ScriptProject p;
    EXPECT_EQ(Run(p, R"(
var real s
var real t
var real w
var real a2
var real sq
var real lg
var real ex
var int trunc
var int ab
var real abr
var int crc
var real none = 7.0
SYSTEM_START:
  math var=ref(s), x=1/2, sin=1
  math var=ref(t), x=1/2, tan=1
  math var=ref(w), x=2, y=0.5, pow=1
  math var=ref(a2), x=1, y=-1, atan2=1
  math var=ref(sq), x=-1, sqrt=1
  math var=ref(lg), x=0, log=1
  math var=ref(ex), x=1000, exp=1
  math var=ref(trunc), x=2.9, y=2, pow=1
  math var=ref(ab), x=0-5, abs=1
  math var=ref(abr), x=0-2.5, abs=1
  math var=ref(crc), text="abc", crc32=1
  math var=ref(none), x=1
  end
)"),
              "");
    EXPECT_EQ(p.Real("s"), std::sin(0.5));  // sin evaluates in real arithmetic
    EXPECT_EQ(p.Real("t"), 0.0);            // tan by the operand's kind: 1/2 is 0
    // 2 to the power 0.5, the square root of 2.
    EXPECT_EQ(p.Real("w"), 1.4142135623730951);
    // x is the first argument of atan2 and y the second: atan2(1, -1) is three quarters of pi,
    // where the other order would give minus a quarter.
    EXPECT_DOUBLE_EQ(p.Real("a2"), 3 * M_PI / 4);
    // Domain errors are stored as the IEEE value and report nothing; the script runs on.
    EXPECT_TRUE(std::isnan(p.Real("sq")));
    EXPECT_EQ(p.Real("lg"), -HUGE_VAL);
    EXPECT_EQ(p.Real("ex"), HUGE_VAL);
    // Truncation happens when the result is stored: 2.9 squared is 8.41 and gives 8. Truncating
    // the operand first would give 4.
    EXPECT_EQ(p.Int("trunc"), 8);
    EXPECT_EQ(p.Int("ab"), 5);
    EXPECT_EQ(p.Real("abr"), 2.5);
    EXPECT_EQ(p.Int("crc"), 0x352441C2);
    // No function was named, so the target is not written and keeps its initial value.
    EXPECT_EQ(p.Real("none"), 7.0);
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST_F(MathCommands, FirstFunctionInTheFixedOrderDecides) {
    ScriptProject p;
    // cos comes before asin, sin before everything.
    EXPECT_EQ(Run(p, R"(
var real a
var real b
SYSTEM_START:
  math var=ref(a), x=0, asin=1, cos=1
  math var=ref(b), x=0, exp=1, pow=1, sin=1, y=3
  end
)"),
              "");
    // cos(0) is 1, where asin(0) would have given 0.
    EXPECT_EQ(p.Real("a"), 1.0);
    // sin(0) is 0, where exp(0) would have given 1.
    EXPECT_EQ(p.Real("b"), 0.0);
}

TEST_F(MathCommands, RandomRangeAndSeed) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int r[200] = 0
var int same[20] = 0
var int i = 0
SYSTEM_START:
  loop 200
    math var=r[i], x=5, y=1, random=1
    i += 1
  endloop
  i = 0
  loop 20
    math var=same[i], x=3, y=3, random=1
    i += 1
  endloop
  end
)")) << p.error;
    // Seeded after the build and right before the run, so the script's first draw is the first of
    // the sequence and the results repeat on each run.
    SeedRandom(5489u);
    p.Run(4);
    // Indexed by the drawn value, so entry 0 stays unused. The range assertions in the loop come
    // first and keep the index inside the array.
    bool seen[6] = {};
    for (int k = 0; k < 200; k++) {
        const int64_t v = p.Int("r", k);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 5);
        seen[v] = true;
    }
    for (int k = 1; k <= 5; k++) EXPECT_TRUE(seen[k]) << k;
    // Equal bounds leave a single possible value.
    for (int k = 0; k < 20; k++) EXPECT_EQ(p.Int("same", k), 3);
    // The script gives the bounds as 5 and 1, larger first, yet the result counts up from the
    // smaller: the draw modulo 5 is 2, so the value is 3.
    EXPECT_EQ(p.Int("r", 0), 1 + int64_t(3499211612u % 5));  // the reference seed's first draw
}

TEST_F(MathCommands, ResultIntoTextIsReported) {
    ScriptProject p;
    EXPECT_EQ(Run(p, "var str s\nSYSTEM_START:\n  math var=ref(s), x=1, sin=1\n  end\n"), "101140");
}

TEST_F(MathCommands, CameraProjection) {
    ScriptProject p;
    EXPECT_EQ(Run(p, R"(
var int ci[8] = 0
var real cr[35] = 0.0
var int flat[8] = 0
var real fr[35] = 0.0
var int ir[33] = 0
var real shortr[20] = 0.0
SYSTEM_START:
  ci[5] = 640
  ci[6] = 480
  camera ints=ref(ci), reals=ref(cr)
  flat[7] = 1
  fr[13] = 100
  fr[18] = 10
  fr[16] = 50
  camera ints=ref(flat), reals=ref(fr)
  ir[13] = 7
  camera ints=ref(flat), reals=ref(ir)
  camera ints=ref(flat), reals=ref(shortr)
  end
)"),
              "");
    // Half of the 640 and 480 set in ci[5] and ci[6].
    EXPECT_EQ(p.Real("cr", 31), 320.0);
    EXPECT_EQ(p.Real("cr", 32), 240.0);
    EXPECT_EQ(p.Real("cr", 33), 0.0);
    EXPECT_EQ(p.Real("cr", 34), 0.0);
    EXPECT_EQ(p.Real("fr", 31), 95.0);
    EXPECT_EQ(p.Real("fr", 33), 50.0);
    // An integer array gets the results truncated, as far as it reaches.
    EXPECT_EQ(p.Int("ir", 31), 7);
    // The array ends at index 32, so results 33 and 34 have no place in it; they are dropped
    // without a report and the array does not grow.
    EXPECT_EQ(FindVariable(p.Var("ir"))->count, 33);
}

}  // namespace
