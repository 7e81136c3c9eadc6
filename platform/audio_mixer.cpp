// The platform's sound buffers and its fixed-point mixer, shared by every audio backend.
// Owns the list of live buffers, the service lock and the backend choice.
//
// With the headless backend every change to a buffer first mixes the time that has passed
// with the buffer as it was, so a change takes effect at the clock's now, as it would on a
// device playing in real time.
//
// Mixing is integer arithmetic only, so it gives the same bytes everywhere: each buffer's
// position is a 32.32 fixed-point frame index stepping by rate / 44100, samples between frames
// are interpolated linearly with a 16-bit fraction, gains are Q24, and the sum of all buffers
// is rounded once and clamped to 16 bits. At unity gain and the output rate a 16-bit buffer
// comes out bit for bit.
#include "platform/audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

// One sound and its playback state, reached only under audioLock and valid only while its pointer
// is in audioBuffers. Setters change volume, pan and frequency, and the derived gains and step
// must be recomputed with them, because the mixer reads only the derived values. position stays
// below frames in its upper 32 bits: the mixer wraps or resets it and AudioBufferSetPosition
// refuses anything further, so reads never leave bytes.
struct AudioBuffer {
    AudioFormat format;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> lockCopy;  // what AudioBufferLock hands out
    uint32_t frames = 0;
    uint64_t position = 0;          // 32.32 frames
    uint64_t step = 0;              // 32.32 frames per output frame
    uint32_t frequency = 0;
    int32_t volume = 0;
    int32_t pan = 0;
    int32_t gainLeft = AUDIO_GAIN_UNITY;
    int32_t gainRight = AUDIO_GAIN_UNITY;
    bool playing = false;
    bool looping = false;
    bool locked = false;
    uint32_t lockOffset = 0;
};

// A pull-driven source with no position of its own. pull is required and runs under audioLock
// during a mix; prepare may be null and runs outside that lock beforehand. Neither may call a
// function here that pumps: under the headless backend the pump's own non-recursive lock is
// already held.
struct AudioStream {
    AudioStreamPull pull = nullptr;
    AudioStreamPrepare prepare = nullptr;
    void* user = nullptr;
    int32_t volume = 0;
    int32_t gain = AUDIO_GAIN_UNITY;
};

namespace {

// Guards the lists, the driver choice and the scratch vectors below. It is not recursive, and a
// pump takes it while mixing, so PumpAudioOutput must be called before locking it, never while
// holding it.
std::mutex audioLock;
std::vector<AudioBuffer*> audioBuffers;  // creation order: the mix order
std::vector<AudioStream*> audioStreams;  // mixed after the buffers, in creation order
std::vector<int16_t> streamBlock;
const AudioDriver* audioDriver = nullptr;
std::vector<int16_t>* captureSink = nullptr;
std::vector<int64_t> mixAccumulator;
uint64_t mixCount = 0;  // mixes since the start, under audioLock
std::condition_variable mixed;
// The stream whose prepare runs now, outside the lock: its release waits for the end of it.
AudioStream* preparing = nullptr;
std::condition_variable prepared;
std::vector<AudioStream*> prepareList;

// Gains for every hundredth of a decibel from 0 down to the minimum, built once: the same
// table on every run, so conversions never depend on the floating-point path of the moment.
int32_t gainTable[-AUDIO_VOLUME_MIN + 1];
std::once_flag gainTableOnce;

// Entry i is unity times 10^(-i/2000), the amplitude for i hundredths of a decibel down: 2000,
// which is 20 dB, gives a tenth of unity.
void BuildGainTable() {
    for (int i = 0; i <= -AUDIO_VOLUME_MIN; ++i)
        gainTable[i] = static_cast<int32_t>(std::lround(AUDIO_GAIN_UNITY * std::pow(10.0, -i / 2000.0)));
    gainTable[-AUDIO_VOLUME_MIN] = 0;  // the lowest volume is silence
}

// Compares addresses without dereferencing, so null and released pointers simply give false. The
// caller holds audioLock and keeps it while using the buffer, or another thread could release it
// in between.
bool IsLive(AudioBuffer* buffer) {
    return buffer && std::find(audioBuffers.begin(), audioBuffers.end(), buffer) != audioBuffers.end();
}

// At 44100 Hz the step is exactly 1 << 32, one frame per output frame; at 22050 Hz it is half
// that, so each source frame spans two output frames. The division rounds down.
uint64_t StepFor(uint32_t hz) { return (static_cast<uint64_t>(hz) << 32) / AUDIO_OUTPUT_RATE; }

// Pan only attenuates the far side: a positive pan lowers the left gain, a negative one the right,
// and the near side keeps the plain volume.
void UpdateGains(AudioBuffer* b) {
    int64_t volume = AudioGainFromHundredthsDb(b->volume);
    int64_t left = b->pan > 0 ? AudioGainFromHundredthsDb(-b->pan) : AUDIO_GAIN_UNITY;
    int64_t right = b->pan < 0 ? AudioGainFromHundredthsDb(b->pan) : AUDIO_GAIN_UNITY;
    // The product of two Q24 values is Q48; adding half of 2^24 and shifting by 24 rounds it back
    // to Q24, and unity times unity stays exactly unity.
    b->gainLeft = static_cast<int32_t>((volume * left + (1 << 23)) >> 24);
    b->gainRight = static_cast<int32_t>((volume * right + (1 << 23)) >> 24);
}

// One sample as a 16-bit-scaled value.
template <int BITS>
inline int32_t ReadSample(const uint8_t* p) {
    // Eight-bit samples are unsigned around 128, so 128 becomes 0, 0 becomes -32768 and 255
    // becomes 32512. The 24-bit and 32-bit cases keep only the top 16 bits.
    if constexpr (BITS == 8) return (static_cast<int32_t>(p[0]) - 128) << 8;
    else if constexpr (BITS == 16) return static_cast<int16_t>(p[0] | (p[1] << 8));
    else if constexpr (BITS == 24) return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 16;
    else return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24)) >> 16;
}

