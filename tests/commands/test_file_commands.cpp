// The CSV reader, the file operation command and the file query in a temporary game folder,
// including names that try to leave it, links that lead out of it, and the user's folders that
// scripts read from system variables 97 to 100.
#include "tests/test_commands_fixture.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstddef>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>

#include "base/engine_settings.h"
#include "engine/system_variables.h"
#include "tests/test_engine_wiring.h"
#include "files/file_location.h"
#include "files/file_sources.h"
#include "image/layers/layer.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"

namespace {

namespace fs = std::filesystem;

// Each script gets its own game folder from p.Build, so the helpers below take paths relative to
// p.folder and read that member at the moment of the call. Run and RunPrepared build first, fill
// the folder second and run third; a file put before the build would lie in the folder of the
// script before.
struct FileCommandTest : CommandTest {
    void SetUp() override {
        CommandTest::SetUp();
        // The file sources are global and would carry over from one test to the next. They are
        // cleared after the base set-up, and again before the base tear-down, so the two methods
        // undo each other in reverse order.
        ResetFileSources();
    }
    void TearDown() override {
        ResetFileSources();
        CommandTest::TearDown();
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before any script runs. An existing file is replaced. Opening follows links: putting a file
    // under the name of a link would write to the link's target.
    void Put(const std::string& relative, const std::string& bytes) {
        fs::path path = fs::path(p.folder) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // fs::exists follows links, so a link whose target is gone counts as absent. Tests that care
    // about the link itself ask fs::is_symlink instead.
    bool Exists(const std::string& relative) { return fs::exists(fs::path(p.folder) / relative); }
    // A missing file reads as an empty string, the same as an empty one; pair this with Exists
    // where the difference matters.
    std::string Read(const std::string& relative) {
        std::ifstream in(fs::path(p.folder) / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Builds source, puts the files, runs; the codes reported.
    std::string Run(const std::string& source, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // A failed build is recorded here, and the returned text equals no error code, so the
        // caller's comparison fails as well instead of passing as a run without errors.
        if (!p.Build(source)) {
            ADD_FAILURE() << p.error;
            return "build failed";
        }
        for (const auto& f : files) Put(f.first, f.second);
        return ReportedCodes([&] { p.Run(20); });
    }
    // Builds source, lets prepare fill the new game folder, gives it the 4 x 3 layer "bg" and runs.
    std::string RunPrepared(const std::string& source, const std::function<void()>& prepare) {
        if (!p.Build(source)) {
            ADD_FAILURE() << p.error;
            return "build failed";
        }
        RegisterLayerTreePayload();
        // The tree path carries the prefix W0/, while scripts name the same layer just "bg". The
        // null test comes first in the condition, so no payload is made for a node that could not
        // be created.
        ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/bg", 0, 1);
        if (!node || AllocLayerPixels(CreateLayerPayload(node), 4, 3) != 0) return "no layer";
        // Runs after the build, when p.folder names the folder of this script, and outside
        // ReportedCodes, so the codes returned come from the script's run alone.
        prepare();
        return ReportedCodes([&] { p.Run(20); });
    }
};

// Every file below folder (links not followed) with its contents, and every folder.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    // One map holds names, kinds and contents, so a single == between two snapshots notices a new
    // file, a removed folder and a changed byte alike.
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string key = fs::relative(e.path(), folder).string();
        // The link test must come first: is_directory looks through a link and would list a link
        // to a folder as a plain folder.
        if (e.is_symlink()) files[key] = "link";
        else if (e.is_directory()) files[key] = "folder";
        else {
            std::ifstream in(e.path(), std::ios::binary);
            files[key] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// Fields are numbered straight through all lines. A line end closes a field and opens the next, so
// "a,b\r\nc,d\r\n" gives 5 fields, the last one empty, and the same text without its final line
// end gives 4; an empty file still has 1. Double quotes shield a comma and stay in the field,
// leading blanks go while trailing ones stay, and text between single quotes is dropped even
// across a line end. A lone \r ends a line, and a character whose second byte is 0x5c, the
// backslash, passes unchanged.
TEST_F(FileCommandTest, CsvStoreAndCount) {
    struct Case {
        std::string bytes;
        std::vector<std::string> fields;
        int64_t count;
    } cases[] = {
        {"a,b\r\nc,d\r\n", {"a", "b", "c", "d", ""}, 5},
        {"a,b\r\nc,d", {"a", "b", "c", "d"}, 4},
        {"single\r\n\r\nx,y\n", {"", "x", "y", ""}, 4},
        {"\"x, y\",z\r\n", {"\"x, y\"", "z", ""}, 3},
        {"  lead,\ttrail  \r\n", {"lead", "trail  ", ""}, 3},
        {"'a,b\r\nc,d'\r\ne,f", {"e", "f"}, 2},
        {"\x95\x5c,\x83\x5c\x83\x74\r", {"\x95\x5c", "\x83\x5c\x83\x74", ""}, 3},
        {"", {""}, 1},
    };
    for (const Case& c : cases) {
        // END leaves this flag set, so it is cleared before each further script in the same test.
        g_process.quitRequested = 0;
        // The two commands spell the same file in different ways, once with capitals and a slash
        // and once with backslashes; both have to reach data/table.csv.
        EXPECT_EQ(Run("var str t[8] = \"-\"\nvar int n\nSYSTEM_START:\n  csvread file=\"Data/Table.CSV\", store=1, "
                      "var=t[3]\n  csvread file=\"data\\\\table.csv\", count=1, var=n\n  end\n",
                      {{"data/table.csv", c.bytes}}),
                  "")
            << c.bytes;
        // Although the script passes t[3], the fields are stored from t[0] on. Elements past the
        // last field keep their "-": with 4 fields, t[4] to t[7] are untouched.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(p.Str("t", int32_t(i)), i < c.fields.size() ? c.fields[i] : "-") << c.bytes << " field " << i;
        EXPECT_EQ(p.Int("n"), c.count) << c.bytes;
    }
}

TEST_F(FileCommandTest, CsvLongFieldIsCutAndMissingFileIsReported) {
    // 5000 bytes is longer than a field may be. What is cut off is dropped up to the comma and
    // does not spill into the next element, which is why t[1] is exactly "y".
    const std::string big(5000, 'x');
    EXPECT_EQ(Run("var str t[3]\nSYSTEM_START:\n  csvread file=\"big.csv\", store=1, var=t\n  end\n",
                  {{"big.csv", big + ",y\r\n"}}),
              "");
    EXPECT_EQ(p.Str("t", 0).size(), CSV_FIELD_MAX);
    EXPECT_EQ(p.Str("t", 1), "y");
    ResetProcessFlags();
    EXPECT_EQ(Run("var str t[3]\nSYSTEM_START:\n  csvread file=\"none.csv\", store=1, var=t\n  end\n"), "104060");
    ResetProcessFlags();
    // A name that climbs out of the game folder gives the same code as a file that does not exist,
    // so a script cannot tell the two apart.
    EXPECT_EQ(Run("var str t[3]\nSYSTEM_START:\n  csvread file=\"../outside.csv\", store=1, var=t\n  end\n"),
              "104060");
}

TEST_F(FileCommandTest, FoldersCopiesAndSaveFiles) {
    // mkdir makes the missing parents too, and the copy depends on it, since its target lies in
    // a/b. Delete takes a save file's name with or without its ending, in either letter case:
    // save/data01 removes data01.sd. The name save/notes.txt removes nothing and yet reports no
    // error.
    EXPECT_EQ(Run("SYSTEM_START:\n  fileop folder=\"a/b/c\", mkdir=1\n"
                  "  fileop file=\"Src.TXT\", dest=\"a/b/copy.txt\", copy=1\n"
                  "  fileop file=\"save/data01\", delete=1\n"
                  "  fileop file=\"save/data02.SD\", delete=1\n"
                  "  fileop file=\"save/notes.txt\", delete=1\n  end\n",
                  {{"src.txt", "hello"}, {"save/data01.sd", "1"}, {"save/data02.SD", "2"}, {"save/notes.txt", "n"}}),
              "");
    EXPECT_TRUE(fs::is_directory(fs::path(p.folder) / "a/b/c"));
    EXPECT_EQ(Read("a/b/copy.txt"), "hello");
    EXPECT_FALSE(Exists("save/data01.sd"));
    EXPECT_FALSE(Exists("save/data02.SD"));
    EXPECT_TRUE(Exists("save/notes.txt"));  // only save files are deleted
    EXPECT_TRUE(Exists("save/notes.txt.sd") == false);
    // Copying over an existing file replaces it whole and leaves no temporary file behind.
    g_process.quitRequested = 0;
    Put("a/b/copy.txt", "old contents that are longer");
    EXPECT_EQ(
        ReportedCodes([&] {
            // ASSERT_TRUE leaves only the function it stands in, here the lambda, so after a
            // failed build the checks below still run. The files are put again because this build
            // has a folder of its own.
            ASSERT_TRUE(p.Build("SYSTEM_START:\n  fileop file=\"src.txt\", dest=\"A/B/COPY.txt\", copy=1\n  end\n"));
            Put("src.txt", "new");
            Put("a/b/copy.txt", "old contents that are longer");
            p.Run(5);
        }),
        "");
    EXPECT_EQ(Read("a/b/copy.txt"), "new");
    size_t entries = 0;
    // The target is written as A/B/COPY.txt. A second regular file here would be either a leftover
    // temporary file or a separate copy made because the existing name was not matched without
    // regard to case. Folders are not counted.
    for (auto& e : fs::directory_iterator(fs::path(p.folder) / "a/b")) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u);
}

TEST_F(FileCommandTest, NamesNeverLeaveTheGameFolder) {
    const fs::path outside = fs::path(p.folder).parent_path() / ("outside-" + std::to_string(getpid()));
    fs::remove_all(outside);
    fs::create_directories(outside);
    // The file ends in .sd because delete acts on save files only; the scripts name it without the
    // ending, as "victim".
    std::ofstream(outside / "victim.sd") << "keep";
    const std::string out = outside.filename().string();
    struct Case {
        std::string line;
    } cases[] = {
        {"fileop folder=\"../" + out + "/made\", mkdir=1"},
        {"fileop folder=\"" + outside.string() + "/made2\", mkdir=1"},
        {"fileop file=\"src.txt\", dest=\"../" + out + "/copied.txt\", copy=1"},
        {"fileop file=\"src.txt\", dest=\"" + outside.string() + "/copied2.txt\", copy=1"},
        {"fileop file=\"C:/windows/src.txt\", dest=\"x.txt\", copy=1"},
        {"fileop file=\"../" + out + "/victim\", delete=1"},
        {"fileop file=\"" + outside.string() + "/victim\", delete=1"},
        {"fileop file=\"..\\\\" + out + "\\\\victim\", delete=1"},
    };
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        // Refusals are silent, so the empty code string says nothing about whether the command
        // acted; that is left to the file checks after the loop. src.txt is put each time, so the
        // copies that name it do not fail merely for want of a source.
        EXPECT_EQ(Run("SYSTEM_START:\n  " + c.line + "\n  end\n", {{"src.txt", "s"}}), "") << c.line;
    }
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(outside / "made2"));
    EXPECT_FALSE(fs::exists(outside / "copied.txt"));
    EXPECT_FALSE(fs::exists(outside / "copied2.txt"));
    EXPECT_FALSE(Exists("x.txt"));
    EXPECT_TRUE(fs::exists(outside / "victim.sd"));
    fs::remove_all(outside);
}

TEST_F(FileCommandTest, PreloadKeepsOneEntryAndDropsTheOldest) {
    // Scripts number the tables from 1 and the arrays from 0: imagetable=1 fills index 0 and
    // soundtable=4 fills index 3. Table 1 goes from a to a, b and then, when a is loaded again, to
    // b, a. The missing none.png leaves its table empty without an error code.
    ASSERT_TRUE(
        p.Build("SYSTEM_START:\n  fileop file=\"Pic/A.png\", imagetable=1\n"
                "  fileop file=\"pic/b.png\", imagetable=1\n  fileop file=\"pic/a.png\", imagetable=1\n"
                "  fileop file=\"voice/v.wav\", soundtable=4\n  fileop file=\"none.png\", imagetable=2\n  end\n"))
        << p.error;
    Put("pic/a.png", "AAAA");
    Put("pic/b.png", "BB");
    Put("voice/v.wav", "RIFF");
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "");
    ASSERT_EQ(g_fileSources.memoryFileCounts[0], 2);
    // Names are kept in lower case with backslashes, whatever spelling the script used, so
    // Pic/A.png and pic/a.png are one entry.
    EXPECT_EQ(g_fileSources.memoryFiles[0][0].name, "pic\\b.png");
    EXPECT_EQ(g_fileSources.memoryFiles[0][1].name, "pic\\a.png");  // preloaded again: moved to the end
    EXPECT_EQ(g_fileSources.memoryFiles[0][1].size, 4);
    EXPECT_EQ(g_fileSources.memoryFiles[0][1].fileType, FILE_TYPE_PNG);
    EXPECT_EQ(g_fileSources.memoryFileCounts[1], 0);
    ASSERT_EQ(g_fileSources.memoryFileCounts[3], 1);
    EXPECT_EQ(g_fileSources.memoryFiles[3][0].name, "voice\\v.wav");
    // The memory copy is found first, even after the disk file is gone.
    fs::remove(fs::path(p.folder) / "pic/a.png");
    EXPECT_EQ(DataFileExists("pic\\a.png"), 1);
    // A full table drops its oldest entry.
    for (int i = 0; i < MEMORY_FILE_TABLE_SLOTS; ++i) {
        Put("many/" + std::to_string(i) + ".png", "x");
        // Called directly, the function takes the index counted from 0, so this fills
        // memoryFiles[2] with the entries 0.png up to the last slot.
        ASSERT_EQ(PreloadFileToCache(2, ("many\\" + std::to_string(i) + ".png").c_str(), RESOURCE_IMAGE), 0);
    }
    EXPECT_EQ(g_fileSources.memoryFileCounts[2], MEMORY_FILE_TABLE_SLOTS);
    Put("many/last.png", "x");
    EXPECT_EQ(PreloadFileToCache(2, "many\\last.png", RESOURCE_IMAGE), 0);
    EXPECT_EQ(g_fileSources.memoryFileCounts[2], MEMORY_FILE_TABLE_SLOTS);
    // Adding one more to the full table pushes out 0.png and moves the others down by one place,
    // so 1.png is now first and the newcomer takes the last slot.
    EXPECT_EQ(g_fileSources.memoryFiles[2][0].name, "many\\1.png");
    EXPECT_EQ(g_fileSources.memoryFiles[2][MEMORY_FILE_TABLE_SLOTS - 1].name, "many\\last.png");
    EXPECT_EQ(PreloadFileToCache(7, "many\\last.png", RESOURCE_IMAGE), -1);  // no such table
}

TEST_F(FileCommandTest, SavesALayerImageInTheChosenFormat) {
    RegisterLayerTreePayload();
    // The ending follows the chosen format and is added only where it is not there already; with
    // no format given the image is a PNG. The quality of 150 does not stop the JPEG from being
    // written. The command with the missing layer stands after done = 1, so its error cannot hide
    // whether the earlier saves were reached.
    ASSERT_TRUE(p.Build("var int done\nSYSTEM_START:\n  fileop file=\"shot\", layer=\"bg\", jpeg=1, quality=150\n"
                        "  fileop file=\"shot2\", layer=\"bg\", bmp=1, jpeg=1\n  fileop file=\"shot3\", layer=\"bg\"\n"
                        "  fileop file=\"shot4.BMP\", layer=\"bg\", bmp=1\n  done = 1\n"
                        "  fileop file=\"x\", layer=\"missing\"\n  end\n"))
        << p.error;
    ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/bg", 0, 1);
    ASSERT_NE(node, nullptr);
    Layer* layer = CreateLayerPayload(node);
    ASSERT_EQ(AllocLayerPixels(layer, 4, 3), 0);
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "101250");
    EXPECT_EQ(p.Int("done"), 1);
    // The first bytes of the file show the format really written, which the ending alone would
    // not: ff d8 opens a JPEG and BM a BMP.
    EXPECT_EQ(Read("shot.jpg").substr(0, 2), "\xff\xd8");
    EXPECT_EQ(Read("shot2.jpg").substr(0, 2), "\xff\xd8");  // JPEG wins over BMP
    // A PNG starts with the byte 0x89 followed by the letters PNG, hence the offset of 1. If the
    // file were missing, substr would throw on the empty string and the test would fail that way.
    EXPECT_EQ(Read("shot3.png").substr(1, 3), "PNG");
    EXPECT_EQ(Read("shot4.bmp").substr(0, 2), "BM");  // its own ending is kept (the name is lower-cased)
    EXPECT_FALSE(Exists("shot4.bmp.bmp"));
}

TEST_F(FileCommandTest, QueryExistenceSizeAndProgram) {
    // The three questions have an order: with exists, size and program all given, the answer is 1
    // for exists and not the size 5. A folder query on a file answers 0, and so does a data query
    // on a folder, including its size. Image and sound names are looked up with their endings
    // added, so "BG/Title" finds bg/title.png. Program without a data file gives an empty text, or
    // 0 in a number.
    struct Case {
        const char* args;
        const char* target;  // i, r or s
        std::string expected;
    } cases[] = {
        {"folder=\"Sub\", exists=1", "i", "1"},
        {"folder=\"sub/file.txt\", exists=1", "i", "0"},
        {"data=\"SUB/File.txt\", exists=1", "i", "1"},
        {"data=\"sub\", exists=1", "i", "0"},
        {"data=\"sub/file.txt\", size=1", "i", "5"},
        {"data=\"sub/file.txt\", size=1", "r", "5"},
        {"data=\"sub\", size=1", "i", "0"},
        {"image=\"BG/Title\", exists=1", "i", "1"},
        {"image=\"pic.png\", exists=1", "i", "0"},
        {"image=\"only\", exists=1", "i", "0"},  // only.qcg does not count
        {"sound=\"voice/a\", exists=1", "i", "1"},
        {"data=\"sub/file.txt\", exists=1, size=1, program=1", "i", "1"},
        {"folder=\"sub\", program=1", "s", ""},
        {"folder=\"sub\", program=1", "i", "0"},
        {"data=\"../outside.txt\", exists=1", "i", "0"},
        {"folder=\"..\", exists=1", "i", "0"},
    };
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        EXPECT_EQ(
            Run(std::string("var int i = -1\nvar real r = -1\nvar str s = \"keep\"\nSYSTEM_START:\n  filequery ") +
                    c.args + ", var=" + c.target + "\n  end\n",
                {{"sub/file.txt", "hello"}, {"bg/title.png", "p"}, {"only.qcg", "q"}, {"voice/a.wav", "w"}}),
            "")
            << c.args;
        const std::string t = c.target;
        if (t == "i") {
            EXPECT_EQ(std::to_string(p.Int("i")), c.expected) << c.args;
        }
        if (t == "r") {
            EXPECT_EQ(p.Real("r"), std::stod(c.expected)) << c.args;
        }
        if (t == "s") {
            EXPECT_EQ(p.Str("s"), c.expected) << c.args;
        }
    }
    // A yes-or-no answer into a text variable is error 101140.
    g_process.quitRequested = 0;
    // The variable's type is checked before anything is stored, so the text keeps its old value
    // beside the reported code.
    EXPECT_EQ(Run("var str s = \"keep\"\nSYSTEM_START:\n  filequery data=\"x\", exists=1, var=s\n  end\n"), "101140");
    EXPECT_EQ(p.Str("s"), "keep");
}

