// The sound commands run from assembled scripts against the real sound thread on the headless
// output: creating, loading, playing, querying and deleting sound objects, groups, refusals.
#include <fstream>

#include "base/object_tree.h"
#include "tests/test_script_harness.h"
#include "tests/test_sound_fixtures.h"

namespace {

// Each test calls Start with a script, runs it with p.Run, then checks the script variables and
// the sound tree. The sound thread that InitSound starts lives until TearDown, so it works
// alongside the script and the checks.
class SoundCommandTest : public ::testing::Test {
protected:
    ScriptProject p;

    void SetUp() override {
        // The sound thread runs on its own here, so the test does not step the clock as the
        // channel tests do.
        SetDrivenClock(false);
        RegisterSoundCommands();
        // Set here and not in Start, so that a test can store another mode before InitSound runs.
        g_sound.soundMode.store(1);
    }
    void TearDown() override {
        // The order matters: the quit flag lets the thread finish, the wait makes sure it has, and
        // only then can the tree it walks be freed. The flags are reset last, or the next test
        // would begin with quit already requested.
        g_process.quitRequested.store(1);
        WaitSoundThreadEnd();
        FreeSoundTree();
        ResetSoundFlags();
        ResetProcessFlags();
    }

    // Writes the project and a short tagged WAV beside it, loads it, starts the sound thread.
    void Start(const std::string& source) {
        ASSERT_TRUE(p.Write(source)) << p.error;
        // 44100 frames at 44100 Hz last 1000 ms; the query test expects that length and the two
        // channels.
        std::vector<uint8_t> wav = soundtest::MakePcmWav(2, 44100, 16, 44100);
        std::ofstream(p.folder + "/tone.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        ASSERT_EQ(p.Load(), 0);
        ASSERT_EQ(InitSound(), 0);
    }
};

TEST_F(SoundCommandTest, CreateLoadPlayQueryAndDelete) {
    Start(R"(
var int playing
var int loaded
var int fmt
var str name
var int len
var int channels
var int vol
var int missing
var str missingText = "9"
var int after
var int grp
var int last
SYSTEM_START:
  sound path="bgm", file="tone.wav", volume=200, play=1, loops=0, pan=300
  soundquery path="bgm", var=playing, playing=1
  soundquery path="bgm", var=loaded, loaded=1
  soundquery path="bgm", var=fmt, format=1
  soundquery path="bgm", var=name, file=1
  soundquery path="bgm", var=len, length=1
  soundquery path="bgm", var=channels, channels=1
  soundquery path="nothing", var=missing, volume=1
  soundquery path="nothing", var=missingText, file=1
  sound path="se/", volume=128, pause=0
  soundquery path="se/", var=grp, volume=1
  soundquery path="bgm", var=last, format=1, rate=1
  sound path="bgm", volume=64, pause=0
  soundquery path="bgm", var=vol, volume=1
  sounddelete path="bgm"
  soundquery path="bgm", var=after, loaded=1
  end
)");
    std::string codes = ReportedCodes([&] { p.Run(20); });
    EXPECT_EQ(codes, "");
    EXPECT_EQ(p.Int("playing"), 1);
    EXPECT_EQ(p.Int("loaded"), 1);
    EXPECT_EQ(p.Int("fmt"), SOUND_FORMAT_WAV);
    EXPECT_EQ(p.Str("name"), "tone.wav");
    EXPECT_EQ(p.Int("len"), 1000);
    EXPECT_EQ(p.Int("channels"), 2);
    EXPECT_EQ(p.Int("missing"), 0);
    EXPECT_EQ(p.Str("missingText"), "");
    EXPECT_EQ(p.Int("grp"), 128);
    EXPECT_EQ(p.Int("last"), 44100) << "without ids 1 to 7 the last id given wins";
    EXPECT_EQ(p.Int("vol"), 64) << "the pause request waited for the volume posted before it";
    EXPECT_EQ(p.Int("after"), 0);
    // The sound thread is still running, so the tree is read under the engine lock. The guard goes
    // out of scope with the test body, before TearDown waits for the thread.
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    SoundNode* s0 = FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0", 1);
    ASSERT_NE(s0, nullptr);
    // Script paths lie under S0, and the trailing slash that marks a group is not part of its
    // name: "se/" is found as S0/se.
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/bgm", 0), nullptr);
    EXPECT_NE(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/se", 1), nullptr);
    EXPECT_NE(FindObjectByPath(TreeRoot(TREE_SOUNDS), "ROOT", 0), nullptr);
}

TEST_F(SoundCommandTest, FileForANewGroupIsRefused) {
    // The trailing slash makes the path a group, and a group takes no file.
    Start(R"(
SYSTEM_START:
  sound path="grp/", file="tone.wav"
  end
)");
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "101292");
    EXPECT_EQ(FatalErrorReported(), 1);
}

TEST_F(SoundCommandTest, MissingFileLeavesTheObjectUnloaded) {
    // The variable starts at 5, so reading 0 proves that the query wrote it. A missing file
    // reports no code, and play=1 has nothing to start.
    Start(R"(
var int loaded = 5
var int exists = 5
SYSTEM_START:
  sound path="x", file="nowhere.wav", play=1
  soundquery path="x", var=loaded, loaded=1
  end
)");
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "");
    EXPECT_EQ(p.Int("loaded"), 0);
}

TEST_F(SoundCommandTest, LoadingIntoAPlayingObjectUnloadsFirst) {
    // The second command names the same path without play, so the object ends up loaded and at
    // rest.
    Start(R"(
var int playing
var int position
SYSTEM_START:
  sound path="a", file="tone.wav", play=1
  sound path="a", file="tone.wav"
  soundquery path="a", var=playing, playing=1
  soundquery path="a", var=position, position=1
  end
)");
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "");
    EXPECT_EQ(p.Int("playing"), 0) << "loaded again, not started";
    EXPECT_EQ(p.Int("position"), 0);
}

