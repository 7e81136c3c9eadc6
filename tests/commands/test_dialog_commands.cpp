// The message box by the headless answer policy, the text-input dialog, the clipboard round
// trip and the registry read's "not found" answers.
#include "tests/test_commands_fixture.h"

#include "base/sjis.h"

namespace {

// Scripts assembled as text are run through BuildAndRun, and the results are read back from the
// script's variables through p and from the headless platform. BuildAndRun gives an empty string
// for a script that ran as expected and an error number as text otherwise. What the platform will
// answer, or what its clipboard holds, has to be set before the run. Tests that run several
// scripts clear g_process.quitRequested before each further one, since that flag is shared between
// runs.
struct DialogCommandTest : CommandTest {};

TEST_F(DialogCommandTest, MessageBoxAnswersByButtons) {
    struct Case {
        const char* args;
        int32_t answer;   // the headless policy's button
        int64_t stored;   // -1: nothing stored
        int32_t buttons;  // expected box kind: what the answer maps through
    } cases[] = {
        {"", PLATFORM_BUTTON_NONE, 1, 1},
        {"okcancel=1", PLATFORM_BUTTON_CANCEL, 2, 2},
        {"okcancel=1", PLATFORM_BUTTON_OK, 1, 2},
        {"yesno=1", PLATFORM_BUTTON_NO, 2, 2},
        {"yesno=1", PLATFORM_BUTTON_CANCEL, 1, 2},  // a Yes/No box has no Cancel: its default answers
        {"yesnocancel=1", PLATFORM_BUTTON_CANCEL, 3, 3},
        {"okcancel=1, yesno=1, yesnocancel=1", PLATFORM_BUTTON_CANCEL, 3, 3},
        {"yesnocancel=1, defbutton=2", PLATFORM_BUTTON_NONE, 2, 3},  // the default button answers
        {"yesnocancel=1, defbutton=7", PLATFORM_BUTTON_NONE, 1, 3},
        {"okcancel=1, defbutton=3", PLATFORM_BUTTON_NONE, 1, 2},
    };
    // The stored number is the button's position in the box, counted from 1: Cancel gives 2 in an
    // OK/Cancel box and 3 in a Yes/No/Cancel box. A defbutton beyond the box's last button falls
    // back to the first, so 7 of three buttons and 3 of two both store 1.
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        PlatformSetHeadlessBoxAnswer(c.answer);
        const int32_t before = PlatformHeadlessBoxCount();
        std::string args = c.args;
        // Each script opens two boxes with the same switches, one storing into an int and one into
        // a real. Both variables start at -1, a value no row expects, so a missing store shows up.
        EXPECT_EQ(BuildAndRun(std::string("var int a = -1\nvar real r = -1\nSYSTEM_START:\n  messagebox caption=\"T\", "
                                          "text=\"Q\", var=a") +
                              (args.empty() ? "" : ", " + args) + "\n  messagebox text=\"Q\", var=r" +
                              (args.empty() ? "" : ", " + args) + "\n  end\n"),
                  "")
            << c.args;
        // The box counter runs on across scripts, so it is compared with the reading taken just
        // before this run.
        EXPECT_EQ(PlatformHeadlessBoxCount(), before + 2) << c.args;
        EXPECT_EQ(p.Int("a"), c.stored) << c.args;
        EXPECT_EQ(p.Real("r"), double(c.stored)) << c.args;
    }
    EXPECT_EQ(PlatformHeadlessLastBoxText(), "Q");
}

TEST_F(DialogCommandTest, MessageBoxWithoutResultOrIntoTextVariable) {
    PlatformSetHeadlessBoxAnswer(PLATFORM_BUTTON_CANCEL);
    // Without var= the answer goes nowhere: Cancel would store 2 here, but a keeps its 9.
    EXPECT_EQ(BuildAndRun("var int a = 9\nSYSTEM_START:\n  messagebox text=\"x\", okcancel=1\n  end\n"), "");
    EXPECT_EQ(p.Int("a"), 9);
    g_process.quitRequested = 0;
    // A text variable is refused as the target of a button answer: the run reports 101140 and s
    // keeps its declared value.
    EXPECT_EQ(BuildAndRun("var str s = \"7\"\nSYSTEM_START:\n  messagebox text=\"x\", var=s\n  end\n"), "101140");
    EXPECT_EQ(p.Str("s"), "7");
}

TEST_F(DialogCommandTest, MessageBoxShowsTheCursorFirst) {
    g_input.cursorShown = 0;
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  messagebox text=\"x\"\n  end\n"), "");
    EXPECT_EQ(g_input.cursorShown, 1);
    EXPECT_EQ(g_input.cursorRequest, 0);  // carried out before the box opened
    EXPECT_TRUE(PlatformIsCursorShown());
}

