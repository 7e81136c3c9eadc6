// System variables: a table of engine state read through the readers, the assignable numbers
// written back, the checks on indexes a script supplies, and the same values read and written
// by an assembled script.
#include "base/engine_state.h"
#include "tests/test_script_harness.h"

#include "core/app_window.h"
#include "engine/frame.h"
#include "core/input.h"
#include "core/settings.h"
#include "engine/startup.h"
#include "platform/clock.h"
#include "script/math_commands.h"
#include "script/system_variable_table.h"
#include "engine/system_variables.h"
#include "tests/test_engine_wiring.h"
#include "script/variable_commands.h"
#include "sound/sound.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

// Each case plants known values in the engine's globals, then compares what a system variable,
// addressed by a number and an element, gives back. Writes are checked the other way round: the
// assign call returns 0 or -1 and the global is inspected afterwards, with any reported code
// caught by ReportedCodes. The last three cases send the same traffic through an assembled script,
// so the hooks must be connected before it runs. The globals are shared by the whole process, so a
// case has to set whatever it reads beyond what SetUp and TearDown reset.
class SystemVariables : public ::testing::Test {
protected:
    void SetUp() override {
        InitScriptTables();
        UseEngineSystemVariables();
        ResetInputState();
        ASSERT_EQ(CreateAppWindows(), 0);
        // The message output is created only when none exists, because TearDown leaves it in place
        // and a later case in the same process finds it again.
        if (!g_text.messageOutput) {
            ASSERT_EQ(CreateMessageOutput(), 0);
        }
        // The clock stands at 1000 ms until a case moves it, so timer values can be compared
        // exactly.
        SetDrivenClock(true, 1000);
        ResetProcessFlags();
    }
    void TearDown() override {
        SetDrivenClock(false);
        // Storing an empty list keeps the names dropped in one case from reaching the next.
        StoreDroppedFiles({});
        ResetInputState();
        ResetProcessFlags();
    }
};

// One expected read. Element and expected value are 64 bits wide so that rows can hold an index
// such as 1 << 40 and values past 32 bits, such as the frame count.
struct IntCase {
    int32_t number;
    int64_t element;
    int64_t expected;
};

