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
#include "image/pixels/blend_modes.h"
#include "image/image_buffer.h"
#include "image/pixels/image_workers.h"
#include "image/pixels/pixel_ops.h"
#include "image/pixels/scaler.h"

namespace {

ImageBuffer RandomImage(int w, int h, uint32_t seed) {
    ImageBuffer img;
    EXPECT_TRUE(img.Allocate(w, h));
    std::mt19937 rng(seed);
    for (int i = 0; i < w * h * 4; i++) img.pixels[i] = static_cast<uint8_t>(rng());
    return img;
}

struct WorkerPool {
    explicit WorkerPool(int n) {
        g_imageWorkers.workerCount = static_cast<int8_t>(n);
        EXPECT_EQ(CreateImageWorkers(), 0);
    }
    ~WorkerPool() { DestroyImageWorkers(); }
};

class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        FillPixelOpsForLevel(3, &g_imageWorkers.pixelOps);
        InitBlendRowTables();
    }
    void TearDown() override { FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps); g_imageWorkers.workerCount = 1; }
};

std::vector<uint8_t> BlendWith(int workers, int type, int mode, int opacity) {
    WorkerPool pool(workers);
    ImageBuffer target = RandomImage(97, 61, 1);
    ImageBuffer source = RandomImage(50, 40, 2);
    ImageBuffer rule = RandomImage(50, 40, 3);
    int32_t weights[256];
    ComputeRuleWeights(140, 30, opacity, weights);
    ImageJob job{};
    job.type = type;
    job.blend = BlendJobParams{45, 3, 4, 20, 10, target.pixels, target.width, source.pixels, source.width,
                               rule.pixels, rule.width, mode, opacity, 140, 30, weights};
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
    PostImageJobSet(job, 10, 2);
    EXPECT_EQ(g_imageWorkers.imageJobs[0].firstRow, 10);
    EXPECT_EQ(g_imageWorkers.imageJobs[0].endRow, 10);
    EXPECT_EQ(g_imageWorkers.imageJobs[1].firstRow, 10);
    EXPECT_EQ(g_imageWorkers.imageJobs[1].endRow, 11);
    EXPECT_EQ(g_imageWorkers.imageJobs[2].endRow, 11);
    EXPECT_EQ(g_imageWorkers.imageJobs[3].firstRow, 11);
    EXPECT_EQ(g_imageWorkers.imageJobs[3].endRow, 12);
    PostImageJobSet(job, 0, 103);
    EXPECT_EQ(g_imageWorkers.imageJobs[1].firstRow, 25);
    EXPECT_EQ(g_imageWorkers.imageJobs[3].endRow, 103);
}

TEST_F(Workers, PostingAfterQuitOrShutdownStillCompletes) {
    std::vector<uint8_t> expected = BlendWith(1, JOB_BLEND, 0, 100);
    g_process.quitRequested.store(1);
    std::vector<uint8_t> afterQuit = BlendWith(3, JOB_BLEND, 0, 100);
    g_process.quitRequested.store(0);
    EXPECT_EQ(afterQuit, expected);
    // With the workers joined, a post runs on the caller's thread.
    g_imageWorkers.workerCount = 2;
    DestroyImageWorkers();
    ImageBuffer target = RandomImage(97, 61, 1);
    ImageBuffer source = RandomImage(50, 40, 2);
    ImageJob job{};
    job.type = JOB_BLEND;
    job.blend = BlendJobParams{45, 3, 4, 20, 10, target.pixels, target.width, source.pixels, source.width,
                               nullptr, 0, 0, 100, 256, 0, nullptr};
    PostImageJobSet(job, 0, 33);
    EXPECT_EQ(std::vector<uint8_t>(target.pixels, target.pixels + 97 * 61 * 4), expected);
}

TEST(Scalers, NearestAtOneToOneIsIdentity) {
    ImageBuffer src = RandomImage(33, 21, 5);
    for (int workers : {1, 3}) {
        WorkerPool pool(workers);
        ImageBuffer dst;
        ASSERT_TRUE(dst.Allocate(33, 21));
        ScaleNearest(dst.pixels, src.pixels, 0, 0, 32, 20, 33, 21, 33, 21);
        ASSERT_EQ(0, std::memcmp(dst.pixels, src.pixels, 33 * 21 * 4));
    }
    g_imageWorkers.workerCount = 1;
}

