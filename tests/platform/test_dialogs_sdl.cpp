// Boxes and dialogs of a game in a real X window (a virtual display of the test's own): a game
// without a sound device tells the player in a box and its scripts that sound is off; the
// text-input dialog without a dialog program draws its prompt and the typed text with the
// system's fonts and hands the text to the script; and a termination signal that arrives while
// a box, the text-input dialog or a popup menu is on the screen ends the run through its quit
// path at once, taking the dialog with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "platform/text_input_draw.h"
#include "tests/test_game_pack.h"
#include "tests/test_wait.h"
#include "tests/test_window_manager.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;

// A window's picture as the X server holds it.
struct WindowPicture {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// Every box of the engine (a message box of the engine's or of a script, its own text-input
// window) stands wholly on the screen, centred on the main window when that is shown and on the
// screen before then.
struct PlaceCase {
    const char* name;
    const char* audio;   // SDL's audio driver
    const char* script;  // after the main window is moved to (420, 320) and shown
    const char* box;     // the box's title
    bool onOwner;        // centred on the main window ("place-owner"), else on the screen
    bool atRightEdge;    // too wide to be centred across: it stands against the screen's right edge
};

const PlaceCase PLACE_CASES[] = {
    {"SoundBox", "no-such-driver", "", "サウンド初期化エラー", false, false},
    {"ScriptBox", "dummy", "messagebox caption=\"place-box\", text=\"centred on its owner\"\n", "place-box", true,
     false},
    {"TextInput", "dummy", "messagebox caption=\"place-input\", text=\"centred too\", input=1\n", "place-input", true,
     false},
    {"WideBox", "dummy",
     "messagebox caption=\"place-wide\", text=\"a line too long to be centred on a window near the right edge of "
     "the screen, so it moves\"\n",
     "place-wide", true, true},
};

struct ClientPlaceCase;

class DialogRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xwd", "xwininfo", "xdotool"}) ASSERT_TRUE(HaveCommand(tool)) << tool << " is missing";
        base = std::string(QUAVEN_TEST_TMP) + "/dialogs-sdl-" + std::to_string(getpid());
        fs::remove_all(base);
        for (const char* folder : {"/project", "/game", "/bin"}) fs::create_directories(base + folder);
        std::string error;
        ASSERT_TRUE(display.Start("800x600x24", base + "/xvfb.log", &error)) << error;
    }
    void TearDown() override { fs::remove_all(base); }

    // The game folder holds source compiled and packed (no source: a folder without a project).
    void BuildGame(const std::string& source) {
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(source, base + "/project", &error)) << error;
        ASSERT_TRUE(PackFolder(base + "/project", base + "/game/data.qpf"));
    }

    // Starts the engine in a window. PATH holds only the test's own folder of programs, so no
    // dialog program of the machine is found.
    pid_t StartEngine(const std::string& audioDriver) {
        return StartInBackground(display.Env() + "QUAVEN_PLATFORM=sdl QUAVEN_GAME_DIR='" + base + "/game' XDG_RUNTIME_DIR='" +
                                     base + "' PATH='" + base + "/bin' SDL_AUDIODRIVER=" + audioDriver +
                                     " ASAN_OPTIONS=detect_leaks=0 exec '" + QUAVEN_BINARY + "'",
                                 base + "/engine.err");
    }

    bool Run(const std::string& command, std::string* out) {
        const std::string file = base + "/command.txt";
        const int status = std::system((display.Env() + command + " > '" + file + "' 2>&1").c_str());
        *out = ReadText(file);
        return status == 0;
    }

    // The id of the window of that name once it is on the screen, else "".
    std::string WindowId(const std::string& name) {
        std::string info;
        if (!Run("xwininfo -name '" + name + "'", &info) || info.find("IsViewable") == std::string::npos) return {};
        const size_t at = info.find("Window id: ");
        return at == std::string::npos ? std::string() : info.substr(at + 11, info.find(' ', at + 11) - at - 11);
    }

    // Waits until the window is on the screen or the engine has ended; its id, or "".
    std::string WaitForWindow(ChildProcess& engine, const std::string& name) {
        std::string id;
        WaitUntil([&] { return !(id = WindowId(name)).empty() || engine.Ended(); }, 60);
        return id;
    }

    bool ReadWindow(const std::string& id, WindowPicture* picture) {
        const std::string file = base + "/window.xwd";
        return std::system((display.Env() + "xwd -silent -id " + id + " > '" + file + "' 2>/dev/null").c_str()) == 0 &&
               ReadXwd(file, &picture->w, &picture->h, &picture->rgb);
    }

    // Where a window stands on the screen, as the X server reports it (xwininfo), once it is
    // on the screen.
    struct Placed {
        int x = 0, y = 0, w = 0, h = 0;
        int CentreX() const { return x + w / 2; }
        int CentreY() const { return y + h / 2; }
    };
    bool Geometry(const std::string& id, Placed* at) {
        std::string info;
        if (!Run("xwininfo -id " + id, &info) || info.find("IsViewable") == std::string::npos) return false;
        auto field = [&](const char* name, int* value) {
            const size_t p = info.find(name);
            return p != std::string::npos && std::sscanf(info.c_str() + p + std::strlen(name), "%d", value) == 1;
        };
        return field("Absolute upper-left X:", &at->x) && field("Absolute upper-left Y:", &at->y) &&
               field("Width:", &at->w) && field("Height:", &at->h);
    }

    // The frame a window manager put around the window (_NET_FRAME_EXTENTS): the box is the
    // window and its frame together.
    bool WithFrame(const std::string& id, Placed* at) {
        std::string info;
        int left = 0, right = 0, top = 0, bottom = 0;
        if (!Run("xprop -id " + id + " _NET_FRAME_EXTENTS", &info)) return false;
        const size_t p = info.find("= ");
        if (p == std::string::npos ||
            std::sscanf(info.c_str() + p + 2, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
            return false;
        *at = {at->x - left, at->y - top, at->w + left + right, at->h + top + bottom};
        return true;
    }

    // Starts openbox on the test's display and waits until it takes windows in.
    pid_t StartWindowManager() {
        const pid_t manager =
            StartInBackground(display.Env() + "HOME='" + base + "' exec openbox --sm-disable", base + "/openbox.log");
        EXPECT_TRUE(AwaitWindowManager(display)) << ReadText(base + "/openbox.log");
        return manager;
    }

    // Runs every case of PLACE_CASES and checks where its box, its window manager's frame
    // included, comes to stand.
    void CheckPlacements(bool framed) {
        for (const PlaceCase& c : PLACE_CASES) {
            SCOPED_TRACE(c.name);
            BuildGame(std::string("project width=320, height=240, title=\"place-owner\", visible=1\n"
                                  "SYSTEM_START:\n"
                                  "window window=0, x=420, y=320\n"
                                  "wait frames=5\n") +
                      c.script + "loop\nwait frames=1\nendloop\n");
            ChildProcess engine(StartEngine(c.audio));
            ASSERT_GT(engine.Id(), 0);
            const std::string box = WaitForWindow(engine, c.box);
            ASSERT_FALSE(box.empty()) << ReadText(base + "/engine.err");
            Placed owner, at;
            Placed area{0, 0, 800, 600};
            if (c.onOwner) {
                const std::string main = WaitForWindow(engine, "place-owner");
                ASSERT_TRUE(!main.empty() && Geometry(main, &owner));
                area = owner;
            }
            // The box is moved once it is on the screen: wait for where it comes to stand.
            const int slack = 4;  // halves of odd sizes
            auto placed = [&] {
                if (!Geometry(box, &at) || (framed && !WithFrame(box, &at))) return false;
                const bool inside = at.x >= 0 && at.y >= 0 && at.x + at.w <= 800 && at.y + at.h <= 600;
                if (c.atRightEdge)
                    return inside && at.x + at.w >= 800 - slack && std::abs(at.CentreY() - area.CentreY()) <= slack;
                return inside && std::abs(at.CentreX() - area.CentreX()) <= slack &&
                       std::abs(at.CentreY() - area.CentreY()) <= slack;
            };
            EXPECT_TRUE(WaitUntil(placed, 20)) << "box at " << at.x << "," << at.y << " " << at.w << "x" << at.h
                                               << "; centre wanted " << area.CentreX() << "," << area.CentreY();
            if (c.onOwner) {
                EXPECT_TRUE(owner.x > 300 && owner.y > 200) << "the main window did not move";
            }
            kill(engine.Id(), SIGKILL);
            engine.Wait();
        }
    }

    // Runs every case of CLIENT_PLACE_CASES and checks where the X server shows the window and
    // what the script reads back.
    void CheckClientPlace(const ClientPlaceCase& c, bool framed);
    void CheckClientPlaces(bool framed);

    std::string base;
    VirtualDisplay display;
};

// --- no sound device ---------------------------------------------------------------------------

// With SDL's dummy driver the device opens and scripts read that sound is on; with a driver
// that cannot open, the player is told in the box "サウンド初期化エラー" and scripts read that
// sound is off (system variable 4), instead of playing into a mixer that nobody hears.
TEST_F(DialogRun, ASoundDeviceThatCannotOpenIsToldAndSoundIsOff) {
    const std::string boxTitle = "サウンド初期化エラー";
    BuildGame("project width=320, height=240, title=\"sound-owner\", visible=1\n"
              "sys int sound 4\n"
              "SYSTEM_START:\n"
              "messagebox caption=\"sound-var-\" + str(sound), text=\"read\"\n"
              "loop\nwait frames=1\nendloop\n");
    struct Case {
        const char* driver;
        bool box;
        const char* seen;
    } cases[] = {{"dummy", false, "sound-var-1"}, {"no-such-driver", true, "sound-var-0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        ChildProcess engine(StartEngine(c.driver));
        ASSERT_GT(engine.Id(), 0);
        if (c.box) {
            // The box comes before the script runs: the script waits until it is answered.
            const std::string box = WaitForWindow(engine, boxTitle);
            ASSERT_FALSE(box.empty()) << ReadText(base + "/engine.err");
            EXPECT_TRUE(WindowId("sound-var-0").empty() && WindowId("sound-var-1").empty());
            std::string out;
            ASSERT_TRUE(Run("xdotool windowfocus --sync " + box + " key Return", &out)) << out;
        }
        // A script that reads the variable shows it in its own box's title.
        std::string seen;
        ASSERT_TRUE(WaitUntil([&] {
            for (const char* name : {"sound-var-0", "sound-var-1"})
                if (!WindowId(name).empty()) seen = name;
            return !seen.empty() || engine.Ended();
        }, 60)) << ReadText(base + "/engine.err");
        EXPECT_EQ(seen, c.seen) << ReadText(base + "/engine.err");
        if (!c.box) {
            EXPECT_TRUE(WindowId(boxTitle).empty()) << "a box without a sound failure";
        }
        const std::string err = ReadText(base + "/engine.err");
        EXPECT_EQ(err.find("no sound device could be opened") != std::string::npos, c.box) << err;
        kill(engine.Id(), SIGKILL);
        engine.Wait();
    }
}

// --- the text-input dialog without a dialog program ---------------------------------------------

// The picture the dialog must show for a prompt and a text (Shift-JIS), as RGB.
std::vector<uint8_t> DialogPicture(const std::string& prompt, const std::string& text) {
    std::vector<uint8_t> bgra(static_cast<size_t>(TEXT_INPUT_WIDTH) * TEXT_INPUT_HEIGHT * 4);
    DrawTextInputDialog(UiCanvas{bgra.data(), TEXT_INPUT_WIDTH, TEXT_INPUT_HEIGHT}, prompt, text);
    std::vector<uint8_t> rgb(static_cast<size_t>(TEXT_INPUT_WIDTH) * TEXT_INPUT_HEIGHT * 3);
    for (size_t i = 0, n = rgb.size() / 3; i < n; ++i)
        rgb[i * 3] = bgra[i * 4 + 2], rgb[i * 3 + 1] = bgra[i * 4 + 1], rgb[i * 3 + 2] = bgra[i * 4];
    return rgb;
}

// Dark pixels (the text's ink) of an RGB picture of the dialog's size inside r.
int InkIn(const std::vector<uint8_t>& rgb, const UiRect& r) {
    int ink = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * TEXT_INPUT_WIDTH + x) * 3];
            if (p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x60) ++ink;
        }
    return ink;
}

