// The movie decoding service: what the engine may ask of the platform to play a movie file.
//
// A movie is opened from a native path or from bytes in memory and probed at once; a bad file
// is refused with a result code, never a crash. Playing starts a decode thread of the movie's
// own that demuxes and decodes ahead of the engine, converts pictures to BGRA at the size the
// engine asks for, and resamples the soundtrack to the mixer's format (44100 Hz, 16-bit stereo)
// and hands it to the audio service as a stream (platform/audio.h), so the mixer's volume,
// capture file and backends all apply to it.
//
// Time is the engine's: the engine asks for "the picture due at t milliseconds after the movie
// began" and the service answers with the newest decoded picture whose presentation time has
// come, dropping older ones, so a movie that cannot keep up skips pictures instead of drifting.
// In paced mode (a window nobody watches: the headless backend) every answer first waits until
// the decoder has got that far, so what a run shows at a given time never depends on how fast
// the machine decoded; in real-time mode nothing waits and a late decoder shows up as dropped
// pictures and a moment of silence.
//
// Every function is safe to call from one engine thread at a time; the decode thread and the
// mixer's pulls are the service's own business.
//
// The decoder lives in a module of its own (libquaven-movie.so, beside the executable) that the
// first open loads, or a preload begun at start-up for a game that ships movies: a run without
// movies never maps FFmpeg and its dependencies, which would cost every start a large part of
// its time. An open always returns with the movie opened or refused, waiting for the module
// when it must. When the module cannot be loaded every open fails with MOVIE_ERROR_UNAVAILABLE
// and says why on stderr once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MovieDecoder;

enum MovieResult : int32_t {
    MOVIE_OK = 0,
    MOVIE_ERROR_OPEN = -1,      // the file cannot be read
    MOVIE_ERROR_FORMAT = -2,    // not a container this service reads, or damaged beyond probing
    MOVIE_ERROR_NO_VIDEO = -3,  // no picture stream that can be decoded
    MOVIE_ERROR_CODEC = -4,     // a decoder or converter could not be set up
    MOVIE_ERROR_UNAVAILABLE = -5,  // the movie module could not be loaded
};

// What probing found.
struct MovieInfo {
    int32_t width = 0, height = 0;  // the picture's own size
    bool hasAudio = false;          // a soundtrack that can be decoded
    int64_t durationMs = -1;        // -1 when the container does not tell
};

struct MovieOptions {
    bool paced = false;      // wait for the decoder (deterministic); false: never wait
    bool withAudio = true;   // hand the soundtrack to the mixer (false: it is skipped)
};

// Looks, on a thread of its own, for movie files in a game folder (a native path: the folder and
// the folders up to two levels inside it, by their file name endings) and, when it finds one,
// loads the movie module there; returns at once. Nothing when a look or a load has begun
// already. A game that ships movies thus has the module in, or partly in, by its first movie,
// and a game without them never loads it. An open meanwhile waits for what is left of the look
// and the load; an open after a look that found nothing loads the module itself.
void PreloadMovieModuleFor(const std::string& nativeGameFolder);
// True once the module's load has ended, whether it loaded or not.
bool MovieModuleSettled();

// Opens and probes a movie (loading the module first, or waiting for a load begun earlier). On
// failure returns null and sets *result (when given).
MovieDecoder* OpenMovieFile(const char* nativePath, const MovieOptions& options, MovieResult* result);
MovieDecoder* OpenMovieBytes(std::vector<uint8_t> bytes, const MovieOptions& options, MovieResult* result);

MovieInfo GetMovieInfo(const MovieDecoder* movie);

// Sets the size pictures are converted to (each side 1..MOVIE_MAX_FRAME_SIDE; larger is cut,
// smaller than 1 means no pictures are converted). Pictures already decoded keep their size.
constexpr int32_t MOVIE_MAX_FRAME_SIDE = 4096;
void SetMovieFrameSize(MovieDecoder* movie, int32_t width, int32_t height);

// Starts the decode thread and, when the movie has a soundtrack and the audio service runs,
// its stream (which begins to play at once). A second call does nothing. False when the thread
// or the stream cannot start.
bool StartMovie(MovieDecoder* movie);

// The soundtrack's volume in hundredths of a decibel (-10000 silence .. 0); kept for the start
// when the movie has not started yet.
void SetMovieSoundVolume(MovieDecoder* movie, int32_t hundredthsDb);

// A decoded picture: BGRA, opaque, stride width x 4. Valid until the next call of
// TakeMoviePicture or CloseMovie.
struct MoviePicture {
    const uint8_t* bgra = nullptr;
    int32_t width = 0, height = 0;
    int64_t timeMs = 0;   // its presentation time from the movie's start
    uint64_t serial = 0;  // counts pictures taken; a new serial is a new picture
};

// The newest picture due at timeMs after the start (older undelivered ones are dropped).
// True when it is newer than the one taken last; *picture then describes it. False leaves
// *picture as the last picture taken (bgra null when none was).
bool TakeMoviePicture(MovieDecoder* movie, int64_t timeMs, MoviePicture* picture);

// True once everything was decoded, the last picture's time has passed at timeMs and the
// soundtrack has been played out.
bool IsMovieFinished(MovieDecoder* movie, int64_t timeMs);

// How many decoded pictures were dropped unseen because they were late (for benchmarks).
uint64_t MovieDroppedPictures(MovieDecoder* movie);

// Stops the thread and the stream and frees everything; null is ignored.
void CloseMovie(MovieDecoder* movie);
