// SAVE and LOAD as scripts run them: elements, whole variables, groups and layer images saved
// into save files in the save folder and read back, and every refusal leaving variables,
// layers and files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <zlib.h>

#include "base/error_codes.h"
#include "core/app_window.h"
#include "base/engine_settings.h"
#include "engine/startup.h"
#include "image/layers/layer.h"
#include "save/save_commands.h"
#include "save/save_file.h"
#include "tests/test_save_fixtures.h"
#include "tests/test_script_harness.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> shownBoxes;

class SaveCommands : public ::testing::Test {
protected:
    ScriptProject p;
    AppWindow window{};
    AppWindow* savedWindow = nullptr;
    std::string saveFolder;

    void SetUp() override {
        savedWindow = g_gameWindows.list[0];
        window.logicalWidth = 64;
        window.logicalHeight = 48;
        g_gameWindows.list[0] = &window;
        RegisterLayerTreePayload();
        RegisterSaveCommands();
        FreeSaveRecordBuffers(-1);
        shownBoxes.clear();
        g_errorReportCallouts.messageBox = [](const char*, const char* text) { shownBoxes.push_back(text); };
        saveFolder = std::string(QUAVEN_TEST_TMP) + "/savecmd-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(saveFolder);
        // The folder is absolute, as the user folders are; it does not exist before the first save.
        std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%sMySoftware_SaveData/MyGame/save/", saveFolder.c_str());
    }
    void TearDown() override {
        FreeObjectTrees();
        RegisterTreePayloadConstructor(TREE_LAYERS, nullptr);
        g_gameWindows.list[0] = savedWindow;
        g_errorReportCallouts.messageBox = nullptr;
        g_saveFileWrite = [](int fd, const void* data, size_t size) -> ssize_t { return ::write(fd, data, size); };
        FreeSaveRecordBuffers(-1);
        std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "save/");
        fs::remove_all(saveFolder);
        ResetProcessFlags();
    }
    std::string SavePath(const char* name) { return std::string(g_userSettings.saveFolder) + name; }
    std::vector<uint8_t> FileBytes(const char* name) {
        std::ifstream in(SavePath(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Builds the script and runs it for passes; the codes reported.
    std::string Run(const std::string& source, int passes = 4) {
        EXPECT_TRUE(p.Build(source)) << p.error;
        return ReportedCodes([&] { p.Run(passes); });
    }
};

const char VARIABLES[] = R"(
var int a[6]
var int b[10]
var int twelve[12]
var int grid[2][5]
var real r[3]
var str s[4]
var str t[4]
var int done
var int after
)";

TEST_F(SaveCommands, AnElementSavedIntoAFileLoadsIntoAnotherElement) {
    const std::string codes = Run(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[3] = 77
  save dno=5, var=a[3]
  save file="Game1.SD", dno=6, var=ref(a)
  load file="game1", dno=5, var=b[7]
  done = 1
  end
)");
    EXPECT_EQ(codes, "");
    EXPECT_EQ(p.Int("b", 7), 77);
    EXPECT_EQ(p.Int("b", 3), 0);
    EXPECT_EQ(p.Int("done"), 1);
    const std::vector<uint8_t> file = FileBytes("game1.sd");
    ASSERT_GE(file.size(), 4112u);
    EXPECT_EQ(0, std::memcmp(file.data(), "QVSD", 4));
    EXPECT_EQ(GetU32LE(file.data() + 8), 2u);
    EXPECT_EQ(GetU32LE(file.data() + 12 + 4 * 5), 4112u);
    SaveEntry entry;
    ASSERT_EQ(ReadSaveEntryFromBytes(file, 5, &entry), SAVE_OK);
    EXPECT_EQ(entry.header.kind, SAVE_KIND_VARIABLE);
    EXPECT_EQ(entry.header.variable, p.Var("a"));
    EXPECT_EQ(entry.header.unpackedSize, 20u);
    // Written records are released: the same data number can be saved again.
    for (const auto& b : g_saveRecords) EXPECT_TRUE(b.empty());
}

TEST_F(SaveCommands, WholeVariablesOfEveryTypeRoundTrip) {
    const std::string codes = Run(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[0] = -5
  a[5] = 0x7FFFFFFFFFFFFFFF
  r[1] = 2.25
  s[0] = "one"
  s[3] = ")" "\x82\xa0" R"("
  save dno=1, var=ref(a)
  save dno=2, var=ref(r)
  save file="w", dno=3, var=ref(s)
  a[0] = 0
  a[5] = 0
  r[1] = 0.0
  s[0] = ""
  s[3] = ""
  load file="w", dno=1, var=ref(a)
  load file="w", dno=2, var=ref(r)
  load file="w", dno=3, var=ref(s)
  s[1] = "x"
  load file="w", dno=3, var=t[2]
  end
)");
    EXPECT_EQ(codes, "108080");  // a whole four-element record into one element
    EXPECT_EQ(p.Int("a", 0), -5);
    EXPECT_EQ(p.Int("a", 5), 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(p.Real("r", 1), 2.25);
    EXPECT_EQ(p.Str("s", 0), "one");
    EXPECT_EQ(p.Str("s", 3), "\x82\xa0");
    EXPECT_EQ(p.Str("t", 2), "");
}

TEST_F(SaveCommands, TextElementsLoadIntoTextElements) {
    const std::string codes = Run(std::string(VARIABLES) + R"(
SYSTEM_START:
  s[1] = "hello"
  save file="t", dno=9, var=s[1]
  load file="t", dno=9, var=t[2]
  end
)");
    EXPECT_EQ(codes, "");
    EXPECT_EQ(p.Str("t", 2), "hello");
    EXPECT_EQ(p.Str("t", 1), "");
}

TEST_F(SaveCommands, RecordsThatDoNotFitTheTargetAreRefused) {
    struct Case {
        const char* load;
        const char* code;
    };
    const Case cases[] = {
        {"load file=\"f\", dno=1, var=r[0]", "102120"},        // integer record into a real variable
        {"load file=\"f\", dno=2, var=ref(twelve)", "108090"},  // ten elements into twelve
        {"load file=\"f\", dno=2, var=ref(grid)", "108080"},    // into two dimensions
        {"load file=\"f\", dno=7, var=b[0]", "102110"},         // never saved
        {"load file=\"nothere\", dno=1, var=b[0]", "102100"},
        {"load file=\"dir/f\", dno=1, var=b[0]", "102150"},
        {"load file=\"f\", dno=1025, var=b[0]", "101000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        const std::string codes = Run(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[2] = 9
  b[4] = 44
  save dno=1, var=a[2]
  save file="f", dno=2, var=ref(b)
  b[4] = 0
  twelve[0] = 12
  )" + c.load + "\n  end\n");
        EXPECT_EQ(codes, c.code);
        EXPECT_EQ(p.Int("twelve", 0), 12);
        EXPECT_EQ(p.Real("r", 0), 0.0);
        EXPECT_EQ(p.Int("b", 0), 0);
        EXPECT_EQ(p.Int("grid", 0), 0);
    }
}

TEST_F(SaveCommands, SaveRefusesBadNamesAndADataNumberTwice) {
    const std::string name33(33, 'n');
    const std::pair<std::string, std::string> cases[] = {
        {"save file=\"dir/game\", dno=1, var=a[0]", "102150"},
        {"save file=\"" + name33 + "\", dno=1, var=a[0]", "102160"},
        {"save dno=1, var=a[0]\n  save dno=1, var=a[1]", "102170"},
        {"save dno=0, var=a[0]", "101000"},
    };
    for (const auto& [line, code] : cases) {
        SCOPED_TRACE(line);
        FreeSaveRecordBuffers(-1);
        EXPECT_EQ(Run(std::string(VARIABLES) + "SYSTEM_START:\n  " + line + "\n  done = 1\n  end\n"), code);
        EXPECT_EQ(p.Int("done"), 0);
        EXPECT_FALSE(fs::exists(g_userSettings.saveFolder));
    }
}

TEST_F(SaveCommands, ResavingADataNumberKeepsTheOthers) {
    const std::string codes = Run(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[0] = 1
  a[1] = 2
  save dno=1, var=a[0]
  save file="r", dno=2, var=a[1]
  a[1] = 22
  save file="r", dno=2, var=a[1]
  save dno=4, var=a[1]
  savefree
  save file="r", dno=3, var=a[0]
  load file="r", dno=1, var=b[1]
  load file="r", dno=2, var=b[2]
  load file="r", dno=3, var=b[3]
  load file="r", dno=4, var=b[4]
  end
)");
    EXPECT_EQ(codes, "102110");  // data number 4 was dropped before it was written
    EXPECT_EQ(p.Int("b", 1), 1);
    EXPECT_EQ(p.Int("b", 2), 22);
    EXPECT_EQ(p.Int("b", 3), 1);
    EXPECT_EQ(GetU32LE(FileBytes("r.sd").data() + 8), 3u);
}

TEST_F(SaveCommands, GroupsRestoreEveryVariableAndEndTheTurn) {
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[1] = 11
  b[9] = 99
  done = 5
  save file="g", dno=1, int1=1
  a[1] = 0
  b[9] = 0
  done = 0
  load file="g", dno=1
  after = 1
  end
)")) << p.error;
    // The project writer puts every variable in group 1; one goes to group 2 and stays out.
    g_variableTable.variables[size_t(p.Var("twelve"))].group = 2;
    EXPECT_EQ(ReportedCodes([&] { p.Run(1); }), "");
    EXPECT_EQ(p.Int("a", 1), 11);
    EXPECT_EQ(p.Int("b", 9), 99);
    EXPECT_EQ(p.Int("done"), 5);
    EXPECT_EQ(p.Int("after"), 0);
    ReportedCodes([&] { p.Run(1); });
    EXPECT_EQ(p.Int("after"), 1);

    SaveEntry entry;
    ASSERT_EQ(ReadSaveEntryFromFile(SavePath("g.sd"), 1, &entry), SAVE_OK);
    EXPECT_EQ(entry.header.kind, SAVE_KIND_GROUP);
    std::vector<SaveGroupMember> members;
    ASSERT_EQ(SplitGroupRecord(entry.stored, &members), SAVE_OK);
    std::vector<int> numbers;
    for (const auto& m : members) numbers.push_back(m.header.variable);
    EXPECT_EQ(numbers, (std::vector<int>{p.Var("a"), p.Var("b"), p.Var("grid"), p.Var("done"), p.Var("after")}));
}

TEST_F(SaveCommands, AnEmptyGroupIsAHeaderOnly) {
    EXPECT_EQ(Run(std::string(VARIABLES) + "SYSTEM_START:\n  save file=\"e\", dno=3, int4=1\n  end\n"), "");
    SaveEntry entry;
    ASSERT_EQ(ReadSaveEntryFromFile(SavePath("e.sd"), 3, &entry), SAVE_OK);
    EXPECT_EQ(entry.header.kind, SAVE_KIND_GROUP);
    EXPECT_EQ(entry.header.storedSize, 0u);
    EXPECT_EQ(entry.header.unpackedSize, 0u);
}

TEST_F(SaveCommands, LayerImagesReplaceTheLayer) {
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  save file="img", dno=8, layer="bg", layerno=2
  load file="img", dno=8, layer="dest"
  load file="img", dno=8, var=a[0]
  end
)")) << p.error;
    ObjectNode* bgNode = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/bg.2", 0, 3);
    Layer* bg = CreateLayerPayload(bgNode);
    ASSERT_EQ(AllocLayerPixels(bg, 33, 7), 0);
    for (int i = 0; i < 33 * 7 * 4; ++i) bg->pixels[i] = uint8_t(i * 7 + 1);
    ObjectNode* destNode = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/dest", 0, 9);
    Layer* dest = CreateLayerPayload(destNode);
    ASSERT_EQ(AllocLayerPixels(dest, 2, 2), 0);
    dest->x = 40;
    dest->opacity = 100;
    ObjectNode* other = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/other", 0, 1);
    ASSERT_NE(CreateLayerPayload(other), nullptr);
    const std::string codes = ReportedCodes([&] { p.Run(1); });
    EXPECT_EQ(codes, "108050");  // the image record into a variable ends the run
    ObjectNode* restored = FindObjectByPath(TreeRoot(TREE_LAYERS), "W0/dest", 0);
    ASSERT_NE(restored, nullptr);
    const Layer* l = NodeLayer(restored);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->width, 33);
    EXPECT_EQ(l->height, 7);
    EXPECT_EQ(0, std::memcmp(l->pixels, bg->pixels, 33 * 7 * 4));
    EXPECT_EQ(l->x, 0);            // a new layer's defaults
    EXPECT_EQ(l->opacity, 256);
    EXPECT_EQ(restored->orderKey, 1);
    EXPECT_EQ(restored->parent, bgNode->parent);
    EXPECT_EQ(p.Int("a", 0), 0);
    // The record SAVE wrote: the layer block and the pixels, unpacked.
    SaveEntry entry;
    ASSERT_EQ(ReadSaveEntryFromFile(SavePath("img.sd"), 8, &entry), SAVE_OK);
    EXPECT_EQ(entry.header.kind, SAVE_KIND_IMAGE);
    EXPECT_EQ(entry.header.unpackedSize, 1608u + 33 * 4 * 7);
    int leaves = 0;
    for (ObjectNode* n = restored->parent->firstChild; n; n = n->next) leaves += std::strcmp(n->name, "dest") == 0;
    EXPECT_EQ(leaves, 1);
}

