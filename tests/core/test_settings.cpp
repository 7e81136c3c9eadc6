// User settings files (missing, short, every value), the save-folder setting and the command
// line with its start-up switches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/paths.h"
#include "core/settings.h"

namespace {

// Checks how files of 32-bit little-endian values become g_userSettings, how the save folder is
// chosen, and how command line words are stored and matched. The fixture gives each test its own
// folder, named by process id and test name, and points g_paths at it, so the loaders read what
// WriteValues puts there. The settings are global: SetUp and TearDown reset them, and a test that
// loads several files must reset them between loads. The command line tests use no fixture and
// work on plain words.
struct SettingsTest : ::testing::Test {
    std::string folder;
    void SetUp() override {
        folder = std::string(QUAVEN_TEST_TMP) + "/settings-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The folder text ends in a slash because file names are appended to it directly, here and
        // in WriteValues.
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s", folder.c_str());
        // Fixed texts without a trailing slash, so that SaveFolderByMode can compare whole paths
        // on every machine.
        std::snprintf(g_paths.appDataFolder, sizeof g_paths.appDataFolder, "/data");
        std::snprintf(g_paths.documentsFolder, sizeof g_paths.documentsFolder, "/docs");
        ResetUserSettings();
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        ResetUserSettings();
    }
    // Writes the values in order, four bytes each with the low byte first, then makes the file
    // exactly the given number of bytes long. ASSERT_NE needs a function returning void, so the
    // helper hands nothing back.
    void WriteValues(const char* name, const std::vector<int32_t>& values, size_t bytes) {
        std::vector<uint8_t> data(values.size() * 4);
        for (size_t i = 0; i < values.size(); ++i) PutU32LE(&data[i * 4], static_cast<uint32_t>(values[i]));
        // Cuts anywhere, even inside a value: 6 bytes keep value 0 and the low half of value 1. A
        // length past the last value would pad with zero bytes.
        data.resize(bytes);
        FILE* f = std::fopen((folder + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (bytes) std::fwrite(data.data(), 1, bytes, f);
        std::fclose(f);
    }
};

// A missing file is no error: the load returns 0 and leaves what ResetUserSettings set. The
// refused numbers in EachValueAndItsAcceptedNumbers fall back to these same values.
TEST_F(SettingsTest, MissingFileKeepsInitialValues) {
    EXPECT_EQ(LoadUserSettings(), 0);
    EXPECT_EQ(g_userSettings.movieBackend, 1);
    EXPECT_EQ(g_userSettings.allowSse2, 1);
    EXPECT_EQ(g_userSettings.workerCap, 4);
    EXPECT_EQ(g_userSettings.fullScreenChangesMode, 0);
    EXPECT_EQ(g_userSettings.aspectMode, 1);
    EXPECT_EQ(g_userSettings.finalFilterPass, 0);
    EXPECT_EQ(g_userSettings.useBilinearScaling, 1);
    EXPECT_EQ(g_userSettings.gpuPresent, 0);
    EXPECT_EQ(g_userSettings.gpuLayerMode, 0);
    EXPECT_EQ(g_userSettings.textureDither, 1);
    EXPECT_EQ(g_userSettings.textureTileWidth, 0);  // only a present file sets the fixed texture values
    EXPECT_EQ(g_userSettings.textureFormat, 0);
}

// A short file is not treated like a missing one: the zeros past its end act as real values.
// Dithering, for example, goes to 0 here but stays 1 without a file.
TEST_F(SettingsTest, ShortFileReadsMissingValuesAsZero) {
    // 36 bytes: values 0 to 8 (all 1), the rest read as 0.
    WriteValues("qvcfg.dat", std::vector<int32_t>(32, 1), 36);
    LoadUserSettings();
    EXPECT_EQ(g_userSettings.movieBackend, 1);
    EXPECT_EQ(g_userSettings.fullScreenChangesMode, 0);  // index 6 = 1 keeps the desktop mode
    EXPECT_EQ(g_userSettings.aspectMode, 2);             // index 7 = 1
    EXPECT_EQ(g_userSettings.finalFilterPass, 2);        // index 8 = 1
    // Index 8 drives this setting as well as the filter pass: its value 1 gives filter pass 2 and
    // turns gpuPresent on from its initial 0.
    EXPECT_EQ(g_userSettings.gpuPresent, 1);
    EXPECT_EQ(g_userSettings.captionDoubleClick, 0);     // index 9 = 0: caption double clicks maximise
    EXPECT_EQ(g_userSettings.textureDither, 0);          // index 14 = 0
    EXPECT_EQ(g_userSettings.disableDwm, 0);
    EXPECT_EQ(g_userSettings.dpiAware, 0);
    EXPECT_EQ(g_userSettings.textureTileWidth, 512);
    EXPECT_EQ(g_userSettings.textureTileHeight, 256);
    // Format 21 with 32 bits goes with index 13 = 0; a 1 there gives format 26 with 16 bits, as
    // the table below checks.
    EXPECT_EQ(g_userSettings.textureFormat, 21);
    EXPECT_EQ(g_userSettings.textureBits, 32);
}

TEST_F(SettingsTest, PartialTrailingValueReadsAsZero) {
    std::vector<int32_t> v(32, 0);
    v[0] = 0;
    v[1] = 7;
    WriteValues("qvcfg.dat", v, 6);  // value 1 only half there
    LoadUserSettings();
    // The initial value is 1, so a 0 here proves that the complete first value was taken from the
    // file.
    EXPECT_EQ(g_userSettings.movieBackend, 0);
    EXPECT_EQ(g_userSettings.workerCap, 1);  // index 4 reads 0: one image worker
}

// Each row puts one number at one index of an otherwise refused file and reads one setting back.
// Where a number is refused, the expected result is the initial value: 4 at index 7 leaves
// aspectMode at 1. An index that drives several settings has a row for each one checked.
TEST_F(SettingsTest, EachValueAndItsAcceptedNumbers) {
    struct Case {
        int index;
        int32_t value;
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and must return exactly
        // int32_t; the int32_t{} wrap gives that type whatever the field's own type.
        int32_t (*read)();
        int32_t expect;
    };
    const Case cases[] = {
        {0, 0, "movie backend", [] { return int32_t{g_userSettings.movieBackend}; }, 0},
        {0, 5, "movie backend ignores 5", [] { return int32_t{g_userSettings.movieBackend}; }, 1},
        {2, 0, "sse", [] { return int32_t{g_userSettings.allowSse}; }, 0},
        {3, 0, "sse2", [] { return int32_t{g_userSettings.allowSse2}; }, 0},
        {4, 0, "workers off", [] { return g_userSettings.workerCap; }, 1},
        {4, 1, "workers on", [] { return g_userSettings.workerCap; }, 4},
        {6, 0, "full screen changes mode", [] { return int32_t{g_userSettings.fullScreenChangesMode}; }, 1},
        {7, 0, "fit 0", [] { return int32_t{g_userSettings.aspectMode}; }, 1},
        {7, 2, "fit 2", [] { return int32_t{g_userSettings.aspectMode}; }, 3},
        {7, 3, "fit 3", [] { return int32_t{g_userSettings.aspectMode}; }, 0},
        {7, 4, "fit 4 ignored", [] { return int32_t{g_userSettings.aspectMode}; }, 1},
        {8, 0, "drawing 0 filter", [] { return g_userSettings.finalFilterPass; }, 3},
        {8, 0, "drawing 0 gpu", [] { return int32_t{g_userSettings.gpuPresent}; }, 1},
        {8, 2, "drawing 2 filter", [] { return g_userSettings.finalFilterPass; }, 1},
        {8, 3, "drawing 3 bilinear", [] { return int32_t{g_userSettings.useBilinearScaling}; }, 0},
        {8, 9, "drawing 9 ignored", [] { return g_userSettings.finalFilterPass; }, 0},
        {9, 1, "caption double click", [] { return int32_t{g_userSettings.captionDoubleClick}; }, 1},
        {10, 1, "flag 10", [] { return int32_t{g_userSettings.userSettingsFlag10}; }, 1},
        {12, 1, "no hw vertex", [] { return int32_t{g_userSettings.noHwVertexProcessing}; }, 1},
        {13, 1, "16-bit textures", [] { return g_userSettings.textureFormat; }, 26},
        {13, 1, "16-bit texture bits", [] { return g_userSettings.textureBits; }, 16},
        {14, 1, "dither", [] { return int32_t{g_userSettings.textureDither}; }, 1},
        {22, 1, "dwm", [] { return int32_t{g_userSettings.disableDwm}; }, 1},
        {23, 1, "dpi", [] { return int32_t{g_userSettings.dpiAware}; }, 1},
        {23, 2, "dpi ignores 2", [] { return int32_t{g_userSettings.dpiAware}; }, 0},
    };
    for (const Case& c : cases) {
        // Without this a row would start from the result of the row before: 3 at index 7 leaves
        // aspectMode at 0, and the refused 4 after it would then read 0 instead of 1.
        ResetUserSettings();
        std::vector<int32_t> v(32, -1);  // -1 is accepted nowhere: only the value under test acts
        v[c.index] = c.value;
        // 128 bytes hold all 32 values, so no zeros are read past the end in place of the -1
        // entries.
        WriteValues("qvcfg.dat", v, 128);
        LoadUserSettings();
        EXPECT_EQ(c.read(), c.expect) << c.what;
    }
}

// The mode is value 21 of qvsfs.dat. Modes 1 to 3 build an absolute path from the application data
// or documents folder; mode 0 without a file and the unlisted mode 4 both give the relative
// "save/". The first row writes no file, so its mode only labels a failure.
TEST_F(SettingsTest, SaveFolderByMode) {
    struct Case {
        int32_t mode;
        bool writeFile;
        const char* expect;
    } cases[] = {
        {0, false, "save/"},
        {1, true, "/data/MySoftware_SaveData/MyGame/save/"},
        {2, true, "/docs/MySoftware_SaveData/MyGame/save/"},
        {3, true, "/docs/My Games/MySoftware_SaveData/MyGame/save/"},
        {4, true, "save/"},
    };
    for (const Case& c : cases) {
        ResetUserSettings();
        // Removes the file of the row before, so a row without a file finds none wherever it
        // stands in the table. Removing a file that is not there is no error.
        std::filesystem::remove(folder + "qvsfs.dat");
        if (c.writeFile) {
            std::vector<int32_t> v(32, 0);
            v[21] = c.mode;
            WriteValues("qvsfs.dat", v, 128);
        }
        // The result is 0 for a missing file and an unlisted mode too: falling back to "save/"
        // counts as success.
        EXPECT_EQ(InitSaveFolder(), 0);
        EXPECT_STREQ(g_userSettings.saveFolder, c.expect) << c.mode;
    }
}

// The count leaves out the program name, which stays in args[0]. Of ten arguments after it, "a" to
// "h" fill args[1] to args[8], and "i" and "j" are dropped.
TEST(CommandLineTest, KeepsAtMostEightArgumentsAndEmptyTextsPastTheLast) {
    std::vector<std::string> words = {"prog", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    std::vector<char*> argv;
    // The pointers lead into the strings in words, which must stay unchanged while argv is in use.
    for (std::string& w : words) argv.push_back(w.data());
    CopyCommandLineArgs(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(g_commandLine.count, 8);
    EXPECT_EQ(g_commandLine.args[0], "prog");
    EXPECT_EQ(g_commandLine.args[8], "h");
    char* two[] = {words[0].data(), words[1].data()};
    // A shorter second call must clear what the first left: args[2] held "b" and args[8] held "h",
    // and both have to be empty now.
    CopyCommandLineArgs(2, two);
    EXPECT_EQ(g_commandLine.count, 1);
    EXPECT_EQ(g_commandLine.args[1], "a");
    EXPECT_EQ(g_commandLine.args[2], "");
    EXPECT_EQ(g_commandLine.args[8], "");
}

// The whole argument must match, slash included, with only letter case ignored: "/info2" is not
// taken for "/info", and "-info" and "qvcfg" are no switches.
TEST(CommandLineTest, StartupSwitchesInAnyLetterCase) {
    struct Case {
        const char* arg;
        int expect;
    } cases[] = {
        {"/qvcfg", STARTUP_SWITCH_QVCFG}, {"/QVCFG", STARTUP_SWITCH_QVCFG}, {"/QvCfg", STARTUP_SWITCH_QVCFG},
        {"/info", STARTUP_SWITCH_INFO},   {"/INFO", STARTUP_SWITCH_INFO},   {"/info2", STARTUP_SWITCH_NONE},
        {"-info", STARTUP_SWITCH_NONE},   {"", STARTUP_SWITCH_NONE},        {"qvcfg", STARTUP_SWITCH_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(StartupSwitchOf(c.arg), c.expect) << c.arg;
}

}  // namespace
