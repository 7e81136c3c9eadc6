// Compiled project files: the loaders refuse damaged files (truncated, wrong version, wild
// counts and sizes, numbers out of range) with their codes, and accept the edge values.
#include "tests/test_script_harness.h"

#include "base/byte_reader.h"
#include "engine/startup.h"
#include "base/script_hash.h"
#include "script/script_key.h"

#include <functional>
#include <map>

namespace {

// Compiles small script sources into project files, damages chosen bytes and checks what loading
// and running then return and report. A test usually goes through ScriptProject in a fixed order:
// Write, change the bytes given by File, Rewrite, Load, Run, with ReportedCodes around the steps
// whose reports matter. Script bodies are stored scrambled, so changes inside their sections go
// through EditBody, while header fields are changed directly. Parsed results land in globals such
// as g_project, g_projectSettings and g_errorState, which the tests read and sometimes alter.
const char* SMALL = R"(
var int x
SYSTEM_START:
  x = 1
  end
)";

// Stores little-endian, so -1 becomes four 0xFF bytes. The vector must already reach at + 4.
void PutI32(std::vector<uint8_t>& f, size_t at, int32_t v) { PutU32LE(f.data() + at, uint32_t(v)); }

// Unscrambles a body image, lets edit change its sections, and scrambles it again.
template <class F>
void EditBody(std::vector<uint8_t>& file, F edit) {
    uint8_t key[4];
    ComputeScriptKey(key);
    // The sizes come from the header, which is not scrambled. They are read once, so both passes
    // cover the same bytes.
    const uint32_t sizes[4] = {GetU32LE(&file[12]), GetU32LE(&file[16]), GetU32LE(&file[20]), GetU32LE(&file[24])};
    auto xorAll = [&] {
        size_t at = 32;
        for (uint32_t n : sizes) {
            // The key restarts with each section: after a section of 6 bytes the next begins with
            // key[0] again, not key[2].
            for (uint32_t i = 0; i < n; i++) file[at + i] ^= key[i & 3];
            at += n;
        }
    };
    // XOR undoes itself, so the same pass unscrambles here and scrambles again after the edit.
    xorAll();
    // The pointers are the starts of the command, descriptor and expression sections. The fourth
    // section is scrambled as well but not handed to edit.
    edit(file.data() + 32, file.data() + 32 + sizes[0], file.data() + 32 + sizes[0] + sizes[1]);
    xorAll();
}

// Outside tools scramble with the same key: the CRC-32 of "quaven-script-key", high byte first.
TEST(ScriptFiles, KeyIsTheCrcOfTheFixedTextHighByteFirst) {
    uint8_t key[4];
    ComputeScriptKey(key);
    EXPECT_EQ(key[0], 0x51);
    EXPECT_EQ(key[1], 0x2F);
    EXPECT_EQ(key[2], 0xBA);
    EXPECT_EQ(key[3], 0x46);
}

TEST(ScriptFiles, SmallProjectLoadsAndRuns) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(SMALL)) << p.error;
    p.Run(2);
    EXPECT_EQ(p.Int("x"), 1);
    // A quit without a fatal error is the mark of a script that reached its own end.
    EXPECT_EQ(QuitRequested(), 1);
    EXPECT_EQ(FatalErrorReported(), 0);
    // Loading a body again does nothing new.
    ScriptBody* before = g_project.scriptBodies[0].get();
    // A result of 1 here means the body was already there; the unchanged pointer shows it was not
    // replaced.
    EXPECT_EQ(LoadScriptBody(0), 1);
    EXPECT_EQ(g_project.scriptBodies[0].get(), before);
}

TEST(ScriptFiles, MissingStartLabelOrFileFails) {
    ScriptProject p;
    ASSERT_TRUE(p.Write("var int x\nOTHER:\n  end\n")) << p.error;
    // A missing start label gives -1, apart from the 1 that a missing file gives below.
    EXPECT_EQ(p.Load(), -1);
    ASSERT_TRUE(p.Write(SMALL));
    std::filesystem::remove(p.folder + "/qvbin/qvl.qbn");
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(p.Load(), 1); }), "104060");
}

