// Fixtures shared by the sound tests: in-memory WAV writers (plain PCM by hand, every other
// encoding through libsndfile's writer), an Ogg Vorbis encoder, and a harness that runs the
// sound tree on the headless audio output with a driven clock, one service pass at a time.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <vector>


#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "sound/sound.h"
#ifdef QUAVEN_HAVE_VORBISENC
#include "tools/oggtone/ogg_encode.h"
#endif

namespace soundtest {

// A 16-bit PCM WAV whose frame i holds left = TagSample(i), right = -TagSample(i): every
// frame is told apart by its value, so a captured mix shows which frame played.
inline int16_t TagSample(uint32_t i) { return static_cast<int16_t>(1 + i % 30000); }

inline std::vector<uint8_t> MakePcmWav(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames,
                                       int16_t (*sample)(uint32_t) = TagSample) {
    const uint16_t align = channels * bits / 8;
    const uint32_t data = frames * align;
    std::vector<uint8_t> w(44 + data);
    std::memcpy(w.data(), "RIFF", 4);
    PutU32LE(w.data() + 4, 36 + data);
    std::memcpy(w.data() + 8, "WAVEfmt ", 8);
    PutU32LE(w.data() + 16, 16);
    PutU16LE(w.data() + 20, 1);
    PutU16LE(w.data() + 22, channels);
    PutU32LE(w.data() + 24, rate);
    PutU32LE(w.data() + 28, rate * align);
    PutU16LE(w.data() + 32, align);
    PutU16LE(w.data() + 34, bits);
    std::memcpy(w.data() + 36, "data", 4);
    PutU32LE(w.data() + 40, data);
    uint8_t* p = w.data() + 44;
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t s = sample(i);
        for (uint16_t c = 0; c < channels; ++c) {
            int16_t v = c == 1 ? static_cast<int16_t>(-s) : s;
            if (bits == 8) *p++ = static_cast<uint8_t>((v >> 8) + 128);
            else { PutU16LE(p, static_cast<uint16_t>(v)); p += 2; }
        }
    }
    return w;
}

// libsndfile writing into memory.
struct SfOut {
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;
};
inline sf_count_t SfOutLength(void* u) { return static_cast<sf_count_t>(static_cast<SfOut*>(u)->bytes.size()); }
inline sf_count_t SfOutSeek(sf_count_t off, int whence, void* u) {
    auto* o = static_cast<SfOut*>(u);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? o->pos : SfOutLength(u);
    o->pos = base + off;
    return o->pos;
}
inline sf_count_t SfOutRead(void* ptr, sf_count_t n, void* u) {
    auto* o = static_cast<SfOut*>(u);
    sf_count_t left = SfOutLength(u) - o->pos;
    if (n > left) n = left;
    if (n <= 0) return 0;
    std::memcpy(ptr, o->bytes.data() + o->pos, static_cast<size_t>(n));
    o->pos += n;
    return n;
}
inline sf_count_t SfOutWrite(const void* ptr, sf_count_t n, void* u) {
    auto* o = static_cast<SfOut*>(u);
    if (o->pos + n > SfOutLength(u)) o->bytes.resize(static_cast<size_t>(o->pos + n));
    std::memcpy(o->bytes.data() + o->pos, ptr, static_cast<size_t>(n));
    o->pos += n;
    return n;
}
inline sf_count_t SfOutTell(void* u) { return static_cast<SfOut*>(u)->pos; }

// A sine tone of amplitude 12000 at hz, written as a WAV of the given libsndfile subtype.
inline std::vector<int16_t> Tone(int channels, int rate, int frames, double hz) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
    return s;
}

inline std::vector<uint8_t> EncodeWav(int subtype, int channels, int rate, const std::vector<int16_t>& samples) {
    SfOut out;
    SF_VIRTUAL_IO io{SfOutLength, SfOutSeek, SfOutRead, SfOutWrite, SfOutTell};
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &out);
    if (!sf) return {};
    sf_writef_short(sf, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(sf);
    return out.bytes;
}

#ifdef QUAVEN_HAVE_VORBISENC
using ::EncodeOgg;
#endif

// The sound tree on the headless output with a driven clock. The test plays the sound thread:
// Pass() advances the clock and runs one service pass; everything mixed is captured.
class SoundHarness : public ::testing::Test {
protected:
    std::vector<int16_t> captured;

    void SetUp() override {
        ResetProcessFlags();
        SetDrivenClock(true, 100000);
        ASSERT_EQ(InitAudioOutput(true), AUDIO_BACKEND_HEADLESS);
        SetAudioCaptureSink(&captured);
        g_sound.soundMode.store(1);
        g_sound.soundOutputOn = true;
        g_sound.soundPausedByFocus = 0;
        g_soundCallouts.readPauseInputs = nullptr;
        ASSERT_EQ(CreateSoundTree(), 0);
        InitSoundRing();
    }
    void TearDown() override {
        FreeSoundTree();
        InitSoundRing();
        SetAudioCaptureSink(nullptr);
        ShutdownAudioOutput();
        ResetSoundFlags();
        g_soundCallouts.readPauseInputs = nullptr;
        ResetProcessFlags();
        SetDrivenClock(false);
    }

    SoundNode* S0() { return FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0", 1); }

    SoundNode* Leaf(const char* name, SoundNode* parent = nullptr) {
        return CreateSoundNode(parent ? parent : S0(), name, false, 1);
    }

    // Loads a file image as the command does: decoded outside the lock, attached by the pass.
    void Load(SoundNode* node, std::vector<uint8_t> image, uint8_t format, const char* name = "test.wav") {
        std::unique_ptr<SoundSource> src;
        ASSERT_EQ(ParseSoundImage(std::move(image), format, &src), 0);
        src->name = name;
        SoundChannelOf(node)->format = format;
        ASSERT_GE(PostSoundRequest(node, SOUND_REQ_LOAD, 0, name, std::move(src)), 0);
        Pass(0);
    }

    void Post(SoundNode* node, uint8_t code, int32_t arg = 0) { ASSERT_GE(PostSoundRequest(node, code, arg), 0); }

    void Pass(uint32_t ms = 10) {
        AdvanceDrivenClock(ms);
        RunSoundServicePass();
        PumpAudioOutput();  // as the frame step does: the mix is always up to the clock
    }
    void Run(uint32_t ms, uint32_t step = 10) {
        for (uint32_t t = 0; t < ms; t += step) Pass(step);
    }
    // Captured frames so far (the left channel).
    size_t Frames() const { return captured.size() / 2; }
    int16_t Left(size_t frame) const { return captured[frame * 2]; }
    int16_t Right(size_t frame) const { return captured[frame * 2 + 1]; }
};

}  // namespace soundtest
