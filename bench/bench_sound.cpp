// Sound benchmarks, each beside a reference measured in the same run:
//   - mixing one second of output with 1, 8 and 32 playing buffers, against a memcpy of the
//     same source bytes (ratio "vs_memcpy");
//   - one half-buffer refill of an Ogg Vorbis channel (open, seek, decode half a second,
//     close), against a memcpy of the half (ratio "vs_memcpy") and against the PCM refill of
//     the same half (ratio "vs_pcm").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef QUAVEN_HAVE_VORBISENC
#include <vorbis/vorbisenc.h>
#endif

#include "base/byte_reader.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "sound/sound.h"
#ifdef QUAVEN_HAVE_VORBISENC
#include "tools/oggtone/ogg_encode.h"
#endif

namespace {

// Seconds per call of fn, the best of a few rounds (the reference must be as steady as the
// measured code, so it is taken the same way).
template <class Fn>
double SecondsPerCall(Fn fn, int calls) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
        best = std::min(best, s);
    }
    return best;
}

std::vector<int16_t> ToneSamples(int channels, int rate, int frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (220 + 110 * c) * i / rate));
    return s;
}

void BM_MixOneSecond(benchmark::State& state) {
    const int buffers = static_cast<int>(state.range(0));
    SetDrivenClock(true, 0);
    InitAudioOutput(true);
    const uint32_t bytes = 44100 * 4;
    std::vector<int16_t> tone = ToneSamples(2, 44100, 44100);
    std::vector<AudioBuffer*> live;
    for (int i = 0; i < buffers; ++i) {
        // A mix of rates, volumes and pans, as a game plays them.
        const uint32_t rate = (i % 3 == 0) ? 44100 : (i % 3 == 1) ? 22050 : 48000;
        AudioBuffer* b = CreateAudioBuffer(AudioFormat{2, rate, 4, 16}, bytes);
        AudioLock lock;
        AudioBufferLock(b, 0, bytes, &lock);
        std::memcpy(lock.part1, tone.data(), bytes);
        AudioBufferUnlock(b, lock);
        AudioBufferSetVolume(b, -(i * 97) % 3000);
        AudioBufferSetPan(b, (i * 613) % 4000 - 2000);
        AudioBufferPlay(b, true);
        live.push_back(b);
    }
    std::vector<int16_t> out(44100 * 2);
    for (auto _ : state) {
        MixAudioOutput(out.data(), 44100);
        benchmark::DoNotOptimize(out.data());
    }
    const double mix = SecondsPerCall([&] { MixAudioOutput(out.data(), 44100); }, 5);
    std::vector<uint8_t> src(static_cast<size_t>(bytes) * buffers, 1), dst(src.size());
    const double copy = SecondsPerCall([&] {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }, 20);
    state.counters["vs_memcpy"] = mix / copy;
    state.counters["realtime_x"] = 1.0 / mix;
    for (AudioBuffer* b : live) ReleaseAudioBuffer(b);
    ShutdownAudioOutput();
    SetDrivenClock(false);
}
BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

#ifdef QUAVEN_HAVE_VORBISENC
std::vector<uint8_t> EncodeOgg(const std::vector<int16_t>& samples, int rate) {
    return ::EncodeOgg(2, rate, samples, 7);
}

std::vector<uint8_t> PcmWav(const std::vector<int16_t>& samples, int rate) {
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> w(44 + data);
    std::memcpy(w.data(), "RIFF", 4);
    PutU32LE(w.data() + 4, 36 + data);
    std::memcpy(w.data() + 8, "WAVEfmt ", 8);
    PutU32LE(w.data() + 16, 16);
    PutU16LE(w.data() + 20, 1);
    PutU16LE(w.data() + 22, 2);
    PutU32LE(w.data() + 24, rate);
    PutU32LE(w.data() + 28, rate * 4);
    PutU16LE(w.data() + 32, 4);
    PutU16LE(w.data() + 34, 16);
    std::memcpy(w.data() + 36, "data", 4);
    PutU32LE(w.data() + 40, data);
    std::memcpy(w.data() + 44, samples.data(), data);
    return w;
}

// A loaded channel positioned one second in, ready to refill halves (no platform buffer: the
// refill's decode and staging copy are what is measured).
struct BenchChannel {
    SoundChannel ch;
    explicit BenchChannel(std::vector<uint8_t> image, uint8_t format) {
        ParseSoundImage(std::move(image), format, &ch.source);
        ch.format = format;
        OpenSoundChannel(&ch, false);
        SeekChannelMs(&ch, 1000);
    }
    void Refill() {
        int64_t pos = ch.sourcePosition, decoded = ch.decodedBytes;
        RefillChannelHalf(&ch);
        ch.sourcePosition = pos;  // the same half every time
        ch.decodedBytes = decoded;
        ch.carryBytes = 0;
    }
};

void BM_OggHalfRefill(benchmark::State& state) {
    g_sound.soundMode.store(1);
    g_sound.soundOutputOn = false;
    std::vector<int16_t> tone = ToneSamples(2, 44100, 44100 * 4);
    BenchChannel ogg(EncodeOgg(tone, 44100), SOUND_FORMAT_OGG);
    BenchChannel pcm(PcmWav(tone, 44100), SOUND_FORMAT_WAV);
    for (auto _ : state) ogg.Refill();
    const double oggTime = SecondsPerCall([&] { ogg.Refill(); }, 20);
    const double pcmTime = SecondsPerCall([&] { pcm.Refill(); }, 200);
    std::vector<uint8_t> src(88200, 3), dst(88200);
    const double copy = SecondsPerCall([&] {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }, 2000);
    state.counters["vs_memcpy"] = oggTime / copy;
    state.counters["vs_pcm"] = oggTime / pcmTime;
    state.counters["half_ms"] = oggTime * 1000;
}
BENCHMARK(BM_OggHalfRefill)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