template <int BITS, bool STEREO>
inline void ReadFrame(const AudioBuffer* b, uint32_t frame, int32_t* left, int32_t* right) {
    // blockAlign covers all channels, so with more than two the first two are read and the rest
    // skipped. Mono is copied to both sides.
    const uint8_t* p = b->bytes.data() + static_cast<size_t>(frame) * b->format.blockAlign;
    *left = ReadSample<BITS>(p);
    *right = STEREO ? ReadSample<BITS>(p + BITS / 8) : *left;
}

// Adds one buffer's next frames into the accumulator. Made per sample format so the inner
// loop has no format test in it.
template <int BITS, bool STEREO>
void MixBufferAs(AudioBuffer* b, int64_t* acc, uint32_t frames) {
    // Creation guarantees at least one frame, so end is never zero and the modulo below is valid.
    const uint64_t end = static_cast<uint64_t>(b->frames) << 32;
    const int64_t gainLeft = b->gainLeft, gainRight = b->gainRight;
    uint64_t position = b->position;
    const uint64_t step = b->step;
    for (uint32_t i = 0; i < frames; ++i) {
        uint32_t index = static_cast<uint32_t>(position >> 32);
        // Only the top 16 of the 32 fraction bits are used for interpolation, while position keeps
        // them all so that the pitch doesn't drift.
        int32_t fraction = static_cast<int32_t>((position >> 16) & 0xFFFF);
        int32_t l0, r0;
        ReadFrame<BITS, STEREO>(b, index, &l0, &r0);
        // Halfway between samples 100 and 200 the fraction is 32768, giving 100 + (100 * 32768 >>
        // 16) = 150. After the last frame the neighbour is frame 0 when looping, which joins the
        // loop smoothly, and silence otherwise.
        if (fraction) {
            uint32_t next = index + 1;
            int32_t l1 = 0, r1 = 0;
            if (next < b->frames) ReadFrame<BITS, STEREO>(b, next, &l1, &r1);
            else if (b->looping) ReadFrame<BITS, STEREO>(b, 0, &l1, &r1);
            l0 += static_cast<int32_t>((static_cast<int64_t>(l1 - l0) * fraction) >> 16);
            r0 += static_cast<int32_t>((static_cast<int64_t>(r1 - r0) * fraction) >> 16);
        }
        acc[2 * i] += l0 * gainLeft;
        acc[2 * i + 1] += r0 * gainRight;
        position += step;
        if (position >= end) {
            if (b->looping) {
                // The modulo keeps the overshoot, so the loop stays in time, and copes with a step
                // longer than the whole buffer: with 3 frames and a step of 2, position 2 goes to
                // 4 and wraps to 1.
                position %= end;
            } else {
                // A finished buffer rewinds, so the next play starts at the beginning; the rest of
                // this block gets nothing from it.
                b->playing = false;
                position = 0;
                break;
            }
        }
    }
    b->position = position;
}

