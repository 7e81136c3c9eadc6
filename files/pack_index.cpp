// The pack scan, the registration of packs with their limits, the index build with update packs
// hiding older entries, the pack stream and the lookup of a name in the index.
#include "files/pack_index.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <numeric>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/murmur_hash.h"
#include "base/sjis.h"
#include "files/appended_pack.h"
#include "files/file_location.h"
#include "platform/file_names.h"
#include "platform/file_open.h"
#include "platform/text_codec.h"

PackIndex g_packIndex;

// The exchanges are part of the pack format: the packer codes name lengths with the same table.
// The table never changes: it is made by the compiler.
constinit const std::array<uint8_t, 256> g_packNameLengthTable = [] {
    constexpr uint8_t EXCHANGES[12][2] = {
        {1, 200},   {3, 202},   {5, 204},   {7, 206},   {9, 208},   {11, 210},
        {13, 212},  {15, 214},  {17, 216},  {19, 218},  {21, 220},  {23, 222},
    };
    std::array<uint8_t, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i);
    for (const auto& pair : EXCHANGES) std::swap(t[pair[0]], t[pair[1]]);
    return t;
}();

// ---- pack stream ----

PackStream::~PackStream() { ClosePackStream(this); }

int OpenPackStream(PackStream* stream, const std::string& path) {
    ClosePackStream(stream);
    const PackIndex& index = g_packIndex;
    std::string native = index.packsAppended ? index.appendedFile : index.gameFolder + path;
    std::FILE* f = PlatformOpenRegularStream(native);
    if (!f) return -1;
    int64_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
    int64_t start = index.packsAppended ? index.appendedStart : 0;
    if (size < 0 || start < 0 || start > size) {
        std::fclose(f);
        return -1;
    }
    stream->file = f;
    stream->opened = true;
    stream->start = start;
    stream->length = size - start;
    stream->position = 0;
    if (fseeko(f, start, SEEK_SET) != 0) {
        ClosePackStream(stream);
        return -1;
    }
    return 0;
}

bool PackStreamSeek(PackStream* stream, int64_t position) {
    if (!stream->opened || position < 0 || position > stream->length) return false;
    if (fseeko(stream->file, stream->start + position, SEEK_SET) != 0) return false;
    stream->position = position;
    return true;
}

int64_t PackStreamTell(const PackStream* stream) { return stream->position; }

int64_t PackStreamRemaining(const PackStream* stream) {
    return stream->opened ? stream->length - stream->position : 0;
}

bool PackStreamRead(PackStream* stream, void* buffer, size_t n) {
    if (!stream->opened || static_cast<uint64_t>(n) > static_cast<uint64_t>(PackStreamRemaining(stream))) {
        if (n) std::memset(buffer, 0, n);
        return false;
    }
    size_t got = n ? std::fread(buffer, 1, n, stream->file) : 0;
    if (got != n) {
        std::memset(static_cast<uint8_t*>(buffer) + got, 0, n - got);
        stream->position += static_cast<int64_t>(got);
        return false;
    }
    stream->position += static_cast<int64_t>(n);
    return true;
}

bool PackStreamReadByte(PackStream* stream, uint8_t* value) { return PackStreamRead(stream, value, 1); }

bool PackStreamReadInt32(PackStream* stream, uint32_t* value) {
    uint8_t b[4];
    bool ok = PackStreamRead(stream, b, 4);  // a short read leaves zeros
    *value = ByteReader(b, sizeof b).U32();
    return ok;
}

void ClosePackStream(PackStream* stream) {
    if (stream->file) std::fclose(stream->file);
    stream->file = nullptr;
    stream->opened = false;
    stream->position = 0;
}

std::string PackFullPath(int32_t packNumber) {
    if (g_packIndex.packsAppended) return g_packIndex.appendedFile;
    if (packNumber < 0 || packNumber >= g_packIndex.packCount) return g_packIndex.gameFolder;
    return g_packIndex.gameFolder + g_packIndex.packPaths[packNumber];
}

