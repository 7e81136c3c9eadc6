// Save records on plain values: the variable, group and image records, their measured sizes,
// and reading them back with every size checked before anything is restored.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error_codes.h"
#include "tests/test_save_fixtures.h"

namespace {

// An element record says nothing of the array it came from: the body carries a dimension count of
// 0 and one value, so index 3 shows up neither in the header nor in the body.
TEST(SaveRecords, ElementOfIntegerArrayHasTheRecordLayout) {
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {6}, 1234);
    v.ints[3] = -77;
    std::vector<uint8_t> record;
    ASSERT_EQ(AppendVariableRecord(record, v.Source(), false, 3), SAVE_OK);
    const SaveRecordHeader h = HeaderAt(record);
    EXPECT_EQ(h.kind, SAVE_KIND_VARIABLE);
    EXPECT_EQ(h.compressed, 1);
    EXPECT_EQ(h.variable, 1234);
    // Type word, dimension count and byte count take 4 bytes each and the one integer takes 8: 12
    // + 8 = 20. This is the size before compression; storedSize is the size after it.
    EXPECT_EQ(h.unpackedSize, 20u);
    EXPECT_EQ(record.size(), SAVE_RECORD_HEADER_SIZE + h.storedSize);
    const std::vector<uint8_t> body = BodyOf(record);
    // The value goes through uint64_t so that -77 is compared as its 64-bit two's complement
    // pattern.
    const std::vector<uint8_t> expected = BodyBuilder().U32(1).U32(0).U32(8).U64(uint64_t(-77)).bytes;
    EXPECT_EQ(body, expected);
}

TEST(SaveRecords, BodiesOfEveryTypeAndShapeFollowTheLayout) {
    PlainVariable s = PlainVariable::Make(SAVE_TYPE_STRING, {2, 2});
    // The last text holds two bytes, the second equal to an ASCII backslash. Texts are
    // length-counted raw bytes, so neither it nor the empty text needs special handling.
    s.strings = {"a", "", "xyz", "\x95\x5c"};
    std::vector<uint8_t> record;
    ASSERT_EQ(AppendVariableRecord(record, s.Source(), true, 0), SAVE_OK);
    // The byte count covers the length words too: four texts with 4 bytes of length each, plus 1 +
    // 0 + 3 + 2 characters, give 22. No terminator is stored.
    EXPECT_EQ(BodyOf(record),
              BodyBuilder().U32(3).U32(2).U32(2).U32(2).U32(4 * 4 + 6).Text("a").Text("").Text("xyz").Text("\x95\x5c").bytes);

    // The append functions add to the end of the buffer while BodyOf reads the record at its
    // start, so without this clear the previous record would be compared again.
    record.clear();
    ASSERT_EQ(AppendVariableRecord(record, s.Source(), false, 2), SAVE_OK);
    // Element 2 is "xyz": 4 bytes of length and 3 characters make the byte count 7, and the shape
    // 2 x 2 is dropped.
    EXPECT_EQ(BodyOf(record), BodyBuilder().U32(3).U32(0).U32(7).Text("xyz").bytes);

    PlainVariable r = PlainVariable::Make(SAVE_TYPE_REAL, {3});
    r.reals = {0.5, -0.0, 1e300};
    record.clear();
    ASSERT_EQ(AppendVariableRecord(record, r.Source(), true, 0), SAVE_OK);
    // The expected body is built from the raw bits because -0.0 == 0.0 as numbers; a lost sign
    // would otherwise go unnoticed.
    uint64_t bits[3];
    std::memcpy(bits, r.reals.data(), sizeof bits);
    EXPECT_EQ(BodyOf(record), BodyBuilder().U32(2).U32(1).U32(3).U32(24).U64(bits[0]).U64(bits[1]).U64(bits[2]).bytes);

    // A variable without a type carries its shape and nothing more.
    PlainVariable none = PlainVariable::Make(0, {4, 5});
    record.clear();
    ASSERT_EQ(AppendVariableRecord(record, none.Source(), true, 0), SAVE_OK);
    // There is no byte count word at all here, not even a zero one: the body ends after the two
    // sizes, at 16 bytes.
    EXPECT_EQ(BodyOf(record), BodyBuilder().U32(0).U32(2).U32(4).U32(5).bytes);
    record.clear();
    ASSERT_EQ(AppendVariableRecord(record, none.Source(), false, 1), SAVE_OK);
    EXPECT_EQ(BodyOf(record), BodyBuilder().U32(0).U32(0).bytes);
}

