// The layer command through the composed picture: each argument is run from a script, the window
// is composed, and the picture is compared with the same scene built by setting the layer
// record directly; plus the creation rules, the errors and the assignment-operator arithmetic.
#include <climits>

#include "tests/test_layer_command_fixture.h"

namespace {

// Runs layer commands from short scripts and checks the composed picture, the layer records or the
// reported error codes. A picture case is composed twice, once from its script and once by writing
// the same values straight into the records, and the two results must match pixel for pixel. Error
// cases check the code, the request to quit and that no half-made node remains. Each Start begins
// a new scene, and script paths such as "ch" appear in the tree as "W0/ch". The last part tests
// the operator arithmetic alone, with no scene.
const char* BASE_SCENE =
    "layer path=\"bg\", image=\"bg\", order=1\n"
    "layer path=\"ch\", image=\"ch\", order=2\n";

// Writing to a record directly skips the change marking that the command does, so this marks every
// group in the tree as wholly changed to force a full redraw. It walks siblings in a loop and
// children by recursion, and a null node ends it.
void MarkAllDirty(ObjectNode* node) {
    for (ObjectNode* n = node; n; n = n->next) {
        Layer* l = NodeLayer(n);
        if (l && n->isGroup) {
            l->dirty = 1;
            l->dirtyCount = 1;
            l->changed = 1;
            // The rectangle's right and bottom are inclusive, so an 8 by 6 group gives 0, 0, 7, 5.
            l->dirtyRect = LayerRect{0, 0, l->width - 1, l->height - 1};
        }
        if (n->firstChild) MarkAllDirty(n->firstChild);
    }
}

struct PictureCase {
    const char* name;
    const char* script;                           // run after the base scene, then two frames
    // Runs after the base scene has had one frame. It receives the base fixture type and casts it
    // down, which holds because Reference passes its own object.
    std::function<void(LayerCommandTest*)> build;  // the same scene set on the records directly
};

// GoogleTest finds this by argument type and prints the case name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Composes a scene in two independent ways for comparison. The using declarations make the base
// fixture's lookups callable from the builder lambdas, which are not members of the class.
class LayerCommandPicture : public LayerCommandTest {
public:
    using LayerCommandTest::LayerAt;
    using LayerCommandTest::Node;
    std::vector<uint32_t> Composed(const std::string& script) {
        // A failed start gives an empty picture, which the size check in the parameterized test
        // catches before two empty pictures could compare equal.
        if (!Start(script)) return {};
        Frame();
        Step();
        return Picture();
    }
    std::vector<uint32_t> Reference(const std::function<void(LayerCommandTest*)>& build) {
        if (!Start(BASE_SCENE)) return {};
        Frame();
        build(this);
        // Must come after the builder, so that groups it has just added are marked too, and before
        // the frame that draws them.
        MarkAllDirty(FirstTreeNode(TREE_LAYERS));
        Frame();
        return Picture();
    }
    // Reads a picture file into a layer placed the way the base scene places its layers.
    Layer* AddDirect(const char* path, const char* picture, int64_t key, bool group = false) {
        // The key is the drawing order and must equal the order, or the number, that the script
        // uses, or the layer lands at another depth.
        ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), path, group ? 1 : 0, key);
        EXPECT_NE(node, nullptr);
        Layer* l = CreateLayerPayload(node);
        if (picture) {
            EXPECT_EQ(LoadLayerImage(l, picture), 0);
        }
        return l;
    }
};

