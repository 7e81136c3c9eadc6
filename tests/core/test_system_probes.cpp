// System probes: the Windows and DirectX answers, the processor and worker counts, the desktop
// and the system summary, checked on this machine against what the kernel reports through
// /proc and sysconf.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/engine_settings.h"
#include "core/system_probes.h"
#include "image/pixels/image_workers.h"
#include "platform/platform.h"
#include "platform/system_facts.h"
#include "engine/startup.h"
#include "engine/system_info.h"
#include "engine/system_variables.h"

namespace {

namespace fs = std::filesystem;

// Compares what the system probes report with facts read separately from sysconf, /proc and
// geteuid, and checks the small conversions with fixed numbers. The fixture starts the headless
// backend, whose desktop has known measures, and gives each test a scratch folder. ProbeSystem
// fills the globals g_systemProbes and g_imageWorkers, so it has to run before they are checked,
// and ReadEngineIntVariable shows the values scripts get by number. The SystemProbeTable tests
// start no backend.
struct SystemProbeTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        ASSERT_EQ(PlatformStartBackend(PLATFORM_BACKEND_HEADLESS), PLATFORM_BACKEND_HEADLESS);
        dir = std::string(QUAVEN_TEST_TMP) + "/probes-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        PlatformStop();
        fs::remove_all(dir);
    }
};

// Reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of 0. A file that cannot be opened gives an empty string.
std::string ReadFile(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts the lines that begin with "processor" and hold a colon. rfind with position 0 matches
// only at the start of the line, so the word further along a line does not count.
int CountCpuinfoProcessors() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.rfind("processor", 0) == 0 && line.find(':') != std::string::npos) ++n;
    return n;
}

TEST(SystemProbeTable, ThisSystemIsCurrentAndHasNoDirectX) {
    // The code of a system newer than every listed Windows build, which start-up neither
    // refuses nor treats as older than Vista.
    EXPECT_EQ(WINDOWS_VERSION_CODE, 255);
    EXPECT_TRUE(IsVistaOrLater(WINDOWS_VERSION_CODE));
    // 65 and 60 bracket the limit: the first code that counts as Vista lies above 60 and no higher
    // than 65.
    EXPECT_TRUE(IsVistaOrLater(65));
    EXPECT_FALSE(IsVistaOrLater(60));
    EXPECT_EQ(ReadEngineIntVariable(3, 0), 0);  // what scripts read of DirectX
}

// The worker count is the smaller of processors and cap, but at least 1: (8, 4) gives 4, (2, 4)
// gives 2 and (0, 4) gives 1. Refresh rates of 60 and 144 are stored as they are, while 59 and 0
// become -1.
TEST(SystemProbeTable, WorkerCountAndRefreshRate) {
    EXPECT_EQ(WorkerCountFor(1, 4), 1);
    EXPECT_EQ(WorkerCountFor(8, 4), 4);
    EXPECT_EQ(WorkerCountFor(8, 1), 1);
    EXPECT_EQ(WorkerCountFor(2, 4), 2);
    EXPECT_EQ(WorkerCountFor(0, 4), 1);
    EXPECT_EQ(StoredRefreshRate(59), -1);
    EXPECT_EQ(StoredRefreshRate(0), -1);
    EXPECT_EQ(StoredRefreshRate(60), 60);
    EXPECT_EQ(StoredRefreshRate(144), 144);
}

