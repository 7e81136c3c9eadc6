// Image workers and scalers: identical pictures on 1 to 4 workers, band splits, posting after
// a quit request, and the scalers' mappings (identity at 1:1, block repeat, clipped edges).
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "base/engine_state.h"
#include "image/blend_modes.h"
#include "image/image_buffer.h"
#include "image/image_workers.h"
#include "image/pixel_ops.h"
#include "image/scaler.h"

namespace {

// Reproducible random pictures go through the image workers and the scalers, and the resulting
// bytes are compared with a one-worker run, the source picture or values worked out in the test.
// The worker count, pixel operations, blend tables and scaling tables are process-wide, so tests
// fill what a job reads before posting it and put the count and operations back afterwards. A post
// returns only when its whole job set is done, which is why targets are read straight after it.
// The same seed gives the same picture, so separate runs start from equal input.
ImageBuffer RandomImage(int w, int h, uint32_t seed) {
    ImageBuffer img;
    EXPECT_TRUE(img.Allocate(w, h));
    std::mt19937 rng(seed);
    for (int i = 0; i < w * h * 4; i++) img.pixels[i] = static_cast<uint8_t>(rng());
    return img;
}

// Runs n workers for the length of a scope. The count is set first because CreateImageWorkers
// takes no argument. The destructor ends the workers but leaves g_workerCount at n, so tests
// outside the Workers fixture set it back to 1 themselves.
struct WorkerPool {
    explicit WorkerPool(int n) {
        g_workerCount = static_cast<int8_t>(n);
        EXPECT_EQ(CreateImageWorkers(), 0);
    }
    ~WorkerPool() { DestroyImageWorkers(); }
};

class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        FillPixelOpsForLevel(3, &g_pixelOps);
        InitBlendTables();
    }
    // Later tests in the same process would otherwise inherit level 3 and the last pool's count.
    void TearDown() override { FillPixelOpsForLevel(1, &g_pixelOps); g_workerCount = 1; }
};

// Blends a 45 x 33 patch on a fresh pool and returns a copy of the whole target, so writes outside
// the patch show up too. Pictures are rebuilt from fixed seeds on each call, which makes results
// of different calls comparable.
std::vector<uint8_t> BlendWith(int workers, int type, int mode, int opacity) {
    WorkerPool pool(workers);
    ImageBuffer target = RandomImage(97, 61, 1);
    ImageBuffer source = RandomImage(50, 40, 2);
    ImageBuffer rule = RandomImage(50, 40, 3);
    // The weights go into shared state, so they must be built before the post, from the same 140,
    // 30 and opacity that the job carries.
    BuildRuleWeights(140, 30, opacity);
    ImageJob job{};
    job.type = type;
    job.blend = BlendJobParams{45, 3, 4, 20, 10, target.pixels, target.width, source.pixels, source.width,
                               rule.pixels, rule.width, mode, opacity, 140, 30};
    // 33 rows do not divide evenly by 2 or 4, so the bands differ in height there.
    PostImageJobSet(job, 0, 33);
    return std::vector<uint8_t>(target.pixels, target.pixels + 97 * 61 * 4);
}

TEST_F(Workers, OneToFourWorkersGiveIdenticalPictures) {
    for (int type : {JOB_BLEND, JOB_BLEND_RULE, JOB_BLEND_SRC_ALPHA, JOB_BLEND_RULE_SRC_ALPHA}) {
        for (int mode : {0, 5, 15}) {
            for (int opacity : {256, 100}) {
                std::vector<uint8_t> one = BlendWith(1, type, mode, opacity);
                // The job really changed the target.
                ImageBuffer untouched = RandomImage(97, 61, 1);
                // Without this check, a job that did nothing would pass the comparison between
                // worker counts.
                ASSERT_NE(one, std::vector<uint8_t>(untouched.pixels, untouched.pixels + 97 * 61 * 4));
                for (int n = 2; n <= 4; n++) ASSERT_EQ(BlendWith(n, type, mode, opacity), one) << type << " " << n;
            }
        }
    }
}

