// A stored PNG entry read for a picture has its checksum computed beside the preparation of
// the picture's memory (on the image workers when they run) and settled before anything of the
// picture is decoded: damage is found, reported and repaired exactly as when the read checks
// the entry itself, and a sound or repaired entry gives the picture of its original bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/decoders/decode_png.h"
#include "image/decoders/image_load.h"
#include "image/pixels/image_workers.h"
#include "tests/test_decode_fixtures.h"
#include "tests/test_files_util.h"

namespace {

using files_test::FilesTest;
using files_test::RawEntry;
using files_test::RawPack;
using files_test::ReadBytes;
using files_test::WriteBytes;

// A 1280 x 720 RGB picture of noise: its block spans several huge pages, so the preparation is
// a job set of its own with the hash as one of its tasks.
std::vector<uint8_t> NoisePng(uint32_t seed) {
    fixtures::PngLayout layout;
    layout.width = 1280;
    layout.height = 720;
    const std::vector<uint8_t> noise = files_test::Noise(size_t(layout.width) * 3 * layout.height, seed);
    for (uint32_t y = 0; y < layout.height; ++y) {
        const auto row = noise.begin() + ptrdiff_t(y) * layout.width * 3;
        layout.rows.emplace_back(row, row + ptrdiff_t(layout.width) * 3);
    }
    return fixtures::EncodePng(layout);
}

struct PackCheckTest : FilesTest {
    void TearDown() override {
        DestroyImageWorkers();
        g_imageWorkers.workerCount = 1;
        FilesTest::TearDown();
    }
};

TEST_F(PackCheckTest, DamagedStoredPictureIsReportedOrRepairedAsTheCheckingReadWould) {
    const std::vector<uint8_t> png = NoisePng(7);
    ASSERT_GT(png.size(), size_t(2) << 20);
    ImageBuffer expected;
    ASSERT_EQ(DecodePngMemory(png, &expected, "p.png"), 0);
    const size_t pictureBytes = ImageBufferBytes(1280, 720);
    // The entry's bytes start after the header and the one directory record.
    const size_t dataAt = 32 + 4 + 1 + std::strlen("p.png") + 22;
    struct Case {
        const char* what;
        std::vector<size_t> damage;  // offsets in the entry's bytes
        bool record;
        bool loads;
    } cases[] = {
        {"sound", {}, true, true},
        {"one byte of the pixels, repaired", {png.size() / 2}, true, true},
        {"the header's width, repaired", {16 + 3}, true, true},
        {"the last byte, repaired", {png.size() - 1}, true, true},
        {"two blocks", {100, 5000}, true, false},
        {"one byte without a record", {png.size() / 3}, false, false},
    };
    for (int workers : {1, 4}) {
        DestroyImageWorkers();
        g_imageWorkers.workerCount = static_cast<int8_t>(workers);
        ASSERT_EQ(CreateImageWorkers(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", workers " + std::to_string(workers));
            std::vector<uint8_t> pack = RawPack({{.name = "p.png", .data = png, .record = c.record}});
            for (size_t at : c.damage) pack[dataAt + at] ^= 0x5a;
            WriteBytes(game + "data.qpf", pack);

            // What the read that checks the entry itself reports.
            ClearReports();
            ResetPackIndex();
            ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
            FileLocation location;
            const int checked = ReadFileByName(&location, "p.png", 1, 1);
            const std::string checkedReport = Report();
            const int checkedQuit = QuitRequested();
            EXPECT_EQ(checked == 0, c.loads);

            // The load, over a picture that must stay whole when it fails.
            ClearReports();
            ResetPackIndex();
            ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
            ImageBuffer image;
            ASSERT_NE(AllocImageBuffer(&image, 2, 2, "old"), nullptr);
            std::memset(image.pixels, 0x77, ImageBufferBytes(2, 2));
            const int loaded = LoadImageByName(&image, "p.png", nullptr);
            EXPECT_EQ(Report(), checkedReport);
            EXPECT_EQ(QuitRequested(), checkedQuit);
            if (c.loads) {
                EXPECT_EQ(loaded, 0);
                EXPECT_EQ(Report(), "");
                ASSERT_EQ(image.width, 1280);
                ASSERT_EQ(image.height, 720);
                EXPECT_EQ(std::memcmp(image.pixels, expected.pixels, pictureBytes), 0);
            } else {
                EXPECT_EQ(loaded, -1);
                EXPECT_EQ(Report(), ExpectedReport(104100, game + "data.qpf", "p.png"));
                EXPECT_EQ(QuitRequested(), 1);
                ASSERT_EQ(image.width, 2);
                for (size_t i = 0; i < ImageBufferBytes(2, 2); ++i) ASSERT_EQ(image.pixels[i], 0x77) << i;
            }
        }
    }
}

// The request to leave the check to the reader is the reader's alone: a read that does not ask
// (every other loader) still checks and repairs the entry itself, and a read that asks but
// finds no stored entry to check leaves nothing pending.
TEST_F(PackCheckTest, OnlyAReaderThatAsksGetsUncheckedBytes) {
    const std::vector<uint8_t> data = files_test::Noise(3000, 11);
    std::vector<uint8_t> pack = RawPack({{.name = "e.bin", .data = data, .record = true}});
    pack[32 + 4 + 1 + std::strlen("e.bin") + 22 + 1500] ^= 0x5a;
    WriteBytes(game + "data.qpf", pack);
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);

    FileLocation plain;
    ASSERT_EQ(ReadFileByName(&plain, "e.bin", 1, 1), 0);
    EXPECT_EQ(plain.data, data);
    EXPECT_FALSE(plain.packCheckPending);

    FileLocation deferred;
    ASSERT_EQ(LocateFile(&deferred, "e.bin", 0), FILE_SOURCE_PACK);
    deferred.deferPackCheck = true;
    ASSERT_EQ(ReadFileByName(&deferred, "e.bin", 1, 0), 0);
    EXPECT_FALSE(deferred.deferPackCheck);
    EXPECT_TRUE(deferred.packCheckPending);
    EXPECT_NE(deferred.data, data);  // as stored, damage included
    const uint32_t hash = MurmurHash2(deferred.data.data(), deferred.data.size());
    EXPECT_EQ(SettlePackEntryCheck(&deferred, "e.bin", hash), 1);
    EXPECT_EQ(deferred.data, data);
    EXPECT_FALSE(deferred.packCheckPending);
    EXPECT_EQ(SettlePackEntryCheck(&deferred, "e.bin", 0), 0);  // nothing left to settle
    EXPECT_EQ(Report(), "");

    // From the disk, nothing is pending whatever was asked.
    WriteBytes(game + "d.bin", data);
    FileLocation disk;
    ASSERT_EQ(LocateFile(&disk, "d.bin", 0), FILE_SOURCE_DISK);
    disk.deferPackCheck = true;
    ASSERT_EQ(ReadFileByName(&disk, "d.bin", 1, 0), 0);
    EXPECT_FALSE(disk.packCheckPending);
}

}  // namespace
