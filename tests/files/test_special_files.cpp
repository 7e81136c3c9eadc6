// Special files where game data or save files are looked for: a FIFO named like a pack, a
// settings file or a save file is never waited on; save folders and files shipped in another
// letter case are found and written where they are; links that lead a save out of its folder
// are refused; a damaged save file ends the load, never the game; an older game's save loads as
// far as the later game still declares its variables; the empty save name is ".sd"; a pack
// whose directory is damaged stops the start with its code. Each case runs the engine as a child process and waits
// for its end with a deadline, so an engine that waits on one fails the test (and is killed)
// instead of holding the run.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "save/save_file.h"
#include "tests/test_game_pack.h"
#include "tests/test_save_fixtures.h"
#include "tests/test_wait.h"
#include "tests/test_process_folders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct SpecialFileProcess : ::testing::Test {
    std::string base, game, runtime;

    void SetUp() override {
        const ProcessTestFolders f = MakeProcessTestFolders("special");
        base = f.base, game = f.game, runtime = f.runtime;
    }
    void TearDown() override { fs::remove_all(base); }

    // A released game whose SYSTEM task runs body, packed into the game folder.
    void AddGame(const std::string& body) {
        const std::string source = "project width=160, height=120, title=\"special\", visible=1\n" + body;
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
        ASSERT_TRUE(PackFolder(base + "/project", game + "/data.qpf"));
    }

    void MakeFifo(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    }

    // Runs the engine on the game folder under the headless backend; its exit status, or -1 when
    // it had not ended after two minutes (far more than a start takes on a loaded machine or in
    // the sanitizer trees). *err receives its standard error.
    int Run(std::map<std::string, std::string> env, std::string* err) {
        env["QUAVEN_PLATFORM"] = "headless";
        env["QUAVEN_GAME_DIR"] = game;
        env["XDG_RUNTIME_DIR"] = runtime;
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const std::string s = *e;
            if (!env.count(s.substr(0, s.find('=')))) envStrings.push_back(s);
        }
        for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string binary = QUAVEN_BINARY;
        char* argv[] = {binary.data(), nullptr};
        const std::string errFile = base + "/engine.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return -3;
        const int status = WaitForExit(pid, 120);
        std::ifstream in(errFile);
        std::stringstream text;
        text << in.rdbuf();
        *err = text.str();
        return status;
    }
};

// FIFOs named like packs (an ordinary one and update packs, in the game folder and in "pac")
// and like the two settings files: the game starts and runs its frames as if they were absent.
TEST_F(SpecialFileProcess, FifosNamedLikePacksOrSettingsAreNotWaitedOn) {
    AddGame("SYSTEM_START:\nloop\nwait frames=1\nendloop\n");
    for (const char* name : {"zz.qpf", "update1.qpf", "pac/update2.qpf", "pac/more.qpf", "qvcfg.dat", "qvsfs.dat"})
        MakeFifo(game + "/" + name);
    std::string err;
    EXPECT_EQ(Run({{"QUAVEN_MAX_FRAMES", "5"}}, &err), 0) << err;
    EXPECT_EQ(err.find("901040"), std::string::npos) << err;
    EXPECT_EQ(err.find("104120"), std::string::npos) << err;
}

