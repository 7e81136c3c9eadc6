// Sound decoding: every WAV encoding (fixtures written with libsndfile in the test), PCM in
// place, undecodable and damaged files, Ogg Vorbis streaming by halves, seeking and loads.
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "files/file_location.h"
#include "tests/test_sound_fixtures.h"

namespace {

using soundtest::EncodeWav;
using soundtest::MakePcmWav;
using soundtest::SoundHarness;
using soundtest::Tone;

// Decoded PCM of a source as 16-bit samples.
std::vector<int16_t> Samples(const SoundSource& s) {
    // The byte count is halved, so an odd last byte is left out, and memcpy works whatever
    // alignment pcmOffset has. The result is meaningful only for 16-bit PCM, and channels stay
    // interleaved.
    std::vector<int16_t> out(s.pcmSize / 2);
    std::memcpy(out.data(), s.image.data() + s.pcmOffset, out.size() * 2);
    return out;
}

// Signal-to-error ratio in dB of a decoded tone against the original.
double SignalToError(const std::vector<int16_t>& want, const std::vector<int16_t>& got, size_t skip) {
    // Only the stretch both vectors share is summed, so padding that a codec adds at the end is
    // not counted. skip is in interleaved samples, not frames. With nothing left to compare, the
    // signal is 0 and the result minus infinity, which fails a finite minimum.
    double signal = 0, error = 0;
    for (size_t i = skip; i < want.size() && i < got.size(); ++i) {
        signal += double(want[i]) * want[i];
        // The first factor becomes a double before the multiplication: a difference can reach
        // 65535, and its square, about 4.29 billion, does not fit a 32-bit int.
        error += double(want[i] - got[i]) * (want[i] - got[i]);
    }
    // An exact match has error 0; counting at least 1 keeps the division finite.
    return 10 * std::log10(signal / std::max(error, 1.0));
}

TEST(SoundDecode, EveryWavEncodingDecodes) {
    struct Case { const char* name; int subtype; int channels, rate; uint8_t kind; double minSnrDb; };
    const Case cases[] = {
        {"PCM 16", SF_FORMAT_PCM_16, 2, 44100, SOUND_DECODE_IN_PLACE, 200},
        {"PCM 8", SF_FORMAT_PCM_U8, 1, 22050, SOUND_DECODE_IN_PLACE, 30},
        {"PCM 24", SF_FORMAT_PCM_24, 2, 48000, SOUND_DECODE_IN_PLACE, 200},
        {"IMA ADPCM", SF_FORMAT_IMA_ADPCM, 2, 22050, SOUND_DECODE_CONVERTED, 20},
        {"MS ADPCM", SF_FORMAT_MS_ADPCM, 1, 22050, SOUND_DECODE_CONVERTED, 20},
        {"A-law", SF_FORMAT_ALAW, 1, 8000, SOUND_DECODE_CONVERTED, 25},
        {"mu-law", SF_FORMAT_ULAW, 2, 11025, SOUND_DECODE_CONVERTED, 25},
        {"GSM 6.10", SF_FORMAT_GSM610, 1, 8000, SOUND_DECODE_CONVERTED, 3},
        {"float", SF_FORMAT_FLOAT, 1, 44100, SOUND_DECODE_CONVERTED, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With as many frames as the rate, each row should last 1000 ms whatever its format. The
        // wider GSM tolerance follows from its padding: 320 samples at 8000 Hz are 40 ms, inside
        // the 45 allowed.
        const int frames = c.rate;  // one second
        std::vector<int16_t> tone = Tone(c.channels, c.rate, frames, 440);
        std::vector<uint8_t> wav = EncodeWav(c.subtype, c.channels, c.rate, tone);
        // An encoder that produced nothing ends the test here, so the parser is not blamed for an
        // empty image.
        ASSERT_FALSE(wav.empty());
        std::unique_ptr<SoundSource> src;
        ASSERT_EQ(ParseSoundImage(wav, SOUND_FORMAT_WAV, &src), 0);
        EXPECT_EQ(src->decodeKind, c.kind);
        EXPECT_EQ(src->format, SOUND_FORMAT_WAV);
        EXPECT_EQ(src->pcm.channels, c.channels);
        EXPECT_EQ(src->pcm.samplesPerSecond, uint32_t(c.rate));
        // Block codecs pad their last block (GSM by up to 320 samples).
        EXPECT_NEAR(double(src->lengthMs), 1000.0, c.subtype == SF_FORMAT_GSM610 ? 45.0 : 30.0);
        // Converted sources must come out as 16-bit PCM whatever the file held, which is what lets
        // Samples read them. Of the sources left in place, only PCM 16 is compared by content,
        // because Samples would misread 8-bit and 24-bit data.
        if (c.kind == SOUND_DECODE_CONVERTED) {
            EXPECT_EQ(src->pcm.bitsPerSample, 16);
            // GSM's encoder delay makes a sample-by-sample comparison meaningless: compare
            // the energy of the tone instead.
            std::vector<int16_t> got = Samples(*src);
            if (c.subtype == SF_FORMAT_GSM610) {
                double e = 0;
                // The root mean square ignores any shift in time. A sine of peak 12000 has 12000 /
                // 1.414, about 8485, so values from about 5485 to 11485 pass.
                for (int16_t v : got) e += double(v) * v;
                double rms = std::sqrt(e / got.size());
                EXPECT_NEAR(rms, 12000 / std::sqrt(2.0), 3000);
            } else {
                // The first 64 interleaved values are left out of the ratio, which is 64 frames in
                // mono and 32 in stereo.
                EXPECT_GT(SignalToError(tone, got, 64), c.minSnrDb);
            }
        } else if (c.subtype == SF_FORMAT_PCM_16) {
            // Data used in place must match the input sample for sample. It starts at 44: 12 bytes
            // of RIFF header, 24 of format chunk and 8 of data chunk header.
            EXPECT_EQ(Samples(*src), tone);
            EXPECT_EQ(src->pcmOffset, 44u);
        }
    }
}

TEST(SoundDecode, UnknownEncodingIsRefusedAndToldOnce) {
    // A tag not told before in this process (the test may run repeatedly).
    static uint16_t tag = 0x1233;
    // The increment comes before the first use, so the first run tries 0x1234 and a repeat in the
    // same process 0x1235. A fixed tag would already have been told on the second run, and the
    // search for the message would fail.
    ++tag;
    char tagText[16];
    std::snprintf(tagText, sizeof tagText, "0x%04X", tag);
    std::vector<uint8_t> wav = MakePcmWav(1, 8000, 16, 800);
    // Offset 20 is the format tag, the first field after the 12-byte RIFF header and the 8-byte
    // chunk header. The rest stays a valid PCM header, so the tag alone causes the refusal.
    PutU16LE(wav.data() + 20, tag);
    std::unique_ptr<SoundSource> src;
    testing::internal::CaptureStderr();
    // Both parses run inside one capture: the second must return the same error although it prints
    // nothing about the tag.
    EXPECT_EQ(ParseSoundImage(wav, SOUND_FORMAT_WAV, &src), SOUND_ERR_CONVERT_FORMAT);
    EXPECT_EQ(ParseSoundImage(wav, SOUND_FORMAT_WAV, &src), SOUND_ERR_CONVERT_FORMAT);
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(src, nullptr);
    size_t first = told.find(tagText);
    ASSERT_NE(first, std::string::npos) << told;
    // The search goes on one character after the first hit, so a second mention of the tag
    // anywhere in the captured text fails the test.
    EXPECT_EQ(told.find(tagText, first + 1), std::string::npos) << told;
}

TEST(SoundDecode, DamagedWavHeadersFailCleanly) {
    std::vector<uint8_t> wav = MakePcmWav(2, 44100, 16, 1000);
    std::unique_ptr<SoundSource> src;
    // Cut anywhere inside the header: a clean refusal.
    const struct { size_t keep; int want; } cuts[] = {
        {0, SOUND_ERR_WAV_RIFF}, {7, SOUND_ERR_WAV_RIFF}, {11, SOUND_ERR_WAV_WAVE}, {12, SOUND_ERR_WAV_FMT},
        {20, SOUND_ERR_WAV_FMT}, {30, SOUND_ERR_WAV_FMT}, {36, SOUND_ERR_WAV_DATA}, {40, SOUND_ERR_WAV_DATA},
    };
    // The error depends on which part the cut reaches. The RIFF tag and size take bytes 0 to 7,
    // the form type 8 to 11, the format chunk 12 to 35 and the data chunk header 36 to 43. Keeping
    // 30 bytes therefore tears the format chunk, while 36 leaves it whole with no data chunk after
    // it.
    for (const auto& c : cuts) {
        std::vector<uint8_t> cut(wav.begin(), wav.begin() + c.keep);
        EXPECT_EQ(ParseSoundImage(cut, SOUND_FORMAT_WAV, &src), c.want) << c.keep;
    }
    std::vector<uint8_t> bad = wav;
    std::memcpy(bad.data() + 8, "AVI ", 4);
    EXPECT_EQ(ParseSoundImage(bad, SOUND_FORMAT_WAV, &src), SOUND_ERR_WAV_WAVE);
    // A chunk size running far past the file, before the data chunk.
    bad = wav;
    // Offset 16 is the size of the format chunk. The format itself is still accepted, and the
    // failure comes from finding no data chunk. The value also tests the arithmetic: in 32 bits,
    // 20 + 0xFFFFFFF0 wraps to 4, which would lead back into the file.
    PutU32LE(bad.data() + 16, 0xFFFFFFF0u);
    EXPECT_EQ(ParseSoundImage(bad, SOUND_FORMAT_WAV, &src), SOUND_ERR_WAV_DATA);
    // A wild sample rate never sizes a buffer.
    bad = wav;
    // Offset 24 is the sample rate, here over 1.1 billion. At 4 bytes a frame, one second would
    // take about 4.59 billion bytes, more than 32 bits can count. Only the sign of the result is
    // checked, so the test does not fix which error is returned.
    PutU32LE(bad.data() + 24, 0x4456AC00u);
    testing::internal::CaptureStderr();
    EXPECT_LT(ParseSoundImage(bad, SOUND_FORMAT_WAV, &src), 0);
    testing::internal::GetCapturedStderr();
    // src began as null and every parse in this test fails, so a failed parse must not leave a
    // source behind.
    EXPECT_EQ(src, nullptr);
}

TEST(SoundDecode, TruncatedWavDataKeepsOnlyWhatIsThere) {
    std::vector<uint8_t> wav = MakePcmWav(2, 44100, 16, 44100);
    // The data chunk header still promises 44100 frames, but only 4410 whole ones and 3 stray
    // bytes remain. The size must come from the bytes present, rounded down to whole frames: 17640
    // bytes, or 100 ms.
    wav.resize(44 + 4410 * 4 + 3);  // a tenth of a second and a torn frame
    std::unique_ptr<SoundSource> src;
    ASSERT_EQ(ParseSoundImage(wav, SOUND_FORMAT_WAV, &src), 0);
    EXPECT_EQ(src->pcmSize, 4410u * 4);
    EXPECT_EQ(src->lengthMs, 100);
    // An odd-sized chunk before the data is padded to an even offset.
    std::vector<uint8_t> pcm = MakePcmWav(1, 8000, 8, 100);
    // The file is split at 36, between the format chunk and the data chunk. The inserted chunk has
    // 8 header bytes, 3 of content and 1 of padding, which moves the samples from 44 to 56. A
    // reader that ignored the padding would look for the next chunk at 47 instead of 48.
    std::vector<uint8_t> padded(pcm.begin(), pcm.begin() + 36);
    const uint8_t extra[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    padded.insert(padded.end(), extra, extra + sizeof extra);
    padded.insert(padded.end(), pcm.begin() + 36, pcm.end());
    PutU32LE(padded.data() + 4, static_cast<uint32_t>(padded.size() - 8));
    ASSERT_EQ(ParseSoundImage(padded, SOUND_FORMAT_WAV, &src), 0);
    EXPECT_EQ(src->pcmOffset, 56u);
    EXPECT_EQ(src->pcmSize, 100u);
    EXPECT_EQ(src->decodeKind, SOUND_DECODE_IN_PLACE);
}

TEST(SoundDecode, SilenceImageIsHalfASecondOfEightBitMono) {
    std::vector<uint8_t> w = MakeSilenceWav();
    // 44 header bytes and 4000 samples of one byte, which at 8000 Hz is 500 ms.
    ASSERT_EQ(w.size(), 4044u);
    std::unique_ptr<SoundSource> src;
    ASSERT_EQ(ParseSoundImage(w, SOUND_FORMAT_WAV, &src), 0);
    EXPECT_EQ(src->lengthMs, 500);
    EXPECT_EQ(src->pcm.bitsPerSample, 8);
    EXPECT_EQ(src->pcm.samplesPerSecond, 8000u);
    // Eight-bit WAV samples are unsigned, so silence is the midpoint 128 and not 0. The first and
    // the last sample are checked.
    EXPECT_EQ(src->image[44], 128);
    EXPECT_EQ(src->image[4043], 128);
}

#ifdef QUAVEN_HAVE_VORBISENC
using soundtest::EncodeOgg;

TEST(SoundDecode, OggOpensWithOneStreamOnly) {
    std::vector<int16_t> tone = Tone(2, 44100, 44100, 330);
    std::vector<uint8_t> ogg = EncodeOgg(2, 44100, tone);
    ASSERT_FALSE(ogg.empty());
    std::unique_ptr<SoundSource> src;
    ASSERT_EQ(ParseSoundImage(ogg, SOUND_FORMAT_OGG, &src), 0);
    EXPECT_EQ(src->decodeKind, SOUND_DECODE_OGG);
    // The length is exact although the codec is lossy and works in blocks, because an Ogg Vorbis
    // stream records its final sample position.
    EXPECT_EQ(src->lengthMs, 1000);
    EXPECT_EQ(src->pcm.blockAlign, 4);
    // Two chained streams are refused.
    std::vector<uint8_t> chained = ogg;
    std::vector<uint8_t> second = EncodeOgg(2, 44100, tone, 2);
    chained.insert(chained.end(), second.begin(), second.end());
    EXPECT_EQ(ParseSoundImage(chained, SOUND_FORMAT_OGG, &src), SOUND_ERR_OGG_STREAMS);
}

TEST(SoundDecode, DamagedOggHeadersFailCleanly) {
    std::vector<uint8_t> ogg = EncodeOgg(1, 22050, Tone(1, 22050, 22050, 440));
    std::unique_ptr<SoundSource> src;
    // An Ogg page header has 27 fixed bytes before its segment table, and the first Vorbis page
    // takes 58. The cuts thus fall before, inside and just after that page, and then among the
    // later headers.
    for (size_t keep : {size_t(0), size_t(4), size_t(27), size_t(60), size_t(200)}) {
        std::vector<uint8_t> cut(ogg.begin(), ogg.begin() + std::min(keep, ogg.size()));
        EXPECT_LT(ParseSoundImage(cut, SOUND_FORMAT_OGG, &src), 0) << keep;
    }
    // 0x4F is the letter O, which starts the page marker OggS, so every byte looks like the start
    // of a page and none completes it.
    std::vector<uint8_t> junk(4000, 0x4F);
    EXPECT_EQ(ParseSoundImage(junk, SOUND_FORMAT_OGG, &src), SOUND_ERR_OGG_OPEN);
}

class SoundOggTest : public SoundHarness {};

TEST_F(SoundOggTest, StreamsByHalvesAndEndsAfterOneLoop) {
    SoundNode* n = Leaf("bgm");
    std::vector<int16_t> tone = Tone(2, 44100, 44100 * 2, 440);
    Load(n, EncodeOgg(2, 44100, tone), SOUND_FORMAT_OGG, "bgm.ogg");
    SoundChannel* ch = SoundChannelOf(n);
    ASSERT_EQ(ch->state, SOUND_LOADED);
    // One second of 44100 Hz stereo at 16 bits, so each half is 88200 bytes. The sound lasts two
    // seconds, and the halves have to be refilled while it plays.
    EXPECT_EQ(ch->bufferBytes, 176400);
    EXPECT_EQ(ch->decodeKind, SOUND_DECODE_OGG);
    ch->loopCount = 1;
    Post(n, SOUND_REQ_SET_LOOP_COUNT, 1);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    // The first half and, at once, the second were written; what the last chunk decoded
    // beyond them waits in the carry.
    EXPECT_EQ(ch->decodedBytes - ch->carryBytes, 88200 + 88200);
    // Decoding goes chunk by chunk and stops once the half is full, so what is left over is less
    // than one chunk.
    EXPECT_GT(ch->carryBytes, 0);
    EXPECT_LT(ch->carryBytes, SOUND_CHUNK_BYTES);
    Run(1000);
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    // Lossy, but clearly the tone at its level.
    double energy = 0;
    // The last 20000 frames are about 0.45 s, and the left channel is enough to find the expected
    // level near 8485.
    for (size_t i = Frames() - 20000; i < Frames(); ++i) energy += double(Left(i)) * Left(i);
    EXPECT_NEAR(std::sqrt(energy / 20000), 12000 / std::sqrt(2.0), 1500);
    // With the 1000 ms before, this makes 2.5 s, past the end of the two-second sound and its
    // single loop.
    Run(1500);
    EXPECT_EQ(ch->state, SOUND_IDLE);
}

TEST_F(SoundOggTest, SeekPastTheEndStopsTenMillisecondsBefore) {
    SoundNode* n = Leaf("bgm");
    Load(n, EncodeOgg(1, 22050, Tone(1, 22050, 22050, 440)), SOUND_FORMAT_OGG, "bgm.ogg");
    SoundChannel* ch = SoundChannelOf(n);
    ASSERT_EQ(SeekChannelMs(ch, 5000), 0);
    // The source lasts 1000 ms, so the seek stops at 990. In mono at 44100 bytes a second that is
    // 43659 bytes, and 21829 source frames once the half frame is cut off.
    EXPECT_EQ(ch->decodedBytes, 990 * 44100 / 1000);
    EXPECT_EQ(ch->sourcePosition, 990 * 22050 / 1000);
    ASSERT_EQ(SeekChannelMs(ch, -500), 0);
    // A negative position means silence before the start: 500 ms is 22050 bytes. The decoded count
    // starts that far below zero while the source stays at its first frame.
    EXPECT_EQ(ch->pendingSilence, 22050);
    EXPECT_EQ(ch->decodedBytes, -22050);
    EXPECT_EQ(ch->sourcePosition, 0);
}

TEST_F(SoundOggTest, DamagedAudioPagesNeverCrashAndEndCleanly) {
    SoundNode* n = Leaf("bgm");
    std::vector<uint8_t> ogg = EncodeOgg(2, 44100, Tone(2, 44100, 44100 * 2, 440));
    std::unique_ptr<SoundSource> src;
    ASSERT_EQ(ParseSoundImage(ogg, SOUND_FORMAT_OGG, &src), 0);
    // Scribble over the middle of the audio after the picture was decoded.
    for (size_t i = ogg.size() / 3; i < ogg.size() / 3 + 3000; ++i) src->image[i] ^= 0x5A;
    // This test hands over its own source to keep the damage, so it sets the name and the channel
    // format itself before posting.
    src->name = "bgm.ogg";
    SoundChannelOf(n)->format = SOUND_FORMAT_OGG;
    PostSoundRequest(n, SOUND_REQ_LOAD, 0, "bgm.ogg", std::move(src));
    Post(n, SOUND_REQ_PLAY, 0);
    Run(4000);
    SoundChannel* ch = SoundChannelOf(n);
    // Decoding may get past the damage or give up, so either end is accepted, but the state must
    // agree with the resources: a channel that is not idle has its staging memory, and an idle one
    // holds no buffer.
    EXPECT_TRUE(ch->state == SOUND_IDLE || ch->staging != nullptr);
    EXPECT_TRUE(ch->state != SOUND_IDLE || ch->buffer == nullptr);
}
#endif

class SoundConvertedTest : public SoundHarness {};

TEST_F(SoundConvertedTest, PausedConvertedWavResumes) {
    SoundNode* n = Leaf("se");
    std::vector<uint8_t> wav = EncodeWav(SF_FORMAT_IMA_ADPCM, 1, 22050, Tone(1, 22050, 22050 * 2, 440));
    Load(n, wav, SOUND_FORMAT_WAV, "se.wav");
    SoundChannel* ch = SoundChannelOf(n);
    ASSERT_EQ(ch->decodeKind, SOUND_DECODE_CONVERTED);
    Post(n, SOUND_REQ_PLAY, 0);
    Run(500);
    Post(n, SOUND_REQ_PAUSE, 1);
    Run(200);
    // Pausing gives up the buffer, so resuming has to open a new one from the source that was
    // kept.
    EXPECT_EQ(ch->buffer, nullptr);
    Post(n, SOUND_REQ_PAUSE, 0);
    Pass();
    ASSERT_NE(ch->buffer, nullptr) << "the decoded picture reopens without parsing it as WAV";
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    EXPECT_EQ(ch->decodeKind, SOUND_DECODE_CONVERTED);
    Run(300);
    // 500 ms before the pause and 300 after it make about 800. The limit of 700 ms, 30870 bytes,
    // leaves some slack, yet a restart from the beginning would reach only about 300 ms and fail.
    EXPECT_GT(ch->playedBytes, 22050 * 2 * 700 / 1000);
}

// Loads through the file sources, as the sound thread does when no picture was prepared.
class SoundFileTest : public SoundHarness {
protected:
    // The game folder is global, so the old value is kept here and put back in TearDown for the
    // tests that follow.
    std::string saved;
    void SetUp() override {
        SoundHarness::SetUp();
        namespace fs = std::filesystem;
        fs::path dir = fs::path(QUAVEN_TEST_TMP) / ("sound_files_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        saved = g_paths.gameFolder;
        // The slash at the end is needed because Write joins folder and name directly. The folder
        // in g_diskSource must be set again whenever this one changes, as TearDown also does.
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", dir.c_str());
        g_diskSource.gameFolder = g_paths.gameFolder;
        Write("good.wav", MakePcmWav(2, 44100, 16, 4410));
        std::vector<uint8_t> bad = MakePcmWav(2, 44100, 16, 4410);
        // 30 bytes end inside the format chunk, so the file exists and can be read but does not
        // parse.
        bad.resize(30);
        Write("bad.wav", bad);
    }
    void TearDown() override {
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s", saved.c_str());
        g_diskSource.gameFolder = g_paths.gameFolder;
        SoundHarness::TearDown();
    }
    void Write(const char* name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a test posts a load for it.
        std::ofstream(std::string(g_paths.gameFolder) + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(SoundFileTest, FailedLoadLeavesNothingAttached) {
    SoundNode* n = Leaf("a");
    SoundChannelOf(n)->format = SOUND_FORMAT_WAV;
    // Posting succeeds because it only queues the name; the bad file shows up in the channel's
    // state after the pass.
    ASSERT_GE(PostSoundRequest(n, SOUND_REQ_LOAD, 0, "bad.wav"), 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
    EXPECT_EQ(SoundChannelOf(n)->source, nullptr);
    // The next load into the same object works.
    ASSERT_GE(PostSoundRequest(n, SOUND_REQ_LOAD, 0, "good.wav"), 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_LOADED);
    EXPECT_EQ(SoundChannelOf(n)->lengthMs, 100);
    // A missing file leaves the object idle.
    Post(n, SOUND_REQ_UNLOAD, 0);
    ASSERT_GE(PostSoundRequest(n, SOUND_REQ_LOAD, 0, "missing.wav"), 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
}

TEST_F(SoundFileTest, PreparedLoadAndReplayFromTheKeptPicture) {
    SoundNode* n = Leaf("a");
    SoundChannelOf(n)->format = SOUND_FORMAT_WAV;
    ASSERT_GE(PostSoundLoad(n, "good.wav", SOUND_FORMAT_WAV), 0);
    Pass();
    ASSERT_EQ(SoundChannelOf(n)->state, SOUND_LOADED);
    SoundChannelOf(n)->loopCount = 1;
    Post(n, SOUND_REQ_SET_LOOP_COUNT, 1);
    Post(n, SOUND_REQ_PLAY, 0);
    // The file lasts 100 ms and loops once, so 300 ms takes it past its end.
    Run(300);
    ASSERT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
    ASSERT_NE(SoundChannelOf(n)->source, nullptr) << "the picture stays while the name does";
    // Replaying needs no file: remove it and play again.
    std::filesystem::remove(std::string(g_paths.gameFolder) + "good.wav");
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_STARTING);
    EXPECT_NE(SoundChannelOf(n)->buffer, nullptr);
}

TEST_F(SoundFileTest, FailedPreparedLoadIsNotReadAgainOnTheSoundThread) {
    SoundNode* n = Leaf("a");
    SoundChannelOf(n)->format = SOUND_FORMAT_WAV;
    ASSERT_GE(PostSoundLoad(n, "bad.wav", SOUND_FORMAT_WAV), 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
    // The name stays after the failure, so a later play still finds a name without a picture. The
    // mark is what keeps that play from going to the disk.
    EXPECT_TRUE(SoundChannelOf(n)->loadFailed);
    EXPECT_STREQ(SoundChannelOf(n)->name, "bad.wav");
    // Even if the file were good now, a play does not read it under the lock.
    Write("bad.wav", MakePcmWav(2, 44100, 16, 4410));
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
    // A new load clears the mark.
    ASSERT_GE(PostSoundLoad(n, "bad.wav", SOUND_FORMAT_WAV), 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_LOADED);
    EXPECT_FALSE(SoundChannelOf(n)->loadFailed);
}

}  // namespace
