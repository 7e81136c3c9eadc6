// movieclip: writes a short MPEG clip for games that need a movie made at build time: a run of
// solid colours (red, green, blue, white, a second each by default) with a 441 Hz tone.
//   movieclip OUT.mpg [mpeg1|mpeg2] [WIDTH HEIGHT [SECONDS]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/movieclip/movie_encode.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: movieclip OUT.mpg [mpeg1|mpeg2] [WIDTH HEIGHT [SECONDS]]\n");
        return 2;
    }
    MovieClipRecipe recipe;
    if (argc > 2 && std::strcmp(argv[2], "mpeg2") == 0) recipe.mpegVersion = 2;
    if (argc > 4) {
        recipe.width = std::atoi(argv[3]) & ~1;
        recipe.height = std::atoi(argv[4]) & ~1;
    }
    const int seconds = argc > 5 ? std::atoi(argv[5]) : 4;
    if (recipe.width < 16 || recipe.height < 16 || recipe.width > 4096 || recipe.height > 4096 || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "movieclip: size or length out of range\n");
        return 2;
    }
    const uint32_t palette[] = {0xD02020, 0x20B040, 0x2040D0, 0xF0F0F0};
    for (int s = 0; s < seconds; ++s)
        for (int f = 0; f < recipe.framesPerSecond; ++f) recipe.colours.push_back(palette[s % 4]);
    std::string error;
    std::vector<uint8_t> clip = EncodeMovieClip(recipe, &error);
    if (clip.empty()) {
        std::fprintf(stderr, "movieclip: %s\n", error.c_str());
        return 1;
    }
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
    return 0;
}
