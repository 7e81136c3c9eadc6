// What reaches the window when layers change after the first frame: the built engine runs a
// released game folder headless, its script changes layers some frames after start (new
// pictures of other sizes, new layers, filters, resampling, rotation, composites, swaps, frame
// sequences, save-data restore, E-mote placeholders), and the picture the run leaves
// (QUAVEN_SCREENSHOT: the window's last presented picture) must equal, pixel for pixel, the
// scene drawn here from the same pictures.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/layers/frame_sequence.h"
#include "tests/test_text_file.h"
#include "tests/test_decode_fixtures.h"
#include "tests/test_game_pack.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

constexpr int SCREEN_W = 320, SCREEN_H = 240;

// 0xAARRGGBB; the pictures here are wholly opaque or wholly transparent per pixel.
constexpr uint32_t OPAQUE = 0xFF000000u;
constexpr uint32_t BG = 0x1E3C5A, RED = 0xC81414, GREEN = 0x14B428, BLUE = 0x2828DC, ORANGE = 0xE68C0A,
                   MAGENTA = 0xC828A0, YELLOW = 0xE6DC28, GREY = 0x969696;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    uint32_t At(int x, int y) const { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

Picture Solid(int w, int h, uint32_t rgb) { return Picture{w, h, std::vector<uint32_t>(size_t(w) * size_t(h), OPAQUE | rgb)}; }

// Left half blue, right half orange: a picture whose mirror, turn and negative all differ.
Picture Split(int w, int h) {
    Picture p = Solid(w, h, BLUE);
    for (int y = 0; y < h; y++)
        for (int x = w / 2; x < w; x++) p.argb[size_t(y) * size_t(w) + size_t(x)] = OPAQUE | ORANGE;
    return p;
}

// An opaque inner box of colour rgb with a transparent border of width margin.
Picture Framed(int w, int h, int margin, uint32_t rgb) {
    Picture p{w, h, std::vector<uint32_t>(size_t(w) * size_t(h), 0)};
    for (int y = margin; y < h - margin; y++)
        for (int x = margin; x < w - margin; x++) p.argb[size_t(y) * size_t(w) + size_t(x)] = OPAQUE | rgb;
    return p;
}

Bytes Png(const Picture& p) {
    bool alpha = false;
    for (uint32_t v : p.argb) alpha |= (v >> 24) != 0xFF;
    fixtures::PngLayout s;
    s.width = uint32_t(p.width);
    s.height = uint32_t(p.height);
    s.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    for (int y = 0; y < p.height; y++) {
        Bytes row;
        for (int x = 0; x < p.width; x++) {
            const uint32_t v = p.At(x, y);
            row.insert(row.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
            if (alpha) row.push_back(uint8_t(v >> 24));
        }
        s.rows.push_back(row);
    }
    return fixtures::EncodePng(s);
}

// A JPEG frame-sequence file of one colour frame without alpha: a flat grey, which JPEG keeps
// exactly.
Bytes GreySequence(int w, int h, uint8_t grey) {
    fixtures::JpegLayout j;
    j.width = uint32_t(w);
    j.height = uint32_t(h);
    j.components = 3;
    j.samples.assign(size_t(w) * size_t(h) * 3, grey);
    Bytes colour = fixtures::EncodeJpeg(j);
    Bytes out(32 + 12, 0);
    PutU32LE(&out[8], 1);                          // frames
    PutU32LE(&out[12], 0);                         // no alpha parts
    PutU32LE(&out[32], uint32_t(out.size()));      // offset of frame 0
    PutU32LE(&out[36], uint32_t(colour.size()));   // its colour part
    PutU32LE(&out[40], 0);                         // its alpha part
    ScrambleFramePart(colour.data(), colour.size());
    out.insert(out.end(), colour.begin(), colour.end());
    return out;
}

// The expected window: 0xRRGGBB per pixel.
struct Canvas {
    std::vector<uint32_t> rgb = std::vector<uint32_t>(size_t(SCREEN_W) * SCREEN_H, BG);
    void Fill(int x, int y, int w, int h, uint32_t colour) { Paste(Solid(w, h, colour), x, y); }
    // Opaque pixels of p with its top-left corner at (x, y); transparent ones leave what is below.
    void Paste(const Picture& p, int x, int y) {
        for (int j = 0; j < p.height; j++)
            for (int i = 0; i < p.width; i++) {
                const int sx = x + i, sy = y + j;
                const uint32_t v = p.At(i, j);
                if (sx < 0 || sy < 0 || sx >= SCREEN_W || sy >= SCREEN_H || (v >> 24) == 0) continue;
                rgb[size_t(sy) * SCREEN_W + size_t(sx)] = v & 0xFFFFFF;
            }
    }
};

// The picture files every game here carries.
const std::vector<std::pair<std::string, Bytes>>& GameFiles() {
    static const std::vector<std::pair<std::string, Bytes>> files = [] {
        Picture mask = Solid(80, 60, 0);  // blue byte 0 (hide) on the left half, 255 (show) on the right
        for (int y = 0; y < 60; y++)
            for (int x = 40; x < 80; x++) mask.argb[size_t(y) * 80 + size_t(x)] = OPAQUE | 0xFF;
        std::vector<std::pair<std::string, Bytes>> f = {
            {"bg.png", Png(Solid(SCREEN_W, SCREEN_H, BG))},
            {"small.png", Png(Solid(2, 2, RED))},
            {"big.png", Png(Solid(200, 150, GREEN))},
            {"full.png", Png(Solid(SCREEN_W, SCREEN_H, MAGENTA))},
            {"split.png", Png(Split(80, 60))},
            {"cover.png", Png(Solid(280, 200, BLUE))},
            {"framed.png", Png(Framed(100, 80, 10, MAGENTA))},
            {"mask.png", Png(mask)},
            {"gbase.png", Png(Solid(200, 150, BLUE))},
            {"tred.png", Png(Solid(100, 80, RED))},
            {"tgreen.png", Png(Solid(100, 80, GREEN))},
            {"dot.png", Png(Solid(10, 10, YELLOW))},
            {"anim.seq", GreySequence(64, 48, uint8_t(GREY))},
            // An E-mote model: with no driver loaded the engine shows its 2 x 2 transparent placeholder.
            {"model.psb", Bytes{'P', 'S', 'B', 0, 1, 0, 0, 0}},
        };
        return f;
    }();
    return files;
}

// The one game script: the background, the scene's set-up, some frames, then the change, some
// frames, and the end. Frame skipping is off so that a busy machine still presents each frame.
std::string GameScript(const std::string& setUp, const std::string& change) {
    return "project width=320, height=240, title=\"redraw\", visible=1\n"
           "SYSTEM_START:\n"
           "framerate skip=0\n"
           "layer path=\"bg\", image=\"bg\", order=1\n" +
           setUp + "wait frames=5\n" + change + "wait frames=3\nend\n";
}

bool ReadScreenshot(const std::string& path, std::vector<uint32_t>* rgb, int* w, int* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    *w = int(image.width);
    *h = int(image.height);
    rgb->clear();
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        rgb->push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    return true;
}

class LayerRedrawRun : public ::testing::Test {
protected:
    std::string base;
    int runs = 0;

    void SetUp() override {
        base = std::string(QUAVEN_TEST_TMP) + "/layer-redraw-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override { fs::remove_all(base); }

    // Builds the game of that script, runs it headless to its end and compares the picture it
    // leaves with the expected one.
    void ExpectPresented(const std::string& script, const Canvas& expected) {
        const std::string run = base + "/run" + std::to_string(runs++);
        fs::create_directories(run + "/project");
        fs::create_directories(run + "/game");
        std::string error;
        ASSERT_TRUE(WriteAssembledProject(script, run + "/project", &error)) << error << "\n" << script;
        for (const auto& [name, bytes] : GameFiles()) fixtures::WriteFile(run + "/project/" + name, bytes);
        ASSERT_TRUE(PackFolder(run + "/project", run + "/game/data.qpf"));
        // The frame limit only stops a script that never reaches its end.
        const std::string command = "QUAVEN_PLATFORM=headless QUAVEN_MAX_FRAMES=1200 QUAVEN_GAME_DIR='" + run +
                                    "/game' XDG_RUNTIME_DIR='" + run + "' QUAVEN_SCREENSHOT='" + run +
                                    "/last.png' SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" + QUAVEN_BINARY +
                                    "' 2>'" + run + "/err.txt'";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(run + "/err.txt");
        const std::string errors = ReadText(run + "/err.txt");
        std::vector<uint32_t> shown;
        int w = 0, h = 0;
        ASSERT_TRUE(ReadScreenshot(run + "/last.png", &shown, &w, &h)) << "no picture was left\n" << errors;
        ASSERT_EQ(w, SCREEN_W);
        ASSERT_EQ(h, SCREEN_H);
        int wrong = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < SCREEN_H; y++)
            for (int x = 0; x < SCREEN_W; x++)
                if (shown[size_t(y) * SCREEN_W + size_t(x)] != expected.rgb[size_t(y) * SCREEN_W + size_t(x)] && wrong++ == 0) {
                    firstX = x;
                    firstY = y;
                }
        if (wrong == 0) return;
        const size_t at = size_t(firstY) * SCREEN_W + size_t(firstX);
        char detail[128];
        std::snprintf(detail, sizeof detail, "first at (%d, %d): shown %06X, expected %06X", firstX, firstY, shown[at],
                      expected.rgb[at]);
        ADD_FAILURE() << wrong << " pixels differ from the expected picture, " << detail << "\n" << errors << script;
    }
};

// The same layer gets pictures of other sizes, and new layers appear, frames after the start:
// after each step the window shows exactly the scene so far. Run k ends after step k.
TEST_F(LayerRedrawRun, PicturesOfOtherSizesAndNewLayersShowWhenLoadedAfterStart) {
    struct Step {
        const char* script;
        std::function<void(Canvas&)> draw;  // what the step adds to the scene so far
    };
    const Picture split = Split(80, 60);
    const std::vector<Step> steps = {
        // A new layer with a 2 x 2 picture, at the window's corner.
        {"layer path=\"a\", image=\"small\", order=2\n", [](Canvas& c) { c.Fill(0, 0, 2, 2, RED); }},
        // It moves.
        {"layer path=\"a\", x=40, y=30\n",
         [](Canvas& c) {
             c = Canvas{};
             c.Fill(40, 30, 2, 2, RED);
         }},
        // It gets a whole-window picture (the part inside the window shows).
        {"layer path=\"a\", image=\"full\"\n", [](Canvas& c) { c.Fill(40, 30, SCREEN_W, SCREEN_H, MAGENTA); }},
        // A smaller picture: the rest of the old one goes.
        {"layer path=\"a\", image=\"split\"\n",
         [split](Canvas& c) {
             c = Canvas{};
             c.Paste(split, 40, 30);
         }},
        // A new layer above it at the corner, partly over it.
        {"layer path=\"b\", image=\"big\", order=3\n", [](Canvas& c) { c.Fill(0, 0, 200, 150, GREEN); }},
        // An E-mote placeholder replaces that picture, and the first layer gets the large one,
        // reaching past both old areas.
        {"layer path=\"b\", image=\"model.psb\"\nlayer path=\"a\", image=\"big\"\n",
         [](Canvas& c) {
             c = Canvas{};
             c.Fill(40, 30, 200, 150, GREEN);
         }},
        // The layer holding the placeholder gets a picture again, and a numbered layer appears.
        {"layer path=\"b\", image=\"split\"\nlayer path=\"n\", no=7, image=\"small\"\n",
         [split](Canvas& c) {
             c.Paste(split, 0, 0);
             c.Fill(0, 0, 2, 2, RED);
         }},
    };
    Canvas expected;
    std::string script;
    for (size_t k = 0; k < steps.size(); k++) {
        SCOPED_TRACE(testing::Message() << "after step " << k + 1);
        script += steps[k].script;
        script += "wait frames=3\n";
        steps[k].draw(expected);
        ExpectPresented(GameScript("", script), expected);
    }
}

// One row per command that changes a layer's size, position or pixels: the scene set up, the
// change made some frames later, and the scenes before and after it. The window must show the
// scene after.
struct RedrawCase {
    const char* name;
    const char* setUp;
    const char* change;
    std::function<void(Canvas&)> before, after;
};

const Picture SPLIT = Split(80, 60);

void SplitAt(Canvas& c, int x, int y) { c.Paste(SPLIT, x, y); }

// A group of 200 x 150 at (60, 40) holding a blue ground, a group of 100 x 80 at its corner
// filled red, and a yellow dot.
const char* const NESTED_GROUPS =
    "layer path=\"o/\", width=200, height=150, order=2, x=60, y=40\n"
    "layer path=\"o/base\", image=\"gbase\", order=1\n"
    "layer path=\"o/in/\", width=100, height=80, order=2\n"
    "layer path=\"o/in/t\", image=\"tred\", order=1\n"
    "layer path=\"o/x\", image=\"dot\", order=3, x=150, y=100\n";

void NestedGroupsBefore(Canvas& c) {
    c.Fill(60, 40, 200, 150, BLUE);
    c.Fill(60, 40, 100, 80, RED);
    c.Fill(210, 140, 10, 10, YELLOW);
}

const std::vector<RedrawCase>& RedrawCases() {
    static const std::vector<RedrawCase> cases = {
        {"picture grows", "layer path=\"a\", image=\"small\", order=2, x=40, y=30\n", "layer path=\"a\", image=\"big\"\n",
         [](Canvas& c) { c.Fill(40, 30, 2, 2, RED); }, [](Canvas& c) { c.Fill(40, 30, 200, 150, GREEN); }},
        {"picture shrinks", "layer path=\"a\", image=\"big\", order=2, x=40, y=30\n", "layer path=\"a\", image=\"small\"\n",
         [](Canvas& c) { c.Fill(40, 30, 200, 150, GREEN); }, [](Canvas& c) { c.Fill(40, 30, 2, 2, RED); }},
        {"picture over an E-mote placeholder", "layer path=\"e\", image=\"model.psb\", order=2, x=60, y=50\n",
         "layer path=\"e\", image=\"big\"\n", [](Canvas&) {}, [](Canvas& c) { c.Fill(60, 50, 200, 150, GREEN); }},
        {"E-mote placeholder over a picture", "layer path=\"e\", image=\"big\", order=2, x=60, y=50\n",
         "layer path=\"e\", image=\"model.psb\"\n", [](Canvas& c) { c.Fill(60, 50, 200, 150, GREEN); }, [](Canvas&) {}},
        {"new layer", "", "layer path=\"n\", image=\"big\", order=3, x=100, y=70\n", [](Canvas&) {},
         [](Canvas& c) { c.Fill(100, 70, 200, 150, GREEN); }},
        {"new layer at the corner", "", "layer path=\"n\", image=\"big\", order=3\n", [](Canvas&) {},
         [](Canvas& c) { c.Fill(0, 0, 200, 150, GREEN); }},
        {"new layer sharing a picture",
         "layer path=\"a\", image=\"big\", order=2, x=40, y=30\nlayer path=\"cover\", image=\"cover\", order=5, x=20, y=20\n",
         "layer path=\"twin\", share=\"a\", order=9\n", [](Canvas& c) { c.Fill(20, 20, 280, 200, BLUE); },
         [](Canvas& c) {
             c.Fill(20, 20, 280, 200, BLUE);
             c.Fill(40, 30, 200, 150, GREEN);
         }},
        {"mask", "layer path=\"m\", image=\"split\", order=2, x=50, y=40\nlayer path=\"mk\", image=\"mask\", order=3, show=0\n",
         "layer path=\"m\", mask=\"mk\"\n", [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) { c.Fill(90, 40, 40, 60, ORANGE); }},
        {"moved", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n", "layer path=\"a\", x=200, y=150\n",
         [](Canvas& c) { SplitAt(c, 50, 40); }, [](Canvas& c) { SplitAt(c, 200, 150); }},
        {"canvas of a new picture", "layer path=\"a\", image=\"small\", order=2, x=40, y=30\n",
         "layer path=\"a\", image=\"split\", width=120, height=30\n", [](Canvas& c) { c.Fill(40, 30, 2, 2, RED); },
         [](Canvas& c) {
             c.Fill(40, 30, 40, 30, BLUE);
             c.Fill(80, 30, 40, 30, ORANGE);
             c.Fill(120, 30, 40, 30, 0x000000);
         }},
        {"deleted", "layer path=\"a\", image=\"big\", order=2, x=40, y=30\n", "layerdelete path=\"a\"\n",
         [](Canvas& c) { c.Fill(40, 30, 200, 150, GREEN); }, [](Canvas&) {}},
        {"resampled larger", "layer path=\"a\", image=\"small\", order=2, x=40, y=30\n",
         "layereffect layer=\"a\", nearest=1, width=200, height=150\n", [](Canvas& c) { c.Fill(40, 30, 2, 2, RED); },
         [](Canvas& c) { c.Fill(40, 30, 200, 150, RED); }},
        {"resampled into a new layer", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n",
         "layereffect layer=\"a\", layer2=\"r\", nearest=1, width=160, height=60\n", [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) {
             c.Fill(0, 0, 80, 60, BLUE);
             c.Fill(80, 0, 80, 60, ORANGE);
             SplitAt(c, 50, 40);
         }},
        {"turned half round", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n",
         "layereffect layer=\"a\", rotate=1, p1=180\n", [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) {
             c.Fill(50, 40, 40, 60, ORANGE);
             c.Fill(90, 40, 40, 60, BLUE);
         }},
        {"negative", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n", "layereffect layer=\"a\", negative=1\n",
         [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) {
             c.Fill(50, 40, 40, 60, BLUE ^ 0xFFFFFF);
             c.Fill(90, 40, 40, 60, ORANGE ^ 0xFFFFFF);
         }},
        {"negative of a rectangle crops", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n",
         "layereffect layer=\"a\", negative=1, left=30, top=10, right=79, bottom=59\n", [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) {
             c.Fill(50, 40, 10, 50, BLUE ^ 0xFFFFFF);
             c.Fill(60, 40, 40, 50, ORANGE ^ 0xFFFFFF);
         }},
        {"mirrored", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n", "layereffect layer=\"a\", mirror=1, p1=1\n",
         [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) {
             c.Fill(50, 40, 40, 60, ORANGE);
             c.Fill(90, 40, 40, 60, BLUE);
         }},
        {"filled", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n",
         "layereffect layer=\"a\", fillcolor=1, p1=9868950\n", [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) { c.Fill(50, 40, 80, 60, GREY); }},
        {"copied into a new layer", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n",
         "layereffect layer=\"a\", layer2=\"cp\", copy=1, left=40, top=0, right=79, bottom=29\n",
         [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) {
             c.Fill(0, 0, 40, 30, ORANGE);
             SplitAt(c, 50, 40);
         }},
        {"copied with its attributes over a layer",
         "layer path=\"a\", image=\"split\", order=2, x=50, y=40\nlayer path=\"cp\", image=\"small\", order=5\n",
         "layereffect layer=\"a\", layer2=\"cp\", copyall=1, left=40, top=0, right=79, bottom=59\n",
         [](Canvas& c) {
             SplitAt(c, 50, 40);
             c.Fill(0, 0, 2, 2, RED);
         },
         [](Canvas& c) {
             SplitAt(c, 50, 40);
             c.Fill(50, 40, 40, 60, ORANGE);
         }},
        {"composited onto another layer",
         "layer path=\"a\", image=\"split\", order=2, x=10, y=10\nlayer path=\"b\", image=\"big\", order=3, x=100, y=80\n",
         "layereffect layer=\"a\", layer2=\"b\", composite=1, left=10, top=20\n",
         [](Canvas& c) {
             SplitAt(c, 10, 10);
             c.Fill(100, 80, 200, 150, GREEN);
         },
         [](Canvas& c) {
             SplitAt(c, 10, 10);
             c.Fill(100, 80, 200, 150, GREEN);
             SplitAt(c, 110, 100);
         }},
        {"trimmed to its opaque part", "layer path=\"t\", image=\"framed\", order=2, x=30, y=20\n",
         "layereffect layer=\"t\", trim=1, p1=15\n", [](Canvas& c) { c.Fill(40, 30, 80, 60, MAGENTA); },
         [](Canvas& c) { c.Fill(30, 20, 80, 60, MAGENTA); }},
        {"canvas margins", "layer path=\"a\", image=\"split\", order=2, x=50, y=40\n",
         "layereffect layer=\"a\", canvas=1, left=20, top=10, right=0, bottom=0\n", [](Canvas& c) { SplitAt(c, 50, 40); },
         [](Canvas& c) { SplitAt(c, 70, 50); }},
        {"swapped with a layer of another size",
         "layer path=\"p\", image=\"big\", order=2, x=10, y=10\nlayer path=\"q\", image=\"split\", order=3, x=230, y=170\n",
         "layereffect layer=\"p\", layer2=\"q\", swap=1\n",
         [](Canvas& c) {
             c.Fill(10, 10, 200, 150, GREEN);
             SplitAt(c, 230, 170);
         },
         [](Canvas& c) {
             SplitAt(c, 10, 10);
             c.Fill(230, 170, 200, 150, GREEN);
         }},
        {"swapped with all attributes",
         "layer path=\"p\", image=\"big\", order=2, x=10, y=10\nlayer path=\"q\", image=\"split\", order=3, x=230, y=170\n",
         "layereffect layer=\"p\", layer2=\"q\", swapall=1\n",
         [](Canvas& c) {
             c.Fill(10, 10, 200, 150, GREEN);
             SplitAt(c, 230, 170);
         },
         [](Canvas& c) {
             SplitAt(c, 10, 10);
             c.Fill(230, 170, 200, 150, GREEN);
         }},
        {"frame sequence", "layer path=\"f\", image=\"small\", order=2, x=30, y=40\n",
         "frameseq layer=\"f\", file=\"anim.seq\", frame=0\n", [](Canvas& c) { c.Fill(30, 40, 2, 2, RED); },
         [](Canvas& c) { c.Fill(30, 40, 64, 48, GREY); }},
        // The restored layer is a new one at the group's corner, after another change in the
        // same group in the same frame.
        {"restored from save data",
         "layer path=\"g/\", width=200, height=150, order=2, x=60, y=40\n"
         "layer path=\"g/base\", image=\"gbase\", order=1\n"
         "layer path=\"g/t\", image=\"tred\", order=2\n"
         "layer path=\"g/x\", image=\"dot\", order=3, x=150, y=100\n"
         "layer path=\"g/s\", image=\"tgreen\", order=4, show=0\n"
         "save file=\"slot\", dno=1, layer=\"g/s\"\n",
         "layer path=\"g/x\", x=140\nload file=\"slot\", dno=1, layer=\"g/t\"\n",
         [](Canvas& c) {
             c.Fill(60, 40, 200, 150, BLUE);
             c.Fill(60, 40, 100, 80, RED);
             c.Fill(210, 140, 10, 10, YELLOW);
         },
         [](Canvas& c) {
             c.Fill(60, 40, 200, 150, BLUE);
             c.Fill(60, 40, 100, 80, GREEN);
             c.Fill(200, 140, 10, 10, YELLOW);
         }},
        // A group inside a group placed away from the window's corner moves and is resized
        // after another change in the outer group in the same frame.
        {"group moved inside a group", NESTED_GROUPS, "layer path=\"o/x\", x=140\nlayer path=\"o/in/\", x=50, y=30\n",
         NestedGroupsBefore,
         [](Canvas& c) {
             c.Fill(60, 40, 200, 150, BLUE);
             c.Fill(110, 70, 100, 80, RED);
             c.Fill(200, 140, 10, 10, YELLOW);
         }},
        {"group resized inside a group", NESTED_GROUPS, "layer path=\"o/x\", x=140\nlayer path=\"o/in/\", width=40, height=30\n",
         NestedGroupsBefore,
         [](Canvas& c) {
             c.Fill(60, 40, 200, 150, BLUE);
             c.Fill(60, 40, 40, 30, RED);
             c.Fill(200, 140, 10, 10, YELLOW);
         }},
    };
    return cases;
}

// One test per row: each runs a whole engine, and a row is its own test so that a slow machine
// spreads them over its cores and gives each one the whole time limit.
class LayerRedrawRow : public LayerRedrawRun, public ::testing::WithParamInterface<size_t> {};

TEST_P(LayerRedrawRow, LeavesTheWindowShowingTheCommandsResult) {
    const RedrawCase& row = RedrawCases()[GetParam()];
    SCOPED_TRACE(row.name);
    Canvas before, after;
    row.before(before);
    row.after(after);
    // A row whose change would not show could not tell a stale window from a right one.
    ASSERT_NE(before.rgb, after.rgb) << "the row changes nothing on screen";
    ExpectPresented(GameScript(row.setUp, row.change), after);
}

INSTANTIATE_TEST_SUITE_P(EveryLayerChangingCommand, LayerRedrawRow, ::testing::Range<size_t>(0, RedrawCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string s = RedrawCases()[info.param].name;
                             for (char& ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

}  // namespace