// Each row pairs a script with the record values it should lead to. The values are worked out by
// hand, so the builder does not depend on the command's own arithmetic.
const PictureCase PICTURE_CASES[] = {
    {"position", "layer path=\"ch\", x=5, y=3",
     [](LayerCommandTest* t) {
         Layer* l = static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch");
         l->x = 5;
         l->y = 3;
     }},
    {"position added", "layer path=\"ch\", x=5\nlayer path=\"ch\", x+=2, y-=1",
     [](LayerCommandTest* t) {
         Layer* l = static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch");
         // The added position is 5 + 2 = 7 and 0 - 1 = -1, so a layer may start outside the
         // window.
         l->x = 7;
         l->y = -1;
     }},
    {"hundredths", "layer path=\"ch\", x100=250, y100=-250",
     [](LayerCommandTest* t) {
         Layer* l = static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch");
         // Hundredths are cut toward zero: 250 gives 2, and -250 gives -2 rather than -3.
         l->x = 2;
         l->y = -2;
     }},
    {"hidden", "layer path=\"ch\", x=3, show=0",
     [](LayerCommandTest* t) {
         Layer* l = static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch");
         l->x = 3;
         l->visible = 0;
     }},
    {"half opacity", "layer path=\"ch\", x=9, opacity=128",
     [](LayerCommandTest* t) {
         Layer* l = static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch");
         l->x = 9;
         l->opacity = 128;
     }},
    {"opacity divided", "layer path=\"ch\", opacity/=4",
     [](LayerCommandTest* t) { static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch")->opacity = 64; }},
    {"blend add", "layer path=\"ch\", x=1, blend=1",
     [](LayerCommandTest* t) {
         Layer* l = static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch");
         l->x = 1;
         l->blendMode = 1;
     }},
    {"blend multiply", "layer path=\"ch\", blend=3",
     [](LayerCommandTest* t) { static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch")->blendMode = 3; }},
    {"below the background", "layer path=\"ch\", order=0",
     [](LayerCommandTest* t) { ReorderObjectNode(static_cast<LayerCommandPicture*>(t)->Node("W0/ch"), 0); }},
    {"rule transition",
     "layer path=\"ramp\", image=\"ramp\", order=3, show=0\n"
     "layer path=\"ch\", rule=\"ramp\", threshold=100, vague=256",
     [](LayerCommandTest* t) {
         auto* s = static_cast<LayerCommandPicture*>(t);
         // The rule layer is hidden in both scenes, so it affects the picture only through the
         // character that names it.
         s->AddDirect("W0/ramp", "ramp", 3)->visible = 0;
         Layer* l = s->LayerAt("W0/ch");
         ASSERT_EQ(SetLayerRule(l, "ramp"), 0);
         l->ruleThreshold = 100;
         l->ruleVagueness = 256;
     }},
    {"soft rule by number",
     "layer path=\"ramp\", no=2, image=\"ramp\", show=0\n"
     "layer path=\"ch\", rule=\"ramp\", ruleno=2, threshold=160, vague=64",
     [](LayerCommandTest* t) {
         auto* s = static_cast<LayerCommandPicture*>(t);
         // With no=2 and no order the node is named "ramp.2" and takes 2 as its key, while the
         // rule finds it through ruleno.
         s->AddDirect("W0/ramp.2", "ramp", 2)->visible = 0;
         Layer* l = s->LayerAt("W0/ch");
         ASSERT_EQ(SetLayerRule(l, "ramp.2"), 0);
         l->ruleThreshold = 160;
         l->ruleVagueness = 64;
     }},
    {"canvas crop and extend", "layer path=\"ch\", image=\"ch\", width=6, height=2, x=2",
     [](LayerCommandTest* t) {
         Layer* l = static_cast<LayerCommandPicture*>(t)->LayerAt("W0/ch");
         l->x = 2;
         ImageBuffer copy;
         ASSERT_TRUE(copy.Allocate(6, 2));
         // The 4 by 4 image becomes 6 by 2: rows 2 and 3 are dropped, and columns 4 and 5 are
         // filled with opaque black. The source index uses the old width of 4, so the copy must
         // finish before the width changes.
         for (int y = 0; y < 2; y++)
             for (int x = 0; x < 6; x++)
                 PutU32LE(copy.Row(y) + 4 * x, x < 4 ? GetU32LE(l->pixels + 4 * (y * 4 + x)) : 0xFF000000u);
         // The layer's old buffer is released first, then the layer takes over the new one.
         // Setting the pointer in copy to null leaves the layer as the sole owner when copy goes
         // out of scope.
         std::free(l->pixels);
         l->pixels = copy.pixels;
         l->width = 6;
         l->height = 2;
         copy.pixels = nullptr;
     }},
    {"mask",
     "layer path=\"m\", image=\"ramp\", order=0\n"
     "layer path=\"ch\", mask=\"m\", x=4",
     [](LayerCommandTest* t) {
         auto* s = static_cast<LayerCommandPicture*>(t);
         s->AddDirect("W0/m", "ramp", 0);
         Layer* l = s->LayerAt("W0/ch");
         Layer* m = s->LayerAt("W0/m");
         // The mask's first byte, blue in this pixel layout, becomes the character's alpha. Both
         // images have 16 pixels, so one index serves both.
         for (int i = 0; i < 16; i++) l->pixels[4 * i + 3] = m->pixels[4 * i];
         l->hasAlpha = 1;
         l->x = 4;
     }},
    {"group with a child",
     "layer path=\"g/\", width=8, height=6, order=5, x=10, y=2\n"
     "layer path=\"g/c\", image=\"ch\", order=1, x=2, y=1",
     [](LayerCommandTest* t) {
         auto* s = static_cast<LayerCommandPicture*>(t);
         // The script's trailing slash asks for a group, but the node's own path has none. The
         // child's x=2, y=1 are set as they stand, without adding the group's 10 and 2.
         Layer* g = CreateBlankLayer("W0/g", 8, 6, 5);
         g->x = 10;
         g->y = 2;
         Layer* c = s->AddDirect("W0/g/c", "ch", 1);
         c->x = 2;
         c->y = 1;
     }},
    {"group resized",
     "layer path=\"g/\", width=8, height=6, order=5\n"
     "layer path=\"g/c\", image=\"ch\", order=1, x=5, y=3\n"
     "layer path=\"g/\", width=7, height=5",
     [](LayerCommandTest* t) {
         auto* s = static_cast<LayerCommandPicture*>(t);
         // The group is created at its final size. The 4 by 4 child at 5, 3 reaches column 8 and
         // row 6, past the edges of a 7 by 5 group, so a wrong size would show.
         CreateBlankLayer("W0/g", 7, 5, 5);
         Layer* c = s->AddDirect("W0/g/c", "ch", 1);
         c->x = 5;
         c->y = 3;
     }},
    {"new layer shares an image",
     "layer path=\"twin\", share=\"ch\", order=9\n"
     "layer path=\"twin\", x=20",
     [](LayerCommandTest* t) {
         auto* s = static_cast<LayerCommandPicture*>(t);
         Layer* l = s->LayerAt("W0/ch");
         // Both nodes point at one layer record, so the script's x=20 on the twin moves the
         // character as well. That is why the builder sets x just once.
         ShareNodePayload(CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/twin", 0, 9), l);
         l->x = 20;
     }},
};

class LayerCommandPictureCase : public LayerCommandPicture, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(LayerCommandPictureCase, ComposesAsTheSameSceneSetDirectly) {
    const PictureCase& c = GetParam();
    std::vector<uint32_t> base = Composed(BASE_SCENE);
    // The script follows the base scene in the same run, so its commands act on layers that
    // already exist.
    std::vector<uint32_t> composed = Composed(std::string(BASE_SCENE) + c.script);
    std::vector<uint32_t> reference = Reference(c.build);
    ASSERT_EQ(composed.size(), size_t(WINDOW_WIDTH * WINDOW_HEIGHT));
    EXPECT_EQ(composed, reference) << c.name;
    // Without this check a command that did nothing could pass whenever the builder had no visible
    // effect either.
    EXPECT_NE(composed, base) << c.name << " changed nothing on screen";
}

INSTANTIATE_TEST_SUITE_P(Arguments, LayerCommandPictureCase, ::testing::ValuesIn(PICTURE_CASES),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             std::string s = info.param.name;
                             // GoogleTest does not accept spaces in parameter names, so "blend
                             // add" becomes "blend_add". The cast matters because isalnum is
                             // undefined for negative char values.
                             for (char& ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// Key pixels with known values, independent of the reference scene.
TEST_F(LayerCommandPicture, KeyPixelsOfAMovedCharacter) {
    ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", x=5, y=3"));
    Frame();
    EXPECT_EQ(PixelOfPicture(5, 3), 0xFF3264C8u);   // the character's top-left pixel
    EXPECT_EQ(PixelOfPicture(8, 6), 0xFFAA646Eu);   // its bottom-right pixel
    EXPECT_EQ(PixelOfPicture(4, 3), 0xFF1E140Au);   // background beside it
    // The 4-pixel-wide character covers columns 5 to 8, so column 9 is the first background pixel
    // on its right.
    EXPECT_EQ(PixelOfPicture(9, 3), 0xFF1E140Au);
    EXPECT_EQ(PixelOfPicture(0, 0), 0xFF1E140Au);
}

TEST_F(LayerCommandPicture, PendingOpacityIsAppliedByTheFrameNotByTheCommand) {
    ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", opacity=200\nlayer path=\"ch\", opacity+=100"));
    Layer* l = LayerAt("W0/ch");
    EXPECT_EQ(l->opacity, 256);            // not yet applied
    EXPECT_EQ(l->pendingOpacity, 256);     // 256 + 100 cut at the maximum
    ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", opacity=300"));
    EXPECT_EQ(LayerAt("W0/ch")->pendingOpacity, 300);  // a plain set is not clamped by the command
    ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", opacity-=300"));
    // 256 - 300 = -44, raised to 0. The operators keep the pending value within range, unlike the
    // plain set above.
    EXPECT_EQ(LayerAt("W0/ch")->pendingOpacity, 0);
    Frame();
    EXPECT_EQ(LayerAt("W0/ch")->opacity, 0);
    // The character still lies over this pixel, but at opacity 0 only the background shows.
    EXPECT_EQ(PixelOfPicture(0, 0), 0xFF1E140Au);
}

