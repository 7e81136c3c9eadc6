// Sound channels on the headless output: the volume, pan and speed laws, every transition of
// the channel states, loops and loop points, negative starts, fades on the driven clock,
// pausing by focus, and the mix captured bit for bit.
#include "tests/test_sound_fixtures.h"

namespace {

using soundtest::MakePcmWav;
using soundtest::SoundHarness;
using soundtest::TagSample;

TEST(SoundConversions, VolumePanAndSpeed) {
    EXPECT_EQ(VolumeToHundredthsDb(256), 0);
    EXPECT_EQ(VolumeToHundredthsDb(128), -1204);
    EXPECT_EQ(VolumeToHundredthsDb(64), -2408);
    EXPECT_EQ(VolumeToHundredthsDb(1), -9632);
    EXPECT_EQ(VolumeToHundredthsDb(0), -10000);
    EXPECT_EQ(VolumeToHundredthsDb(-5), -10000);
    EXPECT_EQ(VolumeToHundredthsDb(-2147483647 - 1), -10000);
    EXPECT_EQ(VolumeToHundredthsDb(1000), 0);
    EXPECT_EQ(PanToHundredthsDb(128), -1204);
    EXPECT_EQ(PanToHundredthsDb(384), 1204);
    EXPECT_EQ(PanToHundredthsDb(256), 0);
    EXPECT_EQ(PanToHundredthsDb(0), -10000);
    EXPECT_EQ(PanToHundredthsDb(512), 10000);
    EXPECT_EQ(PanToHundredthsDb(600), 0);
    EXPECT_EQ(PanToHundredthsDb(-1), 0);
    EXPECT_EQ(SpeedToFrequency(256, 44100), 44100u);
    EXPECT_EQ(SpeedToFrequency(0, 44100), 22050u);
    EXPECT_EQ(SpeedToFrequency(512, 44100), 66150u);
    EXPECT_EQ(SpeedToFrequency(600, 44100), 44100u);
    EXPECT_EQ(SpeedToFrequency(-1, 22050), 22050u);
    EXPECT_EQ(SpeedToFrequency(100, 11025), 11025u + (100 - 256) * 5512 / 256);
}

class SoundChannelTest : public SoundHarness {
protected:
    // 300 ms of tagged 16-bit stereo at the output rate: plays bit for bit at unity.
    static constexpr uint32_t FRAMES = 13230;
    std::vector<uint8_t> Wav() { return MakePcmWav(2, 44100, 16, FRAMES); }

    // Posts a play with fade 0 and runs its pass. Returns the output frame where the sound's
    // first frame plays: the buffer starts at the pass's time, after the PASS_FRAMES frames
    // the pass's clock step brought. The fade reaches full volume on the next pass, so the
    // sound's first PASS_FRAMES frames are heard at volume 0.
    static constexpr uint32_t PASS_FRAMES = 441;
    size_t PlayNow(SoundNode* n) {
        size_t before = Frames();
        Post(n, SOUND_REQ_PLAY, 0);
        Pass();
        EXPECT_EQ(SoundChannelOf(n)->state, SOUND_STARTING);
        EXPECT_EQ(Frames(), before + PASS_FRAMES);
        return before + PASS_FRAMES;
    }

