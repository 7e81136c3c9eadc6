// The variable operation and query commands run from assembled scripts: conversions, text cuts
// and edits on ASCII and Shift-JIS text, array resize, insert and delete, resets, queries, and
// the errors of each.
#include "tests/test_script_harness.h"

#include "base/error_report.h"
#include "platform/text_codec.h"
#include "engine/system_variables.h"
#include "tests/test_engine_wiring.h"
#include "script/variable_commands.h"

namespace {

// The commands work on code page 932 bytes, while the literals here are UTF-8, so every Japanese
// input and expected value passes through this first.
std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8); }

// Kept at namespace scope because the callout is a plain function pointer and CaptureBox has no
// other way to hand its text to a test.
std::vector<std::string> shownBoxes;
void CaptureBox(const char*, const char* text) { shownBoxes.push_back(text); }

// Fixture for the command tests. It swaps the global message box callout for CaptureBox, so a
// refusal shown as a box lands in shownBoxes instead of on the screen.
class VarOpsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterVariableCommands();
        UseEngineSystemVariables();
        shownBoxes.clear();
        // The old callout has to be read before the next line overwrites it; TearDown puts it back
        // so that later tests don't inherit CaptureBox.
        saved = g_errorReportCallouts.messageBox;
        g_errorReportCallouts.messageBox = CaptureBox;
    }
    void TearDown() override { g_errorReportCallouts.messageBox = saved; }
    // Builds and runs source; the codes reported while it ran.
    std::string Run(ScriptProject& p, const std::string& source) {
        // Build sits outside the ReportedCodes callback, so the returned string covers the run
        // alone. An empty string means nothing was reported.
        EXPECT_TRUE(p.Build(source)) << p.error;
        return ReportedCodes([&] { p.Run(4); });
    }
    void (*saved)(const char*, const char*) = nullptr;
};

// Positions count characters from 1, not bytes: first=2, count=3 on five kana gives characters 2
// to 4. A count of 0 extracts nothing and removes nothing.
TEST_F(VarOpsCommands, ExtractAndRemoveOnKanaAndAscii) {
    ScriptProject p;
    const std::string src = R"(
var str kana = ")" + Sjis("あいうえお") + R"("
var str ascii = "abcdef"
var str mixed = ")" + Sjis("表ソaヂア") + R"("
var str a
var str b
var str c
var str d
var str e
var str f
SYSTEM_START:
  varops src=ref(kana), dst=ref(a), extract=1, first=2, count=3
  varops src=ref(kana), dst=ref(b), extract=1, first=3, count=0
  varops src=ref(ascii), dst=ref(c), remove=1, first=3, count=2
  varops src=ref(ascii), dst=ref(d), remove=1, first=3, count=0
  varops src=ref(mixed), dst=ref(e), extract=1, first=2, count=3
  varops src=ref(mixed), dst=ref(f), remove=1, first=-7, count=2
  varops src=ref(ascii), extract=1, first=6, count=1
  end
)";
    EXPECT_EQ(Run(p, src), "");
    EXPECT_EQ(p.Str("a"), Sjis("いうえ"));
    EXPECT_EQ(p.Str("b"), "");
    EXPECT_EQ(p.Str("c"), "abef");
    EXPECT_EQ(p.Str("d"), "abcdef");
    EXPECT_EQ(p.Str("e"), Sjis("ソaヂ"));
    // A first below 1 acts as 1 and leaves the count alone: first=-7, count=2 removes characters 1
    // and 2, 表 and ソ.
    EXPECT_EQ(p.Str("f"), Sjis("aヂア"));
    // This cut overwrites ascii, so it must stay the last command in the script; c and d read the
    // full "abcdef" before it.
    EXPECT_EQ(p.Str("ascii"), "f");  // no destination: back into the source
    EXPECT_EQ(p.Str("kana"), Sjis("あいうえお"));
}

