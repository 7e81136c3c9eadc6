// System probes: the Windows version table, the processor and worker counts, the desktop, the
// DirectX checks over version records of program files, and the system summary, checked on
// this machine against what the kernel reports through /proc and sysconf.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_reader.h"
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

    // A program file whose version record says a.b.c.d, at a 4-byte boundary after some bytes.
    void WriteVersionedFile(const std::string& name, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                            size_t at = 0x120, uint32_t structVersion = 0x00010000) {
        std::vector<uint8_t> bytes(at + 64, 0x5A);
        PutU32LE(&bytes[at], 0xFEEF04BDu);
        PutU32LE(&bytes[at + 4], structVersion);
        PutU32LE(&bytes[at + 8], (a << 16) | b);
        PutU32LE(&bytes[at + 12], (c << 16) | d);
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
    }
};

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CountCpuinfoProcessors() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.rfind("processor", 0) == 0 && line.find(':') != std::string::npos) ++n;
    return n;
}

TEST(SystemProbeTable, WindowsBuildsGiveTheirCodesAndEverythingElseIsCurrent) {
    struct Case { uint32_t build; int code; } cases[] = {
        {950, 1},    {1111, 2},   {1212, 3},   {1214, 4},   {1057, 12},  {1381, 13},  {1998, 20},
        {2222, 21},  {3000, 30},  {2195, 40},  {2211, 45},  {2257, 45},  {2600, 50},  {3790, 60},
        {5219, 65},  {5743, 65},  {6000, 70},  {6002, 70},  {6801, 80},  {7600, 80},  {8158, 90},
        {9200, 90},  {9374, 91},  {9600, 91},  {10240, 100}, {19043, 100},
        {7601, 255},  // a later service pack of Windows 7 is not in the list
        {22000, 255}, {22631, 255}, {0, 255}, {1, 255},
        {0x00050000u | 2600, 50},  // only the low 16 bits count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        EXPECT_EQ(WindowsVersionCodeOfBuild(c.build), c.code);
    }
    // No Windows build runs here: the code of an unlisted, current system, which start-up
    // neither refuses nor treats as older than Vista.
    EXPECT_EQ(GetWindowsVersionCode(), 255);
    EXPECT_TRUE(IsVistaOrLater(255));
    EXPECT_TRUE(IsVistaOrLater(65));
    EXPECT_FALSE(IsVistaOrLater(60));
}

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

    int32_t savedCap = g_userSettings.workerCap;
    g_userSettings.workerCap = 4;
    ASSERT_EQ(ProbeSystem(), 0);
    EXPECT_EQ(g_systemProbes.osVersionCode, 255);
    EXPECT_EQ(g_systemProbes.processorCount, std::min<long>(online, 255));
    EXPECT_EQ(g_imageWorkers.workerCount, std::min<long>(online, 4));
    g_userSettings.workerCap = 1;  // the user turned extra workers off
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
    if (at != std::string::npos) {
        size_t colon = cpuinfo.find(':', at);
        std::string name = cpuinfo.substr(colon + 2, cpuinfo.find('\n', colon) - colon - 2);
        EXPECT_EQ(PlatformProcessorName(), name);
    }
    std::string meminfo = ReadFile("/proc/meminfo");
    size_t total = meminfo.find("MemTotal:");
    ASSERT_NE(total, std::string::npos);
    long long kib = std::stoll(meminfo.substr(total + 9));
    EXPECT_EQ(ReadEngineIntVariable(5, 0), kib * 1024);
    int64_t load = ReadEngineIntVariable(6, 0);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_GT(ReadEngineIntVariable(7, 0), 0);
    EXPECT_LE(ReadEngineIntVariable(7, 0), kib * 1024);
    EXPECT_EQ(PlatformUserIsAdministrator(), geteuid() == 0);
}