TEST_F(SystemVariables, IntegerTableFromEngineState) {
    // The third field is the day of the week and the fourth the day of the month. Number 0 gives
    // them in the other order: of the start time's elements 8 to 15, element 10 is the day (17)
    // and element 11 the weekday (0).
    g_run.startTime = PlatformDateTime{2024, 3, 0, 17, 9, 8, 7, 654};
    g_script.timerStart[0] = 0xFFFFFFF0u;  // started before the clock wrapped
    // Element 0 of number 1 is the clock and element k is timer k - 1, so this timer is element 4
    // and reads 1000 - 400 = 600. Element 5 has no timer behind it and reads 0.
    g_script.timerStart[3] = 400;
    for (uint8_t& r : g_script.timerRunning) r = 1;
    g_systemProbes.osVersionCode = 42;
    // Number 4 tells only whether sound is on: mode 2 reads as 1 here, and mode 0 reads as 0
    // further down.
    g_sound.soundMode = 2;
    g_run.readOnlyFolder = 1;
    g_run.debugMode = 1;
    g_commandLine.count = 3;
    g_frame.frameCount = 12345678901234;
    g_userSettings.saveFolderMode = 2;
    g_userSettings.gpuLayerMode = 0;
    g_systemProbes.desktopBpp = 32;
    g_systemProbes.desktopWidth = 1920;
    g_systemProbes.desktopHeight = 1080;
    g_windowRequests.maximize = 2;
    g_windowRequests.minimize = 1;
    g_windowRequests.close = 1;
    g_windowRequests.captionDoubleClick = 3;
    g_userSettings.userSettingsFlag10 = 1;
    g_windowRequests.menuCommand = int64_t(1) << 40;
    g_windowRequests.lastKeyDown = 0x41;
    g_windowRequests.mouseButtonEvent = 4;
    // Windows take consecutive numbers, 127 + w for x and 132 + w for y, so window 2's x is 129
    // and window 3's y is 135. Numbers 126 and 131 give window 0 as well.
    g_gameWindows.list[0]->mouseX = 11;
    g_gameWindows.list[0]->mouseY = 21;
    g_gameWindows.list[2]->mouseX = 12;
    g_gameWindows.list[3]->mouseY = 23;
    std::memset(g_project.scriptKeyCodes, 0, sizeof g_project.scriptKeyCodes);  // a loaded project may have filled it
    // Numbers 140, 274 and 408 plus i go through entry i of this table: 140 looks up code 0x41 and
    // reads its hold count 7, 274 reads its press count 9, and 408 reads the code itself.
    g_project.scriptKeyCodes[0] = 0x41;
    g_project.scriptKeyCodes[5] = 0x0D;
    // Entry 128 lies one past the 128 codes that 274 to 401 cover. Number 402 reads 0 although
    // this key has a press count of 77.
    g_project.scriptKeyCodes[128] = 0x20;
    g_input.keyHoldFrames[0x41] = 7;
    g_input.keyHoldFrames[0x0D] = -3;
    g_input.keyPressCount[0x41] = 9;
    g_input.keyPressCount[0x20] = 77;
    // Number 137 takes the key code itself as its element, without the script key table. Code 0
    // and codes from 1024 up read 0.
    g_input.keyHoldFrames[5] = 55;
    // A joystick owns 36 consecutive codes from 384 + 36 * j: four directions, then 32 buttons
    // from 388 + 36 * j. Direction numbers take the joystick as element, so 270[2] reads 384 + 72
    // + 1.
    g_input.keyHoldFrames[384 + 72 + 1] = 4;   // joystick 2, second stick direction
    // Button numbers pack joystick and button into one element, 32 * j + b. Element 33 is joystick
    // 1, button 1, which is code 388 + 36 + 1 = 425; 540[33] returns that code. Element 16 * 32
    // would be a seventeenth joystick and reads 0.
    g_input.keyHoldFrames[388 + 36 + 1] = 6;   // joystick 1, button 1
    g_input.keyPressCount[384 + 36 * 15 + 3] = 8;  // joystick 15, fourth direction
    g_input.keyPressCount[388 + 36 * 15 + 31] = 5; // last button of the last joystick
    // The count is zeroed first, so the 3 read from number 15 can only come from storing the list.
    g_windowRequests.droppedFileCount = 0;
    StoreDroppedFiles({"/a/one.png", "/a/two.png", "/a/dir/"});

    // Rows with a negative element, an element past the end or a number without an integer value
    // expect 0. Such reads are silent, which the check for no fatal error at the end of the test
    // confirms.
    const IntCase cases[] = {
        {0, 8, 2024}, {0, 9, 3}, {0, 10, 17}, {0, 11, 0}, {0, 12, 9}, {0, 13, 8}, {0, 14, 7}, {0, 15, 654},
        {0, 16, 0}, {0, -1, 0},
        {1, 0, 1000}, {1, 1, 1000 + 16}, {1, 4, 600}, {1, 5, 0},
        {2, 0, 42}, {3, 0, 0}, {4, 0, 1}, {8, 0, 0}, {9, 0, 1}, {11, 0, 1}, {13, 0, 3}, {15, 0, 3},
        {49, 0, 999}, {101, 0, 493}, {102, 0, 12345678901234}, {104, 0, 1016}, {105, 0, 2},
        {106, 0, 0}, {107, 0, 32}, {108, 0, 1920}, {109, 0, 1080}, {110, 0, 2}, {111, 0, 1},
        {112, 0, 1}, {113, 0, 3}, {114, 0, 1}, {125, 0, int64_t(1) << 40},
        {126, 0, 11}, {127, 0, 11}, {129, 0, 12}, {128, 0, 0}, {131, 0, 21}, {132, 0, 21}, {135, 0, 23},
        {136, 0, 0},
        {137, 5, 55}, {137, 0, 0}, {137, -3, 0}, {137, 1024, 0}, {137, int64_t(1) << 40, 0},
        {138, 0, 0x41}, {139, 0, 4},
        {140, 0, 7}, {145, 0, -3}, {146, 0, 0},
        {270, 2, 4}, {270, 16, 0}, {270, -1, 0},
        {273, 33, 6}, {273, -1, 0}, {273, 16 * 32, 0},
        {274, 0, 9}, {401, 0, 0}, {402, 0, 0},
        {406, 15, 8}, {407, 15 * 32 + 31, 5},
        {408, 0, 0x41}, {413, 0, 0x0D}, {535, 0, 0},
        {536, 1, 420}, {539, 15, 384 + 540 + 3}, {536, 16, 0},
        {540, 33, 425}, {540, -5, 0},
        {541, 0, 0}, {999, 0, 0}, {10, 0, 0},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(ReadIntSystemVariable(c.number, c.element), c.expected) << c.number << "[" << c.element << "]";

    // The current date is not under the test's control, so only the year and the weekday are
    // compared with a second reading; the time of day could move between the two.
    const PlatformDateTime now = PlatformLocalTime();
    EXPECT_EQ(ReadIntSystemVariable(0, 0), now.year);
    EXPECT_EQ(ReadIntSystemVariable(0, 3), now.dayOfWeek);
    // Numbers 5 to 7 depend on the machine, so only their relations are checked: 7 never exceeds
    // 5, and 6 stays within 0 to 100.
    const int64_t total = ReadIntSystemVariable(5, 0), avail = ReadIntSystemVariable(7, 0);
    EXPECT_GT(total, 0);
    EXPECT_GE(avail, 0);
    EXPECT_LE(avail, total);
    EXPECT_GE(ReadIntSystemVariable(6, 0), 0);
    EXPECT_LE(ReadIntSystemVariable(6, 0), 100);
    g_sound.soundMode = 0;
    EXPECT_EQ(ReadIntSystemVariable(4, 0), 0);
    EXPECT_DOUBLE_EQ(ReadFloatSystemVariable(10, 0), 3.141592653589793);
    // Number 11 is an integer variable, so the real reader does not know it and gives 0.0.
    EXPECT_EQ(ReadFloatSystemVariable(11, 0), 0.0);
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST_F(SystemVariables, ClockWrapsAsUnsigned) {
    SetDrivenClock(true, 0xFFFFFFFEu);
    // The 32-bit clock is widened without a sign: 0xFFFFFFFE reads as 4294967294, not -2.
    EXPECT_EQ(ReadIntSystemVariable(1, 0), 4294967294);
    g_script.timerStart[1] = 0xFFFFFFF0u;
    g_script.timerRunning[1] = 1;
    AdvanceDrivenClock(10);  // the clock wraps to 8
    EXPECT_EQ(ReadIntSystemVariable(1, 0), 8);
    // Timer 1 is element 2. The subtraction wraps too: 8 - 0xFFFFFFF0 is 24 in unsigned 32-bit
    // arithmetic, the 16 ms before the wrap plus the 8 after it.
    EXPECT_EQ(ReadIntSystemVariable(1, 2), 24);
}

TEST_F(SystemVariables, StringTable) {
    static const char* args[COMMAND_ARG_MAX + 1] = {"game", "-x", "", "", "", "", "", "", "last"};
    for (int i = 0; i <= COMMAND_ARG_MAX; i++) g_commandLine.args[i] = args[i];
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "/games/demo/");
    std::snprintf(g_paths.documentsFolder, sizeof g_paths.documentsFolder, "/home/u/Documents/");
    StoreDroppedFiles({"/a/one.png", "/a/two.png"});
    StoreMessageTextBuffer("hello");
    // Number 120 turns its element into a character by the low byte alone: 256 + 66 gives "B", and
    // 0 gives the empty text. Argument elements outside the list, 9 and -1, also read empty.
    struct Case {
        int32_t number;
        int64_t element;
        const char* text;
    } cases[] = {
        {12, 0, "game"}, {12, 1, "-x"}, {12, 8, "last"}, {12, 9, ""}, {12, -1, ""},
        {14, 1, "/a/two.png"}, {96, 0, "/games/demo/"}, {100, 0, "/home/u/Documents/"},
        {115, 0, "hello"}, {120, 65, "A"}, {120, 0, ""}, {120, 256 + 66, "B"}, {999, 0, ""},
    };
    std::string out;
    for (const Case& c : cases) {
        // The same string is passed to every read, so a row expecting empty text also proves that
        // the previous result is cleared.
        GetSystemStringVar(c.number, c.element, &out);
        EXPECT_EQ(out, c.text) << c.number << "[" << c.element << "]";
    }
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST_F(SystemVariables, DroppedFileBeyondTheListIsReportedAndReadsEmpty) {
    StoreDroppedFiles({"/a/one.png"});
    // The text starts out filled so that the check below can tell an emptied result from an
    // untouched one.
    std::string out = "stale";
    EXPECT_EQ(ReportedCodes([&] { GetSystemStringVar(14, 1, &out); }), "107010");
    EXPECT_EQ(out, "");
    g_process.quitRequested = 0;
    // A script may raise the count past the list: names are still read only where they exist.
    ASSERT_EQ(AssignEngineIntVariable(15, 0, 5), 0);
    // The raised count is stored as given, yet element 3, which is below 5, is still refused:
    // names are checked against the stored list, not against this count.
    EXPECT_EQ(ReadIntSystemVariable(15, 0), 5);
    EXPECT_EQ(ReportedCodes([&] { GetSystemStringVar(14, 3, &out); }), "107010");
    EXPECT_EQ(ReportedCodes([&] { GetSystemStringVar(14, -1, &out); }), "107010");
    EXPECT_EQ(ReportedCodes([&] { GetSystemStringVar(14, 0, &out); }), "");
    EXPECT_EQ(out, "/a/one.png");
}

TEST_F(SystemVariables, AssignableNumbersChangeEngineState) {
    // The request fields keep their own widths. This one holds a byte, so 0x1FF becomes 0xFF; the
    // menu command below keeps all 64 bits, and the last key drops what lies above bit 31, leaving
    // 7.
    EXPECT_EQ(AssignEngineIntVariable(110, 0, 0x1FF), 0);
    EXPECT_EQ(g_windowRequests.maximize, 0xFF);
    EXPECT_EQ(AssignEngineIntVariable(113, 0, 0), 0);
    EXPECT_EQ(g_windowRequests.captionDoubleClick, 0);
    EXPECT_EQ(AssignEngineIntVariable(125, 0, -(int64_t(1) << 50)), 0);
    EXPECT_EQ(g_windowRequests.menuCommand, -(int64_t(1) << 50));
    EXPECT_EQ(AssignEngineIntVariable(138, 0, (int64_t(1) << 32) + 7), 0);
    EXPECT_EQ(g_windowRequests.lastKeyDown, 7);
    EXPECT_EQ(AssignEngineIntVariable(139, 0, -1), 0);
    EXPECT_EQ(g_windowRequests.mouseButtonEvent, -1);

    // Hold counters follow the key's state.
    g_input.keyState[0x41] = 2;  // down
    g_project.scriptKeyCodes[0] = 0x41;
    // A key that is down cannot hold a negative count, so -5 is stored as 0, while 5 is kept. For
    // a key that is up the rule is mirrored: 5 becomes 0 and -5 stays.
    EXPECT_EQ(AssignEngineIntVariable(140, 0, -5), 0);
    EXPECT_EQ(g_input.keyHoldFrames[0x41], 0);
    EXPECT_EQ(AssignEngineIntVariable(140, 0, 5), 0);
    EXPECT_EQ(g_input.keyHoldFrames[0x41], 5);
    g_input.keyState[0x41] = 0;  // up
    EXPECT_EQ(AssignEngineIntVariable(137, 0x41, 5), 0);
    EXPECT_EQ(g_input.keyHoldFrames[0x41], 0);
    EXPECT_EQ(AssignEngineIntVariable(137, 0x41, -5), 0);
    EXPECT_EQ(g_input.keyHoldFrames[0x41], -5);
    // Writes to an element that names no key still return 0 and report nothing; only a number that
    // cannot be assigned gives -1.
    EXPECT_EQ(AssignEngineIntVariable(137, 0, 9), 0);        // element 0 is ignored
    EXPECT_EQ(AssignEngineIntVariable(137, 5000, 9), 0);     // outside the key codes: ignored
    EXPECT_EQ(AssignEngineIntVariable(269, 99, 9), 0);       // no joystick 99: ignored
    // Element 33 resolves to this code, 425. It has to be marked down first, or the positive 12
    // would be stored as 0.
    g_input.keyState[388 + 36 + 1] = 2;
    EXPECT_EQ(AssignEngineIntVariable(273, 33, 12), 0);
    EXPECT_EQ(g_input.keyHoldFrames[388 + 36 + 1], 12);

    // Press counts store the value unchanged; 402 writes the code at index 128.
    g_project.scriptKeyCodes[128] = 0x20;
    // Press counts have no sign rule tied to the key state, so -77 goes in as it is. Number 402
    // can be written but reads back 0.
    EXPECT_EQ(AssignEngineIntVariable(402, 0, -77), 0);
    EXPECT_EQ(g_input.keyPressCount[0x20], -77);
    EXPECT_EQ(ReadIntSystemVariable(402, 0), 0);
    EXPECT_EQ(AssignEngineIntVariable(403, 1, 3), 0);
    EXPECT_EQ(g_input.keyPressCount[384 + 36], 3);
    // Element 31 is the last button of joystick 0, code 388 + 31 = 419, directly before joystick
    // 1's first direction at 420.
    EXPECT_EQ(AssignEngineIntVariable(407, 31, 4), 0);
    EXPECT_EQ(g_input.keyPressCount[388 + 31], 4);

    EXPECT_EQ(AssignEngineStringVariable(115, 0, "abc", 3), 0);
    EXPECT_STREQ(GetMessageTextBuffer(), "abc");
    EXPECT_EQ(AssignEngineStringVariable(121, 0, "W0/x", 4), 0);
    std::string path;
    GetSystemStringVar(121, 0, &path);
    EXPECT_EQ(path, "W0/x");
    EXPECT_EQ(FatalErrorReported(), 0);

    // Both halves of a refusal are checked, the -1 returned and the code reported. Number 136
    // reads as 0 like an unknown number and is refused in the same way.
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(AssignEngineIntVariable(2, 0, 1), -1); }), "101150");
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(AssignEngineIntVariable(136, 0, 1), -1); }), "101150");
    EXPECT_EQ(ReportedCodes([&] { EXPECT_EQ(AssignEngineStringVariable(96, 0, "x", 1), -1); }), "101150");
}

