// Reading one pack entry: every entry verified against its checksum (a zlib entry's compressed
// bytes before they are inflated), and damaged bytes rebuilt in memory from its recovery record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/pack_index.h"

constexpr uint32_t PACK_RECOVERY_BLOCK_SIZE = 1024;
// Deflate never expands data by more than about 1032 to 1; an entry claiming a larger inflated
// size than its stored bytes could give is damaged, and is refused before anything is allocated.
constexpr uint64_t PACK_MAX_INFLATE_RATIO = 1032;
constexpr uint64_t PACK_INFLATE_SLACK = 1024;

// The entry information that follows an entry's type byte in the directory.
struct PackEntryInfo {
    uint8_t compression = 0;  // 0 stored, 1 zlib
    uint32_t size = 0;        // bytes after decompression
    uint32_t storedSize = 0;  // bytes in the pack
    uint64_t dataOffset = 0;  // from the pack's start
    uint32_t checksum = 0;    // MurmurHash2 of the stored bytes
};

// The standard CRC-32 (zlib's).
uint32_t Crc32(const void* bytes, size_t n);

// Checks n bytes against checksum and, when they differ, repairs them in place from the recovery
// record that the stream is positioned at (right after the n stored bytes). 0 when they match,
// 1 when repaired, -1 when there is no usable record or the damage cannot be rebuilt. Only
// damage confined to one 1024-byte block is rebuilt: one parity block cannot tell more apart.
int VerifyAndRepairPackData(PackStream* stream, uint8_t* data, size_t n, uint32_t checksum, const char* name);
