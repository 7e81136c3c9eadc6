// Locating a named data file over the four file sources (memory tables, the compiler's
// hand-over list, the disk below the game folder, the pack index) and reading it whole.
#pragma once

#include <cstdint>
#include <vector>

enum FileSource : uint8_t {
    FILE_SOURCE_NONE = 0,
    FILE_SOURCE_DISK = 1,
    FILE_SOURCE_PACK = 2,
    FILE_SOURCE_COMPILER_LIST = 3,
    FILE_SOURCE_MEMORY_TABLE = 4,
};

enum FileType : uint8_t {
    FILE_TYPE_NONE = 0,
    FILE_TYPE_BMP = 1,
    FILE_TYPE_PNG = 2,
    FILE_TYPE_JPEG = 3,
    FILE_TYPE_GIF = 4,
    FILE_TYPE_WAV = 5,
    FILE_TYPE_OGG = 6,
    FILE_TYPE_PSD = 7,
    FILE_TYPE_QCG = 8,
    FILE_TYPE_PSB = 9,
};

// Where a file was found and, after a read, its bytes (owned by the location).
struct FileLocation {
    int32_t size = 0;
    std::vector<uint8_t> data;
    uint8_t source = FILE_SOURCE_NONE;
    uint8_t fileType = FILE_TYPE_NONE;
    int32_t packEntry = 0;
    int32_t packNumber = 0;
    int64_t packPosition = 0;
    int32_t compilerListIndex = 0;
    int32_t memoryTable = 0;
    int32_t memorySlot = 0;
};

// Finds name (Shift-JIS, '\\' separators, relative to the game folder) in the four sources in
// their order. Returns the positive source code, 0 when absent, -2 when a pack fails to open.
int LocateFile(FileLocation* location, const char* name, int wantType);

// The load sequence of every whole-file loader: locate (when locateFirst), report a missing or
// unreadable file (when reportMissing, fatally), read from the found source. 0 on success with
// location->data/size set; negative on failure.
int ReadFileByName(FileLocation* location, const char* name, int reportMissing, int locateFirst);

// File type code from a name's ending, case-insensitively; 0 when none matches.
int GetFileTypeFromExtension(const char* name);

// Longest resource name with its default extension, terminator included.
constexpr int RESOURCE_NAME_MAX = 256;

// Default extension orders from the project settings (all zero until they are loaded).
// Images: code 1 ".png", 2 ".bmp", 3 ".jpg", 4 ".gif", 5 ".psb"; sounds: 1 ".ogg", 2 ".wav".
extern uint8_t g_imageExtOrder[5];
extern uint8_t g_soundExtOrder[2];

// Resolves the name of a resource of kind 0 (image), 1 (sound) or 9 (E-mote model): normalises
// and lower-cases it, tries the kind's default extensions when it has none of its own, and
// locates it with its file type. outName (RESOURCE_NAME_MAX bytes) receives the name located.
// Returns 0 found, 1 not found, -1 on a finder error or any other kind.
int ResolveResourceName(FileLocation* location, char* outName, const char* name, int kind);
