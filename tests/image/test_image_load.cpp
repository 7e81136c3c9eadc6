// Loading images by name: the default extensions, the missing picture, the transparent colour,
// the reports of failed loads, PSD refusal, the E-mote placeholder and the allocation rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_reader.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "files/file_sources.h"
#include "image/image_callouts.h"
#include "image/decoders/image_load.h"
#include "tests/test_decode_fixtures.h"

using namespace fixtures;

namespace {

// Tests how a picture is found by name, decoded by its type and put into an ImageBuffer. The
// fixture points the disk source at a temporary folder and fixes the order in which extensions are
// tried; these are globals the loader reads, so TearDown puts the order back and clears the
// callouts. Its tests load small encoded or damaged pictures and check pixels, type, reports and
// callouts. The tests outside the fixture call the allocation, dispatch and transparent-colour
// functions directly on buffers.
struct ImageLoadTest : testing::Test {
    std::filesystem::path dir;
    uint8_t savedOrder[5];
    void SetUp() override {
        dir = TestFolder();
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", dir.c_str());
        g_diskSource.gameFolder = g_paths.gameFolder;
        std::memcpy(savedOrder, g_extensionOrders.image, 5);
        // The codes are tried from left to right; the first test below shows 1 to be .png and 2 to
        // be .bmp.
        const uint8_t order[5] = {1, 2, 3, 4, 5};
        std::memcpy(g_extensionOrders.image, order, 5);
    }
    void TearDown() override {
        std::memcpy(g_extensionOrders.image, savedOrder, 5);
        g_imageCallouts.resetFrameClock = nullptr;
        g_imageCallouts.loadPsbModel = nullptr;
    }
};

// Every pixel gets the same colour, in the file's blue, green, red order, so tests tell such
// pictures apart by width.
Bytes Bmp24(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    BmpLayout s;
    s.width = w; s.height = h;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x) { row.push_back(b); row.push_back(g); row.push_back(r); }
        s.rows.push_back(row);
    }
    return EncodeBmp(s);
}

// The callout is a plain function pointer without user data, so the count has to be a global, and
// each test that uses it sets it to 0 first.
int clockResets = 0;
void CountClockReset() { ++clockResets; }

// The PNG is 5 wide and the BMP 3, so the width shows which file was taken. Case and the kind of
// slash do not matter in the name asked for; resolvedName comes back in lower case with
// backslashes and the extension found.
TEST_F(ImageLoadTest, NameWithoutExtensionTakesTheFirstInTheOrder) {
    WriteFile(dir / "bg" / "title.bmp", Bmp24(3, 2, 1, 2, 3));
    PngLayout p;
    p.width = 5; p.height = 1;
    p.rows = {Bytes(15, 9)};
    WriteFile(dir / "bg" / "title.png", EncodePng(p));
    clockResets = 0;
    g_imageCallouts.resetFrameClock = CountClockReset;
    ImageBuffer img;
    ImageLoadInfo info;
    ASSERT_EQ(LoadImageByName(&img, "BG\\Title", &info), 0);
    EXPECT_EQ(img.width, 5);  // .png comes first in the order
    EXPECT_STREQ(info.resolvedName, "bg\\title.png");
    EXPECT_EQ(info.fileType, FILE_TYPE_PNG);
    EXPECT_EQ(clockResets, 1);

    const uint8_t bmpFirst[5] = {2, 1, 0, 0, 0};
    std::memcpy(g_extensionOrders.image, bmpFirst, 5);
    ASSERT_EQ(LoadImageByName(&img, "bg/title", &info), 0);
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(PixelAt(img, 0, 0), Bgra(1, 2, 3, 255));
    ASSERT_EQ(LoadImageByName(&img, "bg\\title.BMP", &info), 0);
    EXPECT_EQ(img.width, 3);
}

TEST_F(ImageLoadTest, MissingPictureIsOneTransparentPixelAndNoError) {
    WriteFile(dir / "old.bmp", Bmp24(4, 4, 1, 1, 1));
    ImageBuffer img;
    // A 4 x 4 picture is loaded first, so the checks below prove that the missing picture replaces
    // it, unlike a failed load, which keeps it.
    ASSERT_EQ(LoadImageByName(&img, "old"), 0);
    img.hasAlpha = true;
    ReportCapture capture;
    clockResets = 0;
    g_imageCallouts.resetFrameClock = CountClockReset;
    ImageLoadInfo info;
    ASSERT_EQ(LoadImageByName(&img, "nothing\\here", &info), 0);
    EXPECT_TRUE(capture.NothingReported());
    EXPECT_EQ(img.width, 1);
    EXPECT_EQ(img.height, 1);
    EXPECT_FALSE(img.hasAlpha);
    EXPECT_EQ(PixelAt(img, 0, 0), g_transparentColor);
    EXPECT_EQ(info.fileType, FILE_TYPE_NONE);
    EXPECT_EQ(clockResets, 0);
}

