// Replacing files whole: commit and abandon, the permissions the result gets, the order in which
// a copy and a save reach the disk (data flushed before the rename, the folder after it), what
// each failed step leaves, names near the 255-byte limit, and the sweep of temporaries that
// killed writers left (only ours, only of ended processes), through the file command's copy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "platform/file_ops.h"
#include "platform/file_replace.h"
#include "save/save_file.h"
#include "tests/test_text_file.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class FileReplace : public testing::Test {
protected:
    std::string folder;
    void SetUp() override {
        folder = std::string(QUAVEN_TEST_TMP) + "/replace-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileReplace, OnlyACommitReplacesTheTarget) {
    WriteText(folder + "a", "old");
    {
        PlatformFileReplace f;
        ASSERT_EQ(PlatformBeginReplace(&f, folder + "a", PLATFORM_REPLACE_KEEP_MODE), 0);
        ASSERT_EQ(PlatformReplaceWrite(&f, "new", 3), 0);
        EXPECT_EQ(ReadText(folder + "a"), "old");
        PlatformAbandonReplace(&f);
    }
    EXPECT_EQ(ReadText(folder + "a"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"a"});
    {
        PlatformFileReplace f;
        ASSERT_EQ(PlatformBeginReplace(&f, folder + "a", PLATFORM_REPLACE_KEEP_MODE), 0);
        ASSERT_EQ(PlatformReplaceWrite(&f, "half", 4), 0);
    }  // dropped without a commit
    EXPECT_EQ(ReadText(folder + "a"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"a"});
    PlatformFileReplace f;
    ASSERT_EQ(PlatformBeginReplace(&f, folder + "a", PLATFORM_REPLACE_KEEP_MODE), 0);
    ASSERT_EQ(PlatformReplaceWrite(&f, "new", 3), 0);
    ASSERT_EQ(PlatformCommitReplace(&f), 0);
    EXPECT_EQ(ReadText(folder + "a"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"a"});
    EXPECT_EQ(PlatformCommitReplace(&f), EBADF);  // a second commit has nothing to commit
    EXPECT_EQ(PlatformReplaceWrite(&f, "x", 1), EBADF);
}

