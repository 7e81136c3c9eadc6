// The four file sources searched in their order, their readers, and resource-name resolution.
#include "files/file_location.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "files/file_sources.h"
#include "files/pack_index.h"
#include "platform/picture_memory.h"
#include "platform/file_names.h"
#include "platform/file_open.h"

// Finds a named game file in one of four places and loads its bytes whole. A search leaves a
// source code and a position within that source in a FileLocation, and ReadFileByName picks the
// reader by that code, so a location needs a successful search before it is read. Memory tables
// are asked first, then the compiler's list, then disk and packs in an order that depends on
// whether a pack is appended. The extension orders and the game folder are shared state, to be set
// before names are resolved with them.
ExtensionOrders g_extensionOrders;
DiskSource g_diskSource;

void ResetExtensionOrders() { g_extensionOrders = ExtensionOrders{}; }

void ResetDiskSource() { g_diskSource = DiskSource{}; }

void SetExtensionOrders(const uint8_t* image, const uint8_t* sound) {
    std::memcpy(g_extensionOrders.image, image, sizeof g_extensionOrders.image);
    std::memcpy(g_extensionOrders.sound, sound, sizeof g_extensionOrders.sound);
}

void SetDiskSourceFolder(const std::string& folder) { g_diskSource.gameFolder = folder; }

int OpenFileSources(const std::string& gameFolder, const AppendedPack& appended) {
    g_diskSource.gameFolder = gameFolder;
    return BuildPackIndex(gameFolder, appended);
}

int GetFileTypeFromExtension(const char* name) {
    // Only the ending counts: "a.png.bmp" gives 1 and "a.jpeg" gives 0. The numbers must stay
    // equal to those of FileType, since AskFinders stores them in fileType.
    static const struct { const char* ext; int type; } TYPES[] = {
        {".bmp", 1}, {".png", 2}, {".jpg", 3}, {".gif", 4}, {".psd", 7},
        {".qcg", 8}, {".psb", 9}, {".wav", 5}, {".ogg", 6},
    };
    for (const auto& t : TYPES)
        if (EndsWithNoCase(name, t.ext)) return t.type;
    return 0;
}

void ReplaceCharSjis(char* text, char from, char to) {
    for (size_t i = 0; text[i] != '\0';) {
        // A double-byte character can have 0x5C, the code of '\\', as its second byte. Stepping by
        // whole characters keeps 0x95 0x5C intact, where a bytewise replace would break it.
        size_t step = SjisCharLength(text + i);
        if (step == 1 && text[i] == from) text[i] = to;
        i += step;
    }
}

// ---- finders ----

int FindInMemoryFileTables(FileLocation* location, const char* name) {
    for (int t = 0; t < MEMORY_FILE_TABLE_COUNT; ++t) {
        int32_t count = g_fileSources.memoryFileCounts[t];
        if (count > MEMORY_FILE_TABLE_SLOTS) count = MEMORY_FILE_TABLE_SLOTS;
        for (int32_t s = 0; s < count; ++s) {
            // Tables and slots are scanned upwards, so of duplicate names the one in the lowest
            // table, then the lowest slot, wins.
            if (CompareNamesNoCase(g_fileSources.memoryFiles[t][s].name.c_str(), name) != 0) continue;
            location->memoryTable = t;
            location->memorySlot = s;
            location->fileType = static_cast<uint8_t>(g_fileSources.memoryFiles[t][s].fileType);
            location->source = FILE_SOURCE_MEMORY_TABLE;
            return FILE_SOURCE_MEMORY_TABLE;
        }
    }
    return 0;
}

int FindInCompilerFiles(FileLocation* location, const char* name) {
    for (int32_t i = 0; i < g_fileSources.compilerFiles.count && i < int32_t(g_fileSources.compilerFiles.entries.size()); ++i) {
        if (CompareNamesNoCase(g_fileSources.compilerFiles.entries[i].name, name) != 0) continue;
        location->compilerListIndex = i;
        location->source = FILE_SOURCE_COMPILER_LIST;
        return FILE_SOURCE_COMPILER_LIST;
    }
    return 0;
}

