// Locating a named data file over the four file sources (memory tables, the compiler's
// hand-over list, the disk below the game folder, the pack index) and reading it whole; the
// resolution of image, sound and model names with their default extensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AppendedPack;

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

// Resource kinds of ResolveResourceName.
enum ResourceKind : int {
    RESOURCE_IMAGE = 0,
    RESOURCE_SOUND = 1,
    RESOURCE_EMOTE = 9,
};

// Names are at most 255 bytes including a default extension.
constexpr size_t FILE_NAME_MAX = 255;

// Where a file was found and, after a read, its bytes (owned by the location; always fully
// initialised; empty after a failed read).
struct FileLocation {
    int32_t size = 0;
    std::vector<uint8_t> data;
    uint8_t source = FILE_SOURCE_NONE;
    uint8_t fileType = FILE_TYPE_NONE;
    int32_t packEntry = 0;
    int32_t packNumber = 0;
    int64_t packPosition = 0;  // in its pack, of the byte after the entry's type byte
    int32_t compilerListIndex = 0;
    int32_t memoryTable = 0;
    int32_t memorySlot = 0;
    // Set by a reader that settles a stored pack entry's checksum itself (SettlePackEntryCheck),
    // with the hash computed where it costs less; the read clears it. packCheckPending is then
    // set while the bytes read are not verified yet.
    bool deferPackCheck = false;
    bool packCheckPending = false;
    uint32_t packChecksum = 0;
    int64_t packRecordAt = 0;  // the entry's recovery record, right after its stored bytes
};

// Storage for a file image of n bytes whose contents are unspecified: every reader overwrites
// all of them or drops the buffer. It is the storage last handed back on this thread when that
// is large enough (a picture read then writes pages it already has instead of fresh ones, each
// of which faults on first write), otherwise new. Throws std::bad_alloc as a vector's growth does.
std::vector<uint8_t> TakeFileBytes(size_t n);

// Hands a file image's storage back for the next read on this thread and leaves bytes empty.
// One block of FILE_BYTES_KEPT_MIN to FILE_BYTES_KEPT_MAX bytes is kept a thread, the larger.
constexpr size_t FILE_BYTES_KEPT_MIN = size_t(256) << 10;
constexpr size_t FILE_BYTES_KEPT_MAX = size_t(16) << 20;
void RecycleFileBytes(std::vector<uint8_t>* bytes);

// The extensions tried, in order, for a resource name without its own: set from the project
// settings, all zero (nothing tried) until then. One record, put back by ResetExtensionOrders.
// Images: 1 ".png", 2 ".bmp", 3 ".jpg", 4 ".gif", 5 ".psb". Sounds: 1 ".ogg", 2 ".wav".
struct ExtensionOrders {
    uint8_t image[5] = {};
    uint8_t sound[2] = {};
};
extern ExtensionOrders g_extensionOrders;
void ResetExtensionOrders();
// Takes the orders from the project settings (5 image and 2 sound codes).
void SetExtensionOrders(const uint8_t* image, const uint8_t* sound);

// The disk source: the game folder (native, ending in '/') names are resolved below. Set by
// OpenFileSources, emptied by ResetDiskSource.
struct DiskSource {
    std::string gameFolder;
};
extern DiskSource g_diskSource;
void ResetDiskSource();
// Moves the disk source to another folder (native, ending in '/'): developer mode's project folder.
void SetDiskSourceFolder(const std::string& folder);

// Opens the game's file sources over gameFolder (native, ending in '/'): the disk source reads
// below it and the pack index is built over its packs, or over the one pack appended to the
// executable when appended holds one. 0, or -1 when the index cannot be built (after its report).
int OpenFileSources(const std::string& gameFolder, const AppendedPack& appended);

// Finds name (Shift-JIS, '\\' separators, relative to the game folder) in the four sources in
// their order. Returns the positive source code, 0 when absent, -2 when a pack fails to open.
int LocateFile(FileLocation* location, const char* name, int wantType);

// The load sequence of every whole-file loader: locate (when locateFirst), report a missing or
// unreadable file (when reportMissing, fatally), read from the found source. 0 on success with
// location->data/size set; negative on failure.
int ReadFileByName(FileLocation* location, const char* name, int reportMissing, int locateFirst);

// Resolves an image (kind 0), sound (1) or E-mote model (9) name: '\\' becomes '/' in name
// itself, the name is normalised, lower-cased and given '\\' separators, and, unless it has its
// own extension, the kind's default extensions are tried in order. outName (outCapacity bytes,
// at least FILE_NAME_MAX + 1 to hold every candidate) receives the name located. 0 found,
// 1 not found, -1 on a finder error or another kind.
int ResolveResourceName(FileLocation* location, char* outName, size_t outCapacity, char* name, int kind);

// File type code from a name's ending, case-insensitively; 0 when none matches.
int GetFileTypeFromExtension(const char* name);

// In place, replaces every single-byte character from by to, stepping over double-byte characters.
void ReplaceCharSjis(char* text, char from, char to);

// The finders: the source code on a hit, 0 when absent (FindInPackIndex: -2 when a pack of a
// candidate entry fails to open).
int FindInMemoryFileTables(FileLocation* location, const char* name);
int FindInCompilerFiles(FileLocation* location, const char* name);
int IsFileOnDisk(const char* name);
int FindInPackIndex(FileLocation* location, const char* name);

// The readers of each source: 0 with data and size set, or a negative code after their own
// report (-3 unopenable or out of memory, -2 bad data).
int ReadFromDisk(FileLocation* location, const char* name);
int ReadFromPack(FileLocation* location, const char* name);

// Settles the check ReadFromPack left pending (deferPackCheck) with hash, the MurmurHash2 of
// location->data: 0 when the bytes are the entry's (or nothing was pending), 1 when they were
// damaged and have been rebuilt in place from the entry's recovery record, or -2 after the
// damage report when they cannot be (the data is then dropped): the reports and the result
// the read gives when it checks the entry itself.
int SettlePackEntryCheck(FileLocation* location, const char* name, uint32_t hash);
int ReadFromCompilerList(FileLocation* location, const char* name);
int ReadFromMemoryTable(FileLocation* location, const char* name);