    // Index of the first frame that is not silent, or SIZE_MAX.
    size_t FirstSound(size_t from = 0) const {
        for (size_t i = from; i < Frames(); ++i)
            if (Left(i) != 0) return i;
        return SIZE_MAX;
    }
    // Checks that captured frames from at match source frames first.. for count frames.
    void ExpectFrames(size_t at, uint32_t first, uint32_t count) {
        ASSERT_LE(at + count, Frames());
        for (uint32_t k = 0; k < count; ++k) {
            ASSERT_EQ(Left(at + k), TagSample(first + k)) << "frame " << at + k << " source " << first + k;
            ASSERT_EQ(Right(at + k), -TagSample(first + k)) << "frame " << at + k;
        }
    }
};

TEST_F(SoundChannelTest, LoadThenPlayReachesPlaying) {
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    EXPECT_EQ(ch->state, SOUND_IDLE);
    Load(n, Wav(), SOUND_FORMAT_WAV);
    EXPECT_EQ(ch->state, SOUND_LOADED);
    EXPECT_EQ(ch->lengthMs, 300);
    EXPECT_EQ(ch->endMs, 300);
    EXPECT_EQ(ch->decodeKind, SOUND_DECODE_IN_PLACE);
    EXPECT_EQ(ch->bufferBytes, 176400);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(ch->state, SOUND_STARTING);
    // A fade of 0 ms reaches its target on the next pass.
    Pass();
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    EXPECT_EQ(ch->volume, 256);
}

TEST_F(SoundChannelTest, UnityPlaybackIsBitExactAndStopsAfterOneLoop) {
    SoundNode* n = Leaf("a");
    Load(n, Wav(), SOUND_FORMAT_WAV);
    SoundChannelOf(n)->loopCount = 1;
    Post(n, SOUND_REQ_SET_LOOP_COUNT, 1);
    size_t at = PlayNow(n);
    Run(600);
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
    EXPECT_EQ(FirstSound(), at + PASS_FRAMES);
    ExpectFrames(at + PASS_FRAMES, PASS_FRAMES, FRAMES - PASS_FRAMES);
    for (size_t i = at + FRAMES; i < Frames(); ++i) ASSERT_EQ(Left(i), 0) << i;
}

TEST_F(SoundChannelTest, LoopCountTwoWrapsToTheLoopStartThenStops) {
    SoundNode* n = Leaf("a");
    Load(n, Wav(), SOUND_FORMAT_WAV);
    SoundChannelOf(n)->loopCount = 2;
    Post(n, SOUND_REQ_SET_LOOP_COUNT, 2);
    Post(n, SOUND_REQ_SET_LOOP_START, 100);
    size_t at = PlayNow(n);
    EXPECT_EQ(SoundChannelOf(n)->loopStartMs, 100);
    Run(400);
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_PLAYING);
    EXPECT_EQ(SoundChannelOf(n)->loopsPlayed, 1);
    Run(400);
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
    EXPECT_EQ(SoundChannelOf(n)->loopsPlayed, 0);
    EXPECT_EQ(SoundChannelOf(n)->loopCount, 0);
    ExpectFrames(at + PASS_FRAMES, PASS_FRAMES, FRAMES - PASS_FRAMES);
    ExpectFrames(at + FRAMES, 4410, FRAMES - 4410);
    for (size_t i = at + 2 * FRAMES - 4410; i < Frames(); ++i) ASSERT_EQ(Left(i), 0) << i;
}

TEST_F(SoundChannelTest, EndlessLoopKeepsPlayingWithEndPoint) {
    SoundNode* n = Leaf("a");
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_SET_END, 200);
    Post(n, SOUND_REQ_SET_LOOP_COUNT, 0);
    size_t at = PlayNow(n);
    Run(1500);
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_PLAYING);
    EXPECT_GE(SoundChannelOf(n)->loopsPlayed, 6);
    for (int loop = 1; loop < 5; ++loop) ExpectFrames(at + loop * 8820, 0, 8820);
}

TEST_F(SoundChannelTest, NegativeStartPlaysSilenceFirst) {
    SoundNode* n = Leaf("a");
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_SET_START, -500);
    Post(n, SOUND_REQ_SET_LOOP_COUNT, 1);
    SoundChannelOf(n)->loopCount = 1;
    size_t before = Frames();
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_LT(SoundChannelOf(n)->playedBytes, 0);
    Run(1000);
    size_t at = FirstSound();
    ASSERT_NE(at, SIZE_MAX);
    // Start of play is the frame mixed first after the request: before + the last pump gap.
    EXPECT_EQ(at - before, PASS_FRAMES + 22050u) << "half a second of zeros before the sound";
    ExpectFrames(at, 0, FRAMES);
}

// Unsigned 8-bit sound rests at 128: the silence before a negative start, after the end and
// in the rest of the last half-buffer must be that value, which mixes to exactly 0 (a zero
// byte would be full negative scale: a loud click).
TEST_F(SoundChannelTest, EightBitSilenceAroundTheSoundMixesToZero) {
    SoundNode* n = Leaf("a");
    Load(n, MakePcmWav(2, 44100, 8, FRAMES, [](uint32_t) -> int16_t { return 8000; }), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_SET_START, -100);
    Post(n, SOUND_REQ_SET_LOOP_COUNT, 1);
    SoundChannelOf(n)->loopCount = 1;
    size_t before = Frames();
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    Run(1000);
    EXPECT_EQ(SoundChannelOf(n)->state, SOUND_IDLE);
    size_t at = FirstSound(before);
    ASSERT_NE(at, SIZE_MAX);
    EXPECT_EQ(at - before, PASS_FRAMES + 4410u) << "a tenth of a second of silence before the sound";
    // 8000 is 159 in 8 bits (left) and -8000 is 96 (right): (159 - 128) * 256 and (96 - 128) * 256.
    ASSERT_LE(at + FRAMES, Frames());
    for (size_t i = at; i < at + FRAMES; ++i) {
        ASSERT_EQ(Left(i), 7936) << i;
        ASSERT_EQ(Right(i), -8192) << i;
    }
    for (size_t i = at + FRAMES; i < Frames(); ++i) {
        ASSERT_EQ(Left(i), 0) << i;
        ASSERT_EQ(Right(i), 0) << i;
    }
}

