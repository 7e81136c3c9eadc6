// The project settings put to work by the engine shell: the loader fills only the record, and
// applying it reaches window 0, the title and style, the extension orders, the sound mode and
// the start-up switches; a failed load applies nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "base/engine_state.h"
#include "core/app_window.h"
#include "engine/project_settings.h"
#include "engine/startup.h"
#include "files/file_location.h"
#include "script/project_files.h"
#include "sound/sound.h"
#include "tests/test_script_harness.h"

namespace {

struct ProjectSettingsApply : ::testing::Test {
    void SetUp() override {
        ResetProjectSettings();
        ASSERT_EQ(CreateAppWindows(), 0);
        ResetAppWindow(g_gameWindows.list[0], 0);
        saved_[0] = g_run.frameThreadMode;
        saved_[1] = uint8_t(g_run.debugMode);
        saved_[2] = g_sound.soundMode.load();
        saved_[3] = g_gameWindows.resizable;
        saved_[4] = g_gameWindows.styleOption;
        std::memcpy(savedImage_, g_extensionOrders.image, sizeof savedImage_);
        std::memcpy(savedSound_, g_extensionOrders.sound, sizeof savedSound_);
    }
    void TearDown() override {
        g_run.frameThreadMode = saved_[0];
        g_run.debugMode = saved_[1];
        g_sound.soundMode.store(saved_[2]);
        g_gameWindows.resizable = saved_[3];
        g_gameWindows.styleOption = saved_[4];
        std::memcpy(g_extensionOrders.image, savedImage_, sizeof savedImage_);
        std::memcpy(g_extensionOrders.sound, savedSound_, sizeof savedSound_);
        g_gameWindows.title[0] = '\0';
        ResetAppWindow(g_gameWindows.list[0], 0);
        ResetProjectSettings();
    }
    uint8_t saved_[5] = {};
    uint8_t savedImage_[sizeof g_extensionOrders.image] = {};
    uint8_t savedSound_[sizeof g_extensionOrders.sound] = {};
};

TEST_F(ProjectSettingsApply, LoadingFillsOnlyTheRecordAndApplyingReachesEverySubsystem) {
    ScriptProject p;
    ASSERT_TRUE(p.Write("project width=640, height=480, title=\"Tale\", visible=1, debug=1, framethread=1\n"
                        "SYSTEM_START:\n  end\n"))
        << p.error;
    // Loading alone leaves window 0 and the subsystems untouched.
    g_run.debugMode = 0;
    g_run.frameThreadMode = 0;
    ASSERT_EQ(LoadProjectSettings(), 0);
    EXPECT_EQ(g_projectSettings.width, 640);
    EXPECT_EQ(g_projectSettings.title, "Tale");
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 0);
    EXPECT_EQ(g_run.debugMode, 0);
    EXPECT_EQ(g_run.frameThreadMode, 0);

    ProjectSettings s = g_projectSettings;
    s.imageExtOrder[0] = 3;
    s.soundExtOrder[1] = 2;
    s.soundMode = 2;
    s.resizableWindow = 1;
    s.windowStyleOption = 2;
    ApplyProjectSettings(s);
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 640);
    EXPECT_EQ(g_gameWindows.list[0]->logicalHeight, 480);
    EXPECT_EQ(g_gameWindows.list[0]->visible, 1);
    EXPECT_STREQ(g_gameWindows.title, "Tale");
    EXPECT_EQ(g_extensionOrders.image[0], 3);
    EXPECT_EQ(g_extensionOrders.sound[1], 2);
    EXPECT_EQ(g_sound.soundMode.load(), 2);
    EXPECT_EQ(g_gameWindows.resizable, 1);
    EXPECT_EQ(g_gameWindows.styleOption, 2);
    EXPECT_EQ(g_run.frameThreadMode, 1);
    EXPECT_EQ(g_run.debugMode, 1);
}

TEST_F(ProjectSettingsApply, ZeroPictureSizeTakesTheDesktopTheEngineGives) {
    ScriptProject p;
    ASSERT_TRUE(p.Write("project width=0, height=0\nSYSTEM_START:\n  end\n")) << p.error;
    ASSERT_EQ(LoadAndApplyProjectSettings(1600, 900), 0);
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 1600);
    EXPECT_EQ(g_gameWindows.list[0]->logicalHeight, 900);
    // An unknown desktop keeps the record's own default.
    ResetProjectSettings();
    ASSERT_EQ(LoadAndApplyProjectSettings(0, 0), 0);
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 1280);
    EXPECT_EQ(g_gameWindows.list[0]->logicalHeight, 720);
}

TEST_F(ProjectSettingsApply, AFailedLoadAppliesNothing) {
    ScriptProject p;
    ASSERT_TRUE(p.Write("project width=640, height=480\nSYSTEM_START:\n  end\n")) << p.error;
    auto& file = p.File("qvbin/qvcfg.qbn");
    file[16] = 100;  // a width below 128 is a value error
    file[17] = file[18] = file[19] = 0;
    p.Rewrite();
    EXPECT_EQ(LoadAndApplyProjectSettings(1600, 900), 1);  // reported as 901020 (the loader's tests check it)
    EXPECT_EQ(g_gameWindows.list[0]->logicalWidth, 0);
    ResetProcessFlags();
}

}  // namespace
