// QCG images: raw and two-part zlib files with one and several workers, the header checks
// against the file and the picture, and parts that do not inflate.
#include <gtest/gtest.h>

#include "image/decoders/decode_qcg.h"
#include "image/pixels/image_workers.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {

// Exercises the QCG decoder by encoding generated pixels, patching or cutting the encoded bytes,
// and decoding the result from memory. Mode 0 files hold raw pixels, and mode 1 files hold two
// zlib parts, with their sizes in the header and their data from byte 56 on. Damage tests
// overwrite single header fields or stream bytes, then expect -1 together with a captured report.
// The worker count is a global, so tests that vary it hold a guard that puts the old value back
// when the scope ends.
int Decode(const Bytes& file, ImageBuffer* image) { return DecodeQcgMemory(file, image, "t.qcg"); }

// Alpha is 0 on every seventh pixel and 255 elsewhere, so a wrong alpha or a shifted pixel shows
// up. The casts wrap at 256: pixel 7 is 7, 21, 1, 0, and pixel 100 has 300 - 256 = 44 as its
// second byte.
Bytes Pixels(int w, int h) {
    Bytes p;
    for (int i = 0; i < w * h; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i >> 2), uint8_t(i % 7 ? 255 : 0)});
    return p;
}

struct QcgWorkers {
    // Initialised before the constructor body runs, so it holds the count from before the
    // override. The destructor restores it even when a failed ASSERT leaves the test early.
    int32_t saved = g_imageWorkers.workerCount;
    explicit QcgWorkers(int32_t n) { g_imageWorkers.workerCount = n; }
    ~QcgWorkers() { g_imageWorkers.workerCount = saved; }
};

TEST(DecodeQcg, BothModesGiveThePixelsWithAnyWorkerCount) {
    const int w = 37, h = 23;
    Bytes pixels = Pixels(w, h);
    for (uint32_t mode : {0u, 1u})
        for (int32_t workers : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " workers " << workers);
            QcgWorkers use(workers);
            ImageBuffer img;
            ASSERT_EQ(Decode(EncodeQcg(pixels.data(), w, h, mode), &img), 0);
            ASSERT_EQ(img.width, w);
            ASSERT_EQ(img.height, h);
            EXPECT_TRUE(img.hasAlpha);
            EXPECT_EQ(0, std::memcmp(img.pixels, pixels.data(), pixels.size()));
        }
}

TEST(DecodeQcg, OpaqueImageStillHasAlpha) {
    Bytes pixels(4 * 4 * 4, 255);
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeQcg(pixels.data(), 4, 4, 1), &img), 0);
    EXPECT_TRUE(img.hasAlpha);
}

TEST(DecodeQcg, LargestSideLoadsAndOneMoreIsRefused) {
    Bytes row(8192 * 4, 9);
    ImageBuffer img;
    ASSERT_EQ(Decode(EncodeQcg(row.data(), 8192, 1, 1), &img), 0);
    EXPECT_EQ(img.width, 8192);
    Bytes file = EncodeQcg(row.data(), 8192, 1, 1);
    // Only the width at offset 4 changes; the parts still hold 8192 pixels. The refusal must come
    // with report 100091.
    PutU32LE(&file[4], 8193);
    ReportCapture capture;
    ImageBuffer refused;
    EXPECT_EQ(Decode(file, &refused), -1);
    EXPECT_TRUE(capture.Reported(100091));
}

TEST(DecodeQcg, DamagedPartTwoFailsWithAnyWorkerCount) {
    Bytes pixels = Pixels(16, 16);
    Bytes file = EncodeQcg(pixels.data(), 16, 16, 1);
    uint32_t packed1 = GetU32LE(&file[36]);
    // Part 2 starts right after the packed bytes of part 1. Byte 4 lies past the two-byte zlib
    // header, so the damage hits the compressed data and the header fields stay valid.
    file[56 + packed1 + 4] ^= 0xFF;
    for (int32_t workers : {1, 2}) {
        QcgWorkers use(workers);
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(file, &img), -1);
        EXPECT_TRUE(capture.Shown("Uncompress Status Error 2."));
    }
    Bytes first = EncodeQcg(pixels.data(), 16, 16, 1);
    // The same damage in part 1; the number in the message must follow the part that failed.
    first[56 + 3] ^= 0xFF;
    for (int32_t workers : {1, 2}) {
        QcgWorkers use(workers);
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(first, &img), -1);
        EXPECT_TRUE(capture.Shown("Uncompress Status Error 1."));
    }
}

