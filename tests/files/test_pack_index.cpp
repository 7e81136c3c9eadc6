// The pack scan and index: update packs hiding older entries, duplicates, limits, hash
// collisions, and hostile headers and directories failing cleanly.
#include "tests/test_files_util.h"

#include "base/sjis.h"

namespace {

using files_test::AsText;
using files_test::FilesTest;
using files_test::Qpack;
using files_test::RawEntry;
using files_test::RawPack;
using files_test::WriteBytes;
using files_test::WriteText;

using PackIndexTest = FilesTest;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST_F(PackIndexTest, NoPacksGiveAnEmptyIndex) {
    WriteText(game + "readme.txt", "x");
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.packCount, 0);
    EXPECT_EQ(g_packIndex.entryTotal, 0);
    FileLocation location;
    EXPECT_EQ(FindInPackIndex(&location, "readme.txt"), 0);
}

TEST_F(PackIndexTest, EntriesAreFoundWithTheirTypeAndRead) {
    WriteText(root + "/src/BG/Title.png", "png bytes");
    WriteText(root + "/src/se/click.ogg", std::string(5000, 'z'));
    WriteText(root + "/src/qvbin/qvcfg.qbn", "cfg");
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + game + "data.qpf'"));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.entryTotal, 3);
    EXPECT_EQ(g_packIndex.projectInPack, 1);
    for (size_t i = 1; i < g_packIndex.hashes.size(); ++i) EXPECT_LE(g_packIndex.hashes[i - 1], g_packIndex.hashes[i]);
    FileLocation location;
    EXPECT_EQ(LocateFile(&location, "bg\\title.png", 0), FILE_SOURCE_PACK);
    EXPECT_EQ(location.fileType, FILE_TYPE_PNG);
    EXPECT_EQ(LocateFile(&location, "BG\\Title.png", 0), 0);  // the hash is of the name as asked
    std::string text;
    EXPECT_EQ(Read("bg\\title.png", &text), 0);
    EXPECT_EQ(text, "png bytes");
    EXPECT_EQ(Read("se\\click.ogg", &text), 0);  // compressed
    EXPECT_EQ(text, std::string(5000, 'z'));
    EXPECT_EQ(Report(), "");
}

TEST_F(PackIndexTest, UpdatePacksHideOlderEntries) {
    WriteText(root + "/a/bg/a.png", "old");
    WriteText(root + "/a/bg/keep.png", "kept");
    WriteText(root + "/u1/bg/a.png", "update1");
    WriteText(root + "/u3/bg/b.png", "update3 of the game folder");
    WriteText(root + "/u3pac/bg/b.png", "update3 of pac");
    ASSERT_TRUE(Qpack("pack '" + root + "/a' '" + game + "data.qpf'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/u1' '" + game + "pac/Update1.QPF'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/u3' '" + game + "update3.qpf'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/u3pac' '" + game + "pac/update3.qpf'"));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.packCount, 3);  // pac's update3 replaced the game folder's
    EXPECT_EQ(g_packIndex.entryTotal, 4);
    EXPECT_EQ(g_packIndex.packPaths.back(), "pac/update3.qpf");  // update packs come last
    std::string text;
    EXPECT_EQ(Read("bg\\a.png", &text), 0);
    EXPECT_EQ(text, "update1");
    EXPECT_EQ(Read("bg\\b.png", &text), 0);
    EXPECT_EQ(text, "update3 of pac");
    EXPECT_EQ(Read("bg\\keep.png", &text), 0);
    EXPECT_EQ(text, "kept");
}

TEST_F(PackIndexTest, SameNameInTwoOrdinaryPacksIsADuplicate) {
    WriteText(root + "/a/bg/a.png", "1");
    WriteText(root + "/b/bg/a.png", "2");
    ASSERT_TRUE(Qpack("pack '" + root + "/a' '" + game + "data.qpf'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/b' '" + game + "more.qpf'"));
    EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
    EXPECT_EQ(Report(), ExpectedReport(104150, "bg\\a.png"));
    EXPECT_EQ(QuitRequested(), 0);  // not fatal by itself; start-up stops on the -1
}

