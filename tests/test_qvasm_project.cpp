// The assembler's project settings: what the engine refuses when it loads a project is refused
// when assembling, with the reason, and the limits themselves are accepted.
#include <gtest/gtest.h>

#include <string>

#include "tools/qvasm/assembler.h"

namespace {

// Each settings line is put in front of the same minimal script and assembled; the outcome is
// compared with the table, and a refusal must also carry the expected error number.
TEST(QvasmProject, RefusesWhatTheEngineRefusesAndAcceptsTheLimits) {
    const std::string body = "\nSYSTEM_START:\n  end\n";
    // The rows sit on both sides of each limit: width 127 and 128, height 15 and 16, 8192 and
    // 8193. Zero is accepted only for both sizes together, so 0 x 600 is refused.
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
    // A title of 128 characters is the longest accepted; one more is refused under a different
    // number from the size and framethread errors.
    EXPECT_TRUE(AssembleProject("project title=\"" + std::string(128, 'a') + "\"" + body, &project, &error)) << error;
    EXPECT_FALSE(AssembleProject("project title=\"" + std::string(129, 'a') + "\"" + body, &project, &error));
    EXPECT_NE(error.find("901000"), std::string::npos) << error;
}

}  // namespace
