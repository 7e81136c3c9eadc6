// MurmurHash2, the engine's one name hash and pack-entry checksum. Shared by the pack index,
// the entry reader, the named-object trees and the labels, and by the pack writer.
#pragma once

#include <cstddef>
#include <cstdint>

// MurmurHash2 (multiplier 0x5bd1e995, shift 24; final mix shifts 13 and 15). The input is read
// as unsigned bytes, four at a time little-endian, then a tail of 1 to 3 bytes. With seed 0 the
// hash starts from the length alone.
uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed = 0);