// A FIFO where SAVE writes or LOAD reads a save file: the command fails at once with its code.
TEST_F(SpecialFileProcess, AFifoInPlaceOfASaveFileIsAnErrorAtOnce) {
    struct Case {
        const char* what;
        const char* command;
        const char* code;
    } cases[] = {
        {"SAVE", "save file=\"slot\", dno=1, var=a[0]", "102140"},
        {"LOAD", "load file=\"slot\", dno=1, var=a[0]", "102100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game);
        fs::create_directories(game);
        AddGame(std::string("var int a[2]\nSYSTEM_START:\na[0] = 1\n") + c.command + "\nend\n");
        MakeFifo(game + "/save/slot.sd");
        std::string err;
        EXPECT_EQ(Run({}, &err), 1) << err;  // the report is fatal: the run ends with status 1
        EXPECT_NE(err.find(std::string(c.code) + " "), std::string::npos) << err;
        struct stat st {};
        ASSERT_EQ(::lstat((game + "/save/slot.sd").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left where it was, not replaced by a save file
    }
}

// ---- Names whatever their case, and links out of the save folder ----------------------------

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the records (index n - 1 for data number n) into a new save file at path with the
// engine's own writer.
void WriteSaveFileOf(const std::string& path, const std::vector<uint8_t> (&records)[SAVE_DATA_NUMBER_COUNT]) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(WriteSaveFile(path, records).code, SAVE_OK);
}

// A save file whose data number 1 holds the integer value, written by the engine's own writer.
void WriteSaveWithValue(const std::string& path, int64_t value) {
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {}, 1000);
    v.ints[0] = value;
    std::vector<uint8_t> records[SAVE_DATA_NUMBER_COUNT];
    ASSERT_EQ(AppendVariableRecord(records[0], v.Source(), false, 0), SAVE_OK);
    WriteSaveFileOf(path, records);
}

// The integer data number n of the save file at path holds; -1 when it holds none.
int64_t SavedValue(const std::string& path, int n) {
    SaveEntry entry;
    if (ReadSaveEntryFromBytes(FileBytes(path), n, &entry) != SAVE_OK) return -1;
    std::vector<uint8_t> body;
    EXPECT_EQ(UncompressSaveData(entry.stored, entry.header.unpackedSize, &body), SAVE_OK);
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {});
    SaveVariableBody parsed;
    EXPECT_EQ(CheckVariableBody(body, v.Target(), false, &parsed), SAVE_OK);
    ApplyVariableBody(parsed, v.Target(), false, 0, v.Sink());
    return v.ints[0];
}

// The names in a folder (links as themselves).
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// A game that loads data number 1 of the save file the script calls name, adds one and saves
// the sum as data number 2 of the same file.
std::string LoadAndSaveBack(const std::string& name) {
    return "var int a[2]\nSYSTEM_START:\nload file=\"" + name + "\", dno=1, var=a[0]\na[1] = a[0] + 1\nsave file=\"" +
           name + "\", dno=2, var=a[1]\nend\n";
}