TEST_F(SystemVariables, TheNamedTableIsOrderedAndFindsEveryNumber) {
    ASSERT_GT(SYSTEM_VARIABLE_COUNT, 0);
    for (int i = 0; i < SYSTEM_VARIABLE_COUNT; ++i) {
        const SystemVariableEntry& v = SYSTEM_VARIABLES[i];
        EXPECT_LE(v.first, v.last) << v.name;
        EXPECT_LT(v.last, 1000) << v.name;
        if (i > 0) {
            // Ranges must rise without touching or overlapping, so a number belongs to at most one
            // entry and the scan below has a single possible answer.
            EXPECT_LT(SYSTEM_VARIABLES[i - 1].last, v.first) << v.name;
        }
    }
    // The loop runs one step past each end of the number space and compares the lookup with a
    // plain scan. Numbers in the gaps between ranges must give null in both.
    for (int32_t n = -1; n <= 1000; ++n) {
        const SystemVariableEntry* linear = nullptr;
        for (int i = 0; i < SYSTEM_VARIABLE_COUNT; ++i)
            if (n >= SYSTEM_VARIABLES[i].first && n <= SYSTEM_VARIABLES[i].last) linear = &SYSTEM_VARIABLES[i];
        EXPECT_EQ(FindSystemVariable(n), linear) << n;
    }
    EXPECT_EQ(FindSystemVariable(SYSVAR_STICK_HOLD_FIRST + 2)->first, SYSVAR_STICK_HOLD_FIRST);
    // The extra press number has no entry of its own; it falls inside the range that starts with
    // the first script key press.
    EXPECT_EQ(FindSystemVariable(SYSVAR_SCRIPT_KEY_PRESS_EXTRA)->first, SYSVAR_SCRIPT_KEY_PRESS_FIRST);
    EXPECT_EQ(FindSystemVariable(16), nullptr);
}