TEST_F(SaveCommands, VariableRecordsDoNotLoadIntoLayersAndMissingLayersAreReported) {
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  save file="v", dno=1, var=a[0]
  load file="v", dno=1, layer="dest"
  end
)")) << p.error;
    ObjectNode* destNode = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/dest", 0, 9);
    Layer* dest = CreateLayerPayload(destNode);
    ASSERT_EQ(AllocLayerPixels(dest, 2, 2), 0);
    EXPECT_EQ(ReportedCodes([&] { p.Run(1); }), "108100");
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_LAYERS), "W0/dest", 0), destNode);
    EXPECT_EQ(dest->width, 2);
    g_process.quitRequested = 0;
    EXPECT_EQ(Run(std::string(VARIABLES) + "SYSTEM_START:\n  save dno=2, layer=\"missing\"\n  end\n"), "101250");
    EXPECT_TRUE(g_saveRecords[1].empty());
}

TEST_F(SaveCommands, AFailedWriteIsReportedAndKeepsFileAndRecords) {
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[0] = 3
  save file="k", dno=1, var=a[0]
  a[0] = 4
  save file="k", dno=1, var=a[0]
  end
)")) << p.error;
    ReportedCodes([&] { p.Run(1); });  // runs until the first report ends the run
    const std::vector<uint8_t> before = FileBytes("k.sd");
    ASSERT_FALSE(before.empty());
    g_process.quitRequested = 0;
    g_saveFileWrite = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    FreeSaveRecordBuffers(-1);
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[0] = 4
  save file="k", dno=1, var=a[0]
  done = 1
  end
)")) << p.error;
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "102140");
    EXPECT_EQ(FileBytes("k.sd"), before);
    EXPECT_FALSE(g_saveRecords[0].empty());  // kept for a later try
    EXPECT_EQ(p.Int("done"), 0);
}

