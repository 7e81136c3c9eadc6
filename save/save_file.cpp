// Save files on disk: names, the save folder, the writer (through the platform's whole-file
// replacement) and the entry reader.
#include "save/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/error_codes.h"
#include "base/paths.h"
#include "base/engine_settings.h"
#include "base/byte_writer.h"
#include "base/sjis.h"
#include "platform/file_names.h"
#include "platform/file_open.h"
#include "platform/file_replace.h"
#include "platform/text_codec.h"

SaveWriteFn g_saveFileWrite = [](int fd, const void* data, size_t size) -> ssize_t { return ::write(fd, data, size); };

int32_t MakeSaveFileName(const char* scriptName, std::string* out) {
    std::string name = scriptName ? scriptName : "";
    LowerCaseName(name.data());
    bool separator = false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsSjisLeadByte(static_cast<uint8_t>(name[i])) && i + 1 < name.size()) {
            ++i;  // a trail byte may be 0x5C; it is part of the character, not a separator
            continue;
        }
        if (name[i] == '/') name[i] = '\\';
        if (name[i] == '\\') separator = true;
    }
    if (name.size() > SAVE_NAME_MAX) return ERR_SAVE_NAME_LONG;
    // An empty name is the save folder's file ".sd", as the games' own system had it.
    if (separator) return ERR_SAVE_NAME_SEPARATOR;
    if (!EndsWithNoCase(name.c_str(), ".sd")) name += ".sd";
    *out = name;
    return 0;
}

std::string SaveFolderPath() {
    std::string folder = UserSettingsView().saveFolder;
    if (folder.empty() || folder[0] != '/') folder = std::string(ProjectFolder()) + folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

namespace {

// True when folder (native, ending in '/') lies in user (native, without the last '/') as
// spelled there.
bool FolderLiesIn(const std::string& folder, const char* user) {
    const std::string base = std::string(user) + '/';
    return user[0] == '/' && folder.size() > base.size() && folder.compare(0, base.size(), base) == 0;
}

// The roots a save file is resolved below and its name there.
void SaveFileRoots(const std::string& utf8FileName, FileRoots* roots, std::string* name) {
    const std::string folder = SaveFolderPath();
    if (UserSettingsView().saveFolder[0] != '/') {
        // The game folder's own save folder: below the project folder, matched case-blindly.
        *roots = {ProjectFolder()};
        *name = std::string(UserSettingsView().saveFolder) + utf8FileName;
        return;
    }
    *name = folder + utf8FileName;
    // Where the save folder stands as the engine spells it, it is the root; else the user
    // folder it lies in, below which the rest is matched case-blindly as the file commands do.
    if (NativePathKind(folder) == NATIVE_FOLDER) *roots = {folder};
    else if (FolderLiesIn(folder, GamePathsView().documentsFolder)) *roots = {GamePathsView().documentsFolder};
    else if (FolderLiesIn(folder, GamePathsView().appDataFolder)) *roots = {GamePathsView().appDataFolder};
    else *roots = {folder};
}

}  // namespace

int32_t FindSaveFile(const std::string& sjisFileName, bool forWriting, SaveFileTarget* out) {
    FileRoots roots;
    std::string name;
    const std::string utf8 = Cp932ToUtf8(sjisFileName);
    SaveFileRoots(utf8, &roots, &name);
    out->nativePath = SaveFolderPath() + utf8;
    RootedPath path;
    int kind = ResolveRootedNativeName(roots, name, &path);
    if (kind == ROOTED_REFUSED && NativePathKind(roots[0]) == NATIVE_MISSING) {
        // The root itself is missing (a user folder not made yet): made as it stands.
        if (!forWriting) return ERR_SAVE_OPEN;
        const std::string root = roots[0].back() == '/' ? roots[0] : roots[0] + '/';
        for (size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1)) {
            const std::string made = root.substr(0, slash);
            if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) {
                out->err = errno;
                return ERR_SAVE_CREATE;
            }
        }
        kind = ResolveRootedNativeName(roots, name, &path);
    }
    if (kind == ROOTED_REFUSED) return ERR_SAVE_OUTSIDE;
    if (!path.parentExists) {
        if (!forWriting) return ERR_SAVE_OPEN;
        if (!CreateRootedNativeFolders(roots, name.substr(0, name.rfind('/') + 1))) {
            out->err = errno ? errno : ENOTDIR;
            return ERR_SAVE_CREATE;
        }
        kind = ResolveRootedNativeName(roots, name, &path);
        if (kind == ROOTED_REFUSED) return ERR_SAVE_OUTSIDE;
        if (!path.parentExists) {
            out->err = ENOTDIR;
            return ERR_SAVE_CREATE;
        }
    }
    out->nativePath = RootedNativePath(path);
    if (!PrepareRootedWriteAt(path, &out->folder)) {
        out->err = errno ? errno : ENOTDIR;
        return forWriting ? ERR_SAVE_CREATE : ERR_SAVE_OPEN;
    }
    return SAVE_OK;
}

