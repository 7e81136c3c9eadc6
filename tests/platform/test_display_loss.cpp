// The X server going away under busy engines, again and again: a game with four windows moving
// and drawing every frame (its frames on the main thread or on a frame thread of their own) and a
// screen-saver preview drawing into another program's window (whose life it checks every frame
// on a connection of its own) share one virtual display (Xvfb), which is ended at a different
// moment each round, politely or as a crash. Every engine must end through its quit path with its
// note and status 0: no thread may reach Xlib on the dead connection, where Xlib aborts or
// writes through a null.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/test_game_pack.h"
#include "tests/test_process_folders.h"
#include "tests/test_wait.h"
#include "tests/test_x_relay.h"
#include "tests/test_xvfb_util.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* LOSS_NOTE = "the connection to the X display was lost";

// Clock ticks of processor time the process has used so far (user and system), -1 once it is gone.
long ProcessorTicks(pid_t pid) {
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::atol(field.c_str());
        if (i == 15) system = std::atol(field.c_str());
    }
    return user + system;
}

// A game of four windows: the main one shows a green picture that moves every frame, the
// second moves on the desktop every frame, and the script asks for a window's place every frame.
std::string BusyGameSource(int frameThread) {
    return "project width=320, height=240, title=\"lost\", visible=1, framethread=" + std::to_string(frameThread) +
           "\n"
           "var int x = 0\n"
           "var int q = 0\n"
           "SYSTEM_START:\n"
           "layer path=\"bg\", image=\"bg\", order=1\n"
           "window window=1, title=\"One\", x=340, y=10\n"
           "window window=2, title=\"Two\", x=340, y=200\n"
           "window window=3, title=\"Three\", x=10, y=300\n"
           "loop\n"
           "x = (x + 1) % 100\n"
           "layer path=\"bg\", x=x\n"
           "window window=2, x=340 + x\n"
           "windowquery window=1, var=q, x=1\n"
           "wait frames=1\n"
           "endloop\n";
}

struct DisplayLossTest : ::testing::Test {
    ProcessTestFolders f;
    std::string saver;

    void SetUp() override { f = MakeProcessTestFolders("display-loss"); }
    void TearDown() override { fs::remove_all(f.base); }

    // The busy game in game/ and the saver: the waiting game appended to a copy of the engine
    // with its preview picture.
    void BuildGames(int frameThread) {
        std::string error;
        const std::string project = f.base + "/project", saverProject = f.base + "/saver-project";
        fs::remove_all(project);
        ASSERT_TRUE(WriteAssembledProject(BusyGameSource(frameThread), project, &error)) << error;
        ASSERT_TRUE(WriteSolidPng(project + "/bg.png", 320, 240, 20, 200, 40));
        ASSERT_TRUE(PackFolder(project, f.game + "/data.qpf"));
        if (!saver.empty()) return;
        ASSERT_TRUE(WriteAssembledProject(WaitingGameSource(160, 120, "saver"), saverProject, &error)) << error;
        ASSERT_TRUE(PackFolder(saverProject, f.base + "/saver.qpf"));
        // The preview picture: a 4 x 4 24-bit BMP of one colour.
        std::ofstream bmp(f.base + "/preview.bmp", std::ios::binary);
        const unsigned char header[54] = {'B', 'M', 54 + 48, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0,
                                          4, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0};
        bmp.write(reinterpret_cast<const char*>(header), sizeof header);
        for (int i = 0; i < 16; ++i) bmp.write("\x28\x3c\xc8", 3);
        bmp.close();
        saver = f.base + "/saver.scr";
        const std::string command = std::string(QUAVEN_QPACK) + " append --preview " + f.base + "/preview.bmp " +
                                    QUAVEN_BINARY + " " + f.base + "/saver.qpf " + saver;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        fs::permissions(saver, fs::perms::owner_all, fs::perm_options::add);
    }
};