TEST_F(SaveCommands, DamagedFilesChangeNothing) {
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  b[0] = 1
  b[9] = 9
  save file="d", dno=1, var=ref(b)
  end
)")) << p.error;
    p.Run(2);
    const std::vector<uint8_t> good = FileBytes("d.sd");
    ASSERT_FALSE(good.empty());
    const uint32_t at = GetU32LE(good.data() + 16);
    auto writeFile = [&](std::vector<uint8_t> bytes) {
        std::ofstream(SavePath("d.sd"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* codes;
        size_t boxes;
    };
    std::vector<uint8_t> truncated(good.begin(), good.end() - 5), bigUnpacked = good, damagedStream = good,
        wrongMagic = good, hugeStored = good;
    PutU32LE(bigUnpacked.data() + at + 4 + 8, 0x7FFFFFFF);
    damagedStream[at + 4 + 12 + 3] ^= 0xFF;
    damagedStream[at + 4 + 12 + 6] ^= 0xFF;
    wrongMagic[1] = 'X';
    PutU32LE(hugeStored.data() + at + 4 + 4, 0xFFFFFF00u);
    // Damage inside the file ends the load with a box and goes on; a file that is no save file
    // at all ends the run with the format's code.
    const Case cases[] = {
        {"truncated", truncated, "901200", 1},
        {"unpacked size too large", bigUnpacked, "901200", 1},
        {"damaged stream", damagedStream, "901200", 1},
        {"wrong magic", wrongMagic, "108030", 0},
        {"stored size past the end", hugeStored, "901200", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.bytes);
        shownBoxes.clear();
        ResetProcessFlags();
        ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  b[0] = 5
  load file="d", dno=1, var=ref(b)
  done = 1
  end
)")) << p.error;
        EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), c.codes);
        EXPECT_EQ(shownBoxes.size(), c.boxes);
        EXPECT_EQ(p.Int("b", 0), 5);
        EXPECT_EQ(p.Int("b", 9), 0);
        EXPECT_EQ(p.Int("done"), c.boxes);  // the game went on after a box, not after the fatal code
        EXPECT_EQ(FileBytes("d.sd"), c.bytes);
        if (c.boxes) {
            EXPECT_NE(shownBoxes[0].find(SavePath("d.sd")), std::string::npos) << shownBoxes[0];
            EXPECT_NE(shownBoxes[0].find("901200"), std::string::npos) << shownBoxes[0];
        }
    }
}