namespace {

// Sequential writer over g_saveFileWrite that keeps the first failure.
struct FileWriter {
    int fd;
    int err = 0;
    bool Put(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (err == 0 && size > 0) {
            const ssize_t n = g_saveFileWrite(fd, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = n < 0 ? errno : ENOSPC;
                break;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return err == 0;
    }
    bool Put(const std::vector<uint8_t>& bytes) { return Put(bytes.data(), bytes.size()); }
    bool SeekTo(uint64_t offset) {
        if (err == 0 && lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) err = errno;
        return err == 0;
    }
};

bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies size bytes of the old file at offset into the new one; false on a failed read (err
// set) or write.
bool CopyRange(int from, uint64_t offset, uint64_t size, FileWriter& out) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(size, uint64_t(1) << 20)));
    while (size > 0 && out.err == 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, chunk.size()));
        if (!ReadAt(from, offset, chunk.data(), n)) {
            out.err = errno ? errno : EIO;
            return false;
        }
        out.Put(chunk.data(), n);
        offset += n;
        size -= n;
    }
    return out.err == 0;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

SaveWriteResult Failure(int32_t code, int err = 0, int32_t dataNumber = 0) {
    SaveWriteResult r;
    r.code = code;
    r.err = err;
    r.dataNumber = dataNumber;
    return r;
}

// Writes a whole new save file into out: records[n - 1] is the record of data number n (empty:
// none), entries in data-number order.
SaveWriteResult WriteNewFile(FileWriter& out, std::span<const std::span<const uint8_t>> records) {
    uint32_t table[SAVE_DATA_NUMBER_COUNT] = {};
    uint64_t pos = SAVE_FIRST_ENTRY_OFFSET;
    uint32_t count = 0;
    for (int i = 0; i < SAVE_DATA_NUMBER_COUNT; ++i) {
        if (records[i].empty()) continue;
        if (pos > UINT32_MAX) return Failure(ERR_SAVE_CREATE, EFBIG);
        table[i] = static_cast<uint32_t>(pos);
        pos += SAVE_ENTRY_PREFIX_SIZE + records[i].size();
        ++count;
    }
    std::vector<uint8_t> head;
    ByteWriter w(head);
    w.Bytes(SAVE_MAGIC, 4);
    w.U32(SAVE_VERSION);
    w.U32(count);
    w.U32(SAVE_DATA_NUMBER_COUNT);
    for (uint32_t offset : table) w.U32(offset);
    out.Put(head);
    for (int i = 0; i < SAVE_DATA_NUMBER_COUNT && out.err == 0; ++i) {
        if (records[i].empty()) continue;
        std::vector<uint8_t> prefix;
        ByteWriter(prefix).U32(static_cast<uint32_t>(i + 1));
        out.Put(prefix);
        out.Put(records[i].data(), records[i].size());
    }
    return out.err ? Failure(ERR_SAVE_CREATE, out.err) : SaveWriteResult{};
}

