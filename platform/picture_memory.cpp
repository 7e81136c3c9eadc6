// Picture blocks on huge pages: posix_memalign gives a block that std::free releases, and the
// kernel is asked for huge pages over its whole 2 MiB pages before anything touches them.
// The block is cleared by hand: a fresh block is zero already, but a block of reused memory
// is not, and telling the kernel to drop its pages instead (which reads back as zero) made
// every later picture in a running game fault and clear them again, slower than the clearing
// it saves at start-up.
#include "platform/picture_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The part of a block of PICTURE_HUGE_PAGE or more bytes given huge pages.
size_t HugePart(size_t bytes) {
    size_t whole = bytes & ~(PICTURE_HUGE_PAGE - 1);
    const size_t roundedUp = (bytes + PICTURE_HUGE_PAGE - 1) & ~(PICTURE_HUGE_PAGE - 1);
    if (roundedUp - bytes <= bytes / 4) whole = roundedUp;
    return whole;
}

// The block, or null; cleared only when clear is set.
void* PlaceBlock(size_t bytes, bool clear) {
    if (bytes == 0) bytes = 1;
    if (bytes < PICTURE_HUGE_PAGE) return clear ? std::calloc(bytes, 1) : std::malloc(bytes);
    const size_t whole = HugePart(bytes);
    const size_t size = whole > bytes ? whole : bytes;
    void* block = nullptr;
    if (posix_memalign(&block, PICTURE_HUGE_PAGE, size) != 0) return nullptr;
    // Advice the kernel does not take (huge pages switched off) changes nothing.
    madvise(block, whole, MADV_HUGEPAGE);
    if (clear) std::memset(block, 0, size);
    return block;
}

}  // namespace

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void PopulatePages(void* bytes, size_t n) {
    if (n == 0) return;
    const uintptr_t pageMask = 4095;
    const uintptr_t from = reinterpret_cast<uintptr_t>(bytes), end = from + n;
    // The call takes whole pages from a page boundary: the page the bytes start in is left to
    // the loop, and the last page may reach past them (its contents stay as they are).
    const uintptr_t first = (from + pageMask) & ~pageMask;
    uintptr_t loopEnd = end;
    if (first < end && madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0) loopEnd = first;
    for (uintptr_t p = from; p < loopEnd; p = (p & ~pageMask) + pageMask + 1) {
        volatile uint8_t* b = reinterpret_cast<volatile uint8_t*>(p);
        *b = *b;
    }
}

size_t PictureMemoryBlockSize(size_t bytes) {
    if (bytes == 0) return 1;
    if (bytes < PICTURE_HUGE_PAGE) return bytes;
    const size_t whole = HugePart(bytes);
    return whole > bytes ? whole : bytes;
}

void* AllocPictureMemory(size_t bytes) { return PlaceBlock(bytes, true); }

void* AllocPictureMemoryUncleared(size_t bytes) { return PlaceBlock(bytes, false); }

void FreePictureMemory(void* block) noexcept { std::free(block); }