// A save file damaged at its head no longer ends the game at the next SAVE into it: the damage is
// reported without ending the run, the damaged file is kept aside byte for byte, and the new file
// holds the new record and the old records that are still whole.
TEST_F(SaveCommands, ADamagedSaveFileIsKeptAsideAndTheSlotSavesAgain) {
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[0] = 3
  b[0] = 1
  b[9] = 9
  save dno=2, var=ref(b)
  save file="d", dno=1, var=a[0]
  end
)")) << p.error;
    ASSERT_EQ(ReportedCodes([&] { p.Run(2); }), "");
    const std::vector<uint8_t> good = FileBytes("d.sd");
    ASSERT_GT(good.size(), 4112u);
    std::vector<uint8_t> magic = good, version = good, cut(good.begin(), good.begin() + 100);
    magic[1] = 'X';
    PutU32LE(version.data() + 4, 481);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* codes;
        bool keepsTwo;  // data number 2 (the whole of b) comes back from the new file
    } cases[] = {
        {"wrong magic", magic, "108030", true},
        {"another version", version, "108040", true},
        {"cut inside its table", cut, "901200 102110", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(SavePath("d.sd.damaged"));
        std::ofstream(SavePath("d.sd"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        ResetProcessFlags();
        ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  b[9] = 0
  twelve[0] = 0
  a[0] = 4
  save file="d", dno=1, var=a[0]
  load file="d", dno=1, var=twelve[0]
  done = 1
  load file="d", dno=2, var=ref(b)
  after = 1
  end
)")) << p.error;
        EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), c.codes);
        EXPECT_EQ(p.Int("twelve", 0), 4);
        EXPECT_EQ(p.Int("done"), 1);  // the damage report did not end the run
        EXPECT_EQ(p.Int("after"), c.keepsTwo ? 1 : 0);
        EXPECT_EQ(p.Int("b", 9), c.keepsTwo ? 9 : 0);
        EXPECT_EQ(FileBytes("d.sd.damaged"), c.bytes);
        for (const auto& b : g_saveRecords) EXPECT_TRUE(b.empty());
    }
}

