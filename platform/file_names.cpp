// Shift-JIS game names to native paths below the game folder, matched case-insensitively.
#include "platform/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_open.h"
#include "platform/text_codec.h"

namespace {

// One character of a UTF-8 name: its code point folded to lower case, and its length; a byte
// that starts no valid character stands for itself.
struct FoldedChar {
    uint32_t code;
    size_t length;
};

// Both sides of each range take the same number of UTF-8 bytes, and the size test in
// NativeNamesEqualNoCase depends on that. A mapping added here must keep the encoded length.
// U+00D7 is left out because it is the multiplication sign, and adding 0x20 would make it equal to
// the division sign U+00F7.
uint32_t FoldCodePoint(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;        // Latin-1
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;     // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                   // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;                 // full-width Latin
    return c;
}

FoldedChar NextFolded(const std::string& s, size_t i) {
    const uint8_t b = uint8_t(s[i]);
    // The lead byte's high bits give the length; 0 marks a continuation byte or another byte that
    // cannot start a character.
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // 0x110000 lies just past the last Unicode code point, so a stray byte never equals a properly
    // encoded character. Length 1 lets the caller resume at the very next byte.
    if (n <= 1 || i + n > s.size()) return {b < 0x80 ? FoldCodePoint(b) : 0x110000u + b, 1};
    // The mask keeps the payload bits of the lead byte: for n = 3 it is 0x0F, so E3 81 82 starts
    // with 3 and the loop builds 0x3042.
    uint32_t c = b & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
        const uint8_t t = uint8_t(s[i + k]);
        if ((t & 0xC0) != 0x80) return {0x110000u + b, 1};
        c = (c << 6) | (t & 0x3Fu);
    }
    return {FoldCodePoint(c), n};
}

}  // namespace

bool NativeNamesEqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;  // folding never changes a character's length
    for (size_t i = 0, j = 0; i < a.size() || j < b.size();) {
        if (i >= a.size() || j >= b.size()) return false;
        const FoldedChar x = NextFolded(a, i), y = NextFolded(b, j);
        if (x.code != y.code) return false;
        i += x.length;
        j += y.length;
    }
    return true;
}

// Returns the spelling found on disk, or an empty string when nothing matches or the folder cannot
// be read. The caller keeps ownership of folderFd.
std::string FindFolderEntryNoCase(int folderFd, const std::string& name) {
    // A descriptor of its own: closedir closes what fdopendir was given.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return {};
    }
    std::string best;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == ".." || !NativeNamesEqualNoCase(entry, name)) continue;
        if (entry == name) {
            best = entry;
            break;
        }
        // Without an exact match the smallest name in byte order wins, so the result does not
        // depend on readdir order. For "save.dat", "SAVE.DAT" is chosen over "Save.dat" because
        // 'A' (0x41) sorts before 'a' (0x61).
        if (best.empty() || entry < best) best = entry;
    }
    ::closedir(dir);
    return best;
}

int NativePathKind(const std::string& nativePath) {
    struct stat st;
    // stat follows symbolic links, so a link counts as what it points to, and a dangling one is
    // missing. An empty path means the current folder.
    if (::stat(nativePath.empty() ? "." : nativePath.c_str(), &st) != 0) return NATIVE_MISSING;
    if (S_ISDIR(st.st_mode)) return NATIVE_FOLDER;
    if (S_ISREG(st.st_mode)) return NATIVE_FILE;
    return NATIVE_MISSING;  // devices, sockets and pipes are not game files
}