TEST_F(DialogRun, TextInputWithoutADialogProgramDrawsThePromptAndTheTypedText) {
    const std::string prompt = Utf8ToCp932("Your name (名前を入力してください)");
    BuildGame("project width=320, height=240, title=\"ask-owner\", visible=1\n"
              "var str name = \"\"\n"
              "SYSTEM_START:\n"
              "messagebox caption=\"ask-name\", text=\"" + prompt + "\", input=1, strvar=name\n"
              "messagebox caption=\"got:\" + name, text=\"done\"\n"
              "loop\nwait frames=1\nendloop\n");
    ChildProcess engine(StartEngine("dummy"));
    ASSERT_GT(engine.Id(), 0);
    const std::string dialog = WaitForWindow(engine, "ask-name");
    ASSERT_FALSE(dialog.empty()) << ReadText(base + "/engine.err");

    // The window shows the dialog drawn with the system's fonts: the prompt and the empty field,
    // then each state of the typed text.
    WindowPicture shown;
    auto shows = [&](const std::vector<uint8_t>& expected) {
        return WaitUntil([&] { return ReadWindow(dialog, &shown) && shown.rgb == expected; }, 30);
    };
    const std::vector<uint8_t> empty = DialogPicture(prompt, ""), typed = DialogPicture(prompt, "abc");
    // Glyphs are where the prompt and the text are: ink in the prompt area from the start, in
    // the field once something is typed.
    EXPECT_GT(InkIn(empty, TEXT_INPUT_PROMPT), 100);
    const UiRect field{TEXT_INPUT_FIELD.x + 2, TEXT_INPUT_FIELD.y + 2, TEXT_INPUT_FIELD.w - 4, TEXT_INPUT_FIELD.h - 4};
    EXPECT_GT(InkIn(typed, field), InkIn(empty, field) + 20);
    EXPECT_GT(InkIn(DialogPicture(prompt, "abcd"), field), InkIn(typed, field));
    EXPECT_NE(DialogPicture(Utf8ToCp932("名前"), ""), empty);
    ASSERT_TRUE(shows(empty)) << "window " << shown.w << "x" << shown.h << ReadText(base + "/engine.err");

    std::string out;
    ASSERT_TRUE(Run("xdotool windowfocus --sync " + dialog + " type --delay 30 abcd", &out)) << out;
    ASSERT_TRUE(shows(DialogPicture(prompt, "abcd"))) << ReadText(base + "/engine.err");
    ASSERT_TRUE(Run("xdotool windowfocus --sync " + dialog + " key BackSpace", &out)) << out;
    ASSERT_TRUE(shows(typed)) << ReadText(base + "/engine.err");

    // OK hands the typed text to the script.
    ASSERT_TRUE(Run("xdotool windowfocus --sync " + dialog + " key Return", &out)) << out;
    EXPECT_FALSE(WaitForWindow(engine, "got:abc").empty()) << ReadText(base + "/engine.err");
    kill(engine.Id(), SIGKILL);
    engine.Wait();
}