TEST_F(LayerCommandPicture, UnchangedPositionMarksNothing) {
    ASSERT_TRUE(Start(std::string(BASE_SCENE) +
                      "wait frames=1\nlayer path=\"ch\", x=0, y=0\nlayer path=\"ch\", user1=7"));
    Frame();
    // The first frame uses up the marks made by the base scene. Clearing the flag here means that
    // whatever is set later comes from the two commands after the wait.
    g_layerRoots.redrawNeeded = 0;
    p_.Run(2);
    ASSERT_EQ(LayerAt("W0/ch")->userValueA, 7);  // the commands ran
    EXPECT_EQ(NodeLayer(g_layerRoots.windowRoots[0])->changed, 0);
    EXPECT_EQ(g_layerRoots.redrawNeeded, 0);
}

TEST_F(LayerCommandPicture, OrderKeysAndNumberedNames) {
    ASSERT_TRUE(Start(
        "layer path=\"a\", image=\"ch\", order+=5\n"       // a new layer's key starts from 1
        "layer path=\"b\", image=\"ch\", order=3\n"
        "layer path=\"b\", order-=10\n"                     // raised to the minimum 1
        "layer path=\"c\", no=5, image=\"ch\"\n"           // the number is the key
        "layer path=\"d\", no=5, image=\"ch\", order=8\n"));
    // 1 + 5 = 6 for the new layer, while 3 - 10 = -7 is raised to 1 for the existing one.
    EXPECT_EQ(Node("W0/a")->orderKey, 6);
    EXPECT_EQ(Node("W0/b")->orderKey, 1);
    ASSERT_NE(Node("W0/c.5"), nullptr);
    EXPECT_EQ(Node("W0/c.5")->orderKey, 5);
    // An explicit order wins over the number as the key, but the number still goes into the name.
    EXPECT_EQ(Node("W0/d.5")->orderKey, 8);
    EXPECT_EQ(Node("W0/c"), nullptr);
}

