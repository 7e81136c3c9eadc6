// The four file sources in their order, the disk source's case-insensitive lookup inside the
// game folder, the readers, and resource-name resolution with default extensions.
#include "tests/test_files_util.h"

#include "base/sjis.h"
#include "platform/file_names.h"

namespace {

using files_test::FilesTest;
using files_test::Qpack;
using files_test::WriteBytes;
using files_test::WriteText;

using LocationTest = FilesTest;

// Adds an entry straight to a memory table. The old count is the new entry's slot, and the file
// type is stored as given, not derived from the name, so a test can choose it freely.
void PutMemoryFile(int table, const char* name, const std::string& text, int type) {
    int32_t slot = g_fileSources.memoryFileCounts[table]++;
    g_fileSources.memoryFiles[table][slot].name = name;
    g_fileSources.memoryFiles[table][slot].data.assign(text.begin(), text.end());
    g_fileSources.memoryFiles[table][slot].size = int32_t(text.size());
    g_fileSources.memoryFiles[table][slot].fileType = type;
}

// Builds the block a compiler hands over. Each record is a 32-bit name length that includes the
// terminator, the name, its zero byte, a 32-bit data size and the data. For "a.qbn" with "AAA"
// that is 4 + 6 + 4 + 3 = 17 bytes.
std::vector<uint8_t> CompilerBlock(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<uint8_t> block;
    uint8_t b[4];
    for (const auto& [name, data] : files) {
        PutU32LE(b, uint32_t(name.size() + 1));
        block.insert(block.end(), b, b + 4);
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
        PutU32LE(b, uint32_t(data.size()));
        block.insert(block.end(), b, b + 4);
        block.insert(block.end(), data.begin(), data.end());
    }
    return block;
}

// One name is placed in all four sources with different text. Each round checks which source
// answers and then removes it, so the order of the steps table is the order of the search.
TEST_F(LocationTest, SourcesAreAskedInTheirOrderInFolderMode) {
    WriteText(root + "/src/bg/a.png", "from-pack");
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + game + "data.qpf'"));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    WriteText(game + "bg/a.png", "from-disk");
    auto block = CompilerBlock({{"bg\\a.png", "from-compiler"}});
    ASSERT_EQ(LoadCompilerFileList(block.data(), block.size(), 1), 1);
    // The stored name differs in case from the one asked for, so this also checks that the memory
    // table ignores case.
    PutMemoryFile(2, "BG\\A.PNG", "from-memory", FILE_TYPE_PNG);

    // The compiler list is the one source here that reports no file type, although the name ends
    // in .png; the other entries expect PNG.
    struct Step { int source; const char* text; int type; } steps[] = {
        {FILE_SOURCE_MEMORY_TABLE, "from-memory", FILE_TYPE_PNG},
        {FILE_SOURCE_COMPILER_LIST, "from-compiler", FILE_TYPE_NONE},
        {FILE_SOURCE_DISK, "from-disk", FILE_TYPE_PNG},
        {FILE_SOURCE_PACK, "from-pack", FILE_TYPE_PNG},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        FileLocation location;
        EXPECT_EQ(LocateFile(&location, "bg\\a.png", 1), step.source);
        EXPECT_EQ(location.source, step.source);
        EXPECT_EQ(location.fileType, step.type);
        // The location filled in by LocateFile is passed on, so the text read must come from the
        // source just reported.
        ASSERT_EQ(ReadFileByName(&location, "bg\\a.png", 1, 0), 0);
        EXPECT_EQ(files_test::AsText(location.data), step.text);
        // Take the source away so the next one answers.
        if (step.source == FILE_SOURCE_MEMORY_TABLE) g_fileSources.memoryFileCounts[2] = 0;
        if (step.source == FILE_SOURCE_COMPILER_LIST) ClearCompilerFileList();
        if (step.source == FILE_SOURCE_DISK) std::filesystem::remove(game + "bg/a.png");
    }
    EXPECT_EQ(Report(), "");
}