// A game folder holding links to a file and a folder outside it: every file command refuses
// to go through them, reading or writing, and the files outside stay as they were; a link that
// stays inside the game folder still works.
TEST_F(FileCommandTest, LinksLeadingOutOfTheGameFolderAreRefused) {
    const fs::path outside = fs::path(runtime) / "outside";
    // dir/empty has nothing in it, so a removal that reached it through the link would succeed and
    // show up in the snapshot.
    fs::create_directories(outside / "dir/empty");
    std::ofstream(outside / "secret.txt") << "s1,s2";
    std::ofstream(outside / "victim.sd") << "keep";
    std::ofstream(outside / "pic.png") << "orig";
    std::ofstream(outside / "dir/inner.sd") << "i1,i2";
    // Taken once, before any script runs, and compared after each case. Cases with an empty check
    // rely on this comparison alone to show that nothing outside was written or removed.
    const std::map<std::string, std::string> before = Snapshot(outside);
    // A refusal shows in three ways: fileop does nothing and reports nothing, csvread reports
    // 104060 and leaves its variable alone, and filequery stores 0 or an empty text. The checks
    // capture by reference, so p.folder is read when they run and names the folder of the case
    // just finished.
    struct Case {
        std::string line;
        std::string codes;
        std::function<void()> check;
    } cases[] = {
        {"fileop file=\"lf.txt\", dest=\"copied.txt\", copy=1", "", [&] { EXPECT_FALSE(Exists("copied.txt")); }},
        {"fileop file=\"ld/inner.sd\", dest=\"copied.txt\", copy=1", "", [&] { EXPECT_FALSE(Exists("copied.txt")); }},
        {"fileop file=\"src.txt\", dest=\"lf.txt\", copy=1", "",
         [&] { EXPECT_TRUE(fs::is_symlink(fs::path(p.folder) / "lf.txt")); }},
        {"fileop file=\"src.txt\", dest=\"ld/new.txt\", copy=1", "", [] {}},
        {"fileop file=\"lf\", delete=1", "", [&] { EXPECT_TRUE(fs::is_symlink(fs::path(p.folder) / "lf.sd")); }},
        {"fileop file=\"ld/inner\", delete=1", "", [] {}},
        {"fileop folder=\"ld/made/deeper\", mkdir=1", "", [] {}},
        {"fileop file=\"none\", delete=1, folder=\"ld/empty\"", "", [] {}},
        {"fileop file=\"pic\", layer=\"bg\"", "", [] {}},
        {"fileop file=\"ld/shot\", layer=\"bg\"", "", [] {}},
        {"fileop file=\"pic.png\", imagetable=1", "", [] { EXPECT_EQ(g_fileSources.memoryFileCounts[0], 0); }},
        {"csvread file=\"lf.txt\", store=1, var=t", "104060", [&] { EXPECT_EQ(p.Str("t", 0), "-"); }},
        {"csvread file=\"ld/inner.sd\", count=1, var=n", "104060", [&] { EXPECT_EQ(p.Int("n"), -1); }},
        {"filequery data=\"lf.txt\", exists=1, var=i", "", [&] { EXPECT_EQ(p.Int("i"), 0); }},
        {"filequery data=\"ld/inner.sd\", exists=1, var=i", "", [&] { EXPECT_EQ(p.Int("i"), 0); }},
        {"filequery folder=\"ld\", exists=1, var=i", "", [&] { EXPECT_EQ(p.Int("i"), 0); }},
        {"filequery folder=\"ld/empty\", exists=1, var=i", "", [&] { EXPECT_EQ(p.Int("i"), 0); }},
        {"filequery data=\"lf.txt\", size=1, var=i", "", [&] { EXPECT_EQ(p.Int("i"), 0); }},
        {"filequery data=\"lf.txt\", program=1, var=s", "", [&] { EXPECT_EQ(p.Str("s"), ""); }},
        // The same operations through a link that stays inside work.
        {"csvread file=\"inside.txt\", count=1, var=n", "", [&] { EXPECT_EQ(p.Int("n"), 2); }},
        {"filequery data=\"inside.txt\", exists=1, var=i", "", [&] { EXPECT_EQ(p.Int("i"), 1); }},
        {"fileop file=\"inside.txt\", dest=\"copied.txt\", copy=1", "", [&] { EXPECT_EQ(Read("copied.txt"), "a,b"); }},
        {"filequery data=\"inside.txt\", program=1, var=s", "", [&] { EXPECT_NE(p.Str("s"), ""); }},
    };
    for (const Case& c : cases) {
        ResetProcessFlags();
        // A file held in memory is found before the one on disk, so an entry left by an earlier
        // case could answer in place of the link under test.
        ResetFileSources();
        const std::string codes = RunPrepared(
            "var int i = -1\nvar int n = -1\nvar str t[2] = \"-\"\nvar str s = \"keep\"\nSYSTEM_START:\n  " + c.line +
                "\n  end\n",
            [&] {
                // The links are made anew for each case because every build has its own folder.
                // The names lf.sd and pic.png are those the commands arrive at after adding an
                // ending to "lf" and "pic". The target of inside.txt is relative, so it resolves
                // from the link's own folder and stays within the game.
                Put("src.txt", "a,b");
                fs::create_symlink(outside / "secret.txt", fs::path(p.folder) / "lf.txt");
                fs::create_symlink(outside / "victim.sd", fs::path(p.folder) / "lf.sd");
                fs::create_symlink(outside / "pic.png", fs::path(p.folder) / "pic.png");
                fs::create_symlink(outside / "dir", fs::path(p.folder) / "ld");
                fs::create_symlink("src.txt", fs::path(p.folder) / "inside.txt");
            });
        EXPECT_EQ(codes, c.codes) << c.line;
        c.check();
        EXPECT_EQ(Snapshot(outside), before) << c.line;
    }
}