// The source has five characters. Starting at 6 is an error even with count=0, and first=5,
// count=2 would need character 6. Extract and remove report different codes for the same two
// mistakes.
TEST_F(VarOpsCommands, CutsPastTheEndAreReported) {
    struct Case {
        const char* op;
        const char* code;
    } cases[] = {
        {"extract=1, first=6, count=0", "120010"},
        {"extract=1, first=5, count=2", "120020"},
        {"remove=1, first=6, count=1", "120110"},
        {"remove=1, first=4, count=3", "120120"},
    };
    for (const Case& c : cases) {
        ScriptProject p;
        const std::string src = R"(
var str kana = ")" + Sjis("あいうえお") + R"("
var str out = "untouched"
var int after
SYSTEM_START:
  varops src=ref(kana), dst=ref(out), )" + c.op + R"(
  after = 1
  end
)";
        EXPECT_EQ(Run(p, src), c.code) << c.op;
        // The range is checked before anything is stored, and the report ends the run, so neither
        // out nor after changes.
        EXPECT_EQ(p.Str("out"), "untouched");
        EXPECT_EQ(p.Int("after"), 0);
    }
}

// The types of source and destination choose the conversion. The same "12.5" becomes 12 in an int,
// with the fraction dropped, and 12.5 in a real.
TEST_F(VarOpsCommands, ConversionsBetweenNumbersAndText) {
    ScriptProject p;
    const std::string src = R"(
var str t1 = "12.5"
var str t2 = "0x10"
var str t3 = "-42"
var int i1
var real r1
var int i2
var int i3
var int n = -3
var real h = 0.5
var real big = 1e23
var str s1
var str s2
var str s3
var str s4
SYSTEM_START:
  s4 = str(0.0078125) + str(1.0 / 0.0) + str(-7)
  varops src=ref(t1), dst=ref(i1), convert=1
  varops src=ref(t1), dst=ref(r1), convert=1
  varops src=ref(t2), dst=ref(i2), convert=1
  varops src=ref(t3), dst=ref(i3), convert=1
  varops src=ref(n), dst=ref(s1), convert=1
  varops src=ref(h), dst=ref(s2), convert=1
  varops src=ref(big), dst=ref(s3), convert=1
  end
)";
    EXPECT_EQ(Run(p, src), "");
    EXPECT_EQ(p.Int("i1"), 12);
    EXPECT_EQ(p.Real("r1"), 12.5);
    EXPECT_EQ(p.Int("i2"), 16);
    EXPECT_EQ(p.Int("i3"), -42);
    EXPECT_EQ(p.Str("s1"), "-3");
    EXPECT_EQ(p.Str("s2"), "0.500000");
    // Only 17 significant digits are produced, 99999999999999992 for 1e23; the remaining places
    // are filled with zeros.
    EXPECT_EQ(p.Str("s3"), "99999999999999992000000.000000");
    // The expression's own conversion prints reals the same way.
    EXPECT_EQ(p.Str("s4"), "0.0078130.000000-7.000000");  // real arithmetic throughout
}

// Convert works between a number and text only, so int to real and str to str both give 108200.
// Text that isn't a number gives 108210.
TEST_F(VarOpsCommands, ConversionErrors) {
    struct Case {
        const char* decl;
        const char* args;
        const char* codes;
    } cases[] = {
        {"var int a = 1\nvar real b", "src=ref(a), dst=b", "108200"},
        {"var str a = \"x\"\nvar str b", "src=ref(a), dst=b", "108200"},
        {"var str a = \"1e5\"\nvar int b", "src=ref(a), dst=b", "108210"},
        {"var str a = \"0xZ\"\nvar int b", "src=ref(a), dst=b", ""},  // refused without a report
        {"var str a = \"5\"\nvar int b", "src=a", "101140"},     // no destination for the number
    };
    for (const Case& c : cases) {
        ScriptProject p;
        const std::string src = std::string(c.decl) + "\nvar int after\nSYSTEM_START:\n  varops " + c.args +
                                ", convert=1\n  after = 1\n  end\n";
        EXPECT_EQ(Run(p, src), c.codes) << c.decl;
        // The refused hex text reports nothing, so after is checked only for the cases that expect
        // a code.
        if (*c.codes) {
            EXPECT_EQ(p.Int("after"), 0) << c.decl;  // a fatal report ends the run
        }
    }
}

