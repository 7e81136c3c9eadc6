// The platform audio service: buffers, cursors, locks with wrap, the fixed-point mixer's
// exactness and gains, and the headless backend driven by the clock with its WAV capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/byte_reader.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "tests/test_wait.h"

namespace {

class AudioMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDrivenClock(true, 5000);
        ASSERT_EQ(InitAudioOutput(true), AUDIO_BACKEND_HEADLESS);
    }
    void TearDown() override {
        ShutdownAudioOutput();
        SetDrivenClock(false);
    }

    static AudioBuffer* Make16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
        AudioFormat f{channels, rate, static_cast<uint16_t>(channels * 2), 16};
        AudioBuffer* b = CreateAudioBuffer(f, static_cast<uint32_t>(samples.size() * 2));
        if (!b) return nullptr;
        AudioLock lock;
        if (!AudioBufferLock(b, 0, static_cast<uint32_t>(samples.size() * 2), &lock)) return nullptr;
        std::memcpy(lock.part1, samples.data(), lock.size1);
        AudioBufferUnlock(b, lock);
        return b;
    }
};

TEST_F(AudioMixerTest, UnitySettingsAreBitExact) {
    std::vector<int16_t> s(2 * 1000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    AudioBuffer* b = Make16(2, AUDIO_OUTPUT_RATE, s);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(AudioBufferPlay(b, true));
    std::vector<int16_t> out(2 * 2500);
    MixAudioOutput(out.data(), 2500);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], s[i % s.size()]) << "sample " << i;
}

TEST_F(AudioMixerTest, MonoEightBitPlaysOnBothSides) {
    AudioFormat f{1, AUDIO_OUTPUT_RATE, 1, 8};
    AudioBuffer* b = CreateAudioBuffer(f, 4);
    ASSERT_NE(b, nullptr);
    AudioLock lock;
    ASSERT_TRUE(AudioBufferLock(b, 0, 4, &lock));
    const uint8_t v[4] = {0, 64, 128, 255};
    std::memcpy(lock.part1, v, 4);
    ASSERT_TRUE(AudioBufferUnlock(b, lock));
    AudioBufferPlay(b, true);
    int16_t out[8];
    MixAudioOutput(out, 4);
    const int16_t want[4] = {-32768, -16384, 0, 32512};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[2 * i], want[i]);
        EXPECT_EQ(out[2 * i + 1], want[i]);
    }
}