// The measure must equal the record header plus the uncompressed body. It cannot be compared with
// record.size(), which depends on how well the values compress.
TEST(SaveRecords, MeasuredSizesMatchTheBodies) {
    struct Case {
        uint8_t type;
        std::vector<int32_t> dims;
        bool whole;
    };
    const Case cases[] = {
        {SAVE_TYPE_INT, {}, false},  {SAVE_TYPE_INT, {5}, true},       {SAVE_TYPE_REAL, {2, 3}, true},
        {SAVE_TYPE_STRING, {}, false}, {SAVE_TYPE_STRING, {7}, true},  {SAVE_TYPE_STRING, {7}, false},
        {0, {3}, true},               {0, {}, false},
    };
    for (const Case& c : cases) {
        PlainVariable v = PlainVariable::Make(c.type, c.dims);
        std::vector<uint8_t> record;
        ASSERT_EQ(AppendVariableRecord(record, v.Source(), c.whole, 1), SAVE_OK);
        EXPECT_EQ(MeasureVariableRecord(v.Source(), c.whole, 1), SAVE_RECORD_HEADER_SIZE + HeaderAt(record).unpackedSize);
    }
    PlainVariable i = PlainVariable::Make(SAVE_TYPE_INT, {4, 5});
    // 12 bytes of record header, 12 for type, dimension count and byte count, and 8 for the value
    // make 32. The shape 4 x 5 plays no part in an element record.
    EXPECT_EQ(MeasureVariableRecord(i.Source(), false, 0), 32u);
    // 20 is the record header with type and dimension count, 8 the two sizes, 4 the byte count and
    // 160 the twenty values: 192 in all.
    EXPECT_EQ(MeasureVariableRecord(i.Source(), true, 0), 20u + 8 + 4 + 8 * 20);
    PlainVariable s = PlainVariable::Make(SAVE_TYPE_STRING, {});
    s.strings[0] = "hello";
    // 28 is the 12-byte header plus four words: type, dimension count, byte count and the text's
    // own length. The five characters follow without a terminator.
    EXPECT_EQ(MeasureVariableRecord(s.Source(), false, 0), 5u + 28);
    PlainVariable none = PlainVariable::Make(0, {});
    // Without a type the byte count word is missing, so only 12 + 8 bytes remain.
    EXPECT_EQ(MeasureVariableRecord(none.Source(), false, 0), 20u);
    // 15 x size / 10 in 32 bits would have wrapped here.
    EXPECT_GT(GetVariableCompressBound(uint64_t(UINT32_MAX)), uint64_t(UINT32_MAX));
}

// Reals compared by their bits, so that NaN and -0.0 count as restored only when exact.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    // The empty case is settled before memcmp, since an empty vector may return a null data
    // pointer and memcmp must not be given one even for zero bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

// Saves v (whole or element) and restores it into a cleared copy of the same shape.
void ExpectRoundTrip(const PlainVariable& v, bool whole, int32_t element) {
    std::vector<uint8_t> record;
    // An ASSERT in a helper leaves only the helper, so the calling test goes on with its next
    // shape or value after a failure here.
    ASSERT_EQ(AppendVariableRecord(record, v.Source(), whole, element), SAVE_OK);
    const SaveRecordHeader h = HeaderAt(record);
    std::vector<uint8_t> body;
    // The span covers exactly the stored bytes after the header, and the unpacked size comes from
    // the header because the stream has to expand to just that size.
    ASSERT_EQ(UncompressSaveData({record.data() + SAVE_RECORD_HEADER_SIZE, h.storedSize}, h.unpackedSize, &body), SAVE_OK);
    // Copying v gives the target the same type and shape; clearing it afterwards ensures that
    // equal values can only come from the restore.
    PlainVariable back = v;
    back.Clear();
    SaveVariableBody parsed;
    // The check fills parsed and the apply step consumes it, so the order is fixed: nothing may be
    // applied from a body that was not accepted first.
    ASSERT_EQ(CheckVariableBody(body, back.Target(), whole, &parsed), SAVE_OK);
    ApplyVariableBody(parsed, back.Target(), whole, element, back.Sink());
    if (whole) {
        EXPECT_EQ(back.ints, v.ints);
        EXPECT_EQ(back.strings, v.strings);
        ASSERT_EQ(back.reals.size(), v.reals.size());
        // Comparing with == would fail for NaN, which never equals itself, and would let -0.0 pass
        // for 0.0.
        EXPECT_TRUE(SameBits(back.reals, v.reals));
    } else {
        // The expected variable is cleared except for the one element, so comparing whole vectors
        // also proves that the restore left the neighbours alone.
        PlainVariable expected = v;
        expected.Clear();
        // The guards skip value vectors that are empty for this type; indexing them would be
        // undefined behaviour.
        if (!expected.ints.empty()) expected.ints[element] = v.ints[element];
        if (!expected.reals.empty()) expected.reals[element] = v.reals[element];
        if (!expected.strings.empty()) expected.strings[element] = v.strings[element];
        EXPECT_EQ(back.ints, expected.ints);
        EXPECT_EQ(back.strings, expected.strings);
        EXPECT_TRUE(SameBits(back.reals, expected.reals));
    }
}

TEST(SaveRecords, EveryTypeAndShapeRoundTrips) {
    // The shapes hold 1, 1, 10, 60 and 256 values. No dimensions and one dimension of size 1 hold
    // the same count but give different whole records, and eight dimensions is the most a body may
    // name, as nine are refused as damaged.
    const std::vector<std::vector<int32_t>> shapes = {{}, {1}, {10}, {3, 4, 5}, {2, 2, 2, 2, 2, 2, 2, 2}};
    for (uint8_t type : {SAVE_TYPE_INT, SAVE_TYPE_REAL, SAVE_TYPE_STRING}) {
        for (const auto& dims : shapes) {
            // The checks run inside a shared helper, so the trace is what tells which type and
            // shape a failure belongs to.
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " dims " << dims.size());
            PlainVariable v = PlainVariable::Make(type, dims);
            ExpectRoundTrip(v, true, 0);
            ExpectRoundTrip(v, false, 0);
            // The last valid index, for example 59 for 3 x 4 x 5. With a single value it is 0
            // again.
            ExpectRoundTrip(v, false, static_cast<int32_t>(v.count - 1));
        }
    }
}

