// The evaluator on hand-made bytecode (text conversions, literals, damaged items, limits) and
// argument range checks, engine switches and the handlers of commands not built yet.
#include "tests/test_script_harness.h"

#include <cmath>

#include "base/byte_reader.h"
#include "script/expression.h"

namespace {

// Builds expression bytecode for the evaluators. An item is an op byte, a 16-bit payload length
// with the low byte first, then the payload, so Int(1) gives 'B', 1, 0, 1. Code is postfix, so a
// chain names its operands before the operator: Int(5).Int(3).Op('&').
struct Code {
    std::vector<uint8_t> b;
    // The length field has 16 bits, so a payload must stay below 65536 bytes or the stored length
    // would no longer match it.
    Code& Op(uint8_t op, std::vector<uint8_t> payload = {}) {
        b.push_back(op);
        b.push_back(uint8_t(payload.size()));
        b.push_back(uint8_t(payload.size() >> 8));
        b.insert(b.end(), payload.begin(), payload.end());
        return *this;
    }
    // Adds the quote on both sides and escapes nothing: a quote inside s ends the literal early
    // when it is evaluated.
    Code& Str(const std::string& s, uint8_t quote = '"') {
        std::vector<uint8_t> p = {quote};
        p.insert(p.end(), s.begin(), s.end());
        p.push_back(quote);
        return Op('M', p);
    }
    Code& Int(int8_t v) { return Op('B', {uint8_t(v)}); }
    // The bit pattern is copied out with memcpy and written low byte first, so the payload is the
    // same on any host byte order.
    Code& Real(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        std::vector<uint8_t> p(8);
        PutU64LE(p.data(), bits);
        return Op('F', p);
    }
    // Length in bytes, passed along with b.data(). Take both after the last append, because growth
    // can move the buffer.
    uint32_t n() const { return uint32_t(b.size()); }
};

// The evaluator works on global tables and process flags. Each test starts from a reset engine
// with its tables set up, and clears the flags afterwards so that a reported error does not reach
// the next test.
struct EvalTest : ::testing::Test {
    void SetUp() override {
        ScriptProject::ResetEngineState();
        InitScriptTables();
    }
    void TearDown() override {
        ResetProcessFlags();
    }
};

// The 'i' item converts the text before it. Sixteen hex F digits fill all 64 bits and read as -1,
// "0x1Fzz" stops at the first z and gives 1 * 16 + 15 = 31, and empty text counts as 0.
TEST_F(EvalTest, TextToNumber) {
    struct Case {
        std::string text;
        int64_t asInt;
        double asReal;
    } cases[] = {
        {"0xFFFFFFFFFFFFFFFF", -1, -1.0}, {"0x1Fzz", 31, 31.0}, {"12.5", 12, 12.5},
        {"-3", -3, -3.0},                 {"", 0, 0.0},
    };
    // The same bytes go through both evaluators: "12.5" loses its fraction only when an integer is
    // asked for.
    for (const Case& c : cases) {
        Code code;
        code.Str(c.text).Op('i');
        EXPECT_EQ(EvalExprInt(code.b.data(), code.n()), c.asInt) << c.text;
        EXPECT_EQ(EvalExprReal(code.b.data(), code.n()), c.asReal) << c.text;
    }
    Code bad;
    bad.Str("1e5").Op('i');
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(bad.b.data(), bad.n()); }), "108210");
    // Seventeen hex digits need more than 64 bits. No code is reported for this, so a caller can
    // learn of it only through the result record.
    Code tooLong;
    tooLong.Str("0x11111111111111111").Op('i');
    ExprResult found;
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(tooLong.b.data(), tooLong.n(), &found); }), "");  // fails silently
    EXPECT_TRUE(found.failed);
}