// The sources read the folder they are opened over and nothing else: opening them over another
// game's folder turns both the disk and the packs to that game.
TEST_F(LocationTest, SourcesReadTheFolderTheyAreOpenedOver) {
    const std::string other = root + "/other/";
    int n = 0;
    // Both folders get files of the same names, whose text includes the folder. A read that went
    // to the wrong game would therefore show in the text, not merely in a return code.
    for (const std::string& folder : {game, other}) {
        const std::string source = root + "/src" + std::to_string(++n);
        WriteText(folder + "loose.txt", "loose in " + folder);
        WriteText(source + "/packed.txt", "packed in " + folder);
        ASSERT_TRUE(Qpack("pack '" + source + "' '" + folder + "data.qpf'"));
    }
    // Returning to the first folder after visiting the second shows that each opening replaces the
    // disk folder and the pack index completely, in both directions.
    for (const std::string& folder : {other, game, other}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(OpenFileSources(folder, AppendedPack{}), 0);
        EXPECT_EQ(g_diskSource.gameFolder, folder);
        EXPECT_EQ(g_packIndex.gameFolder, folder);
        std::string text;
        EXPECT_EQ(Read("loose.txt", &text), 0);
        EXPECT_EQ(text, "loose in " + folder);
        FileLocation location;
        EXPECT_EQ(LocateFile(&location, "packed.txt", 0), FILE_SOURCE_PACK);
        EXPECT_EQ(Read("packed.txt", &text), 0);
        EXPECT_EQ(text, "packed in " + folder);
    }
    EXPECT_EQ(Report(), "");
}

// With appended packs the order turns round: the pack answers before the disk, whereas in folder
// mode the disk hides the pack. Names the pack lacks still fall through to the disk.
TEST_F(LocationTest, AppendedPacksComeBeforeTheDisk) {
    // An "executable" that is nothing but a pack stands in for one with a pack appended.
    WriteText(root + "/src/bg/a.png", "from-pack");
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + root + "/exe'"));
    AppendedPack appended;
    // Only the path and the flag are set. The file is a pack from its first byte, so the offsets
    // can stay as constructed.
    appended.exePath = root + "/exe";
    appended.packsAppended = 1;
    ASSERT_EQ(OpenFileSources(game, appended), 0);
    WriteText(game + "bg/a.png", "from-disk");
    WriteText(game + "only-disk.txt", "disk");
    std::string text;
    EXPECT_EQ(Read("bg\\a.png", &text), 0);
    EXPECT_EQ(text, "from-pack");
    EXPECT_EQ(Read("only-disk.txt", &text), 0);
    EXPECT_EQ(text, "disk");
}

// A missing file gives -1, a report naming the file as it was asked for, and a request to quit.
TEST_F(LocationTest, MissingFileIsReportedWithItsName) {
    std::string text;
    EXPECT_EQ(Read("nothing\\here.txt", &text), -1);
    EXPECT_EQ(Report(), ExpectedReport(104060, "nothing\\here.txt"));
    EXPECT_EQ(QuitRequested(), 1);
    // The earlier report has to be cleared first, or the check that the quiet read reports nothing
    // would see the old text.
    ClearReports();
    FileLocation location;
    EXPECT_EQ(ReadFileByName(&location, "nothing\\here.txt", 0, 1), -1);
    EXPECT_EQ(Report(), "");  // asked not to report
    // A source number that no reader handles gives -2, which keeps a bad location apart from the
    // -1 of a missing file.
    location.source = 7;
    EXPECT_EQ(ReadFileByName(&location, "x", 1, 0), -2);
}

