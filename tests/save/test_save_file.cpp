// Save files on disk: save names, the save folder, the layout of written files, appending and
// rewriting, and old files that survive every failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/engine_settings.h"
#include "base/error_codes.h"
#include "base/paths.h"
#include "engine/startup.h"
#include "platform/process.h"
#include "save/save_file.h"
#include "tests/test_save_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives an empty vector, so a test that reads a missing file fails in
// its comparison and not here.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// Truncating matters when a shorter damaged file goes over a longer one: no tail of the old bytes
// may remain.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Fixture that gives each test a folder of its own and one pending record slot per data number.
// Tests fill slots with Pend, write them with Write, and check the result from the raw bytes.
class SaveFile : public testing::Test {
protected:
    std::string folder;
    // Slot n - 1 holds the record for data number n. An empty vector means nothing is pending for
    // that number, and the writer then leaves the file's own entry alone.
    std::vector<uint8_t> pending[SAVE_DATA_NUMBER_COUNT];

    void SetUp() override {
        // The process id and test name keep parallel test processes apart. The trailing slash lets
        // tests append file names directly.
        folder = std::string(QUAVEN_TEST_TMP) + "/save-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Some tests swap this process-wide hook for one that fails. It must go back to the real
        // write here, or later tests in the same process would fail too.
        g_saveFileWrite = [](int fd, const void* data, size_t size) -> ssize_t { return ::write(fd, data, size); };
        fs::remove_all(folder);
    }
    // A pending integer element record for data number n holding value.
    void Pend(int n, int64_t value, int32_t number = 1000) {
        // The third argument ends up as the variable number in the record header, as
        // NewFilesFollowTheLayout checks with 1500.
        PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {}, number);
        v.ints[0] = value;
        // AppendVariableRecord adds to the end of the vector, so without the clear a second Pend
        // for the same number would leave two records in one slot.
        pending[n - 1].clear();
        ASSERT_EQ(AppendVariableRecord(pending[n - 1], v.Source(), false, 0), SAVE_OK);
    }
    void ClearPending() {
        for (auto& p : pending) p.clear();
    }
    SaveWriteResult Write(const std::string& path) { return WriteSaveFile(path, pending); }
    // The integer restored from data number n of the file bytes.
    int64_t ValueAt(const std::vector<uint8_t>& file, int n) {
        // Goes the whole way of a load: find the entry, uncompress it, check the body, then apply
        // it. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value, so after a failure the returned number means nothing.
        SaveEntry entry;
        EXPECT_EQ(ReadSaveEntryFromBytes(file, n, &entry), SAVE_OK);
        std::vector<uint8_t> body;
        EXPECT_EQ(UncompressSaveData(entry.stored, entry.header.unpackedSize, &body), SAVE_OK);
        PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {});
        SaveVariableBody parsed;
        EXPECT_EQ(CheckVariableBody(body, v.Target(), false, &parsed), SAVE_OK);
        ApplyVariableBody(parsed, v.Target(), false, 0, v.Sink());
        return v.ints[0];
    }
    bool NoTemporaryFiles() {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(".tmp") != std::string::npos) return false;
        return true;
    }
};

// Offset of the entry for data number n, or 0 if there is none. Numbers start at 1 and the table
// starts at byte 16: slot 1 is at 12 + 4 = 16, slot 1024 at 12 + 4096 = 4108, and entries begin
// right after it at 4112.
uint32_t TableAt(const std::vector<uint8_t>& file, int n) { return GetU32LE(file.data() + 12 + 4 * n); }