// The whole records a damaged save file still holds, by data number (12-byte header and stored
// bytes; empty where none is whole). Each entry the offset table names is tried, then each entry
// found by walking the file from the first entry on while the walk can go; an entry counts only
// when its data number is the one the table or the walk expects and its record is whole, so
// bytes that merely look like an entry are never carried over. An entry that the table names
// for another data number than its own is damage, as a load of that slot says: it is carried
// over under neither number.
void SalvageRecords(int oldFd, uint64_t oldSize, std::vector<std::vector<uint8_t>>* salvaged) {
    salvaged->assign(SAVE_DATA_NUMBER_COUNT, {});
    // The slot that names each entry offset the table gives (-1 where several slots name it).
    std::unordered_map<uint64_t, int> slotAt;
    // The record at entry offset `at` when it belongs to data number n (0: any), else nothing.
    auto recordAt = [&](uint64_t at, int n, int* number) -> std::vector<uint8_t> {
        uint8_t entryHead[SAVE_ENTRY_PREFIX_SIZE + SAVE_RECORD_HEADER_SIZE];
        if (at < SAVE_FIRST_ENTRY_OFFSET || at > oldSize || oldSize - at < sizeof entryHead ||
            !ReadAt(oldFd, at, entryHead, sizeof entryHead))
            return {};
        ByteReader r(entryHead, sizeof entryHead);
        *number = r.I32();
        if (*number < 1 || *number > SAVE_DATA_NUMBER_COUNT || (n != 0 && *number != n)) return {};
        SaveRecordHeader header;
        ReadSaveRecordHeader(r, &header);
        if (header.storedSize > oldSize - at - sizeof entryHead) return {};
        std::vector<uint8_t> record(SAVE_RECORD_HEADER_SIZE + size_t(header.storedSize));
        if (!ReadAt(oldFd, at + SAVE_ENTRY_PREFIX_SIZE, record.data(), record.size())) return {};
        if (!SaveRecordIsWhole(header, std::span<const uint8_t>(record).subspan(SAVE_RECORD_HEADER_SIZE))) return {};
        return record;
    };
    uint8_t tableBytes[4 * SAVE_DATA_NUMBER_COUNT];
    if (oldSize >= SAVE_FIRST_ENTRY_OFFSET && ReadAt(oldFd, SAVE_TABLE_OFFSET, tableBytes, sizeof tableBytes)) {
        ByteReader table(tableBytes, sizeof tableBytes);
        for (int n = 1; n <= SAVE_DATA_NUMBER_COUNT; ++n) {
            const uint64_t at = table.U32();
            int number = 0;
            if (at == 0) continue;
            (*salvaged)[size_t(n - 1)] = recordAt(at, n, &number);
            auto [slot, fresh] = slotAt.emplace(at, n);
            if (!fresh) slot->second = -1;
        }
    }
    for (uint64_t at = SAVE_FIRST_ENTRY_OFFSET; at < oldSize;) {
        uint8_t entryHead[SAVE_ENTRY_PREFIX_SIZE + SAVE_RECORD_HEADER_SIZE];
        if (oldSize - at < sizeof entryHead || !ReadAt(oldFd, at, entryHead, sizeof entryHead)) break;
        ByteReader r(entryHead, sizeof entryHead);
        const int32_t number = r.I32();
        SaveRecordHeader header;
        ReadSaveRecordHeader(r, &header);
        if (number < 1 || number > SAVE_DATA_NUMBER_COUNT || header.storedSize > oldSize - at - sizeof entryHead)
            break;  // where the next entry starts is no longer known
        const auto named = slotAt.find(at);
        const bool namedForAnother = named != slotAt.end() && named->second != number;
        if (!namedForAnother && (*salvaged)[size_t(number - 1)].empty()) {
            int found = 0;
            (*salvaged)[size_t(number - 1)] = recordAt(at, number, &found);
        }
        at += sizeof entryHead + header.storedSize;
    }
}

