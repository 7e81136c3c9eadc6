// oggtone: writes a short melody as Ogg Vorbis (44100 Hz stereo) and a short sound effect as a
// 16-bit PCM WAV (22050 Hz mono), both synthesised, so a game's sound files can be made at
// build time from nothing.
//
//   oggtone [--ogg FILE.ogg] [--wav FILE.wav] [--seconds N]
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_writer.h"
#include "tools/oggtone/ogg_encode.h"

namespace {

constexpr int MELODY_RATE = 44100;
constexpr int EFFECT_RATE = 22050;

// A plucked note: a few harmonics under an exponential decay.
float Note(double hz, double t) {
    double env = std::exp(-3.0 * t) * std::min(1.0, t * 200.0);
    double s = std::sin(2 * M_PI * hz * t) + 0.3 * std::sin(4 * M_PI * hz * t) + 0.1 * std::sin(6 * M_PI * hz * t);
    return static_cast<float>(0.35 * env * s);
}

// Left and right samples of the melody: a C major arpeggio, the right side a fifth below.
std::vector<float> Melody(int seconds) {
    static const double NOTES[] = {261.63, 329.63, 392.00, 523.25, 392.00, 329.63, 293.66, 349.23};
    const int frames = seconds * MELODY_RATE;
    const int noteFrames = MELODY_RATE / 4;
    std::vector<float> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        int n = i / noteFrames;
        double t = (i % noteFrames) / double(MELODY_RATE);
        double hz = NOTES[n % 8];
        s[2 * i] = Note(hz, t);
        s[2 * i + 1] = Note(hz * 2.0 / 3.0, t);
    }
    return s;
}

bool WriteOgg(const char* path, const std::vector<float>& samples) {
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::clamp(samples[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f);
    std::vector<uint8_t> bytes = EncodeOgg(2, MELODY_RATE, pcm);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A short rising blip: the kind of sound a menu cursor makes.
bool WriteWav(const char* path) {
    const int frames = EFFECT_RATE * 3 / 10;
    std::vector<uint8_t> b;
    ByteWriter w(b);
    w.Text("RIFF");
    w.U32(36 + frames * 2);
    w.Text("WAVEfmt ");
    w.U32(16);
    w.U16(1);
    w.U16(1);
    w.U32(EFFECT_RATE);
    w.U32(EFFECT_RATE * 2);
    w.U16(2);
    w.U16(16);
    w.Text("data");
    w.U32(frames * 2);
    double phase = 0;
    for (int i = 0; i < frames; ++i) {
        double t = i / double(EFFECT_RATE);
        phase += 2 * M_PI * (600 + 2400 * t) / EFFECT_RATE;
        double env = std::exp(-10 * t) * std::min(1.0, t * 500);
        w.U16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(20000 * env * std::sin(phase)))));
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* ogg = nullptr;
    const char* wav = nullptr;
    int seconds = 4;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--ogg") && i + 1 < argc) ogg = argv[++i];
        else if (!std::strcmp(argv[i], "--wav") && i + 1 < argc) wav = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: oggtone [--ogg FILE.ogg] [--wav FILE.wav] [--seconds N]\n");
            return 2;
        }
    }
    if ((!ogg && !wav) || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "usage: oggtone [--ogg FILE.ogg] [--wav FILE.wav] [--seconds N (1..600)]\n");
        return 2;
    }
    if (ogg && !WriteOgg(ogg, Melody(seconds))) {
        std::fprintf(stderr, "oggtone: cannot write %s\n", ogg);
        return 1;
    }
    if (wav && !WriteWav(wav)) {
        std::fprintf(stderr, "oggtone: cannot write %s\n", wav);
        return 1;
    }
    return 0;
}