TEST(SaveFileName, NamesAreLoweredGivenTheExtensionAndChecked) {
    struct Case {
        const char* in;
        int32_t code;
        const char* out;
    };
    // These strings must outlive the table below, which keeps only their c_str pointers. They sit
    // on both sides of the length limit: 32 characters pass, 33 do not, and the added extension
    // does not count.
    const std::string name32(32, 'a'), name33(33, 'a');
    const Case cases[] = {
        {"Game1.SD", 0, "game1.sd"},
        {"game1.sd", 0, "game1.sd"},
        {"Save01", 0, "save01.sd"},
        {"dir/game", ERR_SAVE_NAME_SEPARATOR, nullptr},
        {"dir\\game", ERR_SAVE_NAME_SEPARATOR, nullptr},
        {"", 0, ".sd"},  // the save folder's file ".sd"
        {name33.c_str(), ERR_SAVE_NAME_LONG, nullptr},
        {name32.c_str(), 0, nullptr},
        // Trail bytes 0x5C and 0x41 belong to their characters: no separator, no lower-casing.
        {"\x95\x5c\x82\x41", 0, "\x95\x5c\x82\x41.sd"},
        {"\x95\x5c/", ERR_SAVE_NAME_SEPARATOR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        EXPECT_EQ(MakeSaveFileName(c.in, &out), c.code);
        // A null out means the name is not compared: either the call is refused, or, for the name
        // of 32 characters, the result is checked after the loop.
        if (c.out) {
            EXPECT_EQ(out, c.out);
        }
    }
    std::string out;
    ASSERT_EQ(MakeSaveFileName(name32.c_str(), &out), 0);
    EXPECT_EQ(out, name32 + ".sd");
}

// The save folder of the game folder lies below the project folder, and a script's name in
// Shift-JIS is found as its UTF-8 name there.
TEST_F(SaveFile, ANameIsFoundBelowTheProjectsSaveFolder) {
    // Copies, not pointers: the test overwrites both buffers in place and needs the old text to
    // put back at the end.
    const std::string savedFolder = g_userSettings.saveFolder, savedProject = g_paths.projectFolder;
    std::snprintf(g_paths.projectFolder, sizeof g_paths.projectFolder, "%sgame/", folder.c_str());
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "save/");
    // A relative save folder is joined to the project folder. The absolute one further down is
    // taken as it stands.
    EXPECT_EQ(SaveFolderPath(), folder + "game/save/");
    fs::create_directories(folder + "game/save");
    WriteAll(folder + "game/save/\xe8\xa1\xa8.sd", {1});  // 表.sd in UTF-8
    SaveFileTarget target;
    // The second byte of this character is 0x5C, the code of a backslash, so the name must be
    // converted by whole characters and not byte by byte. The false asks for a file that already
    // exists; true, used below, also accepts a new one.
    ASSERT_EQ(FindSaveFile("\x95\x5c.sd", false, &target), SAVE_OK);  // 表.sd in Shift-JIS
    EXPECT_EQ(target.nativePath, folder + "game/save/\xe8\xa1\xa8.sd");
    // A new file: where a save writes it.
    ASSERT_EQ(FindSaveFile("\x95\x5c\x82\xa0.sd", true, &target), SAVE_OK);
    EXPECT_EQ(target.nativePath, folder + "game/save/\xe8\xa1\xa8\xe3\x81\x82.sd");  // 表あ.sd
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "/home/u/.local/share/MySoftware_SaveData/MyGame/save/");
    EXPECT_EQ(SaveFolderPath(), "/home/u/.local/share/MySoftware_SaveData/MyGame/save/");
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", savedFolder.c_str());
    std::snprintf(g_paths.projectFolder, sizeof g_paths.projectFolder, "%s", savedProject.c_str());
}

TEST_F(SaveFile, SaveFoldersAreCreatedWholeOnTheFirstSave) {
    const std::string savedFolder = g_userSettings.saveFolder, savedDocuments = g_paths.documentsFolder;
    SetGamePath(&GamePaths::documentsFolder, (folder + "Documents").c_str());
    // None of these folders exists yet, not even Documents, so FindSaveFile has to create every
    // level when asked for a file to write.
    const std::string deep = folder + "Documents/My Games/MySoftware_SaveData/MyGame/save/";
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", deep.c_str());
    Pend(1, 5);
    SaveFileTarget target;
    ASSERT_EQ(FindSaveFile("a.sd", true, &target), SAVE_OK);
    // The write uses target.folder.path, and the next line reads the file by its plain path, which
    // shows that both lead to the same place.
    ASSERT_EQ(WriteSaveFile(target.folder.path, pending).code, SAVE_OK);
    EXPECT_EQ(ValueAt(ReadAll(deep + "a.sd"), 1), 5);
    SaveFileTarget again;
    EXPECT_EQ(FindSaveFile("a.sd", true, &again), SAVE_OK);  // already there
    EXPECT_EQ(again.nativePath, deep + "a.sd");
    // A plain file where a folder must go: the save cannot be created.
    WriteAll(folder + "plain", {1});
    // No folder can be made below a plain file, so the lookup itself must fail, before any write
    // is tried. The err field then carries the system's reason to the caller.
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%splain/save/", folder.c_str());
    SaveFileTarget blocked;
    EXPECT_EQ(FindSaveFile("a.sd", true, &blocked), ERR_SAVE_CREATE);
    EXPECT_NE(blocked.err, 0);
    std::snprintf(g_userSettings.saveFolder, sizeof g_userSettings.saveFolder, "%s", savedFolder.c_str());
    SetGamePath(&GamePaths::documentsFolder, savedDocuments.c_str());
}