TEST_F(Workers, BandsSplitEvenlyAndEmptyBandsReportDone) {
    WorkerPool pool(4);
    ImageJob job{};
    job.type = 9999;  // unknown: does nothing, still completes
    // Band i starts at first + rows * i / workers, rounded down. Two rows from 10 on four workers
    // give the bounds 10, 10, 11, 11, 12, so bands 0 and 2 are empty, yet the post must still
    // return.
    PostImageJobSet(job, 10, 2);
    EXPECT_EQ(g_imageJobs[0].firstRow, 10);
    EXPECT_EQ(g_imageJobs[0].endRow, 10);
    EXPECT_EQ(g_imageJobs[1].firstRow, 10);
    EXPECT_EQ(g_imageJobs[1].endRow, 11);
    EXPECT_EQ(g_imageJobs[2].endRow, 11);
    EXPECT_EQ(g_imageJobs[3].firstRow, 11);
    EXPECT_EQ(g_imageJobs[3].endRow, 12);
    PostImageJobSet(job, 0, 103);
    // 103 * 1 / 4 is 25, and the last band ends exactly at 103, so no remainder row is lost.
    EXPECT_EQ(g_imageJobs[1].firstRow, 25);
    EXPECT_EQ(g_imageJobs[3].endRow, 103);
}

TEST_F(Workers, PostingAfterQuitOrShutdownStillCompletes) {
    std::vector<uint8_t> expected = BlendWith(1, JOB_BLEND, 0, 100);
    // The flag is up while the pool is created, used and destroyed, so none of these steps may
    // hang or skip work because of it. It is lowered before the next part, being global.
    g_quitRequested.store(1);
    std::vector<uint8_t> afterQuit = BlendWith(3, JOB_BLEND, 0, 100);
    g_quitRequested.store(0);
    EXPECT_EQ(afterQuit, expected);
    // With the workers joined, a post runs on the caller's thread.
    g_workerCount = 2;
    // BlendWith has already ended its own pool, so this is a destroy with no workers running. The
    // count stays at 2, and a post that waited for two workers would never return.
    DestroyImageWorkers();
    ImageBuffer target = RandomImage(97, 61, 1);
    ImageBuffer source = RandomImage(50, 40, 2);
    ImageJob job{};
    job.type = JOB_BLEND;
    // No rule picture is given and the last two values differ from BlendWith's 140 and 30. The
    // result must still equal expected, since a plain JOB_BLEND does not depend on them.
    job.blend = BlendJobParams{45, 3, 4, 20, 10, target.pixels, target.width, source.pixels, source.width,
                               nullptr, 0, 0, 100, 256, 0};
    PostImageJobSet(job, 0, 33);
    EXPECT_EQ(std::vector<uint8_t>(target.pixels, target.pixels + 97 * 61 * 4), expected);
}

TEST(WorkerCount, Limits) {
    // At most four workers, at least one even for a count of 0, and exactly one when the second
    // argument is false.
    EXPECT_EQ(ComputeWorkerCount(8, true), 4);
    EXPECT_EQ(ComputeWorkerCount(3, true), 3);
    EXPECT_EQ(ComputeWorkerCount(0, true), 1);
    EXPECT_EQ(ComputeWorkerCount(8, false), 1);
}

TEST(Scalers, NearestAtOneToOneIsIdentity) {
    ImageBuffer src = RandomImage(33, 21, 5);
    for (int workers : {1, 3}) {
        WorkerPool pool(workers);
        ImageBuffer dst;
        ASSERT_TRUE(dst.Allocate(33, 21));
        // The source rectangle is given by its first and last pixel, both included: 0 to 32 is 33
        // columns.
        ScaleNearest(dst.pixels, src.pixels, 0, 0, 32, 20, 33, 21, 33, 21);
        ASSERT_EQ(0, std::memcmp(dst.pixels, src.pixels, 33 * 21 * 4));
    }
    g_workerCount = 1;
}

