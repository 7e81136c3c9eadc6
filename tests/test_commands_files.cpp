// The CSV reader, the file operation command and the file query in a temporary game folder,
// including names that try to leave it.
#include "tests/test_commands_fixture.h"

#include <fstream>

#include "files/file_location.h"
#include "files/file_sources.h"
#include "image/layer.h"

namespace {

namespace fs = std::filesystem;

// Runs scripts against files in the test's game folder. The memory file tables are global and are
// searched before the disk, so they are emptied on both sides of each test; an entry left behind
// could answer for a file that another test never wrote.
struct FileCommandTest : CommandTest {
    void SetUp() override {
        CommandTest::SetUp();
        for (int t = 0; t < MEMORY_FILE_TABLE_COUNT; ++t) {
            for (auto& e : g_memoryFiles[t]) e = MemoryFileEntry{};
            g_memoryFileCounts[t] = 0;
        }
    }
    void TearDown() override {
        for (int t = 0; t < MEMORY_FILE_TABLE_COUNT; ++t) {
            for (auto& e : g_memoryFiles[t]) e = MemoryFileEntry{};
            g_memoryFileCounts[t] = 0;
        }
        CommandTest::TearDown();
    }
    // Parent folders are made as needed and an existing file is replaced. The name is used exactly
    // as given, so differences in case between it and a script are resolved by the engine, not
    // here.
    void Put(const std::string& relative, const std::string& bytes) {
        fs::path path = fs::path(p.folder) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    bool Exists(const std::string& relative) { return fs::exists(fs::path(p.folder) / relative); }
    // A missing file reads as an empty string, so a comparison with expected contents fails
    // without a separate existence check.
    std::string Read(const std::string& relative) {
        std::ifstream in(fs::path(p.folder) / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Builds source, puts the files, runs; the codes reported.
    std::string Run(const std::string& source, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // The returned text equals neither the empty string nor an error code, so the caller's
        // comparison fails as well.
        if (!p.Build(source)) {
            ADD_FAILURE() << p.error;
            return "build failed";
        }
        // The files are written after the build and before the script runs, so its first command
        // already finds them.
        for (const auto& f : files) Put(f.first, f.second);
        return ReportedCodes([&] { p.Run(20); });
    }
};

TEST_F(FileCommandTest, CsvStoreAndCount) {
    // fields are the values expected from element 0 on, and count is what count=1 reports. A line
    // end at the end of the file adds one empty field, so a,b and c,d give 5 with it and 4
    // without. A first line holding a single field is left out when more lines follow, even if its
    // quotes span a line break. Quotes are kept and protect commas, leading blanks go and trailing
    // ones stay, and a 0x5C byte inside a two-byte character comes through unchanged.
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
        g_quitRequested = 0;
        // The target is written as t[3], yet the values are expected from t[0]: the index does not
        // move the start. The two spellings of the path, differing in case and slash, must both
        // find data/table.csv.
        EXPECT_EQ(Run("var str t[8] = \"-\"\nvar int n\nSYSTEM_START:\n  csvread file=\"Data/Table.CSV\", store=1, "
                      "var=t[3]\n  csvread file=\"data\\\\table.csv\", count=1, var=n\n  end\n",
                      {{"data/table.csv", c.bytes}}),
                  "")
            << c.bytes;
        // All eight elements are checked, so those past the last field must still hold the dash
        // they started with.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(p.Str("t", int32_t(i)), i < c.fields.size() ? c.fields[i] : "-") << c.bytes << " field " << i;
        EXPECT_EQ(p.Int("n"), c.count) << c.bytes;
    }
}

TEST_F(FileCommandTest, CsvLongFieldIsCutAndMissingFileIsReported) {
    const std::string big(5000, 'x');
    EXPECT_EQ(Run("var str t[3]\nSYSTEM_START:\n  csvread file=\"big.csv\", store=1, var=t\n  end\n",
                  {{"big.csv", big + ",y\r\n"}}),
              "");
    // The field is cut to CSV_FIELD_MAX, but the rest of it is still read up to the comma.
    // Otherwise the leftover x characters would land in element 1 instead of y.
    EXPECT_EQ(p.Str("t", 0).size(), CSV_FIELD_MAX);
    EXPECT_EQ(p.Str("t", 1), "y");
    g_quitRequested = 0;
    g_fatalErrorReported = 0;
    EXPECT_EQ(Run("var str t[3]\nSYSTEM_START:\n  csvread file=\"none.csv\", store=1, var=t\n  end\n"), "104060");
    g_quitRequested = 0;
    g_fatalErrorReported = 0;
    // A name that leads out of the game folder gives the same code as a missing file.
    EXPECT_EQ(Run("var str t[3]\nSYSTEM_START:\n  csvread file=\"../outside.csv\", store=1, var=t\n  end\n"),
              "104060");
}

TEST_F(FileCommandTest, FoldersCopiesAndSaveFiles) {
    EXPECT_EQ(Run("SYSTEM_START:\n  fileop folder=\"a/b/c\", mkdir=1\n"
                  "  fileop file=\"Src.TXT\", dest=\"a/b/copy.txt\", copy=1\n"
                  "  fileop file=\"save/data01\", delete=1\n"
                  "  fileop file=\"save/data02.SD\", delete=1\n"
                  "  fileop file=\"save/notes.txt\", delete=1\n  end\n",
                  {{"src.txt", "hello"}, {"save/data01.sd", "1"}, {"save/data02.SD", "2"}, {"save/notes.txt", "n"}}),
              "");
    // Deleting takes names with or without the save ending: data01 finds data01.sd, and data02.SD
    // is matched as it stands. The refused notes.txt reports no error.
    EXPECT_TRUE(fs::is_directory(fs::path(p.folder) / "a/b/c"));
    EXPECT_EQ(Read("a/b/copy.txt"), "hello");
    EXPECT_FALSE(Exists("save/data01.sd"));
    EXPECT_FALSE(Exists("save/data02.SD"));
    EXPECT_TRUE(Exists("save/notes.txt"));  // only save files are deleted
    EXPECT_TRUE(Exists("save/notes.txt.sd") == false);
    // Copying over an existing file replaces it whole and leaves no temporary file behind.
    g_quitRequested = 0;
    Put("a/b/copy.txt", "old contents that are longer");
    EXPECT_EQ(
        ReportedCodes([&] {
            // This assertion leaves only the lambda, so after a failed build the checks below
            // still run and fail on the old contents.
            ASSERT_TRUE(p.Build("SYSTEM_START:\n  fileop file=\"src.txt\", dest=\"A/B/COPY.txt\", copy=1\n  end\n"));
            Put("src.txt", "new");
            // The old text is longer than the new on purpose: writing over it without shortening
            // the file would leave "new contents that are longer".
            Put("a/b/copy.txt", "old contents that are longer");
            p.Run(5);
        }),
        "");
    EXPECT_EQ(Read("a/b/copy.txt"), "new");
    // The subfolder c may stand beside the copy, so only regular files are counted.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(fs::path(p.folder) / "a/b")) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u);
}

TEST_F(FileCommandTest, NamesNeverLeaveTheGameFolder) {
    // The folder is a sibling of the game folder, so a name starting with ../ really would reach
    // it, and the process id keeps parallel runs apart.
    const fs::path outside = fs::path(p.folder).parent_path() / ("outside-" + std::to_string(getpid()));
    fs::remove_all(outside);
    fs::create_directories(outside);
    // The name ends in .sd, so the delete lines would hit it if their paths were followed. It has
    // to survive for the test to mean anything.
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
        g_quitRequested = 0;
        // The refusals are silent, so the reported codes cannot prove them; the checks after the
        // loop look at the disk. src.txt exists in each run, so a copy to the outside cannot fail
        // merely for lack of a source.
        EXPECT_EQ(Run("SYSTEM_START:\n  " + c.line + "\n  end\n", {{"src.txt", "s"}}), "") << c.line;
    }
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(outside / "made2"));
    EXPECT_FALSE(fs::exists(outside / "copied.txt"));
    EXPECT_FALSE(fs::exists(outside / "copied2.txt"));
    EXPECT_FALSE(Exists("x.txt"));
    EXPECT_TRUE(fs::exists(outside / "victim.sd"));
    // The folder lies outside the game folder, so the test removes it itself.
    fs::remove_all(outside);
}

TEST_F(FileCommandTest, PreloadKeepsOneEntryAndDropsTheOldest) {
    ASSERT_TRUE(
        p.Build("SYSTEM_START:\n  fileop file=\"Pic/A.png\", imagetable=1\n"
                "  fileop file=\"pic/b.png\", imagetable=1\n  fileop file=\"pic/a.png\", imagetable=1\n"
                "  fileop file=\"voice/v.wav\", soundtable=4\n  fileop file=\"none.png\", imagetable=2\n  end\n"))
        << p.error;
    Put("pic/a.png", "AAAA");
    Put("pic/b.png", "BB");
    Put("voice/v.wav", "RIFF");
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "");
    // Scripts number the tables from 1 and the arrays from 0, so imagetable=1 fills index 0 and
    // soundtable=4 index 3. Names are stored in lower case with backslashes. Loading a, b and a
    // again leaves b, a.
    ASSERT_EQ(g_memoryFileCounts[0], 2);
    EXPECT_EQ(g_memoryFiles[0][0].name, "pic\\b.png");
    EXPECT_EQ(g_memoryFiles[0][1].name, "pic\\a.png");  // preloaded again: moved to the end
    EXPECT_EQ(g_memoryFiles[0][1].size, 4);
    EXPECT_EQ(g_memoryFiles[0][1].fileType, FILE_TYPE_PNG);
    // The missing none.png adds no entry to its table and, as checked above, reports nothing.
    EXPECT_EQ(g_memoryFileCounts[1], 0);
    ASSERT_EQ(g_memoryFileCounts[3], 1);
    EXPECT_EQ(g_memoryFiles[3][0].name, "voice\\v.wav");
    // The memory copy is found first, even after the disk file is gone.
    fs::remove(fs::path(p.folder) / "pic/a.png");
    EXPECT_EQ(DataFileExists("pic\\a.png"), 1);
    // A full table drops its oldest entry.
    for (int i = 0; i < MEMORY_FILE_TABLE_SLOTS; ++i) {
        Put("many/" + std::to_string(i) + ".png", "x");
        ASSERT_EQ(PreloadFileToCache(2, ("many\\" + std::to_string(i) + ".png").c_str(), RESOURCE_IMAGE), 0);
    }
    EXPECT_EQ(g_memoryFileCounts[2], MEMORY_FILE_TABLE_SLOTS);
    Put("many/last.png", "x");
    EXPECT_EQ(PreloadFileToCache(2, "many\\last.png", RESOURCE_IMAGE), 0);
    EXPECT_EQ(g_memoryFileCounts[2], MEMORY_FILE_TABLE_SLOTS);
    // The table was full with 0.png to the last slot. One more file pushes out 0.png, so 1.png
    // moves to the front and the count stays the same.
    EXPECT_EQ(g_memoryFiles[2][0].name, "many\\1.png");
    EXPECT_EQ(g_memoryFiles[2][MEMORY_FILE_TABLE_SLOTS - 1].name, "many\\last.png");
    EXPECT_EQ(PreloadFileToCache(7, "many\\last.png", RESOURCE_IMAGE), -1);  // no such table
}

