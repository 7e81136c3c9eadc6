// The assembler's project settings: what the engine refuses when it loads a project is refused
// when assembling, with the reason, and the limits themselves are accepted; a key the project
// line does not know, or a value its key does not take, stops the qvasm program with the file
// and line, and nothing is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error_report.h"
#include "platform/text_codec.h"
#include "script/project_files.h"
#include "tools/qvasm/assembler.h"
#include "tools/qvasm/engine_error_texts.h"
#include "tests/test_xvfb_util.h"

namespace {

TEST(QvasmProject, RefusesWhatTheEngineRefusesAndAcceptsTheLimits) {
    const std::string body = "\nSYSTEM_START:\n  end\n";
    struct Case {
        const char* settings;
        bool accepted;
    } cases[] = {
        {"project width=64, height=480", false},
        {"project width=127, height=600", false},
        {"project width=800, height=15", false},
        {"project width=8193, height=600", false},
        {"project width=800, height=8193", false},
        {"project width=0, height=600", false},
        {"project width=640, height=480, framethread=2", false},
        {"project width=640, height=480, framethread=-1", false},
        {"project width=128, height=16", true},
        {"project width=8192, height=8192", true},
        {"project width=0, height=0", true},  // the desktop's size
        {"project width=640, height=480, framethread=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        AssembledProject project;
        std::string error;
        EXPECT_EQ(AssembleProject(std::string(c.settings) + body, &project, &error), c.accepted) << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("901020"), std::string::npos) << error;
        }
    }
    AssembledProject project;
    std::string error;
    EXPECT_TRUE(AssembleProject("project title=\"" + std::string(128, 'a') + "\"" + body, &project, &error)) << error;
    EXPECT_FALSE(AssembleProject("project title=\"" + std::string(129, 'a') + "\"" + body, &project, &error));
    EXPECT_NE(error.find("901000"), std::string::npos) << error;
}

TEST(QvasmProject, ErrorTableHoldsTheEngineTextsAfterTheGamesOwn) {
    AssembledProject project;
    std::string error;
    ASSERT_TRUE(AssembleProject("error 108180 \"mine %s\"\nSYSTEM_START:\n  end\n", &project, &error)) << error;
    ASSERT_EQ(ParseErrorTexts(project.files.at("qvbin/qve.qbn")), 0);
    // The game's own text wins; the engine's texts fill the rest, formatted with the engine's
    // arguments, and no code is written twice.
    EXPECT_EQ(Cp932ToUtf8(LookupErrorText(108180)), "mine %s");
    char text[ERROR_REPORT_SIZE];
    const ErrorArg args[] = {ErrorArg("LAYER"), ErrorArg("w"), ErrorArg(9000), ErrorArg(1), ErrorArg(8192)};
    FormatErrorText(text, sizeof text, LookupErrorText(101000), args, 5);
    EXPECT_EQ(Cp932ToUtf8(text), "[LAYER]\n引数[w]の値 9000 は 1 から 8192 までで指定してください。");
    EXPECT_EQ(Cp932ToUtf8(LookupErrorText(901050)).find("[内部エラー]\n\nエラー文字列の指定ミス"), std::string::npos);
    std::set<int32_t> codes;
    for (const ErrorTextEntry& e : g_errorState.errorTextTable) EXPECT_TRUE(codes.insert(e.code).second) << e.code;
    EXPECT_EQ(codes.size(), EngineErrorTexts().size());
    // Codes with the engine's built-in texts are left to the engine.
    EXPECT_EQ(codes.count(104060), 0u);
    EXPECT_EQ(codes.count(100010), 0u);
    g_errorState.errorTextTable.clear();
}

TEST(QvasmProject, TheProgramRefusesAnUnknownKeyOrABadValueByFileAndLine) {
    namespace fs = std::filesystem;
    const std::string base = std::string(QUAVEN_TEST_TMP) + "/qvasm-keys-" + std::to_string(getpid());
    fs::remove_all(base);
    fs::create_directories(base);
    struct Case {
        const char* keys;
        const char* said;  // what the message must name
    } cases[] = {
        {"windowstyl=1", "unknown project key \"windowstyl\""},
        {"Title=\"x\"", "unknown project key \"Title\""},
        {"windowstyle=3", "windowstyle takes 0, 1 or 2, not \"3\""},
        {"windowstyle=-1", "windowstyle takes 0, 1 or 2"},
        {"resizable=yes", "resizable takes 0 or 1, not \"yes\""},
        {"resizable=", "resizable takes 0 or 1"},
        {"soundmode=3", "soundmode takes 0, 1 or 2"},
        {"soundmode=1.5", "soundmode takes 0, 1 or 2"},
        {"visible=2", "visible takes 0 or 1"},
        {"debug=1x", "debug takes 0 or 1"},
        {"framethread=2", "901020"},
        {"width=64", "901020"},
        {"width=9000", "901020"},
        {"soundmode=4294967297", "soundmode takes 0, 1 or 2"},  // not read as 1 in 32 bits
        {"title=Tale", "title takes a text in quotes"},
        {"imageext=\"png,tga\"", "imageext names the extension \"tga\""},
        {"imageext=\"png,PNG\"", "imageext names png twice"},
        {"soundext=\"ogg,mp3\"", "soundext names the extension \"mp3\""},
        {"soundext=jpg", "soundext names the extension \"jpg\""},
        {"windowstyle", "project settings read name=value"},
    };
    // The program's exit status (-1 when a signal ended it), its standard error into err.
    auto qvasm = [](const std::string& source, const std::string& out, const std::string& err) {
        std::string command = QUAVEN_QVASM;
        for (const std::string* arg : {&source, &out}) command.append(" '").append(*arg).append("'");
        command.append(" 2>'").append(err).append("'");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string source = base + "/game.qvs", out = base + "/out", err = base + "/err.txt";
        fs::remove_all(out);
        std::ofstream(source) << "; a game\n\nproject width=640, height=480, " << c.keys << "\nSYSTEM_START:\nend\n";
        EXPECT_EQ(qvasm(source, out, err), 1);
        const std::string said = ReadText(err);
        EXPECT_EQ(said.rfind("qvasm: " + source + ":3: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(out + "/qvbin/qvcfg.qbn"));
    }
    // The same line with good values compiles.
    std::ofstream(base + "/good.qvs") << "project width=640, height=480, windowstyle=2, resizable=1, soundmode=0, "
                                         "imageext=\"bmp,png\", soundext=wav, title=\"ok\"\nSYSTEM_START:\nend\n";
    EXPECT_EQ(qvasm(base + "/good.qvs", base + "/out", base + "/err.txt"), 0) << ReadText(base + "/err.txt");
    EXPECT_TRUE(fs::exists(base + "/out/qvbin/qvcfg.qbn"));
    fs::remove_all(base);
}

// Developer mode compiles the game's files in one go; a bad key there is named by file and line.
TEST(QvasmProject, DeveloperModeNamesTheFileOfABadKey) {
    AssembledProject project;
    std::string error;
    EXPECT_FALSE(AssembleSourceFiles({{"a.qvs", "SYSTEM_START:\nend\n", ""},
                                      {"b.qvs", "\nproject soundmode=9\n", ""}},
                                     &project, &error));
    EXPECT_EQ(error, "b.qvs:2: soundmode takes 0, 1 or 2, not \"9\"");
}

}  // namespace