TEST(Scalers, BilinearAtOneToOneIsIdentity) {
    ImageBuffer src = RandomImage(40, 30, 6);
    ImageBuffer a, b;
    ASSERT_TRUE(a.Allocate(40, 30));
    ASSERT_TRUE(b.Allocate(40, 30));
    // The bilinear scalers take these measures in hundredths of a pixel: 3900 is the last column,
    // 39, and 4000 the full width of 40.
    ScaleBilinear(a.pixels, src.pixels, 0, 0, 3900, 2900, 40, 30, 4000, 3000);
    // No pool exists here, so the threaded scaler must finish without workers.
    ScaleBilinearThreaded(b.pixels, src.pixels, 0, 0, 3900, 2900, 40, 30, 4000, 3000);
    EXPECT_EQ(0, std::memcmp(a.pixels, src.pixels, 40 * 30 * 4));
    EXPECT_EQ(0, std::memcmp(b.pixels, src.pixels, 40 * 30 * 4));
}

TEST(Scalers, NearestRepeatsBlocksAndClearsOutside) {
    ImageBuffer src;
    ASSERT_TRUE(src.Allocate(2, 2));
    for (int i = 0; i < 4; i++) std::memset(src.pixels + 4 * i, 10 * (i + 1), 4);
    ImageBuffer dst;
    ASSERT_TRUE(dst.Allocate(4, 4));
    ScaleNearest(dst.pixels, src.pixels, 0, 0, 1, 1, 2, 2, 4, 4);
    // Source pixels hold 10, 20, 30 and 40. For x = 3, y = 2 the formula gives 10 * (1 + 2 + 1) =
    // 40, the bottom right one.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(dst.pixels[4 * (y * 4 + x)], 10 * (1 + (y / 2) * 2 + x / 2));
    // A rectangle starting at -1 leaves the first row and column at 0.
    ScaleNearest(dst.pixels, src.pixels, -1, -1, 1, 1, 2, 2, 3, 3);
    // The result is 3 x 3, packed at three pixels a row into the same buffer. The earlier picture
    // left non-zero bytes at these places, so a 0 proves they were cleared and not merely skipped.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(dst.pixels[4 * i + 3], 0);
        EXPECT_EQ(dst.pixels[4 * (3 * i) + 3], 0);
    }
    // Source -1 to 1 spreads over three columns, so destination (1, 1) takes source (0, 0), which
    // is 10.
    EXPECT_EQ(dst.pixels[4 * (3 * 1 + 1)], 10);
    // Destinations beyond the step tables are refused rather than overrunning them.
    dst.pixels[0] = 77;
    // One column more than the tables hold. Source pixel 0 is 10, so a write to the first pixel
    // would replace the 77.
    ScaleNearest(dst.pixels, src.pixels, 0, 0, 1, 1, 2, 2, SCALE_TABLE_SIZE + 1, 1);
    EXPECT_EQ(dst.pixels[0], 77);
}

