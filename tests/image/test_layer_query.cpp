// The layer query and delete commands run from scripts: every attribute the query answers, the
// pixel and window-point queries, the alpha bounding box, missing layers into each variable
// type, and deleting leaves, groups with their children, shared layers and window roots.
#include "tests/test_layer_command_fixture.h"

namespace {

// Queries and deletes are checked against this one scene, whose layer "ch" has mostly distinct
// attribute values so that a mixed-up field shows in the answer. Query puts the scene before the
// query lines, lets one frame pass so that the attributes are in force, and returns what the
// script stored in r; the parameterized test feeds it one table row at a time. The other tests
// call Start themselves, which already runs the script up to its first wait or its end. Paths
// ending in a slash name groups, the others leaves.
const char* SCENE =
    "layer path=\"bg\", image=\"bg\", order=1\n"
    "layer path=\"ch\", image=\"ch\", order=4, x=5, y=3, opacity=77, show=0, blend=3, vague=12, threshold=99, "
    "rule=\"bg\", x100=530, scalex=123, scaley=456, emotex=7, emotey=-8, spare=9, user1=10, user2=-11\n"
    "layer path=\"g/\", width=8, height=6, order=6, x=10, y=4\n"
    "layer path=\"g/dot\", image=\"dot\", order=1, x=2, y=1\n"
    "layer path=\"clear\", image=\"clear\", order=7\n";

class LayerQueryTest : public LayerCommandTest {
protected:
    void SetUp() override {
        // The base set-up runs first; the pictures the scene needs beyond it are added afterwards
        // and must be there before Start runs a script that loads them.
        LayerCommandTest::SetUp();
        // A 3 x 2 picture with one half-transparent pixel and one fully transparent pixel.
        pictures_["dot"] = TestPicture{3, 2, [](uint32_t x, uint32_t y) {
            // Every row and column of "dot" still has a visible pixel, so its bounding box is the
            // whole picture, columns 0..2 and rows 0..1, despite the transparent corner.
            if (x == 1 && y == 1) return 0x80112233u;
            if (x == 0 && y == 0) return 0x00445566u;
            return 0xFFFFFFFFu;
        }};
        // With no visible pixel the bounding box is empty, which the query answers with -1 for
        // each side.
        pictures_["clear"] = SolidPicture(2, 2, 0x00000000u);
    }

