// Fuzz target for the movie decoder's probe, demux and decode path: the bytes are opened as a
// movie from memory and, when they probe as one, played through their pictures (at a small size)
// and their sound (into the headless mixer) for a few seconds of movie time on the driven clock,
// then closed, as the movie command would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/movie_decoder.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/test_movie_clips.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    using namespace movietest;
    MovieClipRecipe soundOnly;
    soundOnly.audioMs = 200;
    FuzzSeeds seeds = {Clip(1, Runs({{RED, 3}, {GREEN, 3}})), Clip(2, Runs({{BLUE, 4}}), false),
                       EncodeMovieClip(soundOnly, nullptr)};
    PlantFuzzSeeds(argc, argv, seeds);
    SetDrivenClock(true, 0);
    InitAudioOutput(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MovieResult result = MOVIE_OK;
    MovieDecoder* movie = OpenMovieBytes(std::vector<uint8_t>(data, data + size), MovieOptions{true, true}, &result);
    if (!movie) return 0;
    SetMovieFrameSize(movie, 24, 16);
    if (StartMovie(movie)) {
        MoviePicture picture;
        for (int64_t t = 0; t <= 3000 && !IsMovieFinished(movie, t); t += 100) {
            TakeMoviePicture(movie, t, &picture);
            AdvanceDrivenClock(100);
            PumpAudioOutput();
        }
    }
    CloseMovie(movie);
    return 0;
}
