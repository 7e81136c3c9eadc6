// The project settings put to work by the engine shell: the loader fills only the record, and
// applying it reaches window 0, the title and style, the extension orders, the sound mode and
// the start-up switches; a failed load applies nothing. Every key of the project writer's
// project line reaches the record the engine loads and the subsystem that uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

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

// What the engine holds after loading and applying a project: each key of the project line
// changes its own value and leaves every other at the writer's default.
struct Applied {
    int32_t width = 640, height = 480;
    uint8_t visible = 1;
    std::string title = "quaven";
    std::array<uint8_t, 5> imageExt{1, 2, 3, 4, 5};  // the codes the lookup tries
    std::array<uint8_t, 2> soundExt{1, 2};
    uint8_t frameThread = 0, debug = 0, soundMode = 1, resizable = 0, windowStyle = 0;
    bool operator==(const Applied&) const = default;
};

std::string Describe(const Applied& a) {
    std::string ext;
    for (uint8_t c : a.imageExt) ext += std::to_string(c);
    ext += "/";
    for (uint8_t c : a.soundExt) ext += std::to_string(c);
    return std::to_string(a.width) + "x" + std::to_string(a.height) + " visible " + std::to_string(a.visible) +
           " title \"" + a.title + "\" ext " + ext + " framethread " + std::to_string(a.frameThread) + " debug " +
           std::to_string(a.debug) + " soundmode " + std::to_string(a.soundMode) + " resizable " +
           std::to_string(a.resizable) + " windowstyle " + std::to_string(a.windowStyle);
}

// The record as loaded, and what applying it gave the windows, the file lookup, the sound and
// the start-up switches; a value the two disagree on reads as 255.
Applied EngineHolds() {
    const ProjectSettings& r = ProjectSettingsView();
    const AppWindow& w = *g_gameWindows.list[0];
    Applied a;
    a.width = w.logicalWidth == r.width ? r.width : -1;
    a.height = w.logicalHeight == r.height ? r.height : -1;
    a.visible = w.visible == r.visible ? r.visible : 255;
    a.title = r.title == g_gameWindows.title ? r.title : "(window: " + std::string(g_gameWindows.title) + ")";
    static_assert(sizeof g_extensionOrders.image == 5 && sizeof g_extensionOrders.sound == 2);
    std::copy(std::begin(g_extensionOrders.image), std::end(g_extensionOrders.image), a.imageExt.begin());
    if (!std::equal(a.imageExt.begin(), a.imageExt.end(), r.imageExtOrder)) a.imageExt.fill(255);
    std::copy(std::begin(g_extensionOrders.sound), std::end(g_extensionOrders.sound), a.soundExt.begin());
    if (!std::equal(a.soundExt.begin(), a.soundExt.end(), r.soundExtOrder)) a.soundExt.fill(255);
    a.frameThread = g_run.frameThreadMode == r.frameThreadMode ? r.frameThreadMode : 255;
    a.debug = g_run.debugMode == r.debugMode ? r.debugMode : 255;
    a.soundMode = g_sound.soundMode.load() == r.soundMode ? r.soundMode : 255;
    a.resizable = g_gameWindows.resizable == r.resizableWindow ? r.resizableWindow : 255;
    a.windowStyle = g_gameWindows.styleOption == r.windowStyleOption ? r.windowStyleOption : 255;
    return a;
}

TEST_F(ProjectSettingsApply, EveryKeyOfTheProjectLineReachesTheEngine) {
    struct Case {
        const char* keys;
        void (*change)(Applied*);
        const char* title = nullptr;  // the title the engine shows, when the line sets one
    } cases[] = {
        {"", [](Applied*) {}},
        {"width=800, height=600", [](Applied* a) { a->width = 800, a->height = 600; }},
        {"title=\"Tale\"", [](Applied*) {}, "Tale"},
        {"title=\"\"", [](Applied*) {}, " "},  // an empty title shows as one blank
        {"visible=0", [](Applied* a) { a->visible = 0; }},
        {"imageext=\"jpg,png\"", [](Applied* a) { a->imageExt = {3, 1, 0, 0, 0}; }},
        {"imageext=\"psb gif bmp jpg png\"", [](Applied* a) { a->imageExt = {5, 4, 2, 3, 1}; }},
        {"imageext=\"\"", [](Applied* a) { a->imageExt = {0, 0, 0, 0, 0}; }},
        {"soundext=wav", [](Applied* a) { a->soundExt = {2, 0}; }},
        {"soundext=\"wav,ogg\"", [](Applied* a) { a->soundExt = {2, 1}; }},
        {"framethread=1", [](Applied* a) { a->frameThread = 1; }},
        {"debug=1", [](Applied* a) { a->debug = 1; }},
        {"soundmode=0", [](Applied* a) { a->soundMode = 0; }},
        {"soundmode=2", [](Applied* a) { a->soundMode = 2; }},
        {"resizable=1", [](Applied* a) { a->resizable = 1; }},
        {"windowstyle=1", [](Applied* a) { a->windowStyle = 1; }},
        {"windowstyle=2", [](Applied* a) { a->windowStyle = 2; }},
        {"windowstyle=1, resizable=1, soundmode=2, visible=0",
         [](Applied* a) { a->windowStyle = 1, a->resizable = 1, a->soundMode = 2, a->visible = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ScriptProject p;
        const std::string line = *c.keys ? std::string("project ") + c.keys + "\n" : std::string();
        ASSERT_TRUE(p.Write(line + "SYSTEM_START:\n  end\n")) << p.error;
        // Every value starts away from what the project should give, so a value the load left
        // alone shows.
        ResetAppWindow(g_gameWindows.list[0], 0);
        g_gameWindows.title[0] = '\0';
        const uint8_t stale[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        SetExtensionOrders(stale, stale);
        g_run.frameThreadMode = g_run.debugMode = 7;
        g_sound.soundMode.store(7);
        g_gameWindows.resizable = g_gameWindows.styleOption = 7;
        ResetProjectSettings();
        ASSERT_EQ(LoadAndApplyProjectSettings(1600, 900), 0);
        Applied expected;
        c.change(&expected);
        if (c.title) expected.title = c.title;
        const Applied seen = EngineHolds();
        EXPECT_TRUE(seen == expected) << "seen:     " << Describe(seen) << "\nexpected: " << Describe(expected);
    }
}

}  // namespace
