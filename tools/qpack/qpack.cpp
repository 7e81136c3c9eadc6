// qpack: the pack writer of the project.
//   qpack pack [--store|--zlib] [--no-recovery] [--keep-case] [--version N] <folder> <out.qpf>
//   qpack append [--preview <file.bmp>] <engine> <pack.qpf> <out-executable>
//   qpack damage <file> <offset>[=<xor>]...
//   qpack list <pack.qpf>
// Entry names are the folder-relative paths with '\' separators in Shift-JIS, lower-cased
// unless --keep-case (the engine lower-cases image and sound names before it looks them up).
// Update packs are ordinary packs named update1.qpf to update9.qpf.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/murmur_hash.h"
#include "base/sjis.h"
#include "files/appended_pack.h"
#include "files/file_location.h"
#include "files/pack_entry.h"
#include "files/pack_index.h"
#include "platform/file_names.h"
#include "platform/text_codec.h"

namespace {

// Builds pack files, joins a pack to an engine executable, flips bits in chosen bytes of a file
// and prints a pack's directory. The commands work on whole files in memory, and those that write
// do so in one step at the end, so a bad argument or an unreadable input leaves the output alone.
// CmdPack and CmdList hold the two sides of one directory layout, and a field changed in one must
// change in the other. Errors go through Fail, whose 1 becomes the exit code.
int Fail(const char* format, const std::string& what) {
    std::fprintf(stderr, "qpack: ");
    // The format must hold exactly one %s; callers with a fixed message pass it as the argument of
    // a bare "%s".
    std::fprintf(stderr, format, what.c_str());
    std::fprintf(stderr, "\n");
    return 1;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A plain name such as out.qpf has no parent and needs no folder. A failure here is ignored
    // because the fopen below then fails and reports it.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even when the write came up short.
    return std::fclose(f) == 0 && ok;
}

struct InputFile {
    std::string native;  // path on disk
    std::string name;    // entry name, Shift-JIS with '\'
};

// Walks the folder depth first and keeps two paths in step: in folder data, the file a/b.bmp gets
// the disk path data/a/b.bmp and the entry name a\b.bmp. Folders get no entry of their own, so an
// empty one leaves no trace, and one that cannot be listed adds nothing.
void CollectFiles(const std::string& folder, const std::string& relative, std::vector<InputFile>* files) {
    std::vector<FolderEntry> entries;
    if (!ListNativeFolder(folder, &entries)) return;
    for (const FolderEntry& e : entries) {
        std::string rel = relative.empty() ? e.name : relative + "\\" + e.name;
        std::string path = folder + "/" + e.name;
        if (e.isFolder) CollectFiles(path, rel, files);
        else files->push_back({path, rel});
    }
}

// The record is the block size, the block count, 16 bits of CRC for each block and one parity
// block, the XOR of all blocks. The CRCs show which block is damaged, and XORing the parity with
// the other blocks gives that one back, so one bad block can be rebuilt. Without a record two zero
// words stand in its place.
std::vector<uint8_t> RecoveryRecord(const std::vector<uint8_t>& stored, bool withRecord) {
    std::vector<uint8_t> record;
    ByteWriter w(record);
    if (!withRecord) {
        w.U32(0);
        w.U32(0);
        return record;
    }
    const size_t B = PACK_RECOVERY_BLOCK_SIZE;
    // Rounds up, so B + 1 bytes make two blocks; empty data makes none, and the parity block is
    // then all zeros.
    size_t blocks = (stored.size() + B - 1) / B;
    w.U32(uint32_t(B));
    w.U32(uint32_t(blocks));
    std::vector<uint8_t> parity(B, 0);
    for (size_t b = 0; b < blocks; ++b) {
        // The last block may be short; the bytes it lacks count as zeros in the parity.
        size_t len = std::min(B, stored.size() - b * B);
        w.U16(static_cast<uint16_t>(Crc32(stored.data() + b * B, len)));
        for (size_t j = 0; j < len; ++j) parity[j] ^= stored[b * B + j];
    }
    w.Bytes(parity);
    return record;
}

// Works in two passes because the directory holds absolute data offsets: the first loads and packs
// each file and adds up the directory size, the second writes the header, the directory and then
// the data in the same entry order.
int CmdPack(int argc, char** argv) {
    int compression = -1;  // -1: zlib when it is smaller
    bool withRecord = true, keepCase = false;
    uint32_t version = PACK_CURRENT_VERSION;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--store") compression = 0;
        else if (a == "--zlib") compression = 1;
        else if (a == "--no-recovery") withRecord = false;
        else if (a == "--keep-case") keepCase = true;
        else if (a == "--version" && i + 1 < argc) version = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else args.push_back(a);
    }
    if (args.size() != 2) return Fail("%s", "usage: qpack pack [options] <folder> <out.qpf>");
    std::vector<InputFile> files;
    if (NativePathKind(args[0]) != NATIVE_FOLDER) return Fail("not a folder: %s", args[0]);
    CollectFiles(args[0], "", &files);

