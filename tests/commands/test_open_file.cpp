// Opening a game file with its program: the desktop's default application for the file's type
// (a desktop entry of the test's own, chosen in a mimeapps.list of its own) is started with its
// Exec line expanded and the script's parameters after it; the waiting form waits for that
// program; the program query answers its path; an executable file is its own program. Field
// codes inside quoted Exec arguments stay as written, so a file name is never shell text; web and
// mail addresses reach the system's opener (a stub first on PATH) as the script wrote them.
#include "tests/test_commands_fixture.h"

#include <sys/stat.h>

#include <fstream>

#include "tests/test_wait.h"

#include "platform/desktop_apps.h"
#include "platform/process.h"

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
