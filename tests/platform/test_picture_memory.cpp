// Picture blocks: zeroed whatever the memory held before, on 2 MiB boundaries from 2 MiB up,
// and ordinary malloc blocks for std::free and std::realloc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "image/decoders/image_load.h"
#include "image/pixels/image_workers.h"
#include "base/murmur_hash.h"
#include "platform/picture_memory.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

TEST(PictureMemory, EverySizeComesZeroedEvenFromReusedMemory) {
    const size_t huge = PICTURE_HUGE_PAGE;
    // Below the huge-page size, exactly one, rounded up (1280 x 720), not rounded (a quarter or
    // more would be wasted) and several huge pages with a tail.
    const size_t sizes[] = {1, 4096, huge - 1, huge, ImageBufferBytes(1280, 720), ImageBufferBytes(1024, 768),
                            3 * huge + 12345};
    for (size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        // Dirty blocks of the same size go back to the allocator first, so that the next block
        // is likely to be one of them.
        for (int round = 0; round < 3; ++round) {
            auto* dirty = static_cast<uint8_t*>(std::malloc(bytes + 2 * huge));
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, bytes + 2 * huge);
            std::free(dirty);
            auto* p = static_cast<uint8_t*>(AllocPictureMemory(bytes));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(AllZero(p, bytes));
            if (bytes >= huge) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % huge, 0u);
            }
            std::memset(p, 0x5A, bytes);  // the whole block is writable
            std::free(p);
        }
    }
}

TEST(PictureMemory, BlocksGrowAndShrinkThroughRealloc) {
    const size_t bytes = ImageBufferBytes(1280, 720);
    auto* p = static_cast<uint8_t*>(AllocPictureMemory(bytes));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(i * 7);
    auto* q = static_cast<uint8_t*>(std::realloc(p, 3 * bytes));
    ASSERT_NE(q, nullptr);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(q[i], uint8_t(i * 7)) << i;
    auto* r = static_cast<uint8_t*>(std::realloc(q, 100));
    ASSERT_NE(r, nullptr);
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(r[i], uint8_t(i * 7)) << i;
    std::free(r);
}

// A decoder's fresh picture and a picture regrown over an old one keep their promises: cleared
// where nothing was written, the old pixels kept where the size allows.
TEST(PictureMemory, ImageBuffersOnPictureBlocksKeepTheirContract) {
    ImageBuffer image;
    ASSERT_NE(AllocImageBuffer(&image, 1280, 720, "p"), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.pixels) % PICTURE_HUGE_PAGE, 0u);
    EXPECT_TRUE(AllZero(image.pixels, ImageBufferBytes(1280, 720)));
    std::memset(image.pixels, 0x33, ImageBufferBytes(1280, 720));
    ASSERT_NE(AllocImageBuffer(&image, 1920, 1080, "p"), nullptr);
    const size_t kept = ImageBufferBytes(1280, 720);
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(image.pixels[i], 0x33) << i;
    EXPECT_TRUE(AllZero(image.pixels + kept, ImageBufferBytes(1920, 1080) - kept));
    ImageBuffer other;
    ASSERT_TRUE(other.Allocate(2048, 2048));
    EXPECT_TRUE(AllZero(other.pixels, ImageBufferBytes(2048, 2048)));
}

// Blocks made ready by the image workers: cleared whatever the memory held when asked, the
// file image hashed beside them as MurmurHash2 would, with one worker or four, from a block
// below one huge page to one of several with a tail.
TEST(PictureMemory, PreparedBlocksComeClearedAndHashedWithAnyNumberOfWorkers) {
    const size_t huge = PICTURE_HUGE_PAGE;
    const size_t sizes[] = {4096, huge - 1, ImageBufferBytes(1280, 720), ImageBufferBytes(1920, 1080), 3 * huge + 12345};
    std::vector<uint8_t> file(3 << 20);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 131 + (i >> 9));
    const uint32_t fileHash = MurmurHash2(file.data(), file.size());
    for (int workers : {1, 4}) {
        g_imageWorkers.workerCount = static_cast<int8_t>(workers);
        ASSERT_EQ(CreateImageWorkers(), 0);
        for (size_t bytes : sizes) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, workers " + std::to_string(workers));
            auto* dirty = static_cast<uint8_t*>(std::malloc(bytes + 2 * huge));
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, bytes + 2 * huge);
            std::free(dirty);
            uint32_t hash = 0;
            uint8_t* p = AllocPicturePages(bytes, true, file, &hash);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(AllZero(p, PictureMemoryBlockSize(bytes)));
            EXPECT_EQ(hash, fileHash);
            std::free(p);
            // Uncleared, the whole block is still there to be written.
            hash = 0;
            p = AllocPicturePages(bytes, false, file, &hash);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0x5A, PictureMemoryBlockSize(bytes));
            EXPECT_EQ(hash, fileHash);
            std::free(p);
        }
        DestroyImageWorkers();
    }
    g_imageWorkers.workerCount = 1;
}