// A constant signal through a gain: the measured level must match the setting to 0.01 dB.
TEST_F(AudioMixerTest, VolumeAndPanWithinHundredthOfDecibel) {
    struct Case { int32_t volume, pan; double wantLeftDb, wantRightDb; };
    const Case cases[] = {
        {-600, 0, -6.00, -6.00},   {-1204, 0, -12.04, -12.04}, {-2000, 0, -20.00, -20.00},
        {0, -1204, 0.00, -12.04},  {0, 1204, -12.04, 0.00},     {-300, 600, -9.00, -3.00},
        {-4000, 0, -40.00, -40.00},
    };
    std::vector<int16_t> s(2 * 64, 30000);
    AudioBuffer* b = Make16(2, AUDIO_OUTPUT_RATE, s);
    ASSERT_NE(b, nullptr);
    AudioBufferPlay(b, true);
    for (const Case& c : cases) {
        AudioBufferSetVolume(b, c.volume);
        AudioBufferSetPan(b, c.pan);
        std::vector<int16_t> out(2 * 64);
        MixAudioOutput(out.data(), 64);
        double leftDb = 20 * std::log10(out[0] / 30000.0);
        double rightDb = 20 * std::log10(out[1] / 30000.0);
        // The output is rounded to whole samples: allow that step on top of 0.01 dB.
        double slackLeft = 0.01 + 20 * std::log10(1 + 0.5 / out[0]);
        double slackRight = 0.01 + 20 * std::log10(1 + 0.5 / out[1]);
        EXPECT_NEAR(leftDb, c.wantLeftDb, slackLeft) << c.volume << " " << c.pan;
        EXPECT_NEAR(rightDb, c.wantRightDb, slackRight) << c.volume << " " << c.pan;
    }
    AudioBufferSetVolume(b, AUDIO_VOLUME_MIN);
    std::vector<int16_t> out(2 * 64);
    MixAudioOutput(out.data(), 64);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST_F(AudioMixerTest, GainTableMatchesDecibels) {
    EXPECT_EQ(AudioGainFromHundredthsDb(0), AUDIO_GAIN_UNITY);
    EXPECT_EQ(AudioGainFromHundredthsDb(50), AUDIO_GAIN_UNITY);
    EXPECT_EQ(AudioGainFromHundredthsDb(AUDIO_VOLUME_MIN), 0);
    EXPECT_EQ(AudioGainFromHundredthsDb(-20000), 0);
    for (int db = -9999; db < 0; db += 37) {
        // Each gain is the nearest Q24 value: within half a unit of the exact one.
        double want = std::pow(10.0, db / 2000.0) * AUDIO_GAIN_UNITY;
        EXPECT_NEAR(AudioGainFromHundredthsDb(db), want, 0.5) << db;
    }
}

TEST_F(AudioMixerTest, FrequencySetsTheCursorRate) {
    std::vector<int16_t> s(2 * 44100);
    AudioBuffer* b = Make16(2, 22050, s);
    ASSERT_NE(b, nullptr);
    AudioBufferPlay(b, true);
    std::vector<int16_t> out(2 * 4410);
    MixAudioOutput(out.data(), 4410);
    uint32_t play = 0, write = 0;
    ASSERT_TRUE(AudioBufferGetPosition(b, &play, &write));
    EXPECT_EQ(play, 2205u * 4);
    EXPECT_EQ(write, play);
    ASSERT_TRUE(AudioBufferSetFrequency(b, 88200));
    MixAudioOutput(out.data(), 4410);
    AudioBufferGetPosition(b, &play, nullptr);
    EXPECT_EQ(play, (2205u + 8820u) * 4);
    uint32_t hz = 0;
    AudioBufferSetFrequency(b, 1);
    AudioBufferGetSettings(b, nullptr, nullptr, &hz);
    EXPECT_EQ(hz, AUDIO_FREQUENCY_MIN);
    AudioBufferSetFrequency(b, 0);
    AudioBufferGetSettings(b, nullptr, nullptr, &hz);
    EXPECT_EQ(hz, 22050u);
}

TEST_F(AudioMixerTest, HalfRateInterpolatesBetweenFrames) {
    std::vector<int16_t> s = {0, 0, 1000, -1000, 2000, -2000, 3000, -3000};
    AudioBuffer* b = Make16(2, AUDIO_OUTPUT_RATE / 2, s);
    AudioBufferPlay(b, false);
    int16_t out[16];
    MixAudioOutput(out, 8);
    const int16_t want[8] = {0, 500, 1000, 1500, 2000, 2500, 3000, 1500};  // last: towards silence
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], want[i]) << i;
    EXPECT_FALSE(AudioBufferIsPlaying(b));
}

TEST_F(AudioMixerTest, LockWrapsAroundTheEnd) {
    AudioFormat f{1, AUDIO_OUTPUT_RATE, 2, 16};
    AudioBuffer* b = CreateAudioBuffer(f, 16);
    ASSERT_NE(b, nullptr);
    AudioLock lock;
    ASSERT_TRUE(AudioBufferLock(b, 12, 8, &lock));
    EXPECT_EQ(lock.size1, 4u);
    EXPECT_EQ(lock.size2, 4u);
    ASSERT_NE(lock.part2, nullptr);
    std::memset(lock.part1, 0x11, 4);
    std::memset(lock.part2, 0x22, 4);
    EXPECT_FALSE(AudioBufferLock(b, 0, 2, &lock)) << "a second lock before the unlock";
    ASSERT_TRUE(AudioBufferUnlock(b, lock));
    AudioLock all;
    ASSERT_TRUE(AudioBufferLock(b, 0, 16, &all));
    EXPECT_EQ(all.size1, 16u);
    EXPECT_EQ(all.part1[0], 0x22);
    EXPECT_EQ(all.part1[3], 0x22);
    EXPECT_EQ(all.part1[4], 0);
    EXPECT_EQ(all.part1[12], 0x11);
    EXPECT_EQ(all.part1[15], 0x11);
    AudioBufferUnlock(b, all);
    EXPECT_FALSE(AudioBufferLock(b, 0, 17, &all));
}

TEST_F(AudioMixerTest, RefusesBadFormatsAndSizes) {
    EXPECT_EQ(CreateAudioBuffer(AudioFormat{2, 44100, 4, 12}, 400), nullptr);
    EXPECT_EQ(CreateAudioBuffer(AudioFormat{0, 44100, 0, 16}, 400), nullptr);
    EXPECT_EQ(CreateAudioBuffer(AudioFormat{2, 44100, 3, 16}, 400), nullptr);
    EXPECT_EQ(CreateAudioBuffer(AudioFormat{2, 44100, 4, 16}, 402), nullptr);
    EXPECT_EQ(CreateAudioBuffer(AudioFormat{2, 50, 4, 16}, 400), nullptr);
    EXPECT_EQ(CreateAudioBuffer(AudioFormat{2, 44100, 4, 16}, 0), nullptr);
    AudioBuffer* b = CreateAudioBuffer(AudioFormat{6, 48000, 18, 24}, 18 * 10);
    EXPECT_NE(b, nullptr);
    ReleaseAudioBuffer(b);
    EXPECT_FALSE(AudioBufferPlay(b, true)) << "a released buffer is not used";
}