TEST_F(SoundCommandTest, SoundOffDoesNothing) {
    // Must come after SetUp, which stores 1, and before Start, which calls InitSound. InitSound
    // still returns 0 with sound off.
    g_sound.soundMode.store(0);
    Start(R"(
var int loaded = 5
SYSTEM_START:
  sound path="a", file="tone.wav", play=1
  soundquery path="a", var=loaded, loaded=1
  end
)");
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "");
    // The query still writes its variable with sound off: 5 becomes 0.
    EXPECT_EQ(p.Int("loaded"), 0);
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/a", 0), nullptr);
}

}  // namespace

namespace {

TEST_F(SoundCommandTest, MissingParentGroupIsReported) {
    // Parent groups are not created on the way to a leaf; "nogroup/" would need its own sound
    // command first.
    Start(R"(
SYSTEM_START:
  sound path="nogroup/leaf", file="tone.wav"
  end
)");
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "100230");
}

TEST_F(SoundCommandTest, GroupVolumeAndPauseReachTheLeaves) {
    // The group comes first because the leaf needs an existing parent.
    Start(R"(
var int paused
var int playing
SYSTEM_START:
  sound path="bgm/", volume=128
  sound path="bgm/a", file="tone.wav", play=1
  sound path="bgm/", pause=1
  soundquery path="bgm/a", var=playing, playing=1
  soundquery path="bgm/", var=paused, paused=1
  end
)");
    EXPECT_EQ(ReportedCodes([&] { p.Run(3); }), "");
    EXPECT_EQ(p.Int("paused"), 1);
    EXPECT_EQ(p.Int("playing"), 1) << "a paused sound keeps its state";
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    SoundNode* leaf = FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/bgm/a", 0);
    ASSERT_NE(leaf, nullptr);
    // A pause gives up the buffer but keeps the channel state, so the missing buffer shows that
    // the group's pause reached the leaf.
    EXPECT_EQ(SoundChannelOf(leaf)->buffer, nullptr);
    // Volumes multiply down the tree with 256 as unity, so 128 below a full-volume parent stays
    // 128.
    EXPECT_EQ(GetEffectiveVolume(SoundNodeParent(leaf)), 128);
}

}  // namespace