TEST(ScriptFiles, DamagedFilesAreRefusedWithTheirCodes) {
    struct Case {
        const char* what;
        const char* file;
        // Gets the whole file image and may shorten it as well as change bytes.
        std::function<void(std::vector<uint8_t>&)> damage;
        int load;
        const char* codes;
    };
    // The truncating rows mostly drop only a few bytes, so the check must hold up to the last
    // record. The small project has one script, number 0, which makes number 1 the first invalid
    // one.
    const Case cases[] = {
        {"wrong variable table version", "qvbin/qvt.qbn", [](auto& f) { PutI32(f, 4, 492); }, 1, "105000"},
        {"wild variable count", "qvbin/qvt.qbn", [](auto& f) { PutI32(f, 8, 0x7fffffff); }, 1, "901010"},
        {"truncated variable table", "qvbin/qvt.qbn", [](auto& f) { f.resize(10); }, 1, "901010"},
        {"truncated command list", "qvbin/qvc.qbn", [](auto& f) { f.resize(f.size() / 2); }, 1, "901010"},
        {"wild command count", "qvbin/qvc.qbn", [](auto& f) { PutI32(f, 8, 100000); }, 1, "901010"},
        {"bad argument type", "qvbin/qvc.qbn",
         [](auto& f) {
             // The first command with arguments is "elseif" (cond n, next r): damage cond's type byte.
             const std::string name = "cond";
             // The name must be present in the list, as the result is used directly. Adding 5
             // passes its four letters and one further byte to reach the type.
             auto it = std::search(f.begin(), f.end(), name.begin(), name.end());
             *(it + 5) = 7;
         },
         1, "901010"},
        {"script number equal to the count", "qvbin/qvt_list.qbn", [](auto& f) { PutI32(f, 12, 1); }, 1, "901030"},
        {"wild script count", "qvbin/qvt_list.qbn", [](auto& f) { PutI32(f, 8, 0x40000000); }, 1, "901010"},
        {"negative name length", "qvbin/qvt_list.qbn", [](auto& f) { PutI32(f, 16, -5); }, 1, "901010"},
        {"wild label count", "qvbin/qvl.qbn", [](auto& f) { PutI32(f, 8, 0x7fffffff); }, 1, "901010"},
        {"label in a missing script", "qvbin/qvl.qbn",
         [](auto& f) { PutU16LE(f.data() + 1036 + 1 + 12 + 8, 7); }, 1, "901010"},
        {"truncated label list", "qvbin/qvl.qbn", [](auto& f) { f.resize(f.size() - 3); }, 1, "901010"},
        {"truncated definitions", "qvbin/qvv.qbn", [](auto& f) { f.resize(f.size() - 2); }, 1, "901010"},
        {"definition with 9 dimensions", "qvbin/qvv.qbn", [](auto& f) { f[10 + 7] = 9; }, 1, "901010"},
        {"truncated error texts", "qvbin/qve.qbn", [](auto& f) { f.resize(f.size() - 1); }, 1, "901010"},
    };
    for (const Case& c : cases) {
        ScriptProject p;
        // The extra error line puts a text into qve.qbn, so the row that cuts that file has
        // something to cut.
        ASSERT_TRUE(p.Write("error 100001 \"x\"\n" + std::string(SMALL))) << p.error;
        c.damage(p.File(c.file));
        // The damage is made to the image in memory, so it has to be written back before Load.
        p.Rewrite();
        std::string codes = ReportedCodes([&] { EXPECT_EQ(p.Load(), c.load) << c.what; });
        // Codes have six digits, so this compares the first report only; later reports that follow
        // from the same failure are left open.
        EXPECT_EQ(codes.substr(0, 6), c.codes) << c.what << ": " << codes;
    }
}