TEST_F(FileCommandTest, SavesALayerImageInTheChosenFormat) {
    RegisterLayerTreePayload();
    ASSERT_TRUE(p.Build("var int done\nSYSTEM_START:\n  fileop file=\"shot\", layer=\"bg\", jpeg=1, quality=150\n"
                        "  fileop file=\"shot2\", layer=\"bg\", bmp=1, jpeg=1\n  fileop file=\"shot3\", layer=\"bg\"\n"
                        "  fileop file=\"shot4.BMP\", layer=\"bg\", bmp=1\n  done = 1\n"
                        "  fileop file=\"x\", layer=\"missing\"\n  end\n"))
        << p.error;
    // The layer is made after the build and before the run, in time for the commands that look it
    // up by name.
    ObjectNode* node = CreateObjectNode(g_trees.layerRoot, "W0/bg", 0, 1);
    ASSERT_NE(node, nullptr);
    Layer* layer = CreateLayerPayload(node);
    ASSERT_EQ(AllocLayerPixels(layer, 4, 3), 0);
    // The only error comes from the last command, whose layer does not exist. done is set just
    // before it, which shows that the four saves ran through, including the one with quality 150.
    EXPECT_EQ(ReportedCodes([&] { p.Run(5); }), "101250");
    EXPECT_EQ(p.Int("done"), 1);
    // The first bytes show the real format, not just the ending: FF D8 starts a JPEG and BM a
    // bitmap, while PNG follows one other byte. With no format chosen, the image is saved as PNG.
    EXPECT_EQ(Read("shot.jpg").substr(0, 2), "\xff\xd8");
    EXPECT_EQ(Read("shot2.jpg").substr(0, 2), "\xff\xd8");  // JPEG wins over BMP
    EXPECT_EQ(Read("shot3.png").substr(1, 3), "PNG");
    EXPECT_EQ(Read("shot4.bmp").substr(0, 2), "BM");  // its own ending is kept (the name is lower-cased)
    EXPECT_FALSE(Exists("shot4.bmp.bmp"));
}