// Picks the instantiation once per block. CreateAudioBuffer admits only 8, 16, 24 and 32 bits, so
// the default case is 32.
void MixBuffer(AudioBuffer* b, int64_t* acc, uint32_t frames) {
    const bool stereo = b->format.channels > 1;
    switch (b->format.bitsPerSample) {
    case 8: return stereo ? MixBufferAs<8, true>(b, acc, frames) : MixBufferAs<8, false>(b, acc, frames);
    case 16: return stereo ? MixBufferAs<16, true>(b, acc, frames) : MixBufferAs<16, false>(b, acc, frames);
    case 24: return stereo ? MixBufferAs<24, true>(b, acc, frames) : MixBufferAs<24, false>(b, acc, frames);
    default: return stereo ? MixBufferAs<32, true>(b, acc, frames) : MixBufferAs<32, false>(b, acc, frames);
    }
}

// Adds a stream's next frames; what it cannot give yet is silence.
void MixStream(AudioStream* st, int64_t* acc, uint32_t frames) {
    // The scratch block only grows, so equal-sized mixes allocate once.
    if (streamBlock.size() < static_cast<size_t>(frames) * 2) streamBlock.resize(static_cast<size_t>(frames) * 2);
    int16_t* block = streamBlock.data();
    // The count is capped at what was asked for, so a pull reporting too many frames can't make
    // the loop read past the block.
    const uint32_t got = std::min(st->pull(st->user, block, frames), frames);
    const int64_t gain = st->gain;
    for (uint32_t i = 0; i < got * 2; ++i) acc[i] += block[i] * gain;
}

}  // namespace

// Returns null without a pull function, without a running backend or when memory runs out. Once
// listed, the stream is pulled by every mix until it is released; there is no stopped state.
AudioStream* CreateAudioStream(AudioStreamPull pull, AudioStreamPrepare prepare, void* user, int32_t hundredthsDb) {
    if (!pull) return nullptr;
    PumpAudioOutput();  // the stream starts at the clock's now, not at the last pump
    std::lock_guard<std::mutex> hold(audioLock);
    if (!audioDriver) return nullptr;
    auto* st = new (std::nothrow) AudioStream;
    if (!st) return nullptr;
    st->pull = pull;
    st->prepare = prepare;
    st->user = user;
    st->volume = std::clamp(hundredthsDb, AUDIO_VOLUME_MIN, AUDIO_VOLUME_MAX);
    st->gain = AudioGainFromHundredthsDb(st->volume);
    audioStreams.push_back(st);
    return st;
}

void ReleaseAudioStream(AudioStream* stream) {
    if (!stream) return;
    PumpAudioOutput();
    std::unique_lock<std::mutex> hold(audioLock);
    auto it = std::find(audioStreams.begin(), audioStreams.end(), stream);
    if (it == audioStreams.end()) return;
    audioStreams.erase(it);
    // A prepare that started before the erase may still run on another thread; the stream's
    // owner frees what it reads once this returns.
    prepared.wait(hold, [&] { return preparing != stream; });
    delete stream;
}

// Called before a mix with the frame count it will ask for. It walks a copy of the list because
// audioStreams may change whenever the lock is let go, and checks each entry again before using
// it.
void PrepareAudioStreams(uint32_t frames) {
    std::unique_lock<std::mutex> hold(audioLock);
    prepareList.assign(audioStreams.begin(), audioStreams.end());
    for (size_t i = 0; i < prepareList.size(); ++i) {
        AudioStream* st = prepareList[i];
        // Released meanwhile: gone (the pointer is only compared).
        if (std::find(audioStreams.begin(), audioStreams.end(), st) == audioStreams.end() || !st->prepare) continue;
        // Set before unlocking, so a release that gets the lock during the callback sees it and
        // waits. The lock must be free here because prepare may block on its producer while other
        // threads still need the audio functions.
        preparing = st;
        hold.unlock();
        st->prepare(st->user, frames);
        hold.lock();
        preparing = nullptr;
        prepared.notify_all();
    }
}

