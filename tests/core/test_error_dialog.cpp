// The error dialog through the platform: buttons by mode, reports from other threads queued
// for the main thread, the editor's argument forms, and the screen-buffer rule's reports.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/display.h"
#include "core/app_window.h"
#include "base/engine_state.h"
#include "core/error_dialog.h"
#include "base/error_report.h"
#include "engine/shutdown.h"
#include "engine/startup.h"
#include "platform/headless/headless_probes.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

// Checks how reports become message boxes, how an editor's command line is built, how the screen
// buffer's size is limited, and that shutdown works with nothing started. The fixture points the
// report callouts at the real dialog functions over the headless backend, so a test makes a report
// and then reads the box count, text and title. Reports made on another thread are queued until
// the main thread calls ShowQueuedErrorDialogs. The buffer tests build on the same fixture because
// a refused size is itself reported as an error.
struct ErrorDialogTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        InstallErrorDialog();
        g_errorReportCallouts.errorDialog = ShowErrorDialog;  // as the engine shell wires it
        g_errorReportCallouts.messageBox = ShowWarningBox;
        // Only the first report opens the dialog, so a mark left by an earlier test would keep
        // this one's from appearing.
        g_errorState.errorDialogShown = 0;
        ResetProcessFlags();
        g_run.debugMode = 0;
        PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
    }
    void TearDown() override {
        g_errorReportCallouts.errorDialog = nullptr;
        g_errorReportCallouts.messageBox = nullptr;
        g_errorState.errorDialogShown = 0;
        ResetProcessFlags();
        g_run.debugMode = 0;
        g_errorDialogTitle = "QUAVEN Debug Info.";
        PlatformStop();
    }
};

TEST_F(ErrorDialogTest, FirstReportOpensTheDialogOnceWithItsTitle) {
    int before = PlatformHeadlessBoxCount();
    ReportErrorFmt(104060, 0, "a.png");
    EXPECT_EQ(PlatformHeadlessBoxCount(), before + 1);
    EXPECT_EQ(PlatformHeadlessLastBoxTitle(), "QUAVEN Debug Info.");
    EXPECT_EQ(Cp932ToUtf8(PlatformHeadlessLastBoxText()), "[a.png]ファイルが\n存在しません。");
    // The second report opens no box, but it still takes effect: quitRequested is set after it.
    ReportError(100010, 1);
    EXPECT_EQ(PlatformHeadlessBoxCount(), before + 1);
    EXPECT_EQ(g_process.quitRequested, 1);
}

TEST_F(ErrorDialogTest, ReportsFromOtherThreadsWaitForTheMainThread) {
    int before = PlatformHeadlessBoxCount();
    std::thread sound([] {
        // As the sound thread does: the report is made while the engine lock is held.
        std::lock_guard<std::recursive_mutex> guard(EngineLock());
        ReportError(110200, 0);
        ShowMessageF("warn", "%s", "later");
    });
    // Joining first makes sure both reports have been made, so an unchanged count means they were
    // held back, not that they were late.
    sound.join();
    EXPECT_EQ(PlatformHeadlessBoxCount(), before);  // nothing opened on the reporting thread
    ShowQueuedErrorDialogs();
    // One call shows the error and the plain message, in the order they were made, so the last box
    // is the message. The second call finds the queue empty.
    EXPECT_EQ(PlatformHeadlessBoxCount(), before + 2);
    EXPECT_EQ(PlatformHeadlessLastBoxText(), "later");
    ShowQueuedErrorDialogs();
    EXPECT_EQ(PlatformHeadlessBoxCount(), before + 2);
}

TEST_F(ErrorDialogTest, DeveloperModeWithAFileOffersTheEditorOnceHeadless) {
    g_run.debugMode = 1;
    // Stands in for a running script, giving the report a file and line to offer to the editor.
    g_errorReportCallouts.scriptLocation = [](std::string* file, int32_t* line) {
        *file = "no-such-dir/script.txt";
        *line = 42;
        return true;
    };
    setenv("VISUAL", "true", 1);  // an editor that exists and does nothing
    PlatformSetHeadlessBoxAnswer(ERROR_DIALOG_EDIT);
    int before = PlatformHeadlessBoxCount();
    ReportScriptError(101140, 1);
    // TearDown does not clear this callout, so it is removed here, before the checks.
    g_errorReportCallouts.scriptLocation = nullptr;
    unsetenv("VISUAL");
    // Edit keeps the dialog open; a headless run takes one answer, so it ends after one box.
    EXPECT_EQ(PlatformHeadlessBoxCount(), before + 1);
    EXPECT_EQ(g_errorState.errorLocationLine, 42);
}

