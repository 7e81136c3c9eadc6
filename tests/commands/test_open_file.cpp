// Opening a game file with its program: the desktop's default application for the file's type
// (a desktop entry of the test's own, chosen in a mimeapps.list of its own) is started with its
// Exec line expanded and the script's parameters after it; the waiting form waits for that
// program; the program query answers its path; an executable file is its own program. Field
// codes inside quoted Exec arguments stay as written, so a file name is never shell text; web and
// mail addresses reach the system's opener (a stub first on PATH) as the script wrote them.
// Through the binary: a termination signal ends the wait for the opened program and the wait for
// the desktop's answer, and after it nothing is opened.
#include "tests/test_text_file.h"
#include "tests/test_commands_fixture.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/test_game_pack.h"
#include "tests/test_process_folders.h"
#include "tests/test_wait.h"

#include "platform/desktop_apps.h"
#include "platform/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct OpenFileTest : CommandTest {
    std::string home, viewer, argsFile;

    void SetUp() override {
        CommandTest::SetUp();
        home = runtime + "/desktop";
        fs::create_directories(home + "/data/applications");
        fs::create_directories(home + "/config");
        fs::create_directories(home + "/dirs");
        argsFile = home + "/args.txt";
        viewer = home + "/viewer.sh";
        // The viewer writes each argument on a line of its own.
        std::ofstream(viewer) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argsFile << "'\n";
        chmod(viewer.c_str(), 0755);
        std::ofstream(home + "/data/applications/quaven-test-viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" << viewer
            << " --flag %c \"quoted %f\" %f\n[Desktop Action other]\nExec=/bin/false %f\n";
        std::ofstream(home + "/config/mimeapps.list") << "[Default Applications]\ntext/plain=quaven-test-viewer.desktop\n";
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            unsetenv(name);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (home + "/dirs").c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) unsetenv(name);
        CommandTest::TearDown();
    }
    std::vector<std::string> Arguments() {
        std::ifstream in(argsFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string Run(const std::string& source, const std::string& file, const std::string& bytes) {
        if (!p.Build(source)) return "build failed: " + p.error;
        std::ofstream(fs::path(p.folder) / file, std::ios::binary) << bytes;
        return ReportedCodes([&] { p.Run(20); });
    }
};

TEST_F(OpenFileTest, TheDefaultApplicationGetsTheFileAndTheParameters) {
    ASSERT_TRUE(PlatformFindProgram("xdg-mime").size()) << "xdg-mime (scripts/deps.sh) must be installed";
    EXPECT_EQ(Run("SYSTEM_START:\n  fileop file=\"Notes.txt\", openwait=1, params=\"-a  b\"\n  end\n",
                  "notes.txt", "plain words\n"),
              "");
    // The waiting form returned only once the viewer had written its arguments.
    const std::vector<std::string> args = Arguments();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "--flag");
    EXPECT_EQ(args[1], "Test Viewer");
    EXPECT_EQ(args[2], "quoted %f");  // a code inside quotes is text
    EXPECT_EQ(fs::path(args[3]).filename(), "notes.txt");
    EXPECT_TRUE(fs::exists(args[3]));
    EXPECT_EQ(args[4], "-a");
    EXPECT_EQ(args[5], "b");
}

TEST_F(OpenFileTest, TheProgramQueryAnswersTheApplicationsPath) {
    EXPECT_EQ(Run("var str s = \"keep\"\nSYSTEM_START:\n  filequery data=\"notes.txt\", program=1, var=s\n  end\n",
                  "notes.txt", "plain words\n"),
              "");
    EXPECT_EQ(p.Str("s"), viewer);
}

TEST_F(OpenFileTest, AnExecutableFileIsItsOwnProgram) {
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  fileop file=\"tool.sh\", openwait=1, params=\"one two\"\n  end\n")) << p.error;
    const std::string tool = (fs::path(p.folder) / "tool.sh").string();
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argsFile << "'\n";
    chmod(tool.c_str(), 0755);
    EXPECT_EQ(ReportedCodes([&] { p.Run(20); }), "");
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"one", "two"}));
}

