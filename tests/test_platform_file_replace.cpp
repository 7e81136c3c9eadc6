// Replacing files whole: commit and abandon, the permissions the result gets, and the sweep of
// temporaries that killed writers left (only ours, only of ended processes), through copies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file_ops.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace {

// Each replacement is begun, written and then committed, abandoned or dropped, and the target's
// content and the folder's listing are checked afterwards, so both a changed target and a stray
// temporary show up. The fixture gives each test an empty folder of its own. Two tests fork a
// child that begins replacements and exits without finishing them; the parent waits for it and
// then checks which names a copy or a direct sweep removes.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class FileReplace : public testing::Test {
protected:
    std::string folder;
    void SetUp() override {
        // The process id and the test's name keep runs at the same time apart. The trailing slash
        // lets tests append a bare file name.
        folder = std::string(QUAVEN_TEST_TMP) + "/replace-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        // Directory iteration has no set order, so the names are sorted to make listings
        // comparable with ==.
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
        // The written bytes must not reach the target before the commit.
        EXPECT_EQ(ReadText(folder + "a"), "old");
        PlatformAbandonReplace(&f);
    }
    EXPECT_EQ(ReadText(folder + "a"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"a"});
    {
        // The inner block matters: its end destroys f, and that alone must remove the temporary.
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
    // An explicit chmod makes the starting mode independent of the umask that WriteText's file was
    // created under.
    ASSERT_EQ(chmod((folder + "a").c_str(), 0640), 0);
    PlatformFileReplace f;
    ASSERT_EQ(PlatformBeginReplace(&f, folder + "a", PLATFORM_REPLACE_KEEP_MODE), 0);
    ASSERT_EQ(PlatformCommitReplace(&f), 0);
    struct stat st {};
    ASSERT_EQ(stat((folder + "a").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The same object begins again after its commit. No file b exists yet, so 0604 can only come
    // from the argument.
    ASSERT_EQ(PlatformBeginReplace(&f, folder + "b", 0604), 0);
    ASSERT_EQ(PlatformCommitReplace(&f), 0);
    ASSERT_EQ(stat((folder + "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(FileReplace, AMissingFolderIsReportedAndLeavesNothing) {
    PlatformFileReplace f;
    EXPECT_EQ(PlatformBeginReplace(&f, folder + "no/a", PLATFORM_REPLACE_KEEP_MODE), ENOENT);
    // A failed begin must leave no descriptor behind in the object.
    EXPECT_EQ(f.fd, -1);
    EXPECT_TRUE(Names().empty());
}

TEST_F(FileReplace, ACopyRemovesTheTemporariesOfKilledWritersAndNothingElse) {
    WriteText(folder + "src", "copied");
    WriteText(folder + "dst", "before");
    // A child begins a copy's replacement and dies before finishing it.
    const pid_t pid = fork();
    // _exit runs no destructors and no fixture teardown, so the temporary stays on disk and the
    // child does not delete the folder the parent still needs. A failed begin gives status 1,
    // which the parent asserts against.
    if (pid == 0) {
        static PlatformFileReplace f;
        if (PlatformBeginReplace(&f, folder + "dst", PLATFORM_REPLACE_KEEP_MODE) != 0) _exit(1);
        PlatformReplaceWrite(&f, "par", 3);
        _exit(0);  // no commit, no abandon
    }
    int status = 0;
    // Waiting also reaps the child. Until then its id still belongs to a zombie process and would
    // not count as ended.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string dead = "dst.tmp.quaven-" + std::to_string(pid);
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 3u);
    // Sorted, the three names are dst, the temporary (which extends "dst") and src, so the
    // temporary is at index 1.
    const std::string leftover = names[1];
    EXPECT_EQ(leftover.rfind(dead, 0), 0u) << leftover;

    // Not ours, or not from an ended process: a running writer (this one), names that only look
    // alike, a folder and a link of the right form.
    const std::string self = "dst.tmp.quaven-" + std::to_string(getpid()) + "-Abc123";
    // "folder" and "linked" each add six letters, the length of a valid ending, so only the kind
    // of entry can spare these two.
    const std::string otherDead = "x.tmp.quaven-" + std::to_string(pid) + "-";
    const std::string deadId = std::to_string(pid);
    // Besides the running writer's name, each has one flaw: an ending of five or seven characters,
    // a dot in the ending, no target name before ".tmp", a letter after the process id, or no
    // "quaven" part.
    for (const std::string& name : {self, "dst.tmp.quaven-" + deadId + "-abc12", "dst.tmp.quaven-" + deadId + "-abc1234",
                                    "dst.tmp.quaven-" + deadId + "-abc.12", ".tmp.quaven-" + deadId + "-abcdef",
                                    "dst.tmp.quaven-" + deadId + "x-abcdef", std::string("dst.tmpXyZ123")})
        WriteText(folder + name, "keep");
    fs::create_directory(folder + otherDead + "folder");
    fs::create_symlink(folder + "src", folder + otherDead + "linked");
    // Taken before the copy, so this list still includes the leftover.
    const std::vector<std::string> kept = Names();

    ASSERT_TRUE(PlatformCopyFile(folder + "src", folder + "dst"));
    EXPECT_EQ(ReadText(folder + "dst"), "copied");
    std::vector<std::string> expected;
    // Filtering keeps the sorted order, so the result compares directly with Names().
    for (const std::string& name : kept)
        if (name != leftover) expected.push_back(name);
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(Names().size(), kept.size() - 1);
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
    // The sweep covers the whole folder: temporaries of two different targets, a and b, count as
    // 2.
    EXPECT_EQ(PlatformRemoveLeftoverTemps(folder), 2);
    EXPECT_TRUE(Names().empty());
    // A folder that does not exist counts as nothing removed, not as an error.
    EXPECT_EQ(PlatformRemoveLeftoverTemps(folder + "missing/"), 0);
}

}  // namespace