TEST_F(LocationTest, DiskLookupIgnoresCaseAndFindsFilesOnly) {
    WriteText(game + "Data/BG/Title.PNG", "title");
    std::filesystem::create_directories(game + "folder.png");
    WriteBytes(game + "empty.bin", {});
    std::string text;
    // The variants mix letter case, both separators and a "." component; all must reach the one
    // file stored as Data/BG/Title.PNG.
    for (const char* name : {"data\\bg\\title.png", "DATA\\Bg\\TITLE.png", "data/bg/title.png", "data\\.\\bg\\title.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Read(name, &text), 0);
        EXPECT_EQ(text, "title");
    }
    FileLocation location;
    EXPECT_EQ(LocateFile(&location, "folder.png", 1), 0);  // a directory is not a file
    EXPECT_EQ(location.source, FILE_SOURCE_NONE);
    // The location still says that no source was found, so the read has to look the file up
    // itself. An empty file is a success with size 0, not a missing file.
    EXPECT_EQ(ReadFileByName(&location, "empty.bin", 1, 1), 0);
    EXPECT_EQ(location.size, 0);
    EXPECT_TRUE(location.data.empty());
}

// Names that climb out through "..", start at a root or carry a drive letter find nothing. The
// second one goes down one folder and up two, so checking only the start of a name would not catch
// it.
TEST_F(LocationTest, DiskLookupStaysInsideTheGameFolder) {
    WriteText(root + "/outside.txt", "secret");
    WriteText(game + "sub/inside.txt", "inside");
    FileLocation location;
    for (const char* name : {"..\\outside.txt", "sub\\..\\..\\outside.txt", "../outside.txt", "\\outside.txt",
                             "C:\\outside.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LocateFile(&location, name, 0), 0);
    }
    // This is the full path of a file that does exist, so the 0 comes from the lookup refusing
    // absolute names rather than from the file being absent.
    std::string absolute = root + "/outside.txt";
    EXPECT_EQ(LocateFile(&location, absolute.c_str(), 0), 0);
    // An ordinary name with a folder still resolves, which shows that the refusals above do not
    // come from a lookup that rejects everything.
    EXPECT_EQ(LocateFile(&location, "sub\\inside.txt", 0), FILE_SOURCE_DISK);
}

TEST_F(LocationTest, ShiftJisNamesWithBackslashTrailBytesFindUtf8Files) {
    // 表 is 0x95 0x5C in Shift-JIS: its second byte is the code of a backslash.
    WriteText(game + "画像/表.PNG", "hyou");
    // Names arrive in Shift-JIS while the files on disk have UTF-8 names, so the lookup must
    // convert. Splitting the raw bytes at 0x5C would cut the second character in half.
    const char* name = SjisText("画像\\表.png");
    std::string text;
    EXPECT_EQ(Read(name, &text), 0);
    EXPECT_EQ(text, "hyou");
    std::string native;
    EXPECT_EQ(ResolveGameFileName(game, SjisText("画像/表.png"), &native), NATIVE_FILE);
    // The resolved path has the spelling found on disk, .PNG, and not the .png that was asked for;
    // a case-sensitive file system needs exactly that.
    EXPECT_EQ(native, game + "画像/表.PNG");
}

TEST_F(LocationTest, ResolvesImageNamesWithTheExtensionOrder) {
    WriteText(game + "bg/title.png", "png");
    // The name must be a writable array, because resolving rewrites its separators in place:
    // "BG\\Title" becomes "BG/Title" even when nothing is found. Its letter case stays, while the
    // output is in lower case with backslashes.
    char name[64] = "BG\\Title";
    char out[256] = "untouched";
    FileLocation location;
    // Before the settings load no extension is tried at all.
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, name, RESOURCE_IMAGE), 1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_STREQ(name, "BG/Title");

    g_extensionOrders.image[0] = 2;  // .bmp first, then .png
    g_extensionOrders.image[1] = 1;
    // Only the .png exists so far, so the .bmp candidate fails and the second entry answers. Once
    // title.bmp is written below, the same call stops at the first entry.
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, name, RESOURCE_IMAGE), 0);
    EXPECT_STREQ(out, "bg\\title.png");
    EXPECT_EQ(location.source, FILE_SOURCE_DISK);
    EXPECT_EQ(location.fileType, FILE_TYPE_PNG);
    WriteText(game + "bg/title.bmp", "bmp");
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, name, RESOURCE_IMAGE), 0);
    EXPECT_STREQ(out, "bg\\title.bmp");
    EXPECT_EQ(location.fileType, FILE_TYPE_BMP);

    // A name that already has an image extension keeps it: title.bmp exists by now and is first in
    // the order, yet the .png is returned.
    char own[64] = "bg\\title.PNG";
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, own, RESOURCE_IMAGE), 0);
    EXPECT_STREQ(out, "bg\\title.png");
    char missing[64] = "bg\\none";
    // On failure the output still holds text, so callers must go by the return value and not by
    // whether the buffer was filled.
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, missing, RESOURCE_IMAGE), 1);
    EXPECT_STREQ(out, "bg\\none.png");  // the last candidate tried
    EXPECT_EQ(location.source, FILE_SOURCE_NONE);
}

