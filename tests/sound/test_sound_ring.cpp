// The request ring and the sound thread: the ring's limit and its refusal, waits that never
// outlive a request, deletion while requests still name a node, and the thread's start with
// the silent "ROOT" sound and its end.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>
#include <algorithm>

#include "tests/test_sound_fixtures.h"
#include "tests/test_wait.h"

namespace {

using soundtest::MakePcmWav;
using soundtest::SoundHarness;

class SoundRingTest : public SoundHarness {};

TEST_F(SoundRingTest, HoldsAtMost1023RequestsAndRefusesTheNext) {
    SoundNode* n = Leaf("a");
    for (int i = 0; i < SOUND_RING_SIZE - 1; ++i) ASSERT_EQ(PostSoundRequest(n, SOUND_REQ_PING, 0), i);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PostSoundRequest(n, SOUND_REQ_PING, 0), -1);
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("110200"), std::string::npos) << told;
    EXPECT_EQ(QuitRequested(), 0) << "a full ring is not fatal";
    // A refused request is never waited for.
    EXPECT_EQ(WaitSoundRequest(-1), -1);
    // A refused load frees its prepared picture (checked by the leak sanitizer).
    std::unique_ptr<SoundSource> src;
    ASSERT_EQ(ParseSoundImage(MakePcmWav(1, 8000, 8, 8), SOUND_FORMAT_WAV, &src), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PostSoundRequest(n, SOUND_REQ_LOAD, 0, "x.wav", std::move(src)), -1);
    testing::internal::GetCapturedStderr();
    Pass();
    EXPECT_EQ(g_soundRing.read, g_soundRing.write);
    EXPECT_EQ(g_soundRing.done[1022].load(), 1);
    // After a pass the whole ring is free again, across the wrap.
    for (int i = 0; i < SOUND_RING_SIZE - 1; ++i) ASSERT_GE(PostSoundRequest(n, SOUND_REQ_PING, 0), 0);
}

TEST_F(SoundRingTest, RequestsRunInPostingOrder) {
    SoundNode* n = Leaf("a");
    Load(n, MakePcmWav(2, 44100, 16, 44100), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_SET_VOLUME, 10);
    Post(n, SOUND_REQ_SET_VOLUME, 20);
    Post(n, SOUND_REQ_SET_VOLUME, 30);
    Pass();
    EXPECT_EQ(SoundChannelOf(n)->volume, 30);
    // A slot without a node is passed over and still marked done.
    int slot = PostSoundRequest(nullptr, SOUND_REQ_SET_VOLUME, 99);
    Pass();
    EXPECT_EQ(g_soundRing.done[slot].load(), 1);
}

TEST_F(SoundRingTest, WaitEndsWhenTheThreadIsNotServing) {
    SoundNode* n = Leaf("a");
    int slot = PostSoundRequest(n, SOUND_REQ_PING, 0);
    ASSERT_GE(slot, 0);
    SetSoundThreadState(1);
    EXPECT_EQ(WaitSoundRequest(slot), -1);
    SetSoundThreadState(-1);
    EXPECT_EQ(WaitSoundRequest(slot), -1);
}

TEST_F(SoundRingTest, WaitReturnsOnceTheServingThreadRanTheRequest) {
    SoundNode* n = Leaf("a");
    Load(n, MakePcmWav(2, 44100, 16, 44100), SOUND_FORMAT_WAV);
    SetDrivenClock(false);
    SetSoundThreadState(0);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop.load()) {
            RunSoundServicePass();
            PlatformSleepMs(1);
        }
    });
    int slot = PostSoundRequest(n, SOUND_REQ_PLAY, 0);
    EXPECT_EQ(WaitSoundRequest(slot), 0);
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        EXPECT_GE(SoundChannelOf(n)->state, SOUND_STARTING);
    }
    // Deleting a playing leaf: the unload runs, then the node is freed on this side.
    ReleaseSoundNode(n);
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/a", 0), nullptr);
    }
    stop.store(true);
    server.join();
    SetSoundThreadState(-1);
}

TEST_F(SoundRingTest, DeletedNodeIsFreedOnlyAfterTheRingPassedIt) {
    SoundNode* n = Leaf("a");
    SoundNode* keep = Leaf("b");
    Load(n, MakePcmWav(2, 44100, 16, 44100), SOUND_FORMAT_WAV);
    Post(n, SOUND_REQ_PLAY, 0);
    Post(n, SOUND_REQ_SET_VOLUME, 100);
    // Nothing serves the ring: the unload is queued but cannot run yet.
    ReleaseSoundNode(n);
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/a", 0), nullptr) << "unlinked at once";
    // Fill the ring so the next removal's unload is refused outright.
    testing::internal::CaptureStderr();
    while (PostSoundRequest(keep, SOUND_REQ_PING, 0) >= 0) {}
    SoundNode* g = CreateSoundNode(S0(), "grp", true, 1);
    SoundNode* child = Leaf("c", g);
    SoundChannelOf(child)->volume = 7;
    DeleteSoundObject(g);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/grp", 1), nullptr);
    // The queued requests still name the removed node; under the address sanitizer any use
    // after free here fails the test.
    Pass();
    EXPECT_EQ(g_soundRing.read, g_soundRing.write);
    Pass();
    EXPECT_EQ(SoundChannelOf(keep)->state, SOUND_IDLE);
}

