// The name hash of labels and named objects: MurmurHash2 with seed 0, so the hash starts from
// the length. The script compiler stores these hashes in the label file, so the engine and the
// project writer must share this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/murmur_hash.h"

inline uint32_t ScriptNameHash(const void* bytes, size_t length) { return MurmurHash2(bytes, length, 0); }