TEST_F(EvalTest, LiteralsEscapesAndQuotes) {
    Code c;
    c.Str("a\\\"b");  // a, backslash, quote: the backslash does not escape the quote
    std::string out;
    // The return value is the length of the text, here 1.
    EXPECT_EQ(EvalExprString(&out, c.b.data(), c.n()), 1u);
    EXPECT_EQ(out, "a");
    Code sub;  // 2.9 in an integer expression counts as 2
    sub.Real(2.9).Int(1).Op('+');
    EXPECT_EQ(EvalExprInt(sub.b.data(), sub.n()), 3);
    Code num;  // a string evaluator over a number leaves the buffer alone
    num.Int(5);
    out = "keep";
    EXPECT_EQ(EvalExprString(&out, num.b.data(), num.n()), 0u);
    EXPECT_EQ(out, "keep");
    // The integer part of 1e300 has 301 digits; the point and six decimals bring the text to 308
    // characters.
    Code big;  // "%f" of a huge real fits
    big.Real(1e300).Op('s');
    EXPECT_EQ(EvalExprStringReal(&out, big.b.data(), big.n()), 308u);
    Code unterminated;  // no closing quote: the payload end bounds the copy
    unterminated.Op('M', {'"', 'x', 'y'});
    EXPECT_EQ(EvalExprString(&out, unterminated.b.data(), unterminated.n()), 2u);
    EXPECT_EQ(out, "xy");
    // Text and number cannot be added. The operands must first be brought to one kind with a
    // conversion item such as 'i' or 's'.
    Code mixed;
    mixed.Str("a").Int(1).Op('+');
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(mixed.b.data(), mixed.n()); }), "160010");
}

// Malformed structure and exceeded limits share code 901050, while a missing variable and an
// unknown operator have codes of their own. Each case has to end in a report, not in a read
// outside the buffer.
TEST_F(EvalTest, DamagedItemsAndLimitsAreReported) {
    Code underflow;
    underflow.Int(1).Op('+');
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(underflow.b.data(), underflow.n()); }), "901050");
    Code truncated;
    truncated.Op('I', {1, 2});  // a 32-bit literal with two bytes
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(truncated.b.data(), truncated.n()); }), "901050");
    // An item header takes three bytes and only two are given, so the length itself is incomplete.
    std::vector<uint8_t> shortItem = {'B', 5};  // header cut off
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(shortItem.data(), 2); }), "901050");
    // The length bytes 9, 0 promise nine payload bytes, but the four-byte buffer has only one
    // left.
    std::vector<uint8_t> longPayload = {'B', 9, 0, 1};  // payload runs past the length
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(longPayload.data(), 4); }), "901050");
    // A subscript end without the begin item that should come before it.
    Code endAlone;
    endAlone.Op(')');
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(endAlone.b.data(), endAlone.n()); }), "901050");
    // No operator takes values off again, so the last literal is one more than the stack can hold.
    Code overflow;
    for (int i = 0; i < EXPR_STACK_SIZE + 1; i++) overflow.Int(1);
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(overflow.b.data(), overflow.n()); }), "901050");
    Code pool;
    for (int i = 0; i < EXPR_STRING_POOL + 1; i++) pool.Str("s").Op(',');
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(pool.b.data(), pool.n()); }), "901050");
    // A variable item holds one byte and then the variable number, low byte first. Here the number
    // is 0xFFFF, which names no variable; the item itself is well formed, hence a different code
    // from damage.
    Code noVar;
    noVar.Op('H', {0, 0xff, 0xff});
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(noVar.b.data(), noVar.n()); }), "108010");
    Code badOp;
    badOp.Op(';');
    EXPECT_EQ(ReportedCodes([&] { EvalExprInt(badOp.b.data(), badOp.n()); }), "900030");
}