// The field takes no more than its limit (Shift-JIS bytes): what is typed past it is not
// shown and not handed to the script; a default text counts towards it.
TEST_F(DialogRun, TheTextInputLimitStopsTypingInTheField) {
    struct Case {
        int limit;
        const char* defaultText;  // UTF-8
        const char* typed;
        const char* kept;  // UTF-8
    } cases[] = {{5, "", "abcdefgh", "abcde"}, {3, "名", "abcd", "名a"}, {-1, "", "abcdefgh", "abcdefgh"}};
    const std::string prompt = Utf8ToCp932("Limited");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        BuildGame("project width=320, height=240, title=\"limit-owner\", visible=1\n"
                  "var str name = \"\"\n"
                  "SYSTEM_START:\n"
                  "messagebox caption=\"ask-limit\", text=\"" + prompt + "\", input=1, strvar=name, default=\"" +
                  Utf8ToCp932(c.defaultText) + "\", limit=" + std::to_string(c.limit) + "\n"
                  "messagebox caption=\"got:\" + name, text=\"done\"\n"
                  "loop\nwait frames=1\nendloop\n");
        ChildProcess engine(StartEngine("dummy"));
        ASSERT_GT(engine.Id(), 0);
        const std::string dialog = WaitForWindow(engine, "ask-limit");
        ASSERT_FALSE(dialog.empty()) << ReadText(base + "/engine.err");
        std::string out;
        ASSERT_TRUE(Run("xdotool windowfocus --sync " + dialog + " type --delay 30 " + c.typed, &out)) << out;
        // Every key has been handled once the last one that fits shows; nothing after it does.
        const std::vector<uint8_t> expected = DialogPicture(prompt, Utf8ToCp932(c.kept));
        WindowPicture shown;
        EXPECT_TRUE(WaitUntil([&] { return ReadWindow(dialog, &shown) && shown.rgb == expected; }, 30));
        ASSERT_TRUE(Run("xdotool windowfocus --sync " + dialog + " key Return", &out)) << out;
        EXPECT_FALSE(WaitForWindow(engine, std::string("got:") + c.kept).empty()) << ReadText(base + "/engine.err");
        kill(engine.Id(), SIGKILL);
        engine.Wait();
    }
}

