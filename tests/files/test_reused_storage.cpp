// File images read into reused storage: nothing of the file read before shows through.
#include <zlib.h>


#include "tests/test_files_util.h"

namespace {

using files_test::FilesTest;
using files_test::Deflate;
using files_test::Noise;
using files_test::RawPack;
using files_test::WriteBytes;

using FileBytesTest = FilesTest;

// File images reuse the storage of the last one handed back on the thread: a read shows only
// its own bytes whatever that storage held (a whole stored entry, a zlib entry, a disk file), and
// a refused entry (a zlib stream shorter or longer than its entry's size) leaves nothing.
TEST_F(FileBytesTest, ReusedStorageShowsNothingOfTheLastFile) {
    const size_t n = FILE_BYTES_KEPT_MIN + 4321;
    const std::vector<uint8_t> noise = Noise(n, 9);
    const std::vector<uint8_t> squeezed(n - 1000, 'q');
    WriteBytes(game + "data.qpf", RawPack({{.name = "stored", .data = noise},
                                           {.name = "packed", .data = Deflate(noise), .compression = 1, .sizeOverride = uint32_t(n)},
                                           {.name = "short", .data = Deflate(squeezed), .compression = 1, .sizeOverride = uint32_t(n)},
                                           {.name = "bad", .data = Deflate(squeezed), .compression = 1, .sizeOverride = 10}}));
    WriteBytes(game + "disk.bin", noise);
    ASSERT_EQ(OpenFileSources(game, g_appendedPack), 0);
    auto dirty = [] {
        std::vector<uint8_t> junk(2 * FILE_BYTES_KEPT_MIN, 0xAA);
        const uint8_t* storage = junk.data();
        RecycleFileBytes(&junk);
        EXPECT_TRUE(junk.empty());
        return storage;
    };
    // The mechanism itself: the storage handed back is the storage taken next.
    const uint8_t* storage = dirty();
    std::vector<uint8_t> taken = TakeFileBytes(n);
    EXPECT_EQ(taken.data(), storage);
    EXPECT_EQ(taken.size(), n);
    for (const char* name : {"stored", "packed", "disk.bin"}) {
        SCOPED_TRACE(name);
        RecycleFileBytes(&taken);
        dirty();
        FileLocation location;
        ASSERT_EQ(ReadFileByName(&location, name, 1, 1), 0);
        EXPECT_TRUE(location.data == noise);
        EXPECT_EQ(location.size, int32_t(n));
        taken = std::move(location.data);
    }
    for (const char* name : {"short", "bad"}) {
        SCOPED_TRACE(name);
        dirty();
        FileLocation location;
        EXPECT_NE(ReadFileByName(&location, name, 1, 1), 0);
        EXPECT_TRUE(location.data.empty());
        EXPECT_EQ(location.size, 0);
    }
}

}  // namespace