TEST_F(EvalTest, NumberItemsReadTheirPayloadOrReportItShort) {
    // Each number item decodes its little-endian payload; one byte short is damage, and the
    // result record says the evaluation failed.
    std::vector<uint8_t> realBytes(8);
    // The sign bit is set, the exponent field 0x400 means 2 to the power 1, and the fraction adds
    // a quarter: -(1.25 * 2).
    PutU64LE(realBytes.data(), 0xC004000000000000ull);  // -2.5
    const struct {
        uint8_t op;
        std::vector<uint8_t> payload;
        // A double holds each of these values exactly, even the 64-bit one: 0x10 in the seventh
        // byte is 2 to the power 52. The comparison below can therefore be exact.
        double value;
    } cases[] = {
        {EXPR_OP_INT8, {0xFE}, -2.0},
        {EXPR_OP_INT16, {0x00, 0x80}, -32768.0},
        {EXPR_OP_INT32, {0x01, 0x00, 0x00, 0x80}, -2147483647.0},
        {EXPR_OP_INT64, {0, 0, 0, 0, 0, 0, 0x10, 0}, 4503599627370496.0},
        {EXPR_OP_REAL, realBytes, -2.5},
    };
    for (const auto& c : cases) {
        Code whole;
        whole.Op(c.op, c.payload);
        ExprResult found;
        EXPECT_EQ(EvalExprReal(whole.b.data(), whole.n(), &found), c.value) << int(c.op);
        EXPECT_FALSE(found.failed) << int(c.op);
        // Op writes a length that fits the shortened payload, so the item is framed correctly and
        // only the size its type needs is missing.
        Code cut;
        cut.Op(c.op, std::vector<uint8_t>(c.payload.begin(), c.payload.end() - 1));
        EXPECT_EQ(ReportedCodes([&] { EvalExprReal(cut.b.data(), cut.n(), &found); }), "901050") << int(c.op);
        // found still holds the success of the run above, so the failing run has to set the flag
        // itself.
        EXPECT_TRUE(found.failed) << int(c.op);
    }
}

TEST_F(EvalTest, SubscriptsOfAnOversizedShapeDoNotOverflow) {
    // A shape no variable can have (a damaged definitions file leaves it on a variable that
    // was never created): the element position needs more than 64 bits.
    g_variableTable.variables.assign(1001, VariableRecord{});
    // The table is indexed by variable number, so it needs 1001 entries for number 1000, which the
    // payloads below spell as 0xE8, 0x03.
    g_variableTable.variableCount = 1001;
    VariableRecord& rec = g_variableTable.variables[1000];
    rec.type = VAR_TYPE_INT;
    rec.dimCount = 3;
    rec.sizes[0] = rec.sizes[1] = rec.sizes[2] = INT32_MAX;
    // Only four elements exist, whatever the sizes claim; a read must be bounded by this count and
    // not by the shape.
    rec.count = 4;
    rec.ints = {1, 2, 3, 4};
    // The highest subscript each dimension allows, so no single subscript is out of range. Only
    // the combined position, near 2 to the power 93, is too large.
    std::vector<uint8_t> last(4);
    PutU32LE(last.data(), uint32_t(INT32_MAX - 1));
    Code far;  // big[2147483646][2147483646][2147483646]
    far.Op(EXPR_OP_INDEX_BEGIN, {0, 0xE8, 0x03}).Op(EXPR_OP_INT32, last).Op(EXPR_OP_INT32, last).Op(EXPR_OP_INT32, last);
    far.Op(EXPR_OP_INDEX_END);
    ExprResult found;
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(EvalExprInt(far.b.data(), far.n(), &found), 0); }), "");
    EXPECT_EQ(found.lastElement, INT64_MAX);  // past every element, not wrapped onto one
    EXPECT_EQ(found.lastVar, 1000);
    // The last subscript moves by single elements, so [0][0][3] is position 3 and reads the value
    // 4.
    Code near;  // big[0][0][3] is still the fourth element
    near.Op(EXPR_OP_INDEX_BEGIN, {0, 0xE8, 0x03}).Int(0).Int(0).Int(3).Op(EXPR_OP_INDEX_END);
    EXPECT_EQ(EvalExprInt(near.b.data(), near.n(), &found), 4);
    EXPECT_EQ(found.lastElement, 3);
    EXPECT_FALSE(found.failed);
    // Later tests outside this fixture do not pass through its SetUp, so the impossible variable
    // is removed here.
    ScriptProject::ResetEngineState();
}