    struct Entry {
        std::string name;
        uint8_t type, compression;
        uint32_t size;
        std::vector<uint8_t> stored, record;
    };
    std::vector<Entry> entries;
    uint64_t directorySize = 0;
    for (InputFile& f : files) {
        Entry e;
        // Conversion and lower-casing come before the length check and the hash, so both see the
        // bytes that are stored.
        e.name = Utf8ToCp932(f.name);
        if (!keepCase) {
            // The terminator is inside the string only while LowerCaseName edits the buffer; left
            // there, it would count in the length and the hash.
            e.name.push_back('\0');
            LowerCaseName(e.name.data());
            e.name.pop_back();
        }
        if (e.name.empty() || e.name.size() > FILE_NAME_MAX) return Fail("name too long: %s", f.name);
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(f.native, &bytes)) return Fail("cannot read %s", f.native);
        if (bytes.size() > 0x7fffffffu) return Fail("file too large: %s", f.native);
        e.type = static_cast<uint8_t>(GetFileTypeFromExtension(e.name.c_str()));
        e.size = uint32_t(bytes.size());
        std::vector<uint8_t> packed(compressBound(bytes.size()));
        uLongf packedLength = packed.size();
        if (compress2(packed.data(), &packedLength, bytes.data(), bytes.size(), 9) != Z_OK)
            return Fail("cannot compress %s", f.native);
        packed.resize(packedLength);
        // With no option given, zlib must be strictly smaller to be used; on a tie the plain bytes
        // are kept, and so are those of an empty file, whose zlib stream is not empty.
        bool useZlib = compression == 1 || (compression == -1 && packed.size() < bytes.size());
        e.compression = useZlib ? 1 : 0;
        e.stored = useZlib ? std::move(packed) : std::move(bytes);
        e.record = RecoveryRecord(e.stored, withRecord);
        // Counts the name hash, the length byte, the name and the fixed fields.
        // PACK_ENTRY_INFO_SIZE must match the fields written after the name below, 1 + 1 + 4 + 4 +
        // 8 + 4 = 22 bytes, or each data offset would be wrong.
        directorySize += 4 + 1 + e.name.size() + PACK_ENTRY_INFO_SIZE;
        entries.push_back(std::move(e));
    }
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.Bytes("QPF\0", 4);
    w.U32(version);
    w.U32(uint32_t(entries.size()));
    w.U32(uint32_t(directorySize));
    w.Zeros(PACK_HEADER_SIZE - w.Size());
    uint64_t dataOffset = PACK_HEADER_SIZE + directorySize;
    for (const Entry& e : entries) {
        w.U32(MurmurHash2(e.name.data(), e.name.size()));
        // CmdList gets the length back with g_packNameLengthTable[255 - byte], so the table must
        // be its own inverse for the lengths in use.
        w.U8(uint8_t(255 - g_packNameLengthTable[e.name.size()]));
        // Name bytes are stored inverted: 'a', 0x61, becomes 0x9e.
        for (char c : e.name) w.U8(uint8_t(~uint8_t(c)));
        w.U8(e.type);
        w.U8(e.compression);
        w.U32(e.size);
        w.U32(uint32_t(e.stored.size()));
        w.U64(dataOffset);
        w.U32(MurmurHash2(e.stored.data(), e.stored.size()));
        // Must advance by just what the loop below writes for the entry, its data and then its
        // record.
        dataOffset += e.stored.size() + e.record.size();
    }
    for (const Entry& e : entries) {
        w.Bytes(e.stored);
        w.Bytes(e.record);
    }
    if (!WriteWholeFile(args[1], out)) return Fail("cannot write %s", args[1]);
    return 0;
}

// The result is the engine with its size value patched, then the trailer, the preview picture and
// the pack.
int CmdAppend(int argc, char** argv) {
    std::string preview;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--preview" && i + 1 < argc) preview = argv[++i];
        else args.push_back(argv[i]);
    }
    if (args.size() != 3) return Fail("%s", "usage: qpack append [--preview <file.bmp>] <engine> <pack.qpf> <out>");
    std::vector<uint8_t> exe, pack, picture;
    if (!ReadWholeFile(args[0], &exe)) return Fail("cannot read %s", args[0]);
    if (!ReadWholeFile(args[1], &pack)) return Fail("cannot read %s", args[1]);
    if (!preview.empty() && !ReadWholeFile(preview, &picture)) return Fail("cannot read %s", preview);
    // The engine's size and the trailer's lengths are written as 32-bit values, which bounds this
    // sum; the pack's own size is not recorded here and is left out.
    if (exe.size() + APPENDED_TRAILER_SIZE + picture.size() > 0xffffffffu) return Fail("%s", "executable too large");
    // The size value follows the tag, which must occur exactly once.
    const uint8_t* tag = reinterpret_cast<const uint8_t*>(QV_RES_TAG);
    auto at = std::search(exe.begin(), exe.end(), tag, tag + 12);
    // The 12 bytes of the tag and the 4 of the value must both fit before the end of the file.
    if (at == exe.end() || exe.end() - at < 16) return Fail("no size value in %s", args[0]);
    if (std::search(at + 1, exe.end(), tag, tag + 12) != exe.end()) return Fail("size value not unique in %s", args[0]);
    size_t valueAt = size_t(at - exe.begin()) + 12;
    // Only an engine that still holds the built-in value is accepted, so a pack cannot be appended
    // to an earlier result.
    if (GetU32LE(exe.data() + valueAt) != QV_RES_AS_BUILT) return Fail("%s already has appended data", args[0]);
    ByteWriter w(exe);
    // Must run before anything is appended: the size at this point is the offset at which the
    // trailer starts.
    w.PatchU32(valueAt, uint32_t(exe.size()));
    const size_t trailerAt = w.Size();
    w.Text("QVER");
    w.U32(uint32_t(APPENDED_TRAILER_SIZE + picture.size()));
    w.U32(uint32_t(picture.size()));
    w.Zeros(APPENDED_TRAILER_SIZE - (w.Size() - trailerAt));
    w.Bytes(picture);
    w.Bytes(pack);
    if (!WriteWholeFile(args[2], exe)) return Fail("cannot write %s", args[2]);
    struct stat st;
    // Copies the permission bits, so that the result can be run wherever the engine could.
    if (::stat(args[0].c_str(), &st) == 0) ::chmod(args[2].c_str(), st.st_mode & 0777);
    return 0;
}