std::string PackReportName(int32_t packNumber) { return Utf8ToCp932(PackFullPath(packNumber)); }

static std::string ReportPath(const std::string& relative) {
    return Utf8ToCp932(g_packIndex.packsAppended ? g_packIndex.appendedFile : g_packIndex.gameFolder + relative);
}

bool ReadPackEntryName(PackStream* stream, int64_t position, std::string* name, uint8_t* fileType, int64_t* after) {
    uint8_t code = 0;
    if (!PackStreamSeek(stream, position) || !PackStreamReadByte(stream, &code)) return false;
    size_t length = g_packNameLengthTable[255 - code];
    char bytes[256];
    if (!PackStreamRead(stream, bytes, length)) return false;
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(~static_cast<uint8_t>(bytes[i]));
    if (!PackStreamReadByte(stream, fileType)) return false;
    name->assign(bytes, length);
    *after = PackStreamTell(stream);
    return true;
}

// ---- registration and scan ----

void ResetPackIndex() {
    g_packIndex = PackIndex{};
}

static bool IsUpdatePackName(const std::string& fileName, int* slot) {
    for (int i = 1; i <= PACK_UPDATE_SLOTS; ++i) {
        char expect[32];  // room for any int, so the bound is plain to the compiler
        std::snprintf(expect, sizeof expect, "update%d.qpf", i);
        if (NativeNamesEqualNoCase(fileName, expect)) {
            if (slot) *slot = i - 1;
            return true;
        }
    }
    return false;
}

static std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RegisterPackFile(const std::string& path) {
    if (g_packIndex.packCount >= PACK_MAX_COUNT) {
        ReportErrorFmt(ERR_PACK_TOO_MANY_PACKS, 1, PACK_MAX_COUNT);
        return -1;
    }
    PackStream stream;
    if (OpenPackStream(&stream, path) != 0) {
        ReportErrorFmt(ERR_PACK_NOT_OPENED, 1, ReportPath(path));
        return -2;
    }
    uint8_t header[PACK_HEADER_SIZE];
    if (!PackStreamRead(&stream, header, 4) || std::memcmp(header, "QPF\0", 4) != 0)
        return 0;  // another format under our extension
    bool whole = PackStreamRead(&stream, header + 4, sizeof header - 4);
    ClosePackStream(&stream);
    ByteReader fields(header, sizeof header);
    fields.Seek(4);
    uint32_t version = fields.U32();
    // A header cut short cannot be read the way the current format is.
    if (!whole || version < PACK_MIN_VERSION) {
        ReportErrorFmt(ERR_PACK_FORMAT, 1, ReportPath(path));
        return -1;
    }
    uint32_t count = fields.U32();
    int64_t total = int64_t(g_packIndex.entryTotal) + int64_t(count);  // 64-bit: a wild count cannot wrap
    if (total > PACK_MAX_ENTRIES) {
        ReportErrorFmt(ERR_PACK_TOO_MANY_ENTRIES, 1, static_cast<int>(PACK_MAX_ENTRIES));
        return -1;
    }
    g_packIndex.entryTotal = static_cast<int32_t>(total);
    g_packIndex.packPaths.push_back(path);
    g_packIndex.packEntryCounts.push_back(static_cast<int32_t>(count));
    ++g_packIndex.packCount;
    return 0;
}