// The table names the type and the assignability of every number; the readers and the
// assignments must agree with it number by number.
TEST_F(SystemVariables, TheReadersAndAssignmentsFollowTheNamedTable) {
    for (int32_t n = 0; n < 1000; ++n) {
        const SystemVariableEntry* v = FindSystemVariable(n);
        const bool intNumber = v && v->type == SYSVAR_INT;
        const bool realNumber = v && v->type == SYSVAR_REAL;
        const bool stringNumber = v && v->type == SYSVAR_STRING;
        // A reader of another type does not know the number: 0, 0.0 or the empty text.
        if (!intNumber) {
            EXPECT_EQ(ReadIntSystemVariable(n, 1), 0) << n;
        }
        if (!realNumber) {
            EXPECT_EQ(ReadFloatSystemVariable(n, 1), 0.0) << n;
        }
        if (!stringNumber) {
            // The text is filled beforehand, so an untouched string would fail the check for
            // empty.
            std::string text = "x";
            GetSystemStringVar(n, 1, &text);
            EXPECT_EQ(text, "") << n;
        }
        const bool intAssignable = intNumber && v->assignable;
        // The return value is checked inside the callback and the reported codes outside it, so a
        // number that is refused silently, or accepted with a report, fails as well.
        const std::string intCodes =
            ReportedCodes([&] { EXPECT_EQ(AssignEngineIntVariable(n, 1, 0), intAssignable ? 0 : -1) << n; });
        EXPECT_EQ(intCodes, intAssignable ? "" : "101150") << n;
        const bool stringAssignable = stringNumber && v->assignable;
        const std::string stringCodes = ReportedCodes(
            [&] { EXPECT_EQ(AssignEngineStringVariable(n, 1, "W0", 2), stringAssignable ? 0 : -1) << n; });
        EXPECT_EQ(stringCodes, stringAssignable ? "" : "101150") << n;
        // Refused numbers have just raised reports, so the process flags are reset before the next
        // number is tried.
        ResetProcessFlags();
    }
    // Spot checks that the table says what scripts rely on.
    EXPECT_TRUE(FindSystemVariable(SYSVAR_CLOSE_REQUEST)->assignable);
    EXPECT_FALSE(FindSystemVariable(SYSVAR_OS_VERSION)->assignable);
    EXPECT_EQ(FindSystemVariable(SYSVAR_PI)->type, SYSVAR_REAL);
    EXPECT_TRUE(FindSystemVariable(SYSVAR_MENU_PATH)->assignable);
    EXPECT_FALSE(FindSystemVariable(SYSVAR_SOUND_PATH)->assignable);
}