TEST_F(LayerCommandPicture, StoredValuesOfTheDrawingAttributes) {
    ASSERT_TRUE(Start(std::string(BASE_SCENE) +
                      "layer path=\"ch\", scalex=5000, scaley*=2, yaw=4500, roll+=-30, centrex=7, centrey=8, "
                      "emotex=9, emotey=10, spare=11, saturation=300-100, emotecolor=0x123456, partner=\"bg\", "
                      "crossfade=77, shrink=1, user1=-5, user2+=3\n"
                      "layer path=\"ch\", emotecolor*=1000, saturation+=100"));
    Layer* l = LayerAt("W0/ch");
    EXPECT_EQ(l->scaleX, 5000);
    // The start value is 10000, so *=2 gives 20000.
    EXPECT_EQ(l->scaleY, 20000);
    EXPECT_EQ(l->yaw, 4500.0f);
    EXPECT_EQ(l->roll, -30.0f);
    EXPECT_EQ(l->rotationCentreX, 7);
    EXPECT_EQ(l->rotationCentreY, 8);
    EXPECT_EQ(l->emoteX, 9);
    EXPECT_EQ(l->emoteY, 10);
    EXPECT_EQ(l->spareValue, 11);
    // The script expression 300-100 is evaluated before it is stored, which gives the 200 that the
    // second command adds to.
    EXPECT_EQ(l->saturation, 256);          // 200 + 100 cut at 256
    // 0x123456 * 1000 is 1193046000, far above the limit of 16777216.
    EXPECT_EQ(l->emoteColor, 0x1000000);     // the product cut at 0x1000000
    EXPECT_STREQ(l->partnerPath, "bg");
    EXPECT_EQ(l->crossFade, 77);
    EXPECT_EQ(l->inPlaceShrink, 1);
    EXPECT_EQ(l->userValueA, -5);
    EXPECT_EQ(l->userValueB, 3);
    EXPECT_EQ(l->x100, 0);
}