// Writes the body of a new or replaced save file into out; the old file (oldFd, oldSize) is
// only read.
SaveWriteResult WriteContents(FileWriter& out, int oldFd, uint64_t oldSize,
                              std::span<const std::vector<uint8_t>> pending) {
    uint32_t table[SAVE_DATA_NUMBER_COUNT] = {};
    auto pendingAt = [&](int index) -> const std::vector<uint8_t>* {
        return index < static_cast<int>(pending.size()) && !pending[index].empty() ? &pending[index] : nullptr;
    };
    // The file's head from the entry count on: the count, the table size and the table.
    auto putCountAndTable = [&](uint32_t count, uint32_t tableSize) {
        std::vector<uint8_t> bytes;
        ByteWriter w(bytes);
        w.U32(count);
        w.U32(tableSize);
        for (uint32_t offset : table) w.U32(offset);
        out.Put(bytes);
    };
    auto putEntry = [&](int index, const std::vector<uint8_t>& record) {
        std::vector<uint8_t> prefix;
        ByteWriter(prefix).U32(static_cast<uint32_t>(index + 1));
        out.Put(prefix);
        out.Put(record);
    };

    if (oldFd < 0) {
        std::vector<std::span<const uint8_t>> records(SAVE_DATA_NUMBER_COUNT);
        for (int i = 0; i < SAVE_DATA_NUMBER_COUNT; ++i)
            if (const auto* record = pendingAt(i)) records[i] = *record;
        return WriteNewFile(out, records);
    }

    // Nothing damaged is built on: a record that does not decode, or a table that leads to the
    // wrong entry, would otherwise be carried into every later file.
    int32_t damagedNumber = 0;
    const int32_t damage = FindSaveFileDamage(
        [oldFd](uint64_t offset, void* bytes, size_t size) { return ReadAt(oldFd, offset, bytes, size); }, oldSize,
        &damagedNumber);
    if (damage != SAVE_OK) return Failure(damage, 0, damagedNumber);
    uint8_t head[SAVE_FIRST_ENTRY_OFFSET];
    if (!ReadAt(oldFd, 0, head, sizeof head)) return Failure(ERR_SAVE_MAGIC);
    ByteReader oldHead(head, sizeof head);
    oldHead.Seek(8);
    const uint32_t oldCount = oldHead.U32();
    const uint32_t oldTableSize = oldHead.U32();
    for (uint32_t& offset : table) offset = oldHead.U32();

    bool rewrite = false;
    for (int i = 0; i < SAVE_DATA_NUMBER_COUNT; ++i)
        if (pendingAt(i) && table[i] > 0) rewrite = true;

    if (!rewrite) {
        // Append: the old bytes stay as they are, the new entries follow them.
        uint64_t pos = oldSize;
        uint32_t appended = 0;
        for (int i = 0; i < SAVE_DATA_NUMBER_COUNT; ++i) {
            if (const auto* record = pendingAt(i)) {
                if (pos > UINT32_MAX) return Failure(ERR_SAVE_CREATE, EFBIG);
                table[i] = static_cast<uint32_t>(pos);
                pos += SAVE_ENTRY_PREFIX_SIZE + record->size();
                ++appended;
            }
        }
        out.Put(head, 8);
        putCountAndTable(oldCount + appended, SAVE_DATA_NUMBER_COUNT);
        CopyRange(oldFd, SAVE_FIRST_ENTRY_OFFSET, oldSize - SAVE_FIRST_ENTRY_OFFSET, out);
        for (int i = 0; i < SAVE_DATA_NUMBER_COUNT; ++i)
            if (const auto* record = pendingAt(i)) putEntry(i, *record);
        return out.err ? Failure(ERR_SAVE_CREATE, out.err) : SaveWriteResult{};
    }

    // Rewrite: walk the old entries in file order, replacing those with a pending record in
    // place and copying the others byte for byte; the remaining pending records follow.
    out.Put(head, SAVE_FIRST_ENTRY_OFFSET);
    bool written[SAVE_DATA_NUMBER_COUNT] = {};
    uint64_t outPos = SAVE_FIRST_ENTRY_OFFSET;
    for (uint64_t at = SAVE_FIRST_ENTRY_OFFSET; at < oldSize && out.err == 0;) {
        uint8_t entryHead[SAVE_ENTRY_PREFIX_SIZE + SAVE_RECORD_HEADER_SIZE];
        // The walk above found the entries whole; a file changed since is damaged.
        if (oldSize - at < sizeof entryHead || !ReadAt(oldFd, at, entryHead, sizeof entryHead))
            return Failure(ERR_SAVE_DAMAGED);
        ByteReader entry(entryHead, sizeof entryHead);
        const int32_t m = entry.I32();
        if (m < 1 || m > SAVE_DATA_NUMBER_COUNT) return Failure(SAVE_BAD_DATA_NUMBER, 0, m);
        SaveRecordHeader recordHead;
        ReadSaveRecordHeader(entry, &recordHead);
        const uint64_t stored = recordHead.storedSize;
        if (stored > oldSize - at - sizeof entryHead) return Failure(ERR_SAVE_DAMAGED, 0, m);
        if (outPos > UINT32_MAX) return Failure(ERR_SAVE_CREATE, EFBIG);
        table[m - 1] = static_cast<uint32_t>(outPos);
        const auto* record = pendingAt(m - 1);
        if (record && !written[m - 1]) {
            putEntry(m - 1, *record);
            written[m - 1] = true;
            outPos += SAVE_ENTRY_PREFIX_SIZE + record->size();
        } else {
            out.Put(entryHead, sizeof entryHead);
            CopyRange(oldFd, at + sizeof entryHead, stored, out);
            outPos += sizeof entryHead + stored;
        }
        at += sizeof entryHead + stored;
    }
    uint32_t appended = 0;
    for (int i = 0; i < SAVE_DATA_NUMBER_COUNT; ++i) {
        const auto* record = pendingAt(i);
        if (!record || written[i]) continue;
        if (outPos > UINT32_MAX) return Failure(ERR_SAVE_CREATE, EFBIG);
        table[i] = static_cast<uint32_t>(outPos);
        putEntry(i, *record);
        outPos += SAVE_ENTRY_PREFIX_SIZE + record->size();
        ++appended;
    }
    if (out.SeekTo(8)) putCountAndTable(oldCount + appended, oldTableSize);
    return out.err ? Failure(ERR_SAVE_CREATE, out.err) : SaveWriteResult{};
}

}  // namespace

