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

static char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool NativeNamesEqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

int NativePathKind(const std::string& nativePath) {
    struct stat st;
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

bool NativeFolderWritable(const std::string& nativeFolder) {
    std::string path = nativeFolder + "iniXXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

std::string NativeAbsolutePath(const std::string& nativePath) {
    char resolved[PATH_MAX];
    if (::realpath(nativePath.c_str(), resolved)) return resolved;
    if (!nativePath.empty() && nativePath[0] == '/') return nativePath;
    char cwd[PATH_MAX];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + nativePath;
}

void AnchorPathVariable(const char* name) {
    const char* value = ::getenv(name);
    if (!value || !*value || value[0] == '/') return;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return;
    const std::string absolute = std::string(cwd) + "/" + value;
    ::setenv(name, absolute.c_str(), 1);
}

int64_t NativeFileSize(const std::string& nativePath) {
    struct stat st;
    if (::stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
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
    return flush() && !parts->empty();
}

int ResolveGameFileName(const std::string& gameFolder, const char* sjisName, std::string* nativePath) {
    // Converting first keeps a double-byte character whose second byte is 0x5C whole: only a
    // real backslash is still a backslash in UTF-8.
    std::vector<std::string> parts;
    if (!sjisName || !SplitGameName(Cp932ToUtf8(sjisName), &parts)) return NATIVE_MISSING;
    std::string path = gameFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string exact = path + part;
        int kind = NativePathKind(exact);
        if (kind == NATIVE_MISSING) {
            std::vector<FolderEntry> entries;
            if (!ListNativeFolder(path, &entries)) return NATIVE_MISSING;
            const FolderEntry* match = nullptr;
            for (const FolderEntry& e : entries)
                if (NativeNamesEqualNoCase(e.name, part)) { match = &e; break; }  // sorted: smallest first
            if (!match) return NATIVE_MISSING;
            exact = path + match->name;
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
