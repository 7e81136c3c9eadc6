// The platform's sound buffers and its fixed-point mixer, shared by every audio backend.
// Owns the list of live buffers, the service lock and the backend choice.
//
// Mixing is integer arithmetic only, so it gives the same bytes everywhere: each buffer's
// position is a 32.32 fixed-point frame index stepping by rate / 44100, samples between frames
// are interpolated linearly with a 16-bit fraction, gains are Q24, and the sum of all buffers
// is rounded once and clamped to 16 bits. At unity gain and the output rate a 16-bit buffer
// comes out bit for bit.
#include "platform/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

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

namespace {

std::mutex g_audioLock;
std::vector<AudioBuffer*> g_audioBuffers;  // creation order: the mix order
const AudioDriver* g_audioDriver = nullptr;
std::vector<int16_t>* g_captureSink = nullptr;
std::vector<int64_t> g_mixAccumulator;

// Gains for every hundredth of a decibel from 0 down to the minimum, built once: the same
// table on every run, so conversions never depend on the floating-point path of the moment.
int32_t g_gainTable[-AUDIO_VOLUME_MIN + 1];
std::once_flag g_gainTableOnce;

void BuildGainTable() {
    for (int i = 0; i <= -AUDIO_VOLUME_MIN; ++i)
        g_gainTable[i] = static_cast<int32_t>(std::lround(AUDIO_GAIN_UNITY * std::pow(10.0, -i / 2000.0)));
    g_gainTable[-AUDIO_VOLUME_MIN] = 0;  // the lowest volume is silence
}

bool IsLive(AudioBuffer* buffer) {
    return buffer && std::find(g_audioBuffers.begin(), g_audioBuffers.end(), buffer) != g_audioBuffers.end();
}

uint64_t StepFor(uint32_t hz) { return (static_cast<uint64_t>(hz) << 32) / AUDIO_OUTPUT_RATE; }

void UpdateGains(AudioBuffer* b) {
    int64_t volume = AudioGainFromHundredthsDb(b->volume);
    int64_t left = b->pan > 0 ? AudioGainFromHundredthsDb(-b->pan) : AUDIO_GAIN_UNITY;
    int64_t right = b->pan < 0 ? AudioGainFromHundredthsDb(b->pan) : AUDIO_GAIN_UNITY;
    b->gainLeft = static_cast<int32_t>((volume * left + (1 << 23)) >> 24);
    b->gainRight = static_cast<int32_t>((volume * right + (1 << 23)) >> 24);
}

// One sample as a 16-bit-scaled value.
inline int32_t ReadSample(const uint8_t* p, int bits) {
    switch (bits) {
    case 8: return (static_cast<int32_t>(p[0]) - 128) << 8;
    case 16: return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 24: return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 16;
    default: return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24)) >> 16;
    }
}

inline void ReadFrame(const AudioBuffer* b, uint32_t frame, int32_t* left, int32_t* right) {
    const uint8_t* p = b->bytes.data() + static_cast<size_t>(frame) * b->format.blockAlign;
    int bits = b->format.bitsPerSample;
    *left = ReadSample(p, bits);
    *right = b->format.channels > 1 ? ReadSample(p + bits / 8, bits) : *left;
}

// Adds one buffer's next frames into the accumulator.
void MixBuffer(AudioBuffer* b, int64_t* acc, uint32_t frames) {
    const uint64_t end = static_cast<uint64_t>(b->frames) << 32;
    for (uint32_t i = 0; i < frames; ++i) {
        uint32_t index = static_cast<uint32_t>(b->position >> 32);
        int32_t fraction = static_cast<int32_t>((b->position >> 16) & 0xFFFF);
        int32_t l0, r0;
        ReadFrame(b, index, &l0, &r0);
        if (fraction) {
            uint32_t next = index + 1;
            int32_t l1 = 0, r1 = 0;
            if (next < b->frames) ReadFrame(b, next, &l1, &r1);
            else if (b->looping) ReadFrame(b, 0, &l1, &r1);
            l0 += static_cast<int32_t>((static_cast<int64_t>(l1 - l0) * fraction) >> 16);
            r0 += static_cast<int32_t>((static_cast<int64_t>(r1 - r0) * fraction) >> 16);
        }
        acc[2 * i] += static_cast<int64_t>(l0) * b->gainLeft;
        acc[2 * i + 1] += static_cast<int64_t>(r0) * b->gainRight;
        b->position += b->step;
        if (b->position >= end) {
            if (b->looping) {
                b->position %= end;
            } else {
                b->playing = false;
                b->position = 0;
                return;
            }
        }
    }
}

}  // namespace

