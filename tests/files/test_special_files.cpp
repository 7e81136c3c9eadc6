// Special files where game data or save files are looked for: a FIFO named like a pack, a
// settings file or a save file is never waited on. Each case runs the engine as a child process
// and waits for its end with a deadline, so an engine that waits on one fails the test (and is
// killed) instead of holding the run.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_game_pack.h"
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

}  // namespace
