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

// Drives the pack scan and lookup on real folders: tests write packs, with the packer or byte by
// byte through RawPack, scan them with OpenFileSources, then check g_packIndex, the bytes read and
// the exact report text. The fixture gives each test an empty game folder and reset globals, but
// resets nothing between two opens inside one test. A test that opens again therefore clears the
// reports first or follows an open that succeeded. The return value, the report and the quit flag
// are separate outcomes: a duplicate name fails the open without asking to quit, while a version
// that is too old does both.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Having no packs is a valid state, so the open still returns 0. The file readme.txt does exist on
// disk, yet the index lookup gives 0 for it, because loose files are not index entries.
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
    // The hashes have to be in ascending order. Equal neighbours are allowed because two names can
    // share a hash, hence EXPECT_LE and not a strict comparison.
    for (size_t i = 1; i < g_packIndex.hashes.size(); ++i) EXPECT_LE(g_packIndex.hashes[i - 1], g_packIndex.hashes[i]);
    FileLocation location;
    // The packer was given BG/Title.png, but the entry answers to the lower-case name with a
    // backslash, so callers have to ask in that form.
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
    // The mixed case of Update1.QPF and the missing update2 are deliberate: neither may keep the
    // scan from finding the update packs.
    ASSERT_TRUE(Qpack("pack '" + root + "/u1' '" + game + "pac/Update1.QPF'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/u3' '" + game + "update3.qpf'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/u3pac' '" + game + "pac/update3.qpf'"));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.packCount, 3);  // pac's update3 replaced the game folder's
    // data.qpf brings 2 entries, Update1 one and pac's update3 one, which makes 4. The old
    // bg\a.png is still counted: hiding an entry changes which one a lookup returns, not the
    // total.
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

// Neither pack is an update pack, so nothing ranks one copy above the other. The open fails and
// the report names the entry, not the packs.
TEST_F(PackIndexTest, SameNameInTwoOrdinaryPacksIsADuplicate) {
    WriteText(root + "/a/bg/a.png", "1");
    WriteText(root + "/b/bg/a.png", "2");
    ASSERT_TRUE(Qpack("pack '" + root + "/a' '" + game + "data.qpf'"));
    ASSERT_TRUE(Qpack("pack '" + root + "/b' '" + game + "more.qpf'"));
    EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
    EXPECT_EQ(Report(), ExpectedReport(104150, "bg\\a.png"));
    EXPECT_EQ(g_quitRequested.load(), 0);  // not fatal by itself; start-up stops on the -1
}

// None of these three packs may be indexed: one lies a level too deep under pac, one is in another
// subfolder, and one sits in the right place but does not start with the QPF mark. The last is
// passed over without a report, unlike a pack that has the mark and an unsupported version.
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
    // Version 234 is the lowest accepted, so 233 tests the edge. The good ok.qpf stays in the
    // folder, which shows that one unsupported pack fails the whole open.
    WriteBytes(game + "old.qpf", RawPack({{.name = "b", .data = Bytes("B")}}, 233));
    EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
    EXPECT_EQ(Report(), ExpectedReport(104120, game + "old.qpf"));
    EXPECT_EQ(g_quitRequested.load(), 1);
}

TEST_F(PackIndexTest, AHundredPacksAreAcceptedAndNoMore) {
    // Each pack holds a differently named entry, n0 to n99. A shared name would fail as a
    // duplicate before the pack limit was tested.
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
    // The report's argument is the limit, 100, and not the 101 packs found.
    EXPECT_EQ(Report(), ExpectedReport(104130, 100));
}

TEST_F(PackIndexTest, AHundredThousandEntriesAreAcceptedAndNoMore) {
    std::vector<RawEntry> entries;
    for (int i = 0; i < 60000; ++i) entries.push_back({.name = std::string(1, 'e').append(std::to_string(i))});
    WriteBytes(game + "a.qpf", RawPack(entries));
    // The 40000 kept entries get an 'f' in front, so e39999 becomes fe39999. No name then occurs
    // in both packs, and 60000 + 40000 lands exactly on the limit.
    entries.resize(40000);
    for (auto& e : entries) e.name.insert(e.name.begin(), 'f');
    WriteBytes(game + "b.qpf", RawPack(entries));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.entryTotal, 100000);
    // The entry has no data. The text starts as a marker so that an empty result proves Read
    // replaced it and did not merely leave it alone.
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
    // The scan is called directly, without OpenFileSources, which is why gameFolder had to be set
    // by hand. With 33 nested pac folders it must give up with a report even though there is no
    // pack to find.
    EXPECT_EQ(FindPackFiles(100, "."), -1);
    EXPECT_EQ(Report(), ExpectedReport(104111));
}

TEST_F(PackIndexTest, EqualHashesAreToldApartByTheStoredName) {
    uint32_t hashOfA = MurmurHash2("bg\\a.png", 8);
    // The first entry is called other.png but carries the hash of bg\a.png, so two entries match
    // by hash. A lookup that trusted the hash alone could return "wrong".
    WriteBytes(game + "data.qpf", RawPack({{.name = "other.png", .data = Bytes("wrong"), .hashOverride = hashOfA},
                                           {.name = "bg\\a.png", .data = Bytes("right")}}));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    std::string text;
    EXPECT_EQ(Read("bg\\a.png", &text), 0);
    EXPECT_EQ(text, "right");
    FileLocation location;
    EXPECT_EQ(LocateFile(&location, "other.png", 0), 0);  // filed under another hash
}

