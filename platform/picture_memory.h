// Zeroed blocks for decoded pictures, released with std::free like any other block.
//
// A picture of a few megabytes is written once, whole, right after it is allocated. Fresh
// memory costs a page fault for every 4 KiB page on its first write, and on a virtual machine
// each fault is many times the cost of writing the page (a 1280 x 720 picture takes 900 of
// them). Blocks of 2 MiB or more are therefore placed on 2 MiB boundaries and offered to the
// kernel for transparent huge pages, one fault per 2 MiB where the kernel grants them (its
// setting "madvise" or "always"); where it does not, they behave as calloc's blocks.
#pragma once

#include <cstddef>
#include <new>

// The smallest block given huge pages, and their size.
constexpr size_t PICTURE_HUGE_PAGE = size_t(2) << 20;

// A zeroed block of bytes (at least 1), or null when there is no memory. The caller frees it
// with std::free and may grow it with std::realloc. A block of PICTURE_HUGE_PAGE or more
// starts on a PICTURE_HUGE_PAGE boundary, and its size is rounded up to a whole number of huge
// pages when that adds at most a quarter (a 1280 x 720 picture takes 4 MiB instead of 3.5;
// 1920 x 1080, 10 MiB instead of 7.9); otherwise its last partial huge page stays in ordinary
// pages.
void* AllocPictureMemory(size_t bytes);

// The same block left as the memory was: for a writer that puts something in every byte
// before anything reads it. A fresh block's pages are then first touched by that writer, not
// by a clearing pass beforehand.
void* AllocPictureMemoryUncleared(size_t bytes);

// Maps the pages under bytes .. bytes + n - 1 of this process's own writable memory as the
// first write to each would, leaving their contents as they are: one system call instead of a
// fault for every 4 KiB page (each fault is an exception and a return, expensive on a virtual
// machine), or one huge page at a time where the memory was given them. Where the kernel
// cannot (before Linux 5.14), one byte of each page is read and written back, so the memory
// must not be written by another thread meanwhile.
void PopulatePages(void* bytes, size_t n);

// The bytes a block asked for with bytes really holds (all of them writable): bytes, or more
// when it was rounded up to whole huge pages.
size_t PictureMemoryBlockSize(size_t bytes);

// A std::vector allocator on uncleared picture blocks whose elements are default-initialised:
// resize() leaves new bytes as the memory had them, so the owner's own fill is the only pass
// over the block. Picture blocks come back through std::free, as any block does.
template <class T>
struct PictureAllocator {
    using value_type = T;
    PictureAllocator() noexcept = default;
    template <class U>
    PictureAllocator(const PictureAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = AllocPictureMemoryUncleared(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept;
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(p)) U;
        else ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }
    template <class U>
    bool operator==(const PictureAllocator<U>&) const noexcept { return true; }
};

void FreePictureMemory(void* block) noexcept;

template <class T>
void PictureAllocator<T>::deallocate(T* p, size_t) noexcept { FreePictureMemory(p); }
