// Packs appended to a copy of the engine's executable: the packer patches the executable's size
// value, and the engine finds the trailer and reads its packs from the executable itself.
#include <algorithm>

#include "tests/test_files_util.h"

namespace {

using files_test::AsText;
using files_test::FilesTest;
using files_test::Qpack;
using files_test::ReadBytes;
using files_test::WriteBytes;
using files_test::WriteText;

using AppendedPackTest = FilesTest;

// The size value of an executable file: the 4 bytes after its one tag.
int64_t SizeValueIn(const std::vector<uint8_t>& exe, int* occurrences) {
    // Only the first 12 bytes of the tag are matched; the size value is the little-endian 32-bit
    // number right behind them, so a full hit needs 16 bytes.
    const uint8_t* tag = reinterpret_cast<const uint8_t*>(QV_RES_TAG);
    // -1 cannot come from a stored value, which is at most 0xffffffff and is widened to 64 bits,
    // so it marks a file with no complete tag.
    int64_t value = -1;
    *occurrences = 0;
    // The search resumes one byte after each hit, so every occurrence is counted. Callers check
    // that the count is 1, since with several tags the returned value would be that of the last
    // complete one.
    for (auto at = exe.begin(); (at = std::search(at, exe.end(), tag, tag + 12)) != exe.end(); ++at) {
        ++*occurrences;
        if (exe.end() - at >= 16) value = GetU32LE(&*at + 12);
    }
    return value;
}

// An untouched engine carries the value 4, which means that no pack follows: detection returns 0
// rather than an error. It still fills in the file size and leaves 4 as the data offset.
TEST_F(AppendedPackTest, EngineAsBuiltHoldsFourOnce) {
    std::vector<uint8_t> exe = ReadBytes(QUAVEN_BINARY);
    int occurrences = 0;
    EXPECT_EQ(SizeValueIn(exe, &occurrences), 4);
    EXPECT_EQ(occurrences, 1);
    EXPECT_EQ(ReadAppendedSizeResource(), 4u);
    EXPECT_EQ(DetectAppendedPacks(QUAVEN_BINARY), 0);
    EXPECT_EQ(g_appendedPack.packsAppended, 0);
    EXPECT_EQ(g_appendedPack.dataOffset, 4);
    EXPECT_EQ(g_appendedPack.exeFileSize, int64_t(exe.size()));
}

TEST_F(AppendedPackTest, PackAppendedToACopyOfTheEngineIsFoundAndUsed) {
    WriteText(root + "/src/bg/a.png", "from the executable");
    WriteText(root + "/src/qvbin/qvcfg.qbn", "cfg");
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + root + "/game.qpf'"));
    std::string exe = root + "/game-exe";
    ASSERT_TRUE(Qpack("append '" + std::string(QUAVEN_BINARY) + "' '" + root + "/game.qpf' '" + exe + "'"));
    std::vector<uint8_t> original = ReadBytes(QUAVEN_BINARY);
    std::vector<uint8_t> bytes = ReadBytes(exe);
    int occurrences = 0;
    int64_t value = SizeValueIn(bytes, &occurrences);
    ASSERT_EQ(occurrences, 1);
    // The patched value is the length of the unpatched executable, which is the offset where the
    // appended data begins. That is why the QVER marker is expected exactly there in the copy.
    EXPECT_EQ(value, int64_t(original.size()));
    EXPECT_EQ(std::string(bytes.begin() + value, bytes.begin() + value + 4), "QVER");
    EXPECT_FALSE(Qpack("append '" + exe + "' '" + root + "/game.qpf' '" + root + "/twice'"));  // already patched

    // The running test program holds 4; the copy's own value is what its process would read.
    ASSERT_EQ(DetectAppendedPacksWithValue(exe.c_str(), uint32_t(value)), 1);
    EXPECT_EQ(g_appendedPack.packsAppended, 1);
    EXPECT_EQ(g_appendedPack.screenSaverBuild, 0);
    // Without a preview the pack follows the 16-byte trailer head directly; the offset counts from
    // the marker, not from the start of the file.
    EXPECT_EQ(g_appendedPack.packOffset, 16);
    EXPECT_EQ(g_appendedPack.exeFileSize, int64_t(bytes.size()));

    // The same name now exists on disk with other text, so the read below can only give the packed
    // text if the appended pack is asked first.
    WriteText(game + "bg/a.png", "from the disk");
    WriteText(root + "/other/x.txt", "x");
    ASSERT_TRUE(Qpack("pack '" + root + "/other' '" + game + "folder.qpf'"));  // not scanned now
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(g_packIndex.packCount, 1);
    EXPECT_EQ(g_packIndex.projectInPack, 1);
    std::string text;
    EXPECT_EQ(Read("bg\\a.png", &text), 0);
    EXPECT_EQ(text, "from the executable");
    FileLocation location;
    // x.txt exists only in folder.qpf, so finding nothing confirms that packs lying in the game
    // folder are left out once the executable brings its own.
    EXPECT_EQ(LocateFile(&location, "x.txt", 0), 0);
}