bool NativeFileReadable(const std::string& nativePath) {
    const int fd = PlatformOpenRegularFile(nativePath);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Tests by really creating a file. The folder must be empty or end in '/', since no separator is
// added: "save" would probe for a file beside that folder, not in it.
bool NativeFolderWritable(const std::string& nativeFolder) {
    std::string path = nativeFolder + "iniXXXXXX";
    // mkostemp overwrites the X characters in place, so path afterwards holds the real name that
    // unlink needs.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

std::string NativeAbsolutePath(const std::string& nativePath) {
    char resolved[PATH_MAX];
    if (::realpath(nativePath.c_str(), resolved)) return resolved;
    // realpath fails for a path that does not exist yet. The fallback only joins text, leaving
    // links and ".." unresolved.
    if (!nativePath.empty() && nativePath[0] == '/') return nativePath;
    char cwd[PATH_MAX];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + nativePath;
}

// Call before the working directory changes, as relative values are anchored to the current one:
// "saves" under /opt/game becomes "/opt/game/saves". Unset, empty and absolute values stay as they
// are.
void AnchorPathVariables(const char* const* names, size_t count) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return;
    for (size_t i = 0; i < count; ++i) {
        const char* value = ::getenv(names[i]);
        if (!value || !*value || value[0] == '/') continue;
        const std::string absolute = std::string(cwd) + "/" + value;
        ::setenv(names[i], absolute.c_str(), 1);
    }
}

bool ListNativeFolder(const std::string& nativeFolder, std::vector<FolderEntry>* entries) {
    entries->clear();
    DIR* dir = ::opendir(nativeFolder.empty() ? "." : nativeFolder.c_str());
    if (!dir) return false;
    std::string base = nativeFolder;
    if (!base.empty() && base.back() != '/') base += '/';
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        // The full path is needed because NativePathKind resolves relative to the working
        // directory, not the listed folder. Entries it calls missing, such as dangling links, are
        // still listed as non-folders.
        entry.isFolder = NativePathKind(base + name) == NATIVE_FOLDER;
        entries->push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

// Splits a UTF-8 name into components; false when the name may not be resolved at all.
static bool SplitGameName(const std::string& utf8, std::vector<std::string>* parts) {
    if (utf8.empty() || utf8[0] == '\\' || utf8[0] == '/') return false;  // absolute
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty() || part == ".") { part.clear(); return true; }
        // ".." would climb out of the game folder; ':' names a drive or a stream on the
        // system the data were made on.
        if (part == ".." || part.find(':') != std::string::npos) return false;
        parts->push_back(part);
        part.clear();
        return true;
    };
    for (char c : utf8) {
        if (c == '\\' || c == '/') {
            if (!flush()) return false;
        } else {
            part += c;
        }
    }
    // The last component has no separator after it and needs its own flush. "data\.\bgm//a.ogg"
    // gives data, bgm, a.ogg, while "." alone leaves no parts and is refused.
    return flush() && !parts->empty();
}

// Walks one component at a time, building on the spelling found on disk. nativePath is written
// only on success, and the result tells whether it names a file or a folder.
int ResolveNativeName(const std::string& folder, const std::string& utf8Name, std::string* nativePath) {
    std::vector<std::string> parts;
    if (!SplitGameName(utf8Name, &parts)) return NATIVE_MISSING;
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string exact = path + part;
        int kind = NativePathKind(exact);
        if (kind == NATIVE_MISSING) {
            // The folder is scanned only after the exact spelling fails. An O_PATH descriptor
            // cannot be read itself, but it serves as the base for the openat in
            // FindFolderEntryNoCase.
            const int folderFd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folderFd < 0) return NATIVE_MISSING;
            const std::string match = FindFolderEntryNoCase(folderFd, part);
            ::close(folderFd);
            // A match equal to part was already tried above and classed as missing, for instance a
            // socket, so trying it again would gain nothing.
            if (match.empty() || match == part) return NATIVE_MISSING;
            exact = path + match;
            kind = NativePathKind(exact);
            if (kind == NATIVE_MISSING) return NATIVE_MISSING;
        }
        if (i + 1 < parts.size()) {
            if (kind != NATIVE_FOLDER) return NATIVE_MISSING;
            path = exact + '/';
        } else {
            *nativePath = exact;
            return kind;
        }
    }
    return NATIVE_MISSING;
}

int ResolveGameFileName(const std::string& gameFolder, const char* sjisName, std::string* nativePath) {
    // Converting first keeps a double-byte character whose second byte is 0x5C whole: only a
    // real backslash is still a backslash in UTF-8.
    if (!sjisName) return NATIVE_MISSING;
    return ResolveNativeName(gameFolder, Cp932ToUtf8(sjisName), nativePath);
}