int32_t AudioGainFromHundredthsDb(int32_t hundredthsDb) {
    std::call_once(g_gainTableOnce, BuildGainTable);
    if (hundredthsDb >= 0) return AUDIO_GAIN_UNITY;
    if (hundredthsDb <= AUDIO_VOLUME_MIN) return 0;
    return g_gainTable[-hundredthsDb];
}

void MixAudioOutput(int16_t* out, uint32_t frames) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (g_mixAccumulator.size() < static_cast<size_t>(frames) * 2) g_mixAccumulator.resize(static_cast<size_t>(frames) * 2);
    int64_t* acc = g_mixAccumulator.data();
    std::fill(acc, acc + static_cast<size_t>(frames) * 2, 0);
    for (AudioBuffer* b : g_audioBuffers)
        if (b->playing) MixBuffer(b, acc, frames);
    for (size_t i = 0; i < static_cast<size_t>(frames) * 2; ++i) {
        int64_t v = (acc[i] + (1 << 23)) >> 24;
        out[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
    if (g_captureSink) g_captureSink->insert(g_captureSink->end(), out, out + static_cast<size_t>(frames) * 2);
}

void SetAudioCaptureSink(std::vector<int16_t>* sink) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    g_captureSink = sink;
}

AudioBackend InitAudioOutput(bool headless) {
    {
        std::lock_guard<std::mutex> hold(g_audioLock);
        if (g_audioDriver) return g_audioDriver->backend;
    }
    std::call_once(g_gainTableOnce, BuildGainTable);
    const AudioDriver* chosen = nullptr;
    if (!headless && g_sdlAudioDriver.Open()) chosen = &g_sdlAudioDriver;
    else if (g_headlessAudioDriver.Open()) chosen = &g_headlessAudioDriver;
    std::lock_guard<std::mutex> hold(g_audioLock);
    g_audioDriver = chosen;
    return chosen ? chosen->backend : AUDIO_BACKEND_NONE;
}

void ShutdownAudioOutput() {
    const AudioDriver* driver;
    {
        std::lock_guard<std::mutex> hold(g_audioLock);
        driver = g_audioDriver;
    }
    if (!driver) return;
    driver->Pump();
    driver->Close();
    std::lock_guard<std::mutex> hold(g_audioLock);
    for (AudioBuffer* b : g_audioBuffers) delete b;
    g_audioBuffers.clear();
    g_audioDriver = nullptr;
    g_captureSink = nullptr;
}

AudioBackend GetAudioBackend() {
    std::lock_guard<std::mutex> hold(g_audioLock);
    return g_audioDriver ? g_audioDriver->backend : AUDIO_BACKEND_NONE;
}

void PumpAudioOutput() {
    const AudioDriver* driver;
    {
        std::lock_guard<std::mutex> hold(g_audioLock);
        driver = g_audioDriver;
    }
    if (driver) driver->Pump();
}

AudioBuffer* CreateAudioBuffer(const AudioFormat& format, uint32_t bytes) {
    const int bits = format.bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    if (format.channels < 1 || format.channels > 8) return nullptr;
    if (format.blockAlign != format.channels * bits / 8) return nullptr;
    if (format.samplesPerSecond < AUDIO_FREQUENCY_MIN || format.samplesPerSecond > AUDIO_FREQUENCY_MAX) return nullptr;
    if (bytes < format.blockAlign || bytes > AUDIO_BUFFER_MAX_BYTES || bytes % format.blockAlign) return nullptr;
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!g_audioDriver) return nullptr;
    auto* b = new (std::nothrow) AudioBuffer;
    if (!b) return nullptr;
    try {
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
    g_audioBuffers.push_back(b);
    return b;
}

