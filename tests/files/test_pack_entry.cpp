// Reading pack entries: verification of every entry's checksum, repair of damage confined to one
// block, and hostile entry information refused before anything is allocated.
#include <zlib.h>

#include "base/zlib_inflate.h"
#include "tests/test_files_util.h"

namespace {

using files_test::AsText;
using files_test::FilesTest;
using files_test::Deflate;
using files_test::Noise;
using files_test::Qpack;
using files_test::RawEntry;
using files_test::RawPack;
using files_test::ReadBytes;
using files_test::WriteBytes;

using PackEntryTest = FilesTest;

// Packs one file named "e.bin" with the given qpack options; returns the offset of its stored
// bytes and their length (from the pack's directory).
struct Packed { uint64_t offset; uint32_t storedSize; };
// Packs the folder afresh over data.qpf and then reads the entry's place back out of the written
// directory, so the tests can aim damage at absolute positions in the pack file.
Packed PackOne(const FilesTest& t, const std::vector<uint8_t>& data, const std::string& options) {
    WriteBytes(t.root + "/src/e.bin", data);
    // EXPECT rather than ASSERT, since gtest allows its ASSERT macros only in functions that
    // return void.
    EXPECT_TRUE(Qpack("pack " + options + " '" + t.root + "/src' '" + t.game + "data.qpf'"));
    std::vector<uint8_t> pack = ReadBytes(t.game + "data.qpf");
    ByteReader r(pack.data(), pack.size());
    // The directory starts at byte 32: 4 bytes of name hash, 1 of name length, 5 for "e.bin", then
    // 6 bytes before the stored size. That puts the stored size at byte 48 and the offset right
    // after it at 52. A file name of another length would move both.
    r.Seek(32 + 4 + 1 + 5 + 2 + 4);
    Packed p;
    p.storedSize = r.U32();
    p.offset = r.U64();
    EXPECT_TRUE(r.Ok());
    return p;
}

// One argument of the packer's damage command: " offset=xor" (or " offset" for the default).
std::string DamageArg(uint64_t offset, uint32_t mask = 0) {
    // The leading space lets callers append several arguments to one command line without a
    // separator of their own.
    std::string arg(1, ' ');
    arg += std::to_string(offset);
    // A mask of 0 would change nothing as an xor, so it is free to mean "leave the value to the
    // packer". The numbers are written in decimal: offset 52 with mask 0x5a gives " 52=90".
    if (mask) {
        arg += '=';
        arg += std::to_string(mask);
    }
    return arg;
}

// Offsets count from the start of the pack file, not of the entry, so callers add Packed::offset
// first.
void Damage(const FilesTest& t, std::initializer_list<uint64_t> offsets) {
    std::string args;
    for (uint64_t o : offsets) args += DamageArg(o, 0x5a);
    ASSERT_TRUE(Qpack("damage '" + t.game + "data.qpf'" + args));
}

TEST_F(PackEntryTest, StoredEntryWithOneDamagedByteReadsBackExactly) {
    const std::vector<uint8_t> data = Noise(1500, 3);  // two blocks, the second of 476 bytes
    // Blocks are 1024 bytes long, so these offsets hit the first, an inner and the last byte of
    // each block: 0, 700 and 1023 in the first, 1024, 1300 and 1499 in the second.
    for (uint64_t at : {0ull, 700ull, 1023ull, 1024ull, 1300ull, 1499ull}) {
        SCOPED_TRACE(at);
        // Each pass writes data.qpf again at the same path, so the reports and the index of the
        // pass before must go first.
        ClearReports();
        ResetPackIndex();
        Packed p = PackOne(*this, data, "--store");
        // With --store the stored bytes are the file's own, which is what makes p.offset + at the
        // position of file byte "at".
        ASSERT_EQ(p.storedSize, 1500u);
        Damage(*this, {p.offset + at});
        ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
        std::string text;
        EXPECT_EQ(Read("e.bin", &text), 0);
        EXPECT_EQ(text, AsText(data));
        // A successful repair is silent: the caller gets the right bytes and no report is made.
        EXPECT_EQ(Report(), "");
    }
}

// Damage in a single block can be rebuilt; as soon as a second block is hit the read must give -2.
// The 3000 bytes make three blocks, the last of 952 bytes, so 2048 + 900 still falls inside the
// entry.
TEST_F(PackEntryTest, DamageBeyondOneBlockIsRefused) {
    const std::vector<uint8_t> data = Noise(3000, 4);
    struct Case { const char* what; std::vector<uint64_t> at; } cases[] = {
        {"two blocks, same offset", {100, 1024 + 100}},
        {"two blocks, different offsets", {5, 2048 + 900}},
        {"three blocks", {1, 1025, 2049}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearReports();
        ResetPackIndex();
        Packed p = PackOne(*this, data, "--store");
        std::string args;
        for (uint64_t o : c.at) args += DamageArg(p.offset + o);
        ASSERT_TRUE(Qpack("damage '" + game + "data.qpf'" + args));
        ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
        FileLocation location;
        EXPECT_EQ(ReadFileByName(&location, "e.bin", 1, 1), -2);
        // A refused read must not leave the damaged bytes with the caller, so both the data and
        // the size are checked.
        EXPECT_TRUE(location.data.empty());
        EXPECT_EQ(location.size, 0);
        EXPECT_EQ(Report(), ExpectedReport(104100, game + "data.qpf", "e.bin"));
        EXPECT_EQ(QuitRequested(), 1);
    }
}

// The same kind of one-byte damage that is repaired elsewhere; with --no-recovery there is nothing
// to rebuild the block from, so the failed checksum is final.
TEST_F(PackEntryTest, DamageWithoutARecordIsRefused) {
    Packed p = PackOne(*this, Noise(800, 5), "--store --no-recovery");
    Damage(*this, {p.offset + 10});
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    EXPECT_EQ(Read("e.bin", nullptr), -2);
    EXPECT_EQ(Report(), ExpectedReport(104100, game + "data.qpf", "e.bin"));
}

TEST_F(PackEntryTest, ZlibEntryIsRepairedOnce) {
    std::string textData;
    // The changing numbers (0, 919, 838, ...) keep the lines from being identical, while the
    // repeated words still let the text compress well.
    for (int i = 0; i < 400; ++i) textData += "line " + std::to_string(i * 7919 % 1000) + " of the script\n";
    const std::vector<uint8_t> data(textData.begin(), textData.end());
    struct Case { const char* what; int64_t at; } cases[] = {
        {"in the trailer", -1}, {"in the header", 0}, {"in the middle", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearReports();
        ResetPackIndex();
        Packed p = PackOne(*this, data, "--zlib");
        // Makes sure the entry really was compressed; otherwise the header and trailer cases would
        // hit plain text.
        ASSERT_LT(p.storedSize, data.size());
        // The stored size is known only after packing, so negative values stand for places
        // relative to it: -1 is the last byte of the Adler-32 trailer, -2 the middle. At 0 the xor
        // with 0x5a turns the header's method bits from 8 (deflate) into 2, which zlib would
        // reject.
        uint64_t at = c.at == -1 ? p.storedSize - 1 : c.at == -2 ? p.storedSize / 2 : uint64_t(c.at);
        Damage(*this, {p.offset + at});
        ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
        std::string text;
        EXPECT_EQ(Read("e.bin", &text), 0);
        EXPECT_EQ(text, textData);
        EXPECT_EQ(Report(), "");
    }
}

TEST_F(PackEntryTest, RepairCorrectsDamageInsideOneBlockDirectly) {
    // The stream must sit on the record right after the stored bytes: write a raw record.
    std::vector<uint8_t> data = Noise(2100, 9);
    WriteBytes(game + "data.qpf", RawPack({{.name = "e.bin", .data = data, .record = true}}));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    PackStream stream;
    ASSERT_EQ(OpenPackStream(&stream, "data.qpf"), 0);
    // Header 32, name hash 4, name length 1, name 5 and 22 bytes for the rest of the entry: the
    // data starts at byte 64, so its record is at 2164.
    int64_t start = 32 + 4 + 1 + 5 + 22;
    std::vector<uint8_t> copy = data;
    ASSERT_TRUE(PackStreamSeek(&stream, start + 2100));
    // Intact bytes give 0; the call below gives 1 because it had to rebuild a block, which it does
    // in place in the caller's buffer.
    EXPECT_EQ(VerifyAndRepairPackData(&stream, copy.data(), copy.size(), MurmurHash2(data.data(), data.size()), "e"), 0);
    // Touches 124 bytes, from 1030 to 1399, all within 1024 to 2047. The number of bad bytes does
    // not matter, only that they share a block.
    for (size_t j = 1030; j < 1400; j += 3) copy[j] ^= 0xff;  // many bytes, all in block 1
    ASSERT_TRUE(PackStreamSeek(&stream, start + 2100));
    EXPECT_EQ(VerifyAndRepairPackData(&stream, copy.data(), copy.size(), MurmurHash2(data.data(), data.size()), "e"), 1);
    EXPECT_EQ(copy, data);
}

TEST_F(PackEntryTest, HostileEntryInformationFailsCleanly) {
    std::vector<uint8_t> plain = Noise(300, 11);
    std::vector<uint8_t> squeezed(2000, 'q');
    std::vector<uint8_t> deflated = Deflate(squeezed);
    std::vector<uint8_t> damagedStream = deflated;
    damagedStream.back() ^= 1;  // the stream's own checksum; the entry's checksum covers the damage
    // The overrides replace directory fields while the data is written as given. For compressed
    // entries sizeOverride is the inflated size: the true one is 2000, so 1000 is too small and
    // 2001 one byte too many. In the last row a record is present, but nothing rebuilt from it can
    // match a checksum that was wrong from the start.
    struct Case {
        const char* what;
        RawEntry entry;
        int result;
        int code;
    } cases[] = {
        {"data offset past the end", {.name = "e", .data = plain, .offsetOverride = 1 << 30}, -2, 104100},
        {"data offset near 2^64", {.name = "e", .data = plain, .offsetOverride = INT64_MAX}, -2, 104100},
        {"stored size past the end", {.name = "e", .data = plain, .sizeOverride = 90000, .storedOverride = 90000}, -2, 104100},
        {"stored entry with two sizes", {.name = "e", .data = plain, .sizeOverride = 200}, -2, 104100},
        {"size with the top bit set", {.name = "e", .data = plain, .sizeOverride = 0x80000000LL, .storedOverride = 0x80000000LL}, -2, 104100},
        {"inflated size no stream could give", {.name = "e", .data = deflated, .compression = 1, .sizeOverride = 0x7fffffff}, -2, 104100},
        {"inflated size too small", {.name = "e", .data = deflated, .compression = 1, .sizeOverride = 1000}, -2, 900040},
        {"inflated size larger than the stream gives", {.name = "e", .data = deflated, .compression = 1, .sizeOverride = 2001}, -2, 104100},
        {"stream cut short", {.name = "e", .data = std::vector<uint8_t>(deflated.begin(), deflated.begin() + 6), .compression = 1, .sizeOverride = 2000}, -2, 104100},
        {"empty stream", {.name = "e", .data = {}, .compression = 1, .sizeOverride = 10}, -2, 104100},
        {"stream with a wrong checksum inside", {.name = "e", .data = damagedStream, .compression = 1, .sizeOverride = 2000}, -2, 104100},
        {"unknown compression", {.name = "e", .data = plain, .compression = 7}, -3, 901040},
        {"checksum wrong, no record", {.name = "e", .data = plain, .checksumOverride = 1}, -2, 104100},
        {"checksum wrong, record of other bytes", {.name = "e", .data = plain, .checksumOverride = 1, .record = true}, -2, 104100},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearReports();
        WriteBytes(game + "data.qpf", RawPack({c.entry}));
        // Opening succeeds for each of these entries: the index accepts them, and the refusal
        // comes when the entry is read.
        ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
        FileLocation location;
        EXPECT_EQ(ReadFileByName(&location, "e", 1, 1), c.result);
        EXPECT_TRUE(location.data.empty());
        // The codes differ in what they name: 104100 the pack and the entry, 900040 the entry
        // alone, 901040 the pack alone.
        std::string expected = c.code == 104100   ? ExpectedReport(104100, game + "data.qpf", "e")
                               : c.code == 900040 ? ExpectedReport(900040, "e")
                                                  : ExpectedReport(901040, game + "data.qpf");
        EXPECT_EQ(Report(), expected);
    }
}

// An entry whose size is larger than its stream gives is no file the pack holds: nothing is
// handed out with a tail made up to fit the size.
TEST_F(PackEntryTest, AZlibEntryLongerThanItsStreamIsDamaged) {
    std::vector<uint8_t> squeezed(2000, 'q');
    // The stream itself is whole and inflates to 2000 bytes; the 600 missing ones show up only
    // against the size in the directory.
    WriteBytes(game + "data.qpf",
               RawPack({{.name = "e", .data = Deflate(squeezed), .compression = 1, .sizeOverride = 2600}}));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    FileLocation location;
    EXPECT_EQ(ReadFileByName(&location, "e", 1, 1), -2);
    EXPECT_TRUE(location.data.empty());
    EXPECT_EQ(location.size, 0);
    EXPECT_EQ(Report(), ExpectedReport(104100, game + "data.qpf", "e"));
    EXPECT_EQ(QuitRequested(), 1);
}

// Damage that turns an entry's stream into another valid stream inflates without complaint from
// zlib (its own check covers the bytes it inflates); only the entry's checksum tells. Incompressible
// bytes are packed as stored deflate blocks: one byte of the file changed and the stream's
// trailing Adler-32 changed to match give such a stream.
TEST_F(PackEntryTest, ACompressedEntryIsCheckedBeforeItIsInflated) {
    const std::vector<uint8_t> data = Noise(800, 21);
    std::vector<uint8_t> altered = data;
    const size_t changedByte = 500;
    altered[changedByte] ^= 0x5a;
    // The xor of the two checksums is the mask that turns one into the other, so it can be given
    // to the damage command byte by byte.
    const uint32_t adlerFix = uint32_t(adler32(1, data.data(), uInt(data.size())) ^
                                       adler32(1, altered.data(), uInt(altered.size())));
    struct Case { const char* what; const char* options; int result; bool reported; } cases[] = {
        {"with a recovery record: rebuilt", "--zlib", 0, false},
        {"without one: refused", "--zlib --no-recovery", -2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearReports();
        g_process.quitRequested = 0;
        ResetPackIndex();
        Packed p = PackOne(*this, data, c.options);
        // The sum is 811, which pins the layout the offsets below rely on: file byte 500 is at
        // stream byte 2 + 5 + 500 = 507 and the trailer at 807 to 810. It is also less than 1024,
        // so all the damage stays in one block and a record can repair it.
        ASSERT_EQ(p.storedSize, 2 + 5 + 800 + 4u);  // zlib header, one stored block, Adler-32
        std::vector<uint8_t> stream = ReadBytes(game + "data.qpf");
        // A copy of the stored stream taken before the pack is damaged; the loop applies to it the
        // same changes it collects for the command.
        stream = std::vector<uint8_t>(stream.begin() + p.offset, stream.begin() + p.offset + p.storedSize);
        std::string args = DamageArg(p.offset + 7 + changedByte, 0x5a);
        for (int k = 0; k < 4; ++k) {
            const uint32_t x = (adlerFix >> (24 - 8 * k)) & 0xff;  // stored big-endian
            // A zero byte must be skipped: DamageArg would drop the mask and the packer's default
            // would alter a trailer byte that has to stay as it is.
            if (x) args += DamageArg(p.offset + p.storedSize - 4 + k, x);
            stream[p.storedSize - 4 + k] ^= uint8_t(x);
        }
        stream[7 + changedByte] ^= 0x5a;
        // The damaged stream is a valid one: zlib inflates it into the altered bytes.
        std::vector<uint8_t> inflated(data.size());
        size_t produced = 0;
        ASSERT_EQ(InflateZlibStream(inflated.data(), inflated.size(), stream.data(), stream.size(), &produced), Z_OK);
        ASSERT_EQ(inflated, altered);
        ASSERT_TRUE(Qpack("damage '" + game + "data.qpf'" + args));
        ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);

        FileLocation location;
        EXPECT_EQ(ReadFileByName(&location, "e.bin", 1, 1), c.result);
        if (c.result == 0) {
            // The result must be the original bytes, not the altered ones the damaged stream would
            // inflate to.
            EXPECT_EQ(location.data, data);
            EXPECT_EQ(Report(), "");
        } else {
            EXPECT_TRUE(location.data.empty());
            EXPECT_EQ(Report(), ExpectedReport(104100, game + "data.qpf", "e.bin"));
        }
    }
}

TEST_F(PackEntryTest, EmptyEntriesReadAsEmpty) {
    // The first entry has no stored bytes at all. The second does have some, since deflating
    // nothing still gives a zlib header, an end block and a trailer; its inflated size is 0.
    WriteBytes(game + "data.qpf", RawPack({{.name = "stored"}, {.name = "packed", .data = Deflate({}), .compression = 1, .sizeOverride = 0}}));
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    // Starts out non-empty so that a read which leaves the string untouched is noticed; the same
    // is done again before the second read.
    std::string text = "x";
    EXPECT_EQ(Read("stored", &text), 0);
    EXPECT_EQ(text, "");
    text = "x";
    EXPECT_EQ(Read("packed", &text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Report(), "");
}

}  // namespace