TEST_F(SaveFile, NewFilesFollowTheLayout) {
    // Element 3 of an integer array saved to data number 5.
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {6}, 1500);
    // Data numbers start at 1 and slots at 0, so pending[4] is data number 5.
    ASSERT_EQ(AppendVariableRecord(pending[4], v.Source(), false, 3), SAVE_OK);
    ASSERT_EQ(Write(folder + "a.sd").code, SAVE_OK);
    const std::vector<uint8_t> file = ReadAll(folder + "a.sd");
    // Fixed part of 4112 bytes, then for the one entry a 4-byte data number and its record.
    ASSERT_EQ(file.size(), 4112 + 4 + pending[4].size());
    EXPECT_EQ(0, std::memcmp(file.data(), "QVSD", 4));
    EXPECT_EQ(GetU32LE(file.data() + 4), 480u);
    // The number of entries in the file. The field after it is the number of table slots, which is
    // 1024 however few are used.
    EXPECT_EQ(GetU32LE(file.data() + 8), 1u);
    EXPECT_EQ(GetU32LE(file.data() + 12), 1024u);
    for (int n = 1; n <= 1024; ++n) EXPECT_EQ(TableAt(file, n), n == 5 ? 4112u : 0u) << n;
    // The entry repeats its data number in front of the record. Readers compare it with the slot
    // that led there, as the damage tests below show.
    EXPECT_EQ(GetU32LE(file.data() + 4112), 5u);
    const std::vector<uint8_t> record(file.begin() + 4116, file.end());
    EXPECT_EQ(record, pending[4]);
    const SaveRecordHeader h = HeaderAt(record);
    EXPECT_EQ(h.kind, SAVE_KIND_VARIABLE);
    EXPECT_EQ(h.variable, 1500);
    // Size of the body before compression: three 32-bit fields and one 64-bit value, 3 * 4 + 8 =
    // 20.
    EXPECT_EQ(h.unpackedSize, 20u);
    // The stored size counts the compressed body only, without the 12-byte record header.
    EXPECT_EQ(h.storedSize, record.size() - 12);
    EXPECT_EQ(BodyOf(record), BodyBuilder().U32(1).U32(0).U32(8).U64(uint64_t(v.ints[3])).bytes);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(SaveFile, SeveralRecordsAreWrittenInDataNumberOrder) {
    // Filled from the highest number down, so that file order can only come from the data numbers
    // and not from the order of the calls.
    Pend(1024, 3);
    Pend(7, 2);
    Pend(1, 1);
    ASSERT_EQ(Write(folder + "b.sd").code, SAVE_OK);
    const std::vector<uint8_t> file = ReadAll(folder + "b.sd");
    EXPECT_EQ(GetU32LE(file.data() + 8), 3u);
    EXPECT_EQ(TableAt(file, 1), 4112u);
    EXPECT_EQ(TableAt(file, 7), 4112u + 4 + pending[0].size());
    // Two entries come before this one, each with a 4-byte data number, hence 4112 + 8 plus both
    // record sizes.
    EXPECT_EQ(TableAt(file, 1024), 4112u + 8 + pending[0].size() + pending[6].size());
    EXPECT_EQ(ValueAt(file, 1), 1);
    EXPECT_EQ(ValueAt(file, 7), 2);
    EXPECT_EQ(ValueAt(file, 1024), 3);
}

TEST_F(SaveFile, RecordsNotInTheFileAreAppended) {
    Pend(1, 10);
    ASSERT_EQ(Write(folder + "c.sd").code, SAVE_OK);
    const std::vector<uint8_t> before = ReadAll(folder + "c.sd");
    // Data number 1 must not be pending any more, or the second save would replace it instead of
    // only adding 2 and 3.
    ClearPending();
    Pend(2, 20);
    Pend(3, 30);
    ASSERT_EQ(Write(folder + "c.sd").code, SAVE_OK);
    const std::vector<uint8_t> after = ReadAll(folder + "c.sd");
    EXPECT_EQ(GetU32LE(after.data() + 8), 3u);
    EXPECT_EQ(TableAt(after, 1), 4112u);
    EXPECT_EQ(TableAt(after, 2), before.size());
    EXPECT_EQ(TableAt(after, 3), before.size() + 4 + pending[1].size());
    // Compared from byte 4112 on, because the entry count and the table in front of it have to
    // change when entries are added.
    EXPECT_TRUE(std::equal(before.begin() + 4112, before.end(), after.begin() + 4112));
    EXPECT_EQ(after.size(), before.size() + 8 + pending[1].size() + pending[2].size());
    EXPECT_EQ(ValueAt(after, 1), 10);
    EXPECT_EQ(ValueAt(after, 2), 20);
    EXPECT_EQ(ValueAt(after, 3), 30);
}