// Changes the file in place by XOR, so the same command run twice restores it. Without a mask all
// eight bits flip; 0x10=1 flips the lowest bit of byte 16.
int CmdDamage(int argc, char** argv) {
    if (argc < 2) return Fail("%s", "usage: qpack damage <file> <offset>[=<xor>]...");
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(argv[0], &bytes)) return Fail("cannot read %s", argv[0]);
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        unsigned long long offset = std::strtoull(argv[i], &end, 0);
        unsigned long mask = 0xff;
        if (end && *end == '=') mask = std::strtoul(end + 1, nullptr, 0) & 0xff;
        // A zero mask would change nothing and is refused, as is 0x100, which is zero once cut to
        // eight bits. The file is written after the loop, so one bad argument means no change at
        // all.
        if (offset >= bytes.size() || mask == 0) return Fail("bad damage %s", argv[i]);
        bytes[offset] ^= uint8_t(mask);
    }
    if (!WriteWholeFile(argv[0], bytes)) return Fail("cannot write %s", argv[0]);
    return 0;
}

// Prints the directory only: both hashes are read past without being checked, and the data is not
// visited.
int CmdList(int argc, char** argv) {
    if (argc != 1) return Fail("%s", "usage: qpack list <pack.qpf>");
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(argv[0], &bytes)) return Fail("cannot read %s", argv[0]);
    ByteReader r(bytes.data(), bytes.size());
    if (r.U32() != GetU32LE(reinterpret_cast<const uint8_t*>("QPF\0"))) return Fail("not a pack: %s", argv[0]);
    uint32_t version = r.U32(), count = r.U32(), dirSize = r.U32();
    std::printf("version %u entries %u directory %u\n", version, count, dirSize);
    r.Seek(PACK_HEADER_SIZE);
    std::printf("name\ttype\tcompression\tsize\tstored\toffset\trecord\n");
    // The count comes from the file, so the reader's state also ends the loop when the directory
    // is cut short.
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        r.U32();
        size_t length = g_packNameLengthTable[255 - r.U8()];
        auto stored = r.Bytes(length);
        std::string name;
        for (uint8_t c : stored) name.push_back(char(~c));
        unsigned type = r.U8(), compression = r.U8();
        uint32_t size = r.U32(), storedSize = r.U32();
        uint64_t offset = r.U64();
        r.U32();
        // Leaves before printing, so a row read partly past the end is not shown.
        if (!r.Ok()) break;
        std::printf("%s\t%u\t%u\t%u\t%u\t%llu\t%llu\n", Cp932ToUtf8(name).c_str(), type, compression, size, storedSize,
                    (unsigned long long)offset, (unsigned long long)(offset + storedSize));
    }
    return r.Ok() ? 0 : Fail("damaged directory in %s", argv[0]);
}

}  // namespace

// Each command gets its arguments without the program and command names. An unknown or absent
// command exits with 2, a failed one with 1.
int main(int argc, char** argv) {
    if (argc >= 2) {
        std::string cmd = argv[1];
        if (cmd == "pack") return CmdPack(argc - 2, argv + 2);
        if (cmd == "append") return CmdAppend(argc - 2, argv + 2);
        if (cmd == "damage") return CmdDamage(argc - 2, argv + 2);
        if (cmd == "list") return CmdList(argc - 2, argv + 2);
    }
    std::fprintf(stderr,
                 "usage:\n"
                 "  qpack pack [--store|--zlib] [--no-recovery] [--keep-case] [--version N] <folder> <out.qpf>\n"
                 "  qpack append [--preview <file.bmp>] <engine> <pack.qpf> <out-executable>\n"
                 "  qpack damage <file> <offset>[=<xor>]...\n"
                 "  qpack list <pack.qpf>\n");
    return 2;
}
