// Whole-buffer zlib inflate: libdeflate for the streams it accepts, zlib for the verdict on the
// rest.
#include "base/zlib_inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: the image workers inflate the two parts of a picture at once.
libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

}  // namespace

int InflateZlibStreamWithZlib(uint8_t* out, size_t room, const uint8_t* in, size_t inSize, size_t* produced) {
    // zlib wants non-null pointers even for empty buffers.
    Bytef dummyOut = 0;
    const Bytef dummyIn = 0;
    uLongf length = room;
    int z = uncompress(room ? out : &dummyOut, &length, inSize ? in : &dummyIn, inSize);
    *produced = z == Z_OK ? static_cast<size_t>(length) : 0;
    return z;
}

int InflateZlibStream(uint8_t* out, size_t room, const uint8_t* in, size_t inSize, size_t* produced) {
    *produced = 0;
    libdeflate_decompressor* d = ThreadDecompressor();
    if (d && inSize > 0 && out) {
        size_t length = 0;
        if (libdeflate_zlib_decompress(d, in, inSize, out, room, &length) == LIBDEFLATE_SUCCESS) {
            *produced = length;
            return Z_OK;
        }
    }
    return InflateZlibStreamWithZlib(out, room, in, inSize, produced);
}