TEST_F(SaveFile, RewritingReplacesOneEntryAndKeepsTheOthersByteForByte) {
    Pend(1, 10);
    Pend(2, 20);
    Pend(3, 30);
    ASSERT_EQ(Write(folder + "d.sd").code, SAVE_OK);
    const std::vector<uint8_t> before = ReadAll(folder + "d.sd");
    auto entryBytes = [](const std::vector<uint8_t>& file, int n, size_t size) {
        return std::vector<uint8_t>(file.begin() + TableAt(file, n), file.begin() + TableAt(file, n) + size);
    };
    // Measured now because ClearPending wipes the records these sizes come from. The 4 is the data
    // number in front of each record.
    const size_t size1 = 4 + pending[0].size(), size3 = 4 + pending[2].size();
    ClearPending();
    // A record of another size than the one it replaces moves the entry behind it.
    PlainVariable s = PlainVariable::Make(SAVE_TYPE_STRING, {4});
    // Passes true where the integer records pass false, which gives data number 2 a record of a
    // different kind and size.
    ASSERT_EQ(AppendVariableRecord(pending[1], s.Source(), true, 0), SAVE_OK);
    ASSERT_EQ(Write(folder + "d.sd").code, SAVE_OK);
    const std::vector<uint8_t> after = ReadAll(folder + "d.sd");
    EXPECT_EQ(GetU32LE(after.data() + 8), 3u);
    EXPECT_EQ(entryBytes(after, 1, size1), entryBytes(before, 1, size1));
    EXPECT_EQ(entryBytes(after, 3, size3), entryBytes(before, 3, size3));
    EXPECT_EQ(TableAt(after, 2), TableAt(before, 2));
    // Entry 3 now starts where the new entry 2 ends, so its slot has to be moved although its
    // bytes stay the same.
    EXPECT_EQ(TableAt(after, 3), TableAt(after, 2) + 4 + pending[1].size());
    // The distance between the old slots 2 and 3 is the full length of the old entry 2, data
    // number included. That length goes out and the new entry's length comes in.
    EXPECT_EQ(after.size(), before.size() - (TableAt(before, 3) - TableAt(before, 2)) + 4 + pending[1].size());
    EXPECT_EQ(ValueAt(after, 1), 10);
    EXPECT_EQ(ValueAt(after, 3), 30);
    SaveEntry entry;
    ASSERT_EQ(ReadSaveEntryFromBytes(after, 2, &entry), SAVE_OK);
    EXPECT_EQ(entry.header.unpackedSize, HeaderAt(pending[1]).unpackedSize);

    // Rewriting with a record that is new to the file appends it and counts it.
    ClearPending();
    // Data number 3 is in the file and 9 is not, so one save has to replace an entry and add
    // another. The count goes from 3 to 4.
    Pend(3, 33);
    Pend(9, 90);
    ASSERT_EQ(Write(folder + "d.sd").code, SAVE_OK);
    const std::vector<uint8_t> last = ReadAll(folder + "d.sd");
    EXPECT_EQ(GetU32LE(last.data() + 8), 4u);
    EXPECT_EQ(ValueAt(last, 1), 10);
    EXPECT_EQ(ValueAt(last, 3), 33);
    EXPECT_EQ(ValueAt(last, 9), 90);
    // The added entry is the last thing in the file, so it starts its own length before the end.
    EXPECT_EQ(TableAt(last, 9), last.size() - 4 - pending[8].size());
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(SaveFile, AFailedWriteKeepsTheOldFileWhole) {
    Pend(1, 10);
    Pend(2, 20);
    ASSERT_EQ(Write(folder + "e.sd").code, SAVE_OK);
    const std::vector<uint8_t> before = ReadAll(folder + "e.sd");
    struct stat st;
    ASSERT_EQ(stat((folder + "e.sd").c_str(), &st), 0);
    // Static, so that the hook below can use it without a capture.
    static size_t budget;
    // Stands in for a disk with budget bytes left: it takes what fits, possibly as a short write,
    // and then fails with ENOSPC. With a budget of 100, a request for 4112 bytes writes 100 and
    // the next call fails.
    g_saveFileWrite = [](int fd, const void* data, size_t size) -> ssize_t {
        if (budget == 0) {
            errno = ENOSPC;
            return -1;
        }
        const size_t n = std::min(size, budget);
        budget -= n;
        return ::write(fd, data, n);
    };
    // Counted from the start of a file, these limits stop the write before the first byte, inside
    // the table, right after the table, and 8 bytes into the first entry.
    for (size_t b : {size_t(0), size_t(100), size_t(4112), size_t(4120)}) {
        SCOPED_TRACE(b);
        for (bool rewrite : {false, true}) {
            // Set again for each attempt, since the attempt before has used it up.
            budget = b;
            ClearPending();
            // Data number 2 is in the old file and takes the rewriting path; 5 is not and takes
            // the appending path. Both must leave the old file whole.
            Pend(rewrite ? 2 : 5, 99);
            const SaveWriteResult r = Write(folder + "e.sd");
            EXPECT_EQ(r.code, ERR_SAVE_CREATE);
            EXPECT_EQ(r.err, ENOSPC);
            EXPECT_EQ(ReadAll(folder + "e.sd"), before);
            EXPECT_TRUE(NoTemporaryFiles());
        }
    }
    // A new file that cannot be written leaves nothing behind.
    budget = 10;
    // The failing hook is still installed here; TearDown removes it.
    EXPECT_EQ(Write(folder + "new.sd").code, ERR_SAVE_CREATE);
    EXPECT_FALSE(fs::exists(folder + "new.sd"));
    EXPECT_TRUE(NoTemporaryFiles());
}

// The status of a forked child that runs body and exits with its result.
int RunInChild(int (*body)(const std::string&), const std::string& folder) {
    // The body is a plain function pointer, so the lambdas passed in cannot capture anything and
    // get the folder as an argument.
    const pid_t pid = fork();
    // _exit and not exit: the child is a copy of the test program and must not run its exit
    // handlers, flush copied output buffers or go on with the remaining tests.
    if (pid == 0) _exit(body(folder));
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<std::string> TemporaryNames(const std::string& folder) {
    // Directory order is not defined, so a caller that compares the names has to sort them first.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp") != std::string::npos) names.push_back(e.path().filename());
    return names;
}

TEST_F(SaveFile, TheTemporaryOfAKilledSaveIsRemovedByTheNextSave) {
    Pend(1, 10);
    ASSERT_EQ(Write(folder + "e.sd").code, SAVE_OK);
    const std::vector<uint8_t> before = ReadAll(folder + "e.sd");
    // The child is killed in the middle of writing its temporary file, as by a power cut.
    const int status = RunInChild(
        [](const std::string& f) {
            // Set in the child's memory only; the parent keeps the real write for the save that
            // follows.
            g_saveFileWrite = [](int fd, const void* data, size_t size) -> ssize_t {
                ::write(fd, data, std::min<size_t>(size, 8));
                // SIGKILL cannot be caught, so no clean-up code in the writer gets a chance to run
                // and the temporary file stays behind.
                raise(SIGKILL);
                return -1;
            };
            std::vector<uint8_t> records[SAVE_DATA_NUMBER_COUNT];
            // Not a valid record, but the child dies in its first write, before these bytes could
            // matter to a reader.
            records[0] = {1, 2, 3};
            WriteSaveFile(f + "e.sd", records);
            return 0;
        },
        folder);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    ASSERT_EQ(TemporaryNames(folder).size(), 1u);
    EXPECT_EQ(ReadAll(folder + "e.sd"), before);
    // Files that only look alike are someone else's and stay.
    const std::string alive = "e.sd.tmp.quaven-" + std::to_string(getpid()) + "-abcdef";
    // Each name misses the pattern in one way: no process id part, a tail of three characters, an
    // empty process id, a process id with a letter in it. The last one is well formed, but its
    // process, this test, is still running.
    const std::vector<std::string> foreign = {"e.sd.tmpAB12cd", "e.sd.tmp.quaven-1-abc", "e.sd.tmp.quaven--abcdef",
                                              "e.sd.tmp.quaven-12x-abcdef", alive};
    for (const std::string& name : foreign) WriteAll(folder + name, {7});

    Pend(2, 20);
    // Another file name than the killed save's, which shows that a save clears leftovers in the
    // whole folder and not just those of its own file.
    ASSERT_EQ(Write(folder + "other.sd").code, SAVE_OK);
    std::vector<std::string> left = TemporaryNames(folder);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = foreign;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadAll(folder + "e.sd"), before);
}

TEST_F(SaveFile, AFileSizeLimitFailsLikeAFullDiskAndKeepsTheOldFile) {
    Pend(1, 10);
    ASSERT_EQ(Write(folder + "e.sd").code, SAVE_OK);
    const std::vector<uint8_t> before = ReadAll(folder + "e.sd");
    // The child's limit is 1000 bytes, so the test would prove nothing if a save file could fit
    // below it.
    ASSERT_GT(before.size(), 1000u);
    // Every save file is larger than this limit. The child sets the process up as the engine
    // does at start; 0 means the save reported the failure as a full disk would be.
    const int status = RunInChild(
        [](const std::string& f) {
            // Writing past the limit raises SIGXFSZ, which by default ends the process. It must
            // not do so after this call, so that write returns EFBIG and the save can report it.
            PlatformPrepareProcess();
            // Soft and hard limit. A lowered hard limit cannot normally be raised again, which is
            // one reason to do this in a child.
            struct rlimit limit {1000, 1000};
            // A failed gtest check in the child would not reach the parent, so each step that can
            // go wrong has an exit code of its own, from 10 to 13.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            std::vector<uint8_t> record;
            PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {}, 1000);
            v.ints[0] = 99;
            if (AppendVariableRecord(record, v.Source(), false, 0) != SAVE_OK) return 11;
            std::vector<uint8_t> records[SAVE_DATA_NUMBER_COUNT];
            records[1] = record;
            const SaveWriteResult r = WriteSaveFile(f + "e.sd", records);
            if (r.code != ERR_SAVE_CREATE) return 12;
            return r.err == EFBIG ? 0 : 13;
        },
        folder);
    // If the signal did end the child, the message names it; 25 is SIGXFSZ on common Linux
    // machines.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(folder + "e.sd"), before);
    EXPECT_TRUE(NoTemporaryFiles());
}

