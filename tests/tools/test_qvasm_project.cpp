// The assembler's project settings: what the engine refuses when it loads a project is refused
// when assembling, with the reason, and the limits themselves are accepted.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/error_report.h"
#include "platform/text_codec.h"
#include "script/project_files.h"
#include "tools/qvasm/assembler.h"
#include "tools/qvasm/engine_error_texts.h"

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

}  // namespace