TEST_F(SystemVariables, ReadAndWrittenByAScript) {
    ScriptProject p;
    ASSERT_TRUE(p.Write(R"(
sys int clock 1[5]
sys int frames 102
sys int hold 137[1024]
sys int keyhold 140
sys int presses 274
sys str chr 120[256]
sys real pi 10
sys int dx 3
var int tick
var int timer3
var int fr
var int h
var int kh
var int pc
var str letter
var real p
SYSTEM_START:
  tick = clock[0]
  timer3 = clock[4]
  fr = frames
  h = hold[65]
  kh = keyhold
  hold[66] = 9
  hold[67] = -9
  presses = 31
  pc = presses
  letter = chr[65] + chr[66]
  p = pi
  pi = 5
  end
)")) << p.error;
    ASSERT_EQ(p.Load(), 0);
    UseEngineSystemVariables();
    // With the clock at 1000, clock[4] in the script reads timer 3 as 1000 - 900 = 100.
    g_script.timerStart[3] = 900;
    g_script.timerRunning[3] = 1;
    g_frame.frameCount = 4242;
    // The code is set after the load, since a project can bring its own key codes. It makes
    // keyhold and presses act on key 65, the key that hold[65] names directly.
    g_project.scriptKeyCodes[0] = 65;
    g_input.keyHoldFrames[65] = 17;
    g_input.keyState[66] = 2;  // down: a positive value stays
    g_input.keyState[67] = 0;  // up: a negative value stays
    p.Run(3);
    EXPECT_EQ(p.Int("tick"), 1000);
    EXPECT_EQ(p.Int("timer3"), 100);
    EXPECT_EQ(p.Int("fr"), 4242);
    EXPECT_EQ(p.Int("h"), 17);
    EXPECT_EQ(p.Int("kh"), 17);
    EXPECT_EQ(g_input.keyHoldFrames[66], 9);
    EXPECT_EQ(g_input.keyHoldFrames[67], -9);
    EXPECT_EQ(p.Int("pc"), 31);
    EXPECT_EQ(g_input.keyPressCount[65], 31);
    EXPECT_EQ(p.Str("letter"), "AB");
    EXPECT_DOUBLE_EQ(p.Real("p"), 3.141592653589793);
    // The script's pi = 5 leaves the value alone and raises no report, unlike an assignment to a
    // fixed integer number.
    EXPECT_DOUBLE_EQ(ReadFloatSystemVariable(10, 0), 3.141592653589793);  // not assignable, no report
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST_F(SystemVariables, TableReadByAScript) {
    // Each row becomes a system variable declaration and a read into a user variable.
    const IntCase ints[] = {
        {1, 0, 5000}, {1, 1, 4000}, {2, 0, 42}, {4, 0, 1}, {9, 0, 1}, {13, 0, 2}, {15, 0, 2},
        {49, 0, 999}, {101, 0, 493}, {102, 0, 77}, {104, 0, 4000}, {105, 0, 3}, {107, 0, 24},
        {108, 0, 800}, {110, 0, 2}, {112, 0, 1}, {125, 0, 9000000000}, {127, 0, 31}, {130, 0, 33},
        {132, 0, 41}, {134, 0, 42}, {137, 65, 12}, {138, 0, 65}, {139, 0, 2}, {140, 0, 12},
        {270, 1, 3}, {273, 40, -4}, {274, 0, 6}, {406, 1, 2}, {407, 40, 1}, {408, 0, 65},
        {537, 1, 421}, {540, 40, 432}, {136, 0, 0}, {8, 0, 0},
    };
    struct StrCase {
        int32_t number;
        int64_t element;
        const char* text;
    } strs[] = {{12, 1, "--demo"}, {14, 1, "/drop/b.txt"}, {96, 0, "/g/"}, {115, 0, "msg"}, {120, 97, "a"}};

    std::string src;
    // A declaration gives the element count, so it is one more than the element read. Row {137,
    // 65} becomes "sys int i21 137[66]" with "var int gi21", and later the line "gi21 = i21[65]".
    for (size_t i = 0; i < std::size(ints); i++)
        src += "sys int i" + std::to_string(i) + " " + std::to_string(ints[i].number) + "[" +
               std::to_string(ints[i].element + 1) + "]\nvar int gi" + std::to_string(i) + "\n";
    for (size_t i = 0; i < std::size(strs); i++)
        src += "sys str s" + std::to_string(i) + " " + std::to_string(strs[i].number) + "[" +
               std::to_string(strs[i].element + 1) + "]\nvar str gs" + std::to_string(i) + "\n";
    src += "sys real pi 10\nvar real gpi\nSYSTEM_START:\n  gpi = pi\n";
    for (size_t i = 0; i < std::size(ints); i++)
        src += "  gi" + std::to_string(i) + " = i" + std::to_string(i) + "[" + std::to_string(ints[i].element) + "]\n";
    for (size_t i = 0; i < std::size(strs); i++)
        src += "  gs" + std::to_string(i) + " = s" + std::to_string(i) + "[" + std::to_string(strs[i].element) + "]\n";
    src += "  end\n";

    ScriptProject p;
    ASSERT_TRUE(p.Write(src)) << p.error;
    ASSERT_EQ(p.Load(), 0);
    UseEngineSystemVariables();
    // This replaces the fixture's 1000 ms, so timer 0, started at 1000, reads 4000.
    SetDrivenClock(true, 5000);
    g_script.timerStart[0] = 1000;
    g_script.timerRunning[0] = 1;
    g_systemProbes.osVersionCode = 42;
    g_sound.soundMode = 1;
    g_run.readOnlyFolder = 1;
    static const char* args[COMMAND_ARG_MAX + 1] = {"game", "--demo", "", "", "", "", "", "", ""};
    for (int i = 0; i <= COMMAND_ARG_MAX; i++) g_commandLine.args[i] = args[i];
    g_commandLine.count = 2;
    StoreDroppedFiles({"/drop/a.txt", "/drop/b.txt"});
    g_frame.frameCount = 77;
    g_userSettings.saveFolderMode = 3;
    g_systemProbes.desktopBpp = 24;
    g_systemProbes.desktopWidth = 800;
    g_windowRequests.maximize = 2;
    g_windowRequests.close = 1;
    // A value beyond 32 bits shows that the script's integers carry the full width from the
    // engine's field to the user variable.
    g_windowRequests.menuCommand = 9000000000;
    g_gameWindows.list[0]->mouseX = 31;
    g_gameWindows.list[3]->mouseX = 33;
    g_gameWindows.list[0]->mouseY = 41;
    g_gameWindows.list[2]->mouseY = 42;
    g_windowRequests.lastKeyDown = 65;
    g_windowRequests.mouseButtonEvent = 2;
    g_project.scriptKeyCodes[0] = 65;
    g_input.keyHoldFrames[65] = 12;
    g_input.keyPressCount[65] = 6;
    g_input.keyHoldFrames[384 + 36 + 1] = 3;
    // Element 40 is 32 + 8, so joystick 1, button 8, code 388 + 36 + 8 = 432. Numbers 273, 407 and
    // 540 read its hold count, its press count and the code itself.
    g_input.keyHoldFrames[388 + 36 + 8] = -4;
    g_input.keyPressCount[384 + 36 + 3] = 2;
    g_input.keyPressCount[388 + 36 + 8] = 1;
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "/g/");
    StoreMessageTextBuffer("msg");
    p.Run(2);
    for (size_t i = 0; i < std::size(ints); i++)
        EXPECT_EQ(p.Int("gi" + std::to_string(i)), ints[i].expected) << ints[i].number << "[" << ints[i].element << "]";
    for (size_t i = 0; i < std::size(strs); i++)
        EXPECT_EQ(p.Str("gs" + std::to_string(i)), strs[i].text) << strs[i].number << "[" << strs[i].element << "]";
    EXPECT_DOUBLE_EQ(p.Real("gpi"), 3.141592653589793);
    EXPECT_EQ(FatalErrorReported(), 0);
}

TEST_F(SystemVariables, AssigningAFixedNumberInAScriptIsReported) {
    ScriptProject p;
    ASSERT_TRUE(p.Write(R"(
sys int dx 3
var int after
SYSTEM_START:
  dx = 9
  after = 1
  end
)")) << p.error;
    ASSERT_EQ(p.Load(), 0);
    UseEngineSystemVariables();
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "101150");
    // The refused assignment stops the script: the next line never sets the variable, even though
    // three passes were run.
    EXPECT_EQ(p.Int("after"), 0);
}

}  // namespace