// A damaged old file never blocks the save: it is kept byte for byte under a second name, and
// the new file holds the new record and every old record that is still whole, and nothing else.
TEST_F(SaveFile, DamagedOldFilesAreSetAsideAndWrittenAnew) {
    Pend(1, 10);
    Pend(2, 20);
    ASSERT_EQ(Write(folder + "f.sd").code, SAVE_OK);
    const std::vector<uint8_t> good = ReadAll(folder + "f.sd");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t damage;
        bool keepsTwo;  // entry 2 (value 20) is whole and carried over
    };
    // Every variant starts as a copy of the good file with entries 1 and 2 and gets its own damage
    // below.
    std::vector<uint8_t> magic = good, version = good, shortTable = good, badNumber = good, zeroNumber = good,
                         longEntry = good, cutEntry = good, magicAndStream = good, crossedTable = good,
                         damagedStream = good, otherPrefix = good;
    magic[0] = 'X';
    PutU32LE(version.data() + 4, 479);
    shortTable.resize(4000);
    // Writes over the data number in front of entry 2. It is one past the last slot, so the entry
    // cannot be kept.
    PutU32LE(badNumber.data() + TableAt(good, 2), 1025);
    // Only entry 1 is hurt here, and the save replaces that one anyway, so entry 2 must survive.
    PutU32LE(zeroNumber.data() + 4112, 0);
    PutU32LE(longEntry.data() + 4112 + 8, 0xFFFFFFF0u);  // stored size of entry 1
    // Leaves the 4-byte data number and 6 of the 12 header bytes of entry 2.
    cutEntry.resize(TableAt(good, 2) + 10);
    magicAndStream[0] = 'X';
    magicAndStream[TableAt(good, 2) + 4 + 12 + 4] ^= 0xFF;  // inside entry 2's compressed body
    // Entry 2's own bytes are untouched and still say 2, so it is expected back even though its
    // slot no longer leads to it.
    PutU32LE(crossedTable.data() + 12 + 4 * 2, TableAt(good, 1));  // slot 2 leads to entry 1
    // The headers stay intact and only the compressed bytes change, so looking at sizes alone
    // would not find this damage.
    damagedStream[TableAt(good, 2) + 4 + 12 + 4] ^= 0xFF;
    PutU32LE(otherPrefix.data() + TableAt(good, 2), 9);  // slot 2 leads to an entry that says 9
    // Each row gives the code expected in damage and whether entry 2 survives. When two things are
    // wrong, as with the bad magic and the damaged record, the magic is what gets reported.
    const Case cases[] = {
        {"magic", magic, ERR_SAVE_MAGIC, true},
        {"version", version, ERR_SAVE_VERSION, true},
        {"shorter than the table", shortTable, ERR_SAVE_DAMAGED, false},
        {"data number 1025", badNumber, SAVE_BAD_DATA_NUMBER, false},
        {"data number 0", zeroNumber, SAVE_BAD_DATA_NUMBER, true},
        {"stored size past the end", longEntry, ERR_SAVE_DAMAGED, true},
        {"entry cut short", cutEntry, ERR_SAVE_DAMAGED, false},
        {"empty file", {}, ERR_SAVE_MAGIC, false},
        {"magic, and a damaged record", magicAndStream, ERR_SAVE_MAGIC, false},
        {"a table slot leading to another entry", crossedTable, ERR_SAVE_DAMAGED, true},
        {"a damaged record", damagedStream, ERR_SAVE_DAMAGED, false},
        {"an entry whose data number is not its slot's", otherPrefix, ERR_SAVE_DAMAGED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the file set aside by the previous case would still hold this name and the
        // next one would be kept as f.sd.damaged.2.
        fs::remove(folder + "f.sd.damaged");
        WriteAll(folder + "f.sd", c.bytes);
        ClearPending();
        Pend(1, 11);  // forces a rewrite where the old file has entry 1
        const SaveWriteResult r = Write(folder + "f.sd");
        EXPECT_EQ(r.code, SAVE_OK);
        EXPECT_EQ(r.damage, c.damage);
        EXPECT_EQ(r.keptAs, folder + "f.sd.damaged");
        EXPECT_EQ(ReadAll(folder + "f.sd.damaged"), c.bytes);
        const std::vector<uint8_t> now = ReadAll(folder + "f.sd");
        // Must stop the test if it fails: the checks below read the count and the table straight
        // from these bytes.
        ASSERT_GE(now.size(), 4112u);
        EXPECT_EQ(ValueAt(now, 1), 11);
        // The new entry 1, plus entry 2 if it was carried over.
        EXPECT_EQ(GetU32LE(now.data() + 8), c.keepsTwo ? 2u : 1u);
        SaveEntry entry;
        if (c.keepsTwo) EXPECT_EQ(ValueAt(now, 2), 20);
        else EXPECT_EQ(ReadSaveEntryFromBytes(now, 2, &entry), ERR_SAVE_NO_ENTRY);
        // Nothing is carried over under a number the old table did not give it.
        EXPECT_EQ(ReadSaveEntryFromBytes(now, 9, &entry), ERR_SAVE_NO_ENTRY);
        EXPECT_TRUE(NoTemporaryFiles());
    }
    // The last case's record for data number 1 is still pending, so these saves write it again.
    // Here dataNumber is the bad number found in the entry; for otherPrefix below it is the slot's
    // number 2, not the 9 in the entry.
    WriteAll(folder + "f.sd", badNumber);
    EXPECT_EQ(Write(folder + "f.sd").dataNumber, 1025);
    // An entry running past the end, or cut short, is named by its own data number.
    WriteAll(folder + "f.sd", longEntry);
    EXPECT_EQ(Write(folder + "f.sd").dataNumber, 1);
    WriteAll(folder + "f.sd", cutEntry);
    EXPECT_EQ(Write(folder + "f.sd").dataNumber, 2);
    // A file cut inside its table: the first slot it cuts (slot 996 ends at its byte 4000).
    WriteAll(folder + "f.sd", shortTable);
    EXPECT_EQ(Write(folder + "f.sd").dataNumber, 997);
    WriteAll(folder + "f.sd", otherPrefix);
    EXPECT_EQ(Write(folder + "f.sd").dataNumber, 2);
    // A folder in the file's place is not a damaged save: it is not set aside and the save fails.
    fs::create_directories(folder + "g.sd");
    EXPECT_EQ(Write(folder + "g.sd").code, ERR_SAVE_CREATE);
}