// Five rounds with the game's frames on the main thread or on a frame thread of their own (two
// tests, so that each stays well inside its time limit under a sanitizer on a loaded machine).
void EndTheServerFiveTimes(DisplayLossTest& t, int frameThread) {
    ProcessTestFolders& f = t.f;
    constexpr int ROUNDS = 5;
    int ended = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const int signal = round % 2 ? SIGKILL : SIGTERM;
        SCOPED_TRACE("round " + std::to_string(round) + (frameThread ? ", frame thread" : ", frames on the main thread") +
                     (signal == SIGKILL ? ", server killed" : ", server ended"));
        t.BuildGames(frameThread);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string log = f.base + "/round" + std::to_string(round);
        VirtualDisplay display;
        std::string error;
        ASSERT_TRUE(display.Start("640x480x24", log + ".xvfb.log", &error)) << error;
        const std::string env = display.Env() + "QUAVEN_PLATFORM=sdl XDG_RUNTIME_DIR='" + f.runtime +
                                "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";

        // Another program's window, whose drawing area the preview adopts.
        ChildProcess host(StartInBackground(display.Env() + "exec xlogo -geometry 160x120+300+300", log + ".xlogo.log"));
        ASSERT_GT(host.Id(), 0);
        unsigned long hostArea = 0;
        ASSERT_TRUE(WaitUntil([&] {
            const std::string out = log + ".host.txt";
            const std::string cmd = display.Env() + "xwininfo -children -name xlogo 2>/dev/null | awk '/child:/ {getline; print $1}' > '" + out + "'";
            return std::system(cmd.c_str()) == 0 && (hostArea = std::strtoul(ReadText(out).c_str(), nullptr, 16)) != 0;
        })) << ReadText(log + ".xlogo.log");

        const std::string gameFirst = log + ".game.first", saverFirst = log + ".saver.first";
        ChildProcess game(StartInBackground(env + "QUAVEN_GAME_DIR='" + f.game + "' QUAVEN_FIRST_FRAME_FILE='" + gameFirst +
                                                "' exec '" + QUAVEN_BINARY + "'",
                                            log + ".game.err"));
        ChildProcess preview(StartInBackground(env + "QUAVEN_FIRST_FRAME_FILE='" + saverFirst + "' exec '" + t.saver + "' /p " +
                                                   std::to_string(hostArea),
                                               log + ".saver.err"));
        ASSERT_GT(game.Id(), 0);
        ASSERT_GT(preview.Id(), 0);
        ASSERT_TRUE(WaitUntil([&] { return (fs::exists(gameFirst) && fs::exists(saverFirst)) || game.Ended() || preview.Ended(); }, 120));
        ASSERT_FALSE(game.Ended()) << ReadText(log + ".game.err");
        ASSERT_FALSE(preview.Ended()) << ReadText(log + ".saver.err");
        // The game's four windows are on the server.
        EXPECT_TRUE(WaitUntil([&] {
            const std::string out = log + ".tree.txt";
            const std::string cmd = display.Env() + "xwininfo -root -tree > '" + out + "' 2>/dev/null";
            if (std::system(cmd.c_str()) != 0) return false;
            const std::string tree = ReadText(out);
            for (const char* title : {"\"lost\"", "\"One\"", "\"Two\"", "\"Three\""})
                if (tree.find(title) == std::string::npos) return false;
            return true;
        })) << ReadText(log + ".tree.txt");
        // A different moment each round: the game has run on for a little more processor time
        // (a tick is 10 ms) than in the round before.
        const long from = ProcessorTicks(game.Id());
        ASSERT_TRUE(WaitUntil([&] { return ProcessorTicks(game.Id()) >= from + 2 * round || game.Ended(); }, 120));
        ASSERT_FALSE(game.Ended()) << ReadText(log + ".game.err");
        display.End(signal);

        for (auto [who, process] : {std::pair<const char*, ChildProcess*>{"game", &game}, {"saver", &preview}}) {
            const int status = process->Wait(120);
            const std::string err = ReadText(log + "." + who + ".err");
            EXPECT_EQ(status, 0) << who << " (-2: a signal, -1: still running)\n" << err;
            EXPECT_NE(err.find(LOSS_NOTE), std::string::npos) << who << "\n" << err;
            // Xlib's own end of a lost connection, or its aborts on a dead one.
            for (const char* fault : {"XIO", "_XRead", "Assertion", "Sanitizer", "exceed buffer size"})
                EXPECT_EQ(err.find(fault), std::string::npos) << who << ": " << fault << "\n" << err;
            if (status == 0 && err.find(LOSS_NOTE) != std::string::npos) ++ended;
        }
    }
    EXPECT_EQ(ended, 2 * ROUNDS);
}

TEST_F(DisplayLossTest, FramesOnTheMainThread) { EndTheServerFiveTimes(*this, 0); }

TEST_F(DisplayLossTest, FramesOnAFrameThread) { EndTheServerFiveTimes(*this, 1); }

