// What a handler reads from its call and how its results are stored, for real instructions: a
// compiled script runs, the dispatch hands each instruction to its handler, and the arguments
// come through the evaluation with its checks. A handler bound for the test records what the
// call held after the real handler ran.
#include "tests/test_script_harness.h"

#include <cstring>
#include <vector>

#include "files/pack_entry.h"
#include "script/dispatch.h"
#include "script/math_commands.h"
#include "script/math_commands_functions.h"

namespace {

// Binds a handler to a command for one test and puts the earlier binding back afterwards.
struct BoundHandler {
    int code;
    CommandHandler saved;
    BoundHandler(int c, CommandHandler handler) : code(c), saved(RegisteredCommandHandler(c)) {
        RegisterCommandHandler(code, handler);
    }
    ~BoundHandler() {
        RegisterCommandHandler(code, saved);
        BindCommandHandlers();
    }
};

// What one call answered for an argument id after its handler ran.
struct SeenArgument {
    bool present;
    int64_t number;
    std::string text;
    bool raw;
    int32_t variable, element;
};
std::vector<std::vector<SeenArgument>> seenCalls;
constexpr int ASKED_IDS[] = {0, 1, 2, 3, MATH_CRC32, 5, 99, -1, 100};

// The real math handler, then what its call held for each asked id.
int32_t CmdMathSeen(CommandCall& call) {
    const int32_t rc = CmdMath(call);
    std::vector<SeenArgument> seen;
    for (int id : ASKED_IDS)
        seen.push_back({call.Present(id), call.Int(id), call.Text(id), call.Raw(id) != nullptr, call.Variable(id),
                        call.Element(id)});
    seenCalls.push_back(std::move(seen));
    return rc;
}

SeenArgument Seen(size_t call, int id) {
    for (size_t i = 0; i < std::size(ASKED_IDS); ++i)
        if (ASKED_IDS[i] == id) return seenCalls.at(call).at(i);
    ADD_FAILURE() << "id " << id << " was not asked";
    return {};
}

TEST(CommandCall, AHandlerReadsItsInstructionsArgumentsAndAbsentIdsAreEmpty) {
    const BoundHandler math(CMD_MATH, CmdMathSeen);
    seenCalls.clear();
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int crc[3]
SYSTEM_START:
  math var=crc[2], x=7, text="na" + "me", crc32=1
  math text="other", crc32=1
  end
)")) << p.error;
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "");
    ASSERT_EQ(seenCalls.size(), 2u);

    // The result argument names its element; the raw operand is handed over unevaluated; the
    // text is the evaluated expression.
    EXPECT_TRUE(Seen(0, 0).present);
    EXPECT_EQ(Seen(0, 0).variable, p.Var("crc"));
    EXPECT_EQ(Seen(0, 0).element, 2);
    EXPECT_TRUE(Seen(0, 1).raw);
    EXPECT_EQ(Seen(0, 3).text, "name");
    EXPECT_EQ(Seen(0, MATH_CRC32).number, 1);
    // Absent ids, and ids outside the map, read as nothing.
    for (size_t call : {size_t(0), size_t(1)})
        for (int id : {2, 5, 99, -1, 100}) {
            const SeenArgument a = Seen(call, id);
            EXPECT_FALSE(a.present) << call << " " << id;
            EXPECT_EQ(a.number, 0) << call << " " << id;
            EXPECT_EQ(a.text, "") << call << " " << id;
            EXPECT_FALSE(a.raw) << call << " " << id;
            EXPECT_EQ(a.variable, -1) << call << " " << id;
        }
    // The second instruction has no result argument: the first one's does not linger, and
    // nothing is written anywhere.
    EXPECT_FALSE(Seen(1, 0).present);
    EXPECT_FALSE(Seen(1, 1).raw);
    EXPECT_EQ(Seen(1, 3).text, "other");
    EXPECT_EQ(p.Int("crc", 2), int64_t(Crc32("name", 4)));
    EXPECT_EQ(p.Int("crc", 0), 0);
    EXPECT_EQ(p.Int("crc", 1), 0);
}

// A handler whose results go where the instruction's arguments point, by the variable's kind.
std::vector<int> storeResults;
int32_t CmdStoreResults(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MATH)) return -1;
    storeResults.push_back(call.StoreInt(0, 41));
    storeResults.push_back(call.StoreString(3, "ok", 2));
    storeResults.push_back(call.StoreString(0, "no", 2));  // text into a number
    storeResults.push_back(call.StoreInt(9, 5));           // an absent argument names no variable
    return 0;
}

TEST(CommandCall, ResultsGoIntoTheNamedElementsAndTextIntoANumberIsRefused) {
    const BoundHandler math(CMD_MATH, CmdStoreResults);
    storeResults.clear();
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int n[3]
var str label
SYSTEM_START:
  math var=n[1], text=label
  end
)")) << p.error;
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "101140");
    EXPECT_EQ(storeResults, (std::vector<int>{0, 0, -1, 0}));
    EXPECT_EQ(p.Int("n", 1), 41);
    EXPECT_EQ(p.Int("n", 0), 0);
    EXPECT_EQ(p.Int("n", 2), 0);
    EXPECT_EQ(p.Str("label"), "ok");
}

TEST(CommandCall, EngineSwitchesSetOnlyThePresentEntriesFromTheirLowByte) {
    uint8_t saved[sizeof g_script.engineSwitches];
    std::memcpy(saved, g_script.engineSwitches, sizeof saved);
    ScriptProject p;
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  switches a2=0, a5=263, a1=9\n  end\n")) << p.error;
    std::memset(g_script.engineSwitches, 1, sizeof g_script.engineSwitches);
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "");
    EXPECT_EQ(g_script.engineSwitches[1], 0);  // argument 2
    EXPECT_EQ(g_script.engineSwitches[4], 7);  // argument 5: 263 keeps its low 8 bits
    // Arguments 0 and 1 are only checked, never stored; the others stay.
    for (int k : {0, 2, 3, 5, 98}) EXPECT_EQ(g_script.engineSwitches[k], 1) << k;
    std::memcpy(g_script.engineSwitches, saved, sizeof saved);
}

}  // namespace
