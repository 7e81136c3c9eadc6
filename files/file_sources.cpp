// Storage of the memory file tables and the compiler's file list, and the checked walk of the
// compiler's hand-over block.
#include "files/file_sources.h"

#include <cstring>

#include "base/byte_reader.h"

// Holds the files kept in memory and splits the compiler's block into entries.
// LoadCompilerFileList first copies the block, and the names and data of its entries point into
// that copy, so entries and block have to be filled and cleared together. ResetFileSources empties
// these and the memory tables.
FileSources g_fileSources;

void ClearCompilerFileList() {
    g_fileSources.compilerFiles.count = 0;
    g_fileSources.compilerFiles.entries.clear();
    g_fileSources.compilerFiles.block.clear();
}

void ResetFileSources() {
    for (int t = 0; t < MEMORY_FILE_TABLE_COUNT; ++t) {
        for (MemoryFileEntry& e : g_fileSources.memoryFiles[t]) e = MemoryFileEntry{};
        g_fileSources.memoryFileCounts[t] = 0;
    }
    ClearCompilerFileList();
}

int32_t LoadCompilerFileList(const uint8_t* block, size_t size, int32_t count) {
    ClearCompilerFileList();
    // The old list is already gone here, so unusable arguments leave an empty one.
    if (!block || size == 0 || count <= 0) return 0;
    g_fileSources.compilerFiles.block.assign(block, block + size);
    const uint8_t* base = g_fileSources.compilerFiles.block.data();
    ByteReader reader(base, size);
    for (int32_t i = 0; i < count; ++i) {
        int32_t nameLength = reader.I32();
        // The sign is checked before the cast, since a negative length would become a huge size_t.
        if (!reader.Ok() || nameLength <= 0 || !reader.Has(static_cast<size_t>(nameLength))) break;
        size_t nameAt = reader.pos;
        if (!std::memchr(base + nameAt, 0, static_cast<size_t>(nameLength))) break;
        reader.Skip(static_cast<uint64_t>(nameLength));
        int32_t dataSize = reader.I32();
        if (!reader.Ok() || dataSize < 0 || !reader.Has(static_cast<size_t>(dataSize))) break;
        CompilerFileEntry entry;
        entry.name = reinterpret_cast<const char*>(base + nameAt);
        entry.size = dataSize;
        entry.data = base + reader.pos;
        reader.Skip(static_cast<uint64_t>(dataSize));
        g_fileSources.compilerFiles.entries.push_back(entry);
    }
    // If the third of 5 records is broken, 2 are kept and count becomes 2.
    g_fileSources.compilerFiles.count = static_cast<int32_t>(g_fileSources.compilerFiles.entries.size());
    return g_fileSources.compilerFiles.count;
}