// A desktop entry whose Exec runs a shell with the file code inside its quoted command: the
// code stays as written and the file's name reaches the shell only as its $0, never as text it
// runs, however the name is made.
TEST_F(OpenFileTest, AFileNameNeverBecomesShellText) {
    std::ofstream(home + "/data/applications/quaven-test-shell.desktop")
        << "[Desktop Entry]\nType=Application\nName=Shell\nExec=sh -c \"echo %f > '" << argsFile
        << "'; echo \\\\\"\\\\$0\\\\\" >> '" << argsFile << "'\"\n";
    std::ofstream(home + "/config/mimeapps.list") << "[Default Applications]\ntext/plain=quaven-test-shell.desktop\n";
    const std::string name = "x$(touch${IFS}PWNED).txt";
    fs::remove("PWNED");  // a run of an engine without this guard would have left it
    EXPECT_EQ(Run("SYSTEM_START:\n  fileop file=\"" + name + "\", openwait=1\n  end\n", name, "plain words\n"), "");
    const std::vector<std::string> args = Arguments();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "%f");
    EXPECT_EQ(fs::path(args[1]).filename(), name);
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists(fs::path(p.folder) / "PWNED"));
    EXPECT_FALSE(fs::exists(fs::path(runtime) / "PWNED"));
}

// A file reached through a link that leads out of the game folder is not opened.
TEST_F(OpenFileTest, AFileBehindALinkOutOfTheGameFolderIsNotOpened) {
    const fs::path outside = fs::path(runtime) / "outside.txt";
    std::ofstream(outside) << "not the game's\n";
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  fileop file=\"notes.txt\", openwait=1\n  end\n")) << p.error;
    fs::create_symlink(outside, fs::path(p.folder) / "notes.txt");
    EXPECT_EQ(ReportedCodes([&] { p.Run(20); }), "");
    EXPECT_FALSE(fs::exists(argsFile));
}

// Web and mail addresses go to the system's opener as the script wrote them, one argument.
TEST_F(OpenFileTest, AddressesReachTheSystemsOpener) {
    const std::string bin = runtime + "/bin", savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(bin);
    const std::string opened = runtime + "/opened.txt";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened << ".part'\nmv '" << opened
                                     << ".part' '" << opened << "'\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    struct RestorePath {
        std::string path;
        ~RestorePath() { setenv("PATH", path.c_str(), 1); }
    } restore{savedPath};
    for (const std::string address :
         {"http://example.com/a/b?c=d", "https://example.com/path/x.html", "HTTPS://Example.com/", "mailto:someone@example.com"}) {
        fs::remove(opened);
        ASSERT_TRUE(p.Build("SYSTEM_START:\n  fileop file=\"" + address + "\", open=1\n  end\n")) << p.error;
        EXPECT_EQ(ReportedCodes([&] { p.Run(20); }), "") << address;
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(opened); })) << address;
        std::ifstream in(opened);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{address})) << address;
    }
}

// ---- a termination signal while the waiting form waits, through the engine binary ------------

// The state letter of a process in /proc (R, S, Z...), 0 when there is no such process.
char ProcessState(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The program a game opens and waits for: it names its process id and then runs for two minutes.
// While the test runs it is the test's to collect (the test program adopts the orphans of its
// engine for the test's length), and it is killed on every way out.
struct OpenedProgram {
    pid_t pid = -1;
    ~OpenedProgram() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, WNOHANG);
    }
};

// Programs of a run that must not outlive it. On every way out, those that did and so came to
// the test are killed and collected, so that a failed case leaves nothing for the next one;
// an id that is no child of the test is left alone.
struct ProgramsOfTheRun {
    std::vector<pid_t> ids;
    ~ProgramsOfTheRun() {
        for (pid_t id : ids)
            if (id > 0 && waitpid(id, nullptr, WNOHANG) == 0) {
                kill(id, SIGKILL);
                waitpid(id, nullptr, 0);
            }
    }
};

struct OpenFileProcess : ::testing::TestWithParam<int> {
    std::string base, game, runtime;
    void SetUp() override {
        const ProcessTestFolders f = MakeProcessTestFolders("openwait");
        base = fs::canonical(f.base).string(), game = f.game, runtime = f.runtime;
        // The engine's orphans come to this program, so the test sees the opened program outlive
        // the engine and collects it itself.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        fs::remove_all(base);
    }