TEST_F(SystemProbeTest, ProcessorsAndDesktopOfThisMachine) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    ASSERT_GT(online, 0);
    EXPECT_EQ(PlatformProcessorCount(), uint32_t(online));
    EXPECT_EQ(int(PlatformProcessorCount()), CountCpuinfoProcessors());

    // The fixture does not reset the user settings, so the test puts the cap back itself for tests
    // run later in the same process.
    int32_t savedCap = g_userSettings.workerCap;
    g_userSettings.workerCap = 4;
    ASSERT_EQ(ProbeSystem(), 0);
    EXPECT_EQ(g_systemProbes.osVersionCode, 255);
    // The stored count stops at 255: a machine with 300 processors would store 255. std::min is
    // given long because the two arguments differ in type.
    EXPECT_EQ(g_systemProbes.processorCount, std::min<long>(online, 255));
    EXPECT_EQ(g_imageWorkers.workerCount, std::min<long>(online, 4));
    g_userSettings.workerCap = 1;  // the user turned extra workers off
    // The worker count is worked out during the probe, so a changed cap shows only after another
    // one.
    ProbeSystem();
    EXPECT_EQ(g_imageWorkers.workerCount, 1);
    g_userSettings.workerCap = savedCap;

    // The headless desktop.
    EXPECT_EQ(g_systemProbes.desktopWidth, 1920);
    EXPECT_EQ(g_systemProbes.desktopHeight, 1080);
    EXPECT_EQ(g_systemProbes.desktopBpp, 32);
    EXPECT_EQ(g_systemProbes.desktopRefreshRate, 60);
    // What scripts read.
    EXPECT_EQ(ReadEngineIntVariable(2, 0), 255);
    EXPECT_EQ(ReadEngineIntVariable(107, 0), 32);
    EXPECT_EQ(ReadEngineIntVariable(108, 0), 1920);
    EXPECT_EQ(ReadEngineIntVariable(109, 0), 1080);
}

TEST_F(SystemProbeTest, ProcessorNameAndMemoryAgreeWithProc) {
    std::string cpuinfo = ReadFile("/proc/cpuinfo");
    size_t at = cpuinfo.find("model name");
    // Some processors have no "model name" line in /proc/cpuinfo; the name is then not compared.
    if (at != std::string::npos) {
        size_t colon = cpuinfo.find(':', at);
        // The name starts two characters past the colon, after the space, and ends before the line
        // break. With the colon at 13 and the break at 30, it is the 15 characters from 15 to 29.
        std::string name = cpuinfo.substr(colon + 2, cpuinfo.find('\n', colon) - colon - 2);
        EXPECT_EQ(PlatformProcessorName(), name);
    }
    std::string meminfo = ReadFile("/proc/meminfo");
    size_t total = meminfo.find("MemTotal:");
    ASSERT_NE(total, std::string::npos);
    // Skips the 9 characters of "MemTotal:"; stoll passes over the spaces and stops before the
    // unit. The figure is in units of 1024 bytes, so 16384 stands for 16777216 bytes.
    long long kib = std::stoll(meminfo.substr(total + 9));
    EXPECT_EQ(ReadEngineIntVariable(5, 0), kib * 1024);
    // This value and variable 7 can change while the test runs, so they are checked against a
    // range, not an exact number.
    int64_t load = ReadEngineIntVariable(6, 0);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_GT(ReadEngineIntVariable(7, 0), 0);
    EXPECT_LE(ReadEngineIntVariable(7, 0), kib * 1024);
    EXPECT_EQ(PlatformUserIsAdministrator(), geteuid() == 0);
}

TEST_F(SystemProbeTest, SummaryNamesTheMachineAndDeletesNothing) {
    ReadSystemCaps();
    std::vector<std::string> lines = GatherSystemInfoLines();
    // Looks for the text inside any line, so the checks depend neither on the order of the lines
    // nor on what else a line holds.
    auto has = [&lines](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&part](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("version code 255"));
    EXPECT_TRUE(has("processors: " + std::to_string(g_systemProbes.processorCount)));
    EXPECT_TRUE(has("processor: " + PlatformProcessorName()));
    EXPECT_TRUE(has("display: headless-0, now 1920 x 1080, 32 bits, 60 Hz"));
    EXPECT_TRUE(has("  mode 1920 x 1080, 32 bits, 60 Hz"));
    EXPECT_TRUE(has("screen: 1920 x 1080, 32 bits, refresh 60"));
    EXPECT_TRUE(has("DirectX: 0.0"));

    // The summary once deleted "info.txt" in the working folder; a user's file of that name stays.
    char cwd[4096];
    // The working folder belongs to the whole process. It is remembered here and restored at the
    // end, before TearDown removes the scratch folder.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::ofstream(dir + "/info.txt") << "mine";
    WriteSystemInfoLog();
    // Comparing the content catches an overwritten file as well as a deleted one, which would read
    // as empty.
    EXPECT_EQ(ReadFile((dir + "/info.txt").c_str()), "mine");
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