TEST_F(AppendedPackTest, PreviewMarksAScreenSaverBuild) {
    WriteText(root + "/src/a.txt", "a");
    WriteText(root + "/preview.bmp", "BM preview picture");
    ASSERT_TRUE(Qpack("pack '" + root + "/src' '" + root + "/game.qpf'"));
    std::string exe = root + "/saver";
    ASSERT_TRUE(Qpack("append --preview '" + root + "/preview.bmp' '" + std::string(QUAVEN_BINARY) + "' '" + root +
                      "/game.qpf' '" + exe + "'"));
    int occurrences = 0;
    int64_t value = SizeValueIn(ReadBytes(exe), &occurrences);
    ASSERT_EQ(DetectAppendedPacksWithValue(exe.c_str(), uint32_t(value)), 1);
    EXPECT_EQ(g_appendedPack.screenSaverBuild, 1);
    // The preview size is the byte count of the picture file: "BM preview picture" has 18
    // characters. Reading a.txt afterwards shows that the pack is still found behind the preview.
    EXPECT_EQ(g_appendedPack.previewSize, 18u);
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    std::string text;
    EXPECT_EQ(Read("a.txt", &text), 0);
    EXPECT_EQ(text, "a");
}

TEST_F(AppendedPackTest, DamagedOrMissingTrailersLeaveFolderMode) {
    // The filler holds no tag, because the value is handed to the detection directly. With 5000
    // filler bytes, a value of 5000 points at the first byte of each tail.
    std::vector<uint8_t> base(5000, 0x90);
    auto trailer = [](uint32_t packOffset, uint32_t preview) {
        std::vector<uint8_t> t = {'Q', 'V', 'E', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        PutU32LE(t.data() + 4, packOffset);
        PutU32LE(t.data() + 8, preview);
        return t;
    };
    // The offset 0xfffffff0 is chosen for overflow: added to 5000 in 32 bits it wraps to 4984,
    // which lies inside the 5016-byte file. The good trailer puts its pack offset exactly at the
    // end of the file, and detection accepts that.
    struct Case { const char* what; std::vector<uint8_t> tail; uint32_t value; int result; } cases[] = {
        {"appended data without a marker", std::vector<uint8_t>(64, 'j'), 5000, 0},
        {"value past the end of the file", {}, 900000, 0},
        {"pack offset past the end", trailer(0xfffffff0u, 0), 5000, 0},
        {"preview past the pack", trailer(16, 100), 5000, 0},
        {"trailer cut short", {'Q', 'V', 'E', 'R', 16}, 5000, 0},
        {"good trailer", trailer(16, 0), 5000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start from cleared globals, or the packsAppended check could see what an
        // earlier case left behind.
        ResetGlobals();
        std::vector<uint8_t> exe = base;
        exe.insert(exe.end(), c.tail.begin(), c.tail.end());
        WriteBytes(root + "/exe", exe);
        EXPECT_EQ(DetectAppendedPacksWithValue((root + "/exe").c_str(), c.value), c.result);
        EXPECT_EQ(g_appendedPack.packsAppended, c.result);
    }
}

// A value of 0 is an error, not another way of saying that there are no packs: the result is -1
// with a message, where the value 4 gives 0 silently.
TEST_F(AppendedPackTest, ZeroValueStopsStartUp) {
    EXPECT_EQ(DetectAppendedPacksWithValue(QUAVEN_BINARY, 0), -1);
    EXPECT_EQ(files_test::lastMessage, "FS");
    EXPECT_EQ(g_appendedPack.packsAppended, 0);
}

}  // namespace