    // Starts the engine on the game folder, the leader of a process group of its own (a
    // terminal's signal reaches the whole group), standard error into base/engine.err; extra
    // names environment variables of the run's own.
    pid_t StartEngine(const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env = {
            {"QUAVEN_PLATFORM", "headless"}, {"QUAVEN_GAME_DIR", game}, {"XDG_RUNTIME_DIR", runtime}};
        for (const auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> strings;
        for (char** e = environ; *e; ++e) {
            const std::string text = *e;
            if (!env.count(text.substr(0, text.find('=')))) strings.push_back(text);
        }
        for (auto& [k, v] : env) strings.push_back(k + "=" + v);
        strings.erase(std::remove_if(strings.begin(), strings.end(),
                                     [](const std::string& e) { return e.rfind("QUAVEN_MAX_FRAMES=", 0) == 0; }),
                      strings.end());
        std::vector<char*> envp;
        for (std::string& text : strings) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string binary = QUAVEN_BINARY, err = base + "/engine.err";
        char* argv[] = {binary.data(), nullptr};
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // Only calls that are safe between fork and exec in a threaded program.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(126);
            setpgid(0, 0);
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(120);
            execve(argv[0], argv, envp.data());
            _exit(121);
        }
        return pid;
    }

    // Writes the game for the engine: its script and a shell program of the given text beside it.
    void BuildGame(const std::string& source, const std::string& program, const std::string& text) {
        BuildScript(source);
        if (!HasFatalFailure()) WriteProgram(game + "/" + program, text);
    }
    void BuildScript(const std::string& source) {
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
        ASSERT_TRUE(PackFolder(base + "/project", game + "/data.qpf"));
    }
    static void WriteProgram(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
};

// The first SIGTERM, SIGINT or SIGHUP, sent to the engine's whole process group as a terminal
// sends it, ends the wait for the opened program and the run through its quit path within a
// few seconds, while the program would run for two minutes. The program is the player's: it is
// left running, outside the group, and once the engine has gone it is no process of the
// engine's (it is adopted, here by the test).
TEST_P(OpenFileProcess, ASignalEndsTheWaitForTheOpenedProgramAndLeavesItRunning) {
    const int signal = GetParam();
    const std::string pidFile = base + "/holder.pid";
    BuildGame("project width=320, height=240, title=\"openwait\", visible=1\n"
              "SYSTEM_START:\n"
              "  fileop file=\"holder.sh\", openwait=1\n"
              "  fileop file=\"holder.sh\", dest=\"passed.txt\", copy=1\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
              "holder.sh",
              "#!/bin/sh\necho $$ > '" + pidFile + ".part'\nmv '" + pidFile + ".part' '" + pidFile + "'\nexec sleep 120\n");
    if (HasFatalFailure()) return;

    OpenedProgram opened;
    ChildProcess engine(StartEngine());
    ASSERT_GT(engine.Id(), 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(pidFile) || engine.Ended(); }, 60)) << ReadText(base + "/engine.err");
    opened.pid = std::atoi(ReadText(pidFile).c_str());
    ASSERT_GT(opened.pid, 0);
    ASSERT_FALSE(engine.Ended()) << ReadText(base + "/engine.err");
    // The script waits: it has not gone past the command.
    EXPECT_FALSE(fs::exists(game + "/passed.txt"));

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(-engine.Id(), signal), 0);
    const int status = engine.Wait(60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(status, 0) << ReadText(base + "/engine.err");
    EXPECT_LT(seconds, 10.0) << "the run waited for the opened program after the signal";
    EXPECT_EQ(ReadText(base + "/engine.err").find("box ["), std::string::npos) << ReadText(base + "/engine.err");

    // Still running, and now a child of the test that adopted it: nothing of the engine's.
    const char state = ProcessState(opened.pid);
    EXPECT_TRUE(state != 0 && state != 'Z') << "state " << (state ? state : '-');
    int raw = 0;
    EXPECT_EQ(waitpid(opened.pid, &raw, WNOHANG), 0) << "the opened program ended";
    ASSERT_EQ(kill(opened.pid, SIGKILL), 0);
    EXPECT_EQ(waitpid(opened.pid, &raw, 0), opened.pid);
    opened.pid = -1;
}

