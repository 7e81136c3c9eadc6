// E-mote players through scripts with the tests' own driver library (tests/emote_driver): the
// binding and its refusals, the placeholder without a driver, model loads, every option of the
// two commands as it reaches the driver (read back from the driver's record of calls), the
// snapshot text and its restore, the 128-player limit, drawing on the device into the layer's
// tile, and a device loss that re-creates every player in the state it had. Also the
// saturation row filter against the integer formula.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/engine_settings.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "core/app_window.h"
#include "engine/seams.h"
#include "image/image_callouts.h"
#include "image/layers/layer_effect.h"
#include "media/emote.h"
#include "platform/clock.h"
#include "platform/egl/egl_probes.h"
#include "platform/gpu_context.h"
#include "render/gpu_device.h"
#include "tests/test_layer_command_fixture.h"

namespace {

std::vector<std::string> shownBoxes;
void RecordBox(const char*, const char* text) { shownBoxes.push_back(text ? text : ""); }

constexpr const char* POUND = "\x81\x92";

// A model of the test driver's format.
std::string Model(const std::string& extra = "") {
    return "qvemote-test-model\nrect -40 5 -10 30\ncolor FF3060C0\nvar a 0.5\nvar b -2.25\nvar c 0.0009\n"
           "timeline idle 600\ntimeline blink 30\n" + extra;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class EmoteTest : public LayerCommandTest {
protected:
    ImageCallouts savedImage_{};
    void (*savedBox_)(const char*, const char*) = nullptr;
    std::map<std::string, std::string> models_;
    int32_t width_ = 96, height_ = 64;

    void SetUp() override {
        LayerCommandTest::SetUp();
        unsetenv("QUAVEN_EGL_LIBRARY");
        shownBoxes.clear();
        savedBox_ = g_errorReportCallouts.messageBox;
        g_errorReportCallouts.messageBox = RecordBox;
        savedImage_ = g_imageCallouts;
        // The engine's seams for models, layer release, tiles and the GPU frame, as start-up
        // connects them.
        g_imageCallouts.loadPsbModel = LoadEmoteModel;
        g_imageCallouts.releaseLayerEmote = DropLayerEmote;
        g_imageCallouts.moveEmotePlayer = MoveEmotePlayer;
        g_imageCallouts.buildLayerTextures = BuildLayerTextures;
        g_imageCallouts.drawGpuFrameNow = GpuDrawFrame;
        // The renderer's seams to the players, as start-up connects them.
        g_renderCallouts.emoteLoaded = IsEmoteDriverLoaded;
        g_renderCallouts.attachEmoteDriver = AttachEmoteDriverToDevice;
        g_renderCallouts.drawEmoteLayer = RenderEmoteLayer;
        g_renderCallouts.releaseEmotePlayers = ReleaseEmotePlayersForRebuild;
        g_renderCallouts.restoreEmoteLayer = RestoreRebuiltEmoteLayer;
        g_renderCallouts.setEmoteTransforms = SetEmoteTransformsIfLoaded;
        RegisterEmoteCommands();
        g_userSettings.textureFormat = 21;
        g_userSettings.samplerMagFilter = 1;
        g_userSettings.textureDither = 0;
        models_["model.psb"] = Model();
    }
    void TearDown() override {
        // Shutdown's order: the layers (and with them the players), the driver object, the device,
        // the library.
        FreeObjectTrees();
        for (Layer*& slot : g_emote.layers) slot = nullptr;
        ReleaseEmoteDriver();
        ReleaseCaptureTextures();
        GpuStopDevice();
        ResetEmoteState();
        g_userSettings.gpuLayerMode = 0;
        g_userSettings.gpuPresent = 0;
        g_userSettings.textureFormat = 0;
        ResetLayerRoots();
        g_emote.psbSaturation = 128;
        g_errorReportCallouts.messageBox = savedBox_;
        g_imageCallouts = savedImage_;
        LayerCommandTest::TearDown();
    }

    // Writes the project, its pictures and models, and the driver libraries when asked (the
    // driver as QVEmote.so and its runtime as emotedriver.so), loads the driver as start-up does
    // and, with it, enters GPU layer mode with a device; then loads the project and runs one
    // pass. The body starts after an off-screen layer "out" of the window's size.
    bool Start(const std::string& declarations, const std::string& body, bool driver = true,
               const char* driverLibrary = QUAVEN_TEST_EMOTE_DRIVER, const char* runtimeLibrary = QUAVEN_TEST_EMOTE_RUNTIME) {
        window_.logicalWidth = width_;
        window_.logicalHeight = height_;
        pictures_["blank"] = TestPicture{uint32_t(width_), uint32_t(height_), [](uint32_t, uint32_t) { return 0x01000000u; }};
        const std::string source = "project width=320, height=240\n" + declarations + "\nSYSTEM_START:\n" +
                                   "layer path=\"out\", image=\"blank\", order=1, offscreen=1\n" + body +
                                   "\nloop\nwait frames=1\nendloop\n";
        if (!p_.Write(source)) {
            ADD_FAILURE() << p_.error;
            return false;
        }
        for (const auto& [name, picture] : pictures_)
            fixtures::WriteFile(p_.folder + "/" + name + ".png", EncodeTestPicture(picture));
        for (const auto& [name, text] : models_)
            fixtures::WriteFile(p_.folder + "/" + name, fixtures::Bytes(text.begin(), text.end()));
        if (driver) {
            std::filesystem::copy_file(driverLibrary, p_.folder + "/QVEmote.so");
            std::filesystem::copy_file(runtimeLibrary, p_.folder + "/emotedriver.so");
        }
        LoadEmotePlugin();
        if (g_emote.loaded) {
            EnterGpuLayerMode();
            // The packages are installed wherever the tests run: no device is a failure.
            const int made = GpuStartDevice();
            EXPECT_EQ(made, 0) << (shownBoxes.empty() ? "" : shownBoxes.back());
            if (made != 0) return false;
        }
        ResetLayerRoots();
        if (p_.Load() != 0) {
            ADD_FAILURE() << "the project did not load";
            return false;
        }
        p_.Run(1);
        return true;
    }
    bool Start(const std::string& body) { return Start("", body); }

    // The driver's record of calls, and clearing it.
    template <class F>
    F DriverEntry(const char* name) {
        void* handle = dlopen((p_.folder + "/QVEmote.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr) << "the driver is not loaded";
        if (!handle) return nullptr;
        F f = reinterpret_cast<F>(dlsym(handle, name));
        dlclose(handle);
        return f;
    }
    std::vector<std::string> Log() {
        auto f = DriverEntry<const char* (*)()>("QVEmoteTest_Log");
        return f ? Lines(f()) : std::vector<std::string>{};
    }
    void ClearLog() {
        if (auto f = DriverEntry<void (*)()>("QVEmoteTest_ClearLog")) f();
    }
    int LivePlayers() {
        auto f = DriverEntry<int (*)()>("QVEmoteTest_LivePlayers");
        return f ? f() : -1;
    }
    // The calls of the log whose entry number is one of wanted.
    std::vector<std::string> Calls(std::initializer_list<const char*> wanted) {
        std::vector<std::string> out;
        for (const std::string& line : Log())
            for (const char* w : wanted)
                if (line.rfind(std::string(w) + " ", 0) == 0 || line == w) out.push_back(line);
        return out;
    }
    bool Logged(const std::string& line) {
        for (const std::string& l : Log())
            if (l == line) return true;
        return false;
    }
};

using Strings = std::vector<std::string>;

// ---- Without a driver ----

TEST_F(EmoteTest, WithoutADriverAModelIsATransparentPlaceholderAndAPictureLoadedLaterShows) {
    ASSERT_TRUE(Start("", "layer path=\"m\", image=\"model.psb\", order=2", false));
    EXPECT_EQ(g_emote.loaded, 0);
    Layer* m = LayerAt("W0/m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, LAYER_KIND_IMAGE);
    EXPECT_EQ(m->width, 2);
    EXPECT_EQ(m->height, 2);
    EXPECT_EQ(m->hasAlpha, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(GetU32LE(m->pixels + 4 * i), 0x00808080u) << i;

    // The same layer then gets a picture: it is an image layer and the picture is composed.
    p_.Run(1);
    ASSERT_TRUE(Start("", "layer path=\"m\", image=\"model.psb\", order=2\nlayer path=\"m\", image=\"ch\", x=3, y=2", false));
    Frame();
    m = LayerAt("W0/m");
    EXPECT_EQ(m->kind, LAYER_KIND_IMAGE);
    EXPECT_EQ(m->width, 4);
    // The window's picture keeps no alpha of its own: the colours are compared.
    EXPECT_EQ(PixelOfPicture(3, 2) & 0xFFFFFFu, pictures_["ch"].bgra(0, 0) & 0xFFFFFFu);
    EXPECT_EQ(PixelOfPicture(6, 5) & 0xFFFFFFu, pictures_["ch"].bgra(3, 3) & 0xFFFFFFu);
}

TEST_F(EmoteTest, WithoutADriverBothCommandsEvaluateTheirArgumentsAndGoOn) {
    const std::string body = "layer path=\"m\", image=\"model.psb\", order=2\n"
                             "emote layer=\"m\", flag=1, scalea=512, play=1, timeline=\"idle\", restore=\"a" +
                             std::string(POUND) + "5" + POUND + "\"\n"
                             "emote flag=0\n"
                             "emotequery layer=\"m\", op252=1, var=ref(r)\n"
                             "emotequery layer=\"m\", snapshot=1, var=ref(s)\n"
                             "after = 1";
    std::string codes = ReportedCodes([&] { ASSERT_TRUE(Start("var int r = -5\nvar str s = \"old\"\nvar int after", body, false)); });
    EXPECT_EQ(codes, "");
    EXPECT_TRUE(shownBoxes.empty());
    EXPECT_EQ(p_.Int("r"), -5);
    EXPECT_EQ(p_.Str("s"), "old");
    EXPECT_EQ(p_.Int("after"), 1);
}

TEST_F(EmoteTest, AnArgumentErrorStillEndsTheCommandWithoutADriver) {
    // Text into a number is an argument error whether or not a driver is there.
    std::string codes = ReportedCodes([&] { ASSERT_TRUE(Start("var int after", "emote layer=\"m\", flag=\"x\"\nafter = 1", false)); });
    EXPECT_NE(codes, "");
    EXPECT_EQ(p_.Int("after"), 0);
}

// ---- The binding ----

TEST_F(EmoteTest, ADriverLackingEntriesIsReportedOnceAndTreatedAsAbsent) {
    // The runtime stand-in exports none of the driver's entries.
    ASSERT_TRUE(Start("", "layer path=\"m\", image=\"model.psb\", order=2", true, QUAVEN_TEST_EMOTE_RUNTIME));
    EXPECT_EQ(g_emote.loaded, 0);
    EXPECT_EQ(g_userSettings.gpuLayerMode, 0);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_NE(shownBoxes[0].find("incomplete"), std::string::npos) << shownBoxes[0];
    EXPECT_NE(shownBoxes[0].find("QVEmote_2,"), std::string::npos) << shownBoxes[0];
    EXPECT_NE(shownBoxes[0].find("QVEmote_256"), std::string::npos) << shownBoxes[0];
    EXPECT_EQ(LayerAt("W0/m")->kind, LAYER_KIND_IMAGE);
}

TEST_F(EmoteTest, TheDriverIsNotLoadedWithoutItsRuntimeLibrary) {
    ASSERT_TRUE(Start("", "", false));
    std::filesystem::copy_file(QUAVEN_TEST_EMOTE_DRIVER, p_.folder + "/QVEmote.so");
    LoadEmotePlugin();
    EXPECT_EQ(g_emote.loaded, 0);
    EXPECT_TRUE(shownBoxes.empty());
    std::filesystem::copy_file(QUAVEN_TEST_EMOTE_RUNTIME, p_.folder + "/EmoteDriver.SO");
    LoadEmotePlugin();
    EXPECT_EQ(g_emote.loaded, 1);
}

// ---- Loading models ----

TEST_F(EmoteTest, AModelMakesAnEmoteLayerWithAPlayerInTheFirstSlot) {
    ASSERT_TRUE(Start("layer path=\"m\", image=\"model.psb\", order=2"));
    ASSERT_EQ(g_emote.loaded, 1);
    EXPECT_EQ(g_userSettings.gpuLayerMode, 1);
    ASSERT_NE(g_emote.driverContext, nullptr);
    Layer* m = LayerAt("W0/m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, LAYER_KIND_EMOTE);
    EXPECT_NE(m->gpu.emotePlayer, nullptr);
    EXPECT_STREQ(m->imageFileName, "model.psb");
    EXPECT_EQ(g_emote.layers[0], m);
    const std::string size = std::to_string(Model().size());
    EXPECT_EQ(Calls({"2", "3", "119", "205"}), (Strings{"2 device", "3 " + size, "119 driver " + size, "205 p1"}));
    EXPECT_EQ(LivePlayers(), 1);
}

TEST_F(EmoteTest, ReloadingALayerReplacesItsPlayerAndDeletingItReleasesIt) {
    models_["other.psb"] = Model();
    ASSERT_TRUE(Start("var int after", "layer path=\"m\", image=\"model.psb\", order=2\n"
                                       "layer path=\"m\", image=\"other.psb\"\nwait frames=1\n"
                                       "layerdelete path=\"m\"\nafter = 1"));
    EXPECT_EQ(Calls({"119", "202", "205"}), (Strings{"119 driver " + std::to_string(Model().size()), "205 p1", "202 p1",
                                                     "119 driver " + std::to_string(Model().size()), "205 p2"}));
    EXPECT_EQ(LivePlayers(), 1);
    EXPECT_EQ(g_emote.layers[0], LayerAt("W0/m"));
    EXPECT_EQ(g_emote.layers[1], nullptr);
    ClearLog();
    ASSERT_EQ(ReportedCodes([&] { p_.Run(1); }), "");
    EXPECT_EQ(p_.Int("after"), 1);
    EXPECT_EQ(LayerAt("W0/m"), nullptr);
    EXPECT_EQ(Log(), Strings{"202 p2"});
    EXPECT_EQ(g_emote.layers[0], nullptr);
    EXPECT_EQ(LivePlayers(), 0);
}

TEST_F(EmoteTest, TheHundredAndTwentyNinthModelIsRefusedAndLeavesItsLayerWithoutAPlayer) {
    ASSERT_TRUE(Start(""));
    std::vector<Layer*> layers;
    for (int k = 0; k < EMOTE_SLOT_COUNT + 1; ++k) {
        const std::string path = "W0/e" + std::to_string(k);
        Layer* l = CreateBlankLayer(path.c_str(), 1, 1, k + 2);
        ASSERT_NE(l, nullptr);
        const int result = LoadLayerImage(l, "model.psb");
        EXPECT_EQ(result, k < EMOTE_SLOT_COUNT ? 0 : -1) << k;
        layers.push_back(l);
    }
    Layer* last = layers.back();
    EXPECT_EQ(last->gpu.emotePlayer, nullptr);
    EXPECT_NE(last->kind, LAYER_KIND_EMOTE);
    for (int k = 0; k < EMOTE_SLOT_COUNT; ++k) EXPECT_EQ(g_emote.layers[k], layers[size_t(k)]);
    ASSERT_EQ(shownBoxes.size(), 2u);
    EXPECT_EQ(shownBoxes[0], SjisText("EmotePlayer最大読込数をオーバーしました."));
    EXPECT_EQ(shownBoxes[1], std::string(SjisText("E-mote 読込に失敗しました. = ")) + "model.psb");
    EXPECT_TRUE(Logged("202 p129"));
    EXPECT_EQ(LivePlayers(), EMOTE_SLOT_COUNT);
}

// ---- The control command ----

TEST_F(EmoteTest, ScaleFactorsAreDividedBy256AndClampedAndFlagsReachOneOrEveryPlayer) {
    models_["two.psb"] = Model();
    ASSERT_TRUE(Start("layer path=\"m\", image=\"model.psb\", order=2\nlayer path=\"n\", image=\"two.psb\", order=3\n"
                      "wait frames=1\n"
                      "emote layer=\"m\", flag=7, scalea=512, scaleb=-51, scalec=128\nwait frames=1\n"
                      // No layer named: the flag and the factors go to every player; the switch
                      // and op253 act on one player only, so nothing without a layer.
                      "emote flag=0, scalea=64, switch=1, op253=1"));
    ClearLog();
    EXPECT_EQ(ReportedCodes([&] { p_.Run(1); }), "");
    Layer* m = LayerAt("W0/m");
    EXPECT_EQ(Log(), (Strings{"208 p1 1", "214 p1 1", "218 p1 0", "216 p1 0.5"}));
    EXPECT_EQ(m->gpu.emoteScale[0], 1.0f);
    EXPECT_EQ(m->gpu.emoteScale[1], 0.0f);
    EXPECT_EQ(m->gpu.emoteScale[2], 0.5f);

    ClearLog();
    SetEmoteFloatA(m, 1.7f);
    SetEmoteFloatA(m, -0.2f);
    EXPECT_EQ(Log(), (Strings{"214 p1 1", "214 p1 0"}));

    ClearLog();
    EXPECT_EQ(ReportedCodes([&] { p_.Run(1); }), "");
    EXPECT_EQ(Log(), (Strings{"208 p1 0", "208 p2 0", "214 p1 0.25", "214 p2 0.25"}));
}

TEST_F(EmoteTest, EveryOptionReachesTheDriverInOrderWithItsValues) {
    const std::string decl = "var str names[20]\nvar real values[20]\n";
    std::string fill;
    for (int i = 0; i < 20; ++i)
        fill += "names[" + std::to_string(i) + "] = \"v" + std::to_string(i) + "\"\nvalues[" + std::to_string(i) +
                "] = " + std::to_string(i) + ".5\n";
    ASSERT_TRUE(Start(decl, "layer path=\"ball\", no=3, image=\"model.psb\", order=2\n" + fill +
                                "emote layer=\"ball\", no=3, timeline=\"idle\", play=1, stop=2, time=500, op253=1, "
                                "flag=0, switch=9, scalea=256, scaleb=128, scalec=0, five=1, five2=7, "
                                "names=ref(names), values=ref(values), count=100, restore=\"a" +
                                    std::string(POUND) + "1500" + POUND + "\"\n"
                                "emote layer=\"ball\", no=3, timeline=\"blink\", play=2, time=1000, weight=40, five=0\n"
                                "emote layer=\"ball\", no=3, timeline=\"blink\", play=2\n"
                                "emote layer=\"ball\", no=3, timeline=\"idle\", stop=1"));
    std::vector<std::string> log = Log();
    std::vector<std::string> sent;
    bool after = false;
    for (const std::string& line : log) {
        if (line == "205 p1") after = true;
        else if (after) sent.push_back(line);
    }
    Strings want = {"245 p1 idle 1", "251 p1 idle 30 0", "253 p1", "208 p1 0", "212 p1 1", "214 p1 1",
                    "218 p1 0.5", "216 p1 0", "235 p1 0 7 1 1 1"};
    for (int i = 0; i < 20; ++i) want.push_back("233 p1 v" + std::to_string(i) + " " + std::to_string(i) + ".5 30 0");
    want.push_back("233 p1 a 1.5 0 0");
    // The blended timeline: in over 60 frames to 0.4; then again with no time and weight 1,
    // after stopping the first at once.
    for (const char* l : {"245 p1 blink 3", "248 p1 blink 0 60 0 0", "248 p1 blink 0.400000006 60 0 0", "236 p1",
                          "251 p1 blink 0 0", "245 p1 blink 3", "248 p1 blink 0 0 0 0", "248 p1 blink 1 0 0 0",
                          "247 p1 idle"})
        want.push_back(l);
    EXPECT_EQ(sent, want);
}

TEST_F(EmoteTest, ThePairCountIsBoundedByBothArraysAndStopsAtTheFirstEmptyName) {
    ASSERT_TRUE(Start("var str names[5]\nvar real values[3]\nvar int ints[4]\n",
                      "layer path=\"m\", image=\"model.psb\", order=2\n"
                      "names[0] = \"x\"\nnames[1] = \"y\"\nnames[2] = \"z\"\nnames[3] = \"w\"\n"
                      "values[0] = 1\nvalues[1] = 2\nvalues[2] = 3\n"
                      "ints[0] = 4\nints[1] = 5\n"
                      "emote layer=\"m\", names=ref(names), values=ref(values), count=100\n"
                      "emote layer=\"m\", names=ref(names), values=ref(ints), count=-3\n"
                      "emote layer=\"m\", names=ref(names), values=ref(ints), count=9"));
    // Five names and three values: three pairs; a negative count sends none; the fifth name is
    // empty, so four of the integer values go.
    EXPECT_EQ(Calls({"233"}), (Strings{"233 p1 x 1 0 0", "233 p1 y 2 0 0", "233 p1 z 3 0 0", "233 p1 x 4 0 0",
                                       "233 p1 y 5 0 0", "233 p1 z 0 0 0", "233 p1 w 0 0 0"}));
}

TEST_F(EmoteTest, OptionsOnALayerWithoutAPlayerOrAMissingLayerDoNothing) {
    std::string options = "timeline=\"idle\", play=1, stop=2, op253=1, flag=1, switch=1, scalea=100, five=1, "
                          "restore=\"a" + std::string(POUND) + "1" + POUND + "\"";
    ASSERT_TRUE(Start("var int after", "layer path=\"plain\", image=\"ch\", order=2\n"
                                       "layer path=\"m\", image=\"model.psb\", order=3\nwait frames=1\n"
                                       "emote layer=\"plain\", " + options + "\n"
                                       "emote layer=\"nothing\", " + options + "\nafter = 1"));
    ClearLog();
    EXPECT_EQ(ReportedCodes([&] { p_.Run(1); }), "");
    EXPECT_EQ(p_.Int("after"), 1);
    EXPECT_EQ(Log(), Strings{});
}

// ---- Queries and snapshots ----

TEST_F(EmoteTest, QueriesAnswerFromTheDriverAndTheFirstGivenQuestionWins) {
    ASSERT_TRUE(Start("var int r[8] = -1\nvar str s",
                      "layer path=\"m\", image=\"model.psb\", order=2\n"
                      "emote layer=\"m\", timeline=\"idle\", play=1\n"
                      "emotequery layer=\"m\", op252=1, var=r[0]\n"
                      "emotequery layer=\"m\", playing=1, var=r[1]\n"
                      "emotequery layer=\"m\", playing=1, timeline=\"idle\", var=r[2]\n"
                      "emotequery layer=\"m\", playing=1, timeline=\"blink\", var=r[3]\n"
                      "emotequery layer=\"m\", exists=1, timeline=\"blink\", var=r[4]\n"
                      "emotequery layer=\"m\", exists=1, timeline=\"nope\", var=r[5]\n"
                      "emotequery layer=\"m\", exists=1, var=r[6]\n"
                      "emotequery layer=\"m\", op252=1, playing=1, timeline=\"blink\", var=r[7]\n"
                      "emotequery op252=1, var=ref(s)\n"
                      "emotequery layer=\"m\", var=r[6]"));
    const int64_t want[8] = {1, 1, 1, 0, 1, 0, 0, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p_.Int("r", i), want[i]) << i;
    EXPECT_EQ(p_.Str("s"), "");
    EXPECT_EQ(Calls({"246"}), (Strings{"246 p1 ", "246 p1 idle", "246 p1 blink"}));
}

TEST_F(EmoteTest, TheSnapshotTextRoundTripsThroughTheRestoreOption) {
    ASSERT_TRUE(Start("var str s\nvar str t",
                      "layer path=\"m\", image=\"model.psb\", order=2\n"
                      "emotequery layer=\"m\", snapshot=1, var=ref(s)\n"
                      "emote layer=\"m\", restore=s\n"
                      "emotequery layer=\"m\", snapshot=1, var=ref(t)"));
    const std::string p = POUND;
    const std::string text = "a" + p + "500" + p + "b" + p + "-2250" + p + "c" + p + "0" + p;
    EXPECT_EQ(p_.Str("s"), text);
    EXPECT_EQ(p_.Str("t"), text);
    EXPECT_EQ(Calls({"233"}), (Strings{"233 p1 a 0.5 0 0", "233 p1 b -2.25 0 0", "233 p1 c 0 0 0"}));
}

// A variable whose name holds the separator, or ends in the first byte of a double-byte
// character, cannot be written into the text without shifting the pairs after it onto each
// other: it is left out, and the others keep their values.
TEST_F(EmoteTest, ASnapshotLeavesOutANameThatWouldShiftThePairs) {
    const std::string p = POUND;
    models_["model.psb"] = Model("var x" + p + "y 7\nvar z\x82 3\nvar d 1.5\n");
    ASSERT_TRUE(Start("var str s",
                      "layer path=\"m\", image=\"model.psb\", order=2\n"
                      "emotequery layer=\"m\", snapshot=1, var=ref(s)"));
    EXPECT_EQ(p_.Str("s"), "a" + p + "500" + p + "b" + p + "-2250" + p + "c" + p + "0" + p + "d" + p + "1500" + p);
}

// Values whose nearest float lies just short of their thousandth keep it through a snapshot
// and its restore, however often a rebuild repeats them.
TEST_F(EmoteTest, ASnapshotOfRestoredValuesGivesTheSameNumbers) {
    const std::string p = POUND;
    models_["model.psb"] = Model("var e 0.009\nvar f -2.119\n");
    ASSERT_TRUE(Start("var str s\nvar str t",
                      "layer path=\"m\", image=\"model.psb\", order=2\n"
                      "emotequery layer=\"m\", snapshot=1, var=ref(s)\n"
                      "emote layer=\"m\", restore=s\n"
                      "emote layer=\"m\", restore=s\n"
                      "emotequery layer=\"m\", snapshot=1, var=ref(t)"));
    const std::string text = "a" + p + "500" + p + "b" + p + "-2250" + p + "c" + p + "0" + p + "e" + p + "9" + p +
                             "f" + p + "-2119" + p;
    EXPECT_EQ(p_.Str("s"), text);
    EXPECT_EQ(p_.Str("t"), text);
}

TEST_F(EmoteTest, RestoringWalksDoubleByteCharactersAndIgnoresATrailingToken) {
    ASSERT_TRUE(Start("layer path=\"m\", image=\"model.psb\", order=2"));
    ClearLog();
    // A name holding a double-byte character whose second byte is 0x81 is not cut there, a
    // value past the 64-bit range is held at its limit, and the unfinished pair is dropped.
    RestoreEmoteVariables(LayerAt("W0/m"), "\x82\x81x\x81\x92" "-7\x81\x92" "q\x81\x92" "99999999999999999999\x81\x92" "z\x81\x92" "12");
    EXPECT_EQ(Log(), (Strings{"233 p1 \x82\x81x -0.00700000022 0 0", "233 p1 q 9.22337247e+15 0 0"}));
}

TEST_F(EmoteTest, LongSnapshotsAndTimelineNamesAreKeptWholeThroughARebuild) {
    // 200 variables with 30-byte names make a snapshot of about 7.6 KB; a 600-byte timeline name.
    std::string extra;
    for (int i = 0; i < 200; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "variable_with_a_long_name_%03d", i);
        extra += "var " + std::string(name) + " " + std::to_string(i) + ".25\n";
    }
    const std::string longName(600, 'x');
    extra += "timeline " + longName + " 600\n";
    models_["model.psb"] = Model(extra);
    ASSERT_TRUE(Start("var str s", "layer path=\"m\", image=\"model.psb\", order=2, texture=1\n"
                                   "emote layer=\"m\", timeline=\"" + longName + "\", play=1\n"
                                   "emotequery layer=\"m\", snapshot=1, var=ref(s)"));
    const std::string snapshot = p_.Str("s");
    EXPECT_GT(snapshot.size(), 7000u);
    EXPECT_NE(snapshot.find(std::string("variable_with_a_long_name_199") + POUND + "199250" + POUND), std::string::npos);
    ClearLog();
    GpuSimulateDeviceLoss();
    GpuDrawFrame();
    EXPECT_TRUE(Logged("233 p2 variable_with_a_long_name_199 199.25 0 0"));
    EXPECT_TRUE(Logged("245 p2 " + longName + " 1"));
}

TEST_F(EmoteTest, TimelineNamesReachTheDriverInUtf8) {
    const std::string name = "\x95\x5c\x8f\xee";  // 表情 in Shift-JIS
    models_["model.psb"] = Model("timeline \xe8\xa1\xa8\xe6\x83\x85 10\n");
    ASSERT_TRUE(Start("var int r", "layer path=\"m\", image=\"model.psb\", order=2\n"
                                   "emote layer=\"m\", timeline=\"" + name + "\", play=1\n"
                                   "emotequery layer=\"m\", exists=1, timeline=\"" + name + "\", var=ref(r)"));
    EXPECT_TRUE(Logged("245 p1 \xe8\xa1\xa8\xe6\x83\x85 1"));
    EXPECT_EQ(p_.Int("r"), 1);
    EXPECT_EQ(SjisToUtf8(name.c_str(), name.size()), "\xe8\xa1\xa8\xe6\x83\x85");
}

// ---- Drawing and device loss ----

TEST_F(EmoteTest, AnEmoteLayerIsDrawnByItsPlayerIntoItsTileAndReadBack) {
    ASSERT_TRUE(Start("layer path=\"m\", image=\"model.psb\", order=2, emotex=1000, emotey=-600, texture=1, drawnow=1"));
    Layer* m = LayerAt("W0/m");
    ASSERT_NE(m->tiles.tiles, nullptr);
    EXPECT_EQ(GpuTextureWidth(m->tiles.tiles[0]), width_);
    EXPECT_EQ(Calls({"220", "222", "224", "121", "256"}),
              (Strings{"220 p1 -5 -3 0 0", "222 p1 1 0 0", "224 p1 -0 0 0", "121 texture", "256 p1"}));
    // The view looks from (-0.5 - x, 0.5 - y, h / 2) with x = -5 - 48 and y = 3 - 32, mirrored in x;
    // the projection keeps the height-to-width ratio.
    float view[16], proj[16], world[16];
    GetEmoteTransform(0, world);
    GetEmoteTransform(1, view);
    GetEmoteTransform(2, proj);
    const float wantView[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, -52.5f, 29.5f, 32, 1};
    const float wantProj[16] = {64.0f / 96, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    const float wantWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(view[i], wantView[i]) << i;
        EXPECT_FLOAT_EQ(proj[i], wantProj[i]) << i;
        EXPECT_FLOAT_EQ(world[i] + 1, wantWorld[i] + 1) << i;
    }
    // Model x -40..-10 and y 5..30 land mirrored at pixels 11..40 and 5..29 (the player's own
    // offset and the view's cancel), in the model colour; the rest stays clear.
    Layer* out = LayerAt("W0/out");
    auto at = [&](int x, int y) { return GetU32LE(out->pixels + 4 * (y * out->width + x)); };
    for (auto [x, y] : {std::pair{12, 6}, {39, 6}, {12, 28}, {39, 28}, {25, 17}})
        EXPECT_NEAR(double(at(x, y) & 0xFF), 0xC0, 2) << x << "," << y;
    EXPECT_EQ(at(12, 6) >> 24, 0xFFu);
    EXPECT_NEAR(double((at(25, 17) >> 8) & 0xFF), 0x60, 2);
    EXPECT_NEAR(double((at(25, 17) >> 16) & 0xFF), 0x30, 2);
    for (auto [x, y] : {std::pair{8, 17}, {43, 17}, {25, 2}, {25, 32}, {80, 50}}) EXPECT_EQ(at(x, y) >> 24, 0u) << x << "," << y;
}

TEST_F(EmoteTest, TheColourScaleRotationAndPendingTimeReachThePlayerBeforeItDraws) {
    ASSERT_TRUE(Start("layer path=\"m\", image=\"model.psb\", order=2, emotecolor=0x4080FF, scalex=5000, roll=9000, "
                      "texture=1"));
    g_emote.pendingElapsed[0] = 100.0f;
    ClearLog();
    GpuDrawFrame();
    EXPECT_EQ(Log(), (Strings{"226 p1 4080FFFF 0 0", "220 p1 -0 0 0 0", "222 p1 0.5 0 0", "224 p1 -1.57079637 0 0",
                              "254 p1 6", "121 texture", "256 p1"}));
    EXPECT_EQ(g_emote.pendingElapsed[0], 0.0f);
}

TEST_F(EmoteTest, ASaturatedModelIsFilteredWhileItLoads) {
    ASSERT_TRUE(Start("layer path=\"m\", image=\"blank\", order=2, saturation=0\n"
                      "layer path=\"m\", image=\"model.psb\", texture=1, drawnow=1"));
    Layer* out = LayerAt("W0/out");
    const uint32_t px = GetU32LE(out->pixels + 4 * (17 * out->width + 25));
    // 0x30, 0x60, 0xC0 at saturation 0: all three become their mean, 0x70.
    for (int shift : {0, 8, 16}) EXPECT_NEAR(double((px >> shift) & 0xFF), 0x70, 2) << shift;
}

TEST_F(EmoteTest, ADeviceLossRecreatesEveryPlayerWithItsValuesVariablesAndTimelines) {
    ASSERT_TRUE(Start("var str names[1]\nvar real values[1]",
                      "layer path=\"m\", image=\"model.psb\", order=2, texture=1\n"
                      "names[0] = \"a\"\nvalues[0] = 0.75\n"
                      "emote layer=\"m\", names=ref(names), values=ref(values), count=1, scalea=128, flag=0\n"
                      "emote layer=\"m\", timeline=\"idle\", play=1\n"
                      "emote layer=\"m\", timeline=\"blink\", play=2, time=500, weight=40"));
    Layer* m = LayerAt("W0/m");
    void* before = m->gpu.emotePlayer;
    ClearLog();
    GpuSimulateDeviceLoss();
    g_layerRoots.redrawNeeded = 1;
    GpuDrawFrame();
    EXPECT_EQ(GpuDeviceState(), GPU_DEVICE_READY);
    ASSERT_NE(m->gpu.emotePlayer, nullptr);
    EXPECT_NE(m->gpu.emotePlayer, before);
    EXPECT_EQ(m->kind, LAYER_KIND_EMOTE);
    EXPECT_EQ(g_emote.layers[0], m);
    EXPECT_EQ(g_layerRoots.redrawNeeded, 1);
    EXPECT_EQ(LivePlayers(), 1);
    std::vector<std::string> log = Log();
    std::vector<std::string> kept;
    for (const std::string& line : log)
        if (line.rfind("229", 0) != 0 && line.rfind("234", 0) != 0 && line.rfind("3 ", 0) != 0 && line.rfind("119", 0) != 0)
            kept.push_back(line);
    const Strings want = {"228 p1", "246 p1 idle", "246 p1 blink", "202 p1", "102", "2 device", "205 p2",
                          "214 p2 0.5", "218 p2 1", "216 p2 1", "208 p2 0",
                          "233 p2 a 0.75 0 0", "233 p2 b -2.25 0 0", "233 p2 c 0 0 0",
                          "247 p2 idle", "245 p2 idle 1", "251 p2 blink 0 0", "245 p2 blink 3", "248 p2 blink 0 0 0 0",
                          "248 p2 blink 0.400000006 0 0 0", "220 p2 -0 0 0 0", "222 p2 1 0 0",
                          "224 p2 -0 0 0", "121 texture", "256 p2"};
    EXPECT_EQ(kept, want);
    EXPECT_EQ(m->gpu.emoteSnapshot, nullptr);
}

TEST_F(EmoteTest, AnEndedTimelineIsNotStartedAgainAfterARebuild) {
    ASSERT_TRUE(Start("layer path=\"m\", image=\"model.psb\", order=2, texture=1\n"
                      "emote layer=\"m\", timeline=\"blink\", play=1"));
    Layer* m = LayerAt("W0/m");
    AdvanceEmotePlayer(m, 1000.0f);  // 60 frames: the 30-frame timeline has ended
    ClearLog();
    GpuSimulateDeviceLoss();
    GpuDrawFrame();
    EXPECT_EQ(Calls({"245", "247", "251"}), Strings{});
    ASSERT_NE(m->gpu.emoteTimeline[0], nullptr);
    EXPECT_STREQ(m->gpu.emoteTimeline[0], "");
}

TEST_F(EmoteTest, FramePacingHandsEachPlayerTheTimeSinceTheFrameBeganAndWaitsForBusyPlayers) {
    SetDrivenClock(true, 50000);
    ASSERT_TRUE(Start("var str names[1]\nvar real values[1]",
                      "layer path=\"m\", image=\"model.psb\", order=2\n"
                      "names[0] = \"a\"\nvalues[0] = 2\n"
                      "emote layer=\"m\", names=ref(names), values=ref(values), count=1, time=100"));
    g_frame.framesPerSecond = 60;
    g_frame.frameBaseTime = PlatformTimeMs();
    AdvanceDrivenClock(20);
    ClearLog();
    PaceFrame();
    EXPECT_EQ(Calls({"254"}), Strings{});
    EXPECT_EQ(g_emote.pendingElapsed[0], 20.0f);
    EXPECT_EQ(g_emote.pendingElapsed[1], 0.0f);
    // The variable is still on its way (6 frames): the player is busy.
    EXPECT_EQ(IsAnyEmoteBusy(), 1);
    PaceFrame();
    // 20 ms x 0.06 in 32-bit floats.
    EXPECT_EQ(Calls({"254"}), Strings{"254 p1 1.19999993"});
    // A pause of more than ten seconds counts as one frame.
    g_frame.frameBaseTime = PlatformTimeMs() - 20000;
    PaceFrame();
    EXPECT_EQ(g_emote.pendingElapsed[0], 16.666f);
    AdvanceEmotePlayer(LayerAt("W0/m"), 1000.0f);
    ClearLog();
    EXPECT_EQ(IsAnyEmoteBusy(), 0);
    EXPECT_EQ(Log(), (Strings{"255 p1", "246 p1 "}));
    SetDrivenClock(false);
}

TEST_F(EmoteTest, APlayerCopiedToAnotherLayerTakesItsTimelinesThroughARebuild) {
    RegisterLayerEffectCommands();
    ASSERT_TRUE(Start("layer path=\"t\", image=\"ch\", order=3\n"
                      "layer path=\"m\", image=\"model.psb\", order=2\n"
                      "emote layer=\"m\", timeline=\"idle\", play=1, scalea=64\n"
                      "emote layer=\"m\", timeline=\"blink\", play=2, weight=30\n"
                      "layereffect layer=\"m\", layer2=\"t\", copy=1\n"
                      "layer path=\"t\", texture=1\nlayer path=\"m\", texture=1"));
    Layer* m = LayerAt("W0/m");
    Layer* t = LayerAt("W0/t");
    ASSERT_EQ(t->kind, LAYER_KIND_EMOTE);
    ASSERT_NE(t->gpu.emotePlayer, nullptr);
    EXPECT_EQ(m->gpu.emotePlayer, nullptr);
    EXPECT_EQ(g_emote.layers[0], t);
    ASSERT_NE(t->gpu.emoteTimeline[0], nullptr);
    EXPECT_STREQ(t->gpu.emoteTimeline[0], "idle");
    EXPECT_EQ(m->gpu.emoteTimeline[0], nullptr);
    ClearLog();
    GpuSimulateDeviceLoss();
    GpuDrawFrame();
    EXPECT_EQ(Calls({"214", "245", "248"}), (Strings{"214 p2 0.25", "245 p2 idle 1", "245 p2 blink 3",
                                                    "248 p2 blink 0 0 0 0", "248 p2 blink 0.300000012 0 0 0"}));
}

// ---- The saturation row filter ----

struct SaturationCase {
    int32_t level;
    uint8_t in[4], out[4];
};

TEST_F(EmoteTest, AWindowResizeSetsThePlayersTransformsAgain) {
    ASSERT_TRUE(Start("layer path=\"m\", image=\"model.psb\", order=2"));
    ASSERT_EQ(g_emote.loaded, 1);
    float loaded[3][16], now[16];
    for (int i = 0; i < 3; i++) GetEmoteTransform(i, loaded[i]);
    // Something else left other transforms behind; the resize must put the players' own back.
    SetEmoteTransforms(5, 7, 3, 2, 45);
    GetEmoteTransform(0, now);
    ASSERT_NE(0, std::memcmp(now, loaded[0], sizeof now));
    ASSERT_EQ(g_gameWindows.list[0], &window_);
    FollowGameWindowSize(0);
    for (int i = 0; i < 3; i++) {
        GetEmoteTransform(i, now);
        EXPECT_EQ(0, std::memcmp(now, loaded[i], sizeof now)) << "transform " << i;
    }
}

TEST(EmoteSaturation, RowsFollowTheIntegerFormulaOnBothSidesAndAtTheLimits) {
    // Expected values worked by hand from the integer rules; m is the truncated mean of 0..2.
    const SaturationCase cases[] = {
        {128, {10, 200, 90, 7}, {10, 200, 90, 7}},     // 128 leaves the pixel
        {0, {10, 200, 90, 7}, {100, 100, 100, 7}},     // 0 is grey: m = 100
        {64, {10, 200, 90, 7}, {55, 150, 95, 7}},      // d = 64: c + ((m - c) x 64 >> 7)
        {100, {0, 255, 1, 9}, {18, 217, 19, 9}},       // m = 85, d = 28; -170 x 28 >> 7 = -38 (arithmetic)
        {192, {100, 140, 120, 1}, {90, 150, 120, 1}},  // f = 64, no limit: c + (d x 64 >> 7)
        // m = 100, f starts at 128: 240 would pass 255, f = 15 x 128 / 140 = 13; 10 would pass 0,
        // 10 x -128 / -90 = 14 is not smaller; then 10 - 10, 240 + 14, 50 - 6 (shifts round down).
        {256, {10, 240, 50, 0}, {0, 254, 44, 0}},
        // Only the lower limit: m = 80, f = 10 x -128 / -70 = 18.
        {256, {10, 100, 130, 4}, {0, 102, 137, 4}},
        {256, {0, 0, 0, 255}, {0, 0, 0, 255}},
        {256, {255, 255, 255, 3}, {255, 255, 255, 3}},
    };
    for (const SaturationCase& c : cases) {
        uint8_t row[8];
        std::memcpy(row, c.in, 4);
        std::memcpy(row + 4, c.in, 4);
        g_emote.psbSaturation = c.level;
        AdjustSaturationRow(row, 7);  // a short count leaves the partial second pixel alone
        EXPECT_EQ(0, std::memcmp(row, c.out, 4)) << c.level << ": " << int(row[0]) << " " << int(row[1]) << " "
                                                 << int(row[2]) << " " << int(row[3]);
        EXPECT_EQ(0, std::memcmp(row + 4, c.in, 4)) << c.level;
    }
    g_emote.psbSaturation = 128;
}

}  // namespace
