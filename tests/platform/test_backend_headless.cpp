// The headless backend's windows, presentation, message-box policy, instance locks, special
// folders and program starts.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/headless/headless_probes.h"
#include "platform/instance_lock.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "platform/window.h"

namespace {

// Each test using this fixture gets a backend started just before it and stopped just after. The
// start returns the backend that actually runs, so the assertion also refuses a silent switch to
// another one.
struct HeadlessTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS); }
    void TearDown() override { PlatformStop(); }
};

// Assembles the four bytes B, G, R, A into one 0xAARRGGBB number, so expectations read like colour
// constants on a host of either byte order. Rows are packed without padding. Neither the picture
// pointer nor x and y are checked here, so the window must be live and the position inside it.
uint32_t PixelAt(PlatformWindow w, int x, int y) {
    int32_t width, height;
    const uint8_t* p = PlatformGetWindowPicture(w, &width, &height);
    const uint8_t* q = p + (static_cast<size_t>(y) * width + x) * 4;
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
}

TEST_F(HeadlessTest, WindowStartsBlackAndKeepsItsPresentedPicture) {
    PlatformWindow w = PlatformCreateWindow("t", 0, 0, 8, 4, 0, true);
    ASSERT_NE(w, 0);
    EXPECT_EQ(PixelAt(w, 3, 3), 0xFF000000u);
    std::vector<uint32_t> picture(4 * 2, 0x00112233u);  // alpha 0: the window still shows the colour
    // The 4x2 picture lands at (2, 1) and so covers x 2 to 5 and y 1 to 2. The checks below take
    // its first and last pixels and the neighbours just left and right of it.
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 4, 2, 16, 2, 1, nullptr);
    EXPECT_EQ(PixelAt(w, 2, 1), 0xFF112233u);
    EXPECT_EQ(PixelAt(w, 5, 2), 0xFF112233u);
    EXPECT_EQ(PixelAt(w, 1, 1), 0xFF000000u);
    EXPECT_EQ(PixelAt(w, 6, 1), 0xFF000000u);
}

// The picture's storage is not cleared by its allocator: every pixel of a window, small or
// on huge pages, and of the part a resize adds is still opaque black until something is shown,
// even when the memory last held other bytes.
TEST_F(HeadlessTest, EveryPixelIsOpaqueBlackBeforeTheFirstPresentWhateverTheMemoryHeld) {
    const struct { int32_t width, height, grownWidth, grownHeight; } cases[] = {
        {8, 4, 9, 6}, {640, 480, 1280, 720}, {1280, 720, 1920, 1080}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The second round runs after the first one's window is destroyed, so the allocator may
        // also hand back memory that held a real picture.
        for (int round = 0; round < 2; ++round) {
            // The block is larger than the grown picture by 4 MiB: for the first case 9 * 6 * 4 =
            // 216 bytes plus 4194304. Filling and freeing it makes it likely, though not certain,
            // that the window's storage comes from memory full of 0xA5.
            const size_t dirtyBytes = size_t(c.grownWidth) * size_t(c.grownHeight) * 4 + (size_t(4) << 20);
            auto* dirty = static_cast<uint8_t*>(std::malloc(dirtyBytes));
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, dirtyBytes);
            std::free(dirty);
            PlatformWindow w = PlatformCreateWindow("t", 0, 0, c.width, c.height, 0, false);
            ASSERT_NE(w, 0);
            int32_t width = 0, height = 0;
            const uint8_t* p = PlatformGetWindowPicture(w, &width, &height);
            ASSERT_EQ(width, c.width);
            size_t wrong = 0;
            for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
                wrong += !(p[4 * i] == 0 && p[4 * i + 1] == 0 && p[4 * i + 2] == 0 && p[4 * i + 3] == 0xFF);
            EXPECT_EQ(wrong, 0u);
            // One coloured pixel in the corner shows that the resize carries the old content over
            // and does not merely hand out a fresh black picture.
            const uint32_t mark = 0xFF123456u;
            PlatformPresent(w, reinterpret_cast<const uint8_t*>(&mark), 1, 1, 4, 0, 0, nullptr);
            PlatformSetWindowClientSize(w, c.grownWidth, c.grownHeight);
            // The picture is fetched again because a resize can move its storage; the pointer
            // taken before must not be used past this point.
            p = PlatformGetWindowPicture(w, &width, &height);
            ASSERT_EQ(width, c.grownWidth);
            EXPECT_EQ(PixelAt(w, 0, 0), mark);
            wrong = 0;
            // Counting starts at 1 because pixel 0 holds the mark.
            for (size_t i = 1; i < size_t(width) * size_t(height); ++i)
                wrong += !(p[4 * i] == 0 && p[4 * i + 1] == 0 && p[4 * i + 2] == 0 && p[4 * i + 3] == 0xFF);
            EXPECT_EQ(wrong, 0u);
            PlatformDestroyWindow(w);
        }
    }
}