int IsFileOnDisk(const char* name) {
    std::string native;
    return ResolveGameFileName(g_diskSource.gameFolder, name, &native) == NATIVE_FILE ? 1 : 0;
}

// The four finders in the search order; the first that answers ends the search.
static int AskFinders(FileLocation* location, const char* name, int wantType) {
    // A non-zero answer ends the search, errors included: when FindInPackIndex gives -2 for an
    // appended pack, the disk is not asked.
    int r = FindInMemoryFileTables(location, name);
    if (r) return r;
    r = FindInCompilerFiles(location, name);
    if (r) return r;
    auto disk = [&]() -> int {
        if (!IsFileOnDisk(name)) return 0;
        location->source = FILE_SOURCE_DISK;
        if (wantType) location->fileType = static_cast<uint8_t>(GetFileTypeFromExtension(name));
        return FILE_SOURCE_DISK;
    };
    // With an appended pack, a loose file is used only if the pack lacks the name; otherwise a
    // loose file overrides the packed one.
    if (g_packIndex.packsAppended) {
        r = FindInPackIndex(location, name);
        return r ? r : disk();
    }
    r = disk();
    return r ? r : FindInPackIndex(location, name);
}

int LocateFile(FileLocation* location, const char* name, int wantType) {
    // The finders write these only on a hit, so a reused location would otherwise keep the answer
    // of its last search.
    location->source = FILE_SOURCE_NONE;
    location->fileType = FILE_TYPE_NONE;
    int r = AskFinders(location, name, wantType);
    if (r <= 0) location->source = FILE_SOURCE_NONE;
    return r;
}

// ---- readers ----

namespace {
thread_local std::vector<uint8_t> t_spareFileBytes;
}  // namespace

std::vector<uint8_t> TakeFileBytes(size_t n) {
    std::vector<uint8_t> bytes;
    // The test uses size(), which RecycleFileBytes made equal to the capacity, so the resize only
    // shrinks. A 1 MiB spare serves a 300 KiB request and leaves no spare behind; a 100 KiB
    // request is below the minimum and gets new storage.
    if (n >= FILE_BYTES_KEPT_MIN && t_spareFileBytes.size() >= n) {
        bytes.swap(t_spareFileBytes);
        bytes.resize(n);  // shrinking writes nothing
        return bytes;
    }
    // A fresh block of this size is mapped page by page as it is first written; its pages are
    // mapped at once instead (the zero fill below then takes no fault).
    bytes.reserve(n);
    if (n >= FILE_BYTES_KEPT_MIN) PopulatePages(bytes.data(), n);
    bytes.resize(n);
    return bytes;
}

void RecycleFileBytes(std::vector<uint8_t>* bytes) {
    std::vector<uint8_t> kept;
    kept.swap(*bytes);
    if (kept.capacity() < FILE_BYTES_KEPT_MIN || kept.capacity() > FILE_BYTES_KEPT_MAX ||
        kept.capacity() <= t_spareFileBytes.capacity())
        return;
    // Growing to the capacity reallocates nothing and lets TakeFileBytes later hand out the full
    // block without a fill.
    kept.resize(kept.capacity());
    t_spareFileBytes.swap(kept);
}