// The quotient of INT64_MIN and -1 would be 2 to the power 63, one more than int64_t holds. In C++
// both this division and its remainder are undefined, so the evaluator must handle the pair before
// dividing.
TEST_F(EvalTest, IntegerEdgesDoNotTrap) {
    Code c;  // INT64_MIN / -1 and % -1 wrap instead of trapping
    std::vector<uint8_t> minPayload(8);
    PutU64LE(minPayload.data(), 0x8000000000000000ull);
    c.Op('L', minPayload).Int(-1).Op('/');
    EXPECT_EQ(EvalExprInt(c.b.data(), c.n()), INT64_MIN);
    Code m;
    m.Op('L', minPayload).Int(-1).Op('%');
    EXPECT_EQ(EvalExprInt(m.b.data(), m.n()), 0);
    Code nan;  // NaN and huge reals truncate to defined integers
    // NaN plus any number stays NaN, and its conversion to an integer must give 0.
    nan.Real(std::nan("")).Real(1e300).Op('+');
    EXPECT_EQ(EvalExprRealToInt(nan.b.data(), nan.n()), 0);
}

// Every expression is decoded once when its body loads and then run from the decoded items;
// that run must agree with the run from bytes in value, findings and reports, in every
// evaluator kind, including the shapes it answers without running items.
TEST_F(EvalTest, DecodedItemsAgreeWithBytes) {
    // Numbers 1000 to 1003 cover an integer array, a real, a text and a variable without elements.
    // Number 4000, used below, lies past the end of the table.
    g_variableTable.variables.assign(1004, VariableRecord{});
    g_variableTable.variableCount = 1004;
    auto& ints = g_variableTable.variables[1000];
    ints.type = VAR_TYPE_INT;
    ints.dimCount = 1;
    ints.sizes[0] = 3;
    ints.count = 3;
    ints.ints = {41, -7, INT64_MAX};
    auto& real = g_variableTable.variables[1001];
    real.type = VAR_TYPE_REAL;
    real.count = 1;
    real.reals = {2.75};
    auto& text = g_variableTable.variables[1002];
    text.type = VAR_TYPE_STRING;
    text.count = 1;
    text.strings = {"12"};
    auto& empty = g_variableTable.variables[1003];  // an integer variable without elements
    empty.type = VAR_TYPE_INT;
    // Payload of a variable item: a zero byte, then the number in 16 bits with the low byte first.
    auto var = [](int v) { return std::vector<uint8_t>{0, uint8_t(v), uint8_t(v >> 8)}; };
    std::vector<uint8_t> minPayload(8);
    PutU64LE(minPayload.data(), 0x8000000000000000ull);
    // The slots are made up front and k counts those in use, 91 at present; the rest are dropped
    // by the resize. More than 120 cases would index past the end, so raise this number along with
    // them.
    std::vector<Code> cases(120);
    int k = 0;
    cases[k++].Int(3);
    cases[k++].Op('H', var(1000));
    cases[k++].Op('H', var(1001));
    cases[k++].Op('H', var(1002));
    cases[k++].Op('H', var(1003));
    cases[k++].Op('H', var(4000));  // no such variable
    cases[k++].Op('H', var(1000)).Int(2).Op('+');
    cases[k++].Op('H', var(1000)).Int(100).Op('%');
    cases[k++].Op('H', var(1000)).Int(100).Op('%').Int(41).Op('=');
    cases[k++].Op('H', var(1000)).Op('H', var(1001)).Op('>');
    cases[k++].Op('H', var(1001)).Int(2).Op('*');
    cases[k++].Op('H', var(1002)).Int(2).Op('+');  // mixed
    cases[k++].Op('H', var(1002)).Str("3").Op('+');
    cases[k++].Op('H', var(1002)).Str("12").Op('=');
    cases[k++].Op('H', var(1002)).Op('i').Int(1).Op('-');
    cases[k++].Op('H', var(1000)).Op('s');
    cases[k++].Op('H', var(1000)).Int(0).Op('/');
    cases[k++].Op('L', minPayload).Int(-1).Op('/');
    cases[k++].Op('L', minPayload).Int(-1).Op('%');
    cases[k++].Int(5).Int(3).Op('&').Int(8).Op('|').Int(1).Op('^');
    cases[k++].Int(0).Int(3).Op('&');
    cases[k++].Int(0).Int(3).Op('|');
    // Left values 2, 3 and 4 against 3 give less, equal and greater for each operator. The fourth
    // case has variables on both sides instead of literals.
    for (uint8_t op : {'<', '>', 'S', 'Z', '=', '!', '&', '|', '-', '/', '%', '*', 'A', 'O', '^'}) {
        for (int8_t left : {2, 3, 4}) cases[k++].Int(left).Int(3).Op(op);
        cases[k++].Op('H', var(1000)).Op('H', var(1000)).Op(op);
    }
    cases[k++].Real(2.5).Int(2).Op('*').Op('R');
    cases[k++].Op('V', var(1000)).Int(2).Op(')');
    cases[k++].Op('V', var(1000)).Int(5).Op(')');  // past the end
    cases[k++].Op('v', var(1000));
    cases[k++].Int(1).Op('+');                     // stack underflow
    // Three values wait on the stack before the first operator takes two of them.
    cases[k++].Op('H', var(1000)).Op('H', var(1000)).Op('H', var(1000)).Op('+').Op('*');
    cases[k++].Op('H', var(1003)).Int(1).Op('+');
    cases[k++].Str("ab").Str("ab").Op('!');
    cases[k++].Op('H', var(1000)).Op(',').Int(7);
    cases.resize(size_t(k));

    // All that a run lets its caller observe: value, text and length, the result record, the
    // reported codes and the quit request. The members an evaluator does not fill keep their
    // defaults and so compare equal.
    struct Outcome {
        int64_t i = 0;
        double d = 0;
        std::string text;
        size_t length = 0;
        ExprResult found;
        std::string codes;
        int quit = 0;
    };
    // NaN is unequal to itself, so two NaN results are accepted as agreement explicitly.
    auto same = [](const Outcome& a, const Outcome& b, const std::string& what) {
        EXPECT_EQ(a.i, b.i) << what;
        EXPECT_TRUE(a.d == b.d || (std::isnan(a.d) && std::isnan(b.d))) << what << " " << a.d << " " << b.d;
        EXPECT_EQ(a.text, b.text) << what;
        EXPECT_EQ(a.length, b.length) << what;
        EXPECT_EQ(a.found.failed, b.found.failed) << what;
        EXPECT_EQ(a.found.varRefSeen, b.found.varRefSeen) << what;
        EXPECT_EQ(a.found.lastVar, b.found.lastVar) << what;
        EXPECT_EQ(a.found.lastElement, b.found.lastElement) << what;
        EXPECT_EQ(a.found.subscriptCount, b.found.subscriptCount) << what;
        EXPECT_EQ(a.codes, b.codes) << what;
        EXPECT_EQ(a.quit, b.quit) << what;
    };
    // The flags are process-wide. Clearing them before and after keeps a quit request from one run
    // out of the outcome of the next.
    auto run = [](auto fn) {
        Outcome o;
        ResetProcessFlags();
        o.codes = ReportedCodes([&] { fn(o); });
        o.quit = QuitRequested();
        ResetProcessFlags();
        return o;
    };
    int agreed = 0;
    for (size_t c = 0; c < cases.size(); c++) {
        const Code& code = cases[c];
        std::vector<ExprItem> items;
        // Decoding checks the form of the items, not their meaning: the underflow and
        // missing-variable cases decode too, and fail only when run.
        ASSERT_TRUE(DecodeExprItems(code.b.data(), code.n(), &items)) << c;
        const ExprItem* it = items.data();
        const uint32_t n = uint32_t(items.size());
        // Kinds 1 to 4 index the byte evaluator tables. The item evaluators take the same number
        // as an argument, so both sides of a comparison are of one kind.
        for (int kind = 1; kind <= 4; kind++) {
            const std::string what = "case " + std::to_string(c) + " kind " + std::to_string(kind);
            same(run([&](Outcome& o) { o.i = INT_EXPR_EVALUATORS[kind](code.b.data(), code.n(), &o.found); }),
                 run([&](Outcome& o) { o.i = EvalItemsInt(it, n, kind, &o.found); }), what + " int");
            same(run([&](Outcome& o) { o.d = NUM_EXPR_EVALUATORS[kind](code.b.data(), code.n(), &o.found); }),
                 run([&](Outcome& o) { o.d = EvalItemsNumber(it, n, kind, &o.found); }), what + " number");
            // EvalItemsReal takes no kind, so this one function must agree with all four byte
            // evaluators.
            same(run([&](Outcome& o) { o.d = FLOAT_TARGET_EVALUATORS[kind](code.b.data(), code.n(), &o.found); }),
                 run([&](Outcome& o) { o.d = EvalItemsReal(it, n, &o.found); }), what + " real");
            same(run([&](Outcome& o) {
                     o.length = STR_EXPR_EVALUATORS[kind](&o.text, code.b.data(), code.n(), &o.found);
                 }),
                 run([&](Outcome& o) { o.length = EvalItemsString(&o.text, it, n, kind, &o.found); }),
                 what + " string");
            agreed++;
        }
    }
    // One count per case and kind, 91 * 4 = 364, so no combination was skipped.
    EXPECT_EQ(agreed, k * 4);
    // Items that are cut short or unknown are not decoded: they keep running from bytes, where
    // their damage is reported.
    Code badOp;
    // The first item is valid and the second is not, so decoding fails after it has already read
    // something.
    badOp.Int(1).Op(';');
    Code shortInt;
    shortInt.Op('I', {1, 2});
    std::vector<uint8_t> cut = {'B', 5};
    // One placeholder item makes it visible if a failed decode clears or extends the output.
    std::vector<ExprItem> items = {ExprItem{}};
    EXPECT_FALSE(DecodeExprItems(badOp.b.data(), badOp.n(), &items));
    EXPECT_FALSE(DecodeExprItems(shortInt.b.data(), shortInt.n(), &items));
    EXPECT_FALSE(DecodeExprItems(cut.data(), uint32_t(cut.size()), &items));
    EXPECT_EQ(items.size(), 1u);  // left as it was
    ScriptProject::ResetEngineState();
}