// The folders the engine names to scripts (system variables 97 to 100) are open to every file
// operation, reached by the full names scripts build from those variables; names that climb
// out of them or only look like them are refused.
TEST_F(FileCommandTest, TheUserFoldersScriptsAreGivenAreAllowed) {
    // The test overwrites these globals and puts them back in its last lines. Its checks are
    // EXPECT and not ASSERT, so that a failed one does not return early and leave the changed
    // folders to later tests.
    const GamePaths savedPaths = g_paths;
    const std::string savedSaveFolder = g_userSettings.saveFolder;
    const SystemVariableHooks savedHooks = g_systemVariableHooks;
    // The letter case shows that names, which the command lower-cases, still find the folders.
    const fs::path base = fs::path(runtime) / "User";
    // Project and save end in a slash, data and documents do not. The script appends "/sub" to
    // each of them, so both "Project//sub" and "Data/sub" have to work.
    const std::string project = (base / "Project").string() + "/", save = (base / "Save").string() + "/";
    const std::string data = (base / "Data").string(), documents = (base / "Documents").string();
    // A folder the system names in UTF-8 reaches scripts as those bytes, and names built on it work.
    const std::string japanese = (base / "\xe6\x96\x87\xe6\x9b\xb8").string();
    for (const std::string& folder : {project, save, data, documents, japanese}) fs::create_directories(folder);
    std::snprintf(g_paths.projectFolder, sizeof g_paths.projectFolder, "%s", project.c_str());
    std::snprintf(g_paths.appDataFolder, sizeof g_paths.appDataFolder, "%s", data.c_str());
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", save.c_str());
    // One script serves every folder, with root bound to a different system variable each time.
    // The order matters: the folder has to exist before the copy into it, and the copy before the
    // copy back and the two queries. For the data folder, root + "-evil" is Data-evil, which
    // shares the beginning of an allowed name but is a different folder, and "/../escaped/" lands
    // beside it.
    const std::string script =
        "var int here = -1\nvar int made = -1\nvar int file = -1\nvar int size = -1\n"
        "SYSTEM_START:\n"
        "  filequery folder=root, exists=1, var=here\n"
        "  fileop folder=root + \"/sub/deeper/\", mkdir=1\n"
        "  filequery folder=root + \"/sub/deeper\", exists=1, var=made\n"
        "  fileop file=\"src.csv\", dest=root + \"/sub/copy.csv\", copy=1\n"
        "  fileop file=root + \"/sub/copy.csv\", dest=\"back.csv\", copy=1\n"
        "  filequery data=root + \"/sub/copy.csv\", exists=1, var=file\n"
        "  filequery data=root + \"/sub/copy.csv\", size=1, var=size\n"
        "  fileop file=root + \"/sub/old\", delete=1, folder=root + \"/sub/gone\"\n"
        "  fileop folder=root + \"/../escaped/\", mkdir=1\n"
        "  fileop folder=root + \"-evil/made/\", mkdir=1\n"
        "  fileop file=\"src.csv\", dest=root + \"/../copied.csv\", copy=1\n"
        "  fileop file=\"save/legacy\", delete=1\n"
        "  fileop file=\"bare\", delete=1\n"
        "  fileop file=root + \"/sub/shot\", layer=\"bg\"\n"
        "  end\n";
    // Number 100 appears twice, first with a plain folder name and then with the one outside
    // ASCII; the documents path is set anew for each of these two passes.
    struct Case {
        int number;
        std::string folder;
    } cases[] = {{97, project}, {98, save}, {99, data}, {100, documents}, {100, japanese}};
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        if (c.number == 100) std::snprintf(g_paths.documentsFolder, sizeof g_paths.documentsFolder, "%s", c.folder.c_str());
        // Clears sub, so that what the checks find there was made during this pass.
        fs::remove_all(fs::path(c.folder) / "sub");
        const std::string codes = RunPrepared("sys str root " + std::to_string(c.number) + "\n" + script, [&] {
            // This has to happen before the run, since the script reads root through these hooks.
            UseEngineSystemVariables();
            // Relative names lie in the project folder, which here (as in developer mode) is
            // not the game folder.
            std::ofstream(fs::path(project) / "src.csv") << "a,b";
            // The folder to be removed and the save file to be deleted must exist beforehand;
            // otherwise their absence afterwards would prove nothing.
            fs::create_directories(fs::path(c.folder) / "sub/gone");
            std::ofstream(fs::path(c.folder) / "sub/old.sd") << "old";
            // Save files that scripts written for the game's own save folder name.
            std::ofstream(fs::path(save) / "legacy.sd") << "legacy";
            std::ofstream(fs::path(save) / "bare.sd") << "bare";
        });
        EXPECT_EQ(codes, "") << c.number;
        const fs::path sub = fs::path(c.folder) / "sub";
        EXPECT_EQ(p.Int("here"), 1) << c.number;
        EXPECT_EQ(p.Int("made"), 1) << c.number;
        EXPECT_TRUE(fs::is_directory(sub / "deeper")) << c.number;
        // Read looks below p.folder, but these files lie in the user's folders, so they are opened
        // by their full paths.
        std::ifstream copied(sub / "copy.csv", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "a,b") << c.number;
        std::ifstream back(fs::path(project) / "back.csv", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "a,b") << c.number;
        // The relative name back.csv belongs to the project folder, so no copy of it may turn up
        // in the game folder.
        EXPECT_FALSE(fs::exists(fs::path(p.folder) / "back.csv")) << c.number;
        EXPECT_EQ(p.Int("file"), 1) << c.number;
        EXPECT_EQ(p.Int("size"), 3) << c.number;
        EXPECT_FALSE(fs::exists(sub / "old.sd")) << c.number;
        EXPECT_FALSE(fs::exists(sub / "gone")) << c.number;
        // Both spellings lead to the user's save folder: "save/legacy" with the folder's short
        // name in front, and "bare" with no folder at all.
        EXPECT_FALSE(fs::exists(fs::path(save) / "legacy.sd")) << c.number;
        EXPECT_FALSE(fs::exists(fs::path(save) / "bare.sd")) << c.number;
        std::ifstream shot(sub / "shot.png", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shot), {}).substr(1, 3), "PNG") << c.number;
        // Nothing climbed out: beside the four folders there is nothing, in any letter case.
        std::vector<std::string> beside;
        for (auto& e : fs::directory_iterator(base)) beside.push_back(e.path().filename().string());
        // A directory listing comes in no fixed order. After sorting, the name that begins with
        // the byte e6 is last, because strings compare their bytes as unsigned and so place it
        // after the ASCII letters.
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"Data", "Documents", "Project", "Save", "\xe6\x96\x87\xe6\x9b\xb8"}))
            << c.number;
    }
    g_systemVariableHooks = savedHooks;
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", savedSaveFolder.c_str());
    g_paths = savedPaths;
}