TEST_F(LayerCommandPicture, OffscreenLayerIsSetClearedAndDroppedWithItsNode) {
    ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", offscreen=1"));
    // The root keeps a pointer to the node itself, so anything that removes the node must also
    // clear this field.
    EXPECT_EQ(g_layerRoots.offscreenLayer, Node("W0/ch"));
    ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", offscreen=1\nlayer path=\"ch\", offscreen=0"));
    EXPECT_EQ(g_layerRoots.offscreenLayer, nullptr);
    ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"g/\", width=4, height=4, order=4\n"
                                            "layer path=\"g/c\", image=\"ch\", order=1, offscreen=1\n"
                                            "layerdelete path=\"g/\""));
    EXPECT_EQ(Node("W0/g", 1), nullptr);
    // The deleted path is the group's, not the offscreen child's, so the pointer has to be cleared
    // for nodes removed along with their parent.
    EXPECT_EQ(g_layerRoots.offscreenLayer, nullptr);
}

TEST_F(LayerCommandPicture, MissingImageGivesTheOnePixelTransparentImage) {
    ASSERT_TRUE(Start("layer path=\"x\", image=\"nothing here\", order=1"));
    Layer* l = LayerAt("W0/x");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->width, 1);
    EXPECT_EQ(l->height, 1);
    // Mid grey with alpha 0. A missing picture therefore still yields a valid layer and does not
    // end the run.
    EXPECT_EQ(GetU32LE(l->pixels), 0x00808080u);
    EXPECT_EQ(QuitRequested(), 0);
}

TEST_F(LayerCommandPicture, EngineSwitchOffMakesAMissingLayerNoError) {
    // The same command with the switch untouched reports 101230, as the first error case shows.
    // With it off, the command is skipped and creates no layer.
    std::string codes = ReportedCodes([&] { ASSERT_TRUE(Start("switches a2=0\nlayer path=\"nobody\", x=3")); });
    EXPECT_EQ(codes, "");
    EXPECT_EQ(QuitRequested(), 0);
    EXPECT_EQ(Node("W0/nobody"), nullptr);
}

// ---- Errors -------------------------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    const char* script;
    const char* codes;       // reported codes
    // Null skips the check, as in the cases where the node was properly made by an earlier command
    // of the script.
    const char* mustNotExist;  // a node the failed command must not leave behind (or null)
};

