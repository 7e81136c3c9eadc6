// The file commands' reach on disk: names resolved below the allowed folders through their
// descriptors, and the operations that act on what was resolved.
#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/file_names.h"
#include "platform/file_open.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/text_codec.h"

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + '/' + name;
}

std::string FolderOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string LastComponent(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

int OpenBelow(int rootFd, const std::string& relative, int flags) { return PlatformOpenBeneath(rootFd, relative, flags); }

bool IsRefusal(int result) { return result == -EXDEV || result == -ELOOP; }

// The entry of the folder (below the root) that equals name case-blindly; empty when none.
std::string FoldedEntry(int rootFd, const std::string& folder, const std::string& name) {
    const int fd = OpenBelow(rootFd, folder, O_PATH | O_DIRECTORY);
    if (fd < 0) return {};
    std::string match = FindFolderEntryNoCase(fd, name);
    ::close(fd);
    return match;
}

// Splits a path on '/' and '\\' into its components; empty and "." components vanish.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return parts;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

// The absolute form of a root as written (not through realpath: names are matched against the
// text that scripts were given).
std::string AbsoluteRoot(const std::string& root) {
    if (root.empty() || root[0] == '/') return root;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return {};
    return std::string(cwd) + '/' + root;
}

bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Walks parts below the open root, matching each component exactly or case-insensitively.
int WalkBelow(RootedPath* out, const std::vector<std::string>& parts) {
    std::string relative;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string candidate = Join(relative, parts[i]);
        int fd = OpenBelow(out->rootFd, candidate, O_PATH);
        if (fd == -ENOENT) {
            const std::string match = FoldedEntry(out->rootFd, relative, parts[i]);
            if (!match.empty() && match != parts[i]) {
                candidate = Join(relative, match);
                fd = OpenBelow(out->rootFd, candidate, O_PATH);
            }
        }
        if (IsRefusal(fd)) return ROOTED_REFUSED;
        const bool last = i + 1 == parts.size();
        if (fd < 0) {
            // Missing: the rest is taken as written.
            for (size_t k = i + 1; k < parts.size(); ++k) candidate = Join(candidate, parts[k]);
            out->relative = candidate;
            out->parentExists = last;
            return NATIVE_MISSING;
        }
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!known) return ROOTED_REFUSED;
        if (!last && !S_ISDIR(st.st_mode)) {
            for (size_t k = i + 1; k < parts.size(); ++k) candidate = Join(candidate, parts[k]);
            out->relative = candidate;
            return NATIVE_MISSING;
        }
        if (last) {
            out->relative = candidate;
            out->exists = true;
            out->parentExists = true;
            return S_ISDIR(st.st_mode) ? NATIVE_FOLDER : S_ISREG(st.st_mode) ? NATIVE_FILE : NATIVE_MISSING;
        }
        relative = candidate;
    }
    // The allowed folder itself.
    out->relative.clear();
    out->exists = true;
    out->parentExists = true;
    return NATIVE_FOLDER;
}

// Tries the name's components against one root; ROOTED_REFUSED when they do not lie below it.
int ResolveBelowRoot(const std::string& root, const std::vector<std::string>& full, RootedPath* out) {
    const std::vector<std::string> rootParts = Components(root);
    // The file system's root would allow everything.
    if (rootParts.empty() || full.size() < rootParts.size()) return ROOTED_REFUSED;
    for (size_t i = 0; i < rootParts.size(); ++i)
        if (!NativeNamesEqualNoCase(rootParts[i], full[i])) return ROOTED_REFUSED;
    std::vector<std::string> rest(full.begin() + std::ptrdiff_t(rootParts.size()), full.end());
    // ".." climbs out, and ':' names a drive or a stream on the system the data were made on.
    for (const std::string& part : rest)
        if (part == ".." || part.find(':') != std::string::npos) return ROOTED_REFUSED;
    RootedPath candidate;
    candidate.rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (candidate.rootFd < 0) return ROOTED_REFUSED;
    candidate.rootFolder = root.back() == '/' ? root : root + '/';
    const int kind = WalkBelow(&candidate, rest);
    if (kind != ROOTED_REFUSED) *out = std::move(candidate);
    return kind;
}

