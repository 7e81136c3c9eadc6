// The audio output service: what the engine may ask of the platform to make sound.
//
// The engine plays sound through secondary buffers, each a ring of PCM bytes in its own format
// that plays (usually looping) while the engine refills the part the play cursor has left.
// The platform mixes every playing buffer into one 44100 Hz 16-bit stereo stream with its own
// fixed-point mixer, so the result is the same bytes on every machine and backend:
//   - the SDL backend hands that stream to SDL2's audio device from SDL's audio callback;
//   - the headless backend mixes as the millisecond clock (platform/clock.h) moves, so a test
//     on a driven clock can advance time and capture exactly what was mixed, and a headless
//     run can write it to a WAV file (QUAVEN_AUDIO_OUT).
// Every function here is safe to call from any thread. The service has its own lock, held
// only for short copies and for mixing; the mixer never calls back into the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The mixed stream.
constexpr uint32_t AUDIO_OUTPUT_RATE = 44100;
constexpr uint32_t AUDIO_OUTPUT_CHANNELS = 2;

// Volume and pan in hundredths of a decibel, as the sound code thinks of them. The lowest
// volume is silence; pan below 0 turns the right side down by |pan|, above 0 the left side.
constexpr int32_t AUDIO_VOLUME_MIN = -10000;
constexpr int32_t AUDIO_VOLUME_MAX = 0;
constexpr int32_t AUDIO_PAN_LEFT = -10000;
constexpr int32_t AUDIO_PAN_RIGHT = 10000;
// Playback rates a buffer accepts; others are clamped into this range.
constexpr uint32_t AUDIO_FREQUENCY_MIN = 100;
constexpr uint32_t AUDIO_FREQUENCY_MAX = 200000;
// The largest buffer the service allocates (a minute of 8-channel 32-bit 192 kHz sound).
constexpr uint32_t AUDIO_BUFFER_MAX_BYTES = 1u << 29;
// Gains are Q24 fixed point: 1 << 24 is unity.
constexpr int32_t AUDIO_GAIN_UNITY = 1 << 24;

// A PCM format: integer samples of 8 (unsigned), 16, 24 or 32 (signed) bits, 1 to 8
// interleaved channels; the first channel is heard left, the second right, a mono buffer on
// both sides, further channels not at all.
struct AudioFormat {
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint16_t blockAlign = 0;  // bytes of one sample frame = channels x bits / 8
    uint16_t bitsPerSample = 0;
};

// Which backend runs the service.
enum AudioBackend : uint8_t {
    AUDIO_BACKEND_NONE = 0,      // not started: buffers cannot be created
    AUDIO_BACKEND_SDL = 1,       // SDL2's audio device pulls the mix
    AUDIO_BACKEND_HEADLESS = 2,  // the clock drives the mix; nothing is heard
};

// A secondary buffer. Opaque: the engine holds a pointer and passes it back.
struct AudioBuffer;

// The parts of a locked byte range: a range that runs past the buffer's end continues at its
// start in part2. The parts are the caller's to read and write until AudioBufferUnlock.
struct AudioLock {
    uint8_t* part1 = nullptr;
    uint32_t size1 = 0;
    uint8_t* part2 = nullptr;
    uint32_t size2 = 0;
};

// --- starting and stopping the service -------------------------------------------------------

// Starts the service. headless picks the clock-driven backend; otherwise SDL's default audio
// device is opened, and when none opens nothing runs (AUDIO_BACKEND_NONE: the engine then
// plays without sound rather than into a mixer nobody hears). With the headless
// backend the environment variable QUAVEN_AUDIO_OUT names a WAV file that receives everything
// mixed (16-bit stereo, 44100 Hz). Returns the backend that runs. Calling it again while
// running returns the running backend.
AudioBackend InitAudioOutput(bool headless);

// Stops the device, releases every buffer still alive and finishes the capture file.
void ShutdownAudioOutput();

// The capture file's failure: the errno of the first step that failed (it could not be made,
// a write was refused, the finished file could not take its place), with the file's name in
// *path; 0 when the capture succeeded, none was asked for, or it is still being written.
// A failed capture leaves no file behind. Read it after ShutdownAudioOutput.
int AudioCaptureError(std::string* path);

AudioBackend GetAudioBackend();

// Headless: mixes everything due up to the clock's now (one frame period's worth of samples
// per frame period) and appends it to the capture file. The frame step calls it once a
// frame; the buffer position queries call it too. Does nothing with the SDL backend.
void PumpAudioOutput();

// --- buffers -----------------------------------------------------------------------------------

// Creates a stopped buffer of bytes bytes (a whole number of frames, at least one) in format,
// filled with silence, at volume 0 dB, pan 0 and the format's own rate. Null when the service
// is not running or the format or size is refused.
AudioBuffer* CreateAudioBuffer(const AudioFormat& format, uint32_t bytes);

// Stops and frees a buffer; null is ignored.
void ReleaseAudioBuffer(AudioBuffer* buffer);

// Starts playing from the play cursor; looping wraps at the end, otherwise the buffer stops
// there and its cursor returns to 0.
bool AudioBufferPlay(AudioBuffer* buffer, bool looping);
// Stops playing; the play cursor stays where it is.
bool AudioBufferStop(AudioBuffer* buffer);
bool AudioBufferIsPlaying(AudioBuffer* buffer);