TEST(Scalers, BilinearAtOneToOneIsIdentity) {
    ImageBuffer src = RandomImage(40, 30, 6);
    ImageBuffer a, b;
    ASSERT_TRUE(a.Allocate(40, 30));
    ASSERT_TRUE(b.Allocate(40, 30));
    ScaleBilinear(a.pixels, src.pixels, 0, 0, 3900, 2900, 40, 30, 4000, 3000);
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
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(dst.pixels[4 * (y * 4 + x)], 10 * (1 + (y / 2) * 2 + x / 2));
    // A rectangle starting at -1 leaves the first row and column at 0.
    ScaleNearest(dst.pixels, src.pixels, -1, -1, 1, 1, 2, 2, 3, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(dst.pixels[4 * i + 3], 0);
        EXPECT_EQ(dst.pixels[4 * (3 * i) + 3], 0);
    }
    EXPECT_EQ(dst.pixels[4 * (3 * 1 + 1)], 10);
    // Destinations beyond the step tables are refused rather than overrunning them.
    dst.pixels[0] = 77;
    ScaleNearest(dst.pixels, src.pixels, 0, 0, 1, 1, 2, 2, SCALE_TABLE_SIZE + 1, 1);
    EXPECT_EQ(dst.pixels[0], 77);
}

TEST(Scalers, BilinearMappingAndCurve) {
    BuildContrastCurve();
    EXPECT_EQ(g_scaleTables.contrastCurve[64], 48);
    EXPECT_EQ(g_scaleTables.contrastCurve[192], 208);
    EXPECT_EQ(g_scaleTables.contrastCurve[0], 0);
    EXPECT_EQ(g_scaleTables.contrastCurve[255], 255);
    // 100 -> 200 pixels: column 0 samples 0, column 199 samples 99 with weight 0.
    EXPECT_EQ(BilinearAxisPosition(0, 9900, 20000, 0), 0);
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
    ScaleBilinear(a.pixels, src.pixels, 0, 0, 9900, 7900, 100, 80, 17300, 13100);
    {
        WorkerPool pool(1);
        ScaleBilinearThreaded(b.pixels, src.pixels, 0, 0, 9900, 7900, 100, 80, 17300, 13100);
    }
    {
        WorkerPool pool(4);
        ScaleBilinearThreaded(c.pixels, src.pixels, 0, 0, 9900, 7900, 100, 80, 17300, 13100);
    }
    g_imageWorkers.workerCount = 1;
    EXPECT_EQ(0, std::memcmp(b.pixels, c.pixels, 173 * 131 * 4));
    int maxDiff = 0;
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
    std::vector<uint8_t> file(56, 0);
    file.insert(file.end(), ca.begin(), ca.end());
    file.insert(file.end(), cb.begin(), cb.end());
    for (int workers : {2, 4}) {
        WorkerPool pool(workers);
        std::vector<uint8_t> out(a.size() + b.size(), 0xEE);
        ImageJob job{};
        job.type = JOB_UNCOMPRESS;
        job.uncompress = UncompressJobParams{int32_t(a.size()), int32_t(ca.size()), int32_t(b.size()), int32_t(cb.size()),
                                             out.data(), out.size(), file.data(), file.size(), {0, 0}};
        PostImageJobSet(job, 0, 0);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
        EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin() + a.size()));
        // A part size reaching past the file is refused, not read.
        std::vector<uint8_t> out2(a.size() + b.size(), 0xEE);
        job.uncompress.dst = out2.data();
        job.uncompress.part2In = int32_t(cb.size()) + 100000;
        PostImageJobSet(job, 0, 0);
        EXPECT_EQ(out2[a.size()], 0xEE);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), out2.begin()));
    }
    g_imageWorkers.workerCount = 1;
}

}  // namespace

