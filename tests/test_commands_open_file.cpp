// Opening a game file with its program: the desktop's default application for the file's type
// (a desktop entry of the test's own, chosen in a mimeapps.list of its own) is started with its
// Exec line expanded and the script's parameters after it; the waiting form waits for that
// program; the program query answers its path; an executable file is its own program.
#include "tests/test_commands_fixture.h"

#include <sys/stat.h>

#include <fstream>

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
            << " --flag \"%c\" %f\n[Desktop Action other]\nExec=/bin/false %f\n";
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
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "--flag");
    EXPECT_EQ(args[1], "Test Viewer");
    EXPECT_EQ(fs::path(args[2]).filename(), "notes.txt");
    EXPECT_TRUE(fs::exists(args[2]));
    EXPECT_EQ(args[3], "-a");
    EXPECT_EQ(args[4], "b");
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