TEST_F(LocationTest, ResolvesSoundAndModelNamesAndNormalises) {
    WriteText(game + "voice/a.mp3.wav", "wav");
    WriteText(game + "a/c.png", "c");
    WriteText(game + "model.psb", "m");
    g_extensionOrders.sound[0] = 1;
    g_extensionOrders.sound[1] = 2;
    g_extensionOrders.image[0] = 1;
    char out[256];
    FileLocation location;
    // .mp3 does not count as a sound extension here, so the candidate extension is added behind
    // the whole name instead of replacing its end, giving a.mp3.wav.
    char sound[64] = "voice\\a.mp3";
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, sound, RESOURCE_SOUND), 0);
    EXPECT_STREQ(out, "voice\\a.mp3.wav");
    EXPECT_EQ(location.fileType, FILE_TYPE_WAV);
    // The leading ":/" and the "." are dropped and "B/.." cancels out, leaving A/C; lower case and
    // the extension from the order then give a\\c.png.
    char dotted[64] = ":/A/./B/../C";
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, dotted, RESOURCE_IMAGE), 0);
    EXPECT_STREQ(out, "a\\c.png");
    // The model name is found with the extension it brings; no extension order was set for this
    // kind.
    char model[64] = "Model.psb";
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, model, RESOURCE_EMOTE), 0);
    EXPECT_STREQ(out, "model.psb");
    char other[64] = "x";
    // An unknown resource kind gives -1, as distinct from the 1 that means no candidate was found.
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, other, 5), -1);
    // A name too long for any candidate is simply not found.
    std::string longName(300, 'x');
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, longName.data(), RESOURCE_IMAGE), 1);
}

// The second byte of this character equals a backslash. Were it taken for a separator, the
// in-place rewrite would damage the caller's name and the file would not be found, so both the
// output and the name are checked.
TEST_F(LocationTest, ResolveKeepsDoubleByteBackslashTrailBytes) {
    WriteText(game + "表.png", "x");
    g_extensionOrders.image[0] = 1;
    std::string name = SjisText("表");
    char out[256];
    FileLocation location;
    EXPECT_EQ(ResolveResourceName(&location, out, sizeof out, name.data(), RESOURCE_IMAGE), 0);
    EXPECT_EQ(std::string(out), std::string(SjisText("表")) + ".png");
    EXPECT_EQ(name, SjisText("表"));
}

// The text holds four 0x5C bytes, but only two are real backslashes; the other two are second
// halves of characters and must survive. One byte replaces one byte, so the length stays the same.
TEST_F(LocationTest, ReplaceCharStepsOverDoubleByteCharacters) {
    std::string text = std::string(SjisText("表")) + "\\a\\" + SjisText("表");
    ReplaceCharSjis(text.data(), '\\', '/');
    EXPECT_EQ(text, std::string(SjisText("表")) + "/a/" + SjisText("表"));
}