TEST_F(SoundChannelTest, StartAndEndBeyondLengthAreBounded) {
    SoundNode* n = Leaf("a");
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_SET_START, 5000);
    Post(n, SOUND_REQ_SET_END, 9000);
    Post(n, SOUND_REQ_SET_LOOP_START, 300);
    Pass(0);
    EXPECT_EQ(SoundChannelOf(n)->startMs, 0);
    EXPECT_EQ(SoundChannelOf(n)->endMs, 300);
    EXPECT_EQ(SoundChannelOf(n)->loopStartMs, 0);
    Post(n, SOUND_REQ_SET_START, 150);
    size_t at = PlayNow(n);
    Run(30);
    ExpectFrames(at + PASS_FRAMES, 6615 + PASS_FRAMES, 100);
}

TEST_F(SoundChannelTest, StateTable) {
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    // 0 without a name: play does nothing.
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(ch->state, SOUND_IDLE);
    // 0 -> 1 by load; 1 -> 2 by play (with a fade, so it stays in 2).
    Load(n, Wav(), SOUND_FORMAT_WAV);
    EXPECT_EQ(ch->state, SOUND_LOADED);
    Post(n, SOUND_REQ_PLAY, 200);
    Pass();
    EXPECT_EQ(ch->state, SOUND_STARTING);
    // 2 -> 3 when the fade reaches the target.
    Run(250);
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    // 3 -> 2 by play; 2 -> 2 by play.
    Post(n, SOUND_REQ_SET_FADE_TARGET, 100);
    Post(n, SOUND_REQ_PLAY, 300);
    Pass();
    EXPECT_EQ(ch->state, SOUND_STARTING);
    Post(n, SOUND_REQ_PLAY, 300);
    Pass();
    EXPECT_EQ(ch->state, SOUND_STARTING);
    // 2 -> 4 by fade-out; 4 -> 4 by fade-out; 4 -> 0 by play (stopped at once).
    Post(n, SOUND_REQ_FADE_OUT_STOP, 1000);
    Pass();
    EXPECT_EQ(ch->state, SOUND_FADING_OUT);
    Post(n, SOUND_REQ_FADE_OUT_STOP, 1000);
    Pass();
    EXPECT_EQ(ch->state, SOUND_FADING_OUT);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(ch->state, SOUND_IDLE);
    EXPECT_EQ(ch->buffer, nullptr);
    // 0 with a name -> 2 by play (reload and start), then 3 -> 4 -> 0 by a fade to the end.
    Post(n, SOUND_REQ_SET_VOLUME, 256);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    Pass();
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    Post(n, SOUND_REQ_FADE_OUT_STOP, 50);
    Pass();
    EXPECT_EQ(ch->state, SOUND_FADING_OUT);
    Run(100);
    EXPECT_EQ(ch->state, SOUND_IDLE);
    EXPECT_EQ(ch->volume, 256);
    EXPECT_EQ(ch->fadeTarget, 256);
    EXPECT_EQ(ch->previousTarget, 256);
    // Fade-out in states 0 and 1 does nothing.
    Post(n, SOUND_REQ_FADE_OUT_STOP, 50);
    Pass();
    EXPECT_EQ(ch->state, SOUND_IDLE);
    // Any state but 0 -> 0 by load (nothing loaded) and by unload.
    Load(n, Wav(), SOUND_FORMAT_WAV);
    EXPECT_EQ(ch->state, SOUND_LOADED);
    Post(n, SOUND_REQ_LOAD, 0);
    Pass();
    EXPECT_EQ(ch->state, SOUND_IDLE);
    EXPECT_EQ(ch->source, nullptr);
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    Pass();
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    Post(n, SOUND_REQ_UNLOAD, 0);
    Pass();
    EXPECT_EQ(ch->state, SOUND_IDLE);
    EXPECT_EQ(ch->name[0], 0);
    EXPECT_EQ(ch->buffer, nullptr);
    // Any -> 0 at quit.
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    Pass();
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    g_process.quitRequested.store(1);
    EXPECT_TRUE(RunSoundServicePass());
    EXPECT_EQ(ch->state, SOUND_IDLE);
}