void ReleaseAudioBuffer(AudioBuffer* buffer) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    auto it = std::find(g_audioBuffers.begin(), g_audioBuffers.end(), buffer);
    if (it == g_audioBuffers.end()) return;
    g_audioBuffers.erase(it);
    delete buffer;
}

bool AudioBufferPlay(AudioBuffer* buffer, bool looping) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    buffer->playing = true;
    buffer->looping = looping;
    return true;
}

bool AudioBufferStop(AudioBuffer* buffer) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    buffer->playing = false;
    return true;
}

bool AudioBufferIsPlaying(AudioBuffer* buffer) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(g_audioLock);
    return IsLive(buffer) && buffer->playing;
}

bool AudioBufferSetPosition(AudioBuffer* buffer, uint32_t offset) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    uint32_t frame = offset / buffer->format.blockAlign;
    if (frame >= buffer->frames) return false;
    buffer->position = static_cast<uint64_t>(frame) << 32;
    return true;
}

bool AudioBufferGetPosition(AudioBuffer* buffer, uint32_t* play, uint32_t* write) {
    PumpAudioOutput();
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    uint32_t cursor = static_cast<uint32_t>(buffer->position >> 32) * buffer->format.blockAlign;
    if (play) *play = cursor;
    if (write) *write = cursor;
    return true;
}

bool AudioBufferLock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, AudioLock* lock) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer) || buffer->locked || !lock) return false;
    const uint32_t size = static_cast<uint32_t>(buffer->bytes.size());
    if (bytes == 0 || bytes > size) return false;
    offset %= size;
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
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer) || !buffer->locked) return false;
    buffer->locked = false;
    const uint32_t size = static_cast<uint32_t>(buffer->bytes.size());
    uint8_t* copy = buffer->lockCopy.data();
    // Only parts handed out by the matching lock go back, and never past the buffer.
    if (lock.part1 != copy || lock.size1 > size - buffer->lockOffset) return false;
    if (lock.size2 && (lock.part2 != copy + lock.size1 || lock.size2 > size - lock.size1)) return false;
    std::memcpy(buffer->bytes.data() + buffer->lockOffset, lock.part1, lock.size1);
    if (lock.size2) std::memcpy(buffer->bytes.data(), lock.part2, lock.size2);
    return true;
}

bool AudioBufferSetVolume(AudioBuffer* buffer, int32_t hundredthsDb) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    buffer->volume = std::clamp(hundredthsDb, AUDIO_VOLUME_MIN, AUDIO_VOLUME_MAX);
    UpdateGains(buffer);
    return true;
}

bool AudioBufferSetPan(AudioBuffer* buffer, int32_t pan) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    buffer->pan = std::clamp(pan, AUDIO_PAN_LEFT, AUDIO_PAN_RIGHT);
    UpdateGains(buffer);
    return true;
}

bool AudioBufferSetFrequency(AudioBuffer* buffer, uint32_t hz) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    buffer->frequency = hz == 0 ? buffer->format.samplesPerSecond : std::clamp(hz, AUDIO_FREQUENCY_MIN, AUDIO_FREQUENCY_MAX);
    buffer->step = StepFor(buffer->frequency);
    return true;
}

bool AudioBufferGetSettings(AudioBuffer* buffer, int32_t* volume, int32_t* pan, uint32_t* hz) {
    std::lock_guard<std::mutex> hold(g_audioLock);
    if (!IsLive(buffer)) return false;
    if (volume) *volume = buffer->volume;
    if (pan) *pan = buffer->pan;
    if (hz) *hz = buffer->frequency;
    return true;
}
