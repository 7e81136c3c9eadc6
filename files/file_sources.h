// The two in-memory file sources: the four memory file tables filled by the scripts' file
// operation command, and the compiled files handed over by the script compiler in developer
// mode. Both are searched before the disk and the packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int MEMORY_FILE_TABLE_COUNT = 4;
constexpr int MEMORY_FILE_TABLE_SLOTS = 512;
constexpr size_t MEMORY_FILE_NAME_MAX = 260;

// One preloaded file: the resolved name (lower case, '\\' separators, with the extension that
// was found), its file type code and a copy of its bytes.
struct MemoryFileEntry {
    std::string name;
    int32_t size = 0;
    int32_t fileType = 0;
    std::vector<uint8_t> data;
};

// One compiled file of the compiler's hand-over: pointers into CompilerFileList::block.
struct CompilerFileEntry {
    const char* name = nullptr;
    int32_t size = 0;
    const uint8_t* data = nullptr;
};

struct CompilerFileList {
    int32_t count = 0;
    std::vector<CompilerFileEntry> entries;
    std::vector<uint8_t> block;  // the private copy of the hand-over block, kept for the run
};

// The sources of files other than the disk and the packs: the preloaded tables and the
// compiler's hand-over.
struct FileSources {
    // Tables 0 to 3 (1 to 4 for scripts), oldest entry first; slots at or beyond the count are
    // unused. Changed only by the file operation command on the script thread.
    MemoryFileEntry memoryFiles[MEMORY_FILE_TABLE_COUNT][MEMORY_FILE_TABLE_SLOTS];
    int32_t memoryFileCounts[MEMORY_FILE_TABLE_COUNT] = {};
    CompilerFileList compilerFiles;
};
extern FileSources g_fileSources;

// Takes a private copy of the compiler's data block (size bytes) and walks its count records
// {int32 name length, name ending in NUL inside the counted bytes, int32 data size, data}.
// The block comes from another process: every length is checked against the block, a record
// whose name has no NUL or whose sizes overrun ends the walk, and only the records read whole
// are kept. Returns the number of records kept.
int32_t LoadCompilerFileList(const uint8_t* block, size_t size, int32_t count);

// Empties the compiler list (start of a run, tests).
void ClearCompilerFileList();

// Empties both sources: every memory table entry and count, and the compiler list. The one
// reset of the record, for a run that starts again in the same process.
void ResetFileSources();