// The first PNG pixel, 10, 20, 30 with alpha 0, loses its colour and becomes 0x00808080. The
// second has alpha 1 and keeps its own, so only zero counts as clear. Rows go in as RGBA and come
// out as BGRA.
TEST_F(ImageLoadTest, AlphaZeroPixelsTakeTheTransparentColour) {
    PngLayout p;
    p.width = 3; p.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    p.rows = {{10, 20, 30, 0, 40, 50, 60, 1, 70, 80, 90, 255}};
    WriteFile(dir / "a.png", EncodePng(p));
    ImageBuffer img;
    ASSERT_EQ(LoadImageByName(&img, "a"), 0);
    EXPECT_TRUE(img.hasAlpha);
    EXPECT_EQ(PixelAt(img, 0, 0), 0x00808080u);
    EXPECT_EQ(PixelAt(img, 1, 0), Bgra(60, 50, 40, 1));
    EXPECT_EQ(PixelAt(img, 2, 0), Bgra(90, 80, 70, 255));

    GifLayout g;
    g.width = 2; g.height = 1; g.globalTable = {0x112233, 0x445566};
    GifFrame f;
    f.width = 2; f.indices = {0, 1}; f.control = true; f.transparent = true; f.transparentIndex = 1;
    g.frames = {f};
    WriteFile(dir / "g.gif", EncodeGif(g));
    ASSERT_EQ(LoadImageByName(&img, "g.gif"), 0);
    EXPECT_TRUE(img.hasAlpha);
    EXPECT_EQ(PixelAt(img, 0, 0), 0xFF112233u);
    EXPECT_EQ(PixelAt(img, 1, 0), g_transparentColor);
}