// A second damaged file in the same place never replaces the first one kept aside.
TEST_F(SaveFile, EachDamagedFileKeepsANameOfItsOwn) {
    std::vector<std::string> kept;
    for (char mark : {'A', 'B', 'C'}) {
        // Three bytes are too short for the magic, so each round counts as damaged. The first byte
        // tells the three kept files apart.
        WriteAll(folder + "h.sd", {uint8_t(mark), 'x', 'x'});
        ClearPending();
        Pend(3, mark);
        const SaveWriteResult r = Write(folder + "h.sd");
        ASSERT_EQ(r.code, SAVE_OK);
        EXPECT_EQ(r.damage, ERR_SAVE_MAGIC);
        kept.push_back(r.keptAs);
        EXPECT_EQ(ValueAt(ReadAll(folder + "h.sd"), 3), mark);
    }
    // The first file gets the plain suffix and counting starts at 2.
    EXPECT_EQ(kept, (std::vector<std::string>{folder + "h.sd.damaged", folder + "h.sd.damaged.2", folder + "h.sd.damaged.3"}));
    EXPECT_EQ(ReadAll(kept[0]), (std::vector<uint8_t>{'A', 'x', 'x'}));
    EXPECT_EQ(ReadAll(kept[1]), (std::vector<uint8_t>{'B', 'x', 'x'}));
    EXPECT_EQ(ReadAll(kept[2]), (std::vector<uint8_t>{'C', 'x', 'x'}));
}