// --- the icon a script asks for ------------------------------------------------------------------

// The arguments of the engine's message-box process (a child of the engine started with
// "--quaven-message-box"), once there is one, else empty.
std::vector<std::string> BoxProcessArguments(pid_t engine) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The parent's id is the fourth field of stat, after the name in parentheses.
        const std::string stat = ReadText(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        int parent = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1 ||
            parent != engine)
            continue;
        const std::string line = ReadText(entry.path().string() + "/cmdline");
        std::vector<std::string> argv;
        for (size_t at = 0; at < line.size();) {
            const size_t end = line.find('\0', at);
            argv.push_back(line.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (argv.size() > 12 && argv[1] == "--quaven-message-box") return argv;
    }
    return {};
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each icon a script may ask for reaches SDL as the nearest SDL has: none as none (any value
// but 1 to 4), information and question (SDL has no question icon) as information, warning and
// error as theirs. What a player then sees is SDL's: its X11 box draws no icon at all, so every
// box is the same picture; under Wayland SDL's box is zenity's, which is handed the information
// icon for a box without one. The Wayland box is the engine's box process started as the engine
// started it, where no display answers SDL (as no X server does under Wayland), with a zenity
// that tells what it was asked.
TEST_F(DialogRun, AMessageBoxHandsSdlTheIconTheScriptAskedFor) {
    struct Case {
        const char* icon;  // the script's argument ("": none given)
        int flags;         // what SDL is handed
        const char* zenityIcon;
    } const cases[] = {{"", 0, "dialog-information"},
                       {"1", 0x40, "dialog-information"},
                       {"2", 0x40, "dialog-information"},
                       {"3", 0x20, "dialog-warning"},
                       {"4", 0x10, "dialog-error"},
                       {"7", 0, "dialog-information"}};
    std::string source = "project width=320, height=240, title=\"icon-owner\", visible=1\nSYSTEM_START:\n";
    for (const Case& c : cases)
        source += std::string("messagebox caption=\"icon-") + c.icon + "\", text=\"The same words in every box\"" +
                  (*c.icon ? std::string(", icon=") + c.icon : std::string()) + "\n";
    BuildGame(source + "loop\nwait frames=1\nendloop\n");
    ChildProcess engine(StartEngine("dummy"));
    ASSERT_GT(engine.Id(), 0);

    std::vector<std::vector<std::string>> handed;
    std::vector<WindowPicture> shown;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("icon ") + c.icon);
        const std::string box = WaitForWindow(engine, std::string("icon-") + c.icon);
        ASSERT_FALSE(box.empty()) << ReadText(base + "/engine.err");
        std::vector<std::string> argv;
        ASSERT_TRUE(WaitUntil([&] { return !(argv = BoxProcessArguments(engine.Id())).empty(); }, 30));
        EXPECT_EQ(argv[5], std::to_string(c.flags));
        handed.push_back(argv);
        // The box as drawn: once two reads in a row agree and show its words.
        WindowPicture picture, again;
        EXPECT_TRUE(WaitUntil([&] {
            if (!ReadWindow(box, &picture) || !ReadWindow(box, &again) || picture.rgb != again.rgb) return false;
            return std::count_if(picture.rgb.begin(), picture.rgb.end(), [](uint8_t v) { return v < 0x60; }) > 100;
        }, 30));
        shown.push_back(picture);
        std::string out;
        ASSERT_TRUE(Run("xdotool windowfocus --sync " + box + " key Return", &out)) << out;
    }
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].w, shown[0].w);
        EXPECT_EQ(shown[i].h, shown[0].h);
        EXPECT_TRUE(shown[i].rgb == shown[0].rgb) << "box " << i << " differs from the box without an icon";
    }
    kill(engine.Id(), SIGKILL);
    engine.Wait();

    fs::create_directories(base + "/zbin");
    const std::string asked = base + "/zenity-args";
    const std::string zenity = base + "/zbin/zenity";
    std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << asked << "'\necho OK\n";
    ASSERT_EQ(chmod(zenity.c_str(), 0755), 0);
    for (size_t i = 0; i < handed.size(); ++i) {
        SCOPED_TRACE(std::string("icon ") + cases[i].icon + " under Wayland");
        std::vector<std::string> argv = handed[i];
        argv[0] = QUAVEN_BINARY;
        argv[2] = std::to_string(getpid());  // the box process serves only its parent
        argv[3] = "wayland";
        argv[4] = argv[9] = "0";  // no X11 window to own or centre on
        std::string command = "exec env -i PATH='" + base + "/zbin' XDG_RUNTIME_DIR='" + base +
                              "' ASAN_OPTIONS=detect_leaks=0";
        for (const std::string& a : argv) {
            command += ' ';
            command += ShellQuoted(a);
        }
        fs::remove(asked);
        ChildProcess box(StartInBackground(command + " 2>'" + base + "/box.err'", base + "/box.out"));
        ASSERT_EQ(box.Wait(60), 0) << ReadText(base + "/box.err");
        EXPECT_EQ(ReadText(base + "/box.out"), "1\n");  // OK's id: zenity answered with its label
        const std::string args = ReadText(asked);
        EXPECT_NE(args.find(std::string("\n--icon-name\n") + cases[i].zenityIcon + "\n"), std::string::npos) << args;
    }
}