TEST_F(HeadlessTest, PresentingARectangleCopiesOnlyThatPartAndClipsAtTheEdges) {
    PlatformWindow w = PlatformCreateWindow("t", 0, 0, 4, 4, 0, false);
    std::vector<uint32_t> picture(16);
    // Pixel (x, y) holds y * 4 + x + 1 in its low byte, so a value read back tells which source
    // pixel it came from: (1, 1) gives 6 and (2, 1) gives 7.
    for (int i = 0; i < 16; ++i) picture[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
    // The rectangle selects two pixels of the source, and with offset 0, 0 they land at the same
    // place in the window.
    PlatformRect part{1, 1, 2, 1};
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 4, 4, 16, 0, 0, &part);
    EXPECT_EQ(PixelAt(w, 1, 1), 0xFF000006u);
    EXPECT_EQ(PixelAt(w, 2, 1), 0xFF000007u);
    EXPECT_EQ(PixelAt(w, 0, 1), 0xFF000000u);
    EXPECT_EQ(PixelAt(w, 1, 2), 0xFF000000u);
    // Far outside, negative offsets and a rectangle past the picture do nothing harmful.
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 4, 4, 16, -3, -3, nullptr);
    // Shifted by -3 both ways, only source pixel (3, 3) still falls inside the window, at (0, 0).
    // Its value is 16, or 0x10.
    EXPECT_EQ(PixelAt(w, 0, 0), 0xFF000010u);
    PlatformRect huge{-100, -100, 1 << 30, 1 << 30};
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 4, 4, 16, 1000, 1000, &huge);
    // A row of 4 pixels needs 16 bytes, so a stride of 8 makes the call draw nothing. Had it
    // drawn, (3, 3) would hold a source value and not black.
    PlatformPresent(w, reinterpret_cast<const uint8_t*>(picture.data()), 4, 4, 8, 0, 0, nullptr);  // stride too small
    EXPECT_EQ(PixelAt(w, 3, 3), 0xFF000000u);
}

TEST_F(HeadlessTest, ResizeKeepsTheOverlapAndDeadHandlesAreRefused) {
    PlatformWindow w = PlatformCreateWindow("t", 0, 0, 2, 2, 0, false);
    // The colour is given with alpha 0, yet it reads back opaque below, as with a present.
    PlatformClearWindow(w, 0x00FF0000u);
    // Going from 2x2 to 3x1 grows one side and cuts the other: (1, 0) lies in the overlap and
    // keeps red, while (2, 0) is new and black.
    PlatformSetWindowClientSize(w, 3, 1);
    int32_t cw, ch;
    EXPECT_TRUE(PlatformGetWindowClientSize(w, &cw, &ch));
    EXPECT_EQ(cw, 3);
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(PixelAt(w, 1, 0), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(w, 2, 0), 0xFF000000u);
    PlatformDestroyWindow(w);
    EXPECT_FALSE(PlatformWindowExists(w));
    EXPECT_EQ(PlatformGetWindowPicture(w, &cw, &ch), nullptr);
    // A side of 0 and a side one past the maximum are both refused with handle 0, the value that
    // stands for no window.
    EXPECT_EQ(PlatformCreateWindow("t", 0, 0, 0, 10, 0, false), 0);
    EXPECT_EQ(PlatformCreateWindow("t", 0, 0, 10, PLATFORM_MAX_WINDOW_SIDE + 1, 0, false), 0);
    PlatformWindow next = PlatformCreateWindow("t", 0, 0, 2, 2, 0, false);
    EXPECT_NE(next, w);  // handles are not reused
}