TEST_F(LocationTest, FileTypesFromExtensions) {
    // Extensions match without regard to case but need their dot, so "png" alone has no type.
    // "jpeg" is not accepted as a spelling of "jpg" and gives 0 as well.
    struct { const char* name; int type; } cases[] = {
        {"a.BMP", 1}, {"a.png", 2}, {"a.jpg", 3}, {"a.gif", 4}, {"a.wav", 5}, {"a.Ogg", 6},
        {"a.psd", 7}, {"a.qcg", 8}, {"a.psb", 9}, {"a.jpeg", 0}, {"png", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFileTypeFromExtension(c.name), c.type) << c.name;
}

TEST_F(LocationTest, CompilerBlockIsWalkedWithinItsBounds) {
    auto block = CompilerBlock({{"a.qbn", "AAA"}, {"b.qbn", "BB"}});
    // The count claims more records than the block holds: only whole records are kept.
    EXPECT_EQ(LoadCompilerFileList(block.data(), block.size(), 1000000), 2);
    std::string text;
    // The upper-case name finds b.qbn, so the compiler list ignores case like the other sources.
    EXPECT_EQ(Read("B.QBN", &text), 0);
    EXPECT_EQ(text, "BB");
    // Dropping the last byte leaves the second record's data one byte short of its stated size.
    // That record is discarded whole and the first is kept, so the count is 1.
    std::vector<uint8_t> cut(block.begin(), block.end() - 1);
    EXPECT_EQ(LoadCompilerFileList(cut.data(), cut.size(), 2), 1);
    // The lengths add up here: a name of 5 bytes, then a data size of 0. The record is refused
    // only because the fifth name byte is 'e' and not the terminator.
    std::vector<uint8_t> noNul = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0};
    EXPECT_EQ(LoadCompilerFileList(noNul.data(), noNul.size(), 1), 0);
    // A name length of 0x7fffffff in a 6-byte block: adding a position to it in signed 32-bit
    // arithmetic would overflow, so the bounds check must not rely on such a sum.
    std::vector<uint8_t> wild = {0xff, 0xff, 0xff, 0x7f, 'a', 0};
    EXPECT_EQ(LoadCompilerFileList(wild.data(), wild.size(), 1), 0);
}

TEST(MurmurHash2Test, KnownValuesAndTails) {
    // The lengths cover each tail of the 4-byte hash loop: 0 to 3 bytes with no full block,
    // exactly one block, one block plus 1, and three blocks plus 3. The bytes above 0x7f catch a
    // tail that is read as signed characters.
    struct { const char* text; size_t n; uint32_t hash; } cases[] = {
        {"", 0, 0x0},
        {"a", 1, 0x92685f5e},
        {"ab", 2, 0x1aa14063},
        {"abc", 3, 0x13577c9b},
        {"abcd", 4, 0x26873021},
        {"qvbin\\qvcfg.qbn", 15, 0x028fa48a},
        {"\xff\x80\x95\x5c\x01", 5, 0xea1fdef9},
    };
    for (const auto& c : cases) EXPECT_EQ(MurmurHash2(c.text, c.n), c.hash) << c.text;
    // The calls above use the default seed; this one passes its own and must give a different hash
    // for the same "abc".
    EXPECT_EQ(MurmurHash2("abc", 3, 0x9747b28c), 0x1c94221bu);
}

// The odd values 1 to 23 trade places with the even values 200 to 222, and the rest map to
// themselves. For example 1 gives 200 and 200 gives 1 again, so applying the table twice returns
// the original length.
TEST(PackLengthTableTest, IdentityWithTwelveExchanges) {
    for (int i = 0; i < 256; ++i) {
        int expect = i;
        if (i <= 23 && i % 2 == 1) expect = 199 + i;
        if (i >= 200 && i <= 222 && i % 2 == 0) expect = i - 199;
        EXPECT_EQ(g_packNameLengthTable[i], expect) << i;
    }
}

}  // namespace

namespace {

using files_test::FilesTest;
using files_test::Qpack;
using files_test::WriteText;

using LocationErrorTest = FilesTest;

TEST_F(LocationErrorTest, APackGoneAfterIndexingEndsTheSearch) {
    WriteText(root + "/src/a.txt", "a");
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + game + "data.qpf'"));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    // The index was read when the sources were opened and still lists a.txt, so the loss of the
    // pack only shows when the file is looked up.
    std::filesystem::remove(game + "data.qpf");
    FileLocation location;
    // -2 keeps a failed search apart from the 0 of a name that no source has.
    EXPECT_EQ(LocateFile(&location, "a.txt", 0), -2);
    EXPECT_EQ(location.source, FILE_SOURCE_NONE);
    // The last argument is the one that keeps a missing file quiet in the test further up, yet a
    // report is expected here: losing an indexed pack is not treated as an ordinary missing file.
    EXPECT_EQ(ReadFileByName(&location, "a.txt", 1, 1), -1);
    EXPECT_EQ(Report(), ExpectedReport(901040, "a.txt"));
    // Names the index does not hold never open a pack.
    ClearReports();
    EXPECT_EQ(LocateFile(&location, "b.txt", 0), 0);
}