TEST_F(PackIndexTest, HostileHeadersAndDirectoriesFailCleanly) {
    // Builds a pack of the current version 493 whose header may lie about its entry count or
    // directory size. Passing -1 keeps the true value.
    auto one = [](std::vector<RawEntry> entries, int64_t count, int64_t dirSize) {
        return RawPack(entries, 493, count, dirSize);
    };
    // A directory this engine cannot read is reported with its code and the pack's path, as a
    // pack of another format is, and ends the run: never a box without a code.
    const std::string unreadable = ExpectedReport(104120, "");
    // Each case breaks one header claim. For the entry "abc" a whole directory record is 4 + 1 + 3
    // + 22 = 30 bytes, so the size 4 + 1 + 3 + 21 = 29 cuts off its last byte. The cut header has
    // the mark and version 493 (0xed, 1) but ends after 9 bytes.
    struct Case {
        const char* what;
        std::vector<uint8_t> pack;
        std::string report;  // expected numbered report; 104120 stands for "with the pack's path"
    } cases[] = {
        {"count near 2^32", one({{.name = "a"}}, 0xffffffffLL, -1), ExpectedReport(104140, 100000)},
        {"count beyond the directory", one({{.name = "a"}}, 50000, -1), unreadable},
        {"directory beyond the file", one({{.name = "a"}}, -1, 0xfffffff0LL), unreadable},
        {"directory one byte short of its last entry", one({{.name = "abc"}}, -1, 4 + 1 + 3 + 21), unreadable},
        {"header cut short", std::vector<uint8_t>{'Q', 'P', 'F', 0, 0xed, 1, 0, 0, 1}, unreadable},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearReports();
        // Every case expects the flag to be 1 afterwards, so it has to start at 0, or an earlier
        // case could satisfy the check.
        g_quitRequested = 0;
        // Removing the folder drops the previous pack; WriteBytes creates the folder again.
        std::filesystem::remove_all(game);
        WriteBytes(game + "data.qpf", c.pack);
        EXPECT_EQ(OpenFileSources(game, g_appendedPack), -1);
        EXPECT_EQ(files_test::g_messageCount, 0);
        EXPECT_EQ(Report(), c.report == unreadable ? ExpectedReport(104120, game + "data.qpf") : c.report);
        EXPECT_EQ(g_quitRequested.load(), 1) << "the report ends the run";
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
    // The folder is recreated first because setting permissions on a missing path throws, and the
    // root branch deleted it. Access is restored so that TearDown can clear it away.
    std::filesystem::create_directories(game);
    std::filesystem::permissions(game, std::filesystem::perms::owner_all);
    EXPECT_EQ(Report(), ExpectedReport(104010, game));
}

TEST_F(PackIndexTest, TruncatedPacksNeverHandOutWrongBytes) {
    WriteText(root + "/src/a.txt", std::string(3000, 'a'));
    WriteText(root + "/src/b.bin", AsText(files_test::Noise(2500, 7)));
    // The full pack is written beside the game folder and not in it, so the scan sees only the
    // truncated copy.
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + root + "/full.qpf'"));
    std::vector<uint8_t> full = files_test::ReadBytes(root + "/full.qpf");
    const std::string original[2] = {std::string(3000, 'a'), AsText(files_test::Noise(2500, 7))};
    int built = 0, read = 0, refused = 0;
    // Lengths run 0, 97, 194 and so on, always below the full size, so the cuts fall in different
    // parts of the pack.
    for (size_t length = 0; length < full.size(); length += 97) {
        SCOPED_TRACE(length);
        ClearReports();
        WriteBytes(game + "data.qpf", std::vector<uint8_t>(full.begin(), full.begin() + length));
        if (OpenFileSources(game, g_appendedPack) != 0) {
            // An open that fails must leave some trace, whichever part of the pack was cut.
            EXPECT_TRUE(files_test::g_messageCount == 1 || Report() != "");
            continue;
        }
        ++built;
        const char* names[2] = {"a.txt", "b.bin"};
        for (int k = 0; k < 2; ++k) {
            std::string text;
            int r = Read(names[k], &text);
            if (r == 0) {
                // Success on a truncated pack is allowed when the entry survived, but then the
                // bytes must match the original exactly.
                EXPECT_EQ(text, original[k]);
                ++read;
            } else if (length < 4) {  // too short to be a pack: nothing was indexed
                EXPECT_EQ(r, -1);
                EXPECT_EQ(Report(), ExpectedReport(104060, names[k]));
            } else {
                // The entry is in the index but its data cannot be delivered: -2, with both the
                // pack and the name in the report. A name that is not found at all gives -1.
                EXPECT_EQ(r, -2);
                EXPECT_EQ(Report(), ExpectedReport(104100, game + "data.qpf", names[k]));
                ++refused;
            }
            // Reports are compared as whole text, so nothing from a.txt may remain when b.bin is
            // read.
            ClearReports();
        }
    }
    EXPECT_GT(built, 0);
    // Without this, a run that never reached the -2 branch would still pass.
    EXPECT_GT(refused, 0);
}

}  // namespace