// Each case compiles its value into a new script and then swaps the check kind of argument 0. Most
// pairs stand on both sides of a limit: kind 20 accepts 8192 and refuses 8193. The value
// 4294967296 + 5 passes that kind because its low 32 bits are 5.
TEST(ScriptDispatch, RangeChecksByKind) {
    ScriptProject p;
    struct Case {
        int check;
        const char* value;
        const char* codes;
    } cases[] = {
        {20, "8192", ""},       {20, "8193", "101000"}, {20, "4294967296 + 5", ""}, {24, "-1", ""},
        {24, "-2", "101020"},   {25, "-1", "101030"},   {28, "4", "101210"},        {28, "-1", "101220"},
        {28, "3", ""},          {1, "-1", "101010"},    {2, "0", "101010"},         {2, "1", ""},
        {26, "639", ""},        {26, "640", "101000"},  {17, "127", "101000"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(p.Write(std::string("project width=640, height=480\nSYSTEM_START:\n  switches a0=") + c.value +
                            "\n  end\n"))
            << p.error;
        ASSERT_EQ(p.Load(), 0);
        // Kind 26 takes its limit from the project width: with 640, the value 639 is the last one
        // accepted.
        ASSERT_EQ(ParseProjectSettings(p.File("qvbin/qvcfg.qbn")), 0);
        // Set after loading and just before the run, so the script is checked with this kind and
        // not the command's own.
        g_project.commandList[CMD_ENGINE_SWITCHES].argChecks[0] = uint8_t(c.check);
        std::string codes = ReportedCodes([&] { p.Run(2); });
        EXPECT_EQ(codes, c.codes) << c.check << " " << c.value;
    }
}

// Takes a command's registration away for one test and puts it back afterwards, so a handler
// that another test (or a subsystem) registered neither leaks into nor out of the test.
struct CommandRegistrationGuard {
    int code;
    CommandHandler saved;
    // Without a replacement the command is left with no handler. The old one is saved in the
    // initializer list, before the body overwrites it.
    explicit CommandRegistrationGuard(int c, CommandHandler replacement = nullptr)
        : code(c), saved(RegisteredCommandHandler(c)) {
        RegisterCommandHandler(code, replacement);
    }
    // The registration goes back first, so that the binding that follows sees the restored
    // handler.
    ~CommandRegistrationGuard() {
        RegisterCommandHandler(code, saved);
        BindCommandHandlers();
    }
};

// Runs the real engine-switches or wait handler and keeps what each call's arguments held
// afterwards (the dispatch reuses one call, so stale slots would show here).
std::vector<CommandArgs> seenArgs;
// The arguments are copied after the handler has run, because evaluating them is the handler's own
// work.
int32_t CmdEngineSwitchesSeen(CommandCall& call) {
    const int32_t rc = CmdEngineSwitches(call);
    seenArgs.push_back(call.args);
    return rc;
}
int32_t CmdWaitSeen(CommandCall& call) {
    const int32_t rc = CmdWait(call);
    seenArgs.push_back(call.args);
    return rc;
}

// Argument n is stored in switch n - 1, so a5=7 lands in entry 4. The second call leaves out a3:
// its switch keeps the value 1, but the call must no longer hold the argument.
TEST(ScriptDispatch, EngineSwitchesStaleSlotsAndUnbuiltCommands) {
    const CommandRegistrationGuard unbuiltLayer(CMD_LAYER);  // the layer command stands for an unbuilt one
    const CommandRegistrationGuard seen(CMD_ENGINE_SWITCHES, CmdEngineSwitchesSeen);
    seenArgs.clear();
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int after
SYSTEM_START:
  switches a3=1, a2=0, a5=7
  switches a2=0
  layer
  after = 1
  end
)")) << p.error;
    std::string codes = ReportedCodes([&] { p.Run(2); });
    EXPECT_EQ(codes, "900055");  // told once, not fatal: the script goes on
    EXPECT_EQ(p.Int("after"), 1);
    EXPECT_EQ(FatalErrorReported(), 0);
    EXPECT_EQ(g_script.engineSwitches[1], 0);
    EXPECT_EQ(g_script.engineSwitches[4], 7);
    EXPECT_EQ(g_script.engineSwitches[2], 1);
    ASSERT_EQ(seenArgs.size(), 2u);
    // A nonzero map entry means the argument was given.
    EXPECT_NE(seenArgs[0].map[3], 0);
    EXPECT_EQ(seenArgs[1].map[3], 0);
}

