// The game windows' close modes, the quit path, raise requests and dropped files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/app_window.h"
#include "base/engine_state.h"
#include "engine/frame.h"
#include "engine/quit.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "platform/events.h"
#include "platform/headless/headless_probes.h"
#include "platform/instance_lock.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/text_codec.h"

namespace {

// Drives the close, quit, raise, drop, minimise and focus handling of the game windows without a
// real display. Most tests put a platform event in the headless backend's queue, let
// DrainWindowEvents handle it, then read the outcome from the globals g_windowRequests, g_process
// and g_gameWindows; the drain returns false once the program is to end. SetUp starts the backend
// before it creates the windows, and TearDown takes both down in the reverse order. Since the
// globals outlive a test, both also reset much of that state.
struct WindowTest : ::testing::Test {
    std::string runtime;
    // The lock folder is the user's, shared by every test process running beside this one: a
    // name of this process's own keeps another's raise watch from taking this one's request.
    const std::string instance = "test:instance-" + std::to_string(getpid());
    void SetUp() override {
        // The process id keeps TearDown's remove_all from deleting the folder of another test
        // process that is still running.
        runtime = std::string(QUAVEN_TEST_TMP) + "/windows-" + std::to_string(getpid());
        std::filesystem::create_directories(runtime);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        ASSERT_EQ(CreateAppWindows(), 0);
        ResetProcessFlags();
        g_shellCallouts.requestQuit = QuitThroughMainWindow;  // the quit path, as the shell wires it
        g_windowRequests.close = 0;
        PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
        std::snprintf(g_gameWindows.title, sizeof g_gameWindows.title, "Game");
        // Only slots 0 (the main window) and 1 get a window here. Slot 2 stays without one until
        // the style test creates it.
        for (int i = 0; i < 2; ++i) {
            AppWindow* w = g_gameWindows.list[i];
            w->logicalWidth = 320;
            w->logicalHeight = 240;
            InitAppWindow(w, "Game");
            ASSERT_EQ(CreateAppWindow(w, instance.c_str(), "Game"), 1);
        }
    }
    void TearDown() override {
        // The handles are read from the list, so this runs before FreeAppWindows. A window that a
        // test has closed has handle 0 and is skipped.
        for (AppWindow* w : g_gameWindows.list)
            if (w && w->handle) PlatformDestroyWindow(w->handle);
        FreeAppWindows();
        PlatformStop();
        PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
        ResetProcessFlags();
        g_shellCallouts = ShellCallouts{};
        std::filesystem::remove_all(runtime);
    }
    // Only queues the event: nothing happens to the window until the test calls DrainWindowEvents.
    void CloseBox(int index) {
        PlatformEvent e;
        e.type = PLATFORM_EVENT_CLOSE;
        e.window = g_gameWindows.list[index]->handle;
        PlatformInjectEvent(e);
    }
};

TEST_F(WindowTest, CloseMode0OnlyTellsTheScript) {
    g_gameWindows.list[0]->closeMode = CLOSE_MODE_TELL_SCRIPT;
    CloseBox(0);
    EXPECT_TRUE(DrainWindowEvents());
    EXPECT_EQ(g_windowRequests.close, 1);
    EXPECT_EQ(g_process.quitRequested, 0);
    EXPECT_TRUE(PlatformWindowExists(g_gameWindows.list[0]->handle));
}

// No closeMode is set here, so this also checks that a window asks by default.
TEST_F(WindowTest, CloseMode1AskedNoKeepsTheGameRunningAndUnpaused) {
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NO);
    // The box counter runs on across tests, so it is compared with its value from before the
    // close.
    int boxes = PlatformHeadlessBoxCount();
    CloseBox(0);
    EXPECT_TRUE(DrainWindowEvents());
    EXPECT_EQ(PlatformHeadlessBoxCount(), boxes + 1);
    EXPECT_EQ(Cp932ToUtf8(PlatformHeadlessLastBoxText()), "終了します。よろしいですか？");
    EXPECT_EQ(PlatformHeadlessLastBoxTitle(), "Game");
    EXPECT_EQ(g_process.quitRequested, 0);
    // Answering no must also leave no modal pause behind, or the game would stay open but halted.
    EXPECT_EQ(g_process.modalPause, 0);
    EXPECT_TRUE(PlatformWindowExists(g_gameWindows.list[0]->handle));
}

