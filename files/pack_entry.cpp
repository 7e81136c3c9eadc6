// Pack entry reading with verification and in-memory repair from the recovery record.
#include "files/pack_entry.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/murmur_hash.h"
#include "base/sjis.h"
#include "base/zlib_inflate.h"
#include "files/file_location.h"

uint32_t Crc32(const void* bytes, size_t n) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* p = static_cast<const Bytef*>(bytes);
    while (n > 0) {  // zlib takes 32-bit lengths
        uInt step = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        crc = crc32(crc, p, step);
        p += step;
        n -= step;
    }
    return static_cast<uint32_t>(crc);
}

int VerifyAndRepairPackData(PackStream* stream, uint8_t* data, size_t n, uint32_t checksum, const char* name) {
    if (MurmurHash2(data, n) == checksum) return 0;
    uint32_t paritySize = 0, blockCount = 0;
    if (!PackStreamReadInt32(stream, &paritySize) || paritySize == 0) return -1;
    if (!PackStreamReadInt32(stream, &blockCount)) return -1;
    const size_t B = PACK_RECOVERY_BLOCK_SIZE;
    // The record must describe exactly these bytes; anything else is not ours to trust.
    if (paritySize != B || uint64_t(blockCount) != (uint64_t(n) + B - 1) / B) return -1;
    if (uint64_t(blockCount) * 2 + B > uint64_t(PackStreamRemaining(stream))) return -1;
    std::vector<uint8_t> crcBytes(size_t(blockCount) * 2);
    std::vector<uint8_t> parity(B);
    if (!PackStreamRead(stream, crcBytes.data(), crcBytes.size()) || !PackStreamRead(stream, parity.data(), B))
        return -1;
    DebugTrace(SjisText("[%s] ファイルに破損が見つかりました。修復を試みます。"), name);

    // A block counts as damaged when its CRC disagrees. The one parity block rebuilds exactly
    // one damaged block; with two or more, any rebuild would mix damaged bytes into the result.
    size_t damaged = SIZE_MAX;
    ByteReader storedCrcs(crcBytes.data(), crcBytes.size());
    for (size_t b = 0; b < blockCount; ++b) {
        size_t at = b * B;
        size_t len = n - at < B ? n - at : B;
        const uint16_t stored = storedCrcs.U16();  // one per block, read in order: always there
        if (static_cast<uint16_t>(Crc32(data + at, len)) == stored) continue;
        if (damaged != SIZE_MAX) return -1;
        damaged = b;
    }
    if (damaged == SIZE_MAX) return -1;  // the checksum disagrees but no block owns the damage

    std::vector<uint8_t> rebuilt = parity;
    for (size_t b = 0; b < blockCount; ++b) {
        if (b == damaged) continue;
        size_t at = b * B;
        size_t len = n - at < B ? n - at : B;
        for (size_t j = 0; j < len; ++j) rebuilt[j] ^= data[at + j];
    }
    size_t at = damaged * B;
    size_t len = n - at < B ? n - at : B;
    std::vector<uint8_t> saved(data + at, data + at + len);
    std::memcpy(data + at, rebuilt.data(), len);
    if (MurmurHash2(data, n) != checksum) {
        std::memcpy(data + at, saved.data(), len);  // a failed repair hands nothing rebuilt out
        return -1;
    }
    DebugTrace(SjisText("[%s] ファイルの修復に成功しました。"), name);
    return 1;
}

// Reports damage of an entry and drops whatever was read.
static int DamagedEntry(FileLocation* location, const std::string& packName, const char* name) {
    location->data.clear();
    location->size = 0;
    ReportErrorFmt(ERR_PACK_DAMAGED_ENTRY, 1, packName, name);
    return -2;
}