TEST(DecodeQcg, SeveralWorkersInflateThePartsAsDecompressionJobs) {
    const int w = 61, h = 45;
    Bytes pixels = Pixels(w, h);
    Bytes file = EncodeQcg(pixels.data(), w, h, 1);
    for (int32_t workers : {2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        QcgWorkers use(workers);
        ASSERT_EQ(CreateImageWorkers(), 0);
        // Cleared so that the types read after decoding can only come from this decode.
        g_imageWorkers.imageJobs[0].type = g_imageWorkers.imageJobs[1].type = 0;
        ImageBuffer img;
        int result = Decode(file, &img);
        // The types are copied out before the workers are destroyed, and the result is asserted
        // only afterwards, because a failing ASSERT returns at once and would leave the workers
        // running.
        int32_t type0 = g_imageWorkers.imageJobs[0].type, type1 = g_imageWorkers.imageJobs[1].type;
        DestroyImageWorkers();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(type0, JOB_UNCOMPRESS);
        EXPECT_EQ(type1, JOB_UNCOMPRESS);
        EXPECT_EQ(0, std::memcmp(img.pixels, pixels.data(), pixels.size()));
    }
    // One worker inflates on the calling thread and posts nothing.
    QcgWorkers one(1);
    g_imageWorkers.imageJobs[0].type = 0;
    ImageBuffer img;
    ASSERT_EQ(Decode(file, &img), 0);
    EXPECT_EQ(g_imageWorkers.imageJobs[0].type, 0);
    EXPECT_EQ(0, std::memcmp(img.pixels, pixels.data(), pixels.size()));
}

TEST(DecodeQcg, PartThatEndsShortOfItsDeclaredSizeFailsWithAnyWorkerCount) {
    // One more row of picture makes room for part 2 to claim 4 bytes it never produces.
    Bytes pixels = Pixels(8, 8);
    Bytes file = EncodeQcg(pixels.data(), 8, 8, 1);
    // An 8 x 8 picture takes 256 bytes and an 8 x 9 one takes 288. The 4 extra bytes claimed for
    // part 2 therefore fit the picture, and the shortfall only appears when the part is inflated.
    PutU32LE(&file[8], 9);
    PutU32LE(&file[48], GetU32LE(&file[48]) + 4);
    for (int32_t workers : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        QcgWorkers use(workers);
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(file, &img), -1);
        EXPECT_TRUE(capture.Shown("Uncompress Status Error 2."));
    }
}

// One damaged field: value is written as four little-endian bytes at offset into an otherwise good
// mode 1 file.
struct BadHeader {
    const char* what;
    uint32_t offset;
    uint32_t value;
};

TEST(DecodeQcg, HeadersThatDoNotFitTheFileAreRefused) {
    Bytes pixels = Pixels(8, 8);
    Bytes raw = EncodeQcg(pixels.data(), 8, 8, 0);
    Bytes packed = EncodeQcg(pixels.data(), 8, 8, 1);
    // Read from the file because the encoder chooses where to split. The size cases build on it:
    // part 2 is set to 256 - unpacked1 + 4, which makes the two parts add up to 260 bytes for a
    // 256-byte picture.
    uint32_t unpacked1 = GetU32LE(&packed[32]);
    const BadHeader cases[] = {
        {"wrong magic", 0, 0x00474351 ^ 0x20},
        {"mode 2", 16, 2},
        {"negative width", 4, 0xFFFFFFF8},
        {"zero height", 8, 0},
        {"part 1 packed past the end", 36, 0x7FFFFFFF},
        {"part 2 packed past the end", 52, 100000},
        {"unpacked sizes past the picture", 48, 8 * 8 * 4 - unpacked1 + 4},
        {"part 1 larger than it inflates to", 32, unpacked1 + 4},
    };
    for (int32_t workers : {1, 2})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " workers " << workers);
            QcgWorkers use(workers);
            Bytes file = packed;
            PutU32LE(&file[c.offset], c.value);
            ReportCapture capture;
            ImageBuffer img;
            EXPECT_EQ(Decode(file, &img), -1);
            // Either place may hold the report; the check fails only when both are empty.
            EXPECT_FALSE(capture.Finish().empty() && Messages().empty());
        }
    for (size_t n = 0; n < raw.size(); n += 5) {
        Bytes cut(raw.begin(), raw.begin() + n);
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(cut, &img), -1) << n;
        EXPECT_TRUE(capture.Shown("File Check Error."));
    }
    // Every shorter length is tried, including cuts inside the header and inside either part. Only
    // the failure is checked, not which message it gives.
    for (size_t n = 0; n < packed.size(); ++n) {
        Bytes cut(packed.begin(), packed.begin() + n);
        ReportCapture capture;
        ImageBuffer img;
        EXPECT_EQ(Decode(cut, &img), -1) << n;
    }
}

}  // namespace