namespace {

// Two posters (the frame thread and a window repaint) take turns: every job set completes with
// the picture one poster alone would give.
TEST(WorkerJobs, TwoPostersAreSerialised) {
    FillPixelOpsForLevel(3, &g_imageWorkers.pixelOps);
    InitBlendRowTables();
    g_imageWorkers.workerCount = 3;
    ASSERT_EQ(CreateImageWorkers(), 0);
    auto run = [](uint32_t seed, std::vector<uint8_t>* out) {
        ImageBuffer target = RandomImage(64, 64, seed);
        ImageBuffer source = RandomImage(64, 64, seed + 1);
        for (int i = 0; i < 200; i++) {
            ImageJob job{};
            job.type = JOB_BLEND;
            job.blend = BlendJobParams{64, 0, 0, 0, 0, target.pixels, 64, source.pixels, 64, nullptr, 0,
                                       BLEND_SCREEN, 100 + i % 100, 256, 0, nullptr};
            PostImageJobSet(job, 0, 64);
        }
        out->assign(target.pixels, target.pixels + 64 * 64 * 4);
    };
    std::vector<uint8_t> a, b, a1, b1;
    std::thread t1(run, 10u, &a), t2(run, 20u, &b);
    t1.join();
    t2.join();
    DestroyImageWorkers();
    g_imageWorkers.workerCount = 1;
    run(10u, &a1);
    run(20u, &b1);
    EXPECT_EQ(a, a1);
    EXPECT_EQ(b, b1);
    FillPixelOpsForLevel(1, &g_imageWorkers.pixelOps);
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
    for (int s = 0; s < 2 * W; s++) {
        int64_t pos = BilinearAxisPosition(0, 700, 2 * W * 100, s);
        g_scaleTables.scaleColTable[s] = static_cast<int32_t>(pos >> 8);
        g_scaleTables.scaleColWeights[s] = g_scaleTables.contrastCurve[pos & 255];
    }
    ImageJob job{};
    job.type = JOB_SUPERSAMPLED_RESAMPLE;
    job.scale = ScaleJobParams{0, W, 0, 0, 700, 500, 8, 6, W * 100, H * 100, dst.pixels, src.pixels};
    PostImageJobSet(job, 0, H);
    PixelOpTable l3;
    FillPixelOpsForLevel(3, &l3);
    std::vector<uint8_t> want(W * 4);
    for (int r = 0; r < H; r++) {
        l3.halveRow(want.data(), src.pixels + 2 * r * 8 * 4, 8, W);
        ASSERT_EQ(0, std::memcmp(dst.pixels + r * W * 4, want.data(), W * 4)) << r;
    }
}

}  // namespace