TEST(SaveRecords, ExtremeValuesAndLongTextsRoundTrip) {
    PlainVariable i = PlainVariable::Make(SAVE_TYPE_INT, {3});
    // The smallest value has only the sign bit set and -1 has every bit set, so a narrowing or a
    // sign error on either side of the round trip changes at least one of them.
    i.ints = {std::numeric_limits<int64_t>::min(), -1, std::numeric_limits<int64_t>::max()};
    ExpectRoundTrip(i, true, 0);
    PlainVariable r = PlainVariable::Make(SAVE_TYPE_REAL, {4});
    r.reals = {std::numeric_limits<double>::infinity(), -0.0, std::numeric_limits<double>::quiet_NaN(),
               std::numeric_limits<double>::denorm_min()};
    ExpectRoundTrip(r, true, 0);
    PlainVariable s = PlainVariable::Make(SAVE_TYPE_STRING, {3});
    // A long text, an empty one and one with bytes above 0x7F lie side by side: a wrong length for
    // one would shift where the next one is read.
    s.strings = {std::string(4096, 'q'), "", "\x82\xa0\x95\x5c"};
    ExpectRoundTrip(s, true, 0);
    // The largest variable: 4000000 integers.
    PlainVariable big = PlainVariable::Make(SAVE_TYPE_INT, {2000, 2000});
    // The values take 32000000 bytes, which stays below the limit of 40000000 bytes for a
    // variable's data.
    ExpectRoundTrip(big, true, 0);
}

TEST(SaveRecords, AnElementOutsideTheTargetIsPassedOver) {
    // The record is taken from a variable without dimensions and restored into an array. That
    // works because an element body names no shape, so only the type has to agree.
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {});
    v.ints[0] = 42;
    std::vector<uint8_t> record;
    ASSERT_EQ(AppendVariableRecord(record, v.Source(), false, 0), SAVE_OK);
    const std::vector<uint8_t> body = BodyOf(record);
    PlainVariable target = PlainVariable::Make(SAVE_TYPE_INT, {4});
    target.Clear();
    SaveVariableBody parsed;
    // The check is not told the element index, so it accepts the body whatever index follows.
    // Keeping the index in range is left to ApplyVariableBody.
    ASSERT_EQ(CheckVariableBody(body, target.Target(), false, &parsed), SAVE_OK);
    // One below the first index, one past the last, and one far beyond, where an unchecked write
    // would land well outside the array.
    for (int32_t e : {-1, 4, 1 << 30}) ApplyVariableBody(parsed, target.Target(), false, e, target.Sink());
    EXPECT_EQ(target.ints, std::vector<int64_t>(4, 0));
    // The same parsed body is used again with a valid index, which shows that the passes before
    // were skipped because of the index and not because of the body.
    ApplyVariableBody(parsed, target.Target(), false, 2, target.Sink());
    EXPECT_EQ(target.ints, (std::vector<int64_t>{0, 0, 42, 0}));
}

TEST(SaveRecords, BodiesThatDoNotFitTheTargetAreRefused) {
    PlainVariable ints10 = PlainVariable::Make(SAVE_TYPE_INT, {10});
    PlainVariable ints12 = PlainVariable::Make(SAVE_TYPE_INT, {12});
    PlainVariable ints2d = PlainVariable::Make(SAVE_TYPE_INT, {2, 5});
    PlainVariable reals = PlainVariable::Make(SAVE_TYPE_REAL, {10});
    PlainVariable strings = PlainVariable::Make(SAVE_TYPE_STRING, {2});
    PlainVariable untyped = PlainVariable::Make(0, {10});
    const std::vector<uint8_t> whole10 = [&] {
        BodyBuilder b;
        // Type integer, one dimension of size 10, and 80 bytes for ten values of 8. The cases
        // below use this one body against different targets.
        b.U32(1).U32(1).U32(10).U32(80);
        for (int k = 0; k < 10; ++k) b.U64(k);
        return b.bytes;
    }();
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        // The cases point at the variables above, which must outlive the table. They can share
        // targets because only the check runs and nothing is applied.
        const PlainVariable* target;
        bool whole;
        int32_t code;
    };
    std::vector<uint8_t> truncated = whole10;
    // One byte less leaves 79 value bytes while the byte count still says 80.
    truncated.resize(truncated.size() - 1);
    // Most cases break one rule. An element must have no dimensions, so the whole body of ten is
    // refused as one. A count of 16 is wrong for a single 8-byte integer even though 16 bytes
    // follow. For texts the total includes the length word: 4101 is 4 + 4097 and passes, while a
    // length of 65535 is refused. "text past the body" has a matching total, 4 + 5 = 9, but only 4
    // of the 5 characters are there.
    const Case cases[] = {
        {"fits", whole10, &ints10, true, SAVE_OK},
        {"into 12 elements", whole10, &ints12, true, ERR_SAVE_DIMENSION_SIZE},
        {"into two dimensions", whole10, &ints2d, true, ERR_SAVE_DIMENSIONS},
        {"into a real variable", whole10, &reals, true, ERR_SAVE_TYPE},
        {"into an untyped variable", whole10, &untyped, true, SAVE_SILENT},
        {"as an element", whole10, &ints10, false, ERR_SAVE_DIMENSIONS},
        {"saved type 7", BodyBuilder().U32(7).U32(0).bytes, &ints10, false, ERR_STORED_DATA_DAMAGED},
        {"nine dimensions", BodyBuilder().U32(1).U32(9).bytes, &ints10, true, ERR_STORED_DATA_DAMAGED},
        {"byte count above the limit", BodyBuilder().U32(1).U32(0).U32(40000001).bytes, &ints10, false, ERR_SAVE_BYTE_COUNT},
        {"byte count not the shape", BodyBuilder().U32(1).U32(0).U32(16).U64(1).U64(2).bytes, &ints10, false, ERR_SAVE_BYTE_COUNT},
        {"values cut short", truncated, &ints10, true, ERR_SAVE_BYTE_COUNT},
        {"no type word", BodyBuilder().bytes, &ints10, true, ERR_SAVE_BYTE_COUNT},
        {"sizes cut short", BodyBuilder().U32(1).U32(1).bytes, &ints10, true, ERR_SAVE_BYTE_COUNT},
        {"text of 4097 bytes", BodyBuilder().U32(3).U32(0).U32(4101).Text(std::string(4097, 'a')).bytes, &strings, false, SAVE_OK},
        {"text longer than a text can be", BodyBuilder().U32(3).U32(0).U32(65539).Text(std::string(65535, 'a')).bytes, &strings, false, SAVE_CORRUPT_STRING},
        {"text past the body", BodyBuilder().U32(3).U32(0).U32(9).U32(5).U32(0).bytes, &strings, false, ERR_SAVE_BYTE_COUNT},
        {"text count not the total", BodyBuilder().U32(3).U32(0).U32(9).Text("ab").U32(0).bytes, &strings, false, ERR_SAVE_BYTE_COUNT},
        {"text longer than its total", BodyBuilder().U32(3).U32(0).U32(4).Text("abc").bytes, &strings, false, ERR_SAVE_BYTE_COUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveVariableBody parsed;
        EXPECT_EQ(CheckVariableBody(c.body, c.target->Target(), c.whole, &parsed), c.code);
    }
}