// One file of two entries (an integer element and a text element) and each damage a record can
// suffer: LOAD of the damaged slot ends with 901200 and a box, changes nothing and the game goes
// on; the next SAVE into the file says so with the same code without ending the run, keeps the
// damaged file aside byte for byte and writes a file whose every record loads: the new one and
// each old one that was whole, each under the data number the old table gave it.
TEST_F(SaveCommands, ADamagedRecordIsACodedFailureAndTheNextSaveIsWhole) {
    ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[0] = 3
  s[0] = "kept"
  save dno=1, var=a[0]
  save file="d", dno=2, var=s[0]
  end
)")) << p.error;
    ASSERT_EQ(ReportedCodes([&] { p.Run(2); }), "");
    const std::vector<uint8_t> good = FileBytes("d.sd");
    ASSERT_GT(good.size(), 4112u);
    const uint32_t one = GetU32LE(good.data() + 12 + 4 * 1), two = GetU32LE(good.data() + 12 + 4 * 2);
    ASSERT_EQ(one, 4112u);
    ASSERT_GT(two, one);
    const uint32_t storedOne = GetU32LE(good.data() + one + 4 + 4);
    ASSERT_EQ(two, one + 4 + 12 + storedOne);

    std::vector<uint8_t> offset = good, body = good, checksum = good, prefix = good;
    const std::vector<uint8_t> cut(good.begin(), good.begin() + 100);  // cut inside the table
    PutU32LE(offset.data() + 12 + 4 * 1, two);  // slot 1 leads to entry 2
    PutU32LE(prefix.data() + one, 9);           // slot 1 leads to an entry that says 9
    body[one + 4 + 12 + storedOne / 2] ^= 0x10;
    checksum[one + 4 + 12 + storedOne - 1] ^= 0x01;  // the stream's last byte is its checksum's
    // Entry 2 holds a whole stream whose text claims more than any text can hold.
    const std::vector<uint8_t> longText =
        BodyBuilder().U32(3).U32(0).U32(4 + 65535).Text(std::string(65535, 'x')).bytes;
    uLongf packedSize = compressBound(uLong(longText.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, longText.data(), uLong(longText.size()), 1), Z_OK);
    packed.resize(packedSize);
    std::vector<uint8_t> text(good.begin(), good.begin() + two + 4);
    const uint16_t textVariable = uint16_t(p.Var("s"));
    BodyBuilder recordHead;
    recordHead.bytes = {SAVE_KIND_VARIABLE, 1, uint8_t(textVariable), uint8_t(textVariable >> 8)};
    recordHead.U32(uint32_t(packed.size())).U32(uint32_t(longText.size()));
    text.insert(text.end(), recordHead.bytes.begin(), recordHead.bytes.end());
    text.insert(text.end(), packed.begin(), packed.end());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int loaded;                 // the damaged slot
        bool oneWhole, twoWhole;    // which old records the next save carries over
    } const cases[] = {
        {"the table leads to the other entry", offset, 1, true, true},
        {"a byte of a compressed body", body, 1, false, true},
        {"a byte of a checksum", checksum, 1, false, true},
        {"a text longer than a text can be", text, 2, true, false},
        {"a file cut inside its table", cut, 1, false, false},
        {"an entry whose data number is not its slot's", prefix, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(SavePath("d.sd.damaged"));
        std::ofstream(SavePath("d.sd"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        shownBoxes.clear();

        // The load ends with its code and a box; nothing of the damaged record arrives, and the
        // game goes on.
        ResetProcessFlags();
        ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  twelve[0] = 5
  t[0] = "old"
  load file="d", dno=)" + std::to_string(c.loaded) + (c.loaded == 1 ? ", var=twelve[0]" : ", var=t[0]") + R"(
  done = 1
  end
)")) << p.error;
        EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "901200");
        EXPECT_EQ(p.Int("done"), 1);  // the script went on to its end
        EXPECT_EQ(p.Int("twelve", 0), 5);
        EXPECT_EQ(p.Str("t", 0), "old");
        EXPECT_EQ(shownBoxes.size(), 1u);
        EXPECT_EQ(FileBytes("d.sd"), c.bytes);
        shownBoxes.clear();

        // The next save reports the damage, goes on, and sets the damaged file aside.
        ResetProcessFlags();
        ASSERT_TRUE(p.Build(std::string(VARIABLES) + R"(
SYSTEM_START:
  a[1] = 8
  save file="d", dno=3, var=a[1]
  done = 1
  end
)")) << p.error;
        EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "901200");
        EXPECT_EQ(p.Int("done"), 1);
        EXPECT_EQ(FileBytes("d.sd.damaged"), c.bytes);

        // The new file: every record it names loads, and the damaged one is gone.
        const std::vector<uint8_t> now = FileBytes("d.sd");
        SaveEntry entry;
        EXPECT_EQ(ReadSaveEntryFromBytes(now, 1, &entry), c.oneWhole ? SAVE_OK : ERR_SAVE_NO_ENTRY);
        EXPECT_EQ(ReadSaveEntryFromBytes(now, 2, &entry), c.twoWhole ? SAVE_OK : ERR_SAVE_NO_ENTRY);
        EXPECT_EQ(GetU32LE(now.data() + 8), 1u + c.oneWhole + c.twoWhole);  // and nothing else
        ResetProcessFlags();
        std::string loads = "  load file=\"d\", dno=3, var=twelve[1]\n";
        if (c.oneWhole) loads += "  load file=\"d\", dno=1, var=twelve[0]\n";
        if (c.twoWhole) loads += "  load file=\"d\", dno=2, var=t[0]\n";
        ASSERT_TRUE(p.Build(std::string(VARIABLES) + "\nSYSTEM_START:\n  twelve[0] = 5\n  t[0] = \"old\"\n" + loads +
                            "  done = 1\n  end\n"))
            << p.error;
        EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "");
        EXPECT_EQ(p.Int("done"), 1);
        EXPECT_EQ(p.Int("twelve", 1), 8);
        EXPECT_EQ(p.Int("twelve", 0), c.oneWhole ? 3 : 5);
        EXPECT_EQ(p.Str("t", 0), c.twoWhole ? "kept" : "old");
        EXPECT_TRUE(shownBoxes.empty());
    }
}

