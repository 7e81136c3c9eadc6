// Pack files (.qpf) and the one index over their directories: the scan of the game folder and
// its "pac" folder, update packs hiding older entries of the same name, the name-length table
// shared with the packer, and the bounded stream every pack read goes through.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int PACK_MAX_COUNT = 100;
constexpr int64_t PACK_MAX_ENTRIES = 100000;
constexpr int PACK_SCAN_MAX_FOLDERS = 1000;
constexpr int PACK_SCAN_MAX_LEVEL = 32;
constexpr int PACK_UPDATE_SLOTS = 9;
constexpr uint32_t PACK_MIN_VERSION = 234;
constexpr uint32_t PACK_CURRENT_VERSION = 493;
constexpr int64_t PACK_HEADER_SIZE = 32;
constexpr int64_t PACK_ENTRY_INFO_SIZE = 22;  // type, compression, size, stored size, offset, checksum
constexpr int64_t PACK_DIR_ENTRY_MIN_SIZE = 4 + 1 + PACK_ENTRY_INFO_SIZE;

struct AppendedPack;

// The pack index: the game folder it was built over (or the executable its one pack is appended
// to), pack paths in registration order (pack number = position) and, per entry, name hash,
// pack number and the offset in its pack of the entry's name-length byte; sorted by hash after
// the build. Paths are native and relative to the game folder.
struct PackIndex {
    std::string gameFolder;     // native, ending in '/'
    std::string appendedFile;   // the executable every pack stream reads when the pack is appended, else ""
    int64_t appendedStart = 0;  // where the appended pack begins in that file
    uint8_t packsAppended = 0;  // the one pack is the appended one; the index is searched before the disk
    uint8_t projectInPack = 0;  // the compiled project lives in the packs (a pack holds "qvbin\qvcfg.qbn", or the pack is appended)
    std::vector<std::string> packPaths;
    int32_t packCount = 0;
    int32_t entryTotal = 0;
    std::vector<uint32_t> hashes;
    std::vector<int32_t> packNumbers;
    std::vector<int64_t> positions;
    std::string updatePackPaths[PACK_UPDATE_SLOTS];
    std::vector<int32_t> packEntryCounts;  // the header count each pack was registered with
};

extern PackIndex g_packIndex;
// The index as built, for the folders that read it.
inline const PackIndex& PackIndexView() { return g_packIndex; }

// 256 entries: the identity with twelve fixed pairs exchanged. A stored name-length code c
// means the length g_packNameLengthTable[255 - c]. Made by the compiler; never changes.
extern const std::array<uint8_t, 256> g_packNameLengthTable;

// Builds the index over the packs of gameFolder (native, ending in '/'): scans for them (or,
// when appended says a pack is appended, takes that one), registers them, the update packs
// last, and sorts the index. 0, or -1 after a report or message (start-up then stops).
int BuildPackIndex(const std::string& gameFolder, const AppendedPack& appended);
// Breadth-first scan from start (a folder relative to the index's game folder, "." for the game folder
// itself), entering only folders named "pac" up to the level limit. 0 or -1.
int FindPackFiles(int levelLimit, const char* start);
// Registers one pack by its path relative to the game folder. 0 (registered, or skipped for a
// foreign magic), -1 after an error report, -2 when it fails to open.
int RegisterPackFile(const std::string& path);
// Sorts entries first..last (inclusive) of the three entry arrays together by unsigned hash.
void SortPackIndex(int32_t first, int32_t last);
// Forgets every pack and entry and the folder (start of a build; tests).
void ResetPackIndex();

// A read-only view of one pack inside its file: seeks and positions are relative to the pack's
// start, and nothing is read beyond the file's end.
struct PackStream {
    std::FILE* file = nullptr;
    bool opened = false;
    int64_t start = 0;   // the pack's offset inside its file (non-zero for an appended pack)
    int64_t length = 0;  // bytes from start to the end of the file
    int64_t position = 0;

    PackStream() = default;
    PackStream(const PackStream&) = delete;
    PackStream& operator=(const PackStream&) = delete;
    ~PackStream();
};

// Opens a pack by its path relative to the index's game folder (the executable when the pack
// is appended, whatever the path). 0, or -1 when it cannot be opened.
int OpenPackStream(PackStream* stream, const std::string& path);
// Moves to a position; false (and no move) when it lies outside the pack.
bool PackStreamSeek(PackStream* stream, int64_t position);
int64_t PackStreamTell(const PackStream* stream);
int64_t PackStreamRemaining(const PackStream* stream);
// Reads exactly n bytes; false when they are not all there (the buffer is then zero-filled).
bool PackStreamRead(PackStream* stream, void* buffer, size_t n);
bool PackStreamReadByte(PackStream* stream, uint8_t* value);
bool PackStreamReadInt32(PackStream* stream, uint32_t* value);
void ClosePackStream(PackStream* stream);

// The full native path of pack p (the game folder in front of its stored path), and the same
// in Shift-JIS for reports.
std::string PackFullPath(int32_t packNumber);
std::string PackReportName(int32_t packNumber);

// Reads the directory entry whose name-length byte is at position in an open pack: the stored
// name (decoded) and its file type byte; *after is the position just past the type byte.
// False when the entry does not lie within the pack.
bool ReadPackEntryName(PackStream* stream, int64_t position, std::string* name, uint8_t* fileType,
                       int64_t* after);