TEST_F(WindowTest, CloseMode1AskedYesQuits) {
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_YES);
    CloseBox(0);
    EXPECT_FALSE(DrainWindowEvents());  // the main window's destruction ends the loop
    EXPECT_EQ(g_process.quitRequested, 1);
    EXPECT_EQ(g_gameWindows.list[0]->handle, 0);
    EXPECT_EQ(g_gameWindows.created[0], -1);
}

TEST_F(WindowTest, CloseMode2QuitsWithoutAsking) {
    g_gameWindows.list[1]->closeMode = CLOSE_MODE_QUIT;
    int boxes = PlatformHeadlessBoxCount();
    CloseBox(1);
    // Slot 1 is a sub-window, yet its close ends the loop just as the main window's does.
    EXPECT_FALSE(DrainWindowEvents());  // any window closed in a mode other than 3 ends the program
    EXPECT_EQ(PlatformHeadlessBoxCount(), boxes);
    EXPECT_EQ(g_process.quitRequested, 1);
}

TEST_F(WindowTest, CloseMode3ClosesOnlyThatWindow) {
    g_gameWindows.list[1]->closeMode = CLOSE_MODE_CLOSE_ONLY;
    CloseBox(1);
    EXPECT_TRUE(DrainWindowEvents());
    EXPECT_EQ(g_process.quitRequested, 0);
    EXPECT_EQ(g_gameWindows.list[1]->handle, 0);
    EXPECT_TRUE(PlatformWindowExists(g_gameWindows.list[0]->handle));
}

TEST_F(WindowTest, RequestQuitClosesTheMainWindowWithoutAsking) {
    int boxes = PlatformHeadlessBoxCount();
    RequestQuit();
    // Checked before any drain: the request sets the flag at once, and the following drain reports
    // the end of the loop.
    EXPECT_EQ(g_process.quitRequested, 1);
    EXPECT_FALSE(DrainWindowEvents());
    EXPECT_EQ(PlatformHeadlessBoxCount(), boxes);
    EXPECT_EQ(g_gameWindows.list[0]->handle, 0);
}

TEST_F(WindowTest, QuitWithTheMainWindowAlreadyGoneStillEndsTheLoop) {
    // Mode 3 removes even the main window without quitting, so the first drain still returns true.
    // The quit request then has no main window to close and must end the loop by itself.
    g_gameWindows.list[0]->closeMode = CLOSE_MODE_CLOSE_ONLY;
    CloseBox(0);
    EXPECT_TRUE(DrainWindowEvents());
    RequestQuit();
    EXPECT_FALSE(DrainWindowEvents());
}

TEST_F(WindowTest, RaiseRequestBringsTheMainWindowForward) {
    PlatformWindow main = g_gameWindows.list[0]->handle;
    EXPECT_EQ(PlatformHeadlessRaiseCount(main), 0);
    // The request finds its target by the instance name given to CreateAppWindow. Both windows
    // were created with that name, and the main one is raised.
    ASSERT_TRUE(PlatformRequestRaise(instance.c_str()));
    EXPECT_TRUE(DrainWindowEvents());
    EXPECT_EQ(PlatformHeadlessRaiseCount(main), 1);
    EXPECT_TRUE(DrainWindowEvents());  // one request, one raise
    EXPECT_EQ(PlatformHeadlessRaiseCount(main), 1);
}

TEST_F(WindowTest, DroppedFilesArriveAsOneListWithFoldersMarked) {
    PlatformEvent e;
    e.type = PLATFORM_EVENT_DROP_FILE;
    e.window = g_gameWindows.list[0]->handle;
    e.text = "/home/u/a.png";
    PlatformInjectEvent(e);
    e.text = "/home/u/folder";
    e.directory = true;
    PlatformInjectEvent(e);
    EXPECT_TRUE(DrainWindowEvents());
    ASSERT_EQ(g_windowRequests.droppedFileCount, 2);
    EXPECT_EQ(g_windowRequests.droppedFiles[0], "\\home\\u\\a.png");
    EXPECT_EQ(g_windowRequests.droppedFiles[1], "\\home\\u\\folder\\");
}