// The byte-count word decides, at exactly 40,000,000 bytes of values or texts: a record that
// holds together loads at the limit; one byte past it SAVE refuses the variable and LOAD refuses
// the record with 108070, ending the run as a file the game cannot read does; a record whose
// byte count disagrees with the bytes it holds is damage (901200): the load ends, the game goes
// on. The records are written by the engine's own writer or built by hand beside it.
TEST_F(SaveCommands, TheByteCountWordDecidesAtTheLimit) {
    const char BIG[] = "var str big[1000]\nvar int nums[2]\nvar int done\n";
    ASSERT_TRUE(p.Build(std::string(BIG) + "SYSTEM_START:\n  end\n")) << p.error;
    const uint16_t big = uint16_t(p.Var("big")), nums = uint16_t(p.Var("nums"));
    // 1000 texts of 39,996 bytes: 1000 x (4 + 39,996) = 40,000,000 bytes of texts.
    PlainVariable texts = PlainVariable::Make(SAVE_TYPE_STRING, {1000}, big);
    for (size_t k = 0; k < texts.strings.size(); ++k) texts.strings[k].assign(39996, char('a' + k % 26));
    std::vector<uint8_t> pending[SAVE_DATA_NUMBER_COUNT];
    ASSERT_EQ(AppendVariableRecord(pending[0], texts.Source(), true, 0), SAVE_OK);
    ASSERT_EQ(HeaderAt(pending[0]).unpackedSize, 12u + 4 + 40000000);
    // One byte more: SAVE refuses it, and so does LOAD of the record built by hand.
    texts.strings[999] += 'z';
    std::vector<uint8_t> refused;
    EXPECT_EQ(AppendVariableRecord(refused, texts.Source(), true, 0), ERR_SAVE_BYTE_COUNT);
    EXPECT_TRUE(refused.empty());
    auto textBody = [&](uint32_t byteCount) {
        BodyBuilder b;
        b.U32(SAVE_TYPE_STRING).U32(1).U32(1000).U32(byteCount);
        for (const std::string& t : texts.strings) b.Text(t);
        return b.bytes;
    };
    const std::vector<uint8_t> onePast = textBody(40000001);
    pending[1] = VariableRecordOf(onePast, big);
    // 5,000,001 numbers: 40,000,008 bytes, one value past the limit.
    BodyBuilder numbers;
    numbers.U32(SAVE_TYPE_INT).U32(1).U32(5000001).U32(40000008);
    for (uint32_t k = 0; k < 5000001; ++k) numbers.U64(k);
    pending[2] = VariableRecordOf(numbers.bytes, nums);
    // The word says one byte past the limit, the texts hold one byte less than it says.
    std::vector<uint8_t> disagrees = onePast;
    disagrees.pop_back();
    pending[3] = VariableRecordOf(disagrees, big);
    // One past the limit, and an unpacked size one more than the body.
    pending[4] = VariableRecordOf(onePast, big, uint32_t(onePast.size() + 1));
    fs::create_directories(g_userSettings.saveFolder);
    ASSERT_EQ(WriteSaveFile(SavePath("limit.sd"), pending).code, SAVE_OK);

    struct Case {
        const char* what;
        int dno;
        const char* target;
        const char* codes;
        bool restored;
    } const cases[] = {
        {"40,000,000 bytes of texts", 1, "ref(big)", "", true},
        {"40,000,001 bytes of texts", 2, "ref(big)", "108070", false},
        {"40,000,008 bytes of numbers", 3, "ref(nums)", "108070", false},
        {"a byte count the texts do not fill", 4, "ref(big)", "901200", false},
        {"an unpacked size the body does not fill", 5, "ref(big)", "901200", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetProcessFlags();
        shownBoxes.clear();
        ASSERT_TRUE(p.Build(std::string(BIG) + "SYSTEM_START:\n  big[0] = \"old\"\n  nums[1] = 7\n  load file=\"limit\", dno=" +
                            std::to_string(c.dno) + ", var=" + c.target + "\n  done = 1\n  end\n"))
            << p.error;
        EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), c.codes);
        // The damaged record ends the load and the game goes on; 108070 ends the run.
        EXPECT_EQ(p.Int("done"), std::string(c.codes) == "108070" ? 0 : 1);
        EXPECT_EQ(shownBoxes.size(), std::string(c.codes) == "901200" ? 1u : 0u);
        EXPECT_EQ(p.Int("nums", 1), 7);
        if (c.restored) {
            EXPECT_EQ(p.Str("big", 0), std::string(39996, 'a'));
            EXPECT_EQ(p.Str("big", 999), std::string(39996, char('a' + 999 % 26)));
        } else {
            EXPECT_EQ(p.Str("big", 0), "old");
            EXPECT_EQ(p.Str("big", 999), "");
        }
    }

    // A save into that file names the first entry it cannot carry over with the load's code,
    // without ending the run, keeps the file aside and carries over only the whole record.
    const std::vector<uint8_t> before = FileBytes("limit.sd");
    ResetProcessFlags();
    ASSERT_TRUE(p.Build(std::string(BIG) + "SYSTEM_START:\n  nums[0] = 5\n  save file=\"limit\", dno=6, var=ref(nums)\n"
                                            "  done = 1\n  end\n"))
        << p.error;
    EXPECT_EQ(ReportedCodes([&] { p.Run(2); }), "108070");
    EXPECT_EQ(p.Int("done"), 1);
    EXPECT_EQ(FileBytes("limit.sd.damaged"), before);
    const std::vector<uint8_t> now = FileBytes("limit.sd");
    ASSERT_GE(now.size(), 4112u);
    EXPECT_EQ(GetU32LE(now.data() + 8), 2u);
    SaveEntry entry;
    EXPECT_EQ(ReadSaveEntryFromBytes(now, 1, &entry), SAVE_OK);
    EXPECT_EQ(ReadSaveEntryFromBytes(now, 6, &entry), SAVE_OK);
}

