// The menu definitions tree and its commands, and the tray icon command's state.
#include "tests/test_commands_fixture.h"

#include "image/layers/layer.h"

namespace {

// Runs short scripts of menu and tray commands, then checks the codes they report, the script
// variables they fill and the state left in g_menus and g_trayIcon. An empty result from
// BuildAndRun means that no code was reported. Both globals outlive a single test, so teardown
// resets them before the base fixture's own teardown. Tests that run several scripts also clear
// the quit request between runs, since it too is process-wide.
struct MenuCommandTest : CommandTest {
    void TearDown() override {
        // The node pointers are only dropped here, not freed, so that no later test sees a node of
        // this one.
        for (ObjectNode*& n : g_menus.setNodes) n = nullptr;
        g_trayIcon.added = 0;
        g_trayIcon.tip.clear();
        g_menus.popupSet = 0;
        CommandTest::TearDown();
    }
};

// Arithmetic operators keep the key at 1 or above: 5-10 gives -5 and 3*0 gives 0, yet both read
// back as 1. Division truncates (9/2 is 4), and division by zero keeps the old key, 8. Plain
// assignment has no such floor, so -2 stays -2.
TEST_F(MenuCommandTest, OrderKeysByOperator) {
    struct Case {
        const char* create;
        const char* change;
        int64_t key;
    } cases[] = {
        {"order=5", "order-=10", 1}, {"order=3", "order*=0", 1}, {"order=3", "order+=4", 7},
        {"order=8", "order/=0", 8},  {"order=9", "order/=2", 4}, {"order=9", "order=-2", -2},
    };
    for (const Case& c : cases) {
        g_process.quitRequested = 0;
        EXPECT_EQ(BuildAndRun(std::string("var int k\nSYSTEM_START:\n  menuitem path=\"file\", caption=\"File\", ") +
                              c.create + "\n  menuitem path=\"file\", " + c.change +
                              "\n  menuquery var=k, path=\"file\", order=1\n  end\n"),
                  "")
            << c.change;
        EXPECT_EQ(p.Int("k"), c.key) << c.change;
    }
}

TEST_F(MenuCommandTest, CreateQueryAndDelete) {
    // The array starts at -1, so an answer of 0 can be told from a query that stored nothing.
    EXPECT_EQ(BuildAndRun("var int q[10] = -1\nvar str cap = \"keep\"\nSYSTEM_START:\n"
                          "  menuitem path=\"game/\", caption=\"Game\", order=1\n"
                          "  menuitem path=\"game/save\", caption=\"Save\", order=2, id=1001, ticked=1\n"
                          "  menuitem path=\"game/load\", caption=\"Load\", order=1, enabled=0\n"
                          "  menuquery var=q[0], path=\"game/save\", exists=1\n"
                          "  menuquery var=q[1], path=\"game/save\", shown=1\n"
                          "  menuquery var=q[2], path=\"game/save\", enabled=1\n"
                          "  menuquery var=q[3], path=\"game/save\", ticked=1, id=1\n"
                          "  menuquery var=q[4], path=\"game/save\", id=1\n"
                          "  menuquery var=q[5], path=\"game/load\", enabled=1\n"
                          "  menuquery var=cap, path=\"game/\", caption=1\n"
                          "  menuquery var=q[6], path=\"game/save\", caption=1\n"
                          "  menudelete path=\"game/\"\n"
                          "  menuquery var=q[7], path=\"game/save\", exists=1\n"
                          "  menushow path=\"nothing\", show=1\n  end\n"),
              "");
    EXPECT_EQ(p.Int("q", 0), 1);
    EXPECT_EQ(p.Int("q", 1), 1);
    // An enabled item answers 256 rather than 1, so scripts should test for nonzero.
    EXPECT_EQ(p.Int("q", 2), 256);
    // The item is ticked and has id 1001, so 1 shows that ticked won over id.
    EXPECT_EQ(p.Int("q", 3), 1);  // the first query argument in the fixed order decides
    EXPECT_EQ(p.Int("q", 4), 1001);
    EXPECT_EQ(p.Int("q", 5), 0);
    EXPECT_EQ(p.Str("cap"), "Game");
    EXPECT_EQ(p.Int("q", 6), -1);  // a caption into a number variable stores nothing
    EXPECT_EQ(p.Int("q", 7), 0);   // the whole group went
    EXPECT_EQ(g_menus.popupSet, 0);  // nothing to show for a missing path
}

TEST_F(MenuCommandTest, MissingCaptionOrOrderAndPopupRequest) {
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  menuitem path=\"x\", order=1\n  end\n"), "100260");
    ResetProcessFlags();
    EXPECT_EQ(BuildAndRun("SYSTEM_START:\n  menuitem path=\"x\", caption=\"X\"\n  end\n"), "100240");
    ResetProcessFlags();
    // The empty caption of pop/a reports nothing: only leaving the argument out is an error.
    EXPECT_EQ(
        BuildAndRun("SYSTEM_START:\n  menuitem path=\"pop/\", caption=\"P\", order=1\n"
                    "  menuitem path=\"pop/a\", caption=\"\", order=1\n  menushow path=\"pop/\", show=1\n  end\n"),
        "");
    EXPECT_EQ(g_menus.popupSet, 1);
    ASSERT_NE(g_menus.setNodes[1], nullptr);
    // The node's name lacks the trailing slash of the path.
    EXPECT_STREQ(g_menus.setNodes[1]->name, "pop");
}

TEST_F(MenuCommandTest, TrayIconState) {
    RegisterLayerTreePayload();
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  tray action=1, tip=\"" + std::string(100, 't') + "\"\n  end\n"));
    p.Run(5);
    EXPECT_EQ(g_trayIcon.added, 1);
    // The tip of 100 characters is cut to 63.
    EXPECT_EQ(g_trayIcon.tip, std::string(63, 't'));
    g_process.quitRequested = 0;
    // An icon layer path that names nothing ends the command before the tip is touched.
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  tray action=0, tip=\"new\", icon=\"none\"\n  end\n"));
    p.Run(5);
    // The failed icon lookup also comes before the removal that action=0 asks for.
    EXPECT_EQ(g_trayIcon.added, 1);
    EXPECT_EQ(g_trayIcon.tip, std::string(63, 't'));
    g_process.quitRequested = 0;
    // The second removal finds no icon and must leave the state at 0.
    ASSERT_TRUE(p.Build("SYSTEM_START:\n  tray action=0\n  tray action=0\n  end\n"));
    p.Run(5);
    EXPECT_EQ(g_trayIcon.added, 0);
}

}  // namespace