// ---- a termination signal while the desktop is asked which program opens a file ------------

// How the stand-in for the desktop's query program (xdg-mime) keeps the engine waiting. Each
// writes the process ids that must not outlive the run into a file once it has started; the
// first is the stand-in itself.
struct HangingQuery {
    const char* name;
    const char* body;  // shell text; $IDS names the file of ids
};

const HangingQuery HANGING_QUERIES[] = {
    // Says nothing and keeps its output open.
    {"silent", "echo $$ > \"$IDS.part\"; mv \"$IDS.part\" \"$IDS\"\nexec sleep 120\n"},
    // Answers both questions, but after the second closes its output and does not end.
    {"answers then stays",
     "case \"$2\" in\n"
     "filetype) echo text/plain ;;\n"
     "*) echo quaven-test-viewer.desktop; exec >&-\n"
     "   echo $$ > \"$IDS.part\"; mv \"$IDS.part\" \"$IDS\"; exec sleep 120 ;;\n"
     "esac\n"},
    // Hangs in a program it runs, as the real one (a shell script) would.
    {"hangs in a program it runs", "sleep 120 &\necho $$ $! > \"$IDS.part\"; mv \"$IDS.part\" \"$IDS\"\nwait\n"},
};

// The three commands that ask the desktop which program opens a file.
struct AskingCommand {
    const char* name;
    const char* line;
};

const AskingCommand ASKING_COMMANDS[] = {
    {"fileop open", "  fileop file=\"notes.txt\", open=1\n"},
    {"fileop openwait", "  fileop file=\"notes.txt\", openwait=1\n"},
    {"filequery program", "  filequery data=\"notes.txt\", program=1, var=s\n"},
};

// The first SIGTERM, SIGINT or SIGHUP, sent to the engine alone while the desktop's query program
// hangs, ends the run through its quit path with status 0 within seconds (the query would
// have held it two minutes): the query program and whatever it started are ended and collected,
// and nothing is opened afterwards, neither the desktop's answer nor the fallback opener. Every
// command meets every way of hanging, each under another signal across the three runs.
TEST_P(OpenFileProcess, ASignalWhileTheDesktopIsAskedEndsTheRunAndOpensNothing) {
    const int signal = GetParam();
    const int shift = signal == SIGTERM ? 0 : signal == SIGINT ? 1 : 2;
    const std::string bin = base + "/bin", apps = base + "/data/applications", ids = base + "/query.ids",
                      opened = base + "/opened.txt";
    fs::create_directories(bin);
    fs::create_directories(apps);
    // The fallback opener and the desktop's answer each write a line once they run.
    WriteProgram(bin + "/xdg-open", "#!/bin/sh\necho xdg-open >> '" + opened + "'\n");
    WriteProgram(bin + "/viewer", "#!/bin/sh\necho viewer >> '" + opened + "'\n");
    std::ofstream(apps + "/quaven-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << bin << "/viewer %f\n";
    const std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const std::map<std::string, std::string> env = {
        {"PATH", path}, {"XDG_DATA_HOME", base + "/data"}, {"XDG_DATA_DIRS", base + "/none"}, {"IDS", ids}};

    for (size_t c = 0; c < std::size(ASKING_COMMANDS); ++c) {
        const AskingCommand& command = ASKING_COMMANDS[c];
        const HangingQuery& query = HANGING_QUERIES[(c + shift) % std::size(HANGING_QUERIES)];
        SCOPED_TRACE(std::string(command.name) + ", the query program " + query.name);
        fs::remove(ids);
        fs::remove(opened);
        BuildScript(std::string("project width=320, height=240, title=\"ask\", visible=1\n"
                                "var str s = \"keep\"\n"
                                "SYSTEM_START:\n") +
                    command.line + "loop\nwait frames=1\nendloop\n");
        WriteProgram(bin + "/xdg-mime", std::string("#!/bin/sh\n") + query.body);
        if (HasFatalFailure()) return;
        std::ofstream(game + "/notes.txt") << "plain words\n";

        // Declared first, so that on a way out the engine is gone before its programs are looked at.
        ProgramsOfTheRun programs;
        std::vector<pid_t>& left = programs.ids;
        ChildProcess engine(StartEngine(env));
        ASSERT_GT(engine.Id(), 0);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ids) || engine.Ended(); }, 60))
            << ReadText(base + "/engine.err");
        ASSERT_FALSE(engine.Ended()) << ReadText(base + "/engine.err");
        {
            std::istringstream in(ReadText(ids));
            for (pid_t id; in >> id;) left.push_back(id);
        }
        ASSERT_FALSE(left.empty());

        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(engine.Id(), signal), 0);
        const int status = engine.Wait(60);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_EQ(status, 0) << ReadText(base + "/engine.err");
        // The stand-ins answer after 120 s at the earliest: a bound far below that tells an answered
        // signal from a wait for the desktop, on a loaded machine and under the thread tool alike.
        EXPECT_LT(seconds, 30.0) << "the run waited for the desktop's answer after the signal";
        EXPECT_EQ(ReadText(base + "/engine.err").find("box ["), std::string::npos) << ReadText(base + "/engine.err");

        // The query program was the engine's child and was collected by it: it is no process at
        // all now, neither running nor a zombie handed on to the test when the engine exited.
        const char state = ProcessState(left[0]);
        EXPECT_EQ(state, 0) << "the query program is left in state " << state;
        // The programs it started ended with it (their orphans came to the test, which collects them).
        for (size_t i = 1; i < left.size(); ++i)
            EXPECT_TRUE(WaitUntil([&] { return ProcessState(left[i]) == 0 || ProcessState(left[i]) == 'Z'; }, 10))
                << "a program the query started still runs";
        // Whatever of the run outlived the engine is the test's now; once each of those has ended
        // and been collected, anything the run opened has written its line.
        EXPECT_TRUE(WaitUntil(
            [] {
                pid_t r;
                while ((r = waitpid(-1, nullptr, WNOHANG)) > 0) {
                }
                return r < 0 && errno == ECHILD;
            },
            10))
            << "a program the run started still runs";
        EXPECT_FALSE(fs::exists(opened)) << ReadText(opened);
    }
}

