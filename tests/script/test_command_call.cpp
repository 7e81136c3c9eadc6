// Handlers run from a call built by hand: no script instruction, no task, no shared argument
// record. Only the variables a result goes into come from a loaded project.
#include "tests/test_script_harness.h"

#include <cstring>

#include "files/pack_entry.h"
#include "script/dispatch.h"
#include "script/math_commands.h"
#include "script/math_commands_functions.h"

namespace {

TEST(CommandCall, GivenArgumentsReadBackAndAbsentOnesAreEmpty) {
    CommandCall call;
    call.GiveInt(4, -12);
    call.GiveText(7, "name");
    call.GiveInt(4, 30);  // the same id again replaces its value, it takes no second slot
    EXPECT_EQ(call.args.count, 2);
    EXPECT_TRUE(call.Present(4));
    EXPECT_EQ(call.Int(4), 30);
    EXPECT_STREQ(call.Text(7), "name");
    for (int id : {0, 5, 99, -1, 100}) {
        EXPECT_FALSE(call.Present(id)) << id;
        EXPECT_EQ(call.Int(id), 0) << id;
        EXPECT_STREQ(call.Text(id), "") << id;
        EXPECT_EQ(call.Raw(id), nullptr) << id;
        EXPECT_EQ(call.Variable(id), -1) << id;
    }
    // Given arguments are what the handler sees: evaluation leaves them alone.
    EXPECT_EQ(EvaluateCommandArgs(call, CMD_ENGINE_SWITCHES), 0);
    EXPECT_EQ(call.Int(4), 30);
}

TEST(CommandCall, EngineSwitchesSetOnlyThePresentEntries) {
    uint8_t saved[sizeof g_script.engineSwitches];
    std::memcpy(saved, g_script.engineSwitches, sizeof saved);
    std::memset(g_script.engineSwitches, 1, sizeof g_script.engineSwitches);
    CommandCall call;
    call.GiveInt(2, 0);
    call.GiveInt(5, 0x107);  // the low 8 bits are kept
    call.GiveInt(1, 9);      // ids 0 and 1 are only checked, never stored
    EXPECT_EQ(CmdEngineSwitches(call), 0);
    EXPECT_EQ(g_script.engineSwitches[0], 1);
    EXPECT_EQ(g_script.engineSwitches[1], 0);
    EXPECT_EQ(g_script.engineSwitches[3], 1);
    EXPECT_EQ(g_script.engineSwitches[4], 7);
    EXPECT_EQ(g_script.engineSwitches[2], 1);
    std::memcpy(g_script.engineSwitches, saved, sizeof saved);
}

TEST(CommandCall, MathStoresIntoTheNamedElementOnlyWhenOneIsNamed) {
    ScriptProject p;
    ASSERT_TRUE(p.Build("var int crc[3]\nvar str label\nSYSTEM_START:\n  end\n")) << p.error;
    const int64_t expected = int64_t(Crc32("quaven", 6));

    CommandCall withResult;
    withResult.GiveInt(MATH_CRC32, 0);
    withResult.GiveText(3, "quaven");
    withResult.GiveTarget(0, p.Var("crc"), 2);
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(CmdMath(withResult), 0); }), "");
    EXPECT_EQ(p.Int("crc", 2), expected);
    EXPECT_EQ(p.Int("crc", 0), 0);

    CommandCall withoutResult;  // no result argument: nothing is written anywhere
    withoutResult.GiveInt(MATH_CRC32, 0);
    withoutResult.GiveText(3, "other");
    EXPECT_EQ(CmdMath(withoutResult), 0);
    EXPECT_EQ(p.Int("crc", 2), expected);
    EXPECT_EQ(p.Int("crc", 0), 0);

    // The call's own result stores check the variable's kind.
    CommandCall store;
    store.GiveTarget(0, p.Var("crc"), 1);
    store.GiveTarget(1, p.Var("label"), 0);
    EXPECT_EQ(store.StoreInt(0, 41), 0);
    EXPECT_EQ(p.Int("crc", 1), 41);
    EXPECT_EQ(store.StoreString(1, "ok", 2), 0);
    EXPECT_EQ(p.Str("label"), "ok");
    int rc = 0;
    EXPECT_EQ(ReportedCodes([&] { rc = store.StoreString(0, "no", 2); }), "101140");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(store.StoreInt(9, 5), 0);  // an absent argument names no variable: nothing happens
}

}  // namespace