TEST_F(SoundChannelTest, FadeInAndOutFollowTheClock) {
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 1000);
    Pass(0);
    EXPECT_EQ(ch->slope, 262);
    Run(500);
    EXPECT_EQ(ch->volume, 500 * 262 / 1024);
    int32_t db = 0;
    AudioBufferGetSettings(ch->buffer, &db, nullptr, nullptr);
    EXPECT_EQ(db, VolumeToHundredthsDb(500 * 262 / 1024));
    Run(500);
    EXPECT_EQ(ch->state, SOUND_STARTING);
    EXPECT_EQ(ch->volume, 255);
    Pass(1);
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    EXPECT_EQ(ch->volume, 256);
    Post(n, SOUND_REQ_FADE_OUT_STOP, 1000);
    Pass(0);
    EXPECT_EQ(ch->slope, -262);
    Run(1000);
    EXPECT_EQ(ch->state, SOUND_FADING_OUT);
    EXPECT_EQ(ch->volume, 1);
    Pass(1);
    EXPECT_EQ(ch->state, SOUND_IDLE);
    EXPECT_EQ(ch->volume, 256);
}

TEST_F(SoundChannelTest, FadeWithZeroSlopeEndsWhenItsTimeIsUp) {
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 1000);
    Run(300);
    ASSERT_EQ(ch->state, SOUND_STARTING);
    // A play in state 2 with the target unchanged: slope 0.
    Post(n, SOUND_REQ_PLAY, 100);
    Pass(0);
    EXPECT_EQ(ch->slope, 0);
    Run(90);
    EXPECT_EQ(ch->state, SOUND_STARTING);
    Run(20);
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    EXPECT_EQ(ch->volume, 256);
}

TEST_F(SoundChannelTest, GroupVolumesMultiply) {
    SoundNode* g = CreateSoundNode(S0(), "bgm", true, 1);
    SoundNode* n = Leaf("a", g);
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Post(g, SOUND_REQ_SET_VOLUME, 128);
    Pass();
    Pass();
    EXPECT_EQ(GetEffectiveVolume(n), 128);
    int32_t db = 0;
    AudioBufferGetSettings(SoundChannelOf(n)->buffer, &db, nullptr, nullptr);
    EXPECT_EQ(db, -1204);
    // Disabling the group silences its leaves.
    SoundChannelOf(g)->enabled = 0;
    Post(g, SOUND_REQ_SET_VOLUME, 128);
    Pass();
    AudioBufferGetSettings(SoundChannelOf(n)->buffer, &db, nullptr, nullptr);
    EXPECT_EQ(db, -10000);
}

TEST_F(SoundChannelTest, PanAndSpeedReachTheBuffer) {
    SoundNode* n = Leaf("a");
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Post(n, SOUND_REQ_SET_PAN, 128);
    Post(n, SOUND_REQ_SET_SPEED, 0);
    Pass();
    int32_t pan = 0;
    uint32_t hz = 0;
    AudioBufferGetSettings(SoundChannelOf(n)->buffer, nullptr, &pan, &hz);
    EXPECT_EQ(pan, -1204);
    EXPECT_EQ(hz, 22050u);
}