TEST(SaveRecords, GroupRecordsHoldWholeVariableSubRecords) {
    std::vector<uint8_t> empty;
    // A group without members is still a valid record: a bare header with both sizes 0 and the
    // compressed mark set.
    ASSERT_EQ(AppendGroupRecord(empty, {}), SAVE_OK);
    ASSERT_EQ(empty.size(), SAVE_RECORD_HEADER_SIZE);
    const SaveRecordHeader eh = HeaderAt(empty);
    EXPECT_EQ(eh.kind, SAVE_KIND_GROUP);
    EXPECT_EQ(eh.compressed, 1);
    EXPECT_EQ(eh.variable, 0);
    EXPECT_EQ(eh.storedSize, 0u);
    EXPECT_EQ(eh.unpackedSize, 0u);

    const PlainVariable a = PlainVariable::Make(SAVE_TYPE_INT, {3}, 1000);
    const PlainVariable b = PlainVariable::Make(SAVE_TYPE_INT, {}, 40000);  // above 32767
    // 65535 is the largest variable number that fits the 16 bits of a member header.
    const PlainVariable c = PlainVariable::Make(SAVE_TYPE_INT, {2, 2}, 65535);
    const std::vector<SaveVariableSource> sources = {a.Source(), b.Source(), c.Source()};
    std::vector<uint8_t> group = {0xEE};  // records are appended after what the buffer holds
    ASSERT_EQ(AppendGroupRecord(group, sources), SAVE_OK);
    // The record starts at offset 1, behind the byte that was already in the buffer, and the size
    // checks below subtract that byte as well.
    const SaveRecordHeader gh = HeaderAt(group, 1);
    EXPECT_EQ(gh.kind, SAVE_KIND_GROUP);
    EXPECT_EQ(gh.storedSize, group.size() - 1 - SAVE_RECORD_HEADER_SIZE);
    uint64_t measured = 0;
    for (const auto& s : sources) measured += MeasureVariableRecord(s, true, 0);
    // A group's unpacked size is the sum of its members' measured sizes, each including its own
    // 12-byte header: 52 + 32 + 64 = 148. It is not the length of the stored bytes, in which the
    // member bodies are compressed.
    EXPECT_EQ(gh.unpackedSize, measured);

    std::vector<SaveGroupMember> members;
    ASSERT_EQ(SplitGroupRecord({group.data() + 1 + SAVE_RECORD_HEADER_SIZE, gh.storedSize}, &members), SAVE_OK);
    ASSERT_EQ(members.size(), 3u);
    const PlainVariable* vars[] = {&a, &b, &c};
    for (size_t k = 0; k < 3; ++k) {
        // Compared as unsigned 16-bit numbers: 40000 read as signed would come out as -25536.
        EXPECT_EQ(members[k].header.variable, uint16_t(vars[k]->number));
        std::vector<uint8_t> body;
        // Each member is a compressed stream of its own and is expanded by its own header; the
        // group has no outer stream around them.
        ASSERT_EQ(UncompressSaveData(members[k].stored, members[k].header.unpackedSize, &body), SAVE_OK);
        PlainVariable back = *vars[k];
        back.Clear();
        SaveVariableBody parsed;
        ASSERT_EQ(CheckVariableBody(body, back.Target(), true, &parsed), SAVE_OK);
        ApplyVariableBody(parsed, back.Target(), true, 0, back.Sink());
        EXPECT_EQ(back.ints, vars[k]->ints);
    }

    // The format names group members in 16 bits; a number it cannot hold is refused whole.
    const PlainVariable far = PlainVariable::Make(SAVE_TYPE_INT, {}, 65536);
    // The number that does not fit comes second, after a member that would be accepted, so the
    // unchanged buffer below proves that no partial group is left behind.
    const std::vector<SaveVariableSource> tooFar = {a.Source(), far.Source()};
    std::vector<uint8_t> refused = {1, 2, 3};
    EXPECT_EQ(AppendGroupRecord(refused, tooFar), SAVE_TOO_LARGE);
    EXPECT_EQ(refused, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(SaveRecords, DamagedGroupsAreRefused) {
    const PlainVariable a = PlainVariable::Make(SAVE_TYPE_INT, {3});
    const std::vector<SaveVariableSource> sources = {a.Source()};
    std::vector<uint8_t> group;
    ASSERT_EQ(AppendGroupRecord(group, sources), SAVE_OK);
    // Splitting works on the bytes after the group's own header, so this span begins with the
    // first member's header.
    std::span<const uint8_t> stored(group.data() + SAVE_RECORD_HEADER_SIZE, group.size() - SAVE_RECORD_HEADER_SIZE);
    std::vector<SaveGroupMember> members;
    // One byte short, the member's header claims more stored bytes than are left. The next call
    // passes 5 bytes, too few even for a 12-byte header.
    EXPECT_EQ(SplitGroupRecord(stored.first(stored.size() - 1), &members), ERR_SAVE_BYTE_COUNT);
    EXPECT_EQ(SplitGroupRecord(stored.first(5), &members), ERR_SAVE_BYTE_COUNT);
    std::vector<uint8_t> kind1(stored.begin(), stored.end());
    // Byte 0 of a member header is its kind. Only variable records may stand inside a group.
    kind1[0] = SAVE_KIND_IMAGE;
    EXPECT_EQ(SplitGroupRecord(kind1, &members), ERR_SAVE_BYTE_COUNT);
    // Two copies of one member are still well formed. The split does not look for repeated
    // variable numbers, so the result has two members for the same variable.
    std::vector<uint8_t> twice(stored.begin(), stored.end());
    twice.insert(twice.end(), stored.begin(), stored.end());
    EXPECT_EQ(SplitGroupRecord(twice, &members), SAVE_OK);
    EXPECT_EQ(members.size(), 2u);
}

namespace {

// Cuts the header off a record and has the rest judged against it. keep may stay null when only
// the verdict is wanted; otherwise it receives the unpacked bodies.
int32_t CheckRecordBytes(const std::vector<uint8_t>& record, LoadedRecord* keep = nullptr) {
    const SaveRecordHeader h = HeaderAt(record);
    return JudgeSaveRecord(h, std::span<const uint8_t>(record).subspan(SAVE_RECORD_HEADER_SIZE), false, keep);
}

}  // namespace

// What a load judges before it restores anything: damage anywhere in a record (a group's
// second member included) is 901200; a record that holds together but carries more values or
// texts than a load takes is refused with the byte-count code, and SAVE never writes one.
TEST(SaveRecords, ALoadJudgesTheWholeRecordFirst) {
    const PlainVariable a = PlainVariable::Make(SAVE_TYPE_INT, {3}, 1000);
    const PlainVariable b = PlainVariable::Make(SAVE_TYPE_STRING, {4}, 1001);
    std::vector<uint8_t> group;
    ASSERT_EQ(AppendGroupRecord(group, std::vector<SaveVariableSource>{a.Source(), b.Source()}), SAVE_OK);
    std::vector<uint8_t> secondDamaged = group;
    // All headers and sizes stay correct, so splitting the group succeeds and the damage shows
    // only when the second member is unpacked.
    secondDamaged[secondDamaged.size() - 3] ^= 0x40;  // inside the second member's stream
    std::vector<uint8_t> single;
    ASSERT_EQ(AppendVariableRecord(single, a.Source(), true, 0), SAVE_OK);
    std::vector<uint8_t> uncompressedFlag = single;
    // In a record header byte 0 is the kind, byte 1 the compressed mark, and the unpacked size
    // starts at byte 8.
    uncompressedFlag[1] = 0;
    std::vector<uint8_t> unknownKind = single;
    unknownKind[0] = 7;

    // A body of ten numbers whose dimension says three, a type no variable has, nine dimensions.
    BodyBuilder tenNumbers;
    // The byte count of 80 agrees with the ten values that follow, but a dimension of 3 accounts
    // for only 24 bytes. Only a check of count against shape catches this.
    tenNumbers.U32(SAVE_TYPE_INT).U32(1).U32(3).U32(80);
    for (int k = 0; k < 10; ++k) tenNumbers.U64(uint64_t(k));
    const auto shapeDisagrees = VariableRecordOf(tenNumbers.bytes);
    const auto unknownType = VariableRecordOf(BodyBuilder().U32(9).U32(0).U32(8).U64(1).bytes);
    const auto nineDimensions = VariableRecordOf(BodyBuilder().U32(1).U32(9).bytes);
    // Texts of 41 million bytes in all: whole, but more than a load takes.
    BodyBuilder big;
    // 1000 texts of 4 + 40996 bytes give exactly 41000000. Each text is short enough on its own;
    // only their total is above the 40000000 a load takes.
    big.U32(SAVE_TYPE_STRING).U32(1).U32(1000).U32(41000000);
    for (int k = 0; k < 1000; ++k) big.Text(std::string(41000 - 4, 'x'));
    const auto oversized = VariableRecordOf(big.bytes);
    std::vector<uint8_t> oversizedDamaged = oversized;
    // This record is both oversized and inconsistent. The table expects the damage code, so being
    // too large must not hide that the record is broken.
    PutU32LE(oversizedDamaged.data() + 8, uint32_t(big.bytes.size() + 1));  // an unpacked size the body disagrees with

    struct Case {
        const char* what;
        // The cases refer to the records instead of copying them, so the vectors above must stay
        // alive and unchanged while the table is used.
        const std::vector<uint8_t>& record;
        int32_t code;
    } const cases[] = {
        {"a whole group", group, SAVE_OK},
        {"a whole variable", single, SAVE_OK},
        {"a group whose second member is damaged", secondDamaged, ERR_SAVE_DAMAGED},
        {"a record not marked compressed", uncompressedFlag, ERR_SAVE_DAMAGED},
        {"a kind no record has", unknownKind, ERR_SAVE_DAMAGED},
        {"values the dimensions do not account for", shapeDisagrees, ERR_SAVE_DAMAGED},
        {"a type no variable has", unknownType, ERR_SAVE_DAMAGED},
        {"nine dimensions", nineDimensions, ERR_SAVE_DAMAGED},
        {"more texts than a load takes", oversized, ERR_SAVE_BYTE_COUNT},
        {"an oversized body of another unpacked size", oversizedDamaged, ERR_SAVE_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckRecordBytes(c.record), c.code);
    }

    // What the judgement keeps for the restore is each body as SAVE serialised it.
    std::vector<uint8_t> bodyA, bodyB;
    ASSERT_EQ(SerializeVariable(bodyA, a.Source(), true, 0), SAVE_OK);
    ASSERT_EQ(SerializeVariable(bodyB, b.Source(), true, 0), SAVE_OK);
    LoadedRecord kept;
    ASSERT_EQ(CheckRecordBytes(single, &kept), SAVE_OK);
    EXPECT_EQ(kept.body, bodyA);
    // The same LoadedRecord is used again after the single variable. Its body must come back
    // empty, so nothing of the earlier record may remain when a group is judged.
    ASSERT_EQ(CheckRecordBytes(group, &kept), SAVE_OK);
    EXPECT_TRUE(kept.body.empty());
    EXPECT_EQ(kept.members.size(), 2u);
    // The bodies stand in the order of the group's members, which is how a restore can pair each
    // body with its header.
    EXPECT_EQ(kept.memberBodies, (std::vector<std::vector<uint8_t>>{bodyA, bodyB}));

    // SAVE refuses the oversized record instead of writing one a load never reads back.
    PlainVariable texts = PlainVariable::Make(SAVE_TYPE_STRING, {1000}, 1002);
    for (std::string& t : texts.strings) t.assign(41000 - 4, 'y');
    std::vector<uint8_t> refused = {9};
    // The refusal has to come before anything is appended: the buffer still holds only its one
    // byte.
    EXPECT_EQ(AppendVariableRecord(refused, texts.Source(), true, 0), ERR_SAVE_BYTE_COUNT);
    EXPECT_EQ(refused, std::vector<uint8_t>{9});
    for (std::string& t : texts.strings) t.resize(39000);  // 39 004 000 bytes: within the limit
    EXPECT_EQ(AppendVariableRecord(refused, texts.Source(), true, 0), SAVE_OK);
}

TEST(SaveRecords, UncompressChecksSizesBeforeItAllocates) {
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {100});
    std::vector<uint8_t> record;
    ASSERT_EQ(AppendVariableRecord(record, v.Source(), true, 0), SAVE_OK);
    const SaveRecordHeader h = HeaderAt(record);
    std::span<const uint8_t> stored(record.data() + SAVE_RECORD_HEADER_SIZE, h.storedSize);
    std::vector<uint8_t> out;
    EXPECT_EQ(UncompressSaveData(stored, h.unpackedSize, &out), SAVE_OK);
    EXPECT_EQ(out.size(), h.unpackedSize);
    // The size must match exactly: with one more the stream ends too early, with one less it does
    // not fit. Both count as a failed expansion, not as a partial result.
    EXPECT_EQ(UncompressSaveData(stored, h.unpackedSize + 1, &out), SAVE_UNCOMPRESS_FAILED);
    EXPECT_EQ(UncompressSaveData(stored, h.unpackedSize - 1, &out), SAVE_UNCOMPRESS_FAILED);
    // Sizes no stream of these few bytes could expand to, and sizes above any variable body.
    EXPECT_EQ(UncompressSaveData(stored.first(4), 40000000, &out), ERR_SAVE_BYTE_COUNT);
    EXPECT_EQ(UncompressSaveData(stored, UINT32_MAX, &out), ERR_SAVE_BYTE_COUNT);
    std::vector<uint8_t> damaged(stored.begin(), stored.end());
    // The sizes stay plausible, so this damage passes the checks made up front and must be found
    // while the stream is expanded.
    damaged[damaged.size() / 2] ^= 0x55;
    damaged.back() ^= 0x55;
    EXPECT_EQ(UncompressSaveData(damaged, h.unpackedSize, &out), SAVE_UNCOMPRESS_FAILED);
}

// A BGRA picture with a pattern that compresses a little.
std::vector<uint8_t> Picture(int32_t w, int32_t h) {
    // The cast comes first so that the whole product is computed in size_t and not in 32-bit int.
    std::vector<uint8_t> p(size_t(w) * 4 * h);
    uint32_t x = 12345;
    for (size_t i = 0; i < p.size(); ++i) {
        // The generator moves on once every 16 bytes, which gives runs of 16 equal bytes for the
        // compressor to find. The fixed start value makes the picture the same on each call, and
        // the unsigned overflow is well defined.
        if (i % 16 == 0) x = x * 1103515245u + 12345u;
        p[i] = uint8_t((x >> 16) + i / 4096);
    }
    return p;
}

TEST(SaveRecords, ImageRecordsFollowTheLayoutAndRoundTrip) {
    const std::vector<uint8_t> pixels = Picture(37, 5);
    std::vector<uint8_t> record;
    ASSERT_EQ(AppendImageRecord(record, pixels.data(), 37, 5), SAVE_OK);
    const SaveRecordHeader h = HeaderAt(record);
    EXPECT_EQ(h.kind, SAVE_KIND_IMAGE);
    EXPECT_EQ(h.compressed, 1);
    EXPECT_EQ(h.variable, 0);
    // An image body is two 4-byte words, a block of 1600 bytes and then the pixels: 8 + 1600 + 740
    // = 2348 bytes for 37 x 5 at 4 bytes per pixel.
    EXPECT_EQ(h.unpackedSize, 1608u + 37 * 4 * 5);
    EXPECT_EQ(record.size(), SAVE_RECORD_HEADER_SIZE + h.storedSize);
    const std::vector<uint8_t> body = BodyOf(record);
    ASSERT_EQ(body.size(), 1608u + pixels.size());
    EXPECT_EQ(GetU32LE(body.data()), 1600u);
    EXPECT_EQ(GetU32LE(body.data() + 4), pixels.size());
    // Width and height lie at 120 and 124 inside the block, which is 128 and 132 from the start of
    // the body.
    EXPECT_EQ(GetU32LE(body.data() + 8 + 120), 37u);
    EXPECT_EQ(GetU32LE(body.data() + 8 + 124), 5u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), body.begin() + 1608));

    ImageBuffer image;
    int32_t w = 0, hgt = 0;
    ASSERT_EQ(InflateImageBody({record.data() + 12, h.storedSize}, h.unpackedSize, &image, &w, &hgt), SAVE_OK);
    EXPECT_EQ(image.width, 37);
    EXPECT_EQ(image.height, 5);
    // One comparison over the whole buffer also shows that the rows keep their order and have no
    // padding between them, although a row is 148 bytes long.
    EXPECT_EQ(0, std::memcmp(image.pixels, pixels.data(), pixels.size()));
}