TEST(EditorCommandTest, KnownEditorsGetTheirLineForm) {
    // The space in the folder name shows which forms keep the path as one argument.
    const std::string path = "/games/a b/scr.txt";
    struct Case {
        std::vector<std::string> editor;
        std::vector<std::string> expect;
    } cases[] = {
        {{"/opt/EmEditor.exe"}, {"/opt/EmEditor.exe", path, "/l", "42"}},
        {{"sakura.exe"}, {"sakura.exe", path, "-Y=42"}},
        {{"TERAPAD.EXE"}, {"TERAPAD.EXE", "/jl=42", "/games/a", "b/scr.txt"}},  // unquoted form splits, as it always did
        {{"MIW.exe"}, {"MIW.exe", path + "+42"}},
        {{"hidemaru.exe"}, {"hidemaru.exe", "/j42", path}},
        {{"vim"}, {"vim", "+42", path}},
        {{"code", "--wait"}, {"code", "--wait", path}},  // unknown: the path alone
        {{"xdg-open"}, {"xdg-open", path}},
        {{}, {}},
    };
    // An empty editor list must give an empty command. It has no first element to print, so the
    // failure message uses an empty text for it.
    for (const Case& c : cases) EXPECT_EQ(BuildEditorCommand(c.editor, path, 42), c.expect) << (c.editor.empty() ? "" : c.editor[0]);
}

TEST(EditorCommandTest, PathWithPercentAndQuotesIsAValueNeverAFormat) {
    // Used as a format, %s and %n would read or write through arguments that do not exist. The
    // path must come out unchanged.
    auto argv = BuildEditorCommand({"sakura.exe"}, "/g/%s%n.txt", 7);
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[1], "/g/%s%n.txt");
    EXPECT_EQ(argv[2], "-Y=7");
}

struct ScreenBufferTest : ErrorDialogTest {
    // The display state is reset while the platform still runs; the base class stops it
    // afterwards.
    void TearDown() override {
        ResetDisplayState();
        ErrorDialogTest::TearDown();
    }
};

TEST_F(ScreenBufferTest, SizesAreBoundedOnBothSidesAndNeverWrap) {
    // Four bytes a pixel, one row more than the height, and 4 bytes at the end: 2560 x 481 + 4 =
    // 1231364.
    EXPECT_EQ(ScreenBufferBytes(640, 480), 640u * 4 * 481 + 4);
    EXPECT_EQ(ScreenBufferBytes(8192, 8192), 8192ull * 4 * 8193 + 4);
    // 8192 is the largest side allowed. One more on either side gives 0, the same answer as for an
    // empty picture.
    EXPECT_EQ(ScreenBufferBytes(8193, 10), 0u);
    EXPECT_EQ(ScreenBufferBytes(10, 8193), 0u);
    EXPECT_EQ(ScreenBufferBytes(0, 10), 0u);
    EXPECT_EQ(AllocScreenBuffer(640, 480), 0);
    ASSERT_NE(g_display.screenBuffer, nullptr);
    EXPECT_EQ(g_display.screenBufferSize, 640u * 4 * 481 + 4);
    EXPECT_EQ(g_process.quitRequested, 0);
}

TEST_F(ScreenBufferTest, TallPictureIsRefusedLikeAWideOne) {
    // This would need only 28000404 bytes, far less than the 8192 x 8192 buffer that is allowed,
    // so it is the height that is refused, not the total.
    EXPECT_EQ(AllocScreenBuffer(100, 70000), -1);
    EXPECT_EQ(g_display.screenBuffer, nullptr);
    EXPECT_EQ(g_process.quitRequested, 1);
    EXPECT_EQ(g_process.fatalErrorReported, 1);
    EXPECT_NE(Cp932ToUtf8(g_errorState.errorReport).find("メモリ不足です。"), std::string::npos);
}

TEST(ShutdownTest, ShutdownAfterNoStartUpAtAllEndsWithoutWaiting) {
    // There is no fixture and so no backend here. The flag is global, so it is cleared first to
    // show that ShutdownEngine sets it, and cleared again at the end for later tests.
    g_process.quitRequested = 0;
    ShutdownEngine();
    EXPECT_EQ(g_process.quitRequested, 1);
    ShutdownEngine();  // and again, from the same nothing
    g_process.quitRequested = 0;
}

}  // namespace
