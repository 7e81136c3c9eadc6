// Seed inputs of the fuzz programs. Each program builds a few valid inputs with our own writers
// (the test fixtures' encoders, libpng, libjpeg, the QCG writer, the project writer) and puts
// them into its corpus folder when that folder holds nothing yet, so the fuzzer starts from
// real files while the source tree holds no binary file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/test_decode_fixtures.h"

using FuzzSeed = std::vector<uint8_t>;
using FuzzSeeds = std::vector<FuzzSeed>;

// The corpus folder of a libFuzzer command line: its first argument that is not a flag. A file
// given there is an input to run once, and gets no seeds.
inline std::string FuzzCorpusFolder(int argc, char** argv) {
    // Starts at 1 because argv[0] is the program itself: "prog -runs=10 corpus" gives "corpus".
    for (int i = 1; i < argc; ++i)
        if (argv[i] && argv[i][0] != '-') return argv[i];
    // The empty string means that only flags were given, and PlantFuzzSeeds then writes nothing.
    return "";
}

// Writes the seeds as seed-0, seed-1 and so on, only into an empty folder, so a corpus that has
// already grown is left as it is. File system errors end the planting quietly and the fuzzer runs
// without the seeds.
inline void PlantFuzzSeeds(int* argc, char*** argv, const FuzzSeeds& seeds) {
    const std::string folder = FuzzCorpusFolder(*argc, *argv);
    if (folder.empty()) return;
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) return;
    std::filesystem::create_directories(folder, ec);
    // A failed create_directories needs no check of its own: is_empty then fails on the missing
    // folder, and that returns here too.
    if (!std::filesystem::is_empty(folder, ec) || ec) return;
    int n = 0;
    for (const FuzzSeed& seed : seeds) {
        const std::string path = folder + "/seed-" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        if (!seed.empty()) std::fwrite(seed.data(), 1, seed.size(), f);
        std::fclose(f);
    }
}

