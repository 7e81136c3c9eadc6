// JPEG frame sequences: files written here with libjpeg and scrambled as the sequence writer
// does, loaded onto layers, frames shown by number, the query and release commands, and
// damaged files and frames.
#include <cstring>
#include <filesystem>

#include "base/paths.h"
#include "files/file_location.h"
#include "image/decoders/decode_jpeg.h"
#include "image/layers/frame_sequence.h"
#include "image/layers/layer_effect.h"
#include "tests/test_decode_fixtures.h"
#include "tests/test_layer_scene.h"
#include "tests/test_script_harness.h"

using namespace fixtures;

namespace {

// Tests JPEG frame sequences from file bytes to layer pixels. The helpers encode seeded samples as
// JPEGs and pack them into a sequence file; a shown frame is compared with what DecodeJpegMemory
// makes of the same JPEG, not with the samples, since JPEG is lossy. The fixture sets up a scene
// and a temporary game folder where tests write files, load one onto a layer and show frames by
// number. The command tests build on it and go through a script instead.
Bytes Jpeg(uint32_t w, uint32_t h, int components, uint32_t seed) {
    JpegLayout s;
    s.width = w;
    s.height = h;
    s.components = components;
    s.quality = 95;
    std::mt19937 rng(seed);
    // Smooth content so the decode is stable; values vary per pixel.
    for (uint32_t i = 0; i < w * h * uint32_t(components); i++) s.samples.push_back(uint8_t(40 + (rng() % 8) * 20));
    return EncodeJpeg(s);
}

struct SeqFrame {
    Bytes colour, alpha;
};

// The file: header, tables, then each frame's colour part and alpha part, scrambled.
Bytes SequenceFile(const std::vector<SeqFrame>& frames, uint32_t alphaMode, uint32_t v1 = 11, uint32_t v2 = 22,
                   uint32_t v3 = 33) {
    const uint32_t n = uint32_t(frames.size());
    // 32 header bytes, then three tables of n 32-bit values: offsets, colour sizes, alpha sizes.
    // With 3 frames they begin at 32, 44 and 56, and the frame data begins at 68.
    Bytes out(32 + 12 * size_t(n), 0);
    PutU32LE(&out[8], n);
    PutU32LE(&out[12], alphaMode);
    PutU32LE(&out[16], v1);
    PutU32LE(&out[20], v2);
    PutU32LE(&out[24], v3);
    for (uint32_t i = 0; i < n; i++) {
        // The end of the output so far is where this colour part will start, so the offset is
        // written before the inserts. The alpha part has no offset; it follows the colour part
        // directly.
        PutU32LE(&out[32 + 4 * i], uint32_t(out.size()));
        PutU32LE(&out[32 + 4 * n + 4 * i], uint32_t(frames[i].colour.size()));
        PutU32LE(&out[32 + 8 * n + 4 * i], uint32_t(frames[i].alpha.size()));
        // Scrambling works in place, so it is done on copies and the caller's frames stay
        // decodable for Shows.
        Bytes c = frames[i].colour, a = frames[i].alpha;
        ScrambleFramePart(c.data(), c.size());
        ScrambleFramePart(a.data(), a.size());
        out.insert(out.end(), c.begin(), c.end());
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

ImageBuffer Decoded(const Bytes& jpeg) {
    ImageBuffer img;
    EXPECT_EQ(DecodeJpegMemory({jpeg.data(), jpeg.size()}, &img, "x"), 0);
    return img;
}

class FrameSequences : public LayerScene {
protected:
    std::filesystem::path dir;
    std::vector<SeqFrame> frames;
    void SetUp() override {
        SetUpScene(64, 48);
        dir = TestFolder();
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", dir.c_str());
        g_diskSource.gameFolder = g_paths.gameFolder;
        // Frames 0 and 1 are 4 x 3 like the test layers and frame 2 is 6 x 5, which covers a kept
        // and a changed size. Each part has its own seed to tell it from the others.
        frames = {{Jpeg(4, 3, 3, 1), Jpeg(4, 3, 1, 2)}, {Jpeg(4, 3, 3, 3), Jpeg(4, 3, 1, 4)}, {Jpeg(6, 5, 3, 5), Jpeg(6, 5, 1, 6)}};
    }
    void Write(const char* name, const Bytes& bytes) { WriteFile(dir / name, bytes); }
    ObjectNode* N(const char* path) { return Find(path, 0); }

    // The layer shows frame k's colour part with alpha from its alpha part.
    ::testing::AssertionResult Shows(const Layer* l, size_t k, bool withAlpha) {
        ImageBuffer c = Decoded(frames[k].colour), a = Decoded(frames[k].alpha);
        if (l->width != c.width || l->height != c.height)
            return ::testing::AssertionFailure() << "size " << l->width << "x" << l->height;
        for (int32_t i = 0; i < c.width * c.height; i++) {
            if (std::memcmp(l->pixels + 4 * i, c.pixels + 4 * i, 3) != 0)
                return ::testing::AssertionFailure() << "colour at " << i;
            // The one-component alpha JPEG decodes to four bytes a pixel, and the first holds the
            // grey value used as alpha. The index runs over the colour part's size, so both parts
            // need equal dimensions.
            const uint8_t wantAlpha = withAlpha ? a.pixels[4 * i] : 255;
            if (l->pixels[4 * i + 3] != wantAlpha) return ::testing::AssertionFailure() << "alpha at " << i;
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(FrameSequences, FramesShowByNumberWithLimitsAndAlpha) {
    Write("anim.seq", SequenceFile(frames, 1));
    Layer* l = AddLayer("W0/s", 0, 0, 4, 3, 1);
    ASSERT_EQ(LoadFrameSequence(N("W0/s"), "anim.seq"), 0);
    ASSERT_NE(l->frameSequence, nullptr);
    EXPECT_EQ(l->frameSequence->frameCount, 3);
    uint8_t* buffer = l->pixels;
    ShowSequenceFrame(N("W0/s"), 1);
    EXPECT_TRUE(Shows(l, 1, true));
    EXPECT_EQ(l->hasAlpha, 1);
    ShowSequenceFrame(N("W0/s"), -5);
    EXPECT_TRUE(Shows(l, 0, true));
    EXPECT_EQ(l->pixels, buffer);  // same size: the buffer is kept
    // 13 is past the last frame and gives frame 2. Wrapping round would give 13 % 3 = 1, so this
    // tells a clamp from a wrap.
    ShowSequenceFrame(N("W0/s"), 3 + 10);
    EXPECT_TRUE(Shows(l, 2, true));
    EXPECT_EQ(l->width, 6);
    EXPECT_EQ(l->height, 5);
}

// Mode 0 clears the flag and gives opaque pixels. Mode 2 clears the flag too, yet the alpha bytes
// are filled in as with mode 1. The second load replaces the first sequence on the layer.
TEST_F(FrameSequences, AlphaModesSetOrClearTheFlag) {
    Write("none.seq", SequenceFile(frames, 0));
    Write("other.seq", SequenceFile(frames, 2));
    Layer* l = AddLayer("W0/s", 0, 0, 4, 3, 1, false, 1, true);
    ASSERT_EQ(LoadFrameSequence(N("W0/s"), "none.seq"), 0);
    ShowSequenceFrame(N("W0/s"), 0);
    EXPECT_EQ(l->hasAlpha, 0);
    EXPECT_TRUE(Shows(l, 0, false));
    ASSERT_EQ(LoadFrameSequence(N("W0/s"), "other.seq"), 0);
    ShowSequenceFrame(N("W0/s"), 0);
    EXPECT_EQ(l->hasAlpha, 0);
    EXPECT_TRUE(Shows(l, 0, true));  // alpha parts decoded all the same
}

TEST_F(FrameSequences, DamagedFilesAreRefusedAndTheOldSequenceStays) {
    Write("good.seq", SequenceFile(frames, 1));
    Layer* l = AddLayer("W0/s", 0, 0, 4, 3, 1);
    ASSERT_EQ(LoadFrameSequence(N("W0/s"), "good.seq"), 0);
    // The pointer itself is compared later: a refused load has to leave this very object attached,
    // not an equal one loaded again.
    FrameSequence* good = l->frameSequence;
    Bytes bad = SequenceFile(frames, 1);
    PutU32LE(&bad[32 + 4], 0x7FFFFFF0u);  // frame 1 past the end
    Write("bad.seq", bad);
    Bytes huge = SequenceFile(frames, 1);
    PutU32LE(&huge[8], 0xFFFFFFFFu);  // count beyond the file
    Write("huge.seq", huge);
    Write("short.seq", Bytes(20, 0));
    for (const char* name : {"bad.seq", "huge.seq", "short.seq", "missing.seq"}) {
        g_process.quitRequested = 0;
        std::string codes = ReportedCodes([&] { EXPECT_EQ(LoadFrameSequence(N("W0/s"), name), -1); });
        EXPECT_NE(codes.find("104010"), std::string::npos) << name << ": " << codes;
        EXPECT_EQ(l->frameSequence, good) << name;
    }
    g_process.quitRequested = 0;
}

TEST_F(FrameSequences, ABrokenFrameLeavesTheDecoderUsableAndEmptySequencesShowNothing) {
    std::vector<SeqFrame> mixed = frames;
    Bytes broken = mixed[1].colour;
    // The first 20 bytes stay, so the part still begins as a JPEG and the damage is met only
    // further in.
    for (size_t i = 20; i < broken.size(); i++) broken[i] = uint8_t(i * 31);
    mixed[1].colour = broken;
    Write("mixed.seq", SequenceFile(mixed, 1));
    Layer* l = AddLayer("W0/s", 0, 0, 4, 3, 1);
    ASSERT_EQ(LoadFrameSequence(N("W0/s"), "mixed.seq"), 0);
    ShowSequenceFrame(N("W0/s"), 1);
    EXPECT_EQ(l->width, 4);
    ShowSequenceFrame(N("W0/s"), 0);
    EXPECT_TRUE(Shows(l, 0, true));
    // With no frames the file is just the 32-byte header. It loads, but there is no frame 0 to
    // show, so the layer keeps its picture from mixed.seq.
    Write("empty.seq", SequenceFile({}, 1));
    ASSERT_EQ(LoadFrameSequence(N("W0/s"), "empty.seq"), 0);
    ShowSequenceFrame(N("W0/s"), 0);
    EXPECT_TRUE(Shows(l, 0, true));  // unchanged
    // An alpha part larger than its frame writes only where both overlap.
    std::vector<SeqFrame> wide = {{Jpeg(4, 3, 3, 1), Jpeg(9, 7, 1, 2)}};
    // The 9 x 7 alpha part has 63 pixels against 12 in the colour part, so copying it by its own
    // size would run past the 4 x 3 picture.
    Write("wide.seq", SequenceFile(wide, 1));
    ASSERT_EQ(LoadFrameSequence(N("W0/s"), "wide.seq"), 0);
    ShowSequenceFrame(N("W0/s"), 0);
    EXPECT_EQ(l->width, 4);
    EXPECT_EQ(FatalErrorReported(), 0);
}

// ---- The commands --------------------------------------------------------------------------------

class FrameSequenceCommands : public FrameSequences {
protected:
    ScriptProject p;
    void SetUp() override {
        FrameSequences::SetUp();
        RegisterLayerEffectCommands();
    }
    // Builds the script (which recreates the trees), then adds the layer the script uses.
    bool Start(const std::string& script) {
        // Only files written to dir before this call reach the script. copy_file throws if the
        // target exists, so their names must differ from the project's own files.
        if (!p.Write(script)) return false;
        // The project folder becomes the game folder: the data files written so far join it.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) std::filesystem::copy_file(e.path(), std::filesystem::path(p.folder) / e.path().filename());
        if (p.Load() != 0) return false;
        AddLayer("W0/s", 0, 0, 4, 3, 1);
        // no=2 in the script reaches this layer, while a command without no reaches W0/s.
        AddLayer("W0/s.2", 0, 0, 4, 3, 2);
        return true;
    }
};

// The upper-case name still finds anim.seq. The query without no asks a layer that has no sequence
// and gives 0. The query after frameseqfree also gives 0, and the 5.5 stored first proves that the
// variable is really written.
TEST_F(FrameSequenceCommands, AttachShowQueryAndFree) {
    Write("anim.seq", SequenceFile(frames, 1, 7, 8, 9));
    ASSERT_TRUE(Start(R"(
var int count
var int v1
var int both
var int none
var real r
SYSTEM_START:
  frameseq layer="s", no=2, file="ANIM.SEQ", frame=2
  frameseqquery layer="s", no=2, var=count, count=1
  frameseqquery layer="s", no=2, var=v1, value1=1
  frameseqquery layer="s", no=2, var=both, value2=1, value1=1
  frameseqquery layer="s", var=none, count=1
  frameseqfree layer="s", no=2
  r = 5.5
  frameseqquery layer="s", no=2, var=r, count=1
  end
)")) << p.error;
    p.Run(3);
    EXPECT_EQ(FatalErrorReported(), 0);
    EXPECT_EQ(p.Int("count"), 3);
    EXPECT_EQ(p.Int("v1"), 7);
    EXPECT_EQ(p.Int("both"), 7);  // the first selector in order wins
    EXPECT_EQ(p.Int("none"), 0);
    EXPECT_EQ(p.Real("r"), 0.0);
    Layer* l = NodeLayer(N("W0/s.2"));
    // Freeing drops the sequence but leaves the last shown frame, 2, in the layer's pixels.
    EXPECT_EQ(l->frameSequence, nullptr);
    EXPECT_TRUE(Shows(l, 2, true));
}

TEST_F(FrameSequenceCommands, AMissingLayerIsReported) {
    ASSERT_TRUE(Start(R"(
SYSTEM_START:
  frameseq layer="nothere", frame=1
  end
)")) << p.error;
    std::string codes = ReportedCodes([&] { p.Run(2); });
    EXPECT_NE(codes.find("101250"), std::string::npos) << codes;
}

}  // namespace