TEST_F(HeadlessTest, MessageBoxAnswersByPolicy) {
    // The last field marks the default button, here No. It is the answer whenever the policy names
    // none of the offered buttons.
    const PlatformButton yesNo[] = {{PLATFORM_BUTTON_YES, "Yes", false}, {PLATFORM_BUTTON_NO, "No", true}};
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
    EXPECT_EQ(PlatformShowMessageBox(0, "T", "text", yesNo, 2, PLATFORM_BOX_PLAIN), PLATFORM_BUTTON_NO);
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_YES);
    EXPECT_EQ(PlatformShowMessageBox(0, "T", "text", yesNo, 2, PLATFORM_BOX_PLAIN), PLATFORM_BUTTON_YES);
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_CANCEL);  // not offered: the default button
    EXPECT_EQ(PlatformShowMessageBox(0, "T", "text", yesNo, 2, PLATFORM_BOX_PLAIN), PLATFORM_BUTTON_NO);
    // With no buttons given the box answers OK, although the policy still says Cancel.
    EXPECT_EQ(PlatformShowMessageBox(0, "T", "plain", nullptr, 0, PLATFORM_BOX_PLAIN), PLATFORM_BUTTON_OK);
    EXPECT_EQ(PlatformHeadlessLastBoxText(), "plain");
    // Puts the policy back to no fixed answer, so that the choice made here does not linger for
    // later boxes.
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_NONE);
}

// The locks live in this user's one lock folder below the home; the names carry this process's
// id, so that runs of the test at once (another build tree's) never meet.
struct LockTest : ::testing::Test {
    std::string tag = std::to_string(getpid());
};