// The text mixes two-byte characters, some with trail bytes that look like ASCII, with half-width
// katakana bytes and plain letters, so a conversion working byte by byte would damage it.
TEST_F(VarOpsCommands, CaseAndWidthOnShiftJisText) {
    ScriptProject p;
    const std::string src = R"(
var str t = ")" + Sjis("表ソaｂヂア") + "\xb6\xde" + R"(z"
var str up
var str mbup
var str low
var str full
var str half
var str last
var str inplace = "MiXeD"
var int n = 3
SYSTEM_START:
  varops src=ref(t), dst=ref(up), upper=1
  varops src=ref(t), dst=ref(mbup), mbupper=1
  varops src=ref(up), dst=ref(low), lower=1
  varops src=ref(t), dst=ref(full), full=1
  varops src=ref(full), dst=ref(half), half=1
  varops src=ref(t), dst=ref(last), full=1, upper=1
  varops src=ref(inplace), lower=1
  end
)";
    EXPECT_EQ(Run(p, src), "");
    // upper changes ASCII letters only and leaves the full-width ｂ alone; mbupper on the next line
    // changes both.
    EXPECT_EQ(p.Str("up"), Sjis("表ソAｂヂア") + "\xb6\xde" + "Z");
    EXPECT_EQ(p.Str("mbup"), Sjis("表ソAＢヂア") + "\xb6\xde" + "Z");
    EXPECT_EQ(p.Str("low"), Sjis("表ソaｂヂア") + "\xb6\xde" + "z");
    // The half-width pair B6 DE widens to two characters, カ and ゛, and is not joined into ガ.
    EXPECT_EQ(p.Str("full"), Sjis("表ソａｂヂアカ゛ｚ"));
    // The literals are split because a hex escape takes in every hex digit after it: "\xbfab"
    // would be read as one number.
    EXPECT_EQ(p.Str("half"), Sjis("表") + "\xbf" "ab" + Sjis("ヂ") + "\xb1\xb6\xde" "z");
    EXPECT_EQ(p.Str("last"), p.Str("up"));  // each reads the unchanged source; the last wins
    EXPECT_EQ(p.Str("inplace"), "mixed");

    // Case conversion needs text; an int source is reported and the run ends before after is set.
    ScriptProject q;
    EXPECT_EQ(Run(q, "var int n = 3\nvar str s\nvar int after\nSYSTEM_START:\n  varops src=ref(n), dst=ref(s), upper=1\n"
                     "  after = 1\n  end\n"),
              "108220");
    EXPECT_EQ(q.Int("after"), 0);
}

// Resizing keeps the elements that still fit. Array a grows from 5 to 7 with a[0] and a[4] intact,
// and the write to a[6] shows that the new slots are usable.
TEST_F(VarOpsCommands, ResizeKeepsContents) {
    ScriptProject p;
    const std::string src = R"(
var int a[5] = 0
var str s[3] = "x"
var int m[2][2] = 0
SYSTEM_START:
  a[0] = 10
  a[4] = 50
  s[1] = "keep"
  varops src=ref(a), size+=2
  varops src=ref(s), size=2
  a[6] = 70
  end
)";
    EXPECT_EQ(Run(p, src), "");
    const VariableRecord* a = FindVariable(p.Var("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 7);
    EXPECT_EQ(p.Int("a", 0), 10);
    EXPECT_EQ(p.Int("a", 4), 50);
    EXPECT_EQ(p.Int("a", 5), 0);
    EXPECT_EQ(p.Int("a", 6), 70);
    EXPECT_EQ(FindVariable(p.Var("s"))->count, 2);
    EXPECT_EQ(p.Str("s", 0), "x");
    EXPECT_EQ(p.Str("s", 1), "keep");
    EXPECT_TRUE(shownBoxes.empty());

    // 5 - 5 leaves a size of 0, which is refused with a message box while the array keeps its five
    // elements.
    ScriptProject q;
    EXPECT_EQ(Run(q, "var int a[5] = 1\nvar int m[2][2] = 0\nvar int after\nSYSTEM_START:\n  varops src=ref(a), size-=5\n"
                     "  after = 1\n  end\n"),
              "");
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0], Sjis("変更後の配列サイズが不正です。"));
    EXPECT_EQ(FindVariable(q.Var("a"))->count, 5);
    EXPECT_EQ(FatalErrorReported(), 0);  // a message, not an error report

    // The box from the previous script is still in the list and would spoil the count of one
    // below.
    shownBoxes.clear();
    ScriptProject r;
    EXPECT_EQ(Run(r, "var int m[2][2] = 0\nSYSTEM_START:\n  varops src=ref(m), size=8\n  end\n"), "");
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0], Sjis("配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。"));

    // 5 * 1000000 asks for 5000000 elements. Unlike a size of 0 this is an error report, and the
    // array again stays as it was.
    ScriptProject big;
    EXPECT_EQ(Run(big, "var int a[5] = 1\nSYSTEM_START:\n  varops src=ref(a), size*=1000000\n  end\n"), "101100");
    EXPECT_EQ(FindVariable(big.Var("a"))->count, 5);
}