TEST_F(AudioMixerTest, HeadlessMixFollowsTheDrivenClock) {
    std::vector<int16_t> sink;
    SetAudioCaptureSink(&sink);
    AdvanceDrivenClock(100);
    PumpAudioOutput();
    EXPECT_EQ(sink.size(), 4410u * 2);
    AdvanceDrivenClock(1);
    PumpAudioOutput();
    AdvanceDrivenClock(1);
    PumpAudioOutput();
    AdvanceDrivenClock(1);
    PumpAudioOutput();
    // 103 ms of 44.1 frames each, counted from the start so no fraction is lost.
    EXPECT_EQ(sink.size(), 4542u * 2);
    SetAudioCaptureSink(nullptr);
    // Nobody hears the headless mix: nothing waits for it.
    EXPECT_FALSE(WaitForNextAudioMix(5000));
}

// A stream's producer held up by the test: its prepare waits until the test opens the gate, and
// its pull gives the 100 frames it has made, whatever was asked.
struct StreamGate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;
    uint32_t preparedFrames = 0;
    std::atomic<bool>* released = nullptr;
    bool releasedBeforeItLeft = false;
};

void GatePrepare(void* user, uint32_t frames) {
    auto* g = static_cast<StreamGate*>(user);
    std::unique_lock<std::mutex> hold(g->lock);
    g->entered = true;
    g->preparedFrames = frames;
    g->changed.notify_all();
    g->changed.wait(hold, [&] { return g->open; });
    if (g->released) g->releasedBeforeItLeft = g->released->load();
}

uint32_t GatePull(void*, int16_t* out, uint32_t frames) {
    const uint32_t made = std::min<uint32_t>(frames, 100);
    std::fill(out, out + made * 2, int16_t{1000});
    return made;
}

bool WaitUntilEntered(StreamGate& g) {
    std::unique_lock<std::mutex> hold(g.lock);
    return g.changed.wait_for(hold, std::chrono::seconds(30), [&] { return g.entered; });
}

void OpenGate(StreamGate& g) {
    std::lock_guard<std::mutex> hold(g.lock);
    g.open = true;
    g.changed.notify_all();
}

// The headless pump lets a stream wait for its producer before the mix, not during it: every
// other caller of the service goes on meanwhile, the pull never waits, and what the producer
// has not made is silence.
TEST_F(AudioMixerTest, AStreamWaitsForItsProducerOutsideTheServiceLock) {
    std::vector<int16_t> sink;
    SetAudioCaptureSink(&sink);
    StreamGate gate;
    AudioStream* st = CreateAudioStream(GatePull, GatePrepare, &gate, 0);
    ASSERT_NE(st, nullptr);
    AdvanceDrivenClock(10);
    std::thread pump([] { PumpAudioOutput(); });
    if (!WaitUntilEntered(gate)) {
        OpenGate(gate);
        pump.join();
        FAIL() << "the pump did not prepare the stream";
    }
    EXPECT_EQ(gate.preparedFrames, 441u);
    // The pump is held in the stream's prepare; the service's lock is free.
    auto other = std::async(std::launch::async, [] {
        AudioBuffer* b = CreateAudioBuffer(AudioFormat{1, 8000, 1, 8}, 8000);
        return b != nullptr && GetAudioBackend() == AUDIO_BACKEND_HEADLESS;
    });
    const bool went = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    OpenGate(gate);
    pump.join();
    ASSERT_TRUE(went) << "a call of the service waited for the stream's producer";
    EXPECT_TRUE(other.get());
    SetAudioCaptureSink(nullptr);
    ASSERT_EQ(sink.size(), 441u * 2);
    EXPECT_EQ(sink[0], 1000);
    EXPECT_EQ(sink[2 * 99 + 1], 1000);
    EXPECT_EQ(sink[2 * 100], 0) << "the frames the producer had not made are silence";
    EXPECT_EQ(sink[2 * 440 + 1], 0);
    ReleaseAudioStream(st);
}