TEST_F(PackIndexTest, OnlyTheGameFolderAndItsPacFolderAreScanned) {
    WriteText(root + "/a/x.txt", "x");
    ASSERT_TRUE(Qpack("pack '" + root + "/a' '" + game + "pac/pac/deep.qpf'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/a' '" + game + "data/other.qpf'"));
    WriteText(game + "foreign.qpf", "PK\3\4 not ours at all, but long enough to have a header");
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.packCount, 0);
    EXPECT_EQ(Report(), "");
}

TEST_F(PackIndexTest, VersionLimit) {
    WriteBytes(game + "ok.qpf", RawPack({{.name = "a", .data = Bytes("A")}}, 234));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.packCount, 1);
    WriteBytes(game + "old.qpf", RawPack({{.name = "b", .data = Bytes("B")}}, 233));
    EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
    EXPECT_EQ(Report(), ExpectedReport(104120, game + "old.qpf"));
    EXPECT_EQ(QuitRequested(), 1);
}

TEST_F(PackIndexTest, AHundredPacksAreAcceptedAndNoMore) {
    for (int i = 0; i < 100; ++i)
        WriteBytes(game + "p" + std::to_string(i) + ".qpf",
                   RawPack({{.name = std::string(1, 'n').append(std::to_string(i)), .data = Bytes("d")}}));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.packCount, 100);
    std::string text;
    EXPECT_EQ(Read("n57", &text), 0);
    EXPECT_EQ(text, "d");
    WriteBytes(game + "p100.qpf", RawPack({{.name = "n100", .data = Bytes("d")}}));
    EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
    EXPECT_EQ(Report(), ExpectedReport(104130, 100));
}

TEST_F(PackIndexTest, AHundredThousandEntriesAreAcceptedAndNoMore) {
    std::vector<RawEntry> entries;
    for (int i = 0; i < 60000; ++i) entries.push_back({.name = std::string(1, 'e').append(std::to_string(i))});
    WriteBytes(game + "a.qpf", RawPack(entries));
    entries.resize(40000);
    for (auto& e : entries) e.name.insert(e.name.begin(), 'f');
    WriteBytes(game + "b.qpf", RawPack(entries));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.entryTotal, 100000);
    std::string text = "unchanged";
    EXPECT_EQ(Read("fe39999", &text), 0);
    EXPECT_EQ(text, "");
    WriteBytes(game + "c.qpf", RawPack({{.name = "one more"}}));
    EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
    EXPECT_EQ(Report(), ExpectedReport(104140, 100000));
}

TEST_F(PackIndexTest, DeepPacFoldersStopTheScan) {
    std::string path = game;
    for (int i = 0; i < 33; ++i) path += "pac/";
    std::filesystem::create_directories(path);
    g_packIndex.gameFolder = game;  // the folder a build would scan
    EXPECT_EQ(FindPackFiles(100, "."), -1);
    EXPECT_EQ(Report(), ExpectedReport(104111));
}

TEST_F(PackIndexTest, EqualHashesAreToldApartByTheStoredName) {
    // Two real names of one hash (found by a search over names of this form).
    const std::string first = "bg\\c123940.png", second = "bg\\c160331.png";
    ASSERT_EQ(MurmurHash2(first.data(), first.size()), MurmurHash2(second.data(), second.size()));
    WriteBytes(game + "data.qpf", RawPack({{.name = first, .data = Bytes("first")},
                                           {.name = second, .data = Bytes("second")}}));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    std::string text;
    EXPECT_EQ(Read(second.c_str(), &text), 0);
    EXPECT_EQ(text, "second");
    EXPECT_EQ(Read(first.c_str(), &text), 0);
    EXPECT_EQ(text, "first");
    FileLocation location;
    EXPECT_EQ(LocateFile(&location, "bg\\c1.png", 0), 0);
    EXPECT_EQ(Report(), "");
}