TEST_F(FileCommandTest, QueryExistenceSizeAndProgram) {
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
    // The variables start at -1 and "keep", so an answer of 0 or an empty text can be told from no
    // answer. When several questions are asked at once, existence wins: the row with all three
    // gives 1, not the size 5.
    for (const Case& c : cases) {
        g_quitRequested = 0;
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
    g_quitRequested = 0;
    EXPECT_EQ(Run("var str s = \"keep\"\nSYSTEM_START:\n  filequery data=\"x\", exists=1, var=s\n  end\n"), "101140");
    EXPECT_EQ(p.Str("s"), "keep");
}

// A folder entry takes 255 bytes; a copy's name close to that is copied like any other.
TEST_F(FileCommandTest, ACopyWithANameNearTheFolderEntryLimitIsMade) {
    // 246 + 4 is 250 bytes, 5 below the limit. A temporary name made by adding more than that to
    // the target's name could not be created, and the copy would fail.
    const std::string name = std::string(246, 'c') + ".txt";
    ASSERT_EQ(name.size(), 250u);
    EXPECT_EQ(Run("SYSTEM_START:\n  fileop file=\"src.txt\", dest=\"a/" + name + "\", copy=1\n  end\n",
                  {{"src.txt", "long name"}, {"a/keep.txt", "k"}}),
              "");
    EXPECT_EQ(Read("a/" + name), "long name");
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(fs::path(p.folder) / "a")) left.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before comparing. Exactly
    // two names also means that no temporary file stayed behind.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{name, "keep.txt"}));
}

}  // namespace
