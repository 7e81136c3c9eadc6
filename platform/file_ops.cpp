// File changes below a game folder: safe names, folders, copies that replace the target whole.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_names.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/text_codec.h"

namespace {

// Splits a Shift-JIS name into UTF-8 components; false when a component would leave the base.
bool SplitName(const char* sjisName, std::vector<std::string>* parts, bool* trailingSeparator) {
    if (!sjisName) return false;
    const std::string utf8 = Cp932ToUtf8(sjisName);
    if (utf8.empty() || utf8[0] == '\\' || utf8[0] == '/') return false;
    std::string part;
    for (char c : utf8) {
        if (c == '\\' || c == '/') {
            if (part == "..") return false;
            if (!part.empty() && part != ".") parts->push_back(part);
            part.clear();
        } else {
            if (c == ':') return false;  // a drive or a stream on the system the data came from
            part += c;
        }
    }
    if (part == "..") return false;
    if (trailingSeparator) *trailingSeparator = part.empty();
    if (!part.empty() && part != ".") parts->push_back(part);
    return true;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The existing entry of folder matching name case-insensitively (exact first), or empty.
std::string ExistingEntry(const std::string& folder, const std::string& name) {
    if (NativePathKind(folder + name) != NATIVE_MISSING) return name;
    std::vector<FolderEntry> entries;
    if (!ListNativeFolder(folder, &entries)) return {};
    for (const FolderEntry& e : entries)
        if (NativeNamesEqualNoCase(e.name, name)) return e.name;
    return {};
}

}  // namespace

bool ResolveNewGameFileName(const std::string& baseFolder, const char* sjisName, std::string* nativePath) {
    std::vector<std::string> parts;
    bool trailing = false;
    if (!SplitName(sjisName, &parts, &trailing) || parts.empty() || trailing) return false;
    std::string path = WithSlash(baseFolder);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string found = ExistingEntry(path, parts[i]);
        if (found.empty() || NativePathKind(path + found) != NATIVE_FOLDER) return false;
        path += found + '/';
    }
    const std::string found = ExistingEntry(path, parts.back());
    *nativePath = path + (found.empty() ? parts.back() : found);
    return true;
}

bool CreateGameFolders(const std::string& baseFolder, const char* sjisPath) {
    std::vector<std::string> parts;
    bool trailing = false;
    if (!SplitName(sjisPath, &parts, &trailing)) return false;
    // Only the folders before the last separator: a last component without one names a file.
    if (!trailing && !parts.empty()) parts.pop_back();
    std::string path = WithSlash(baseFolder);
    for (const std::string& part : parts) {
        std::string found = ExistingEntry(path, part);
        if (found.empty()) {
            if (::mkdir((path + part).c_str(), 0755) != 0 && errno != EEXIST) return false;
            found = part;
        }
        if (NativePathKind(path + found) != NATIVE_FOLDER) return false;
        path += found + '/';
    }
    return true;
}

bool PlatformCopyFile(const std::string& fromNative, const std::string& toNative) {
    struct stat from {}, to {};
    if (::stat(fromNative.c_str(), &from) != 0 || !S_ISREG(from.st_mode)) return false;
    if (::stat(toNative.c_str(), &to) == 0) {
        if (!S_ISREG(to.st_mode)) return false;
        if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) return true;  // already there
    }
    const int in = ::open(fromNative.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    PlatformFileReplace out;
    bool ok = PlatformBeginReplace(&out, toNative, static_cast<int>(from.st_mode & 0777)) == 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = PlatformReplaceWrite(&out, buffer.data(), size_t(n)) == 0;
    }
    ::close(in);
    return ok && PlatformCommitReplace(&out) == 0;
}

bool PlatformDeleteFile(const std::string& nativePath) {
    struct stat st {};
    if (::lstat(nativePath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(nativePath.c_str()) == 0;
}

bool PlatformRemoveEmptyFolder(const std::string& nativePath) { return ::rmdir(nativePath.c_str()) == 0; }

std::string PlatformDocumentOpener() { return PlatformFindProgram("xdg-open"); }