// The limits are tested from both sides: zero and negative sizes give 101000, sizes that are too
// large give 100010. The wrapping case uses 4294967300, which is 2^32 + 4 and would pass as a
// width of 4 if it were cut to 32 bits before the check. A threshold of 257 is just above the
// accepted 256.
const ErrorCase ERROR_CASES[] = {
    {"missing leaf", "layer path=\"nobody\", x=3", "101230", "W0/nobody"},
    {"new leaf without key", "layer path=\"k\", image=\"ch\"", "100240", "W0/k"},
    {"share of nothing", "layer path=\"s\", share=\"nothing\", order=1", "101250", "W0/s"},
    {"image on a group", "layer path=\"g/\", width=4, height=4, order=3\nlayer path=\"g/\", image=\"ch\"", "101280",
     nullptr},
    {"image on a missing group", "layer path=\"h/\", image=\"ch\", order=3", "101280", nullptr},
    {"leaf size without image", "layer path=\"ch\", image=\"ch\", order=1\nlayer path=\"ch\", width=5, height=5",
     "100244", nullptr},
    {"leaf width alone", "layer path=\"ch\", image=\"ch\", order=1, width=5", "100243", nullptr},
    {"group too wide", "layer path=\"g/\", width=9000, height=4, order=3", "100010", "W0/g"},
    {"group width wrapping to a small one", "layer path=\"g/\", width=4294967300, height=4, order=3", "100010",
     "W0/g"},
    {"group resized to nothing", "layer path=\"g/\", width=4, height=4, order=3\nlayer path=\"g/\", width=0", "101000",
     nullptr},
    {"leaf canvas negative", "layer path=\"ch\", image=\"ch\", order=1, width=-3, height=2", "101000", nullptr},
    {"leaf canvas too high", "layer path=\"ch\", image=\"ch\", order=1, width=3, height=8193", "100010", nullptr},
    {"threshold out of range", "layer path=\"ch\", image=\"ch\", order=1, threshold=257", "101000", nullptr},
    {"space in a path", "layer path=\"a b/c\", image=\"ch\", order=1", "100242", nullptr},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LayerCommandErrorCase : public LayerCommandTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LayerCommandErrorCase, ReportsAndEndsTheTask) {
    const ErrorCase& c = GetParam();
    // An ASSERT inside the lambda leaves only the lambda, so the checks below still run after a
    // failed start.
    std::string codes = ReportedCodes([&] { ASSERT_TRUE(Start(c.script)); });
    EXPECT_EQ(codes, c.codes) << c.name;
    EXPECT_EQ(QuitRequested(), 1) << c.name;
    if (c.mustNotExist) {
        // Looked up both as a leaf (0) and as a group (1), because a failed command could leave
        // either kind behind.
        EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_LAYERS), c.mustNotExist, 0), nullptr) << c.name;
        EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_LAYERS), c.mustNotExist, 1), nullptr) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, LayerCommandErrorCase, ::testing::ValuesIn(ERROR_CASES),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             std::string s = info.param.name;
                             for (char& ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

TEST_F(LayerCommandTest, GroupResizedToNothingKeepsItsImage) {
    ReportedCodes([&] {
        ASSERT_TRUE(Start("layer path=\"g/\", width=4, height=3, order=3\nlayer path=\"g/\", width=-2"));
    });
    Layer* g = LayerAt("W0/g", 1);
    ASSERT_NE(g, nullptr);
    // The size is checked before the old image is touched, so the failed resize to -2 leaves the 4
    // by 3 group intact.
    EXPECT_EQ(g->width, 4);
    EXPECT_EQ(g->height, 3);
}

TEST_F(LayerCommandTest, RulePathLongerThanItsFieldIsReportedNotCut) {
    std::string longName(300, 'r');
    std::string codes = ReportedCodes([&] {
        ASSERT_TRUE(Start("layer path=\"ch\", image=\"ch\", order=1\n"
                          "layer path=\"ch\", rule=\"" + longName + "\""));
    });
    EXPECT_EQ(codes, "100245");
    Layer* l = LayerAt("W0/ch");
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->rulePath, "");
    // A path that fits exactly (260 bytes) is kept whole; the partner path is bounded the same way.
    std::string fits(260, 'p');
    // The first command stores 260 bytes and the second tries 261. Just one code is expected, so
    // the first was accepted, and the stored path must survive the refusal.
    codes = ReportedCodes([&] {
        ASSERT_TRUE(Start("layer path=\"ch\", image=\"ch\", order=1, partner=\"" + fits + "\"\n"
                          "layer path=\"ch\", partner=\"" + fits + "q\""));
    });
    EXPECT_EQ(codes, "100245");
    EXPECT_EQ(std::string(LayerAt("W0/ch")->partnerPath), fits);
}

