// The platform's sound decoder service on its own: Ogg Vorbis streams over an image in memory
// (what they hold, seeks, reading to the end) and WAV encodings other than PCM read out as
// 16-bit frames, with bytes that are no sound, or are cut short, refused or read as far as
// they go.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sound_decoder.h"
#include "tests/test_sound_fixtures.h"

namespace {

using soundtest::EncodeWav;
using soundtest::Tone;

// Every byte a stream gives from where it is to its end, in reads of at most chunk bytes.
std::vector<uint8_t> ReadToEnd(PlatformOggStream* stream, int32_t chunk) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (;;) {
        long n = PlatformReadOgg(stream, buffer.data(), chunk);
        EXPECT_GE(n, 0);
        if (n <= 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    return all;
}

#ifdef QUAVEN_HAVE_VORBISENC
using soundtest::EncodeOgg;

TEST(PlatformSoundDecoder, OggStreamDescribesSeeksAndReadsToTheEnd) {
    ASSERT_TRUE(PlatformOggDecoderReady()) << PlatformOggDecoderError();
    const std::vector<uint8_t> ogg = EncodeOgg(2, 22050, Tone(2, 22050, 22050, 440));
    ASSERT_FALSE(ogg.empty());
    PlatformOggStream* stream = PlatformOpenOggStream(ogg.data(), ogg.size());
    ASSERT_NE(stream, nullptr);
    PlatformOggInfo info;
    PlatformDescribeOggStream(stream, &info);
    EXPECT_TRUE(info.seekable);
    EXPECT_EQ(info.streams, 1);
    EXPECT_TRUE(info.hasFormat);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 22050);
    EXPECT_NEAR(info.seconds, 1.0, 1e-3);
    EXPECT_EQ(PlatformOggFrameAt(stream), 0);
    // The whole second, as 16-bit stereo frames.
    EXPECT_EQ(ReadToEnd(stream, 4096).size(), size_t(22050) * 4);
    // A frame seek lands on the frame, and the rest of the stream follows it.
    ASSERT_EQ(PlatformSeekOggFrame(stream, 11025), 0);
    EXPECT_EQ(PlatformOggFrameAt(stream), 11025);
    EXPECT_EQ(ReadToEnd(stream, 1000).size(), size_t(11025) * 4);
    // A time seek too.
    ASSERT_EQ(PlatformSeekOggTime(stream, 0.5), 0);
    EXPECT_EQ(PlatformOggFrameAt(stream), 11025);
    PlatformCloseOggStream(stream);
}

TEST(PlatformSoundDecoder, OggOpenRefusesWhatIsNoStream) {
    ASSERT_TRUE(PlatformOggDecoderReady()) << PlatformOggDecoderError();
    const std::vector<uint8_t> ogg = EncodeOgg(1, 22050, Tone(1, 22050, 2205, 440));
    ASSERT_GT(ogg.size(), 64u);
    std::vector<uint8_t> noise(4096);
    std::srand(7);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(std::rand());
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"nothing", {}},
        {"noise", noise},
        {"the first page cut short", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 40)},
        {"a WAV file", EncodeWav(SF_FORMAT_PCM_16, 1, 22050, Tone(1, 22050, 2205, 440))},
    };
    for (const auto& c : cases) {
        PlatformOggStream* stream = PlatformOpenOggStream(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(stream, nullptr) << c.what;
        PlatformCloseOggStream(stream);
    }
}
#else
TEST(PlatformSoundDecoder, OggStreamDescribesSeeksAndReadsToTheEnd) {
    FAIL() << "the Ogg Vorbis encoder (libvorbisenc) that writes the fixtures is missing";
}
#endif

TEST(PlatformSoundDecoder, WavReaderReadsAnEncodingAsFarAsTheImageGoes) {
    ASSERT_TRUE(PlatformWavConverterReady()) << PlatformWavConverterError();
    const std::vector<int16_t> tone = Tone(1, 8000, 8000, 300);
    const std::vector<uint8_t> alaw = EncodeWav(SF_FORMAT_ALAW, 1, 8000, tone);
    ASSERT_FALSE(alaw.empty());

    int32_t channels = 0, rate = 0;
    PlatformWavReader* reader = PlatformOpenWavReader(alaw.data(), alaw.size(), &channels, &rate);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 8000);
    std::vector<int16_t> pcm(10000);
    EXPECT_EQ(PlatformReadWavFrames(reader, pcm.data(), 10000), 8000);
    // A-law keeps the tone within its step size.
    int worst = 0;
    for (size_t i = 0; i < tone.size(); ++i) worst = std::max(worst, std::abs(tone[i] - pcm[i]));
    EXPECT_LT(worst, 1100);
    std::vector<int16_t> after(100);
    EXPECT_EQ(PlatformReadWavFrames(reader, after.data(), 100), 0);
    EXPECT_FALSE(PlatformWavReaderFailed(reader));
    PlatformCloseWavReader(reader);

    // Cut in the middle of its data: the frames that are there, and no more.
    const std::vector<uint8_t> cut(alaw.begin(), alaw.end() - 3000);
    reader = PlatformOpenWavReader(cut.data(), cut.size(), &channels, &rate);
    ASSERT_NE(reader, nullptr);
    const int64_t got = PlatformReadWavFrames(reader, pcm.data(), 10000);
    EXPECT_GT(got, 0);
    EXPECT_LE(got, 5000);
    PlatformCloseWavReader(reader);

    // Bytes that are no sound file.
    const std::string text = "RIFF but not really a sound at all";
    EXPECT_EQ(PlatformOpenWavReader(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &channels, &rate),
              nullptr);
}

}  // namespace