TEST(ScriptFiles, DamagedBodiesAreRefusedNotRun) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* codes;  // reported by loading and running (a refused body is fatal: nothing runs)
    };
    // Sizes and counts lie in the plain header and are overwritten directly; rows that damage a
    // command, descriptor or expression need EditBody, or the value read back would be a different
    // one. 0x7ffffff0 is positive as a signed number, so a test for negative offsets alone would
    // not refuse it.
    const Case cases[] = {
        {"truncated body", [](auto& f) { f.resize(f.size() - 8); }, "901010"},
        {"wild command section", [](auto& f) { PutI32(f, 12, 0x7fffffff); }, "901010"},
        {"negative expression section", [](auto& f) { PutI32(f, 20, -1); }, "901010"},
        {"count larger than the sections", [](auto& f) { PutI32(f, 8, 1000); }, "901010"},
        {"descriptor cursor past its section",
         [](auto& f) { EditBody(f, [](uint8_t* cmd, uint8_t*, uint8_t*) { cmd[1] = 200; }); }, "901010"},
        {"expression outside its section",
         [](auto& f) { EditBody(f, [](uint8_t*, uint8_t* desc, uint8_t*) { PutU32LE(desc + 8, 0x7ffffff0); }); },
         "901050"},
        {"evaluator kind 9", [](auto& f) { EditBody(f, [](uint8_t*, uint8_t* desc, uint8_t*) { desc[2] = 9; }); },
         "901050"},
        {"assignment operator 9",
         [](auto& f) { EditBody(f, [](uint8_t*, uint8_t* desc, uint8_t*) { desc[3] = 9; }); }, "901050"},
        {"command code 17", [](auto& f) { EditBody(f, [](uint8_t* cmd, uint8_t*, uint8_t*) { cmd[0] = 17; }); },
         "900050"},
        {"command code 250", [](auto& f) { EditBody(f, [](uint8_t* cmd, uint8_t*, uint8_t*) { cmd[0] = 250; }); },
         "900050"},
        {"bad opcode", [](auto& f) { EditBody(f, [](uint8_t*, uint8_t*, uint8_t* expr) { expr[0] = ';'; }); },
         "900030"},
    };
    for (const Case& c : cases) {
        ScriptProject p;
        ASSERT_TRUE(p.Write(SMALL)) << p.error;
        c.damage(p.File("qvbin/qvt00000.qbn"));
        p.Rewrite();
        std::string codes = ReportedCodes([&] {
            // The result is ignored, because some damage may show only when the body runs; both
            // steps are inside the capture.
            p.Load();
            p.Run(3);
        });
        // The whole text is compared, so the damage must be reported exactly once, even over three
        // passes.
        EXPECT_EQ(codes, c.codes) << c.what;
        EXPECT_EQ(QuitRequested(), 1) << c.what;
    }
}

TEST(ScriptFiles, JumpTargetsOutsideTheBodyAreReported) {
    ScriptProject p;
    ASSERT_TRUE(p.Write(R"(
var int x
SYSTEM_START:
  if x == 1
    x = 2
  endif
  end
)")) << p.error;
    EditBody(p.File("qvbin/qvt00000.qbn"), [](uint8_t*, uint8_t* desc, uint8_t*) {
        // Descriptors are 12 bytes long, so this is the IF's second one, after its condition. x
        // starts at 0, the condition is false, and the script therefore has to take the damaged
        // branch.
        PutU32LE(desc + 12 + 4, 5000);  // the IF's next-branch target
    });
    p.Rewrite();
    EXPECT_EQ(ReportedCodes([&] {
                  // Loading still succeeds with the wild target in place.
                  ASSERT_EQ(p.Load(), 0);
                  p.Run(2);
              }),
              "901050");
}

TEST(ScriptFiles, ProjectSettingsEdges) {
    auto settings = [](int32_t w, int32_t h, const std::string& title, int32_t frameThread = 0) {
        // The fixed part is 78 bytes, ending in the 16-bit title length at 76; the title follows
        // without a terminator.
        std::vector<uint8_t> f(78 + title.size(), 0);
        PutI32(f, 16, w);
        PutI32(f, 20, h);
        PutI32(f, 24, 1);
        PutI32(f, 40, frameThread);
        PutU16LE(f.data() + 76, uint16_t(title.size()));
        std::memcpy(f.data() + 78, title.data(), title.size());
        return f;
    };
    // A zero picture size takes the desktop size the engine put into the record.
    g_projectSettings.desktopWidth = 1920;
    g_projectSettings.desktopHeight = 1080;
    EXPECT_EQ(ParseProjectSettings(settings(0, 0, "")), 0);
    EXPECT_EQ(g_projectSettings.width, 1920);
    EXPECT_EQ(g_projectSettings.height, 1080);
    // An empty title is replaced by a single space.
    EXPECT_EQ(g_projectSettings.title, " ");
    // The largest values accepted here: 8192 each way and a title of 128 bytes. One more title
    // byte is refused below with a code of its own.
    EXPECT_EQ(ParseProjectSettings(settings(8192, 8192, std::string(128, 't'))), 0);
    EXPECT_EQ(g_projectSettings.title.size(), 128u);
    // Each refusal from here on has one bad field among valid ones, so the code can be traced to
    // that field.
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(ParseProjectSettings(settings(127, 600, "a")), 1); }), "901020");
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(ParseProjectSettings(settings(800, 15, "a")), 1); }), "901020");
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(ParseProjectSettings(settings(800, 600, std::string(129, 't'))), 1); }),
              "901000");
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(ParseProjectSettings(settings(800, 600, "a", 2)), 1); }), "901020");
    auto truncated = settings(800, 600, "abc");
    // The length field still says 3 while only two title bytes remain.
    truncated.resize(truncated.size() - 1);
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(ParseProjectSettings(truncated), 1); }), "901010");
    // These flags outlive the test, so the refusals above must not carry over into the next one.
    ResetProcessFlags();
}