int FindPackFiles(int levelLimit, const char* start) {
    struct Folder { std::string path; int level; };
    std::deque<Folder> queue;
    int queued = 1;
    queue.push_back({std::strcmp(start, ".") == 0 ? std::string() : std::string(start), 1});
    while (!queue.empty()) {
        Folder folder = queue.front();
        queue.pop_front();
        std::vector<FolderEntry> entries;
        if (!ListNativeFolder(g_packIndex.gameFolder + folder.path, &entries)) {
            // A folder that is there but cannot be read would hide its packs, and the game would
            // then fail for a reason far from the cause.
            ReportErrorFmt(ERR_FILE_UNREADABLE, 1, Utf8ToCp932(g_packIndex.gameFolder + folder.path));
            return -1;
        }
        for (const FolderEntry& e : entries) {
            std::string path = folder.path.empty() ? e.name : folder.path + "/" + e.name;
            if (e.isFolder) {
                if (folder.level > levelLimit || !NativeNamesEqualNoCase(e.name, "pac")) continue;
                if (queued >= PACK_SCAN_MAX_FOLDERS) {
                    ReportError(ERR_PACK_TOO_MANY_FOLDERS, 1);
                    return -1;
                }
                if (folder.level >= PACK_SCAN_MAX_LEVEL) {
                    ReportError(ERR_PACK_FOLDERS_TOO_DEEP, 1);
                    return -1;
                }
                queue.push_back({path, folder.level + 1});
                ++queued;
                continue;
            }
            if (e.name.size() < 4 || !EndsWithNoCase(e.name.c_str(), ".qpf")) continue;
            // A FIFO, device or socket under a pack's name holds no pack: it is not one of the
            // game's files, as the disk source does not count it either.
            if (NativePathKind(g_packIndex.gameFolder + path) != NATIVE_FILE) continue;
            int slot = 0;
            if (IsUpdatePackName(e.name, &slot)) {
                g_packIndex.updatePackPaths[slot] = path;  // a later find replaces an earlier one
                continue;
            }
            if (RegisterPackFile(path) != 0) return -1;
        }
    }
    return 0;
}

// ---- the index ----

void SortPackIndex(int32_t first, int32_t last) {
    if (first < 0 || last >= g_packIndex.entryTotal || last - first < 1) return;
    std::vector<int32_t> order(static_cast<size_t>(last - first + 1));
    std::iota(order.begin(), order.end(), first);
    // Ties keep their build order, so the same packs always give the same index.
    std::stable_sort(order.begin(), order.end(),
                     [](int32_t a, int32_t b) { return g_packIndex.hashes[a] < g_packIndex.hashes[b]; });
    std::vector<uint32_t> hashes;
    std::vector<int32_t> packs;
    std::vector<int64_t> positions;
    for (int32_t k : order) {
        hashes.push_back(g_packIndex.hashes[k]);
        packs.push_back(g_packIndex.packNumbers[k]);
        positions.push_back(g_packIndex.positions[k]);
    }
    std::copy(hashes.begin(), hashes.end(), g_packIndex.hashes.begin() + first);
    std::copy(packs.begin(), packs.end(), g_packIndex.packNumbers.begin() + first);
    std::copy(positions.begin(), positions.end(), g_packIndex.positions.begin() + first);
}

// A directory whose entries run past it, cut short, or one that claims more than the file holds:
// the survey of the pack fails. Told with its code and the pack's path, and the run ends.
static int DirectoryFailure(const std::string& path) {
    ReportErrorFmt(ERR_PACK_DIRECTORY_DAMAGED, 1, ReportPath(path));
    return -1;
}

namespace {

// A decoded entry name, NUL-terminated as the name comparison wants it.
struct EntryName {
    char bytes[256 + 1];
    size_t length = 0;
};

void DecodeEntryName(const uint8_t* stored, size_t length, EntryName* out) {
    for (size_t i = 0; i < length; ++i) out->bytes[i] = static_cast<char>(~stored[i]);
    out->bytes[length] = '\0';
    out->length = length;
}

// Whether an entry's stored hash is its name's: the packer hashes the name as the engine will
// look it up, which is the name as stored or, for the lower-cased image and sound names, the
// name lower-cased. Any other hash cannot be found by its name.
bool NameHashMatches(uint32_t hash, const EntryName& name) {
    if (MurmurHash2(name.bytes, name.length) == hash) return true;
    EntryName lowered = name;
    LowerCaseName(lowered.bytes);
    return MurmurHash2(lowered.bytes, lowered.length) == hash;
}

// Entries by their current hash, for the duplicate test: chains threaded through one array, so
// the build allocates per pack and per index, never per entry.
struct HashChains {
    std::vector<int32_t> heads;  // a power of two of buckets, -1 when empty
    std::vector<int32_t> next;   // per entry, -1 at a chain's end
    uint32_t mask = 0;