// ---- The rule layer -----------------------------------------------------------------------------
// The command makes the rule's name absolute when it sets it; the frames only look that path up.

const char* RULE_ON_CHARACTER = "layer path=\"ch\", rule=\"ramp\", threshold=100, vague=256\n";
// Hidden, so that a difference in the picture comes from the rule's effect on the character and
// not from the ramp being drawn.
const char* RULE_IMAGE = "layer path=\"ramp\", image=\"ramp\", order=3, show=0\n";

// 256 bytes fit the rule field but make no path below "W0/": the command reports it once and
// ends the task, and the frames after it report nothing more.
TEST_F(LayerCommandPicture, RuleThatCannotNameALayerIsReportedOnceByTheCommand) {
    const std::string name(256, 'r');
    std::vector<int> frames;
    std::string codes = ReportedCodes([&] {
        ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", rule=\"" + name + "\", threshold=100\n" +
                          "layer path=\"after\", image=\"ch\", order=3"));
        // Let the frames run on as if the report had not ended the run.
        ResetProcessFlags();
        for (int i = 0; i < 3; i++) {
            // A frame with nothing changed could skip the layer, so it is marked each time to make
            // the frame deal with its rule again.
            MarkDirty(Node("W0/ch"));
            frames.push_back(Frame());
        }
    });
    EXPECT_EQ(codes, "100245");
    EXPECT_EQ(frames, std::vector<int>({0, 0, 0}));
    EXPECT_EQ(Node("W0/after"), nullptr);  // the task ended at the command
    Layer* l = LayerAt("W0/ch");
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->rulePath, "");        // the layer kept its old rule
    // 256 is the value from before the command. Arguments take effect in the order written, so the
    // threshold=100 after the rule is not reached.
    EXPECT_EQ(l->ruleThreshold, 256);     // and the arguments after the rule were not applied
}

// The rule holds a name, not a layer: a rule set before its layer exists takes effect when the
// layer is made, and a rule layer deleted later leaves the layer drawn whole, without a report.
TEST_F(LayerCommandPicture, RuleLayerMadeLaterAndDeletedLater) {
    const std::vector<uint32_t> whole = Composed(BASE_SCENE);
    const std::vector<uint32_t> ruled = Composed(std::string(BASE_SCENE) + RULE_IMAGE + RULE_ON_CHARACTER);
    // If the rule had no visible effect, the three comparisons at the end would prove nothing.
    ASSERT_NE(whole, ruled);
    std::vector<std::vector<uint32_t>> pictures;
    std::vector<int> frames;
    std::string codes = ReportedCodes([&] {
        // The waits split the script into three parts, one for each picture. The changes of vague
        // between 255 and 256 give the character a real change in each part, since setting an
        // equal value marks nothing. The middle part uses 256 because its picture must equal the
        // one made with that setting.
        ASSERT_TRUE(Start(std::string(BASE_SCENE) + "layer path=\"ch\", rule=\"ramp\", threshold=100, vague=255\n" +
                          "wait frames=1\n" + RULE_IMAGE + "layer path=\"ch\", vague=256\n" +
                          "wait frames=1\nlayerdelete path=\"ramp\"\nlayer path=\"ch\", vague=255\n"));
        for (int pass = 0; pass < 3; pass++) {
            // The first part has already run in Start, so the script is resumed only from the
            // second pass on.
            if (pass > 0) p_.Run(1);
            frames.push_back(Frame());
            pictures.push_back(Picture());
        }
    });
    EXPECT_EQ(codes, "");
    EXPECT_EQ(frames, std::vector<int>({0, 0, 0}));
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0], whole) << "no rule layer yet";
    EXPECT_EQ(pictures[1], ruled) << "the rule layer was made";
    EXPECT_EQ(pictures[2], whole) << "the rule layer was deleted";
    EXPECT_EQ(Node("W0/ramp"), nullptr);
    // Deleting the rule layer does not clear the name, so a new layer of that name could be found
    // again.
    EXPECT_STREQ(LayerAt("W0/ch")->rulePath, "ramp");
}