// A group whose members' bodies are more together than a load keeps inflated: the members past
// that are inflated again as they are restored, and every one comes back.
TEST_F(SaveCommands, AGroupLargerThanTheBodiesALoadKeepsComesBackWhole) {
    const std::string codes = Run(R"(
var int x[4000000]
var int y[4000000]
var int z[4000000]
var int done
SYSTEM_START:
  x[0] = 1
  y[1999999] = 2
  z[3999999] = 3
  done = 4
  save file="big", dno=1, int1=1
  x[0] = 0
  y[1999999] = 0
  z[3999999] = 0
  done = 0
  load file="big", dno=1
  end
)", 2);
    EXPECT_EQ(codes, "");
    // Three bodies of 32,000,016 bytes: the third would take the kept bodies past their bound.
    ASSERT_GT(3 * (32000016ull), SAVE_GROUP_KEPT_BODIES_MAX);
    ASSERT_LE(2 * (32000016ull), SAVE_GROUP_KEPT_BODIES_MAX);
    EXPECT_EQ(p.Int("x", 0), 1);
    EXPECT_EQ(p.Int("y", 1999999), 2);
    EXPECT_EQ(p.Int("z", 3999999), 3);
    EXPECT_EQ(p.Int("done"), 4);
}

// Every text a string element can hold saves and loads back, however long.
TEST_F(SaveCommands, TheLongestTextsLoadBack) {
    const std::string codes = Run(std::string(VARIABLES) + R"(
SYSTEM_START:
  s[1] = "0123456789"
  t[0] = ""
  loop 13
    s[1] = s[1] + s[1]
  endloop
  save file="long", dno=1, var=s[1]
  load file="long", dno=1, var=t[2]
  done = 1
  end
)", 8);
    EXPECT_EQ(codes, "");
    EXPECT_EQ(p.Int("done"), 1);
    EXPECT_EQ(p.Str("s", 1).size(), STRING_VALUE_MAX);
    EXPECT_EQ(p.Str("t", 2), p.Str("s", 1));
}

}  // namespace