// The connection ends at the two moments that are hardest on Xlib, made exact by a relay
// between the game and the server: right after the server answered the game's question for the
// keyboard's modifiers (asked because the keyboard focus came to the game's window, with a move
// of the window waiting behind it), and while thousands of moves of the window wait in the
// game's queue (each still handled with requests that can never be sent). The game must end
// through its quit path with its note and status 0, its frames on the main thread or on a
// frame thread of their own.
TEST_F(DisplayLossTest, EndsAtTheHardestMomentsOfTheConversation) {
    constexpr uint8_t QUERY_TREE = 15, GET_MODIFIER_MAPPING = 119;
    struct Moment {
        const char* name;
        bool focus;      // a FocusIn in front of the game
        int moves;       // ConfigureNotify events behind it
        XRelay::End end;
        uint8_t request; // the kind of request the connection ends at
        bool ofWindow;   // only one about the main window
    };
    const Moment moments[] = {
        {"right after the modifier map answer, a move queued", true, 1, XRelay::End::AFTER_ANSWER_TO,
         GET_MODIFIER_MAPPING, false},
        // The game asks for the window's parent as it handles the first move: by then the whole
        // queue is in.
        {"at the first move's question, thousands of moves queued", false, 2000, XRelay::End::AT_REQUEST, QUERY_TREE,
         true},
    };
    for (const Moment& moment : moments)
        for (int frameThread : {0, 1}) {
            SCOPED_TRACE(std::string(moment.name) + (frameThread ? ", frame thread" : ", frames on the main thread"));
            BuildGames(frameThread);
            if (HasFatalFailure()) return;
            const std::string log =
                f.base + "/relay" + std::to_string(frameThread) + (moment.focus ? "-focus" : "-moves");
            VirtualDisplay display;
            XRelay relay;
            std::string error;
            ASSERT_TRUE(display.Start("640x480x24", log + ".xvfb.log", &error)) << error;
            ASSERT_TRUE(relay.Start(display.Name(), &error)) << error;
            const std::string gameFirst = log + ".game.first";
            ChildProcess game(StartInBackground(relay.Env() + "QUAVEN_PLATFORM=sdl XDG_RUNTIME_DIR='" + f.runtime +
                                                    "' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 QUAVEN_GAME_DIR='" +
                                                    f.game + "' QUAVEN_FIRST_FRAME_FILE='" + gameFirst + "' exec '" +
                                                    QUAVEN_BINARY + "'",
                                                log + ".game.err"));
            ASSERT_GT(game.Id(), 0);
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(gameFirst) || game.Ended(); }, 120));
            ASSERT_FALSE(game.Ended()) << ReadText(log + ".game.err");
            // The main window, as the server knows it.
            unsigned long window = 0;
            ASSERT_TRUE(WaitUntil([&] {
                const std::string out = log + ".window.txt";
                const std::string cmd =
                    display.Env() + "xwininfo -name lost 2>/dev/null | awk '/Window id:/ {print $4}' > '" + out + "'";
                return std::system(cmd.c_str()) == 0 && (window = std::strtoul(ReadText(out).c_str(), nullptr, 16)) != 0;
            }));
            ASSERT_GE(relay.Connections(), 1) << "the game's connection goes through the relay";

            std::vector<XEventBytes> events;
            if (moment.focus) events.push_back(FocusInEvent(uint32_t(window)));
            for (int i = 0; i < moment.moves; ++i)
                events.push_back(ConfigureEvent(uint32_t(window), int16_t(10 + i % 50), 20, 320, 240));
            relay.Arm(events, moment.end, moment.request, moment.ofWindow ? uint32_t(window) : 0);
            EXPECT_TRUE(WaitUntil([&] { return relay.Ended() || game.Ended(); }, 60))
                << "the relay never ended the connection";
            EXPECT_TRUE(relay.Ended()) << "the game ended before the moment came\n" << ReadText(log + ".game.err");

            const int status = game.Wait(120);
            const std::string err = ReadText(log + ".game.err");
            EXPECT_EQ(status, 0) << "(-2: a signal, -1: still running)\n" << err;
            EXPECT_NE(err.find(LOSS_NOTE), std::string::npos) << err;
            for (const char* fault : {"XIO", "_XRead", "Assertion", "Sanitizer", "exceed buffer size"})
                EXPECT_EQ(err.find(fault), std::string::npos) << fault << "\n" << err;
        }
}

}  // namespace