TEST_F(SoundRingTest, TreeKeepsKeyOrderWithLaterEqualKeysLast) {
    SoundNode* s0 = S0();
    SoundNode* a = CreateSoundNode(s0, "a", false, 5);
    SoundNode* b = CreateSoundNode(s0, "b", false, 1);
    SoundNode* c = CreateSoundNode(s0, "c", false, 5);
    SoundNode* d = CreateSoundNode(s0, "d", true, 3);
    EXPECT_EQ(s0->firstChild, b);
    EXPECT_EQ(b->next, d);
    EXPECT_EQ(d->next, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(s0->lastChild, c);
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/d", 0), nullptr);
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0/d", 1), d);
    UnlinkSoundNode(a);
    EXPECT_EQ(d->next, c);
    EXPECT_EQ(c->previous, d);
    FreeSoundNode(a);
}

// The real thread on the real clock: start-up waits for it, "ROOT" plays silence, shutdown
// waits for its end.
TEST(SoundThread, StartsWithRootSilenceAndEndsOnQuit) {
    g_process.quitRequested.store(0);
    SetDrivenClock(false);
    g_sound.soundMode.store(1);
    ASSERT_EQ(InitSound(), 0);
    EXPECT_EQ(GetSoundThreadState(), 0);
    EXPECT_EQ(g_sound.soundMode.load(), 1);
    SoundNode* root;
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        root = FindObjectByPath(TreeRoot(TREE_SOUNDS), "ROOT", 0);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->orderKey, SOUND_SILENCE_KEY);
    }
    int slot = PostSoundRequest(root, SOUND_REQ_PING, 0);
    EXPECT_EQ(WaitSoundRequest(slot), 0);
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        return SoundChannelOf(root)->state == SOUND_PLAYING;
    }));
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        EXPECT_EQ(SoundChannelOf(root)->state, SOUND_PLAYING);
        EXPECT_EQ(SoundChannelOf(root)->volume, 2);
        EXPECT_EQ(SoundChannelOf(root)->formatRecord.bitsPerSample, 8);
    }
    g_process.quitRequested.store(1);
    WaitSoundThreadEnd();
    EXPECT_EQ(GetSoundThreadState(), 1);
    EXPECT_EQ(GetAudioBackend(), AUDIO_BACKEND_NONE);
    FreeSoundTree();
    g_process.quitRequested.store(0);
    ResetSoundFlags();
}

TEST(SoundThread, SoundOffRunsTheThreadWithoutRoot) {
    g_process.quitRequested.store(0);
    SetDrivenClock(false);
    g_sound.soundMode.store(0);
    ASSERT_EQ(InitSound(), 0);
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "ROOT", 0), nullptr);
    }
    EXPECT_EQ(GetAudioBackend(), AUDIO_BACKEND_NONE);
    g_process.quitRequested.store(1);
    WaitSoundThreadEnd();
    FreeSoundTree();
    g_process.quitRequested.store(0);
    ResetSoundFlags();
}

// A termination signal during start-up sets the quit flag before the sound thread runs: the
// thread may then start and end before start-up looks, and start-up must still go on (the main
// loop then sees the quit) instead of waiting for a thread that has already ended.
TEST(SoundThread, StartUpGoesOnWhenTheThreadEndedBeforeItLooked) {
    SetDrivenClock(false);
    // Busy threads crowd the processors, as on a loaded machine, so that start-up is often
    // taken off a processor between the thread's start and its own look.
    std::atomic<bool> busy{true};
    std::vector<std::thread> crowd;
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
        crowd.emplace_back([&] { while (busy.load(std::memory_order_relaxed)) {} });
    for (int mode : {0, 1}) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(testing::Message() << "sound mode " << mode << ", round " << round);
            g_sound.soundMode.store(mode);
            g_process.quitRequested.store(1);
            std::atomic<bool> returned{false};
            int result = -2;
            std::thread startUp([&] {
                result = InitSound();
                returned.store(true);
            });
            if (!WaitUntil([&] { return returned.load(); }, 20)) {
                ADD_FAILURE() << "start-up still waits for a sound thread that has ended";
                startUp.detach();
                std::_Exit(1);  // the waiting thread cannot be joined; nothing else can end it
            }
            startUp.join();
            EXPECT_EQ(result, 0);
            WaitSoundThreadEnd();
            EXPECT_EQ(GetSoundThreadState(), 1);
            FreeSoundTree();
            ResetSoundFlags();
        }
    }
    busy.store(false);
    for (std::thread& t : crowd) t.join();
    g_process.quitRequested.store(0);
}

}  // namespace
