// Fuzz target for the sound loaders: the bytes are taken as a WAV and as an Ogg Vorbis file;
// whatever decodes is opened on a channel and streamed for a few halves with loops and seeks,
// as playback would (no audio output is started, so only decoding and copying run).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/sound.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/test_sound_fixtures.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    using namespace soundtest;
    FuzzSeeds seeds = {MakePcmWav(2, 22050, 16, 300), MakePcmWav(1, 8000, 8, 200)};
    const std::vector<int16_t> tone = Tone(2, 22050, 2000, 440);
    for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_IMA_ADPCM, SF_FORMAT_ULAW}) {
        FuzzSeed wav = EncodeWav(subtype, 2, 22050, tone);
        if (!wav.empty()) seeds.push_back(wav);
    }
#ifdef QUAVEN_HAVE_VORBISENC
    seeds.push_back(EncodeOgg(2, 22050, tone));
    seeds.push_back(EncodeOgg(1, 11025, Tone(1, 11025, 500, 880)));
#endif
    for (FuzzSeed& s : seeds) s.push_back(0x35);  // the knobs byte: loops, a seek, a loop start
    PlantFuzzSeeds(argc, argv, seeds);
    return 0;
}

namespace {

void Stream(std::unique_ptr<SoundSource> source, uint8_t format, uint8_t knobs) {
    SoundChannel ch;
    ch.source = std::move(source);
    ch.format = format;
    if (OpenSoundChannel(&ch, false) != 0) return;
    ch.loopsLeft = knobs & 3;
    ch.loopStartMs = static_cast<int32_t>(ch.lengthMs * (knobs >> 4) / 16);
    SeekChannelMs(&ch, (knobs & 8) ? -120 : ch.lengthMs / 3);
    for (int half = 0; half < 6; ++half) {
        ch.writeOffset = (half & 1) ? ch.bufferBytes / 2 : 0;
        if (RefillChannelHalf(&ch) != 0) break;
    }
    ReleaseSoundChannel(&ch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_sound.soundMode.store(1);
        g_sound.soundOutputOn = false;
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    const uint8_t knobs = size ? data[size - 1] : 0;
    for (uint8_t format : {uint8_t(SOUND_FORMAT_WAV), uint8_t(SOUND_FORMAT_OGG)}) {
        std::unique_ptr<SoundSource> src;
        std::vector<uint8_t> image(data, data + size);
        if (ParseSoundImage(std::move(image), format, &src) == 0) Stream(std::move(src), format, knobs);
    }
    return 0;
}