TEST_F(ImageLoadTest, FailedLoadsReportAndKeepTheOldPicture) {
    WriteFile(dir / "keep.bmp", Bmp24(2, 2, 5, 6, 7));
    ImageBuffer img;
    ASSERT_EQ(LoadImageByName(&img, "keep"), 0);
    // The JPEG and PNG break off in their opening bytes. The GIF has a whole 1 x 1 screen header
    // and then ends inside an extension block, before any image.
    WriteFile(dir / "bad.jpg", Bytes{0xFF, 0xD8, 0x00});
    WriteFile(dir / "bad.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0x02});
    WriteFile(dir / "bad.png", Bytes{0x89, 'P', 'N', 'G'});
    WriteFile(dir / "pic.psd", Bytes{'8', 'B', 'P', 'S'});
    struct Case { const char* name; int code; } cases[] = {
        {"bad.jpg", 100210}, {"bad.gif", 100215}, {"bad.png", 100200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        EXPECT_EQ(LoadImageByName(&img, c.name), -1);
        EXPECT_TRUE(capture.Reported(c.code)) << capture.Finish();
        ASSERT_EQ(img.width, 2);
        EXPECT_EQ(PixelAt(img, 1, 1), Bgra(5, 6, 7, 255));
    }
}

TEST_F(ImageLoadTest, QcgIsNamedThroughAnEntryThatCarriesItsType) {
    // Names get only the default image extensions, so a QCG picture is reached through a pack or
    // memory-table entry whose stored type says QCG, whatever its name ends in.
    Bytes pixels;
    // Alpha is 0 where i is a multiple of 5, so pixel 0 is clear and pixel 1 is Bgra(1, 2, 7,
    // 255); both are checked below.
    for (int i = 0; i < 6 * 4; ++i) pixels.insert(pixels.end(), {uint8_t(i), uint8_t(2 * i), 7, uint8_t(i % 5 ? 255 : 0)});
    MemoryFileEntry& entry = g_fileSources.memoryFiles[3][0];
    entry.name = "cg\\card.png";
    entry.fileType = FILE_TYPE_QCG;
    entry.data = EncodeQcg(pixels.data(), 6, 4, 1);
    entry.size = static_cast<int32_t>(entry.data.size());
    g_fileSources.memoryFileCounts[3] = 1;
    ImageBuffer img;
    ImageLoadInfo info;
    int result = LoadImageByName(&img, "CG/Card", &info);
    // The table is global and ASSERT_EQ returns from the test on failure, so the entry is removed
    // before the result is checked; otherwise a failure would leave it for later tests.
    g_fileSources.memoryFileCounts[3] = 0;
    entry = MemoryFileEntry{};
    ASSERT_EQ(result, 0);
    EXPECT_EQ(info.fileType, FILE_TYPE_QCG);
    ASSERT_EQ(img.width, 6);
    ASSERT_EQ(img.height, 4);
    EXPECT_TRUE(img.hasAlpha);
    EXPECT_EQ(PixelAt(img, 1, 0), Bgra(1, 2, 7, 255));
    EXPECT_EQ(PixelAt(img, 0, 0), g_transparentColor);
}

TEST_F(ImageLoadTest, PsdIsReadThenRefused) {
    // A name ending in .psd is not an image name of its own, so it only arrives located.
    WriteFile(dir / "pic.psd", Bytes{'8', 'B', 'P', 'S'});
    FileLocation location;
    ASSERT_EQ(LocateFile(&location, "pic.psd", 1), FILE_SOURCE_DISK);
    ASSERT_EQ(location.fileType, FILE_TYPE_PSD);
    ImageBuffer img;
    ReportCapture capture;
    EXPECT_EQ(DecodeLocatedImage(&location, &img, "pic.psd", "pic.psd", nullptr), -1);
    EXPECT_TRUE(capture.Reported(100220));
    EXPECT_TRUE(location.data.empty());
    EXPECT_TRUE(img.Empty());
}

TEST_F(ImageLoadTest, LocatedFileThatIsNoImageReports100030) {
    FileLocation location;
    location.source = FILE_SOURCE_MEMORY_TABLE + 1;  // also proves an unknown source is never read
    location.fileType = FILE_TYPE_WAV;
    ImageBuffer img;
    ReportCapture capture;
    EXPECT_EQ(DecodeLocatedImage(&location, &img, "voice.wav", "voice", nullptr), -1);
    EXPECT_TRUE(capture.Reported(100030));
    EXPECT_TRUE(img.Empty());
}

int psbCalls = 0;
// The result is read through the owner pointer, which lets the test choose failure or success for
// each load and proves that info.owner is handed through.
int CountPsbLoad(FileLocation*, const char* name, void* owner) {
    ++psbCalls;
    return *static_cast<int*>(owner);
}

// The first load runs before a model callout is set here and succeeds with the placeholder alone.
// After that the callout's result decides: 1 makes the load return -1 and 0 makes it return 0.
TEST_F(ImageLoadTest, PsbIsATwoByTwoPlaceholder) {
    WriteFile(dir / "model.psb", Bytes{'P', 'S', 'B', 0});
    ImageBuffer img;
    ImageLoadInfo info;
    ASSERT_EQ(LoadImageByName(&img, "model.psb", &info), 0);
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 2);
    EXPECT_TRUE(img.hasAlpha);
    EXPECT_EQ(info.fileType, FILE_TYPE_PSB);

    int answer = 1;
    info.owner = &answer;
    psbCalls = 0;
    g_imageCallouts.loadPsbModel = CountPsbLoad;
    EXPECT_EQ(LoadImageByName(&img, "model.psb", &info), -1);
    answer = 0;
    EXPECT_EQ(LoadImageByName(&img, "model.psb", &info), 0);
    EXPECT_EQ(psbCalls, 2);
}

TEST(AllocImageBuffer, WidthAboveTheLimitShowsTheSizeAndReports) {
    ImageBuffer img;
    {
        ReportCapture capture;
        EXPECT_EQ(AllocImageBuffer(&img, 8193, 10, "big"), nullptr);
        EXPECT_TRUE(capture.Reported(100010));
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find("X=8193, Y=10"), std::string::npos);
        EXPECT_TRUE(img.Empty());
    }
    ASSERT_NE(AllocImageBuffer(&img, 8192, 2, "ok"), nullptr);
    // The allocation is larger than the picture by one row and 4 bytes: 4 * 8192 * 3 + 4 = 98308
    // for a picture of 65536 bytes.
    EXPECT_EQ(ImageBufferBytes(8192, 2), 4u * 8192 * 3 + 4);
    // Resizing keeps the leading bytes.
    ImageBuffer small;
    ASSERT_NE(AllocImageBuffer(&small, 2, 1, nullptr), nullptr);
    PutU32LE(small.pixels, 0x11223344);
    // Growing from 2 x 1 to 50 x 50 also has to clear the added memory, which the last pixel shows
    // by reading 0.
    ASSERT_NE(AllocImageBuffer(&small, 50, 50, nullptr), nullptr);
    EXPECT_EQ(GetU32LE(small.pixels), 0x11223344u);
    EXPECT_EQ(PixelAt(small, 49, 49), 0u);
}