TEST(ScriptFiles, ErrorTextsKeepAtMost256) {
    std::vector<uint8_t> f(16, 0);
    PutI32(f, 8, 300);
    // Each record is a four-byte code followed by a text and its zero byte, with no length field.
    for (int i = 0; i < 300; i++) {
        uint8_t code[4];
        PutU32LE(code, uint32_t(500000 + i));
        f.insert(f.end(), code, code + 4);
        std::string t = std::string(1, 't').append(std::to_string(i));
        f.insert(f.end(), t.begin(), t.end());
        f.push_back(0);
    }
    // Too many texts are no error: the file is accepted and the surplus dropped.
    ASSERT_EQ(ParseErrorTexts(f), 0);
    EXPECT_EQ(g_errorState.errorTextTable.size(), 256u);
    // Records 0 to 255 are kept, so 500255 is the last code with its own text and 500256 the first
    // without.
    EXPECT_STREQ(LookupErrorText(500255), "t255");
    // Wrapping in std::string compares the characters; two plain pointers would differ even for
    // equal texts.
    EXPECT_NE(std::string(LookupErrorText(500256)), "t256");
    // The table is global, so these made-up texts are removed for the tests that follow.
    g_errorState.errorTextTable.clear();
}

TEST(ScriptFiles, LabelsSharingABucketAreBothFound) {
    // Find two names whose hashes share the top byte.
    std::map<uint32_t, std::string> seen;
    std::string a, b;
    // There are only 256 top bytes, so two names must collide by the 257th at the latest.
    for (int i = 0; a.empty(); i++) {
        std::string n = "L" + std::to_string(i);
        uint32_t top = ScriptNameHash(n.data(), n.size()) >> 24;
        if (seen.count(top)) {
            a = seen[top];
            b = n;
        } else {
            seen[top] = n;
        }
    }
    ScriptProject p;
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  end\n" + a + ":\n  end\n" + b + ":\n  end\n")) << p.error;
    EXPECT_GE(FindLabel(a.data(), a.size()), 0);
    EXPECT_GE(FindLabel(b.data(), b.size()), 0);
    // A lookup that took the first label of the bucket without comparing names would return the
    // same index twice.
    EXPECT_NE(FindLabel(a.data(), a.size()), FindLabel(b.data(), b.size()));
    EXPECT_EQ(FindLabel("nope", 4), -1);
    // A bucket start at or past the end of the list gives -1 rather than reading past it.
    g_project.labelBuckets[ScriptNameHash("nope", 4) >> 24] = int32_t(g_project.labels.size());
    EXPECT_EQ(FindLabel("nope", 4), -1);
    // A negative start must not be used as an index either.
    g_project.labelBuckets[ScriptNameHash("nope", 4) >> 24] = -7;
    EXPECT_EQ(FindLabel("nope", 4), -1);
}

TEST(ScriptFiles, ConstantGotoResolvedAtLoadVariableOneLeft) {
    ScriptProject p;
    ASSERT_TRUE(p.Build(R"(
var str where = "THERE"
var int hit
SYSTEM_START:
  goto HERE
HERE:
  goto (where)
THERE:
  hit = 1
  end
)")) << p.error;
    const ScriptBody* b = g_project.scriptBodies[0].get();
    ASSERT_TRUE(b);
    // Labels produce no commands of their own, so the two gotos are commands 0 and 1. The constant
    // one already holds its label index after Build.
    EXPECT_GE(b->descriptors[b->firstDescriptor[0]].label, 0);
    // The variable's text can change while the script runs, so -1 leaves this target to be looked
    // up at the jump.
    EXPECT_EQ(b->descriptors[b->firstDescriptor[1]].label, -1);
    p.Run(2);
    EXPECT_EQ(p.Int("hit"), 1);
}

}  // namespace