TEST(SaveRecords, LargeImageRoundTrips) {
    const int32_t w = 4096, h = 2048;
    const std::vector<uint8_t> pixels = Picture(w, h);
    std::vector<uint8_t> record;
    ASSERT_EQ(AppendImageRecord(record, pixels.data(), w, h), SAVE_OK);
    const SaveRecordHeader hd = HeaderAt(record);
    EXPECT_EQ(hd.unpackedSize, 1608u + pixels.size());
    ImageBuffer image;
    int32_t rw = 0, rh = 0;
    ASSERT_EQ(InflateImageBody({record.data() + 12, hd.storedSize}, hd.unpackedSize, &image, &rw, &rh), SAVE_OK);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    EXPECT_EQ(0, std::memcmp(image.pixels, pixels.data(), pixels.size()));
}

TEST(SaveRecords, LargestImageRoundTrips) {
    // 8192 x 8192 of cleared pixels: the record is small, the restored picture is the full
    // 256 MiB.
    std::vector<uint8_t> record;
    // A null pixel pointer stands for a picture of zero bytes, so the test needs no second buffer
    // of 256 MiB.
    ASSERT_EQ(AppendImageRecord(record, nullptr, 8192, 8192), SAVE_OK);
    const SaveRecordHeader h = HeaderAt(record);
    EXPECT_EQ(h.unpackedSize, 1608u + 268435456u);
    ImageBuffer image;
    // The image already holds a small picture, so a successful restore has to replace its size and
    // its buffer.
    image.Allocate(2, 2);
    int32_t w = 0, hgt = 0;
    ASSERT_EQ(InflateImageBody({record.data() + 12, h.storedSize}, h.unpackedSize, &image, &w, &hgt), SAVE_OK);
    EXPECT_EQ(image.width, 8192);
    EXPECT_EQ(image.height, 8192);
    EXPECT_EQ(image.pixels[0], 0);
    EXPECT_EQ(image.pixels[size_t(8192) * 4 * 8192 - 1], 0);
    std::vector<uint8_t> refused = {9};
    // The limit applies to each side and not to the area: 8193 x 1 needs only 32772 bytes and is
    // still refused. A side of zero gets the same code.
    EXPECT_EQ(AppendImageRecord(refused, nullptr, 8193, 1), SAVE_TOO_LARGE);
    EXPECT_EQ(AppendImageRecord(refused, nullptr, 1, 8193), SAVE_TOO_LARGE);
    EXPECT_EQ(AppendImageRecord(refused, nullptr, 0, 1), SAVE_TOO_LARGE);
    EXPECT_EQ(refused, std::vector<uint8_t>{9});
}