TEST(DecodeImageMemory, DispatchesByFileType) {
    Bytes bmp = Bmp24(2, 1, 1, 2, 3);
    ImageBuffer img;
    EXPECT_EQ(DecodeImageMemory(FILE_TYPE_BMP, bmp, &img, "x"), 0);
    EXPECT_EQ(img.width, 2);
    // The bytes are a good BMP, so the failure comes from the type given: it picks the decoder,
    // not the content.
    EXPECT_NE(DecodeImageMemory(FILE_TYPE_WAV, bmp, &img, "x"), 0);
}

}  // namespace

TEST(FillTransparentPixels, EveryClearPixelWhereverItFallsAndNoOther) {
    // Sizes around the groups of sixteen the pass tests at once: clear pixels at the first and
    // last pixel, inside a group and in the tail; alpha 1 and 255 are left alone.
    for (int width : {1, 15, 16, 17, 33, 67}) {
        SCOPED_TRACE(width);
        ImageBuffer img;
        ASSERT_TRUE(img.Allocate(width, 5));
        // With five rows the counts are 5, 75, 80, 85, 165 and 335: less than one group of
        // sixteen, exactly five groups at 80, and groups with a tail for the others.
        const size_t count = size_t(width) * 5;
        // Each pixel has its own value, so a shifted or overwritten one shows. Adding up to 334
        // carries within the colour bytes and does not reach alpha.
        for (size_t i = 0; i < count; ++i) PutU32LE(img.pixels + 4 * i, 0xFF102030u + uint32_t(i));
        const std::vector<size_t> clear = {0, count - 1, count / 2};
        const size_t faint = 1;  // alpha 1, apart from the clear ones at every width
        // The colour under alpha 0 differs from the transparent colour, so a pixel the pass missed
        // is seen.
        for (size_t i : clear) PutU32LE(img.pixels + 4 * i, 0x00ABCDEFu);
        PutU32LE(img.pixels + 4 * faint, 0x01ABCDEFu);
        FillTransparentPixels(&img);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t px = GetU32LE(img.pixels + 4 * i);
            const bool isClear = std::find(clear.begin(), clear.end(), i) != clear.end();
            if (isClear) EXPECT_EQ(px, g_transparentColor) << i;
            else if (i == faint) EXPECT_EQ(px, 0x01ABCDEFu) << i;
            else EXPECT_EQ(px, 0xFF102030u + uint32_t(i)) << i;
        }
    }
}

TEST(ApplyTransparentColour, OnlyPicturesThatCanHoldClearPixels) {
    // A picture with alpha, or any GIF (its first image may not cover the screen), gets the
    // pass; BMP, PNG and JPEG pictures without alpha are opaque as decoded and are left alone.
    struct Case { int fileType; bool hasAlpha; bool filled; };
    for (const Case& c : {Case{FILE_TYPE_BMP, false, false}, Case{FILE_TYPE_PNG, false, false},
                          Case{FILE_TYPE_JPEG, false, false}, Case{FILE_TYPE_GIF, false, true},
                          Case{FILE_TYPE_PNG, true, true}, Case{FILE_TYPE_QCG, true, true}}) {
        SCOPED_TRACE(c.fileType);
        ImageBuffer img;
        ASSERT_TRUE(img.Allocate(4, 1));  // all pixels clear
        // The pixels are 0 and the transparent colour is not, so the first pixel tells whether the
        // pass ran. The GIF case has to be filled even with this flag false.
        img.hasAlpha = c.hasAlpha;
        ApplyTransparentColour(c.fileType, &img);
        EXPECT_EQ(GetU32LE(img.pixels), c.filled ? g_transparentColor : 0u);
    }
}