// The thread sleeps until the walks have work: the next buffer half, a loop end or a fade
// step, each worked out from the buffer's cursor and its rate.
TEST_F(SoundChannelTest, NextWorkIsDueAtTheHalfTheLoopEndOrTheFadeStep) {
    constexpr uint32_t LIMIT = 2000;
    EXPECT_EQ(NextSoundWorkDueMs(SoundNodeFirstChild(TreeRoot(TREE_SOUNDS)), LIMIT), LIMIT) << "nothing plays";

    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    // Two seconds of sound, so the refills come before the loop end.
    Load(n, MakePcmWav(2, 44100, 16, 88200), SOUND_FORMAT_WAV);
    EXPECT_EQ(NextSoundWorkDueMs(S0(), LIMIT), LIMIT) << "loaded, not playing";
    Post(n, SOUND_REQ_PLAY, 1000);
    Pass();
    ASSERT_EQ(ch->state, SOUND_STARTING);
    EXPECT_EQ(NextSoundWorkDueMs(S0(), LIMIT), SOUND_FADE_STEP_MS) << "a fade steps every pass";
    Run(1020, 20);
    ASSERT_EQ(ch->state, SOUND_PLAYING);

    struct Case {
        const char* what;
        int32_t speed;     // SOUND_REQ_SET_SPEED argument
        int32_t endMs;     // SOUND_REQ_SET_END argument (0: left at the length)
    };
    const Case cases[] = {
        {"an end point before the next half", SOUND_SPEED_NATIVE, 1},
        {"native rate: the next half", SOUND_SPEED_NATIVE, 0},
        {"half speed: the same bytes take twice as long", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Post(n, SOUND_REQ_SET_SPEED, c.speed);
        if (c.endMs) {
            // The end just ahead of the position played so far.
            int32_t playedMs = static_cast<int32_t>(ch->playedBytes * 1000 / ch->bytesPerSecond);
            Post(n, SOUND_REQ_SET_END, playedMs + 100);
        }
        Pass(0);
        uint32_t cursor = 0, hz = 0;
        ASSERT_TRUE(AudioBufferGetPosition(ch->buffer, &cursor, nullptr));
        ASSERT_TRUE(AudioBufferGetSettings(ch->buffer, nullptr, nullptr, &hz));
        const int64_t half = ch->bufferBytes / 2;
        int64_t bytes = ch->halfFlag == 1 ? (cursor < half ? 0 : ch->bufferBytes - cursor) : (cursor > half ? 0 : half - cursor + 4);
        // The end in force is the one the decoder last wrapped at, when it has.
        const int64_t endMs = ch->endCopy ? ch->endCopy : ch->endMs;
        bytes = std::min<int64_t>(bytes, (endMs * ch->bytesPerSecond + 999) / 1000 - ch->playedBytes);
        const int64_t perSecond = int64_t(hz) * 4;
        const uint32_t expected = static_cast<uint32_t>(std::min<int64_t>(LIMIT, (bytes * 1000 + perSecond - 1) / perSecond));
        EXPECT_EQ(NextSoundWorkDueMs(S0(), LIMIT), expected);
        ASSERT_GE(expected, 3u);
        if (c.endMs) {
            EXPECT_LE(expected, 101u);
        }
        // The time worked out is the time it takes: a pass two milliseconds early finds
        // nothing to do (one may see a frame of rounding), the pass due then does the work.
        const uint8_t halfBefore = ch->halfFlag;
        const int32_t loopsBefore = ch->loopsPlayed;
        Pass(expected - 2);
        EXPECT_EQ(ch->halfFlag, halfBefore) << "early";
        EXPECT_EQ(ch->loopsPlayed, loopsBefore) << "early";
        Pass(2);
        EXPECT_TRUE(ch->halfFlag != halfBefore || ch->loopsPlayed != loopsBefore) << "the half or the loop end came when due";
    }

    // Paused by focus, nothing is due.
    g_sound.soundPausedByFocus = 1;
    EXPECT_EQ(NextSoundWorkDueMs(S0(), LIMIT), LIMIT);
    g_sound.soundPausedByFocus = 0;
}

TEST_F(SoundChannelTest, FocusPauseAndResumeContinueWhereTheyStopped) {
    static uint8_t active = 1;
    active = 1;
    g_soundCallouts.readPauseInputs = [](uint8_t* paused, uint8_t* act, uint8_t* run) {
        *paused = 0;
        *act = active;
        *run = 0;
    };
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    Load(n, MakePcmWav(2, 44100, 16, 44100 * 2), SOUND_FORMAT_WAV);
    size_t at = PlayNow(n);
    Run(700);
    active = 0;
    Pass();
    EXPECT_EQ(g_sound.soundPausedByFocus, 1);
    EXPECT_EQ(ch->buffer, nullptr);
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    const int64_t playedAtPause = ch->playedBytes;
    size_t pausedAt = Frames();
    ASSERT_EQ(static_cast<int64_t>(pausedAt - at) * 4, playedAtPause);
    Run(5000);
    for (size_t i = pausedAt; i < Frames(); ++i) ASSERT_EQ(Left(i), 0);
    active = 1;
    Pass();
    EXPECT_EQ(g_sound.soundPausedByFocus, 0);
    ASSERT_NE(ch->buffer, nullptr);
    Run(100);
    size_t resumedAt = FirstSound(pausedAt);
    ASSERT_NE(resumedAt, SIZE_MAX);
    // Resumes at the paused position, rounded down to a millisecond.
    uint32_t resumeFrame = static_cast<uint32_t>(playedAtPause / 4 * 1000 / 44100 * 44100 / 1000);
    ExpectFrames(resumedAt, resumeFrame, 2000);
}

TEST_F(SoundChannelTest, FocusResumeLeavesScriptPausedAndDisabledSoundsAlone) {
    static uint8_t active = 1;
    active = 1;
    g_soundCallouts.readPauseInputs = [](uint8_t* paused, uint8_t* act, uint8_t* run) {
        *paused = 0;
        *act = active;
        *run = 0;
    };
    SoundNode* a = Leaf("a");
    SoundNode* b = Leaf("b");
    SoundNode* g = CreateSoundNode(S0(), "off", true, 1);
    SoundNode* c = Leaf("c", g);
    for (SoundNode* n : {a, b, c}) {
        Load(n, Wav(), SOUND_FORMAT_WAV);
        Post(n, SOUND_REQ_PLAY, 0);
    }
    Pass();
    Post(b, SOUND_REQ_PAUSE, 1);
    Pass();
    active = 0;
    Pass();
    for (SoundNode* n : {a, b, c}) EXPECT_EQ(SoundChannelOf(n)->buffer, nullptr);
    SoundChannelOf(g)->enabled = 0;
    active = 1;
    Pass();
    EXPECT_NE(SoundChannelOf(a)->buffer, nullptr);
    EXPECT_EQ(SoundChannelOf(b)->buffer, nullptr) << "paused by the script";
    EXPECT_EQ(SoundChannelOf(c)->buffer, nullptr) << "its group is disabled";
}

TEST_F(SoundChannelTest, ASoundThatCannotResumeStopsAndTheOthersResume) {
    static uint8_t active = 1;
    active = 1;
    g_soundCallouts.readPauseInputs = [](uint8_t* paused, uint8_t* act, uint8_t* run) {
        *paused = 0;
        *act = active;
        *run = 0;
    };
    SoundNode* a = Leaf("a");
    SoundNode* b = Leaf("b");
    Load(a, Wav(), SOUND_FORMAT_WAV);
    Load(b, Wav(), SOUND_FORMAT_WAV);
    Post(a, SOUND_REQ_PLAY, 0);
    Post(b, SOUND_REQ_PLAY, 0);
    Pass();
    active = 0;
    Pass();
    // The first sound's picture is lost while it is paused: it cannot be rebuilt.
    SoundChannelOf(a)->source.reset();
    active = 1;
    Pass();
    EXPECT_EQ(SoundChannelOf(a)->state, SOUND_IDLE);
    EXPECT_EQ(SoundChannelOf(a)->buffer, nullptr);
    EXPECT_NE(SoundChannelOf(b)->buffer, nullptr);
    EXPECT_GE(SoundChannelOf(b)->state, SOUND_STARTING);
}

TEST_F(SoundChannelTest, RunWhileInactiveOnlyPausesForTheEnginePause) {
    static uint8_t paused = 0;
    paused = 0;
    g_soundCallouts.readPauseInputs = [](uint8_t* p, uint8_t* act, uint8_t* run) {
        *p = paused;
        *act = 0;
        *run = 1;
    };
    SoundNode* a = Leaf("a");
    Load(a, Wav(), SOUND_FORMAT_WAV);
    Post(a, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(g_sound.soundPausedByFocus, 0);
    EXPECT_NE(SoundChannelOf(a)->buffer, nullptr);
    paused = 1;
    Pass();
    EXPECT_EQ(g_sound.soundPausedByFocus, 1);
    EXPECT_EQ(SoundChannelOf(a)->buffer, nullptr);
    paused = 0;
    Pass();
    EXPECT_EQ(g_sound.soundPausedByFocus, 0);
    EXPECT_NE(SoundChannelOf(a)->buffer, nullptr);
}

TEST_F(SoundChannelTest, VolumeWithPlayFadesFromZeroToIt) {
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    Load(n, MakePcmWav(2, 44100, 16, 44100), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_SET_FADE_TARGET, 100);
    Post(n, SOUND_REQ_PLAY, 500);
    Pass(0);
    EXPECT_EQ(ch->volume, 0);
    Run(250);
    EXPECT_EQ(ch->volume, 250 * ((100 << 10) / 500) / 1024);
    Run(260);
    EXPECT_EQ(ch->state, SOUND_PLAYING);
    EXPECT_EQ(ch->volume, 100);
}

TEST_F(SoundChannelTest, PausedFadeResumesWhereItStopped) {
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    Load(n, MakePcmWav(2, 44100, 16, 44100 * 2), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 1000);
    Run(400);
    const int32_t before = ch->volume;
    Post(n, SOUND_REQ_PAUSE, 1);
    Pass();
    EXPECT_EQ(ch->paused, 1);
    EXPECT_EQ(ch->buffer, nullptr);
    Run(5000);
    EXPECT_EQ(ch->volume, before);
    Post(n, SOUND_REQ_PAUSE, 0);
    Pass();
    EXPECT_EQ(ch->paused, 0);
    ASSERT_NE(ch->buffer, nullptr);
    Run(200);
    EXPECT_NEAR(ch->volume, 620 * 262 / 1024, 3);
    EXPECT_EQ(ch->state, SOUND_STARTING);
}

TEST_F(SoundChannelTest, PlayWhilePausedWaitsForTheResume) {
    SoundNode* n = Leaf("a");
    SoundChannel* ch = SoundChannelOf(n);
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PAUSE, 1);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(ch->state, SOUND_STARTING);
    EXPECT_EQ(ch->buffer, nullptr) << "held, not repeating its first second";
    Run(2000);
    for (size_t i = 0; i < Frames(); ++i) ASSERT_EQ(Left(i), 0);
    size_t at = Frames();
    Post(n, SOUND_REQ_PAUSE, 0);
    Pass();
    ASSERT_NE(ch->buffer, nullptr);
    Run(100);
    // From the start, at the time of the resume; the resume restores the volume at once.
    EXPECT_EQ(FirstSound(at), at + PASS_FRAMES);
    ExpectFrames(at + PASS_FRAMES, 0, 1000);
}

TEST_F(SoundChannelTest, PausedGroupKeepsItsLeavesPaused) {
    SoundNode* g = CreateSoundNode(S0(), "se", true, 1);
    SoundNode* n = Leaf("a", g);
    Load(n, Wav(), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    Post(g, SOUND_REQ_PAUSE, 1);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->buffer, nullptr);
    // Resuming the leaf alone does nothing while its group is paused.
    Post(n, SOUND_REQ_PAUSE, 0);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->buffer, nullptr);
    Post(g, SOUND_REQ_PAUSE, 0);
    Pass();
    EXPECT_NE(SoundChannelOf(n)->buffer, nullptr);
}