// The name's leading components that spell an allowed folder's path case-blindly take that
// folder's spelling (the longest such folder wins): the folders the engine hands to scripts are
// matched as the engine spells them, whatever case a script's copy of the name is in, so that a
// folder made below one of them, before it exists, is never a second copy in another case.
std::vector<std::string> SpelledAsRoots(const FileRoots& roots, std::vector<std::string> full) {
    std::vector<std::string> best;
    for (const std::string& root : roots) {
        const std::vector<std::string> rootParts = Components(AbsoluteRoot(root));
        if (rootParts.size() <= best.size() || rootParts.size() > full.size()) continue;
        bool same = true;
        for (size_t i = 0; i < rootParts.size() && same; ++i) same = NativeNamesEqualNoCase(rootParts[i], full[i]);
        if (same) best = rootParts;
    }
    std::copy(best.begin(), best.end(), full.begin());
    return full;
}

int ResolveFullName(const FileRoots& roots, const std::vector<std::string>& name, RootedPath* out) {
    const std::vector<std::string> full = SpelledAsRoots(roots, name);
    for (const std::string& root : roots) {
        const std::string absolute = AbsoluteRoot(root);
        if (absolute.empty()) continue;
        const int kind = ResolveBelowRoot(absolute, full, out);
        if (kind != ROOTED_REFUSED) return kind;
    }
    return ROOTED_REFUSED;
}

// Resolves a UTF-8 name: relative ones below the first root.
int ResolveUtf8Name(const FileRoots& roots, const std::string& utf8, RootedPath* out) {
    if (!IsAbsolute(utf8)) {
        // Relative names lie below the first root; the other roots are tried as well when their
        // text lies below it.
        std::vector<std::string> full = Components(AbsoluteRoot(roots[0]));
        const std::vector<std::string> parts = Components(utf8);
        if (parts.empty() || full.empty()) return ROOTED_REFUSED;
        full.insert(full.end(), parts.begin(), parts.end());
        return ResolveFullName(roots, full, out);
    }
    return ResolveFullName(roots, Components(utf8), out);
}

// Makes every missing folder of a resolved path, one level at a time below its root, each as
// the path spells it. False when one cannot be made or a link leads out meanwhile.
bool MakeMissingFolders(const RootedPath& path) {
    const std::vector<std::string> parts = Components(path.relative);
    std::string relative;
    for (const std::string& part : parts) {
        const std::string candidate = Join(relative, part);
        int fd = OpenBelow(path.rootFd, candidate, O_PATH | O_DIRECTORY);
        if (fd == -ENOENT) {
            const int parent = OpenBelow(path.rootFd, relative, O_PATH | O_DIRECTORY);
            if (parent < 0) return false;
            const bool made = ::mkdirat(parent, part.c_str(), 0755) == 0 || errno == EEXIST;
            ::close(parent);
            if (!made) return false;
            fd = OpenBelow(path.rootFd, candidate, O_PATH | O_DIRECTORY);
        }
        if (fd < 0) return false;
        ::close(fd);
        relative = candidate;
    }
    return true;
}

// The parent folder of a resolved entry, open for *at calls, or -1.
int OpenParentFolder(const RootedPath& path) {
    const int fd = OpenBelow(path.rootFd, FolderOf(path.relative), O_PATH | O_DIRECTORY);
    return fd >= 0 ? fd : -1;
}

// Copies between descriptors into a replacement of target; false when any step failed.
bool CopyIntoReplacement(int in, const std::string& target, int mode) {
    PlatformFileReplace out;
    bool ok = PlatformBeginReplace(&out, target, mode) == 0;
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
    return ok && PlatformCommitReplace(&out) == 0;
}

