// Image writers: round trips through the decoders, the exact BMP layout, the PNG gAMA chunk and
// alpha rule, and failed writes that leave the old file in place.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <cstdlib>

#include "image/decoders/decode_bmp.h"
#include "image/decoders/decode_jpeg.h"
#include "image/decoders/decode_png.h"
#include "image/decoders/image_load.h"
#include "image/decoders/image_write.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {

// Writes small pictures to a test folder, then checks either the raw bytes on disk or what the
// matching decoder reads back. The generator here gives each channel its own dependence on x and
// y, so swapped channels, rows or columns show up as wrong values. Tests of failure instead look
// at return codes, reported messages and the number of files in the folder, which reveals a
// leftover temporary. The writers take the image by pointer and may change it, as the opaque PNG
// case shows.
ImageBuffer Gradient(int w, int h, bool alpha) {
    ImageBuffer img;
    EXPECT_TRUE(img.Allocate(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            PutU32LE(img.Row(y) + 4 * x, Bgra(uint8_t(x * 9), uint8_t(y * 13), uint8_t(x + y), uint8_t(x * 31 + y)));
    img.hasAlpha = alpha;
    return img;
}

// Counts direct entries without entering subfolders. The tests start from an empty folder, so 1
// means the target alone and 0 means nothing was created.
size_t FilesIn(const std::filesystem::path& dir) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) { (void)e; ++n; }
    return n;
}

TEST(ImageWrite, BmpOfThreeByOneIsSixtySixBytes) {
    auto dir = TestFolder();
    ImageBuffer img = Gradient(3, 1, true);
    ASSERT_EQ(WriteBmpFile(&img, (dir / "a.bmp").c_str()), 0);
    Bytes file = ReadFile(dir / "a.bmp");
    // Three 24-bit pixels take 9 bytes and a BMP row is padded to a multiple of four, so 54 header
    // bytes plus 12 give 66.
    ASSERT_EQ(file.size(), 66u);
    EXPECT_EQ(GetU32LE(&file[2]), 66u);
    EXPECT_EQ(GetU32LE(&file[10]), 54u);
    EXPECT_EQ(GetU32LE(&file[14]), 40u);
    EXPECT_EQ(file[28], 24);
    EXPECT_EQ(file[54 + 3], 9);  // second pixel's blue
    // The pixels end at 54 + 9 = 63, so the last three bytes are row padding and must be zero.
    EXPECT_EQ(file[63], 0);
    EXPECT_EQ(file[64], 0);
    EXPECT_EQ(file[65], 0);
    EXPECT_EQ(FilesIn(dir), 1u);  // no temporary left behind
}

TEST(ImageWrite, BmpRoundTripDropsAlpha) {
    auto dir = TestFolder();
    ImageBuffer img = Gradient(7, 5, true);
    ASSERT_EQ(WriteBmpFile(&img, (dir / "b.bmp").c_str()), 0);
    ImageBuffer back;
    ASSERT_EQ(DecodeBmpMemory(ReadFile(dir / "b.bmp"), &back, "b"), 0);
    // A 24-bit file has no room for alpha, so the expected pixel is the source with alpha forced
    // to 255. At x=1, y=2 the source alpha is 33.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(PixelAt(back, x, y), PixelAt(img, x, y) | 0xFF000000u);
}