// Insert and delete shift elements inside a fixed length. Inserting at 1 turns 10, 20, 30 into 10,
// 0, 20 and loses the 30; deleting at 0 gives 20, 30, 0.
TEST_F(VarOpsCommands, InsertAndDelete) {
    ScriptProject p;
    const std::string src = R"(
var int ins[3] = 0
var int del[3] = 0
var int tail[3] = 0
var str words[3] = ""
var real r[3] = 0.0
SYSTEM_START:
  ins[0] = 10
  ins[1] = 20
  ins[2] = 30
  del[0] = 10
  del[1] = 20
  del[2] = 30
  tail[0] = 1
  tail[1] = 2
  tail[2] = 3
  words[0] = "a"
  words[1] = "b"
  words[2] = "c"
  r[0] = 1.5
  r[1] = 2.5
  r[2] = 3.5
  varops src=ref(ins), insert=1
  varops src=ref(del), delete=0
  varops src=ref(tail), insert=9
  varops src=ref(words), size+=1, insert=0
  varops src=ref(r), delete=2
  end
)";
    EXPECT_EQ(Run(p, src), "");
    EXPECT_EQ(p.Int("ins", 0), 10);
    EXPECT_EQ(p.Int("ins", 1), 0);
    EXPECT_EQ(p.Int("ins", 2), 20);
    EXPECT_EQ(p.Int("del", 0), 20);
    EXPECT_EQ(p.Int("del", 1), 30);
    EXPECT_EQ(p.Int("del", 2), 0);
    EXPECT_EQ(p.Int("tail", 1), 2);
    // An insert index past the end acts on the last element: index 9 on 1, 2, 3 gives 1, 2, 0.
    EXPECT_EQ(p.Int("tail", 2), 0);
    EXPECT_EQ(p.Str("words", 0), "");
    EXPECT_EQ(p.Str("words", 1), "a");
    // "c" survives because the resize to 4 happens before the insert, whatever falls off the end
    // being the new empty slot. In the other order "c" would be lost.
    EXPECT_EQ(p.Str("words", 3), "c");
    EXPECT_EQ(p.Real("r", 1), 2.5);
    EXPECT_EQ(p.Real("r", 2), 0.0);

    // Indexes past the end are tolerated, but negative ones are reported and the array is left
    // untouched.
    ScriptProject q;
    EXPECT_EQ(Run(q, "var int a[3] = 7\nSYSTEM_START:\n  varops src=ref(a), insert=-1\n  end\n"), "107010");
    EXPECT_EQ(q.Int("a", 0), 7);
    ScriptProject d;
    EXPECT_EQ(Run(d, "var int a[3] = 7\nSYSTEM_START:\n  varops src=ref(a), delete=-2\n  end\n"), "107010");
    EXPECT_EQ(d.Int("a", 2), 7);
}