// Puts a selector byte in front of a seed for the targets that choose their parser by data[0]:
// WithPrefix(0x40, {1, 2}) gives {0x40, 1, 2}.
inline FuzzSeed WithPrefix(uint8_t first, const FuzzSeed& rest) {
    FuzzSeed out{first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// ---- images ---------------------------------------------------------------------------------

inline FuzzSeeds PngSeeds() {
    using namespace fixtures;
    // Order matters to callers: fuzz_script_run takes element 1, the interlaced RGBA picture, as
    // its pic.png.
    FuzzSeeds out;
    PngLayout rgb;
    rgb.width = 3;
    rgb.height = 2;
    // Each row is 3 pixels of 3 bytes, hence 9; the RGBA copy below needs 3 times 4, hence 12.
    rgb.rows = {Bytes(9, 0x40), Bytes(9, 0xC0)};
    rgb.gamma = 0.45455;
    out.push_back(EncodePng(rgb));
    PngLayout rgba = rgb;
    rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.rows = {Bytes(12, 0x80), Bytes(12, 0x10)};
    rgba.interlaced = true;
    out.push_back(EncodePng(rgba));
    PngLayout pal;
    pal.width = 4;
    pal.height = 2;
    pal.bitDepth = 2;
    pal.colourType = PNG_COLOR_TYPE_PALETTE;
    pal.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    pal.trnsAlpha = {0, 128};
    // Four 2-bit indices fill one byte, leftmost pixel in the high bits: 0x1B is 0, 1, 2, 3 and
    // 0xE4 is 3, 2, 1, 0.
    pal.rows = {Bytes{0x1B}, Bytes{0xE4}};
    out.push_back(EncodePng(pal));
    PngLayout grey;
    grey.width = 2;
    grey.height = 2;
    grey.bitDepth = 16;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    grey.trnsColour = true;
    // PNG stores 16-bit samples high byte first, so the first row is 0 and 65535, the second 258
    // and 772.
    grey.rows = {Bytes{0, 0, 255, 255}, Bytes{1, 2, 3, 4}};
    out.push_back(EncodePng(grey));
    return out;
}

// Makes six pictures, each component count both baseline and progressive. At 9 by 7 neither side
// is a multiple of the 8-pixel JPEG block, so partly filled blocks are covered too.
inline FuzzSeeds JpegSeeds() {
    using namespace fixtures;
    FuzzSeeds out;
    for (int components : {1, 3, 4}) {
        for (bool progressive : {false, true}) {
            JpegLayout s;
            s.width = 9;
            s.height = 7;
            s.components = components;
            s.progressive = progressive;
            s.quality = 75;
            s.samples.resize(size_t(s.width) * s.height * components);
            // The product wraps at 256, which gives a varied but repeatable pattern.
            for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = uint8_t(i * 37);
            out.push_back(EncodeJpeg(s));
        }
    }
    return out;
}

inline FuzzSeeds BmpSeeds() {
    using namespace fixtures;
    // New pictures belong at the end, since fuzz_script_run takes element 2, the 8-bit one, as its
    // pic2.bmp.
    FuzzSeeds out;
    BmpLayout b24;
    b24.width = 3;
    b24.height = 2;
    b24.rows = {Bytes(9, 0x11), Bytes(9, 0xEE)};
    out.push_back(EncodeBmp(b24));
    BmpLayout b32 = b24;
    b32.bitCount = 32;
    b32.height = -2;  // top-down
    b32.rows = {Bytes(12, 0x80), Bytes(12, 0x7F)};
    out.push_back(EncodeBmp(b32));
    BmpLayout b8;
    b8.width = 5;
    b8.height = 2;
    b8.bitCount = 8;
    b8.palette = {0x000000FF, 0x0000FF00, 0x00FF0000};
    b8.rows = {Bytes{0, 1, 2, 1, 0}, Bytes{2, 2, 1, 1, 0}};
    out.push_back(EncodeBmp(b8));
    BmpLayout b4 = b8;
    b4.bitCount = 4;
    // The same pixels as the 8-bit picture, two to a byte with the left one in the high half:
    // 0x01, 0x21, 0x00 is 0, 1, 2, 1, 0 and an unused half.
    b4.rows = {Bytes{0x01, 0x21, 0x00}, Bytes{0x22, 0x11, 0x00}};
    out.push_back(EncodeBmp(b4));
    BmpLayout b1 = b8;
    b1.bitCount = 1;
    b1.palette = {0, 0x00FFFFFF};
    // Five pixels use the top five bits: 0xA8 is 1, 0, 1, 0, 1 and 0x50 is 0, 1, 0, 1, 0.
    b1.rows = {Bytes{0xA8}, Bytes{0x50}};
    out.push_back(EncodeBmp(b1));
    BmpLayout b16 = b24;
    b16.bitCount = 16;
    b16.rows = {Bytes(6, 0x3C), Bytes(6, 0xC3)};
    out.push_back(EncodeBmp(b16));
    BmpLayout rle = b8;
    rle.compression = 1;  // RLE8: a run, an absolute run, end of line, end of picture
    // The pair 3, 1 repeats index 1 three times. Then 0, 3 announces the literal indices 2, 0, 1,
    // and the 0 after them is padding, as RLE8 keeps absolute runs at an even length.
    rle.rows = {Bytes{3, 1, 0, 3, 2, 0, 1, 0, 0, 0, 0, 1}};
    out.push_back(EncodeBmp(rle));
    return out;
}

inline FuzzSeeds GifSeeds() {
    using namespace fixtures;
    // Element 1, the two-frame picture, serves fuzz_script_run as anim.gif, so its position has to
    // stay.
    FuzzSeeds out;
    GifLayout one;
    one.width = 4;
    one.height = 3;
    one.globalTable = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    GifFrame f;
    f.width = 4;
    f.height = 3;
    f.indices = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1};
    one.frames = {f};
    out.push_back(EncodeGif(one));
    GifLayout two = one;
    two.commentBytes = 20;
    GifFrame g = f;
    g.control = true;
    g.transparent = true;
    g.transparentIndex = 3;
    g.interlaced = true;
    g.localTable = {0x000000, 0x808080, 0xC0C0C0};
    g.indices = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    // Copied from f rather than g, so this frame has no local table, transparency or interlacing.
    // Its 2 by 2 pixels at (1, 1) stay inside the 4 by 3 screen.
    GifFrame h = f;
    h.left = 1;
    h.top = 1;
    h.width = 2;
    h.height = 2;
    h.indices = {3, 2, 1, 0};
    two.frames = {g, h};
    out.push_back(EncodeGif(two));
    return out;
}

inline FuzzSeeds QcgSeeds() {
    FuzzSeeds out;
    for (uint32_t mode : {0u, 1u}) {
        // 5 by 4 pixels of 4 bytes each make 80 bytes, and both modes encode the same ones.
        std::vector<uint8_t> pixels(5 * 4 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 13);
        out.push_back(EncodeQcg(pixels.data(), 5, 4, mode));
    }
    return out;
}