bool AudioStreamSetVolume(AudioStream* stream, int32_t hundredthsDb) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!stream || std::find(audioStreams.begin(), audioStreams.end(), stream) == audioStreams.end()) return false;
    stream->volume = std::clamp(hundredthsDb, AUDIO_VOLUME_MIN, AUDIO_VOLUME_MAX);
    stream->gain = AudioGainFromHundredthsDb(stream->volume);
    return true;
}

// The call_once lets this work even before InitAudioOutput. Values above 0 give unity, so nothing
// is amplified, and the two early returns keep the table index in range.
int32_t AudioGainFromHundredthsDb(int32_t hundredthsDb) {
    std::call_once(gainTableOnce, BuildGainTable);
    if (hundredthsDb >= 0) return AUDIO_GAIN_UNITY;
    if (hundredthsDb <= AUDIO_VOLUME_MIN) return 0;
    return gainTable[-hundredthsDb];
}

// Full-scale samples at unity reach 2^39 in the accumulator, so an int64_t has room for millions
// of buffers, and clamping can wait until the whole sum is known.
void MixAudioOutput(int16_t* out, uint32_t frames) {
    std::lock_guard<std::mutex> hold(audioLock);
    if (mixAccumulator.size() < static_cast<size_t>(frames) * 2) mixAccumulator.resize(static_cast<size_t>(frames) * 2);
    int64_t* acc = mixAccumulator.data();
    std::fill(acc, acc + static_cast<size_t>(frames) * 2, 0);
    for (AudioBuffer* b : audioBuffers)
        if (b->playing) MixBuffer(b, acc, frames);
    for (AudioStream* st : audioStreams) MixStream(st, acc, frames);
    for (size_t i = 0; i < static_cast<size_t>(frames) * 2; ++i) {
        // Half is added before the shift, so 1.5 becomes 2 and -1.5 becomes -1. Two buffers at
        // 30000 sum to 60000 and are clamped to 32767.
        int64_t v = (acc[i] + (1 << 23)) >> 24;
        out[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
    if (captureSink) captureSink->insert(captureSink->end(), out, out + static_cast<size_t>(frames) * 2);
    ++mixCount;
    mixed.notify_all();
}

// Waits for a mix that finishes after this call, telling it by the changed counter, so a spurious
// wakeup doesn't count. False means a timeout or a backend other than SDL; the headless one mixes
// only when something pumps it.
bool WaitForNextAudioMix(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(audioLock);
    if (!audioDriver || audioDriver->backend != AUDIO_BACKEND_SDL) return false;
    const uint64_t seen = mixCount;
    return mixed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return mixCount != seen; });
}

// The sink is borrowed: it must outlive its use, until another sink or null replaces it or
// shutdown clears it. Each mix appends its final stereo samples under audioLock.
void SetAudioCaptureSink(std::vector<int16_t>* sink) {
    std::lock_guard<std::mutex> hold(audioLock);
    captureSink = sink;
}

// When a backend already runs, its kind is returned and headless is ignored. A failed SDL open
// doesn't fall back to the headless driver; the result is AUDIO_BACKEND_NONE and later creations
// return null.
AudioBackend InitAudioOutput(bool headless) {
    {
        std::lock_guard<std::mutex> hold(audioLock);
        if (audioDriver) return audioDriver->backend;
    }
    std::call_once(gainTableOnce, BuildGainTable);
    const AudioDriver* chosen = nullptr;
    if (!headless) chosen = SDL2_AUDIO_DRIVER.Open() ? &SDL2_AUDIO_DRIVER : nullptr;
    else if (HEADLESS_AUDIO_DRIVER.Open()) chosen = &HEADLESS_AUDIO_DRIVER;
    std::lock_guard<std::mutex> hold(audioLock);
    audioDriver = chosen;
    return chosen ? chosen->backend : AUDIO_BACKEND_NONE;
}

