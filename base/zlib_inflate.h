// Inflating a whole zlib stream into a buffer whose room is known. A whole-buffer inflate that
// holds to zlib's rules (faster than zlib's streaming inflate; libdeflate's own is faster still
// but accepts streams zlib refuses) does the work; whenever it stops, zlib's uncompress decides,
// so the result is exactly zlib's (status, length and bytes) and callers keep their error
// handling by zlib status.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates the zlib stream in[0..inSize) into out[0..room). Returns Z_OK with *produced set to
// the bytes written (at most room; a stream may end early), or zlib's failure for this stream:
// Z_DATA_ERROR (damaged, cut short or needs a dictionary), Z_BUF_ERROR (the output does not fit
// in room), Z_MEM_ERROR. On success the bytes from *produced to room are zero; on failure the
// contents of out are unspecified.
int InflateZlibStream(uint8_t* out, size_t room, const uint8_t* in, size_t inSize, size_t* produced);

// The same through zlib's uncompress alone (the room past the output zeroed likewise): the
// reference the fast path is held to, and the verdict on every stream the fast path refuses.
int InflateZlibStreamWithZlib(uint8_t* out, size_t room, const uint8_t* in, size_t inSize, size_t* produced);