// --- the text-input dialog of zenity -----------------------------------------------------------

// zenity shows the default text selected, so what the player types replaces it.
TEST_F(DialogRun, ZenityShowsTheDefaultTextSelectedSoTypingReplacesIt) {
    std::string out;
    ASSERT_TRUE(Run("command -v zenity", &out)) << "zenity is missing";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    fs::create_symlink(out, base + "/bin/zenity");
    BuildGame("project width=320, height=240, title=\"zenity-owner\", visible=1\n"
              "var str name = \"\"\n"
              "SYSTEM_START:\n"
              "messagebox caption=\"ask-zenity\", text=\"Your name\", input=1, strvar=name, default=\"abc\"\n"
              "messagebox caption=\"got:\" + name, text=\"done\"\n"
              "loop\nwait frames=1\nendloop\n");
    ChildProcess engine(StartEngine("dummy"));
    ASSERT_GT(engine.Id(), 0);
    const std::string dialog = WaitForWindow(engine, "ask-zenity");
    ASSERT_FALSE(dialog.empty()) << ReadText(base + "/engine.err");
    ASSERT_TRUE(Run("xdotool windowfocus --sync " + dialog + " type --delay 30 xyz", &out)) << out;
    ASSERT_TRUE(Run("xdotool windowfocus --sync " + dialog + " key Return", &out)) << out;
    std::string seen;
    ASSERT_TRUE(WaitUntil([&] {
        for (const char* name : {"got:xyz", "got:abcxyz", "got:abc"})
            if (!WindowId(name).empty()) seen = name;
        return !seen.empty() || engine.Ended();
    }, 60)) << ReadText(base + "/engine.err");
    EXPECT_EQ(seen, "got:xyz");
    kill(engine.Id(), SIGKILL);
    engine.Wait();
}

// --- where boxes stand -------------------------------------------------------------------------

TEST_F(DialogRun, BoxesStandCentredWithoutAWindowManager) { CheckPlacements(false); }