TEST_F(FileReplace, TheResultKeepsTheTargetsPermissionsOrTakesTheGivenOnes) {
    WriteText(folder + "a", "old");
    ASSERT_EQ(chmod((folder + "a").c_str(), 0640), 0);
    PlatformFileReplace f;
    ASSERT_EQ(PlatformBeginReplace(&f, folder + "a", PLATFORM_REPLACE_KEEP_MODE), 0);
    ASSERT_EQ(PlatformCommitReplace(&f), 0);
    struct stat st {};
    ASSERT_EQ(stat((folder + "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(PlatformBeginReplace(&f, folder + "b", 0604), 0);
    ASSERT_EQ(PlatformCommitReplace(&f), 0);
    ASSERT_EQ(stat((folder + "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(FileReplace, AMissingFolderIsReportedAndLeavesNothing) {
    PlatformFileReplace f;
    EXPECT_EQ(PlatformBeginReplace(&f, folder + "no/a", PLATFORM_REPLACE_KEEP_MODE), ENOENT);
    EXPECT_EQ(f.fd, -1);
    EXPECT_TRUE(Names().empty());
}

TEST_F(FileReplace, ACopyRemovesTheTemporariesOfKilledWritersAndNothingElse) {
    WriteText(folder + "src", "copied");
    WriteText(folder + "dst", "before");
    // A child begins a copy's replacement and dies before finishing it.
    const pid_t pid = fork();
    if (pid == 0) {
        static PlatformFileReplace f;
        if (PlatformBeginReplace(&f, folder + "dst", PLATFORM_REPLACE_KEEP_MODE) != 0) _exit(1);
        PlatformReplaceWrite(&f, "par", 3);
        _exit(0);  // no commit, no abandon
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string deadId = std::to_string(pid);
    const std::string dead = ".tmp.quaven-" + deadId + "-";
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 3u);
    const std::string leftover = names[0];
    EXPECT_EQ(leftover.rfind(dead, 0), 0u) << leftover;
    EXPECT_EQ(leftover.size(), dead.size() + 6);
    // An engine before this one named its temporaries after the target: its leftovers go too.
    const std::string older = "dst.tmp.quaven-" + deadId + "-Old123";
    WriteText(folder + older, "par");

    // Not ours, or not from an ended process: a running writer (this one), names that only look
    // alike, a folder and a link of the right form.
    const std::string self = ".tmp.quaven-" + std::to_string(getpid()) + "-Abc123";
    const std::string otherDead = ".tmp.quaven-" + deadId + "-";
    for (const std::string& name : {self, "dst.tmp.quaven-" + std::to_string(getpid()) + "-Abc123",
                                    ".tmp.quaven-" + deadId + "-abc12", ".tmp.quaven-" + deadId + "-abc1234",
                                    ".tmp.quaven-" + deadId + "-abc.12", ".tmp.quaven-" + deadId + "-abcdef.bak",
                                    ".tmp.quaven-" + deadId + "x-abcdef", "tmp.quaven-" + deadId + "-abcdef",
                                    std::string("dst.tmpXyZ123")})
        WriteText(folder + name, "keep");
    fs::create_directory(folder + otherDead + "Folder");
    fs::create_symlink(folder + "src", folder + otherDead + "Linked");
    const std::vector<std::string> kept = Names();

    ASSERT_TRUE(CopyRootedFile({folder}, "src", "dst"));
    EXPECT_EQ(ReadText(folder + "dst"), "copied");
    std::vector<std::string> expected;
    for (const std::string& name : kept)
        if (name != leftover && name != older) expected.push_back(name);
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(Names().size(), kept.size() - 2);
}

TEST_F(FileReplace, TheSweepAloneReportsWhatItRemoved) {
    const pid_t pid = fork();
    if (pid == 0) {
        static PlatformFileReplace a, b;
        const bool ok = PlatformBeginReplace(&a, folder + "a", PLATFORM_REPLACE_KEEP_MODE) == 0 &&
                        PlatformBeginReplace(&b, folder + "b", PLATFORM_REPLACE_KEEP_MODE) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Names().size(), 2u);
    EXPECT_EQ(PlatformRemoveLeftoverTemps(folder), 2);
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(PlatformRemoveLeftoverTemps(folder + "missing/"), 0);
}

// What one replacement asked of the system, in order: the call, the descriptor it named (-1 for
// calls on names) and the names it gave. The calls themselves go through to the system, or fail
// with failErrno when they are the one named by failCall.
struct SystemCall {
    std::string name;
    int fd = -1;
    std::string path;
    std::string path2;
};
std::vector<SystemCall> calls;
std::string failCall;
int failErrno = 0;
PlatformReplaceSystemCalls realCalls;

bool Fails(const char* name) {
    if (failCall != name) return false;
    errno = failErrno;
    return true;
}

const PlatformReplaceSystemCalls RECORDING_CALLS = {
    .makeTemp =
        [](char* pattern, int flags) {
            const int fd = realCalls.makeTemp(pattern, flags);
            calls.push_back({"makeTemp", fd, pattern, ""});
            return fd;
        },
    .write =
        [](int fd, const void* data, size_t size) -> ssize_t {
            calls.push_back({"write", fd, "", ""});
            return Fails("write") ? -1 : realCalls.write(fd, data, size);
        },
    .sync =
        [](int fd) {
            calls.push_back({"sync", fd, "", ""});
            return Fails("sync") ? -1 : realCalls.sync(fd);
        },
    .close =
        [](int fd) {
            calls.push_back({"close", fd, "", ""});
            return realCalls.close(fd);
        },
    .rename =
        [](const char* from, const char* to) {
            calls.push_back({"rename", -1, from, to});
            return Fails("rename") ? -1 : realCalls.rename(from, to);
        },
    .openFolder =
        [](const char* path) {
            const int fd = Fails("openFolder") ? -1 : realCalls.openFolder(path);
            calls.push_back({"openFolder", fd, path, ""});
            return fd;
        },
    .unlink =
        [](const char* path) {
            calls.push_back({"unlink", -1, path, ""});
            return realCalls.unlink(path);
        },
};

class ReplaceOrder : public FileReplace {
protected:
    void SetUp() override {
        FileReplace::SetUp();
        realCalls = g_replaceSystemCalls;
        g_replaceSystemCalls = RECORDING_CALLS;
        calls.clear();
        failCall.clear();
    }
    void TearDown() override {
        g_replaceSystemCalls = realCalls;
        FileReplace::TearDown();
    }
};

// The ways the engine replaces a whole file: a copy of the file command and a save file.
struct Replacer {
    const char* what;
    bool (*replace)(const std::string& folder, const std::string& target);
};
const Replacer REPLACERS[] = {
    {"copy", [](const std::string& folder, const std::string& target) {
         WriteText(folder + "src", std::string(100000, 'n'));
         return CopyRootedFile({folder}, "src", target.substr(folder.size()).c_str());
     }},
    {"save", [](const std::string&, const std::string& target) {
         // The records are bytes only, not a save's records: the file is written anew each time
         // rather than merged with one whose entries it would check.
         fs::remove(target);
         std::vector<uint8_t> records[SAVE_DATA_NUMBER_COUNT];
         records[0] = std::vector<uint8_t>(5000, 7);
         return WriteSaveFile(target, std::span<const std::vector<uint8_t>>(records)).code == SAVE_OK;
     }},
};

TEST_F(ReplaceOrder, TheDataReachesTheDiskBeforeTheRenameAndTheFolderAfterIt) {
    for (const Replacer& r : REPLACERS) {
        SCOPED_TRACE(r.what);
        // Run twice: the calls of the second (a copy replaces the first one's file) are checked.
        fs::remove(folder + "target");
        ASSERT_TRUE(r.replace(folder, folder + "target"));
        const std::string before = ReadText(folder + "target");
        ASSERT_FALSE(before.empty());
        calls.clear();
        ASSERT_TRUE(r.replace(folder, folder + "target"));
        EXPECT_EQ(ReadText(folder + "target"), before);

        // The calls on the temporary file and the folder, in the order they were made.
        ASSERT_FALSE(calls.empty());
        ASSERT_EQ(calls[0].name, "makeTemp");
        const int temp = calls[0].fd;
        const std::string tempName = calls[0].path;
        ASSERT_GE(temp, 0);
        // The copy names the target through the folder it holds open, the save by its path:
        // either way the temporary, the rename and the folder synced are in the target's folder.
        std::string targetName;
        for (const SystemCall& c : calls)
            if (c.name == "rename") targetName = c.path2;
        ASSERT_EQ(fs::path(targetName).filename(), "target");
        const fs::path targetFolder = fs::path(targetName).parent_path();
        if (std::string(r.what) == "save") {
            EXPECT_EQ(targetName, folder + "target");
        }
        EXPECT_EQ(fs::path(tempName).parent_path(), targetFolder);
        std::vector<std::string> order;
        int folderFd = -2;
        for (const SystemCall& c : calls) {
            if (c.name == "openFolder") folderFd = c.fd;
            if (c.name == "write") {
                if (c.fd == temp && (order.empty() || order.back() != "write")) order.push_back("write");
                continue;
            }
            if (c.name == "rename") {
                EXPECT_EQ(c.path, tempName);
                order.push_back("rename");
                continue;
            }
            if (c.name == "openFolder") {
                EXPECT_EQ(c.path, targetFolder.string());
                order.push_back("openFolder");
                continue;
            }
            if (c.fd == temp && c.name != "makeTemp" && folderFd == -2) order.push_back(c.name + " file");
            else if (c.fd == folderFd) order.push_back(c.name + " folder");
        }
        // A copy writes its bytes through the service; a save through its own writer.
        std::vector<std::string> expected = {"sync file", "close file", "rename", "openFolder", "sync folder",
                                             "close folder"};
        if (std::string(r.what) == "copy") expected.insert(expected.begin(), "write");
        EXPECT_EQ(order, expected);
        for (const std::string& name : Names()) EXPECT_EQ(name.find(".tmp.quaven-"), std::string::npos) << name;
    }
}

// Each step that can fail, and what it leaves: before the rename the old file and no
// temporary; after it the new file, still reported, since it is not yet safe from a power cut.
TEST_F(ReplaceOrder, EveryFailedStepIsReportedAndLeavesNoTemporary) {
    struct Case {
        const char* call;
        int err;
        const char* left;
    } const cases[] = {
        {"write", ENOSPC, "old"},   {"write", EFBIG, "old"},      {"sync", EIO, "old"},
        {"rename", EXDEV, "old"},   {"openFolder", EACCES, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.err));
        WriteText(folder + "a", "old");
        failCall = c.call;
        failErrno = c.err;
        PlatformFileReplace f;
        int err = PlatformBeginReplace(&f, folder + "a", PLATFORM_REPLACE_KEEP_MODE);
        ASSERT_EQ(err, 0);
        err = PlatformReplaceWrite(&f, "new", 3);
        if (err == 0) err = PlatformCommitReplace(&f);
        else PlatformAbandonReplace(&f);
        failCall.clear();
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(ReadText(folder + "a"), c.left);
        EXPECT_EQ(Names(), std::vector<std::string>{"a"});
        EXPECT_EQ(f.fd, -1);
    }
}

// A folder entry holds at most 255 bytes: the temporary's name must not grow with the target's.
TEST_F(FileReplace, NamesUpToTheFolderEntryLimitAreReplaced) {
    for (const size_t length : {size_t{1}, size_t{229}, size_t{230}, size_t{250}, size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        WriteText(folder + "src", "copied " + std::to_string(length));
        WriteText(folder + name, "old");
        ASSERT_TRUE(CopyRootedFile({folder}, "src", name.c_str()));
        EXPECT_EQ(ReadText(folder + name), "copied " + std::to_string(length));
        EXPECT_EQ(Names(), (std::vector<std::string>{name, "src"}));
        fs::remove(folder + name);
    }
    PlatformFileReplace f;
    EXPECT_EQ(PlatformBeginReplace(&f, folder + std::string(256, 'n'), PLATFORM_REPLACE_KEEP_MODE), 0);
    EXPECT_EQ(PlatformCommitReplace(&f), ENAMETOOLONG);
    EXPECT_EQ(Names(), std::vector<std::string>{"src"});
}

}  // namespace