TEST_F(SystemProbeTest, FileVersionIsReadFromTheFixedVersionRecord) {
    WriteVersionedFile("good.dll", 5, 1, 2600, 881);
    WriteVersionedFile("unaligned.dll", 5, 1, 2600, 881, 0x121);
    WriteVersionedFile("notrecord.dll", 5, 1, 2600, 881, 0x120, 0x00020000);
    std::ofstream(dir + "/plain.dll") << "no version here";
    uint32_t v[2] = {7, 7};
    EXPECT_EQ(GetFileVersion((dir + "/good.dll").c_str(), v), FILE_VERSION_OK);
    EXPECT_EQ(v[0], (5u << 16) | 1);
    EXPECT_EQ(v[1], (2600u << 16) | 881);
    EXPECT_EQ(GetFileVersion((dir + "/unaligned.dll").c_str(), v), FILE_VERSION_FAILED);
    EXPECT_EQ(GetFileVersion((dir + "/notrecord.dll").c_str(), v), FILE_VERSION_FAILED);
    EXPECT_EQ(GetFileVersion((dir + "/plain.dll").c_str(), v), FILE_VERSION_FAILED);
    EXPECT_EQ(GetFileVersion((dir + "/missing.dll").c_str(), v), FILE_VERSION_FAILED);
    EXPECT_EQ(GetFileVersion(nullptr, v), FILE_VERSION_BAD_ARGUMENT);
    EXPECT_EQ(GetFileVersion("", v), FILE_VERSION_BAD_ARGUMENT);
}

TEST_F(SystemProbeTest, DirectXChecksLaterOnesOverride) {
    struct File { const char* name; uint32_t a, b, c, d; };
    struct Case {
        const char* what;
        std::vector<File> files;
        int major, minor;
        char letter;
    } cases[] = {
        {"nothing installed", {}, 0, 0, 0},
        {"DirectX 1", {{"ddraw.dll", 4, 2, 0, 95}}, 1, 0, 0},
        {"below every check", {{"ddraw.dll", 4, 2, 0, 94}}, 0, 0, 0},
        {"DirectX 3a", {{"ddraw.dll", 4, 4, 0, 68}, {"d3drg8x.dll", 4, 4, 0, 70}}, 3, 0, 'a'},
        {"DirectX 6.1a", {{"ddraw.dll", 4, 6, 0, 436}, {"dplayx.dll", 4, 6, 3, 518}}, 6, 1, 'a'},
        {"DirectX 7.0a", {{"ddraw.dll", 4, 7, 0, 700}, {"dinput.dll", 4, 7, 0, 716}}, 7, 0, 'a'},
        {"DirectX 8.0 on a major-5 file", {{"ddraw.dll", 5, 1, 2258, 400}}, 8, 0, 0},
        // A major-6 ddraw passes the plain checks but neither side of the pair.
        {"major-6 ddraw", {{"ddraw.dll", 6, 1, 7600, 16385}}, 7, 0, 0},
        {"DirectX 8.1a", {{"ddraw.dll", 5, 1, 2600, 0}, {"d3d8.dll", 5, 1, 2600, 901}}, 8, 1, 'a'},
        {"DirectX 8.1b", {{"ddraw.dll", 5, 1, 2600, 0}, {"d3d8.dll", 5, 1, 2600, 901}, {"mpg2splt.ax", 6, 3, 1, 885}},
         8, 1, 'b'},
        {"DirectX 8.2", {{"ddraw.dll", 4, 8, 0, 400}, {"dpnet.dll", 4, 9, 0, 134}}, 8, 2, 0},
        {"DirectX 9", {{"ddraw.dll", 5, 3, 2600, 0}, {"d3d9.dll", 0, 0, 0, 1}}, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const File& f : c.files) WriteVersionedFile(f.name, f.a, f.b, f.c, f.d);
        int32_t major = -1, minor = -1;
        char letter = 'x';
        EXPECT_EQ(GetDirectXVersionIn(dir, &major, &minor, &letter), 0);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(letter, c.letter);
    }
    // This system has no folder of Windows libraries.
    int32_t major = -1, minor = -1;
    char letter = 'x';
    EXPECT_EQ(GetDirectXVersion(&major, &minor, &letter), 0);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(PackDirectXVersion(9, 0, 0), 9);
    EXPECT_EQ(PackDirectXVersion(8, 1, 'a'), 8);
    EXPECT_EQ(PackDirectXVersion(0, 0, 0), 0);
}

TEST_F(SystemProbeTest, SummaryNamesTheMachineAndDeletesNothing) {
    ReadSystemCaps();
    std::vector<std::string> lines = GatherSystemInfoLines();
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
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::ofstream(dir + "/info.txt") << "mine";
    WriteSystemInfoLog();
    EXPECT_EQ(ReadFile((dir + "/info.txt").c_str()), "mine");
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