SaveWriteResult WriteSaveFile(const std::string& path, std::span<const std::vector<uint8_t>> pending) {
    Fd old;
    int openErr = 0;
    old.fd = PlatformOpenRegularFileInFolder(path, &openErr);
    if (old.fd < 0 && (openErr == EXDEV || openErr == ELOOP)) return Failure(ERR_SAVE_OUTSIDE, openErr);
    if (old.fd < 0 && openErr != ENOENT) return Failure(ERR_SAVE_CREATE, openErr);
    struct stat oldStat{};
    if (old.fd >= 0 && fstat(old.fd, &oldStat) != 0) return Failure(ERR_SAVE_CREATE, errno);
    const int mode = old.fd >= 0 ? int(oldStat.st_mode & 07777) : 0644;
    const uint64_t oldSize = old.fd >= 0 ? static_cast<uint64_t>(oldStat.st_size) : 0;

    PlatformFileReplace fresh;
    const int begun = PlatformBeginReplace(&fresh, path, mode);
    if (begun != 0) return Failure(ERR_SAVE_CREATE, begun);
    FileWriter out{fresh.fd};
    SaveWriteResult result;
    try {
        result = WriteContents(out, old.fd, oldSize, pending);
    } catch (const std::bad_alloc&) {
        result = Failure(SAVE_OUT_OF_MEMORY);
    }
    const bool damaged = result.code == ERR_SAVE_MAGIC || result.code == ERR_SAVE_VERSION ||
                         result.code == SAVE_BAD_DATA_NUMBER || result.code == ERR_SAVE_DAMAGED ||
                         result.code == ERR_SAVE_BYTE_COUNT;
    if (!damaged) {
        if (result.code != SAVE_OK) return result;  // fresh is abandoned: the old file stays
        if (const int err = PlatformCommitReplace(&fresh)) return Failure(ERR_SAVE_CREATE, err);
        return result;
    }

    // The old file is damaged. Refusing every later save into it would leave the player a slot
    // that can never be written again; instead the damaged file keeps a name of its own beside
    // the new one, and the new file holds what of the old one is still whole, and the new records.
    const SaveWriteResult damage = result;
    PlatformAbandonReplace(&fresh);
    PlatformFileReplace rebuilt;
    if (const int err = PlatformBeginReplace(&rebuilt, path, mode)) return Failure(ERR_SAVE_CREATE, err);
    FileWriter again{rebuilt.fd};
    try {
        std::vector<std::vector<uint8_t>> salvaged;
        SalvageRecords(old.fd, oldSize, &salvaged);
        std::vector<std::span<const uint8_t>> records(SAVE_DATA_NUMBER_COUNT);
        for (int i = 0; i < SAVE_DATA_NUMBER_COUNT; ++i)
            records[size_t(i)] = i < int(pending.size()) && !pending[size_t(i)].empty()
                                     ? std::span<const uint8_t>(pending[size_t(i)])
                                     : std::span<const uint8_t>(salvaged[size_t(i)]);
        result = WriteNewFile(again, records);
    } catch (const std::bad_alloc&) {
        result = Failure(SAVE_OUT_OF_MEMORY);
    }
    if (result.code != SAVE_OK) return result;
    std::string keptAs;
    if (const int err = PlatformKeepFileAside(path, SAVE_DAMAGED_SUFFIX, &keptAs)) return Failure(ERR_SAVE_CREATE, err);
    if (const int err = PlatformCommitReplace(&rebuilt)) {
        PlatformUndoKeepAside(path, keptAs);
        return Failure(ERR_SAVE_CREATE, err);
    }
    result.damage = damage.code;
    result.dataNumber = damage.dataNumber;
    result.keptAs = keptAs;
    return result;
}

int32_t ReadSaveEntryFromFile(const std::string& path, int dataNumber, SaveEntry* entry) {
    Fd file;
    int openErr = 0;
    file.fd = PlatformOpenRegularFileInFolder(path, &openErr);
    if (file.fd < 0) return openErr == EXDEV || openErr == ELOOP ? ERR_SAVE_OUTSIDE : ERR_SAVE_OPEN;
    struct stat st;
    if (fstat(file.fd, &st) != 0) return ERR_SAVE_OPEN;
    const int fd = file.fd;
    auto readAt = [fd](uint64_t offset, void* out, size_t size) { return ReadAt(fd, offset, out, size); };
    return ReadSaveEntry(readAt, static_cast<uint64_t>(st.st_size), dataNumber, entry);
}
