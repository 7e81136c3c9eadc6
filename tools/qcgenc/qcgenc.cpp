// qcgenc: turns a PNG, BMP, JPEG or GIF file into a QCG image for the engine.
//   qcgenc [--raw] input output.qcg
// Compressed (two zlib parts) unless --raw is given.
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/file_location.h"
#include "image/decoders/image_load.h"
#include "tools/qcgenc/qcg_write.h"

// Reads the input file into memory, decodes it by the type its name gives, fills the transparent
// pixels, encodes the result and writes it. The output is opened only after encoding has worked,
// so an input that cannot be decoded leaves an existing output file as it was. The exit code is 2
// for wrong arguments and 1 for a failure on the way.
int main(int argc, char** argv) {
    int arg = 1;
    uint32_t mode = 1;
    if (arg < argc && std::strcmp(argv[arg], "--raw") == 0) { mode = 0; ++arg; }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: qcgenc [--raw] input output.qcg\n");
        return 2;
    }
    const char* input = argv[arg];
    const char* output = argv[arg + 1];
    std::FILE* f = std::fopen(input, "rb");
    if (!f) { std::perror(input); return 1; }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    int type = GetFileTypeFromExtension(input);
    ImageBuffer image;
    if (DecodeImageMemory(type, bytes, &image, input) != 0) {
        std::fprintf(stderr, "%s: cannot decode\n", input);
        return 1;
    }
    FillTransparentPixels(&image);
    std::vector<uint8_t> qcg = EncodeQcg(image.pixels, image.width, image.height, mode);
    // A successful encoding holds at least the 56-byte header, so an empty result can only mean
    // that zlib failed.
    if (qcg.empty()) { std::fprintf(stderr, "compression failed\n"); return 1; }
    std::FILE* o = std::fopen(output, "wb");
    // fclose belongs to the test because buffered bytes may reach the disk only there.
    if (!o || std::fwrite(qcg.data(), 1, qcg.size(), o) != qcg.size() || std::fclose(o) != 0) {
        std::perror(output);
        return 1;
    }
    return 0;
}