// This needs a case-sensitive file system, where Dir and dir are two folders. "DIR" matches
// neither exactly, so the smaller name in byte order wins: 'D' is 0x44 and 'd' is 0x64.
TEST_F(LocationErrorTest, CaseVariantsResolveToTheSmallestName) {
    WriteText(game + "Dir/b.txt", "upper dir");
    WriteText(game + "dir/B.txt", "lower dir");
    std::string native;
    EXPECT_EQ(ResolveGameFileName(game, "DIR\\b.TXT", &native), NATIVE_FILE);
    EXPECT_EQ(native, game + "Dir/b.txt");
    EXPECT_EQ(ResolveGameFileName(game, "dir\\b.txt", &native), NATIVE_FILE);  // exact folder, folded file
    EXPECT_EQ(native, game + "dir/B.txt");
    // A file in the middle of a path makes the whole name missing, and an empty name is missing
    // too rather than standing for the game folder itself.
    EXPECT_EQ(ResolveGameFileName(game, "dir\\b.txt\\more", &native), NATIVE_MISSING);
    EXPECT_EQ(ResolveGameFileName(game, "dir", &native), NATIVE_FOLDER);
    EXPECT_EQ(ResolveGameFileName(game, "", &native), NATIVE_MISSING);
}

// Letters fold as on the system the games were made on; characters without case never do.
TEST_F(LocationErrorTest, LettersOfEveryScriptWithCaseFold) {
    // The last two rows must not match. Hiragana and katakana are different letters, not cases of
    // one. The signs × and ÷ lie 0x20 apart, just like Ä and ä, so folding by adding 0x20 to a
    // whole range would wrongly join them.
    struct Case {
        const char* onDisk;
        const char* asked;
        int kind;
    } cases[] = {
        {"\xc3\x84RGER.txt", "\xc3\xa4rger.TXT", NATIVE_FILE},                    // ÄRGER / ärger
        {"\xce\x91\xce\x92\xce\x93.txt", "\xce\xb1\xce\xb2\xce\xb3.txt", NATIVE_FILE},  // ΑΒΓ / αβγ
        {"\xd0\x94\xd0\x9e\xd0\x9c.txt", "\xd0\xb4\xd0\xbe\xd0\xbc.txt", NATIVE_FILE},  // ДОМ / дом
        {"\xd0\x81.txt", "\xd1\x91.txt", NATIVE_FILE},                             // Ё / ё
        {"\xef\xbc\xa1\xef\xbc\xa2.txt", "\xef\xbd\x81\xef\xbd\x82.txt", NATIVE_FILE},  // ＡＢ / ａｂ
        {"\xe3\x82\xab\xe3\x83\x8a.txt", "\xe3\x81\x8b\xe3\x81\xaa.txt", NATIVE_MISSING},  // カナ / かな
        {"\xc3\x97.txt", "\xc3\xb7.txt", NATIVE_MISSING},                          // × / ÷
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onDisk);
        WriteText(game + "fold/" + c.onDisk, "x");
        std::string native;
        // Unlike ResolveGameFileName, which the tests above give Shift-JIS names, this function is
        // given the name in UTF-8, so scripts can be tested without a conversion in between.
        EXPECT_EQ(ResolveNativeName(game + "fold/", c.asked, &native), c.kind);
        // The resolved path is compared only when a file was found; for the rows expected to be
        // missing, the returned kind is the whole check.
        if (c.kind == NATIVE_FILE) {
            EXPECT_EQ(native, game + "fold/" + c.onDisk);
        }
    }
}

}  // namespace