int ReadFromDisk(FileLocation* location, const char* name) {
    location->data.clear();
    location->size = 0;
    std::string native;
    std::FILE* f = nullptr;
    if (ResolveGameFileName(g_diskSource.gameFolder, name, &native) == NATIVE_FILE) f = PlatformOpenRegularStream(native);
    if (!f) {
        ReportErrorFmt(ERR_FILE_UNREADABLE, 1, name);
        return -3;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    int64_t length = -1;
    if (fseeko(f, 0, SEEK_END) == 0) length = ftello(f);
    // The size is kept as an int32_t, so a file of 2 GiB or more is refused; -1 means that finding
    // the length failed.
    if (length < 0 || length > INT32_MAX || fseeko(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        ReportErrorFmt(ERR_FILE_UNREADABLE, 1, name);
        return -3;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = TakeFileBytes(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, name);
        return -3;
    }
    // An empty file skips the read, as data() may be null then, and succeeds with size 0.
    size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) return -3;  // the file shrank under us
    location->data = std::move(bytes);
    location->size = static_cast<int32_t>(length);
    return 0;
}

int ReadFromCompilerList(FileLocation* location, const char* name) {
    location->data.clear();
    location->size = 0;
    int32_t i = location->compilerListIndex;
    if (i < 0 || i >= int32_t(g_fileSources.compilerFiles.entries.size())) return -2;
    const CompilerFileEntry& entry = g_fileSources.compilerFiles.entries[i];
    try {
        // entry.data points into the list's own block; the copy lets the location outlive it.
        location->data.assign(entry.data, entry.data + entry.size);
    } catch (const std::bad_alloc&) {
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, name);
        return -3;
    }
    location->size = entry.size;
    return 0;
}

int ReadFromMemoryTable(FileLocation* location, const char* name) {
    location->data.clear();
    location->size = 0;
    int32_t t = location->memoryTable, s = location->memorySlot;
    // The slot must lie below the current count, which may have dropped since the search.
    if (t < 0 || t >= MEMORY_FILE_TABLE_COUNT || s < 0 || s >= g_fileSources.memoryFileCounts[t] || s >= MEMORY_FILE_TABLE_SLOTS)
        return -2;
    const MemoryFileEntry& entry = g_fileSources.memoryFiles[t][s];
    try {
        location->data = entry.data;
    } catch (const std::bad_alloc&) {
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, name);
        return -3;
    }
    location->size = static_cast<int32_t>(location->data.size());
    return 0;
}

int ReadFileByName(FileLocation* location, const char* name, int reportMissing, int locateFirst) {
    // Without locateFirst the location must still hold an earlier search's result; a source of
    // FILE_SOURCE_NONE ends in -2 below.
    if (locateFirst) {
        // With 0 no type is worked out for a disk hit, so fileType stays FILE_TYPE_NONE even for a
        // ".png".
        int r = LocateFile(location, name, 0);
        if (r < 1) {
            // The flag covers failed searches only: each of them becomes -1 either way, and the
            // readers make their own reports.
            if (reportMissing) {
                if (r == 0) ReportErrorFmt(ERR_FILE_MISSING, 1, name);
                else if (r == -1) ReportErrorFmt(ERR_FILE_UNREADABLE, 1, name);
                else if (r == -2) ReportErrorFmt(ERR_PACK_NOT_OPENED, 1, name);
            }
            return -1;
        }
    }
    switch (location->source) {
        case FILE_SOURCE_DISK: return ReadFromDisk(location, name);
        case FILE_SOURCE_PACK: return ReadFromPack(location, name);
        case FILE_SOURCE_COMPILER_LIST: return ReadFromCompilerList(location, name);
        case FILE_SOURCE_MEMORY_TABLE: return ReadFromMemoryTable(location, name);
        default: return -2;
    }
}

// ---- resource names ----

// Normalises a '/'-separated name against an empty current path: a leading ':' or '/' goes,
// "." components vanish, ".." removes the component before it, empty components and a
// trailing '/' go. Kept here rather than borrowed from the object trees: file names must not
// depend on the interpreter.
static std::string NormalizeResourcePath(const char* name) {
    // Expects '\\' already turned into '/'. For example "/bg/./day/../night//a.png" loses its
    // leading '/', drops ".", pushes "day" and pops it at "..", skips the empty part and gives
    // "bg/night/a.png".
    const char* p = name;
    if (*p == ':') ++p;
    if (*p == '/') ++p;
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&](bool slash) {
        if (slash && part == ".") {
        } else if (slash && part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty()) {
            parts.push_back(part);
        }
        part.clear();
    };
    for (size_t i = 0; p[i] != '\0';) {
        size_t step = SjisCharLength(p + i);
        if (step == 1 && p[i] == '/') flush(true);
        else part.append(p + i, step);
        i += step;
    }
    // The last piece has no '/' after it, so it is kept as a name even if it is "." or ".."; an
    // empty one vanishes.
    flush(false);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