// An entry's hash that is not its name's cannot be found by the name: the index build says so
// (with the pack and the name, without ending the run) instead of leaving it to show up later as
// a missing file or, under an update pack, as the older file it should have replaced.
TEST_F(PackIndexTest, ADamagedNameHashIsReported) {
    const std::string name = "bg\\a.png";
    struct Case {
        const char* what;
        const char* packs[2][2];  // two packs, each {pack file, folder packed into it}
        const char* damagedPack;  // its byte 32 (its one entry's hash) is damaged; null: none
        const char* readBack;     // what reading the name gives; null: not found
    } cases[] = {
        {"an ordinary pack", {{"more.qpf", "other"}, {"data.qpf", "new"}}, "data.qpf", nullptr},
        // The update's entry cannot hide the older one: the older file is what the game gets,
        // and the report says why.
        {"an update pack", {{"data.qpf", "old"}, {"update1.qpf", "new"}}, "update1.qpf", "old"},
        {"no damage", {{"data.qpf", "old"}, {"update1.qpf", "new"}}, nullptr, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearReports();
        g_process.quitRequested = 0;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(game);
        WriteText(root + "/other/other.txt", "other");
        WriteText(root + "/old/other.txt", "other");
        WriteText(root + "/old/bg/a.png", "old");
        WriteText(root + "/new/bg/a.png", "new");
        for (const auto& pack : c.packs)
            ASSERT_TRUE(Qpack("pack '" + root + "/" + pack[1] + "' '" + game + pack[0] + "'"));
        if (c.damagedPack) {
            ASSERT_TRUE(Qpack("damage '" + game + c.damagedPack + "' 32=0x01"));
        }
        ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
        EXPECT_EQ(Report(), c.damagedPack ? ExpectedReport(104100, game + c.damagedPack, name) : "");
        EXPECT_EQ(QuitRequested(), 0);
        std::string text;
        EXPECT_EQ(Read("other.txt", &text), 0);
        EXPECT_EQ(text, "other");
        if (c.readBack) {
            EXPECT_EQ(Read(name.c_str(), &text), 0);
            EXPECT_EQ(text, c.readBack);
        } else {
            FileLocation location;
            EXPECT_EQ(LocateFile(&location, name.c_str(), 0), 0);
        }
    }
}

// The engine lower-cases image and sound names before it looks them up, so a packer may hash the
// lower-cased name of an entry it stores in capitals; a packer that keeps the case hashes the name
// as stored. Neither is damage.
TEST_F(PackIndexTest, HashesOfTheNameAsLookedUpAreNotDamage) {
    WriteBytes(game + "data.qpf",
               RawPack({{.name = "BG\\A.PNG", .data = Bytes("capitals"), .hashOverride = MurmurHash2("bg\\a.png", 8)}}));
    WriteText(root + "/src/SE/Click.ogg", "kept case");
    ASSERT_TRUE(Qpack("pack --keep-case '" + root + "/src' '" + game + "more.qpf'"));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(Report(), "");
    std::string text;
    EXPECT_EQ(Read("bg\\a.png", &text), 0);
    EXPECT_EQ(text, "capitals");
    EXPECT_EQ(Read("SE\\Click.ogg", &text), 0);
    EXPECT_EQ(text, "kept case");
}

// Replaced entries move to hash 0 (or 1 when their own hash was 0), where a later update entry
// filed under that hash, with the same name, meets them and replaces them again.
TEST_F(PackIndexTest, ReplacedEntriesAreMetAgainUnderTheirNewHash) {
    uint32_t hashOfX = MurmurHash2("x.png", 5);
    ASSERT_GT(hashOfX, 1u);
    WriteBytes(game + "data.qpf", RawPack({{.name = "x.png", .data = Bytes("base")}}));
    WriteBytes(game + "update1.qpf", RawPack({{.name = "x.png", .data = Bytes("one")}}));
    WriteBytes(game + "update2.qpf", RawPack({{.name = "X.PNG", .data = Bytes("two"), .hashOverride = 0}}));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    ASSERT_EQ(g_packIndex.entryTotal, 3);
    // Sorted: update2's entry and the base entry met again under 0 (now under 1), then update1's.
    std::vector<uint32_t> expect = {0, 1, hashOfX};
    EXPECT_EQ(g_packIndex.hashes, expect);
    std::string text;
    EXPECT_EQ(Read("x.png", &text), 0);
    EXPECT_EQ(text, "one");
    // Hash 0 is not the hash of X.PNG under any spelling the engine looks up: that is told.
    EXPECT_EQ(Report(), ExpectedReport(104100, game + "update2.qpf", "X.PNG"));
    EXPECT_EQ(QuitRequested(), 0);
}

TEST_F(PackIndexTest, HostileHeadersAndDirectoriesFailCleanly) {
    auto one = [](std::vector<RawEntry> entries, int64_t count, int64_t dirSize) {
        return RawPack(entries, 493, count, dirSize);
    };
    // A directory whose entries run past it is told with the survey's own code and text and the
    // pack's path, and ends the run; a header cut short cannot be read as the format's and is
    // told as a pack of another format. Never a box without a code.
    const std::string survey = "survey", format = "format";
    struct Case {
        const char* what;
        std::vector<uint8_t> pack;
        std::string report;  // the expected numbered report, or which of the two with the pack's path
    } cases[] = {
        {"count near 2^32", one({{.name = "a"}}, 0xffffffffLL, -1), ExpectedReport(104140, 100000)},
        {"count beyond the directory", one({{.name = "a"}}, 50000, -1), survey},
        {"directory beyond the file", one({{.name = "a"}}, -1, 0xfffffff0LL), survey},
        {"directory one byte short of its last entry", one({{.name = "abc"}}, -1, 4 + 1 + 3 + 21), survey},
        // Room for two entries by their least size, but the second one's name runs past the end.
        {"a name running past the directory",
         one({{.name = std::string(40, 'a')}, {.name = std::string(40, 'b')}}, -1, (4 + 1 + 40 + 22) + 4 + 1 + 20),
         survey},
        {"header cut short", std::vector<uint8_t>{'Q', 'P', 'F', 0, 0xed, 1, 0, 0, 1}, format},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearReports();
        g_process.quitRequested = 0;
        std::filesystem::remove_all(game);
        WriteBytes(game + "data.qpf", c.pack);
        EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
        EXPECT_EQ(files_test::messageCount, 0);
        const std::string expected = c.report == survey   ? ExpectedReport(901190, game + "data.qpf")
                                     : c.report == format ? ExpectedReport(104120, game + "data.qpf")
                                                          : c.report;
        EXPECT_EQ(Report(), expected);
        EXPECT_EQ(QuitRequested(), 1) << "the report ends the run";
    }
}

// A game folder that is there but cannot be read is reported as such, with its path.
TEST_F(PackIndexTest, UnreadableGameFolderIsReportedWithItsCode) {
    if (geteuid() == 0) {
        // root reads every folder whatever its mode: a missing folder cannot be listed either.
        std::filesystem::remove_all(game);
    } else {
        std::filesystem::permissions(game, std::filesystem::perms::none);
    }
    ClearReports();
    EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
    std::filesystem::create_directories(game);
    std::filesystem::permissions(game, std::filesystem::perms::owner_all);
    EXPECT_EQ(Report(), ExpectedReport(104010, game));
}

TEST_F(PackIndexTest, TruncatedPacksNeverHandOutWrongBytes) {
    WriteText(root + "/src/a.txt", std::string(3000, 'a'));
    WriteText(root + "/src/b.bin", AsText(files_test::Noise(2500, 7)));
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + root + "/full.qpf'"));
    std::vector<uint8_t> full = files_test::ReadBytes(root + "/full.qpf");
    const std::string original[2] = {std::string(3000, 'a'), AsText(files_test::Noise(2500, 7))};
    int built = 0, read = 0, refused = 0;
    for (size_t length = 0; length < full.size(); length += 97) {
        SCOPED_TRACE(length);
        ClearReports();
        WriteBytes(game + "data.qpf", std::vector<uint8_t>(full.begin(), full.begin() + length));
        if (OpenFileSources(game, g_appendedPack) != 0) {
            EXPECT_TRUE(files_test::messageCount == 1 || Report() != "");
            continue;
        }
        ++built;
        const char* names[2] = {"a.txt", "b.bin"};
        for (int k = 0; k < 2; ++k) {
            std::string text;
            int r = Read(names[k], &text);
            if (r == 0) {
                EXPECT_EQ(text, original[k]);
                ++read;
            } else if (length < 4) {  // too short to be a pack: nothing was indexed
                EXPECT_EQ(r, -1);
                EXPECT_EQ(Report(), ExpectedReport(104060, names[k]));
            } else {
                EXPECT_EQ(r, -2);
                EXPECT_EQ(Report(), ExpectedReport(104100, game + "data.qpf", names[k]));
                ++refused;
            }
            ClearReports();
        }
    }
    EXPECT_GT(built, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