int ReadFromPack(FileLocation* location, const char* name) {
    location->data.clear();
    location->size = 0;
    const bool deferCheck = location->deferPackCheck;
    location->deferPackCheck = false;
    location->packCheckPending = false;
    int32_t pack = location->packNumber;
    if (pack < 0 || pack >= g_packIndex.packCount) {
        ReportErrorFmt(ERR_PACK_NOT_OPENED, 1, name);
        return -3;
    }
    std::string packName = PackReportName(pack);
    PackStream stream;
    if (OpenPackStream(&stream, g_packIndex.packPaths[pack]) != 0) {
        ReportErrorFmt(ERR_PACK_NOT_OPENED, 1, packName);
        return -3;
    }
    uint8_t raw[PACK_ENTRY_INFO_SIZE - 1];
    if (!PackStreamSeek(&stream, location->packPosition) || !PackStreamRead(&stream, raw, sizeof raw))
        return DamagedEntry(location, packName, name);
    ByteReader reader(raw, sizeof raw);
    PackEntryInfo info;
    info.compression = reader.U8();
    info.size = reader.U32();
    info.storedSize = reader.U32();
    info.dataOffset = reader.U64();
    info.checksum = reader.U32();
    if (info.compression > 1) {
        ReportErrorFmt(ERR_PACK_NOT_OPENED, 1, packName);
        return -3;
    }
    // Every size and offset is checked against the pack before anything is allocated.
    bool fits = info.size <= uint32_t(INT32_MAX) && info.dataOffset <= uint64_t(stream.length) &&
                uint64_t(info.storedSize) <= uint64_t(stream.length) - info.dataOffset;
    if (info.compression == 0) fits = fits && info.storedSize == info.size;
    else fits = fits && uint64_t(info.size) <= uint64_t(info.storedSize) * PACK_MAX_INFLATE_RATIO + PACK_INFLATE_SLACK;
    if (!fits || !PackStreamSeek(&stream, int64_t(info.dataOffset))) return DamagedEntry(location, packName, name);

    std::vector<uint8_t> result;
    std::vector<uint8_t> stored;
    try {
        // Every byte of result is written below (read whole, or inflated with the rest
        // cleared), or result is dropped, so reused storage shows nothing of its last file.
        result = TakeFileBytes(info.size);
        if (info.compression == 1) stored.assign(info.storedSize, 0);
    } catch (const std::bad_alloc&) {
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, name);
        return -3;
    }

    if (info.compression == 0) {
        if (!PackStreamRead(&stream, result.data(), result.size())) return DamagedEntry(location, packName, name);
        if (deferCheck) {
            location->packCheckPending = true;
            location->packChecksum = info.checksum;
            location->packRecordAt = stream.position;
        } else if (VerifyAndRepairPackData(&stream, result.data(), result.size(), info.checksum, name) < 0) {
            return DamagedEntry(location, packName, name);
        }
    } else {
        if (!PackStreamRead(&stream, stored.data(), stored.size())) return DamagedEntry(location, packName, name);
        // The checksum covers the compressed bytes, and is checked before they are inflated: a
        // damaged stream can still be a valid one (zlib's own check covers what it inflates, not
        // what the entry should have held), and one whose damage zlib does see is rebuilt from
        // the record before the one inflate instead of after a failed one.
        if (VerifyAndRepairPackData(&stream, stored.data(), stored.size(), info.checksum, name) < 0)
            return DamagedEntry(location, packName, name);
        size_t produced = 0;
        const int z = InflateZlibStream(result.data(), result.size(), stored.data(), stored.size(), &produced);
        // A stream that ends before the entry's size does not hold the entry: its size is wrong,
        // and the bytes past the stream's end are no part of the file.
        if (z == Z_DATA_ERROR || (z == Z_OK && produced != result.size())) return DamagedEntry(location, packName, name);
        if (z != Z_OK) {
            location->data.clear();
            location->size = 0;
            ReportErrorFmt(z == Z_BUF_ERROR ? ERR_PACK_INFLATE_BUFFER : ERR_PACK_INFLATE_NO_MEMORY, 1, name);
            return -2;
        }
    }
    location->data = std::move(result);
    location->size = static_cast<int32_t>(location->data.size());
    return 0;
}

int SettlePackEntryCheck(FileLocation* location, const char* name, uint32_t hash) {
    if (!location->packCheckPending) return 0;
    location->packCheckPending = false;
    if (hash == location->packChecksum) return 0;
    const int32_t pack = location->packNumber;
    std::string packName = PackReportName(pack);
    PackStream stream;
    // The read checked the pack number and the record's place lies inside the pack.
    if (OpenPackStream(&stream, g_packIndex.packPaths[pack]) != 0 || !PackStreamSeek(&stream, location->packRecordAt))
        return DamagedEntry(location, packName, name);
    const int repaired =
        VerifyAndRepairPackData(&stream, location->data.data(), location->data.size(), location->packChecksum, name);
    if (repaired < 0) return DamagedEntry(location, packName, name);
    return repaired;
}