TEST(Scalers, BilinearMappingAndCurve) {
    BuildContrastCurve();
    // The curve pushes weights away from the middle by equal amounts, 64 down to 48 and 192 up to
    // 208, and leaves both ends in place.
    EXPECT_EQ(g_contrastCurve[64], 48);
    EXPECT_EQ(g_contrastCurve[192], 208);
    EXPECT_EQ(g_contrastCurve[0], 0);
    EXPECT_EQ(g_contrastCurve[255], 255);
    // 100 -> 200 pixels: column 0 samples 0, column 199 samples 99 with weight 0.
    EXPECT_EQ(BilinearAxisPosition(0, 9900, 20000, 0), 0);
    // Positions are in 1/256 of a source pixel. The divisor is the destination size less one
    // pixel, 20000 - 100, so column 199 gives 199 * 9900 * 256 / 19900 = 99 * 256, the last source
    // column. For a single pixel that divisor would be 0, hence the 100 below.
    EXPECT_EQ(BilinearAxisPosition(0, 9900, 20000, 199), 99 * 256);
    // One pixel of destination: divisor 100.
    EXPECT_EQ(BilinearAxisPosition(0, 500, 100, 1), 500 * 256 / 100);
    // The two bilinear scalers differ by at most one and the threaded one is the same on any
    // number of workers.
    ImageBuffer src = RandomImage(100, 80, 8);
    ImageBuffer a, b, c;
    ASSERT_TRUE(a.Allocate(173, 131));
    ASSERT_TRUE(b.Allocate(173, 131));
    ASSERT_TRUE(c.Allocate(173, 131));
    // 100 x 80 to 173 x 131 is no whole ratio, so fractional weights are exercised, unlike in the
    // one-to-one test.
    ScaleBilinear(a.pixels, src.pixels, 0, 0, 9900, 7900, 100, 80, 17300, 13100);
    {
        WorkerPool pool(1);
        ScaleBilinearThreaded(b.pixels, src.pixels, 0, 0, 9900, 7900, 100, 80, 17300, 13100);
    }
    {
        WorkerPool pool(4);
        ScaleBilinearThreaded(c.pixels, src.pixels, 0, 0, 9900, 7900, 100, 80, 17300, 13100);
    }
    g_workerCount = 1;
    EXPECT_EQ(0, std::memcmp(b.pixels, c.pixels, 173 * 131 * 4));
    int maxDiff = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference does not
    // wrap.
    for (int i = 0; i < 173 * 131 * 4; i++) maxDiff = std::max(maxDiff, std::abs(a.pixels[i] - b.pixels[i]));
    EXPECT_LE(maxDiff, 1);
}

}  // namespace

namespace {

// The two-part decompression job: worker 0 inflates part 1, worker 1 part 2, others only
// report done; sizes that point outside either buffer are refused.
TEST(WorkerJobs, UncompressJobInflatesBothParts) {
    std::vector<uint8_t> a(3000), b(5000);
    for (size_t i = 0; i < a.size(); i++) a[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i / 3);
    auto pack = [](const std::vector<uint8_t>& in) {
        uLongf n = compressBound(in.size());
        std::vector<uint8_t> out(n);
        EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), 1), Z_OK);
        out.resize(n);
        return out;
    };
    std::vector<uint8_t> ca = pack(a), cb = pack(b);
    // The job is given sizes but no offsets: it expects part 1 at byte 56 of the file and part 2
    // straight after part 1's compressed bytes.
    std::vector<uint8_t> file(56, 0);
    file.insert(file.end(), ca.begin(), ca.end());
    file.insert(file.end(), cb.begin(), cb.end());
    for (int workers : {2, 4}) {
        WorkerPool pool(workers);
        // The filler makes bytes that were never written recognisable. Unpacked, part 2 follows
        // part 1, from byte 3000.
        std::vector<uint8_t> out(a.size() + b.size(), 0xEE);
        ImageJob job{};
        job.type = JOB_UNCOMPRESS;
        job.uncompress = UncompressJobParams{int32_t(a.size()), int32_t(ca.size()), int32_t(b.size()), int32_t(cb.size()),
                                             out.data(), out.size(), file.data(), file.size(), {0, 0}};
        // The row range is empty because the parts are shared out by worker number, not by rows.
        PostImageJobSet(job, 0, 0);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
        EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin() + a.size()));
        // A part size reaching past the file is refused, not read.
        std::vector<uint8_t> out2(a.size() + b.size(), 0xEE);
        job.uncompress.dst = out2.data();
        job.uncompress.part2In = int32_t(cb.size()) + 100000;
        PostImageJobSet(job, 0, 0);
        // b[0] is 0, so the filler still being here shows that part 2 wrote nothing at its start.
        // Part 1 has valid sizes and must still be inflated.
        EXPECT_EQ(out2[a.size()], 0xEE);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), out2.begin()));
    }
    g_workerCount = 1;
}

}  // namespace