namespace {

// Partial scaling: a destination that held the scale of the old picture, brought up to date
// for a changed rectangle, equals a scale of the whole new picture byte for byte, for every
// scaler, up and down, on one worker and on three, whatever the change touches (an edge, a
// corner, one pixel, nothing the scale reads). The written rectangle stays small for a small
// change, so the scalers do not quietly scale everything.
enum PartialScaler { PARTIAL_NEAREST, PARTIAL_BILINEAR, PARTIAL_BILINEAR_THREADED };

void ScaleWith(PartialScaler which, uint8_t* dst, const ImageBuffer& src, int dw, int dh, const ScaleRect* changed,
               ScaleRect* written) {
    int sw = src.width, sh = src.height;
    if (which == PARTIAL_NEAREST) {
        ScaleNearest(dst, src.pixels, 0, 0, sw - 1, sh - 1, sw, sh, dw, dh, changed, written);
    } else if (which == PARTIAL_BILINEAR) {
        ScaleBilinear(dst, src.pixels, 0, 0, (sw - 1) * 100, (sh - 1) * 100, sw, sh, dw * 100, dh * 100, changed,
                      written);
    } else {
        ScaleBilinearThreaded(dst, src.pixels, 0, 0, (sw - 1) * 100, (sh - 1) * 100, sw, sh, dw * 100, dh * 100,
                              changed, written);
    }
}

TEST(Scalers, PartialScaleEqualsAWholeScale) {
    struct Size {
        int sw, sh, dw, dh;
    };
    const Size sizes[] = {{40, 30, 100, 75}, {40, 30, 61, 43}, {64, 48, 37, 29}, {33, 21, 33, 21}};
    const ScaleRect changes[] = {
        {10, 8, 14, 12},   // inside
        {0, 0, 3, 2},      // top-left corner
        {36, 5, 40, 9},    // right edge
        {5, 26, 9, 30},    // bottom edge
        {39, 29, 40, 30},  // the last pixel of the smaller pictures
        {17, 11, 18, 12},  // one pixel
        {0, 0, 40, 30},    // everything
    };
    for (int workers : {1, 3}) {
        WorkerPool pool(workers);
        for (PartialScaler which : {PARTIAL_NEAREST, PARTIAL_BILINEAR, PARTIAL_BILINEAR_THREADED}) {
            for (const Size& s : sizes) {
                for (const ScaleRect& c : changes) {
                    SCOPED_TRACE(::testing::Message() << "scaler " << which << ", workers " << workers << ", "
                                                      << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh
                                                      << ", change " << c.x0 << "," << c.y0 << "-" << c.x1 << ","
                                                      << c.y1);
                    ImageBuffer src = RandomImage(s.sw, s.sh, 21);
                    ImageBuffer partial, whole;
                    ASSERT_TRUE(partial.Allocate(s.dw, s.dh));
                    ASSERT_TRUE(whole.Allocate(s.dw, s.dh));
                    ScaleRect written{-1, -1, -1, -1};
                    ScaleWith(which, partial.pixels, src, s.dw, s.dh, nullptr, &written);
                    ASSERT_EQ(written.x1 - written.x0, s.dw);
                    ASSERT_EQ(written.y1 - written.y0, s.dh);
                    // The change: new random pixels in the rectangle (clipped to the picture).
                    std::mt19937 rng(c.x0 * 131 + c.y1);
                    for (int y = c.y0; y < std::min(c.y1, s.sh); y++)
                        for (int x = c.x0; x < std::min(c.x1, s.sw); x++)
                            for (int k = 0; k < 4; k++) src.pixels[4 * (y * s.sw + x) + k] = static_cast<uint8_t>(rng());
                    std::vector<uint8_t> before(partial.pixels, partial.pixels + size_t(s.dw) * s.dh * 4);
                    ScaleWith(which, partial.pixels, src, s.dw, s.dh, &c, &written);
                    ScaleWith(which, whole.pixels, src, s.dw, s.dh, nullptr, nullptr);
                    for (int i = 0; i < s.dw * s.dh; i++)
                        ASSERT_EQ(0, std::memcmp(partial.pixels + 4 * i, whole.pixels + 4 * i, 4))
                            << "pixel " << i % s.dw << "," << i / s.dw;
                    // Whatever changed lies inside the written rectangle.
                    for (int y = 0; y < s.dh; y++)
                        for (int x = 0; x < s.dw; x++) {
                            bool inside = x >= written.x0 && x < written.x1 && y >= written.y0 && y < written.y1;
                            if (!inside) {
                                ASSERT_EQ(0, std::memcmp(before.data() + 4 * (y * s.dw + x),
                                                         partial.pixels + 4 * (y * s.dw + x), 4))
                                    << x << "," << y;
                            }
                        }
                    // A change of a few pixels rewrites a few pixels' footprint, not the picture.
                    int64_t area = int64_t{written.x1 - written.x0} * (written.y1 - written.y0);
                    int64_t changedArea = int64_t{std::min(c.x1, s.sw) - c.x0} * (std::min(c.y1, s.sh) - c.y0);
                    if (changedArea * 4 < int64_t{s.sw} * s.sh) {
                        EXPECT_LT(area * 4, int64_t{s.dw} * s.dh);
                    }
                }
            }
        }
    }
}

TEST(Scalers, PartialScaleOfAnUnreadPixelWritesNothing) {
    // Halving by nearest reads every other column and row: a change at (1, 1) is never read.
    ImageBuffer src = RandomImage(8, 8, 5);
    ImageBuffer dst;
    ASSERT_TRUE(dst.Allocate(4, 4));
    ScaleNearest(dst.pixels, src.pixels, 0, 0, 7, 7, 8, 8, 4, 4);
    ScaleRect changed{1, 1, 2, 2}, written{-1, -1, -1, -1};
    ScaleNearest(dst.pixels, src.pixels, 0, 0, 7, 7, 8, 8, 4, 4, &changed, &written);
    EXPECT_TRUE(written.x0 >= written.x1 || written.y0 >= written.y1);
    // Its neighbour at (2, 2) is destination pixel (1, 1).
    changed = ScaleRect{2, 2, 3, 3};
    ScaleNearest(dst.pixels, src.pixels, 0, 0, 7, 7, 8, 8, 4, 4, &changed, &written);
    EXPECT_EQ(written.x0, 1);
    EXPECT_EQ(written.y0, 1);
    EXPECT_EQ(written.x1, 2);
    EXPECT_EQ(written.y1, 2);
}

TEST(Scalers, PartialBilinearReachesTheNeighbourColumnsOnly) {
    // 10 columns to 19: destination column 2c samples source column c exactly (weight 0) and
    // 2c + 1 halfway between c and c + 1. A change of source column 5 is read by destination
    // columns 9 (between 4 and 5), 10 (5 exactly) and 11 (between 5 and 6).
    ImageBuffer src = RandomImage(10, 4, 6);
    ImageBuffer dst;
    ASSERT_TRUE(dst.Allocate(19, 4));
    ScaleBilinear(dst.pixels, src.pixels, 0, 0, 900, 300, 10, 4, 1900, 400);
    ScaleRect changed{5, 0, 6, 4}, written{};
    ScaleBilinear(dst.pixels, src.pixels, 0, 0, 900, 300, 10, 4, 1900, 400, &changed, &written);
    EXPECT_EQ(written.x0, 9);
    EXPECT_EQ(written.x1, 12);
    EXPECT_EQ(written.y0, 0);
    EXPECT_EQ(written.y1, 4);
}

}  // namespace