TEST(ImageWrite, PngRoundTripKeepsAlphaAndCarriesGamma) {
    auto dir = TestFolder();
    ImageBuffer img = Gradient(9, 4, true);
    ASSERT_EQ(WritePngFile(&img, (dir / "c.png").c_str(), 5), 0);
    Bytes file = ReadFile(dir / "c.png");
    const uint8_t gama[] = {'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F};  // 45455
    EXPECT_NE(std::search(file.begin(), file.end(), gama, gama + 8), file.end());
    // Reading applies the gamma pair back to an identity, so pixels come back unchanged.
    ImageBuffer back;
    ASSERT_EQ(DecodePngMemory(file, &back, "c"), 0);
    EXPECT_TRUE(back.hasAlpha);
    // The gamma conversion may round a channel by one step, hence the tolerance of 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_NEAR(back.Row(y)[4 * x + 1], img.Row(y)[4 * x + 1], 1);
    // Alpha is not gamma corrected, so it must return exactly: 3 * 31 + 2 = 95.
    EXPECT_EQ(back.Row(2)[4 * 3 + 3], img.Row(2)[4 * 3 + 3]);
}

TEST(ImageWrite, PngWithoutAlphaIsWrittenOpaque) {
    auto dir = TestFolder();
    ImageBuffer img = Gradient(4, 4, false);
    ASSERT_EQ(WritePngFile(&img, (dir / "d.png").c_str(), 9), 0);
    // The generator gave this pixel alpha 2 * 31 + 1 = 63, so the writer changes the caller's
    // buffer, not a copy.
    EXPECT_EQ(img.Row(1)[4 * 2 + 3], 255);  // the image's own alpha bytes became 255
    ImageBuffer back;
    ASSERT_EQ(DecodePngMemory(ReadFile(dir / "d.png"), &back, "d"), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(back.Row(y)[4 * x + 3], 255);
}

TEST(ImageWrite, JpegRoundTripIsOpaqueAndClose) {
    auto dir = TestFolder();
    ImageBuffer img;
    ASSERT_TRUE(img.Allocate(16, 16));
    // One flat colour leaves no detail for the compression to lose, so only small rounding
    // differences remain. The stored alpha is 0, which makes the 255 read back meaningful.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) PutU32LE(img.Row(y) + 4 * x, Bgra(40, 120, 200, 0));
    ASSERT_EQ(WriteJpegFile(&img, (dir / "e.jpg").c_str(), 100), 0);
    ImageBuffer back;
    ASSERT_EQ(DecodeJpegMemory(ReadFile(dir / "e.jpg"), &back, "e"), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = back.Row(y) + 4 * x;
            ASSERT_NEAR(p[0], 40, 2);
            ASSERT_NEAR(p[1], 120, 2);
            ASSERT_NEAR(p[2], 200, 2);
            ASSERT_EQ(p[3], 255);
        }
}

TEST(ImageWrite, MissingFolderShowsFileCreateError) {
    auto dir = TestFolder();
    ImageBuffer img = Gradient(2, 2, false);
    std::string path = (dir / "no" / "such" / "x").string();
    ReportCapture capture;
    EXPECT_EQ(WriteBmpFile(&img, (path + ".bmp").c_str()), -1);
    EXPECT_EQ(WritePngFile(&img, (path + ".png").c_str(), 5), -1);
    EXPECT_EQ(WriteJpegFile(&img, (path + ".jpg").c_str(), 90), -1);
    ASSERT_EQ(Messages().size(), 3u);
    EXPECT_EQ(Messages()[0], "File Create Error.");
}

TEST(ImageWrite, FailedWriteLeavesTheOldFileWhole) {
    // A file-size limit makes every write past 4 KiB fail (the signal it raises is ignored so
    // the write returns an error instead).
    auto dir = TestFolder();
    auto target = dir / "keep.img";
    Bytes old(100, 'o');
    WriteFile(target, old);
    ImageBuffer img = Gradient(200, 200, true);
    uint32_t v = 5;
    // Noise keeps the compressed files far above the limit too. The unsigned multiply wraps by
    // definition, and the shift takes the better mixed middle bits.
    for (size_t i = 0; i < img.Stride() * 200; ++i) img.pixels[i] = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 16);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops, so the process can raise it again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int bmp = WriteBmpFile(&img, target.c_str());
    int png = WritePngFile(&img, target.c_str(), 0);
    int jpeg = WriteJpegFile(&img, target.c_str(), 100);
    // The limit holds for the whole process, so it is lifted before any result is checked or file
    // is read.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(bmp, -1);
    EXPECT_EQ(png, 1);
    EXPECT_EQ(jpeg, -2);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(FilesIn(dir), 1u);  // no temporary left behind
    // The same image and target now succeed, which shows that the limit caused the failures.
    ASSERT_EQ(WritePngFile(&img, target.c_str(), 5), 0);
    EXPECT_NE(ReadFile(target), old);
    EXPECT_EQ(FilesIn(dir), 1u);
}

TEST(ImageWrite, EmptyImageIsNotWritten) {
    auto dir = TestFolder();
    ImageBuffer empty;
    EXPECT_NE(WritePngFile(&empty, (dir / "x.png").c_str(), 5), 0);
    EXPECT_NE(WriteJpegFile(&empty, (dir / "x.jpg").c_str(), 90), 0);
    EXPECT_NE(WriteBmpFile(&empty, (dir / "x.bmp").c_str()), 0);
    EXPECT_EQ(FilesIn(dir), 0u);
}

}  // namespace