TEST_F(SoundChannelTest, OneBrokenChannelDoesNotStopTheOthers) {
    SoundNode* a = Leaf("a");
    SoundNode* b = Leaf("b");
    Load(a, Wav(), SOUND_FORMAT_WAV);
    Load(b, MakePcmWav(2, 44100, 16, 44100 * 3), SOUND_FORMAT_WAV);
    Post(a, SOUND_REQ_PLAY, 0);
    Post(b, SOUND_REQ_PLAY, 0);
    Pass();
    // As after a decoder error: the staging buffer is gone.
    SoundChannelOf(a)->staging.reset();
    EXPECT_LT(RefillChannelHalf(SoundChannelOf(a)), 0);
    Run(1200);
    EXPECT_EQ(SoundChannelOf(a)->state, SOUND_IDLE);
    EXPECT_EQ(SoundChannelOf(b)->state, SOUND_PLAYING);
    EXPECT_GT(SoundChannelOf(b)->playedBytes, 176400);
}

}  // namespace

namespace {

int16_t Loud(uint32_t) { return -32768; }

class SoundQueryTest : public soundtest::SoundHarness {};

TEST_F(SoundQueryTest, LevelsReadTheFrameAtThePlayCursor) {
    // Left -32768, right +32767 would overflow the negation; the fixture writes right = -left,
    // so build the frame by hand: left -32768, right 1000.
    std::vector<uint8_t> wav = MakePcmWav(2, 44100, 16, 4410, Loud);
    for (size_t at = 44; at + 4 <= wav.size(); at += 4) {
        PutU16LE(wav.data() + at, 0x8000);
        PutU16LE(wav.data() + at + 2, 1000);
    }
    SoundNode* n = Leaf("a");
    EXPECT_EQ(GetSoundLevelLeft(n), -1) << "no buffer yet";
    Load(n, wav, SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(GetSoundLevelLeft(n), 32768);
    EXPECT_EQ(GetSoundLevelRight(n), 1000);
    int64_t v = 0;
    const char* text = nullptr;
    EXPECT_EQ(QuerySoundValue(n, 20, &v, &text), SOUND_QUERY_NUMBER);
    EXPECT_EQ(v, 32768);
    EXPECT_EQ(QuerySoundValue(n, 8, &v, &text), SOUND_QUERY_TEXT);
    EXPECT_STREQ(text, "test.wav");
    EXPECT_EQ(QuerySoundValue(n, 3, &v, &text), SOUND_QUERY_NUMBER);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(QuerySoundValue(n, 17, &v, &text), SOUND_QUERY_NUMBER);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(QuerySoundValue(n, 19, &v, &text), SOUND_QUERY_NUMBER);
    EXPECT_EQ(v, 44100);
    EXPECT_EQ(QuerySoundValue(n, 15, &v, &text), SOUND_QUERY_NUMBER);
    EXPECT_EQ(v, 0) << "started at this pass's time";
    Pass();
    EXPECT_EQ(QuerySoundValue(n, 15, &v, &text), SOUND_QUERY_NUMBER);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(QuerySoundValue(n, 23, &v, &text), SOUND_QUERY_NONE);
}

TEST_F(SoundQueryTest, MonoEightBitLevelCountsFromTheMiddle) {
    std::vector<uint8_t> wav = MakePcmWav(1, 8000, 8, 800);
    std::memset(wav.data() + 44, 0, 800);
    SoundNode* n = Leaf("a");
    Load(n, wav, SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Pass();
    EXPECT_EQ(GetSoundLevelLeft(n), 128);
    EXPECT_EQ(GetSoundLevelRight(n), 128);
    int64_t v = -5;
    const char* text = nullptr;
    SoundNode* fresh = Leaf("b");
    EXPECT_EQ(QuerySoundValue(fresh, 15, &v, &text), SOUND_QUERY_NUMBER);
    EXPECT_EQ(v, 0) << "never opened";
}

}  // namespace

namespace {

int16_t Constant(uint32_t) { return 20000; }

class SoundLevelTest : public soundtest::SoundHarness {};

// Volume and pan of a channel reach the mix within 0.01 dB (plus the rounding of one sample).
TEST_F(SoundLevelTest, ChannelVolumeAndPanWithinHundredthOfDecibel) {
    struct Case { int32_t volume, pan; };
    const Case cases[] = {{128, 256}, {200, 256}, {256, 384}, {100, 100}, {64, 300}};
    for (const Case& c : cases) {
        SoundNode* n = Leaf("a");
        Load(n, MakePcmWav(2, 44100, 16, 44100, Constant), SOUND_FORMAT_WAV);
        Post(n, SOUND_REQ_SET_VOLUME, c.volume);
        Post(n, SOUND_REQ_SET_PAN, c.pan);
        Post(n, SOUND_REQ_PLAY, 0);
        Pass();
        Pass();
        Pass();
        const size_t last = Frames() - 1;
        const double volumeDb = VolumeToHundredthsDb(c.volume) / 100.0;
        const double panDb = PanToHundredthsDb(c.pan) / 100.0;
        const double wantLeft = volumeDb + (panDb > 0 ? -panDb : 0);
        const double wantRight = volumeDb + (panDb < 0 ? panDb : 0);
        const double left = 20 * std::log10(Left(last) / 20000.0);
        const double right = 20 * std::log10(-Right(last) / 20000.0);
        EXPECT_NEAR(left, wantLeft, 0.01 + 20 * std::log10(1 + 0.5 / Left(last))) << c.volume << " " << c.pan;
        EXPECT_NEAR(right, wantRight, 0.01 + 20 * std::log10(1 + 0.5 / -Right(last))) << c.volume << " " << c.pan;
        Post(n, SOUND_REQ_UNLOAD, 0);
        Pass();
        ReleaseSoundNode(n);
        Pass();
    }
}

}  // namespace