int32_t customCalls = 0;
// A registered handler evaluates its own arguments and returns -1 if that fails, before it has any
// effect.
int32_t CmdCustomLayer(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_LAYER)) return -1;
    customCalls++;
    return 0;
}

TEST(ScriptDispatch, RegisteredHandlersWin) {
    const CommandRegistrationGuard custom(CMD_LAYER, CmdCustomLayer);
    // Code 120 is not accepted for registration, and the caller learns it from the false result.
    EXPECT_FALSE(RegisterCommandHandler(120, CmdCustomLayer));
    ScriptProject p;
    customCalls = 0;
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  layer\n  layer\n  end\n")) << p.error;
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "");
    EXPECT_EQ(customCalls, 2);
}

// An id is checked against two bounds: the 100 ids a call can map, and the number of arguments the
// command has. Passing the first is not enough, as 60 shows.
TEST(ScriptDispatch, ArgumentIdsBeyondTheListAreRefused) {
    ScriptProject p;
    ASSERT_TRUE(p.Write("SYSTEM_START:\n  wait frames=1\n  end\n")) << p.error;
    ASSERT_EQ(p.Load(), 0);
    g_project.scriptBodies[0]->descriptors[0].id = 150;
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "901050");
    // Loading again replaces the altered body, so the second id is tried on its own.
    ASSERT_EQ(p.Load(), 0);
    g_project.scriptBodies[0]->descriptors[0].id = 60;  // within 100 but past wait's two arguments
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "901050");
}

TEST(ScriptDispatch, LastReferenceIsResetForEachEvaluation) {
    const CommandRegistrationGuard seen(CMD_WAIT, CmdWaitSeen);
    seenArgs.clear();
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var int a
SYSTEM_START:
  a = 5
  wait frames=0
  end
)")) << p.error;
    p.Run(1);
    // wait's argument names no variable, so it must not inherit the assignment's target.
    ASSERT_EQ(seenArgs.size(), 1u);
    // frames is argument 1 of wait, and -1 means that no variable was named.
    EXPECT_EQ(seenArgs[0].variables[1], -1);
}

}  // namespace
