// The hand-over between the engine and its movie module (libquaven-movie.so): the one entry
// point the module exports, the calls into the engine's mixer it is given, and the decoder
// calls it gives back. Both sides are built from this header in one build; the version number
// keeps a module from another build from being used.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio.h"
#include "platform/movie_decoder.h"

constexpr uint32_t MOVIE_MODULE_VERSION = 3;
constexpr const char* MOVIE_MODULE_FILE = "libquaven-movie.so";
constexpr const char* MOVIE_MODULE_ENTRY = "QuavenMovieDecoderOps";

// The engine's audio service (platform/audio.h) for the module's soundtracks.
struct MovieAudioCalls {
    bool (*running)();                                              // the service runs
    AudioStream* (*createStream)(AudioStreamPull pull, AudioStreamPrepare prepare, void* user,
                                 int32_t hundredthsDb);  // CreateAudioStream
    void (*releaseStream)(AudioStream* stream);                     // ReleaseAudioStream
    bool (*setVolume)(AudioStream* stream, int32_t hundredthsDb);   // AudioStreamSetVolume
};

// The decoder calls, each as its namesake in platform/movie_decoder.h.
struct MovieDecoderOps {
    MovieDecoder* (*openFile)(const char* nativePath, const MovieOptions& options, MovieResult* result);
    MovieDecoder* (*openBytes)(std::vector<uint8_t> bytes, const MovieOptions& options, MovieResult* result);
    MovieInfo (*info)(const MovieDecoder* movie);
    void (*setFrameSize)(MovieDecoder* movie, int32_t width, int32_t height);
    bool (*start)(MovieDecoder* movie);
    void (*setSoundVolume)(MovieDecoder* movie, int32_t hundredthsDb);
    bool (*takePicture)(MovieDecoder* movie, int64_t timeMs, MoviePicture* picture);
    bool (*isFinished)(MovieDecoder* movie, int64_t timeMs);
    uint64_t (*droppedPictures)(MovieDecoder* movie);
    void (*close)(MovieDecoder* movie);
};

// The module's entry point: its decoder calls, or null when version or audio do not fit.
using MovieModuleEntry = const MovieDecoderOps* (*)(uint32_t version, const MovieAudioCalls* audio);