// The same under a window manager that frames and reparents every window (openbox): a window
// moved before the manager took it in is where the X server shows it for the boxes and for the
// script, which reads its place back (not twice its offset, as SDL alone would report it).
TEST_F(DialogRun, BoxesStandCentredUnderAWindowManager) {
    ASSERT_TRUE(HaveCommand("openbox") && HaveCommand("xprop")) << "openbox or xprop is missing";
    ChildProcess manager(StartWindowManager());
    CheckPlacements(true);

    BuildGame("project width=320, height=240, title=\"place-owner\", visible=1\n"
              "var int a = 0\n"
              "var int b = 0\n"
              "SYSTEM_START:\n"
              "window window=0, x=420, y=320\n"
              "loop\n"
              "windowquery window=0, x=1, var=a\n"
              "windowquery window=0, y=1, var=b\n"
              "window window=0, title=\"at \" + str(a) + \",\" + str(b)\n"
              "wait frames=1\n"
              "endloop\n");
    ChildProcess engine(StartEngine("dummy"));
    ASSERT_GT(engine.Id(), 0);
    const std::string main = WaitForWindow(engine, "at 420,320");
    std::string titles;
    ASSERT_FALSE(main.empty()) << "the script read another place: "
                               << (Run("xwininfo -root -tree | grep '\"at '", &titles), titles);
    Placed owner;
    ASSERT_TRUE(Geometry(main, &owner));
    EXPECT_EQ(owner.x, 420);
    EXPECT_EQ(owner.y, 320);
    kill(engine.Id(), SIGKILL);
    engine.Wait();
}

// The place a script gives a window, and reads back, is its client area's top-left corner,
// below its menu bar where it has one, whenever the place is given: before the window is first
// shown, once it is shown (and framed), as a sub-window is made, or while it is hidden. Under a
// window manager the frame stands around it, above and to the left; without one the window
// stands there as it is.
struct ClientPlaceCase {
    const char* name;
    int window;        // 0 the main window, else the sub-window made by the script
    bool menuBar;      // the window has a menu bar above its client area
    bool whenShown;    // the place is given once the test says the window is on the screen
    const char* move;  // the window command that gives the place (after the window is made)
};

const ClientPlaceCase CLIENT_PLACE_CASES[] = {
    {"BeforeTheFirstShow", 0, false, false, "window window=0, x=420, y=320\n"},
    {"BeforeTheFirstShowBelowAMenuBar", 0, true, false, "window window=0, x=420, y=320\n"},
    {"OnceShown", 0, false, true, "window window=0, x=420, y=320\n"},
    {"OnceShownBelowAMenuBar", 0, true, true, "window window=0, x=420, y=320\n"},
    {"AsASubWindowIsMade", 1, false, false, "window window=1, title=\"sub\", x=420, y=320, width=320, height=240\n"},
    {"WhileHidden", 1, false, true,
     "window window=1, visible=0, x=420, y=320\n"
     "window window=1, visible=1\n"},
};

void DialogRun::CheckClientPlace(const ClientPlaceCase& c, bool framed) {
    const std::string n = std::to_string(c.window);
    std::string source = std::string("project width=320, height=240, title=\"") + (c.window == 0 ? "placed" : "main") +
                         "\", visible=1, windowstyle=1\n"
                         "var int a = 0\n"
                         "var int b = 0\n"
                         "var int go = 0\n"
                         "SYSTEM_START:\n";
    if (c.window != 0 && c.whenShown) source += "window window=1, title=\"placed\", width=320, height=240\n";
    if (c.menuBar)
        source += "menuitem path=\"bar/\", caption=\"Bar\", order=1\n"
                  "menuitem path=\"bar/game\", caption=\"Game\", order=1, id=77\n"
                  "window window=" + n + ", menu=\"bar/\"\n";
    if (c.whenShown)
        source += "loop\nfilequery data=\"go\", exists=1, var=go\nif go == 1\nbreak\nendif\nwait frames=1\nendloop\n";
    source += c.move;
    source += "loop\n"
              "windowquery window=" + n + ", x=1, var=a\n"
              "windowquery window=" + n + ", y=1, var=b\n"
              "window window=" + n + ", title=\"at \" + str(a) + \",\" + str(b)\n"
              "wait frames=1\n"
              "endloop\n";
    BuildGame(source);
    fs::remove(base + "/game/go");
    ChildProcess engine(StartEngine("dummy"));
    ASSERT_GT(engine.Id(), 0);
    Placed client, frame;
    if (c.whenShown) {
        const std::string shown = WaitForWindow(engine, "placed");
        ASSERT_FALSE(shown.empty()) << ReadText(base + "/engine.err");
        // The window manager has framed the window: its frame is wider than the window.
        if (framed) {
            ASSERT_TRUE(WaitUntil([&] {
                if (!Geometry(shown, &client)) return false;
                frame = client;
                return WithFrame(shown, &frame) && frame.w > client.w && frame.h > client.h;
            }, 30));
        }
        std::ofstream(base + "/game/go") << "go\n";
    }
    // The window whose title tells what the script reads back, as the X server shows it: the
    // native window holds the menu bar's strip above the client area, 240 rows high.
    std::string line;
    int bar = -1;
    bool framedAround = false;
    auto placed = [&] {
        if (!Run("xwininfo -root -tree | grep '\"at '", &line) || line.find("\"at 420,320\"") == std::string::npos)
            return false;
        const size_t at = line.find("0x");
        const std::string id = line.substr(at, line.find(' ', at) - at);
        if (!Geometry(id, &client)) return false;
        bar = client.h - 240;
        frame = client;
        framedAround = WithFrame(id, &frame) && frame.x < client.x && frame.y < client.y;
        return client.x == 420 && client.y + bar == 320 && framedAround == framed;
    };
    EXPECT_TRUE(WaitUntil(placed, 30)) << "the script reads " << line << "the client area stands at " << client.x << ","
                                       << client.y + bar << " (menu bar " << bar << "), "
                                       << (framedAround ? "framed" : "not framed");
    if (c.menuBar) {
        EXPECT_GT(bar, 0) << "no menu bar";
    } else {
        EXPECT_EQ(bar, 0);
    }
    kill(engine.Id(), SIGKILL);
    engine.Wait();
}