// The folder-existence query on the save folder that system variable 98 names answers truly,
// for the game folder's own save folder and for one elsewhere.
TEST_F(FileCommandTest, TheSaveFolderExistenceQueryAnswersTruly) {
    const std::string savedSaveFolder = g_userSettings.saveFolder;
    const SystemVariableHooks savedHooks = g_systemVariableHooks;
    const std::string elsewhere = runtime + "/MySoftware_SaveData/MyGame/save/";
    // Each folder is tried both present and absent, so an answer that was always 1 or always 0
    // would fail. The relative "save/" means the one in the game folder; the other is a full path
    // with capitals in it.
    struct Case {
        std::string folder;
        bool create;
        int64_t answer;
    } cases[] = {{"save/", true, 1}, {"save/", false, 0}, {elsewhere, true, 1}, {elsewhere, false, 0}};
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", c.folder.c_str());
        // This folder lies outside the game folder and outlives the pass, so it is removed first;
        // otherwise the last case would still find what the third one created.
        fs::remove_all(elsewhere);
        const std::string codes = RunPrepared(
            "sys str savedir 98\nvar int i = -1\nSYSTEM_START:\n  filequery folder=savedir, exists=1, var=i\n  end\n",
            [&] {
                UseEngineSystemVariables();
                if (c.create) fs::create_directories(c.folder[0] == '/' ? fs::path(c.folder) : fs::path(p.folder) / c.folder);
            });
        EXPECT_EQ(codes, "") << c.folder;
        EXPECT_EQ(p.Int("i"), c.answer) << c.folder << " created " << c.create;
    }
    g_systemVariableHooks = savedHooks;
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", savedSaveFolder.c_str());
}