static const char* ImageExtension(uint8_t code) {
    // These codes differ from FileType: 1 is ".png" here but FILE_TYPE_BMP there.
    switch (code) {
        case 1: return ".png";
        case 2: return ".bmp";
        case 3: return ".jpg";
        case 4: return ".gif";
        case 5: return ".psb";
        default: return nullptr;
    }
}

static const char* SoundExtension(uint8_t code) {
    switch (code) {
        case 1: return ".ogg";
        case 2: return ".wav";
        default: return nullptr;
    }
}

// Copies candidate into outName when it fits both the buffer and the name limit.
static bool PutCandidate(char* outName, size_t outCapacity, const std::string& candidate) {
    // A 255-byte name passes and needs a capacity of 256 for its NUL; on refusal outName is
    // untouched.
    if (candidate.size() > FILE_NAME_MAX || candidate.size() + 1 > outCapacity) return false;
    std::memcpy(outName, candidate.c_str(), candidate.size() + 1);
    return true;
}

int ResolveResourceName(FileLocation* location, char* outName, size_t outCapacity, char* name, int kind) {
    if (kind != RESOURCE_IMAGE && kind != RESOURCE_SOUND && kind != RESOURCE_EMOTE) return -1;
    ReplaceCharSjis(name, '\\', '/');
    std::string temp = NormalizeResourcePath(name);
    // The added NUL is a terminator for the in-place calls. It has to be popped again, or temp +
    // ext would put the extension behind it, where C-string calls do not look.
    temp.push_back('\0');
    LowerCaseName(temp.data());
    ReplaceCharSjis(temp.data(), '/', '\\');
    temp.pop_back();

    bool ownExtension = kind == RESOURCE_EMOTE;
    if (kind == RESOURCE_IMAGE)
        for (const char* ext : {".bmp", ".png", ".jpg", ".gif", ".psb"})
            ownExtension = ownExtension || EndsWithNoCase(temp.c_str(), ext);
    if (kind == RESOURCE_SOUND)
        ownExtension = EndsWithNoCase(temp.c_str(), ".wav") || EndsWithNoCase(temp.c_str(), ".ogg");

    if (ownExtension) {
        if (!PutCandidate(outName, outCapacity, temp)) return 1;  // too long to exist anywhere
        int r = LocateFile(location, outName, 1);
        return r < 0 ? -1 : r > 0 ? 0 : 1;
    }
    const uint8_t* order = kind == RESOURCE_IMAGE ? g_extensionOrders.image : g_extensionOrders.sound;
    size_t codes = kind == RESOURCE_IMAGE ? sizeof g_extensionOrders.image : sizeof g_extensionOrders.sound;
    for (size_t i = 0; i < codes; ++i) {
        const char* ext = kind == RESOURCE_IMAGE ? ImageExtension(order[i]) : SoundExtension(order[i]);
        // Unused codes and overlong candidates are passed over without ending the loop, so codes
        // after a 0 are still tried.
        if (!ext || !PutCandidate(outName, outCapacity, temp + ext)) continue;
        location->source = FILE_SOURCE_NONE;
        location->fileType = FILE_TYPE_NONE;
        // Every source is asked for one extension before the next is tried: with order 1, 2 a
        // ".png" in a pack wins over a ".bmp" on disk.
        int r = AskFinders(location, outName, 1);
        if (r < 0) {
            location->source = FILE_SOURCE_NONE;
            return -1;
        }
        if (r > 0) return 0;
    }
    // outName may now hold the last candidate tried, so it means something only with result 0.
    location->source = FILE_SOURCE_NONE;
    return 1;
}
