// Sound decoding service: the encodings the engine plays but does not decode itself. Ogg Vorbis
// is decoded a piece at a time from a file image in memory (a stream is cheap to open, and the
// engine opens one anew for every piece it needs); WAV data in an encoding other than PCM
// (ADPCM, A-law, mu-law, GSM, ...) is read out as 16-bit PCM. Both work on bytes the engine has
// already read through its own file reader: nothing here opens a file, and every read and seek
// stays inside the image it was given. The engine keeps what it does with the PCM (its limits,
// loops and buffers); this layer only turns encoded bytes into samples.
//
// The decoders' libraries are opened by the first call that needs one, so a run without such a
// sound never maps them. Streams and readers are used by one thread at a time; different ones
// may be used from different threads.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Ogg Vorbis ------------------------------------------------------------------------------

// Read errors that the engine tells apart; any other negative result is the decoder's own code.
constexpr int PLATFORM_OGG_ERR_HOLE = -3;        // the data has a gap (a lost or damaged page)
constexpr int PLATFORM_OGG_ERR_BAD_LINK = -137;  // a link of a chained stream is unreadable

// An open Ogg Vorbis stream over an image in memory; owned by whoever opened it.
struct PlatformOggStream;

// What an opened stream holds.
struct PlatformOggInfo {
    bool seekable = false;    // false: its length and positions cannot be found
    int32_t streams = 0;      // logical streams chained one after another
    bool hasFormat = false;   // false: the first stream's channels and rate could not be read
    int32_t channels = 0;
    int32_t rate = 0;         // samples a second
    double seconds = 0;       // the whole length; 0 or less when unknown
};

// Opens the decoder's library, once for the run (thread-safe). False when it cannot be used;
// PlatformOggDecoderError then says why (it stays so for the run).
bool PlatformOggDecoderReady();
const char* PlatformOggDecoderError();

// Opens a stream over image (size bytes, kept alive and unchanged by the caller until the stream
// is closed), reading from its start. Null when the decoder is not ready, the bytes are no Ogg
// Vorbis stream, or memory ran out.
PlatformOggStream* PlatformOpenOggStream(const uint8_t* image, size_t size);
// Closes a stream (null is ignored).
void PlatformCloseOggStream(PlatformOggStream* stream);
// Fills *info from an open stream.
void PlatformDescribeOggStream(PlatformOggStream* stream, PlatformOggInfo* info);
// Moves to a time (seconds from the start) or to a sample frame; 0 when done, non-zero when
// the stream refused (the position is then unspecified).
int PlatformSeekOggTime(PlatformOggStream* stream, double seconds);
int PlatformSeekOggFrame(PlatformOggStream* stream, int64_t frame);
// The sample frame the next read starts at (negative when unknown).
int64_t PlatformOggFrameAt(PlatformOggStream* stream);
// Decodes up to bytes bytes of interleaved signed 16-bit little-endian samples into out (it may
// give fewer). The count written; 0 at the end of the stream;
// negative on a read error (PLATFORM_OGG_ERR_HOLE, PLATFORM_OGG_ERR_BAD_LINK or another code).
long PlatformReadOgg(PlatformOggStream* stream, uint8_t* out, int32_t bytes);

// ---- WAV in encodings other than PCM ---------------------------------------------------------

// A reader of one WAV image's samples; owned by whoever opened it.
struct PlatformWavReader;

// Opens the converter's library, once for the run (thread-safe). False when it cannot be used;
// PlatformWavConverterError then says why.
bool PlatformWavConverterReady();
const char* PlatformWavConverterError();

// Opens a reader over a whole WAV file image (kept alive by the caller until it is closed) and
// sets *channels and *rate to what it holds. Null when the converter is not ready or has no
// decoder for the data's encoding. The counts are the file's own: the caller checks them.
PlatformWavReader* PlatformOpenWavReader(const uint8_t* image, size_t size, int32_t* channels, int32_t* rate);
// Reads up to frames sample frames as interleaved signed 16-bit samples in the machine's order
// into out (room for frames x channels samples; what lies past the frames read may be
// overwritten). The frames read; 0 at the end or on an error.
int64_t PlatformReadWavFrames(PlatformWavReader* reader, int16_t* out, int64_t frames);
// True when the reader met an error in the data (what it read before stays valid).
bool PlatformWavReaderFailed(PlatformWavReader* reader);
// Closes a reader (null is ignored).
void PlatformCloseWavReader(PlatformWavReader* reader);