// A minimise the user asks for is reported to the script; a window that may not be minimised
// comes back at once.
TEST_F(WindowTest, AMinimiseIsReportedAndUndoneWhenNotAllowed) {
    struct Case {
        int window;
        uint8_t allowed;
        bool undone;
    };
    // The request holds the window's index plus one, so 0 can stand for no request. Window 1 with
    // minimising forbidden gives minimize 2 and one more raise; with it allowed, minimize is 2 and
    // the raise count stays put.
    for (const Case& c : {Case{0, 1, false}, Case{0, 0, true}, Case{1, 0, true}, Case{1, 1, false}}) {
        AppWindow* w = g_gameWindows.list[c.window];
        w->minimiseAllowed = c.allowed;
        g_windowRequests.minimize = 0;
        // Each window appears in two cases and its raise count keeps running, so the starting
        // value is taken anew for each case.
        const int32_t raised = PlatformHeadlessRaiseCount(w->handle);
        PlatformEvent e;
        e.type = PLATFORM_EVENT_MINIMIZED;
        e.window = w->handle;
        PlatformInjectEvent(e);
        EXPECT_TRUE(DrainWindowEvents());
        EXPECT_EQ(g_windowRequests.minimize, c.window + 1) << c.window;
        EXPECT_EQ(PlatformHeadlessRaiseCount(w->handle), raised + (c.undone ? 1 : 0)) << c.window << " " << int(c.allowed);
    }
}

// The window-style option of the project: the normal style keeps a taskbar entry; any other
// makes the main window a tool window without one (option 0 also frameless). Sub-windows
// always have their entry.
TEST_F(WindowTest, TheStyleOptionDecidesTheMainWindowsTaskbarEntry) {
    struct Case {
        uint8_t option;
        int window;
        bool noTaskbar, frameless;
    };
    // Columns are option, window, no taskbar entry, frameless. Options 0 and 2 are tried on both
    // window 0 and window 2, to show that they change the main window alone.
    const Case cases[] = {{1, 0, false, false}, {0, 0, true, true}, {2, 0, true, false},
                          {0, 2, false, false}, {2, 2, false, false}};
    for (const Case& c : cases) {
        g_gameWindows.styleOption = c.option;
        AppWindow* w = g_gameWindows.list[c.window];
        // The flags are checked on a newly created window, so an existing one is destroyed first,
        // after its raise watch is stopped. Slot 2 has no window on its first turn.
        if (w->handle) {
            PlatformStopRaiseWatch(w->handle);
            PlatformDestroyWindow(w->handle);
        }
        w->handle = 0;
        w->logicalWidth = 320;
        w->logicalHeight = 240;
        ASSERT_EQ(CreateAppWindow(w, ("test:style-" + std::to_string(getpid())).c_str(), "Game"), 1);
        const uint32_t flags = PlatformGetWindowFlags(w->handle);
        EXPECT_EQ((flags & PLATFORM_WINDOW_NO_TASKBAR) != 0, c.noTaskbar) << int(c.option) << " " << c.window;
        EXPECT_EQ((flags & PLATFORM_WINDOW_FRAMELESS) != 0, c.frameless) << int(c.option) << " " << c.window;
    }
    // The option is global and SetUp does not set it, so the normal style is put back for later
    // tests.
    g_gameWindows.styleOption = 1;
}

TEST_F(WindowTest, FocusDecidesTheActiveWindow) {
    PlatformEvent e;
    e.type = PLATFORM_EVENT_FOCUS_GAINED;
    e.window = g_gameWindows.list[1]->handle;
    // The event goes straight to the handler, without the queue, so only the handler's own effect
    // on the active mark is tested.
    HandleWindowEvent(e);
    EXPECT_EQ(g_gameWindows.list[1]->active, 1);
    e.type = PLATFORM_EVENT_FOCUS_LOST;
    HandleWindowEvent(e);
    EXPECT_EQ(g_gameWindows.list[1]->active, 0);
}

}  // namespace