// A path naming name inside the folder the descriptor holds; through /proc it pins that very
// folder, and where /proc is missing the checked native path stands in.
std::string PathThroughFolder(int folderFd, const std::string& nativeFolder, const std::string& name) {
    const std::string pinned = "/proc/self/fd/" + std::to_string(folderFd);
    struct stat viaProc {}, direct {};
    if (::stat(pinned.c_str(), &viaProc) == 0 && ::fstat(folderFd, &direct) == 0 &&
        viaProc.st_dev == direct.st_dev && viaProc.st_ino == direct.st_ino)
        return pinned + '/' + name;
    return nativeFolder + name;
}

}  // namespace

RootedPath::RootedPath(RootedPath&& other) noexcept { *this = std::move(other); }

RootedPath& RootedPath::operator=(RootedPath&& other) noexcept {
    if (this != &other) {
        if (rootFd >= 0) ::close(rootFd);
        rootFd = other.rootFd;
        other.rootFd = -1;
        rootFolder = std::move(other.rootFolder);
        relative = std::move(other.relative);
        exists = other.exists;
        parentExists = other.parentExists;
    }
    return *this;
}

RootedPath::~RootedPath() {
    if (rootFd >= 0) ::close(rootFd);
}

RootedWriteTarget::~RootedWriteTarget() {
    if (folderFd >= 0) ::close(folderFd);
}

int ResolveRootedPath(const FileRoots& roots, const char* sjisName, RootedPath* out) {
    if (!sjisName || !*sjisName || roots.empty()) return ROOTED_REFUSED;
    const std::string utf8 = Cp932ToUtf8(sjisName);
    const int kind = ResolveUtf8Name(roots, utf8, out);
    if (kind != ROOTED_REFUSED || !IsAbsolute(utf8)) return kind;
    // The user's folders reach scripts as the system spells them; a name built from such a
    // folder's UTF-8 text is matched as it stands.
    const std::string raw = sjisName;
    if (raw != utf8 && ValidUtf8(raw)) return ResolveFullName(roots, Components(raw), out);
    return ROOTED_REFUSED;
}

int ResolveRootedNativeName(const FileRoots& roots, const std::string& utf8Name, RootedPath* out) {
    if (utf8Name.empty() || roots.empty()) return ROOTED_REFUSED;
    return ResolveUtf8Name(roots, utf8Name, out);
}

bool CreateRootedNativeFolders(const FileRoots& roots, const std::string& utf8Folder) {
    RootedPath path;
    const int kind = ResolveRootedNativeName(roots, utf8Folder, &path);
    if (kind == NATIVE_FOLDER) return true;
    return kind == NATIVE_MISSING && MakeMissingFolders(path);
}

std::string RootedNativePath(const RootedPath& path) {
    if (path.relative.empty()) return path.rootFolder.substr(0, path.rootFolder.size() - 1);
    return path.rootFolder + path.relative;
}

int OpenRootedFile(const RootedPath& path, int flags) {
    if (path.rootFd < 0 || (flags & O_CREAT)) return -1;
    // A FIFO put in place of the file after it was resolved must not hold the open (and the
    // game) until a writer comes; on a regular file O_NONBLOCK changes nothing, and every
    // reader checks that it got one. (A path-only open never waits, and takes no such flag.)
    if (!(flags & O_PATH)) flags |= O_NONBLOCK;
    const int fd = OpenBelow(path.rootFd, path.relative, flags);
    return fd >= 0 ? fd : -1;
}

