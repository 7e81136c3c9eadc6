// Shared set-up of the platform-command tests: the headless backend with the main window made,
// the platform commands registered, and helpers to build a script project and run it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands/platform_commands.h"
#include "core/app_window.h"
#include "core/display.h"
#include "engine/frame.h"
#include "engine/quit.h"
#include "core/input.h"
#include "core/menu_bar.h"
#include "core/tray_icon.h"
#include "platform/clipboard.h"
#include "platform/cursor.h"
#include "platform/headless/headless_probes.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/text_input.h"
#include "tests/test_script_harness.h"

struct CommandTest : ::testing::Test {
    ScriptProject p;
    std::string runtime;

    void SetUp() override {
        runtime = std::string(QUAVEN_TEST_TMP) + "/commands-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(runtime);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ResetDisplayState();
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        ASSERT_EQ(CreateAppWindows(), 0);
        AppWindow* w0 = g_gameWindows.list[0];
        w0->logicalWidth = 320;
        w0->logicalHeight = 240;
        InitAppWindow(w0, "Game");
        // The lock folder is the user's, shared by every test process running beside this one:
        // a name of this process's own keeps their raise watches apart.
        ASSERT_EQ(CreateAppWindow(w0, ("test:instance-" + std::to_string(getpid())).c_str(), "Game"), 1);
        g_gameWindows.created[0] = 0;
        PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
        PlatformSetHeadlessTextAnswer(nullptr);
        ResetInputState();
        PlatformResetCursor();
        ResetFrameState();
        ResetMenuState();
        ResetTrayIconState();
        RegisterPlatformCommands();
        g_shellCallouts.requestQuit = QuitThroughMainWindow;  // END closes the main window, as in a run
    }
    void TearDown() override {
        for (AppWindow* w : g_gameWindows.list)
            if (w && w->handle) PlatformDestroyWindow(w->handle);
        FreeAppWindows();
        ResetTrayIconState();
        PlatformStop();
        PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
        PlatformSetHeadlessTextAnswer(nullptr);
        ResetDisplayState();
        ResetProcessFlags();
        g_shellCallouts = ShellCallouts{};
        std::filesystem::remove_all(runtime);
    }
    // Builds and runs the script until it ends (or 20 passes); the codes reported meanwhile.
    std::string BuildAndRun(const std::string& source) {
        if (!p.Build(source)) {
            ADD_FAILURE() << p.error;
            return "build failed";
        }
        return ReportedCodes([&] { p.Run(20); });
    }
};