// Pumps once more so that sound due up to now is still mixed, then closes the backend before
// freeing anything. Both calls run without audioLock because mixing takes it. Every buffer and
// stream pointer handed out earlier is dead afterwards.
void ShutdownAudioOutput() {
    const AudioDriver* driver;
    {
        std::lock_guard<std::mutex> hold(audioLock);
        driver = audioDriver;
    }
    if (!driver) return;
    driver->Pump();
    driver->Close();
    std::unique_lock<std::mutex> hold(audioLock);
    prepared.wait(hold, [] { return preparing == nullptr; });
    for (AudioBuffer* b : audioBuffers) delete b;
    audioBuffers.clear();
    for (AudioStream* st : audioStreams) delete st;
    audioStreams.clear();
    audioDriver = nullptr;
    captureSink = nullptr;
}

AudioBackend GetAudioBackend() {
    std::lock_guard<std::mutex> hold(audioLock);
    return audioDriver ? audioDriver->backend : AUDIO_BACKEND_NONE;
}

// Copies the driver under the lock but calls Pump after releasing it, since the headless pump
// locks audioLock again to prepare and mix.
void PumpAudioOutput() {
    const AudioDriver* driver;
    {
        std::lock_guard<std::mutex> hold(audioLock);
        driver = audioDriver;
    }
    if (driver) driver->Pump();
}

// Accepts only whole frames and a blockAlign that matches the format, such as 6 for 24-bit stereo.
// No pump is needed, because a new buffer isn't playing and can't change the mix.
AudioBuffer* CreateAudioBuffer(const AudioFormat& format, uint32_t bytes) {
    const int bits = format.bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    if (format.channels < 1 || format.channels > 8) return nullptr;
    if (format.blockAlign != format.channels * bits / 8) return nullptr;
    if (format.samplesPerSecond < AUDIO_FREQUENCY_MIN || format.samplesPerSecond > AUDIO_FREQUENCY_MAX) return nullptr;
    if (bytes < format.blockAlign || bytes > AUDIO_BUFFER_MAX_BYTES || bytes % format.blockAlign) return nullptr;
    std::lock_guard<std::mutex> hold(audioLock);
    if (!audioDriver) return nullptr;
    auto* b = new (std::nothrow) AudioBuffer;
    if (!b) return nullptr;
    try {
        // Silence is 0x80 for unsigned 8-bit samples and 0 for the signed formats. lockCopy gets
        // its full size now, so its address stays fixed while a lock is out.
        b->bytes.assign(bytes, bits == 8 ? 0x80 : 0);
        b->lockCopy.resize(bytes);
    } catch (const std::bad_alloc&) {
        delete b;
        return nullptr;
    }
    b->format = format;
    b->frames = bytes / format.blockAlign;
    b->frequency = format.samplesPerSecond;
    b->step = StepFor(b->frequency);
    UpdateGains(b);
    audioBuffers.push_back(b);
    return b;
}

void ReleaseAudioBuffer(AudioBuffer* buffer) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    auto it = std::find(audioBuffers.begin(), audioBuffers.end(), buffer);
    if (it == audioBuffers.end()) return;
    audioBuffers.erase(it);
    delete buffer;
}

// Starts from the stored position, so a buffer stopped midway resumes there. On one already
// playing, only the looping flag changes.
bool AudioBufferPlay(AudioBuffer* buffer, bool looping) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    buffer->playing = true;
    buffer->looping = looping;
    return true;
}

bool AudioBufferStop(AudioBuffer* buffer) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    buffer->playing = false;
    return true;
}

// The pump matters here: a non-looping buffer ends only inside a mix, so without it a headless
// caller could see a finished sound as still playing.
bool AudioBufferIsPlaying(AudioBuffer* buffer) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    return IsLive(buffer) && buffer->playing;
}

bool AudioBufferSetPosition(AudioBuffer* buffer, uint32_t offset) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    // The byte offset is rounded down to a whole frame: with blockAlign 4, offset 10 selects frame
    // 2. An offset at or past the end is refused and the position stays.
    uint32_t frame = offset / buffer->format.blockAlign;
    if (frame >= buffer->frames) return false;
    buffer->position = static_cast<uint64_t>(frame) << 32;
    return true;
}