    // Runs the scene, one frame (pending values applied), then the query lines; the integer
    // variable r holds the answer.
    int64_t Query(const std::string& query) {
        // Three failures stay apart: -12345 means the script did not start, -99 that the query
        // never wrote to r, and -1 is an answer of the query itself.
        if (!Start("var int r = -99\n", std::string(SCENE) + "wait frames=1\n" + query)) return -12345;
        // Carries the script past its wait; the query lines run in the turns after it.
        Frame();
        p_.Run(3);
        return p_.Int("r");
    }
};

struct QueryCase {
    const char* query;
    int64_t expected;
};

// Window points are turned into layer points by taking off the positions of the group and the
// layer: (13, 6) - (10 + 2, 4 + 1) = (1, 1), the half-transparent pixel 0x80112233. winpixel
// answers all 32 bits as a signed number, so opaque white, 0xFFFFFFFF, gives the same -1 as a
// miss. For bounds, px chooses the side: 2 answers the last row, 1, and 4 the last column, 2,
// while 5 chooses no side and answers 0.
const QueryCase QUERY_CASES[] = {
    {"layerget path=\"ch\", exists=1, var=r", 1},
    {"layerget path=\"ch\", visible=1, var=r", 0},
    {"layerget path=\"bg\", visible=1, var=r", 1},
    {"layerget path=\"ch\", opacity=1, var=r", 77},
    {"layerget path=\"ch\", threshold=1, var=r", 99},
    {"layerget path=\"ch\", vague=1, var=r", 12},
    {"layerget path=\"ch\", x=1, var=r", 5},
    {"layerget path=\"ch\", y=1, var=r", 3},
    {"layerget path=\"ch\", order=1, var=r", 4},
    {"layerget path=\"ch\", blend=1, var=r", 3},
    {"layerget path=\"ch\", width=1, var=r", 4},
    {"layerget path=\"ch\", height=1, var=r", 4},
    {"layerget path=\"ch\", x100=1, var=r", 530},
    {"layerget path=\"ch\", y100=1, var=r", 300},
    {"layerget path=\"ch\", scalex=1, var=r", 123},
    {"layerget path=\"ch\", scaley=1, var=r", 456},
    {"layerget path=\"ch\", emotex=1, var=r", 7},
    {"layerget path=\"ch\", emotey=1, var=r", -8},
    {"layerget path=\"ch\", spare=1, var=r", 9},
    {"layerget path=\"ch\", kind=1, var=r", 0},
    {"layerget path=\"ch\", user1=1, var=r", 10},
    {"layerget path=\"ch\", user2=1, var=r", -11},
    {"layerget path=\"ch\", var=r", 0},                       // no attribute asked for
    {"layerget path=\"ch\", width=1, exists=1, var=r", 1},    // the first in the table's order wins
    {"layerget path=\"g/\", width=1, var=r", 8},               // a trailing slash finds the group
    {"layerget path=\"g\", width=1, var=r", 0},                // without it, a leaf: none
    {"layerget path=\"g/dot\", x=1, var=r", 2},
    // Pixels in the layer's own coordinates, as 0xRRGGBB.
    {"layerget path=\"g/dot\", color=1, px=1, py=1, var=r", 0x112233},
    {"layerget path=\"g/dot\", color=1, px=0, py=0, var=r", 0x808080},   // alpha 0 became the transparent colour
    {"layerget path=\"g/dot\", color=1, px=3, py=0, var=r", -1},
    {"layerget path=\"g/dot\", color=1, px=0, py=-1, var=r", -1},
    // Window points: the dot lies at (10 + 2, 4 + 1) in window 1.
    {"layerget path=\"g/dot\", wincolor=1, px=13, py=6, var=r", 0x112233},
    {"layerget path=\"g/dot\", winalpha=1, px=13, py=6, var=r", 0x80},
    {"layerget path=\"g/dot\", winpixel=1, px=12, py=5, var=r", 0x00808080},
    {"layerget path=\"g/dot\", winpixel=1, px=13, py=5, var=r", -1},    // opaque white reads as -1
    {"layerget path=\"g/dot\", winpixel=1, px=15, py=5, var=r", -1},    // beside the layer
    {"layerget path=\"g/dot\", wincolor=1, px=40, py=5, var=r", -1},    // outside the window
    {"layerget path=\"g/dot\", wincolor=7, px=13, py=6, var=r", -1},    // cut to 3: a sub-window that does not exist
    {"layerget path=\"g/dot\", wincolor=0, px=13, py=6, var=r", -1},    // no window before the main one
    {"layerget path=\"g/dot\", wincolor=-5, px=13, py=6, var=r", -1},
    // Bounding box of the pixels whose alpha is not 0.
    {"layerget path=\"g/dot\", bounds=1, px=1, var=r", 0},
    {"layerget path=\"g/dot\", bounds=1, px=2, var=r", 1},
    {"layerget path=\"g/dot\", bounds=1, px=3, var=r", 0},
    {"layerget path=\"g/dot\", bounds=1, px=4, var=r", 2},
    {"layerget path=\"g/dot\", bounds=1, px=5, var=r", 0},
    {"layerget path=\"clear\", bounds=1, px=1, var=r", -1},
    {"layerget path=\"clear\", bounds=1, px=2, var=r", -1},
    {"layerget path=\"clear\", bounds=1, px=3, var=r", -1},
    {"layerget path=\"clear\", bounds=1, px=4, var=r", -1},
    {"layerget path=\"clear\", bounds=1, px=5, var=r", 0},
    // Missing layers answer 0.
    {"layerget path=\"nobody\", exists=1, var=r", 0},
    {"layerget path=\"ch\", no=3, exists=1, var=r", 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QueryCase. A failing row then prints its query instead of raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.query; }

class LayerQueryCase : public LayerQueryTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(LayerQueryCase, AnswersIntoTheVariable) {
    EXPECT_EQ(Query(GetParam().query), GetParam().expected);
    // An answer of 0 or -1 for something missing is a normal result and must not ask the program
    // to quit.
    EXPECT_EQ(QuitRequested(), 0);
}

INSTANTIATE_TEST_SUITE_P(Attributes, LayerQueryCase, ::testing::ValuesIn(QUERY_CASES));

TEST_F(LayerQueryTest, RulePathIsAnsweredAsText) {
    // This script has no wait, so it is finished when Start returns and the answer can be read at
    // once.
    ASSERT_TRUE(Start("var str s = \"old\"\n", std::string(SCENE) + "layerget path=\"ch\", rule=1, var=ref(s)"));
    EXPECT_EQ(p_.Str("s"), "bg");
}

TEST_F(LayerQueryTest, MissingLayerIntoEachVariableType) {
    // The starting values are not zero, so the text, real and integer zeros checked below must
    // have been written by the query. The neighbours i[0] and i[2] keep their 7, which shows that
    // only the named element is touched.
    ASSERT_TRUE(Start("var str s = \"old\"\nvar real f = 2.5\nvar int i[3] = 7\n",
                      "layerget path=\"none\", width=1, var=ref(s)\n"
                      "layerget path=\"none\", width=1, var=ref(f)\n"
                      "layerget path=\"none\", width=1, var=i[1]\n"));
    EXPECT_EQ(p_.Str("s"), "");
    EXPECT_EQ(p_.Real("f"), 0.0);
    EXPECT_EQ(p_.Int("i", 0), 7);
    EXPECT_EQ(p_.Int("i", 1), 0);
    EXPECT_EQ(p_.Int("i", 2), 7);
    EXPECT_EQ(QuitRequested(), 0);
}

TEST_F(LayerQueryTest, WindowPointWithoutCoordinatesUsesTheMouse) {
    // The mouse at (13, 6) is pixel (1, 1) of the dot, with alpha 0x80.
    window_.mouseX = 13;
    window_.mouseY = 6;
    EXPECT_EQ(Query("layerget path=\"g/dot\", winalpha=1, var=r"), 0x80);
    // Only py is given, so the column still comes from the mouse: 14 - 12 = 2, an opaque pixel.
    window_.mouseX = 14;
    EXPECT_EQ(Query("layerget path=\"g/dot\", winalpha=1, py=5, var=r"), 0xFF);
}

// A point in the layer's own coordinates has no mouse to fall back on. With py left out the
// command reports, asks to quit and leaves r at its starting value.
TEST_F(LayerQueryTest, LayerPointWithoutBothCoordinatesIsReported) {
    std::string codes = ReportedCodes([&] { Query("layerget path=\"g/dot\", color=1, px=1, var=r"); });
    EXPECT_EQ(codes, "101295");
    EXPECT_EQ(QuitRequested(), 1);
    EXPECT_EQ(p_.Int("r"), -99);
}

// ---- Delete -------------------------------------------------------------------------------------

TEST_F(LayerQueryTest, DeletingALeafRecomposesWhatItCovered) {
    // The wait splits the script: the first Frame shows c2, and only the later Run reaches the
    // delete. Without it c2 would be gone before it was ever drawn.
    ASSERT_TRUE(Start(std::string(SCENE) + "layer path=\"c2\", image=\"ch\", order=5, x=20, y=8\nwait frames=1\n"
                                            "layerdelete path=\"c2\""));
    Frame();
    EXPECT_EQ(PixelOfPicture(20, 8), 0xFF3264C8u);
    p_.Run(3);
    EXPECT_EQ(Node("W0/c2"), nullptr);
    // The delete removes the node at once, but the picture changes only when the next frame is
    // composed.
    Frame();
    EXPECT_EQ(PixelOfPicture(20, 8), 0xFF1E140Au);
}

TEST_F(LayerQueryTest, DeletingAGroupRemovesItsChildren) {
    // Children at two depths, so the delete has to go down through the inner group as well.
    ASSERT_TRUE(Start(std::string(SCENE) + "layer path=\"g/sub/\", width=2, height=2, order=3\n"
                                            "layer path=\"g/sub/x\", image=\"ch\", order=1\n"
                                            "layerdelete path=\"g/\""));
    EXPECT_EQ(Node("W0/g", 1), nullptr);
    EXPECT_EQ(Node("W0/g/dot"), nullptr);
    EXPECT_EQ(Node("W0/g/sub/x"), nullptr);
    EXPECT_NE(Node("W0/ch"), nullptr);
    Frame();
    EXPECT_EQ(PixelOfPicture(12, 5), 0xFF1E140Au);  // the background shows where the group was
}

TEST_F(LayerQueryTest, DeletingWithoutTheSlashLeavesTheGroup) {
    // Each of the three deletes misses: "g" without a slash asks for a leaf, "nobody" does not
    // exist, and no=4 names another layer than the plain "ch". A miss is passed over without a
    // report.
    ASSERT_TRUE(Start(std::string(SCENE) + "layerdelete path=\"g\"\nlayerdelete path=\"nobody\"\n"
                                            "layerdelete path=\"ch\", no=4"));
    EXPECT_NE(Node("W0/g", 1), nullptr);
    EXPECT_NE(Node("W0/ch"), nullptr);
    EXPECT_EQ(QuitRequested(), 0);
}

TEST_F(LayerQueryTest, SharedLayerSurvivesUntilItsLastNodeGoes) {
    // Both nodes hold one Layer record. Deleting "ch" takes away one reference, so "twin" still
    // answers with the x of 5 and width of 4 that were set through "ch".
    ASSERT_TRUE(Start("var int r = -1\nvar int w = -1\n",
                      std::string(SCENE) + "layer path=\"twin\", share=\"ch\", order=9\n"
                                            "layerdelete path=\"ch\"\n"
                                            "layerget path=\"twin\", x=1, var=r\n"
                                            "layerget path=\"twin\", width=1, var=w\n"));
    EXPECT_EQ(p_.Int("r"), 5);
    EXPECT_EQ(p_.Int("w"), 4);
    Layer* twin = LayerAt("W0/twin");
    ASSERT_NE(twin, nullptr);
    // Exactly one reference must remain: a higher count would keep the record after its last node,
    // and a lower one would free it under "twin".
    EXPECT_EQ(twin->refCount, 1);
}

TEST_F(LayerQueryTest, DeletingTheWindowRootClearsTheWindowPointer) {
    // Other paths here are looked up below the window root; the leading colon lets this one name
    // the root itself.
    ASSERT_TRUE(Start(std::string(SCENE) + "layerdelete path=\":W0/\""));
    EXPECT_EQ(g_layerRoots.windowRoots[0], nullptr);
    EXPECT_EQ(FirstTreeNode(TREE_LAYERS), nullptr);
    EXPECT_NE(TreeRoot(TREE_LAYERS), nullptr);  // the tree root itself is never deleted
    // With its root gone the window pointer is null, and composing must accept that and return 0.
    EXPECT_EQ(ComposeWindowRoot(g_layerRoots.windowRoots[0], 1, nullptr), 0);
}

}  // namespace