// A kernel without openat2: the same refusals hold through the realpath check. A child process
// whose seccomp filter answers openat2 with ENOSYS, as such a kernel does, runs the operations;
// its exit status carries one bit per failed check.
TEST(FileOpsWithoutOpenat2, LinksLeadingOutAreStillRefused) {
#if defined(__x86_64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t ARCH = AUDIT_ARCH_AARCH64;
#else
    constexpr uint32_t ARCH = 0;
    // GTEST_FAIL returns from the test, so the 0 above is not put to use in a filter.
    GTEST_FAIL() << "no seccomp architecture code for this machine";
#endif
    // The process number keeps test processes running at the same time apart, and the removal
    // clears what an earlier process with the same number may have left.
    const fs::path base = fs::path(QUAVEN_TEST_TMP) / ("no-openat2-" + std::to_string(getpid()));
    fs::remove_all(base);
    const fs::path game = base / "game", outside = base / "outside";
    fs::create_directories(game);
    fs::create_directories(outside / "dir");
    std::ofstream(game / "src.txt") << "abc";
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_symlink(outside / "secret.txt", game / "out.txt");
    fs::create_symlink(outside / "dir", game / "ld");
    fs::create_symlink("src.txt", game / "in.txt");
    const FileRoots roots = {game.string() + "/"};
    // A seccomp filter cannot be taken off again, so it is installed in a child; in the test
    // process itself it would stay in force for all tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Jump offsets count the instructions to skip. A matching architecture skips the first
        // ALLOW; any other is let through, because system call numbers differ between
        // architectures. Then openat2 falls through to the instruction that returns ENOSYS, and
        // every other call skips that one and is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
        // An unprivileged process may install a filter only after setting no_new_privs, so the
        // order of the two calls counts. _exit ends the child without the parent's exit handlers
        // and without flushing copied output buffers a second time.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(255);
        // An exit status has 8 bits and the checks use all of them, 1 to 128; a further check
        // would need another way to report. The 255 for a failed set-up looks the same as all
        // eight failing.
        int failed = 0;
        open_how how{};
        // Confirms that the filter works; without this the checks below could pass by way of
        // openat2 and say nothing about the other path. errno is looked at only once the call has
        // failed.
        if (syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != ENOSYS) failed |= 1;
        RootedPath path;
        if (ResolveRootedPath(roots, "out.txt", &path) != ROOTED_REFUSED) failed |= 2;
        std::vector<uint8_t> bytes;
        // The capitals show that matching without regard to case also works on this path, here
        // through a link that stays inside.
        if (!ReadRootedFile(roots, "IN.TXT", &bytes) || std::string(bytes.begin(), bytes.end()) != "abc") failed |= 4;
        if (ReadRootedFile(roots, "out.txt", &bytes)) failed |= 8;
        // Checks both the returned result and the disk, so a call that reports failure after
        // having written still sets the bit. The next two checks do the same.
        if (CopyRootedFile(roots, "src.txt", "ld\\x.txt") || fs::exists(outside / "dir/x.txt")) failed |= 16;
        if (DeleteRootedFile(roots, "out.txt") || !fs::exists(outside / "secret.txt")) failed |= 32;
        if (CreateRootedFolders(roots, "ld\\made\\") || fs::exists(outside / "dir/made")) failed |= 64;
        if (!CopyRootedFile(roots, "in.txt", "copy.txt") || !fs::exists(game / "copy.txt")) failed |= 128;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so the test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    // The number adds up the failed checks: 12, for example, is 4 + 8, meaning that the read
    // through the inner link failed and the read through the outer one succeeded.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
    fs::remove_all(base);
}

// A folder entry takes 255 bytes; a copy's name close to that is copied like any other.
TEST_F(FileCommandTest, ACopyWithANameNearTheFolderEntryLimitIsMade) {
    // 246 + 4 makes 250 bytes, which leaves 5 below the limit. A temporary name formed by adding
    // more than 5 bytes to the target's name would be too long for the file system, and the copy
    // would fail.
    const std::string name = std::string(246, 'c') + ".txt";
    ASSERT_EQ(name.size(), 250u);
    EXPECT_EQ(Run("SYSTEM_START:\n  fileop file=\"src.txt\", dest=\"a/" + name + "\", copy=1\n  end\n",
                  {{"src.txt", "long name"}, {"a/keep.txt", "k"}}),
              "");
    EXPECT_EQ(Read("a/" + name), "long name");
    std::vector<std::string> left;
    // Lists the whole folder, so a temporary file left under any name would show up as a third
    // entry.
    for (auto& e : fs::directory_iterator(fs::path(p.folder) / "a")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{name, "keep.txt"}));
}

}  // namespace