    explicit HashChains(size_t entries) {
        size_t buckets = 16;
        while (buckets < entries * 2) buckets *= 2;
        heads.assign(buckets, -1);
        next.assign(entries, -1);
        mask = static_cast<uint32_t>(buckets - 1);
    }
    int32_t* Head(uint32_t hash) { return &heads[hash & mask]; }
    void Push(uint32_t hash, int32_t entry) {
        next[entry] = *Head(hash);
        *Head(hash) = entry;
    }
};

}  // namespace

int BuildPackIndex(const std::string& gameFolder, const AppendedPack& appended) {
    ResetPackIndex();
    g_packIndex.gameFolder = gameFolder;
    if (appended.packsAppended) {
        g_packIndex.packsAppended = 1;
        g_packIndex.appendedFile = appended.exePath;
        g_packIndex.appendedStart = appended.dataOffset + appended.packOffset;
        g_packIndex.projectInPack = 1;  // an appended game carries its compiled project
        // The path is a placeholder: every stream of an appended pack opens the executable.
        if (RegisterPackFile("(appended)") != 0) return -1;
    } else {
        if (FindPackFiles(1, ".") != 0) return -1;
    }
    for (int i = 0; i < PACK_UPDATE_SLOTS; ++i) {
        std::string path = g_packIndex.updatePackPaths[i];
        if (!path.empty() && RegisterPackFile(path) != 0) return -1;
    }

    const size_t total = static_cast<size_t>(g_packIndex.entryTotal);  // at most PACK_MAX_ENTRIES
    g_packIndex.hashes.assign(total, 0);
    g_packIndex.packNumbers.assign(total, 0);
    g_packIndex.positions.assign(total, 0);
    // Every directory stays in memory for the build; an entry's name is found again through its
    // pack number and its position (the name's bytes follow the length code).
    std::vector<std::vector<uint8_t>> directories(static_cast<size_t>(g_packIndex.packCount));
    HashChains chains(total);
    auto storedName = [&](int32_t entry, EntryName* out) {
        const std::vector<uint8_t>& dir = directories[static_cast<size_t>(g_packIndex.packNumbers[entry])];
        size_t at = static_cast<size_t>(g_packIndex.positions[entry] - PACK_HEADER_SIZE);  // the length code
        size_t length = g_packNameLengthTable[255 - dir[at]];
        DecodeEntryName(dir.data() + at + 1, length, out);
    };

    int32_t e = 0;
    EntryName name, older;
    for (int32_t p = 0; p < g_packIndex.packCount; ++p) {
        const std::string& path = g_packIndex.packPaths[p];
        PackStream stream;
        if (OpenPackStream(&stream, path) != 0) {
            ReportErrorFmt(ERR_PACK_NOT_OPENED, 1, ReportPath(path));
            return -1;
        }
        uint8_t header[PACK_HEADER_SIZE];
        if (!PackStreamRead(&stream, header, sizeof header)) return DirectoryFailure(path);
        ByteReader fields(header, sizeof header);
        fields.Seek(8);
        uint32_t count = fields.U32();
        uint32_t dirSize = fields.U32();
        // The pack may have changed since it was registered, and its sizes are untrusted: the
        // count must be the registered one, the directory must lie in the file and be able to
        // hold that many entries.
        if (int64_t(count) != g_packIndex.packEntryCounts[p] || int64_t(dirSize) > PackStreamRemaining(&stream) ||
            int64_t(count) * PACK_DIR_ENTRY_MIN_SIZE > int64_t(dirSize))
            return DirectoryFailure(path);
        std::vector<uint8_t>& directory = directories[static_cast<size_t>(p)];
        directory.resize(dirSize);
        if (!PackStreamRead(&stream, directory.data(), dirSize)) return DirectoryFailure(path);
        ClosePackStream(&stream);

        bool updatePack = IsUpdatePackName(FileNameOf(path), nullptr);
        ByteReader dir(directory.data(), directory.size());
        for (uint32_t k = 0; k < count; ++k, ++e) {
            int64_t entryAt = PACK_HEADER_SIZE + int64_t(dir.pos);
            uint32_t hash = dir.U32();
            uint8_t code = dir.U8();
            size_t length = g_packNameLengthTable[255 - code];
            auto stored = dir.Bytes(length);
            dir.Skip(PACK_ENTRY_INFO_SIZE);  // the entry's information lies inside the directory too
            if (!dir.Ok()) return DirectoryFailure(path);
            DecodeEntryName(stored.data(), length, &name);
            if (CompareNamesNoCase(name.bytes, "qvbin\\qvcfg.qbn") == 0) g_packIndex.projectInPack = 1;
            // A damaged hash hides the entry from every lookup of its name (and, in an update pack,
            // leaves the older entry it should replace in use): the damage is told, not left to
            // show up as a missing or outdated file. The entry keeps the hash it has.
            if (!NameHashMatches(hash, name))
                ReportErrorFmt(ERR_PACK_DAMAGED_ENTRY, 0, ReportPath(path), std::string(name.bytes, name.length));

            g_packIndex.hashes[e] = hash;
            g_packIndex.packNumbers[e] = p;
            g_packIndex.positions[e] = entryAt + 4;

            // Every older entry of this hash and name: a duplicate, unless this is an update
            // pack, which replaces it. The replaced entry keeps its place but can no longer be
            // found by its name's hash.
            for (int32_t* link = chains.Head(hash); *link != -1;) {
                int32_t other = *link;
                if (g_packIndex.hashes[other] != hash) {
                    link = &chains.next[other];
                    continue;
                }
                storedName(other, &older);
                if (older.length != name.length || CompareNamesNoCase(older.bytes, name.bytes) != 0) {
                    link = &chains.next[other];
                    continue;
                }
                if (!updatePack) {
                    ReportErrorFmt(ERR_PACK_DUPLICATE_ENTRY, 0, std::string(name.bytes, name.length));
                    return -1;
                }
                *link = chains.next[other];  // out of this hash's chain, into the new one's
                uint32_t newHash = hash == 0 ? 1 : 0;
                g_packIndex.hashes[other] = newHash;
                chains.Push(newHash, other);
            }
            chains.Push(hash, e);
        }
    }
    if (g_packIndex.entryTotal >= 2) SortPackIndex(0, g_packIndex.entryTotal - 1);
    return 0;
}