bool ReadRootedFile(const FileRoots& roots, const char* sjisName, std::vector<uint8_t>* bytes) {
    RootedPath path;
    if (ResolveRootedPath(roots, sjisName, &path) != NATIVE_FILE) return false;
    const int fd = OpenRootedFile(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bytes->clear();
    char buffer[1 << 16];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    ::close(fd);
    return ok;
}

int64_t RootedFileSize(const FileRoots& roots, const char* sjisName) {
    RootedPath path;
    if (ResolveRootedPath(roots, sjisName, &path) != NATIVE_FILE) return -1;
    const int fd = OpenRootedFile(path, O_PATH);
    if (fd < 0) return -1;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok ? int64_t(st.st_size) : -1;
}

bool PrepareRootedWrite(const FileRoots& roots, const char* sjisName, RootedWriteTarget* target) {
    RootedPath path;
    const int kind = ResolveRootedPath(roots, sjisName, &path);
    if (kind == ROOTED_REFUSED) return false;
    if (path.exists && kind != NATIVE_FILE) return false;
    return PrepareRootedWriteAt(path, target);
}

bool PrepareRootedWriteAt(const RootedPath& path, RootedWriteTarget* target) {
    if (path.rootFd < 0 || path.relative.empty() || !path.parentExists) return false;
    const int folder = OpenParentFolder(path);
    if (folder < 0) return false;
    if (target->folderFd >= 0) ::close(target->folderFd);
    target->folderFd = folder;
    const std::string parent = FolderOf(path.relative);
    const std::string nativeFolder = path.rootFolder + (parent.empty() ? "" : parent + '/');
    target->path = PathThroughFolder(folder, nativeFolder, LastComponent(path.relative));
    return true;
}

bool CreateRootedFolders(const FileRoots& roots, const char* sjisPath) {
    if (!sjisPath) return false;
    // Only the folders before the last separator: a last component without one names a file.
    // A double-byte character is stepped over whole, so its second byte is never a separator.
    std::string name = sjisPath;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < name.size();) {
        const uint8_t c = uint8_t(name[i]);
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (lead && i + 1 < name.size()) {
            i += 2;
            continue;
        }
        if (c == '/' || c == '\\') cut = i;
        ++i;
    }
    if (cut == std::string::npos) return true;
    name.resize(cut + 1);
    RootedPath path;
    // Resolving the whole path first refuses names outside the allowed folders before any
    // folder is made; the missing part is then made one level at a time.
    const int kind = ResolveRootedPath(roots, name.c_str(), &path);
    if (kind == NATIVE_FOLDER) return true;
    return kind == NATIVE_MISSING && MakeMissingFolders(path);
}

bool CopyRootedFile(const FileRoots& roots, const char* sjisFrom, const char* sjisTo) {
    RootedPath from;
    if (ResolveRootedPath(roots, sjisFrom, &from) != NATIVE_FILE) return false;
    const int in = OpenRootedFile(from, O_RDONLY);
    if (in < 0) return false;
    struct stat source {};
    RootedWriteTarget target;
    bool ok = ::fstat(in, &source) == 0 && S_ISREG(source.st_mode) && PrepareRootedWrite(roots, sjisTo, &target);
    if (ok) {
        struct stat existing {};
        const std::string name = LastComponent(target.path);
        if (::fstatat(target.folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
            ::close(in);
            return true;  // already there
        }
        ok = CopyIntoReplacement(in, target.path, int(source.st_mode & 0777));
    }
    ::close(in);
    return ok;
}

bool DeleteRootedFile(const FileRoots& roots, const char* sjisName) {
    RootedPath path;
    const int kind = ResolveRootedPath(roots, sjisName, &path);
    if (kind == ROOTED_REFUSED || !path.exists || path.relative.empty()) return false;
    const int folder = OpenParentFolder(path);
    if (folder < 0) return false;
    // The entry itself, never what a link names: unlinkat removes a link, not its target.
    const std::string name = LastComponent(path.relative);
    struct stat st {};
    const bool ok = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
                    ::unlinkat(folder, name.c_str(), 0) == 0;
    ::close(folder);
    return ok;
}

bool RemoveRootedFolder(const FileRoots& roots, const char* sjisPath) {
    RootedPath path;
    if (ResolveRootedPath(roots, sjisPath, &path) != NATIVE_FOLDER || path.relative.empty()) return false;
    const int folder = OpenParentFolder(path);
    if (folder < 0) return false;
    // AT_REMOVEDIR does not follow a link: a link to a folder stays, and so does its folder.
    const bool ok = ::unlinkat(folder, LastComponent(path.relative).c_str(), AT_REMOVEDIR) == 0;
    ::close(folder);
    return ok;
}

std::string PlatformDocumentOpener() { return PlatformFindProgram("xdg-open"); }
