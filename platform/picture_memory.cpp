// Picture blocks on huge pages: posix_memalign gives a block that std::free releases; the
// kernel is asked for huge pages over its whole 2 MiB pages and then told to drop whatever they
// held, which makes them read as zero without writing them (calloc would write them when the
// block is reused heap memory, and the write is what faults each small page in).
#include "platform/picture_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

void* AllocPictureMemory(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes < PICTURE_HUGE_PAGE) return std::calloc(bytes, 1);
    size_t whole = bytes & ~(PICTURE_HUGE_PAGE - 1);
    const size_t roundedUp = (bytes + PICTURE_HUGE_PAGE - 1) & ~(PICTURE_HUGE_PAGE - 1);
    if (roundedUp - bytes <= bytes / 4) whole = roundedUp;
    const size_t size = whole > bytes ? whole : bytes;
    void* block = nullptr;
    if (posix_memalign(&block, PICTURE_HUGE_PAGE, size) != 0) return nullptr;
    auto* p = static_cast<uint8_t*>(block);
    // Advice the kernel does not take (huge pages switched off) changes nothing; zeroing by
    // dropping the pages must have worked, or the block is cleared by hand.
    madvise(p, whole, MADV_HUGEPAGE);
    if (madvise(p, whole, MADV_DONTNEED) != 0) std::memset(p, 0, whole);
    if (size > whole) std::memset(p + whole, 0, size - whole);
    return p;
}
