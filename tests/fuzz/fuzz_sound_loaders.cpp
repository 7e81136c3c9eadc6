// Fuzz target for the sound loaders: the bytes are taken as a WAV and as an Ogg Vorbis file;
// whatever decodes is opened on a channel and streamed for a few halves with loops and seeks,
// as playback would (no audio output is started, so only decoding and copying run).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/sound.h"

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
        g_soundMode.store(1);
        g_soundOutputOn = false;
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