void DialogRun::CheckClientPlaces(bool framed) {
    for (const ClientPlaceCase& c : CLIENT_PLACE_CASES) {
        SCOPED_TRACE(c.name);
        CheckClientPlace(c, framed);
    }
}

TEST_F(DialogRun, AWindowsPlaceIsItsClientAreasInsideTheFrame) {
    ASSERT_TRUE(HaveCommand("openbox") && HaveCommand("xprop")) << "openbox or xprop is missing";
    ChildProcess manager(StartWindowManager());
    CheckClientPlaces(true);
}

TEST_F(DialogRun, AWindowsPlaceIsItsClientAreasWithoutAWindowManager) {
    ASSERT_TRUE(HaveCommand("xprop")) << "xprop is missing";
    CheckClientPlaces(false);
}

// --- the game's events while a box is open ------------------------------------------------------

// While a box is open the engine takes its windows' events to repaint what the box uncovers and
// keeps the rest for the game, but not one event per X event: not the X events themselves, and
// of the pointer's moves only the latest. Kept in SDL's queue (65535 events), they would fill it
// and every new event would be dropped, the exposures the repaint needs among them; kept aside
// and handed back to SDL when the box closes, all after the first 65535 would be dropped then.
// Here the pointer moves over the game window 72000 times in rounds while a box is open, and
// after each round the box, moved onto the game window and off it again, leaves the game's
// picture uncovered (no window manager, no compositor: only the engine's repaint puts it back).
// Then the game window is moved, and once the box is answered the script reads the window's new
// place, and a click on the game window reaches it.
TEST_F(DialogRun, TheGameWindowIsRepaintedUnderABoxHoweverLongThePointerMovesOverIt) {
    ASSERT_TRUE(WriteSolidPng(base + "/project/bg.png", 320, 240, 20, 200, 40));
    BuildGame("project width=320, height=240, title=\"moves-owner\", visible=1\n"
              "sys int button 139\n"
              "var int a = 0\n"
              "var int b = 0\n"
              "SYSTEM_START:\n"
              "layer path=\"bg\", image=\"bg\", order=1\n"
              "wait frames=5\n"
              "messagebox caption=\"moves-box\", text=\"the pointer moves\"\n"
              "button = 0\n"
              "loop\n"
              "windowquery window=0, x=1, var=a\n"
              "windowquery window=0, y=1, var=b\n"
              "if button == 1\n"
              "window window=0, title=\"clicked at \" + str(a) + \",\" + str(b)\n"
              "else\n"
              "window window=0, title=\"answered at \" + str(a) + \",\" + str(b)\n"
              "endif\n"
              "wait frames=1\n"
              "endloop\n");
    ChildProcess engine(StartEngine("dummy"));
    ASSERT_GT(engine.Id(), 0);
    const std::string box = WaitForWindow(engine, "moves-box");
    ASSERT_FALSE(box.empty()) << ReadText(base + "/engine.err");
    const std::string main = WaitForWindow(engine, "moves-owner");
    ASSERT_FALSE(main.empty());
    Placed owner, at;
    ASSERT_TRUE(Geometry(main, &owner));
    ASSERT_EQ(owner.w, 320);
    ASSERT_EQ(owner.h, 240);
    // The box's process moves it to its place once it is shown: that is waited for first.
    ASSERT_TRUE(WaitUntil([&] {
        return Geometry(box, &at) && std::abs(at.CentreX() - owner.CentreX()) <= 4 &&
               std::abs(at.CentreY() - owner.CentreY()) <= 4;
    }, 20));
    ASSERT_TRUE(at.w < 300 && at.h < 220) << "the box is " << at.w << "x" << at.h;
    // Where the box covers the game window: its lower right part. The pointer moves in its top
    // left corner, outside the box.
    const int coverX = 320 - at.w - 10, coverY = 240 - at.h - 10;
    auto uncovered = [&] {
        WindowPicture picture;
        if (!ReadWindow(main, &picture) || picture.w != 320 || picture.h != 240) return false;
        for (int y = coverY; y < coverY + at.h; ++y)
            for (int x = coverX; x < coverX + at.w; ++x) {
                const uint8_t* p = &picture.rgb[(size_t(y) * 320 + x) * 3];
                if (p[0] != 20 || p[1] != 200 || p[2] != 40) return false;
            }
        return true;
    };
    Display* x = XOpenDisplay(display.Name().c_str());
    ASSERT_NE(x, nullptr);
    const Window root = DefaultRootWindow(x);
    constexpr int ROUNDS = 18, MOVES = 4000;
    std::string out;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(Run("xdotool windowmove --sync " + box + " " + std::to_string(owner.x + coverX) + " " +
                            std::to_string(owner.y + coverY),
                        &out))
            << out;
        for (int i = 0; i < MOVES; ++i) XWarpPointer(x, None, root, 0, 0, 0, 0, owner.x + 10 + i % 2, owner.y + 10);
        XSync(x, False);
        ASSERT_TRUE(Run("xdotool windowmove --sync " + box + " 0 0", &out)) << out;
        ASSERT_TRUE(WaitUntil(uncovered, 20)) << "the part the box uncovered was not repainted";
    }
    XCloseDisplay(x);

    ASSERT_TRUE(Run("xdotool windowmove --sync " + main + " 400 300", &out)) << out;
    ASSERT_TRUE(Run("xdotool windowfocus --sync " + box + " key Return", &out)) << out;
    std::string titles;
    ASSERT_FALSE(WaitForWindow(engine, "answered at 400,300").empty())
        << "the script reads " << (Run("xwininfo -root -tree | grep 'at '", &titles), titles);
    ASSERT_TRUE(Run("xdotool mousemove --sync --window " + main + " 100 100 click 1", &out)) << out;
    EXPECT_FALSE(WaitForWindow(engine, "clicked at 400,300").empty()) << "the click after the box did not reach the script";
    kill(engine.Id(), SIGKILL);
    engine.Wait();
}