bool AudioBufferGetPosition(AudioBuffer* buffer, uint32_t* play, uint32_t* write) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    // Reports whole frames in bytes, dropping the fraction; play and write get the same value, and
    // either may be null.
    uint32_t cursor = static_cast<uint32_t>(buffer->position >> 32) * buffer->format.blockAlign;
    if (play) *play = cursor;
    if (write) *write = cursor;
    return true;
}

// Hands out a copy, so mixing goes on with the old bytes until the unlock. Only one lock per
// buffer may be out at a time.
bool AudioBufferLock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, AudioLock* lock) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer) || buffer->locked || !lock) return false;
    const uint32_t size = static_cast<uint32_t>(buffer->bytes.size());
    if (bytes == 0 || bytes > size) return false;
    offset %= size;
    // The range wraps at the end: in a 100-byte buffer, 50 bytes from offset 80 give 20 from
    // offset 80 and 30 from offset 0, placed back to back in the copy.
    const uint32_t first = std::min(bytes, size - offset);
    uint8_t* copy = buffer->lockCopy.data();
    std::memcpy(copy, buffer->bytes.data() + offset, first);
    std::memcpy(copy + first, buffer->bytes.data(), bytes - first);
    lock->part1 = copy;
    lock->size1 = first;
    lock->part2 = bytes > first ? copy + first : nullptr;
    lock->size2 = bytes - first;
    buffer->locked = true;
    buffer->lockOffset = offset;
    return true;
}

bool AudioBufferUnlock(AudioBuffer* buffer, const AudioLock& lock) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer) || !buffer->locked) return false;
    // Cleared before the checks, so a refused unlock also ends the lock, with nothing written
    // back.
    buffer->locked = false;
    const uint32_t size = static_cast<uint32_t>(buffer->bytes.size());
    uint8_t* copy = buffer->lockCopy.data();
    // Only parts handed out by the matching lock go back, and never past the buffer.
    if (lock.part1 != copy || lock.size1 > size - buffer->lockOffset) return false;
    // The second part must start right after the first. A caller may pass a smaller size2 to write
    // back less, or zero to leave the start of the buffer alone.
    if (lock.size2 && (lock.part2 != copy + lock.size1 || lock.size2 > size - lock.size1)) return false;
    std::memcpy(buffer->bytes.data() + buffer->lockOffset, lock.part1, lock.size1);
    if (lock.size2) std::memcpy(buffer->bytes.data(), lock.part2, lock.size2);
    return true;
}

bool AudioBufferSetVolume(AudioBuffer* buffer, int32_t hundredthsDb) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    buffer->volume = std::clamp(hundredthsDb, AUDIO_VOLUME_MIN, AUDIO_VOLUME_MAX);
    UpdateGains(buffer);
    return true;
}

bool AudioBufferSetPan(AudioBuffer* buffer, int32_t pan) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    buffer->pan = std::clamp(pan, AUDIO_PAN_LEFT, AUDIO_PAN_RIGHT);
    UpdateGains(buffer);
    return true;
}

bool AudioBufferSetFrequency(AudioBuffer* buffer, uint32_t hz) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    // Zero restores the format's own rate. The position is kept, so a playing sound changes pitch
    // without jumping.
    buffer->frequency = hz == 0 ? buffer->format.samplesPerSecond : std::clamp(hz, AUDIO_FREQUENCY_MIN, AUDIO_FREQUENCY_MAX);
    buffer->step = StepFor(buffer->frequency);
    return true;
}

// Needs no pump, since mixing never changes these values. It reports them as clamped, not as first
// passed in.
bool AudioBufferGetSettings(AudioBuffer* buffer, int32_t* volume, int32_t* pan, uint32_t* hz) {
    std::lock_guard<std::mutex> hold(audioLock);
    if (!IsLive(buffer)) return false;
    if (volume) *volume = buffer->volume;
    if (pan) *pan = buffer->pan;
    if (hz) *hz = buffer->frequency;
    return true;
}