namespace {

// Two posters (the frame thread and a window repaint) take turns: every job set completes with
// the picture one poster alone would give.
TEST(WorkerJobs, TwoPostersAreSerialised) {
    // This test does not use the Workers fixture, so it fills the operations and tables itself,
    // before either thread starts.
    FillPixelOpsForLevel(3, &g_pixelOps);
    InitBlendTables();
    g_workerCount = 3;
    ASSERT_EQ(CreateImageWorkers(), 0);
    // Each poster has its own pictures and shares only the workers and the job slots. Each of the
    // 200 passes blends onto the result of the one before, with opacity running from 100 to 199
    // twice.
    auto run = [](uint32_t seed, std::vector<uint8_t>* out) {
        ImageBuffer target = RandomImage(64, 64, seed);
        ImageBuffer source = RandomImage(64, 64, seed + 1);
        for (int i = 0; i < 200; i++) {
            ImageJob job{};
            job.type = JOB_BLEND;
            job.blend = BlendJobParams{64, 0, 0, 0, 0, target.pixels, 64, source.pixels, 64, nullptr, 0,
                                       BLEND_SCREEN, 100 + i % 100, 256, 0};
            PostImageJobSet(job, 0, 64);
        }
        out->assign(target.pixels, target.pixels + 64 * 64 * 4);
    };
    std::vector<uint8_t> a, b, a1, b1;
    // Seeds 10 and 20 also use 11 and 21 for their sources, so the two posters work on different
    // pictures and a mix-up would show.
    std::thread t1(run, 10u, &a), t2(run, 20u, &b);
    t1.join();
    t2.join();
    DestroyImageWorkers();
    g_workerCount = 1;
    // The reference pictures are made one after the other on this thread, with the workers already
    // gone.
    run(10u, &a1);
    run(20u, &b1);
    EXPECT_EQ(a, a1);
    EXPECT_EQ(b, b1);
    FillPixelOpsForLevel(1, &g_pixelOps);
}

}  // namespace

namespace {

// Supersampled rows at an exact 2:1 reduction sample every source pixel with weight 0, so each
// destination pixel is the rounded 2 x 2 average (the level-2/3 halving rule).
TEST(Scalers, SupersampledJobAtHalfSizeAveragesBlocks) {
    ImageBuffer src = RandomImage(8, 6, 12);
    ImageBuffer dst;
    ASSERT_TRUE(dst.Allocate(4, 3));
    BuildContrastCurve();
    const int W = 4, H = 3;
    // The job is posted directly, so the column tables are filled here, with two samples for each
    // destination pixel. Sample s lies at s * 700 * 256 / (800 - 100) = 256 * s: sample 3 reads
    // column 3 with weight g_contrastCurve[0], which is 0.
    for (int s = 0; s < 2 * W; s++) {
        int64_t pos = BilinearAxisPosition(0, 700, 2 * W * 100, s);
        g_scaleColTable[s] = static_cast<int32_t>(pos >> 8);
        g_scaleColWeights[s] = g_contrastCurve[pos & 255];
    }
    ImageJob job{};
    job.type = JOB_SUPERSAMPLED_RESAMPLE;
    job.scale = ScaleJobParams{0, W, 0, 0, 700, 500, 8, 6, W * 100, H * 100, dst.pixels, src.pixels};
    PostImageJobSet(job, 0, H);
    PixelOpTable l3;
    // A local table is filled, so the process-wide g_pixelOps stays as it is.
    FillPixelOpsForLevel(3, &l3);
    std::vector<uint8_t> want(W * 4);
    for (int r = 0; r < H; r++) {
        // Destination row r averages source rows 2r and 2r + 1: row 1 starts at source row 2, and
        // the width of 8 pixels leads to the row below it.
        l3.halveRow(want.data(), src.pixels + 2 * r * 8 * 4, 8, W);
        ASSERT_EQ(0, std::memcmp(dst.pixels + r * W * 4, want.data(), W * 4)) << r;
    }
}

}  // namespace