// --- a termination signal while a dialog is on the screen ----------------------------------------

struct QuitCase {
    const char* name;
    const char* script;  // the game's script after SYSTEM_START; null: a folder without a project
    const char* window;  // the dialog's window, on the screen when the signal is sent
    bool dialogProgram;  // a dialog program stands in PATH (it writes "dialog-up" once it runs)
    int status;          // the run's exit status
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

const QuitCase QUIT_CASES[] = {
    {"MessageBox", "messagebox caption=\"sig-box\", text=\"waiting\", yesno=1\n", "sig-box", false, 0},
    {"TextInputWindow", "messagebox caption=\"sig-input\", text=\"waiting\", input=1\n", "sig-input", false, 0},
    {"TextInputProgram", "messagebox caption=\"sig-input\", text=\"waiting\", input=1\n", nullptr, true, 0},
    {"PopupMenu",
     "menuitem path=\"pop/\", caption=\"Pop\", order=1\n"
     "menuitem path=\"pop/one\", caption=\"One\", order=1, id=11\n"
     "menushow path=\"pop/\", show=1\n",
     "qvPopupMenu", false, 0},
    // The start of a folder without a project stops with its notice (100000): status 1.
    {"LicenseBox", nullptr, "License Information", false, 1},
};

class QuitWhileDialog : public DialogRun, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWhileDialog, ASignalClosesTheDialogAndEndsTheRun) {
    const QuitCase& c = GetParam();
    if (c.script)
        BuildGame(std::string("project width=320, height=240, title=\"sig-owner\", visible=1\nSYSTEM_START:\n") + c.script +
                  "loop\nwait frames=1\nendloop\n");
    if (c.dialogProgram) {
        // Stands in for zenity: says that it runs, then waits until it is ended.
        const std::string program = base + "/bin/zenity";
        std::ofstream(program) << "#!/bin/sh\necho $$ > '" << base << "/dialog-up'\nexec /bin/sleep 600\n";
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    ChildProcess engine(StartEngine("dummy"));
    ASSERT_GT(engine.Id(), 0);
    if (c.window) {
        ASSERT_FALSE(WaitForWindow(engine, c.window).empty()) << ReadText(base + "/engine.err");
    } else {
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(base + "/dialog-up") || engine.Ended(); }, 60) &&
                    fs::exists(base + "/dialog-up"))
            << ReadText(base + "/engine.err");
    }
    ASSERT_FALSE(engine.Ended()) << ReadText(base + "/engine.err");

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(engine.Id(), SIGTERM), 0);
    const int status = engine.Wait(30);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(status, c.status) << ReadText(base + "/engine.err");
    EXPECT_LT(seconds, 15.0) << "the run went on after the signal";
    // Nothing the run started is left: the dialog's process and window are gone with it.
    EXPECT_TRUE(WaitUntil([&] { return kill(-engine.Id(), 0) != 0 && errno == ESRCH; }, 10))
        << "a process of the run is left";
    if (c.window) {
        EXPECT_TRUE(WaitUntil([&] { return WindowId(c.window).empty(); }, 10));
    }
    if (c.status == 1) {
        EXPECT_NE(ReadText(base + "/engine.err").find("100000"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, QuitWhileDialog, ::testing::ValuesIn(QUIT_CASES),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