// Moves the play cursor to a byte offset (rounded down to a frame).
bool AudioBufferSetPosition(AudioBuffer* buffer, uint32_t offset);

// The play cursor (the byte offset of the next frame the mixer reads) and the write cursor
// (where writing is safe from: every byte before it up to the play cursor has been mixed).
bool AudioBufferGetPosition(AudioBuffer* buffer, uint32_t* play, uint32_t* write);

// Locks bytes bytes from offset (taken modulo the size; bytes at most the size). The parts hold
// the buffer's current contents, so reading at the play cursor reads what plays next. Writes
// reach the buffer at AudioBufferUnlock.
bool AudioBufferLock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, AudioLock* lock);
bool AudioBufferUnlock(AudioBuffer* buffer, const AudioLock& lock);

// Volume in hundredths of a decibel (AUDIO_VOLUME_MIN..0, clamped; the minimum is silence).
bool AudioBufferSetVolume(AudioBuffer* buffer, int32_t hundredthsDb);
// Pan in hundredths of a decibel (AUDIO_PAN_LEFT..AUDIO_PAN_RIGHT, clamped).
bool AudioBufferSetPan(AudioBuffer* buffer, int32_t pan);
// Playback rate in Hz (clamped to AUDIO_FREQUENCY_MIN..MAX); 0 returns to the format's rate.
bool AudioBufferSetFrequency(AudioBuffer* buffer, uint32_t hz);
bool AudioBufferGetSettings(AudioBuffer* buffer, int32_t* volume, int32_t* pan, uint32_t* hz);

// --- streams ------------------------------------------------------------------------------------

// A stream is sound that another thread produces as it goes (a movie's soundtrack): instead of
// a buffer the engine refills, the mixer pulls the stream's next frames, already in the output
// format (44100 Hz, 16-bit, stereo interleaved), from a callback.
struct AudioStream;

// Fills up to frames frames into out and returns how many it wrote; the mixer plays silence
// for the rest (an underrun). Called by the mixer on its own thread (SDL) or on the thread that
// pumps (headless), under the service's lock: it must not call this service, and it must not
// wait for another thread (every caller of this service would wait with it): it gives what its
// producer has made so far.
using AudioStreamPull = uint32_t (*)(void* user, int16_t* out, uint32_t frames);

// Headless only: the mix is about to pull the next frames frames. Called on the thread that
// pumps, before each mix and without the service's lock (never by the SDL device, which does
// not wait for anyone). A stream whose sound must not depend on how fast its producer runs (a
// movie on the driven clock) waits here until the producer has made them, within a deadline of
// its own; its producer must never wait for the audio service. It must not call this service.
using AudioStreamPrepare = void (*)(void* user, uint32_t frames);

// Creates a stream that plays from now at the given volume (hundredths of a decibel, as
// AudioStreamSetVolume); prepare may be null. Null when the service is not running. The stream
// may be pulled and prepared as soon as this returns, so its producer must not need the caller
// to call this service again before it can produce (start the producer without touching the
// service, or before the stream).
AudioStream* CreateAudioStream(AudioStreamPull pull, AudioStreamPrepare prepare, void* user, int32_t hundredthsDb);
// Stops pulling and frees the stream; when it returns neither callback runs or is called again
// (a prepare under way is waited for). Null is ignored.
void ReleaseAudioStream(AudioStream* stream);
// Volume in hundredths of a decibel (AUDIO_VOLUME_MIN..0, clamped; the minimum is silence).
bool AudioStreamSetVolume(AudioStream* stream, int32_t hundredthsDb);

// --- the mixer, for backends, tests and benchmarks ---------------------------------------------

// Mixes the next frames of the output stream into out (interleaved left, right) and advances
// every playing buffer. Called by the backends; tests and benchmarks may call it directly.
void MixAudioOutput(int16_t* out, uint32_t frames);

// The headless backend, before it mixes frames frames: lets every stream with a prepare get
// them ready, outside the service's lock (see AudioStreamPrepare). One caller at a time.
void PrepareAudioStreams(uint32_t frames);

// Waits until the output has mixed once more after this call, so that a change made before it
// (a buffer turned down) has reached what is heard, at most timeoutMs. Returns at once with
// the headless backend (nothing is heard; its mix follows the clock) or when the service is
// not running. True when a mix happened.
bool WaitForNextAudioMix(uint32_t timeoutMs);

// Q24 gain of an attenuation in hundredths of a decibel (0 for the minimum and below).
int32_t AudioGainFromHundredthsDb(int32_t hundredthsDb);

// Collects a copy of everything mixed from now on into sink (null stops collecting). The sink
// is written under the service's lock: read it only after collecting stopped.
void SetAudioCaptureSink(std::vector<int16_t>* sink);

// --- backends ----------------------------------------------------------------------------------

// What a backend fills: opening its device, closing it, and mixing what is due.
struct AudioDriver {
    const char* name;
    AudioBackend backend;
    bool (*Open)();   // true when the backend runs
    void (*Close)();
    void (*Pump)();   // mixes what is due now (may do nothing)
};
extern const AudioDriver SDL2_AUDIO_DRIVER;
extern const AudioDriver HEADLESS_AUDIO_DRIVER;