// ---- lookup ----

int FindInPackIndex(FileLocation* location, const char* name) {
    size_t nameLength = std::strlen(name);
    uint32_t hash = MurmurHash2(name, nameLength);
    const auto& hashes = g_packIndex.hashes;
    // The index is sorted by hash: every entry of this hash is tried, and the stored name decides.
    auto first = std::lower_bound(hashes.begin(), hashes.end(), hash);
    for (auto it = first; it != hashes.end() && *it == hash; ++it) {
        int32_t entry = static_cast<int32_t>(it - hashes.begin());
        int32_t pack = g_packIndex.packNumbers[entry];
        location->packNumber = pack;
        PackStream stream;
        if (OpenPackStream(&stream, g_packIndex.packPaths[pack]) != 0) return -2;
        std::string stored;
        uint8_t fileType = 0;
        int64_t after = 0;
        // The pack was read whole when the index was built; one cut short since then is as
        // unusable as one that no longer opens.
        if (!ReadPackEntryName(&stream, g_packIndex.positions[entry], &stored, &fileType, &after)) return -2;
        if (stored.size() != nameLength || CompareNamesNoCase(stored.c_str(), name) != 0) continue;
        location->fileType = fileType;
        location->packPosition = after;
        location->packEntry = entry;
        location->source = FILE_SOURCE_PACK;
        return FILE_SOURCE_PACK;
    }
    return 0;
}