TEST_F(DialogCommandTest, TextInputStoresTheAnswer) {
    struct Case {
        const char* policy;  // null: OK on the default text
        const char* args;
        const char* text;
    } cases[] = {
        {nullptr, "default=\"abc\"", "abc"},
        {nullptr, "", ""},
        {"hello world", "", "hello world"},
        {"hello world", "limit=5", "hello"},
        {"hello", "limit=0", "hello"},
        {"hello", "limit=-3", "hello"},
        {"\x82\xa0\x82\xa2", "limit=3", "\x82\xa0"},  // a double-byte character is never split
    };
    // A limit of zero or below means no limit, so "hello" comes back whole. A positive limit
    // counts bytes: with 3, the four-byte answer keeps its first two-byte character and drops the
    // second, which would need a fourth byte.
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        PlatformSetHeadlessTextAnswer(c.policy);
        std::string args = c.args;
        // Storing into s[1] of a two-element array shows that the index is honoured, as s[0] must
        // stay "old". The yesnocancel switch is there to show that n still receives 1 for a text
        // input.
        EXPECT_EQ(BuildAndRun(std::string("var int n\nvar str s[2] = \"old\"\nSYSTEM_START:\n  messagebox input=1, "
                                          "caption=\"C\", text=\"Name?\", yesnocancel=1, strvar=s[1], var=n") +
                              (args.empty() ? "" : ", " + args) + "\n  end\n"),
                  "")
            << c.args;
        EXPECT_EQ(p.Str("s", 1), c.text) << c.args;
        EXPECT_EQ(p.Str("s", 0), "old") << c.args;
        EXPECT_EQ(p.Int("n"), 1) << c.args;
    }
    EXPECT_EQ(PlatformHeadlessLastTextPrompt(), "Name?");
    // 5000 bytes come back as at most 4095.
    g_process.quitRequested = 0;
    std::string longText(5000, 'x');
    PlatformSetHeadlessTextAnswer(longText.c_str());
    // No limit is given, so the cut to 4095 bytes comes from the command's own ceiling.
    EXPECT_EQ(BuildAndRun("var str s\nSYSTEM_START:\n  messagebox input=1, strvar=s\n  end\n"), "");
    EXPECT_EQ(p.Str("s").size(), 4095u);
}

TEST_F(DialogCommandTest, ClipboardRoundTrip) {
    struct Case {
        std::string copied;
        std::string pasted;
    } cases[] = {
        {"abc", "abc"},
        {"", ""},
        {"line1\r\nline2\tend", "line1line2end"},
        {std::string("\x83\x5c\x83\x74\x83\x67"), std::string("\x83\x5c\x83\x74\x83\x67")},  // 0x5C second bytes stay
    };
    // Control bytes are dropped, not replaced by spaces, so CR, LF and tab vanish and the words
    // join up. The empty row must overwrite "old": empty text is still text.
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        PlatformSetClipboardText(c.copied.data(), c.copied.size());
        EXPECT_EQ(BuildAndRun("var str s = \"old\"\nSYSTEM_START:\n  clippaste paste=1, var=s\n  end\n"), "");
        EXPECT_EQ(p.Str("s"), c.pasted);
    }
    g_process.quitRequested = 0;
    // The doubled backslash is escaped once for C++ and once for the script, so t holds a single
    // one. The clipcopy without copy=1 comes second, where it would overwrite the first text if it
    // took effect.
    EXPECT_EQ(BuildAndRun("var str t = \"copied \\\\ text\"\nSYSTEM_START:\n  clipcopy copy=1, text=t\n"
                          "  clipcopy text=\"ignored without the switch\"\n  end\n"),
              "");
    std::string now;
    ASSERT_TRUE(PlatformGetClipboardText(&now));
    EXPECT_EQ(now, "copied \\ text");
}

TEST_F(DialogCommandTest, PasteCutsAt1024BytesAndFailsWithoutText) {
    std::string big(2000, 'a');
    big[1023] = '\x82';  // a lead byte whose second byte lies beyond the cut
    big[1024] = '\xa0';
    PlatformSetClipboardText(big.data(), big.size());
    // Bytes 0 to 1023 fit the limit, but the last is a lead byte without its partner, so 1023
    // remain. The helper is checked directly first, then through the command.
    EXPECT_EQ(StripControlBytes(big.data(), big.size(), CLIPBOARD_PASTE_MAX), std::string(1023, 'a'));
    EXPECT_EQ(BuildAndRun("var str s\nSYSTEM_START:\n  clippaste paste=1, var=s\n  end\n"), "");
    EXPECT_EQ(p.Str("s"), std::string(1023, 'a'));
    // Only a picture on the clipboard: the command fails and the variable is unchanged.
    g_process.quitRequested = 0;
    PlatformClearHeadlessClipboard();
    // A failed paste does not make the run report an error, so the unchanged "old" is what reveals
    // it.
    EXPECT_EQ(BuildAndRun("var str s = \"old\"\nvar int after\nSYSTEM_START:\n  clippaste paste=1, var=s\n"
                          "  after = 1\n  end\n"),
              "");
    EXPECT_EQ(p.Str("s"), "old");
}

TEST_F(DialogCommandTest, RegistryAnswersNotFound) {
    struct Case {
        const char* key;
        const char* target;
        const char* expected;  // the variable's value after the read
    } cases[] = {
        {"HKEY_CURRENT_USER/Software/X", "s", ""},
        {"HKEY_LOCAL_MACHINE\\\\Software", "i", "0"},
        {"HKEY_LOCAL_MACHINE\\\\Software", "r", "0"},
        {"hkey_current_user\\\\Software", "s", "keep"},  // case-sensitive root names: nothing stored
        {"HKEY_CURRENT_USER", "s", "keep"},               // a bare root without its backslash
    };
    // A recognised root whose value is not found still stores: empty text, or 0 over the initial
    // 5. An unrecognised root leaves the variable as it was, which "keep" makes visible.
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        EXPECT_EQ(BuildAndRun(std::string("var str s = \"keep\"\nvar int i = 5\nvar real r = 5\nSYSTEM_START:\n"
                                          "  regread key=\"") +
                              c.key + "\", value=\"Path\", var=" + c.target + "\n  end\n"),
                  "")
            << c.key;
        const std::string target = c.target;
        if (target == "s") {
            EXPECT_EQ(p.Str("s"), c.expected) << c.key;
        }
        if (target == "i") {
            EXPECT_EQ(std::to_string(p.Int("i")), c.expected) << c.key;
        }
        if (target == "r") {
            EXPECT_EQ(p.Real("r"), 0.0) << c.key;
        }
    }
}

}  // namespace
