// The headless audio backend: no device; the mix advances with the millisecond clock, so the
// amount of sound mixed always matches the time that passed (on a driven clock, exactly the
// time a test advanced). With QUAVEN_AUDIO_OUT set, everything mixed goes into that WAV file
// (16-bit stereo, 44100 Hz) so that a check outside the engine can hear what a game played.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"

namespace {

// The largest span one pump mixes; after a longer stall the rest of the time is dropped, as a
// device would drop it, so that one late call never mixes minutes of sound at once.
constexpr uint64_t HEADLESS_MAX_PUMP_MS = 10000;

std::mutex g_pumpLock;
bool g_open = false;
uint32_t g_lastMs = 0;
uint64_t g_elapsedMs = 0;       // clock time since the backend opened
uint64_t g_mixedFrames = 0;     // frames mixed since the backend opened
std::FILE* g_captureFile = nullptr;
uint64_t g_captureBytes = 0;
std::vector<int16_t> g_pumpBlock;

void WriteWavHeader(std::FILE* f, uint64_t dataBytes) {
    uint32_t data = dataBytes > 0xFFFFFFF0u - 36 ? 0xFFFFFFF0u - 36 : static_cast<uint32_t>(dataBytes);
    uint8_t h[44];
    auto put16 = [&](int at, uint32_t v) { h[at] = uint8_t(v); h[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](int at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, AUDIO_OUTPUT_CHANNELS);
    put32(24, AUDIO_OUTPUT_RATE);
    put32(28, AUDIO_OUTPUT_RATE * AUDIO_OUTPUT_CHANNELS * 2);
    put16(32, AUDIO_OUTPUT_CHANNELS * 2);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, data);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, f);
    std::fseek(f, 0, SEEK_END);
}

bool HeadlessOpen() {
    std::lock_guard<std::mutex> hold(g_pumpLock);
    g_open = true;
    g_lastMs = PlatformTimeMs();
    g_elapsedMs = 0;
    g_mixedFrames = 0;
    g_captureBytes = 0;
    const char* out = std::getenv("QUAVEN_AUDIO_OUT");
    if (out && *out) {
        g_captureFile = std::fopen(out, "wb");
        if (g_captureFile) WriteWavHeader(g_captureFile, 0);
        else std::fprintf(stderr, "quaven: cannot write the audio capture %s\n", out);
    }
    return true;
}

void HeadlessPump() {
    std::lock_guard<std::mutex> hold(g_pumpLock);
    if (!g_open) return;
    uint32_t now = PlatformTimeMs();
    uint64_t passed = static_cast<uint32_t>(now - g_lastMs);
    g_lastMs = now;
    if (passed > HEADLESS_MAX_PUMP_MS) {
        // Drop the stall: keep the mix aligned with the time after it.
        g_elapsedMs += passed - HEADLESS_MAX_PUMP_MS;
        g_mixedFrames = g_elapsedMs * AUDIO_OUTPUT_RATE / 1000;
        passed = HEADLESS_MAX_PUMP_MS;
    }
    g_elapsedMs += passed;
    uint64_t due = g_elapsedMs * AUDIO_OUTPUT_RATE / 1000;
    while (g_mixedFrames < due) {
        uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(due - g_mixedFrames, 4096));
        g_pumpBlock.resize(static_cast<size_t>(frames) * AUDIO_OUTPUT_CHANNELS);
        // A stream that must not underrun here (a paced movie) waits for its producer now,
        // before the mix takes the service's lock.
        PrepareAudioStreams(frames);
        MixAudioOutput(g_pumpBlock.data(), frames);
        g_mixedFrames += frames;
        if (g_captureFile) {
            size_t bytes = g_pumpBlock.size() * sizeof(int16_t);
            // The file is little-endian; so is every machine the engine is built for.
            if (std::fwrite(g_pumpBlock.data(), 1, bytes, g_captureFile) == bytes) g_captureBytes += bytes;
        }
    }
}

void HeadlessClose() {
    std::lock_guard<std::mutex> hold(g_pumpLock);
    g_open = false;
    if (g_captureFile) {
        WriteWavHeader(g_captureFile, g_captureBytes);
        std::fclose(g_captureFile);
        g_captureFile = nullptr;
    }
}

}  // namespace

const AudioDriver g_headlessAudioDriver = {"headless", AUDIO_BACKEND_HEADLESS, HeadlessOpen, HeadlessClose, HeadlessPump};