// Save folders and files shipped in capitals, mixed case or with Japanese names: LOAD reads the
// shipped file and SAVE writes into it, in its own folder, with no second lower-cased folder.
TEST_F(SpecialFileProcess, SavesShippedInAnyCaseAreReadAndWrittenWhereTheyAre) {
    struct Case {
        const char* folder;    // the save folder as shipped
        const char* file;      // the save file as shipped (UTF-8)
        const char* script;    // the name the script gives (Shift-JIS)
    } cases[] = {
        {"SAVE", "SLOT.SD", "slot"},
        {"Save", "Slot.sd", "Slot"},
        {"sAvE", "slot.SD", "SLOT.SD"},
        // セーブ１ ("save 1", a full-width digit), its ending in capitals.
        {"SAVE", "\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96\xef\xbc\x91.SD", "\x83\x5a\x81\x5b\x83\x75\x82\x50"},
        // Ｓｌｏｔ in full-width letters, named by the script in full-width small letters.
        {"save", "\xef\xbc\xb3\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x94.sd", "\x82\x93\x82\x8c\x82\x8f\x82\x94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(game);
        fs::create_directories(game);
        const std::string shipped = game + "/" + c.folder + "/" + c.file;
        WriteSaveWithValue(shipped, 41);
        AddGame(LoadAndSaveBack(c.script));
        std::string err;
        EXPECT_EQ(Run({}, &err), 0) << err;
        EXPECT_EQ(err.find("1021"), std::string::npos) << err;
        EXPECT_EQ(Names(game), (std::set<std::string>{c.folder, "data.qpf"}));
        EXPECT_EQ(Names(game + "/" + c.folder), (std::set<std::string>{c.file}));
        EXPECT_EQ(SavedValue(shipped, 1), 41);
        EXPECT_EQ(SavedValue(shipped, 2), 42);
    }
}

// With the save folder in the user's data folder (whose suffix has capitals), a script that
// makes folders and copies files below the folder system variable 98 names, in its own
// lower-cased copy of that name, and SAVE meet in one folder: the one the engine spells, or the
// one already there in another case.
TEST_F(SpecialFileProcess, TheUsersSaveFolderIsOneFolderForSavesAndFileCommands) {
    struct Case {
        const char* what;
        const char* existing;  // the save folder already there below the data folder, or ""
        const char* expected;  // where everything lands
        const char* settings;  // the settings file that picks the data folder, as shipped
    } cases[] = {
        {"none yet", "", "MySoftware_SaveData/MyGame/save", "qvsfs.dat"},
        {"another case", "mysoftware_savedata/MYGAME/Save", "mysoftware_savedata/MYGAME/Save", "QVSFS.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game);
        fs::create_directories(game);
        const std::string data = base + "/data";
        fs::remove_all(data);
        fs::create_directories(data);
        if (*c.existing) fs::create_directories(data + "/" + c.existing);
        int32_t values[32] = {};
        values[21] = 1;
        std::ofstream(game + "/" + c.settings, std::ios::binary).write(reinterpret_cast<const char*>(values), sizeof values);
        AddGame("var int a[2]\nsys str sf 98\nSYSTEM_START:\na[0] = 7\n"
                "fileop folder=sf + \"Extra\\\\Deeper\", mkdir=1\n"
                "save file=\"Slot\", dno=1, var=a[0]\n"
                "fileop file=sf + \"SLOT.SD\", dest=sf + \"Copy.sd\", copy=1\nend\n");
        std::string err;
        EXPECT_EQ(Run({{"XDG_DATA_HOME", data}}, &err), 0) << err;
        EXPECT_EQ(Names(data).size(), 1u);
        const std::string folder = data + "/" + c.expected;
        EXPECT_EQ(Names(folder), (std::set<std::string>{"extra", "slot.sd", "copy.sd"}));
        EXPECT_TRUE(fs::is_directory(folder + "/extra/deeper"));
        EXPECT_EQ(SavedValue(folder + "/slot.sd", 1), 7);
        EXPECT_EQ(SavedValue(folder + "/copy.sd", 1), 7);
    }
}

// Links that lead a save out of the game folder are refused with 102180 and touch nothing
// outside; a link that stays inside is followed.
TEST_F(SpecialFileProcess, SavesThatLinksLeadOutOfTheGameFolderAreRefused) {
    struct Case {
        const char* what;
        const char* command;
        bool folderLink;       // the save folder is a link to a folder outside
        bool fileLink;         // save/slot.sd is a link to a save file outside
        const char* code;      // "" when the command works
    } cases[] = {
        {"SAVE into a linked folder", "save file=\"slot\", dno=1, var=a[0]", true, false, "102180"},
        {"LOAD from a linked folder", "load file=\"slot\", dno=1, var=a[0]", true, false, "102180"},
        {"LOAD of a linked file", "load file=\"slot\", dno=1, var=a[0]", false, true, "102180"},
        {"SAVE into a linked file", "save file=\"slot\", dno=2, var=a[0]", false, true, "102180"},
        {"LOAD of a link inside", "load file=\"inside\", dno=1, var=a[0]\nsave file=\"back\", dno=1, var=a[0]", false,
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game);
        fs::create_directories(game);
        const std::string outside = base + "/outside";
        fs::remove_all(outside);
        WriteSaveWithValue(outside + "/slot.sd", 99);
        ::chmod((outside + "/slot.sd").c_str(), 0600);
        const std::vector<uint8_t> before = FileBytes(outside + "/slot.sd");
        if (c.folderLink) fs::create_directory_symlink(outside, game + "/save");
        if (c.fileLink) {
            fs::create_directories(game + "/save");
            fs::create_symlink(outside + "/slot.sd", game + "/save/slot.sd");
        }
        if (!c.folderLink && !c.fileLink) {
            WriteSaveWithValue(game + "/save/real.sd", 5);
            fs::create_symlink("real.sd", game + "/save/inside.sd");
        }
        AddGame(std::string("var int a[2]\nSYSTEM_START:\na[0] = 1\n") + c.command + "\nend\n");
        std::string err;
        const int status = Run({}, &err);
        if (*c.code) {
            EXPECT_EQ(status, 1) << err;
            EXPECT_NE(err.find(std::string(c.code) + " "), std::string::npos) << err;
        } else {
            EXPECT_EQ(status, 0) << err;
            EXPECT_EQ(SavedValue(game + "/save/back.sd", 1), 5);
        }
        EXPECT_EQ(Names(outside), (std::set<std::string>{"slot.sd"}));
        EXPECT_EQ(FileBytes(outside + "/slot.sd"), before);
        if (c.fileLink) {
            EXPECT_TRUE(fs::is_symlink(game + "/save/slot.sd"));
        }
    }
}

// ---- Damaged save files and packs ---------------------------------------------------------------

// The whole integer array data number n of the save file at path holds (size elements); empty
// when it holds none.
std::vector<int64_t> SavedArray(const std::string& path, int n, int32_t size) {
    SaveEntry entry;
    if (ReadSaveEntryFromBytes(FileBytes(path), n, &entry) != SAVE_OK) return {};
    std::vector<uint8_t> body;
    EXPECT_EQ(UncompressSaveData(entry.stored, entry.header.unpackedSize, &body), SAVE_OK);
    PlainVariable v = PlainVariable::Make(SAVE_TYPE_INT, {size});
    v.Clear();
    SaveVariableBody parsed;
    EXPECT_EQ(CheckVariableBody(body, v.Target(), true, &parsed), SAVE_OK);
    ApplyVariableBody(parsed, v.Target(), true, 0, v.Sink());
    return v.ints;
}

// Each damage a save entry can suffer, loaded by a running game: the load ends with 901200 on
// standard error and in the player's box, the game runs on to its end (status 0), the variables
// keep their values (the game saves them into another file after the failed load, and the test
// reads that file), and the damaged file is left byte for byte. A sound file, loaded the same
// way, changes the variables: the read-back sees a load that happened.
TEST_F(SpecialFileProcess, ADamagedSaveEndsTheLoadNotTheGame) {
    const std::string declarations = "var int a[3]\nvar int b[3]\nSYSTEM_START:\n";
    // The game writes the file: a as data number 1, the group of a and b as 2, b as 3.
    AddGame(declarations +
            "a[0] = 10\na[1] = 11\na[2] = 12\nb[0] = 20\nb[1] = 21\nb[2] = 22\n"
            "save dno=1, var=ref(a)\nsave dno=2, int1=1\nsave file=\"slot\", dno=3, var=ref(b)\nend\n");
    std::string err;
    ASSERT_EQ(Run({}, &err), 0) << err;
    const std::string slot = game + "/save/slot.sd";
    const std::vector<uint8_t> good = FileBytes(slot);
    ASSERT_GT(good.size(), 4112u);
    auto entryAt = [&](int n) { return GetU32LE(good.data() + 12 + 4 * n); };
    auto storedAt = [&](int n) { return entryAt(n) + 4 + 12; };           // the record's stored bytes
    auto storedSize = [&](int n) { return GetU32LE(good.data() + entryAt(n) + 4 + 4); };
    SaveEntry group;
    ASSERT_EQ(ReadSaveEntryFromBytes(good, 2, &group), SAVE_OK);
    std::vector<SaveGroupMember> members;
    ASSERT_EQ(SplitGroupRecord(group.stored, &members), SAVE_OK);
    ASSERT_EQ(members.size(), 2u);  // a, then b
    const uint32_t second = storedAt(2) + 12 + uint32_t(members[0].stored.size()) + 12;  // b's stream in the group

    std::vector<uint8_t> stream = good, checksum = good, groupSecond = good, offset = good, longer = good;
    stream[storedAt(1) + storedSize(1) / 2] ^= 0x5A;
    checksum[storedAt(1) + storedSize(1) - 1] ^= 0x01;  // the stream's last byte is its checksum's
    groupSecond[second + members[1].stored.size() / 2] ^= 0x5A;
    PutU32LE(offset.data() + 12 + 4 * 3, uint32_t(good.size() + 100));
    PutU32LE(longer.data() + entryAt(3) + 4 + 4, storedSize(3) + 1);
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        const char* load;
        bool damaged;
    } const cases[] = {
        {"a stream that does not inflate", stream, "load file=\"slot\", dno=1, var=ref(a)", true},
        {"a wrong checksum", checksum, "load file=\"slot\", dno=1, var=ref(a)", true},
        {"a group whose second variable is damaged", groupSecond, "load file=\"slot\", dno=2", true},
        {"an offset past the end", offset, "load file=\"slot\", dno=3, var=ref(b)", true},
        {"a record longer than the file", longer, "load file=\"slot\", dno=3, var=ref(b)", true},
        {"a sound file", good, "load file=\"slot\", dno=2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game);
        fs::create_directories(game + "/save");
        std::ofstream(slot, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                    std::streamsize(c.bytes.size()));
        AddGame(declarations +
                "a[0] = 1\na[1] = 2\na[2] = 3\nb[0] = 4\nb[1] = 5\nb[2] = 6\n" + c.load +
                "\nsave dno=1, var=ref(a)\nsave file=\"after\", dno=2, var=ref(b)\nend\n");
        EXPECT_EQ(Run({}, &err), 0) << err;
        EXPECT_EQ(FileBytes(slot), c.bytes);
        const std::vector<int64_t> a = SavedArray(game + "/save/after.sd", 1, 3);
        const std::vector<int64_t> b = SavedArray(game + "/save/after.sd", 2, 3);
        if (c.damaged) {
            EXPECT_NE(err.find("901200 "), std::string::npos) << err;
            // The player's box names the file and the data number, with the code.
            EXPECT_NE(err.find("quaven-headless: box [] ※不正セーブファイルの可能性※"), std::string::npos) << err;
            EXPECT_NE(err.find("slot.sd]"), std::string::npos) << err;
            EXPECT_NE(err.find("(エラー 901200)"), std::string::npos) << err;
            EXPECT_EQ(a, (std::vector<int64_t>{1, 2, 3}));
            EXPECT_EQ(b, (std::vector<int64_t>{4, 5, 6}));
        } else {
            EXPECT_EQ(err.find("901200"), std::string::npos) << err;
            EXPECT_EQ(a, (std::vector<int64_t>{10, 11, 12}));
            EXPECT_EQ(b, (std::vector<int64_t>{20, 21, 22}));
        }
    }
}

// A save made by an older version of the game, loaded by a later one: the group record names a
// variable the later game no longer declares (it was dropped, its number lies past the later
// game's variable table, or its declaration is now a command that has not run). The load
// restores the members before that one, ends there without a report, and the game runs on to
// its end (status 0); the test reads back what the script saved after the load.
TEST_F(SpecialFileProcess, AnOlderGamesGroupSaveLoadsUpToAVariableNoLongerDeclared) {
    const std::string older = "var int a[3]\nvar int mid[2]\nvar int c[3]\n";
    AddGame(older + "SYSTEM_START:\na[0] = 10\na[1] = 11\na[2] = 12\nmid[0] = 20\nmid[1] = 21\n"
                    "c[0] = 30\nc[1] = 31\nc[2] = 32\nsave file=\"slot\", dno=1, int1=1\nend\n");
    std::string err;
    ASSERT_EQ(Run({}, &err), 0) << err;
    const std::string slot = game + "/save/slot.sd";
    const std::vector<uint8_t> saved = FileBytes(slot);
    SaveEntry group;
    ASSERT_EQ(ReadSaveEntryFromBytes(saved, 1, &group), SAVE_OK);
    std::vector<SaveGroupMember> members;
    ASSERT_EQ(SplitGroupRecord(group.stored, &members), SAVE_OK);
    ASSERT_EQ(members.size(), 3u);  // a, mid, c
    // The same group with mid's member numbered past any variable table, by the engine's writer.
    PlainVariable a = PlainVariable::Make(SAVE_TYPE_INT, {3}, members[0].header.variable);
    a.ints = {10, 11, 12};
    PlainVariable far = PlainVariable::Make(SAVE_TYPE_INT, {2}, 65535);
    PlainVariable c = PlainVariable::Make(SAVE_TYPE_INT, {3}, members[2].header.variable);
    c.ints = {30, 31, 32};
    std::vector<uint8_t> records[SAVE_DATA_NUMBER_COUNT];
    ASSERT_EQ(AppendGroupRecord(records[0], std::vector<SaveVariableSource>{a.Source(), far.Source(), c.Source()}),
              SAVE_OK);

    struct Case {
        const char* what;
        std::string declarations;  // the later game's
        bool crafted;              // the save holds the group with a member past the table
        std::vector<int64_t> a, c; // what the later game reads back (empty: it has no c)
    } const cases[] = {
        {"the last variable dropped", "var int a[3]\nvar int mid[2]\n", false, {10, 11, 12}, {}},
        {"the middle variable declared by a command that has not run",
         "var int a[3]\nLATER:\ndimint mid[2]\nend\nvar int c[3]\n", false, {10, 11, 12}, {4, 5, 6}},
        {"a member numbered past the variable table", older, true, {10, 11, 12}, {4, 5, 6}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        fs::remove_all(game);
        fs::create_directories(game + "/save");
        if (cs.crafted) WriteSaveFileOf(slot, records);
        else std::ofstream(slot, std::ios::binary).write(reinterpret_cast<const char*>(saved.data()), std::streamsize(saved.size()));
        const bool hasC = !cs.c.empty();
        AddGame(cs.declarations + "SYSTEM_START:\na[0] = 1\na[1] = 2\na[2] = 3\n" +
                (hasC ? "c[0] = 4\nc[1] = 5\nc[2] = 6\n" : "") + "load file=\"slot\", dno=1\nsave dno=1, var=ref(a)\n" +
                (hasC ? "save dno=2, var=ref(c)\n" : "") + "save file=\"after\", dno=3, var=a[0]\nend\n");
        EXPECT_EQ(Run({}, &err), 0) << err;
        EXPECT_EQ(err.find("1080"), std::string::npos) << err;
        EXPECT_EQ(err.find("box"), std::string::npos) << err;
        EXPECT_EQ(SavedArray(game + "/save/after.sd", 1, 3), cs.a);
        if (hasC) {
            EXPECT_EQ(SavedArray(game + "/save/after.sd", 2, 3), cs.c);
        }
        EXPECT_EQ(SavedValue(game + "/save/after.sd", 3), cs.a[0]);  // the game went on to its last save
    }
}

// The empty save name is the save folder's file ".sd": SAVE writes it and LOAD reads it back.
TEST_F(SpecialFileProcess, TheEmptySaveNameIsTheSaveFoldersDotSd) {
    AddGame("var int a[2]\nvar int b[2]\nSYSTEM_START:\na[0] = 41\nsave file=\"\", dno=1, var=a[0]\n"
            "load file=\"\", dno=1, var=b[1]\nb[1] = b[1] + 1\nsave file=\"after\", dno=1, var=ref(b)\nend\n");
    std::string err;
    EXPECT_EQ(Run({}, &err), 0) << err;
    EXPECT_EQ(Names(game + "/save"), (std::set<std::string>{".sd", "after.sd"}));
    EXPECT_EQ(SavedValue(game + "/save/.sd", 1), 41);
    EXPECT_EQ(SavedArray(game + "/save/after.sd", 1, 2), (std::vector<int64_t>{0, 42}));
}

// A pack made by the packer whose directory is then cut by one byte: its last entry runs past
// the directory. The start stops with the survey's code and text and the pack's path (status 1).
TEST_F(SpecialFileProcess, APackDirectoryOverrunStopsTheStartWithItsCode) {
    AddGame("SYSTEM_START:\nloop\nwait frames=1\nendloop\n");
    std::vector<uint8_t> pack = FileBytes(game + "/data.qpf");
    ASSERT_GT(pack.size(), 32u);
    PutU32LE(pack.data() + 12, GetU32LE(pack.data() + 12) - 1);
    std::ofstream(game + "/data.qpf", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(pack.data()), std::streamsize(pack.size()));
    std::string err;
    EXPECT_EQ(Run({{"QUAVEN_MAX_FRAMES", "5"}}, &err), 1) << err;
    EXPECT_NE(err.find("901190 パックファイルの調査に失敗しました。  [" + game + "/data.qpf]"), std::string::npos) << err;
    EXPECT_EQ(err.find("104120"), std::string::npos) << err;
}

}  // namespace