TEST_F(SaveFile, EntriesAreReadBackFromFiles) {
    Pend(4, 44);
    ASSERT_EQ(Write(folder + "h.sd").code, SAVE_OK);
    SaveEntry entry;
    ASSERT_EQ(ReadSaveEntryFromFile(folder + "h.sd", 4, &entry), SAVE_OK);
    // The stored part of an entry is the record without its 12-byte header, still compressed.
    EXPECT_EQ(entry.stored, std::vector<uint8_t>(pending[3].begin() + 12, pending[3].end()));
    EXPECT_EQ(ReadSaveEntryFromFile(folder + "h.sd", 5, &entry), ERR_SAVE_NO_ENTRY);
    EXPECT_EQ(ReadSaveEntryFromFile(folder + "missing.sd", 4, &entry), ERR_SAVE_OPEN);
    // A folder is refused like a missing file, with the open error.
    EXPECT_EQ(ReadSaveEntryFromFile(folder, 4, &entry), ERR_SAVE_OPEN);
}

TEST(SaveFileEntries, HostileFilesAreRefusedBeforeAnythingIsRead) {
    std::vector<uint8_t> pending[SAVE_DATA_NUMBER_COUNT];
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {});
    // Slot 1, so data number 2. Slot 1 of the table stays 0, which means the file's only entry is
    // not the first number.
    ASSERT_EQ(AppendVariableRecord(pending[1], v.Source(), false, 0), SAVE_OK);
    // The file as the writer lays it out, built in memory.
    std::vector<uint8_t> good(4112, 0);
    std::memcpy(good.data(), "QVSD", 4);
    PutU32LE(good.data() + 4, 480);
    PutU32LE(good.data() + 8, 1);
    PutU32LE(good.data() + 12, 1024);
    // Slot 2 is at byte 12 + 8 = 20 and leads to the first byte after the table.
    PutU32LE(good.data() + 12 + 4 * 2, 4112);
    good.insert(good.end(), {2, 0, 0, 0});
    good.insert(good.end(), pending[1].begin(), pending[1].end());
    SaveEntry entry;
    // The untouched file has to load, so that each refusal below comes from the one change made to
    // it.
    ASSERT_EQ(ReadSaveEntryFromBytes(good, 2, &entry), SAVE_OK);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int n;
        int32_t code;
    };
    // Changes one 32-bit field in a copy; good itself stays as it is for the next case.
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = good;
        PutU32LE(b.data() + at, value);
        return b;
    };
    // Numbers outside 1 to 1024 must be refused before the table is read: 0 would give byte 12,
    // the slot count, and 1025 byte 4112, the first entry. Sizes must not wrap either: 0xFFFFFFFF
    // + 12 is 11 in 32 bits and would seem to fit. The true stored size is the record size less
    // 12, so less 11 is one byte too many.
    const Case cases[] = {
        {"empty", {}, 2, ERR_SAVE_MAGIC},
        {"magic only", {'Q', 'V', 'S', 'D'}, 2, ERR_SAVE_MAGIC},
        {"wrong magic", with(0, 0x44535650), 2, ERR_SAVE_MAGIC},
        {"wrong version", with(4, 481), 2, ERR_SAVE_VERSION},
        // A save file cut inside its table: the entry asked for is damaged.
        {"no table", std::vector<uint8_t>(good.begin(), good.begin() + 100), 2, ERR_SAVE_DAMAGED},
        {"never saved", good, 3, ERR_SAVE_NO_ENTRY},
        {"data number 0", good, 0, ERR_SAVE_NO_ENTRY},
        {"data number 1025", good, 1025, ERR_SAVE_NO_ENTRY},
        {"offset past the end", with(12 + 8, 0x7FFFFFF0), 2, ERR_SAVE_DAMAGED},
        {"offset into the table", with(12 + 8, 100), 2, ERR_SAVE_DAMAGED},
        {"offset at the last byte", with(12 + 8, uint32_t(good.size() - 1)), 2, ERR_SAVE_DAMAGED},
        {"stored size past the end", with(4112 + 4 + 4, 0xFFFFFFFF), 2, ERR_SAVE_DAMAGED},
        {"stored size one too many", with(4112 + 4 + 4, uint32_t(pending[1].size() - 11)), 2, ERR_SAVE_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadSaveEntryFromBytes(c.bytes, c.n, &entry), c.code);
    }
}

}  // namespace