// Only the selected groups return to their declared values. No real group is named, so x keeps the
// 9.5 assigned by the script.
TEST_F(VarOpsCommands, ResetGlobalsByTypeAndGroup) {
    ScriptProject p;
    const std::string src = R"(
var int n = 5
var real x = 1.5
var str s = "init"
SYSTEM_START:
  n = 9
  x = 9.5
  s = "changed"
  varops reset=1, int1=1, str1=1
  end
)";
    EXPECT_EQ(Run(p, src), "");
    EXPECT_EQ(p.Int("n"), 5);
    EXPECT_EQ(p.Real("x"), 9.5);
    EXPECT_EQ(p.Str("s"), "init");
}

// Each query writes its answer to its own slot of r, so the slot number in a failure message
// points at the query.
TEST_F(VarOpsCommands, Queries) {
    ScriptProject p;
    const std::string src = R"(
var int a[3] = 0
var real m[2][4] = 0.0
var str k = ")" + Sjis("表ソaヂ") + R"("
var str names[3] = "x"
var int r[16] = 0
var real rr = 0.0
SYSTEM_START:
  a[0] = 10
  a[1] = 20
  a[2] = 30
  m[1][3] = 2.0
  names[2] = "find"
  varquery var=ref(m), result=r[0], type=1
  varquery var=ref(k), result=r[1], type=1
  varquery var=ref(k), result=r[2], charsize=1
  varquery var=ref(a), result=r[3], dims=1
  varquery var=ref(m), result=r[4], dim2=1
  varquery var=ref(m), result=r[5], dim3=1
  varquery var=ref(k), result=r[6], chars=1
  varquery var=ref(a), result=r[7], search=1, int=20
  varquery var=ref(a), result=r[8], search=1, int=20, start=2
  varquery var=ref(a), result=r[9], search=1, int=20, start=5
  varquery var=ref(m), result=r[10], search=1, real=2
  varquery var=ref(names), result=r[11], search=1, text="find"
  varquery var=ref(names), result=r[12], search=1, text="none"
  varquery var=ref(k), result=ref(rr), charsize=1
  varquery var=ref(m), result=r[13]
  end
)";
    EXPECT_EQ(Run(p, src), "");
    // Slots 7 to 9 look for 20, which sits at index 1: found from the start, but -1 from index 2
    // and also from 5, past the end. Slot 10 is -1 although m[1][3] holds 2.0, and slot 5 is 0 for
    // a dimension that m doesn't have.
    const int64_t want[] = {2, 3, 2, 1, 4, 0, 4, 1, -1, -1, -1, 2, -1, 0};
    for (int i = 0; i < 14; i++) EXPECT_EQ(p.Int("r", i), want[i]) << i;
    // A real variable can take the answer too; 表, the first character of k, is two bytes long.
    EXPECT_EQ(p.Real("rr"), 2.0);

    // An empty string has no first character to measure, so charsize is an error here, not 0.
    ScriptProject e;
    EXPECT_EQ(Run(e, "var str s\nvar int r\nSYSTEM_START:\n  varquery var=ref(s), result=ref(r), charsize=1\n  end\n"), "101450");
    ScriptProject c;
    EXPECT_EQ(Run(c, "var int s\nvar int r\nSYSTEM_START:\n  varquery var=ref(s), result=ref(r), chars=1\n  end\n"), "108220");
    // The answer is a number, so a str variable can't receive it.
    ScriptProject w;
    EXPECT_EQ(Run(w, "var str s = \"a\"\nvar str r\nSYSTEM_START:\n  varquery var=ref(s), result=ref(r), type=1\n  end\n"),
              "101140");
    // A negative start is an error, unlike a start past the end, and the result keeps its old 5.
    ScriptProject n;
    EXPECT_EQ(Run(n, "var int a[2] = 0\nvar int r = 5\nSYSTEM_START:\n  varquery var=ref(a), result=ref(r), search=1, "
                     "start=-1\n  end\n"),
              "107010");
    EXPECT_EQ(n.Int("r"), 5);
}

}  // namespace