// A release while the stream's prepare runs returns only once the prepare has ended: its owner
// frees what the prepare reads.
TEST_F(AudioMixerTest, AReleaseWaitsForTheStreamsPrepare) {
    StreamGate gate;
    std::atomic<bool> released{false};
    gate.released = &released;
    AudioStream* st = CreateAudioStream(GatePull, GatePrepare, &gate, 0);
    ASSERT_NE(st, nullptr);
    std::thread preparer([] { PrepareAudioStreams(64); });
    if (!WaitUntilEntered(gate)) {
        OpenGate(gate);
        preparer.join();
        FAIL() << "the stream was not prepared";
    }
    std::thread releaser([&] {
        ReleaseAudioStream(st);
        released = true;
    });
    // Once the stream is off the list the release is under way (a released stream is refused).
    bool erased = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !erased && std::chrono::steady_clock::now() < end;)
        if (!(erased = !AudioStreamSetVolume(st, -100))) std::this_thread::yield();
    EXPECT_TRUE(erased);
    EXPECT_FALSE(released.load()) << "the release returned while the prepare still ran";
    OpenGate(gate);
    preparer.join();
    releaser.join();
    EXPECT_TRUE(released.load());
    EXPECT_FALSE(gate.releasedBeforeItLeft);
}

TEST(AudioCaptureFile, HeadlessRunWritesEverythingMixed) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QUAVEN_TEST_TMP) / "audio_capture";
    fs::create_directories(dir);
    fs::path file = dir / "out.wav";
    setenv("QUAVEN_AUDIO_OUT", file.c_str(), 1);
    SetDrivenClock(true, 0);
    ASSERT_EQ(InitAudioOutput(true), AUDIO_BACKEND_HEADLESS);
    unsetenv("QUAVEN_AUDIO_OUT");
    std::vector<int16_t> s(2 * 100, 1234);
    AudioBuffer* b = CreateAudioBuffer(AudioFormat{2, 44100, 4, 16}, 400);
    AudioLock lock;
    ASSERT_TRUE(AudioBufferLock(b, 0, 400, &lock));
    std::memcpy(lock.part1, s.data(), 400);
    AudioBufferUnlock(b, lock);
    AudioBufferPlay(b, true);
    for (int frame = 0; frame < 30; ++frame) {  // 30 frames of a 50 Hz game: 0.6 s
        AdvanceDrivenClock(20);
        PumpAudioOutput();
    }
    ShutdownAudioOutput();
    SetDrivenClock(false);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 44u + 26460u * 4);
    ByteReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.U32BE(), 0x52494646u);  // RIFF
    EXPECT_EQ(r.U32(), 36u + 26460u * 4);
    r.Seek(22);
    EXPECT_EQ(r.U16(), 2);
    EXPECT_EQ(r.U32(), 44100u);
    r.Seek(34);
    EXPECT_EQ(r.U16(), 16);
    r.Seek(40);
    EXPECT_EQ(r.U32(), 26460u * 4);
    EXPECT_EQ(r.I16(), 1234);
    r.Seek(bytes.size() - 2);
    EXPECT_EQ(r.I16(), 1234);
}

// SDL's dummy driver runs the real SDL backend without a sound card: the device thread pulls
// the mix, so a playing buffer's cursor moves on its own.
TEST(AudioSdlBackend, DeviceCallbackPullsTheMix) {
    SetDrivenClock(false);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioBackend backend = InitAudioOutput(false);
    unsetenv("SDL_AUDIODRIVER");
    if (backend != AUDIO_BACKEND_SDL) ShutdownAudioOutput();
    ASSERT_EQ(backend, AUDIO_BACKEND_SDL) << "SDL's dummy audio driver did not start";
    AudioBuffer* b = CreateAudioBuffer(AudioFormat{2, 44100, 4, 16}, 44100 * 4);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(AudioBufferPlay(b, true));
    uint32_t play = 0;
    EXPECT_TRUE(WaitUntil([&] {
        AudioBufferGetPosition(b, &play, nullptr);
        return play > 0;
    }));
    EXPECT_GT(play, 0u);
    // A change made now is in the device's next mix: the end waits for that mix, not a
    // fixed time (the deadline only guards a stalled device).
    AudioBufferSetVolume(b, -8000);
    EXPECT_TRUE(WaitForNextAudioMix(5000));
    ShutdownAudioOutput();
    EXPECT_EQ(GetAudioBackend(), AUDIO_BACKEND_NONE);
    EXPECT_FALSE(WaitForNextAudioMix(5000)) << "nothing runs: nothing to wait for";
}

// Without a device nothing runs: no buffer can be made, so nothing plays into a mixer that
// nobody hears, and the sound code learns that sound is off.
TEST(AudioSdlBackend, NoDeviceMeansNoOutput) {
    SetDrivenClock(false);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(InitAudioOutput(false), AUDIO_BACKEND_NONE);
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(GetAudioBackend(), AUDIO_BACKEND_NONE);
    EXPECT_EQ(CreateAudioBuffer(AudioFormat{1, 8000, 1, 8}, 8000), nullptr);
    ShutdownAudioOutput();
}

}  // namespace
