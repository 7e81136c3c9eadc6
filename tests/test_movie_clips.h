// Movie clips for the movie tests, made here with libavcodec's encoders (never shipped): solid
// colour frames with a known tone, and the colour checks the tests share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/movieclip/movie_encode.h"

namespace movietest {

constexpr uint32_t RED = 0xE01010, GREEN = 0x10C020, BLUE = 0x1020E0, YELLOW = 0xE0E010;

// n frames of one colour followed by m of another, and so on.
inline std::vector<uint32_t> Runs(std::initializer_list<std::pair<uint32_t, int>> runs) {
    std::vector<uint32_t> out;
    for (const auto& r : runs) out.insert(out.end(), static_cast<size_t>(r.second), r.first);
    return out;
}

inline std::vector<uint8_t> Clip(int mpegVersion, std::vector<uint32_t> colours, bool audio = true, int amplitude = 8000) {
    MovieClipRecipe recipe;
    recipe.mpegVersion = mpegVersion;
    recipe.colours = std::move(colours);
    recipe.audio = audio;
    recipe.toneAmplitude = amplitude;
    std::string error;
    std::vector<uint8_t> clip = EncodeMovieClip(recipe, &error);
    if (clip.empty()) std::abort();  // the encoders are part of the test's dependencies
    return clip;
}

// A BGRA pixel is near 0xRRGGBB (the codec's rounding and chroma subsampling allowed for).
inline bool Near(const uint8_t* bgra, uint32_t rgb, int tolerance = 12) {
    return std::abs(bgra[2] - int((rgb >> 16) & 255)) <= tolerance && std::abs(bgra[1] - int((rgb >> 8) & 255)) <= tolerance &&
           std::abs(bgra[0] - int(rgb & 255)) <= tolerance;
}

inline std::string Hex(const uint8_t* bgra) {
    char s[16];
    std::snprintf(s, sizeof s, "%02X%02X%02X", bgra[2], bgra[1], bgra[0]);
    return s;
}

// Root mean square of one channel of interleaved stereo samples from..to (frames).
inline double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && 2 * i < s.size(); ++i, ++n) sum += double(s[2 * i]) * s[2 * i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

}  // namespace movietest
