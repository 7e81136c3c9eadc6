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

// The smallest block given huge pages, and their size.
constexpr size_t PICTURE_HUGE_PAGE = size_t(2) << 20;

// A zeroed block of bytes (at least 1), or null when there is no memory. The caller frees it
// with std::free and may grow it with std::realloc. A block of PICTURE_HUGE_PAGE or more
// starts on a PICTURE_HUGE_PAGE boundary, and its size is rounded up to a whole number of huge
// pages when that adds at most a quarter (a 1280 x 720 picture takes 4 MiB instead of 3.5;
// 1920 x 1080, 10 MiB instead of 7.9); otherwise its last partial huge page stays in ordinary
// pages.
void* AllocPictureMemory(size_t bytes);