TEST_F(LockTest, NamedLockIsExclusiveUntilReleased) {
    const std::string name = ":home:user:games:a game " + tag + ":";
    bool held = false;
    // Success is any number from 0 up, so 0 is a valid lock and only a negative result means
    // failure.
    PlatformInstanceLock a = PlatformAcquireInstanceLock(name.c_str(), &held);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(PlatformIsInstanceLockHeld(name.c_str()));
    // The lock excludes a second attempt even from the same process. The flag tells the caller
    // that the -1 means the lock is taken, as opposed to some other failure.
    PlatformInstanceLock b = PlatformAcquireInstanceLock(name.c_str(), &held);
    EXPECT_EQ(b, -1);
    EXPECT_TRUE(held);
    PlatformInstanceLock other = PlatformAcquireInstanceLock((":home:user:games:another " + tag + ":").c_str(), &held);
    EXPECT_GE(other, 0);
    // The lock folder is the password database's home's, whatever the environment names.
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string path = std::string(pw->pw_dir) + "/.cache/quaven/locks/" + PlatformInstanceLockFileName(name.c_str());
    EXPECT_EQ(PlatformInstanceLockPath(name.c_str()), path);
    EXPECT_TRUE(std::filesystem::exists(path));
    PlatformReleaseInstanceLock(a);
    EXPECT_FALSE(PlatformIsInstanceLockHeld(name.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a released lock's file is removed";
    // Acquiring again after the release shows that removing the file leaves the name free for
    // reuse.
    b = PlatformAcquireInstanceLock(name.c_str(), &held);
    EXPECT_GE(b, 0);
    PlatformReleaseInstanceLock(b);
    PlatformReleaseInstanceLock(other);
    // Very long names still give a usable file name.
    std::string longName(5000, 'x');
    // The tag sits at the very end of a name far longer than file systems commonly allow for a
    // file, so the name cannot be used as it stands.
    longName += tag;
    PlatformInstanceLock l = PlatformAcquireInstanceLock(longName.c_str(), &held);
    EXPECT_GE(l, 0);
    PlatformReleaseInstanceLock(l);
}

TEST_F(LockTest, RaiseRequestReachesTheWatchingPumpOnce) {
    // The lock fixture starts no backend, but polling for events needs one, so this test starts
    // and stops its own.
    ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
    const std::string name = "game:x" + tag;
    // A request left while the holder was still starting is answered once it watches.
    PlatformRequestRaise(name.c_str());
    // The 7 is no real window; it is just the number that the raise event carries back, and by
    // which the watch is later stopped.
    PlatformWatchRaiseRequests(name.c_str(), 7);
    PlatformEvent e;
    ASSERT_TRUE(PlatformPollEvent(&e));
    EXPECT_EQ(e.type, PLATFORM_EVENT_RAISE_REQUEST);
    // A request is used up by the event it causes, so the second poll must come back empty.
    EXPECT_FALSE(PlatformPollEvent(&e));
    ASSERT_TRUE(PlatformRequestRaise(name.c_str()));
    ASSERT_TRUE(PlatformPollEvent(&e));
    EXPECT_EQ(e.type, PLATFORM_EVENT_RAISE_REQUEST);
    EXPECT_EQ(e.window, 7);
    EXPECT_FALSE(PlatformPollEvent(&e));
    PlatformStopRaiseWatch(7);
    PlatformRequestRaise(name.c_str());
    EXPECT_FALSE(PlatformPollEvent(&e));
    // The request waits for the next watch (which takes it, leaving nothing behind).
    PlatformWatchRaiseRequests(name.c_str(), 8);
    ASSERT_TRUE(PlatformPollEvent(&e));
    EXPECT_EQ(e.window, 8);
    PlatformStopRaiseWatch(8);
    PlatformStop();
}

TEST(SpecialFolderTest, XdgFoldersAndFallbacks) {
    std::string base = std::string(QUAVEN_TEST_TMP) + "/folders-" + std::to_string(getpid());
    std::filesystem::create_directories(base + "/config");
    {
        // The inner scope closes the stream, which writes the text out before the folder functions
        // read the file.
        std::ofstream dirs(base + "/config/user-dirs.dirs");
        dirs << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    setenv("HOME", base.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    // The trailing slash is there to be dropped: the answer expected below is without it.
    setenv("XDG_DATA_HOME", "/data/home/", 1);
    EXPECT_EQ(PlatformUserDataFolder(), "/data/home");
    EXPECT_EQ(PlatformDocumentsFolder(), base + "/Dokumente");
    unsetenv("XDG_DATA_HOME");
    // With the variable unset and the file gone, the same two calls must now give the defaults
    // below HOME, so their earlier answers may not be cached.
    std::filesystem::remove(base + "/config/user-dirs.dirs");
    EXPECT_EQ(PlatformUserDataFolder(), base + "/.local/share");
    EXPECT_EQ(PlatformDocumentsFolder(), base + "/Documents");
    EXPECT_FALSE(PlatformExecutablePath().empty());
    std::filesystem::remove_all(base);
}

// The engine ignores SIGPIPE and SIGXFSZ for itself; a program it starts (a shell pipeline in
// it must end when its reader does) has the default handling back, however it is started.
TEST(ProcessTest, StartedProgramsHandleSignalsAsAFreshProcessDoes) {
    PlatformPrepareProcess();
    // In the kernel's mask, signal n is bit n - 1; SIGPIPE is 13, so it is bit 12, or 0x1000.
    const uint64_t engineIgnored = (1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1));
    auto ignoredMask = [](const std::string& statusText) -> uint64_t {
        const size_t at = statusText.find("SigIgn:");
        // A missing line yields all bits set, so unreadable output fails the check and cannot pass
        // as nothing ignored.
        if (at == std::string::npos) return ~0ull;
        // Skips the 7 characters of the label; the number parser passes over the tab after it and
        // stops at the line's end.
        return std::stoull(statusText.substr(at + 7), nullptr, 16);
    };
    // An ignored signal stays ignored across exec, which is why the start must reset it. The $$ is
    // the shell's own id, so the status shown is that of the started program.
    std::optional<PlatformProgramOutput> captured = PlatformRunCapturing({"sh", "-c", "cat /proc/$$/status"}, 65536, true);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->status, 0);
    EXPECT_EQ(ignoredMask(captured->text) & engineIgnored, 0u) << captured->text;

    const std::string out = std::string(QUAVEN_TEST_TMP) + "/signals-" + std::to_string(getpid());
    // The second way of starting gives back only a process id, so the shell writes its status to a
    // file, which is complete once the wait returns.
    int pid = PlatformStartProgram({"sh", "-c", "cat /proc/$$/status > '" + out + "'"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(PlatformWaitProgram(pid), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    EXPECT_EQ(ignoredMask(text) & engineIgnored, 0u) << text;
    // The engine itself keeps ignoring them.
    struct sigaction now{};
    // A null new action only queries the current handling and changes nothing.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(ProcessTest, ArgumentsReachTheProgramAsTheyStandWithoutAShell) {
    // test(1) compares its arguments; a shell would split or interpret them.
    int pid = PlatformStartProgram({"test", "a b; exit 1", "=", "a b; exit 1"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(PlatformWaitProgram(pid), 0);
    // The program must get the five characters $HOME literally; they differ from the variable's
    // value, so it exits with 1. The "x" stands in when HOME is unset, since a string cannot be
    // built from null.
    pid = PlatformStartProgram({"test", "$HOME", "=", std::getenv("HOME") ? std::getenv("HOME") : "x"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(PlatformWaitProgram(pid), 1);  // no expansion happened
    // A program that cannot be run is reported by the start itself, not later through the exit
    // status of a child. An empty argument list is refused the same way.
    EXPECT_EQ(PlatformStartProgram({"/no/such/program"}), -1);
    EXPECT_EQ(PlatformStartProgram({}), -1);
    EXPECT_FALSE(PlatformFindProgram("sh").empty());
    EXPECT_TRUE(PlatformFindProgram("no-such-program-here").empty());
}

}  // namespace