// The children of a process that have ended and were never collected (zombies).
int ZombieChildren(pid_t parent) {
    int zombies = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadText(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state == 'Z')
            ++zombies;
    }
    return zombies;
}

// Programs a game opens without waiting end when their user closes them, which the run never
// hears of; each is still collected then, so a long run keeps no zombie of the programs it
// opened.
TEST_F(OpenFileProcess, ProgramsOpenedWithoutAWaitLeaveNoZombie) {
    const std::string opened = base + "/opened.txt";
    BuildGame("project width=320, height=240, title=\"open\", visible=1\n"
              "var int n = 0\n"
              "SYSTEM_START:\n"
              "loop\n"
              "  fileop file=\"quick.sh\", open=1\n"
              "  n = n + 1\n"
              "  if n == 5\n"
              "    break\n"
              "  endif\n"
              "  wait frames=1\n"
              "endloop\n"
              "loop\n"
              "wait frames=1\n"
              "endloop\n",
              "quick.sh", "#!/bin/sh\necho opened >> '" + opened + "'\n");
    if (HasFatalFailure()) return;

    ChildProcess engine(StartEngine());
    ASSERT_GT(engine.Id(), 0);
    auto lines = [&] {
        const std::string text = ReadText(opened);
        return std::count(text.begin(), text.end(), '\n');
    };
    ASSERT_TRUE(WaitUntil([&] { return lines() == 5 || engine.Ended(); }, 60)) << ReadText(base + "/engine.err");
    ASSERT_FALSE(engine.Ended()) << ReadText(base + "/engine.err");
    EXPECT_TRUE(WaitUntil([&] { return ZombieChildren(engine.Id()) == 0; }, 60))
        << ZombieChildren(engine.Id()) << " opened programs were never collected";
    ASSERT_EQ(kill(engine.Id(), SIGTERM), 0);
    EXPECT_EQ(engine.Wait(60), 0) << ReadText(base + "/engine.err");
}

INSTANTIATE_TEST_SUITE_P(Signals, OpenFileProcess, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST(DesktopApps, ParametersSplitLikeACommandLine) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  a   b ", {"a", "b"}},
        {"\"with space\" x", {"with space", "x"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"\"\"", {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlatformSplitParameters(c.text), c.words) << c.text;
}

}  // namespace