TEST_F(LayerCommandTest, MaskOfAnotherSizeEndsTheRun) {
    ASSERT_TRUE(Start("layer path=\"bg\", image=\"bg\", order=1\nlayer path=\"ch\", image=\"ch\", order=2, mask=\"bg\"\n"
                      "layer path=\"after\", image=\"ch\", order=3"));
    EXPECT_EQ(QuitRequested(), 1);
    EXPECT_EQ(Node("W0/after"), nullptr);
    // Byte 3 is the first pixel's alpha. It is still opaque, so the sizes are compared before any
    // alpha is copied.
    EXPECT_EQ(LayerAt("W0/ch")->pixels[3], 0xFF);  // no alpha taken from the mask
}

TEST_F(LayerCommandTest, HugeAnglesAndPositionsDoNotOverflow) {
    ASSERT_TRUE(Start("layer path=\"ch\", image=\"ch\", order=1, x=9223372036854775807, yaw=9223372036854775807\n"
                      "layer path=\"ch\", yaw*=1000, x+=1"));
    Layer* l = LayerAt("W0/ch");
    EXPECT_EQ(l->x, INT64_MIN);  // wraps
    // The product is formed in unsigned arithmetic, where overflow wraps by definition. Here 2^63
    // * 100 is a multiple of 2^64, so the hundredths come out as 0.
    EXPECT_EQ(l->x100, int64_t(uint64_t(INT64_MIN) * 100));
    EXPECT_EQ(QuitRequested(), 0);
    Frame();  // a layer far outside the window is simply not drawn
}

// ---- Assignment-operator arithmetic -----------------------------------------------------------------

struct OpCase {
    int32_t op;
    int64_t current, value;
    // Expected results of the three variants for the same input: no limits, limits 0 and 256, and
    // a minimum of 1.
    int64_t plain, clamped0to256, min1;
};

// A plain set passes through all variants unlimited, so 300 and -7 stay. Division cuts toward
// zero, so -7 / 2 is -3. Dividing by zero or using an unknown operator returns the current value
// as it is, even 500 in the clamped column. INT64_MIN / -1 does not fit and must yield INT64_MIN
// instead of trapping. Addition is limited only from above, so the wrapped INT64_MAX + 1 stays
// negative in all three columns, while a wrapped product is raised to 0 or 1.
const OpCase OP_CASES[] = {
    {ASSIGN_SET, 200, 300, 300, 300, 300},
    {ASSIGN_SET, 5, -7, -7, -7, -7},
    {ASSIGN_ADD, 200, 100, 300, 256, 300},
    {ASSIGN_ADD, 0, 5, 5, 5, 5},
    {ASSIGN_SUB, 3, 10, -7, 0, 1},
    {ASSIGN_SUB, 100, 300, -200, 0, 1},
    {ASSIGN_MUL, 100, 3, 300, 256, 300},
    {ASSIGN_MUL, 100, -3, -300, 0, 1},
    {ASSIGN_DIV, 100, 3, 33, 33, 33},
    {ASSIGN_DIV, -7, 2, -3, 0, 1},
    {ASSIGN_DIV, 500, 0, 500, 500, 500},
    {ASSIGN_DIV, INT64_MIN, -1, INT64_MIN, 0, 1},
    {ASSIGN_ADD, INT64_MAX, 1, INT64_MIN, INT64_MIN, INT64_MIN},
    {ASSIGN_MUL, INT64_MAX, 2, -2, 0, 1},
    {5, 42, 9, 42, 42, 42},
    {-1, 42, 9, 42, 42, 42},
};

TEST(LayerCommandOperators, TableOfOperators) {
    for (const OpCase& c : OP_CASES) {
        // The rows have no names, so the trace puts the inputs into the failure message.
        SCOPED_TRACE(testing::Message() << "op " << c.op << " current " << c.current << " value " << c.value);
        EXPECT_EQ(ApplyAssignOp(c.op, c.current, c.value), c.plain);
        EXPECT_EQ(ApplyAssignOpClamped(c.op, c.current, c.value, 0, 256), c.clamped0to256);
        EXPECT_EQ(ApplyAssignOpMin(c.op, c.current, c.value, 1), c.min1);
    }
}

}  // namespace