// An image body with the given header words and pixel bytes, compressed.
std::vector<uint8_t> ImageStream(uint32_t block, uint32_t pixelBytes, int32_t w, int32_t h, size_t pixelsStored,
                                 size_t extra = 0) {
    // The real number of pixel bytes is separate from the number the header words claim, so a
    // caller can build bodies that are too short or have data left over.
    std::vector<uint8_t> body(1608 + pixelsStored + extra, 0x11);
    PutU32LE(body.data(), block);
    PutU32LE(body.data() + 4, pixelBytes);
    // The block is cleared first and the width and height written into it afterwards; the other
    // way round they would be wiped.
    std::memset(body.data() + 8, 0, 1600);
    PutU32LE(body.data() + 8 + 120, uint32_t(w));
    PutU32LE(body.data() + 8 + 124, uint32_t(h));
    std::vector<uint8_t> out(compressBound(body.size()));
    // n goes in as the capacity of the buffer and comes back as the bytes written, which is why
    // the vector is cut to n.
    uLongf n = out.size();
    // EXPECT is used because ASSERT only works in functions that return void.
    EXPECT_EQ(compress2(out.data(), &n, body.data(), body.size(), 1), Z_OK);
    out.resize(n);
    return out;
}

TEST(SaveRecords, DamagedImageBodiesLeaveTheImageAlone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;
        uint32_t unpacked;
        int32_t code;
    };
    // A 2 x 2 picture takes 16 pixel bytes, so 1608 + 16 is the one size that fits it. Wrong
    // claims in the header words are told apart by their own codes. When the claims agree with
    // each other but the stream holds 8 pixel bytes, or 4 extra ones, only the expansion itself
    // can fail.
    const Case cases[] = {
        {"fits", ImageStream(1600, 16, 2, 2, 16), 1608 + 16, SAVE_OK},
        {"no 1600 block", ImageStream(1599, 16, 2, 2, 16), 1608 + 16, ERR_SAVE_NO_IMAGE_BLOCK},
        {"body shorter than the block", ImageStream(1600, 16, 2, 2, 16), 100, ERR_SAVE_NO_IMAGE_BLOCK},
        {"width above 8192", ImageStream(1600, 16, 8193, 1, 16), 1608 + 16, SAVE_IMAGE_TOO_LARGE},
        {"height above 8192", ImageStream(1600, 16, 1, 8193, 16), 1608 + 16, SAVE_IMAGE_TOO_LARGE},
        {"negative width", ImageStream(1600, 16, -4, 1, 16), 1608 + 16, SAVE_IMAGE_TOO_LARGE},
        {"zero height", ImageStream(1600, 0, 1, 0, 0), 1608, SAVE_IMAGE_TOO_LARGE},
        {"pixel count not the size", ImageStream(1600, 12, 2, 2, 12), 1608 + 12, ERR_SAVE_BYTE_COUNT},
        {"unpacked size not the size", ImageStream(1600, 16, 2, 2, 16), 1608 + 20, ERR_SAVE_BYTE_COUNT},
        {"pixels cut short", ImageStream(1600, 16, 2, 2, 8), 1608 + 16, SAVE_UNCOMPRESS_FAILED},
        {"data after the pixels", ImageStream(1600, 16, 2, 2, 16, 4), 1608 + 16, SAVE_UNCOMPRESS_FAILED},
        // The largest picture claimed by a stream far too small to hold it: refused before the
        // 256 MiB would be allocated.
        {"8192 x 8192 from a few bytes", ImageStream(1600, 268435456u, 8192, 8192, 0), 1608 + 268435456u, ERR_SAVE_BYTE_COUNT},
        {"above the largest body", ImageStream(1600, 16, 2, 2, 16), UINT32_MAX, ERR_SAVE_BYTE_COUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuffer image;
        // The image starts as a marked 3 x 3 picture. Streams that end too early fail only while
        // expanding, so the old picture must stay in place until the new one is complete.
        image.Allocate(3, 3);
        image.pixels[0] = 0xAB;
        int32_t w = 0, h = 0;
        EXPECT_EQ(InflateImageBody(c.stored, c.unpacked, &image, &w, &h), c.code);
        // A save judges the record the same way before it carries it into a new file.
        SaveRecordHeader header;
        header.kind = SAVE_KIND_IMAGE;
        header.storedSize = uint32_t(c.stored.size());
        header.unpackedSize = c.unpacked;
        // A record counts as whole exactly when the restore would accept it; if the two drifted
        // apart, a save could carry along a record that no load can read.
        EXPECT_EQ(SaveRecordIsWhole(header, c.stored), c.code == SAVE_OK);
        if (c.code != SAVE_OK) {
            EXPECT_EQ(image.width, 3);
            EXPECT_EQ(image.pixels[0], 0xAB);
        } else {
            EXPECT_EQ(image.width, 2);
        }
    }
    ImageBuffer image;
    int32_t w = 0, h = 0;
    // The size is handed back even when it is refused, so a caller can still tell which width and
    // height were too large.
    EXPECT_EQ(InflateImageBody(ImageStream(1600, 16, 9000, 7, 16), 1608 + 16, &image, &w, &h), SAVE_IMAGE_TOO_LARGE);
    EXPECT_EQ(w, 9000);
    EXPECT_EQ(h, 7);
    // A zlib stream must have 8 in the low four bits of its first byte. 0x5A has 10 there, so
    // expansion fails before any header word can be read.
    std::vector<uint8_t> garbage(64, 0x5A);
    EXPECT_EQ(InflateImageBody(garbage, 1608 + 16, &image, &w, &h), SAVE_UNCOMPRESS_FAILED);
}

TEST(SaveRecords, PendingBuffersAreReleasedOneOrAll) {
    // The buffers are global, so whatever an earlier test left there is released before the slots
    // are filled.
    FreeSaveRecordBuffers(-1);
    g_saveRecords[0] = {1};
    g_saveRecords[4] = {2};
    // 1023 is the last slot. Together with slot 0 it would show a release of all or of a single
    // slot that stops short of either end.
    g_saveRecords[1023] = {3};
    FreeSaveRecordBuffers(4);
    EXPECT_TRUE(g_saveRecords[4].empty());
    EXPECT_FALSE(g_saveRecords[0].empty());
    FreeSaveRecordBuffers(1024);  // outside: nothing
    // Only -1 means all slots; other negative numbers release nothing.
    FreeSaveRecordBuffers(-7);
    EXPECT_FALSE(g_saveRecords[1023].empty());
    FreeSaveRecordBuffers(-1);
    // Every slot is checked, not just the three that were filled, and the table is left empty for
    // the tests that follow.
    for (const auto& b : g_saveRecords) EXPECT_TRUE(b.empty());
}

}  // namespace
