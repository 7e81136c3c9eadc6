// The sound thread and its request ring, and the sound tree the thread serves.
// Script commands append requests to the ring under EngineLock(); the sound thread executes
// them in posting order during its service passes, each pass under the lock. Nothing is sent
// back: posters that must wait poll the slot's done flag outside the lock.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <new>
#include <thread>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "sound/sound.h"

int SoundReqLoad(int slot);
int SoundReqPlay(int slot);
int SoundReqPause(int slot);
int SoundReqFadeOutStop(int slot);
int SoundReqSetVolume(int slot);
int SoundReqSetFadeTarget(int slot);
int SoundReqSetLoopCount(int slot);
int SoundReqSetEnd(int slot);
int SoundReqSetStart(int slot);
int SoundReqSetLoopStart(int slot);
int SoundReqSetPan(int slot);
int SoundReqSetSpeed(int slot);
int SoundReqPing(int slot);
int SoundReqUnload(int slot);

SoundRing g_soundRing;

SoundFlags g_sound;
SoundCallouts g_soundCallouts;


namespace {

// How long start-up waits for the audio output to come up before it gives up.
constexpr uint32_t SOUND_START_TIMEOUT_MS = 3000;

// The thread object outlives a shutdown that only waited for the thread's state: a thread
// still joinable at exit is let go rather than ending the process.
struct SoundThreadHolder {
    std::thread thread;
    ~SoundThreadHolder() {
        if (thread.joinable()) thread.detach();
    }
};
SoundThreadHolder soundThreadHolder;
std::thread& soundThread = soundThreadHolder.thread;
// The 1024 name buffers, allocated once: posting allocates nothing.
char soundReqNameStore[SOUND_RING_SIZE][SOUND_REQ_NAME_SIZE];
// Nodes removed while their unload could not be queued: freed by the sound thread once the
// ring has run past every request that might name them.
std::vector<SoundNode*> soundDeadNodes;

}  // namespace

int8_t GetSoundThreadState() { return g_sound.soundThreadState.load(); }

namespace {
// The thread's start and end, and each pass that ran requests, are announced here, so that
// start-up, shutdown and a poster waiting for its request are woken rather than polling.
std::mutex announceLock;
std::condition_variable announced;

void Announce() {
    { std::lock_guard<std::mutex> hold(announceLock); }
    announced.notify_all();
}
}  // namespace

void ResetSoundFlags() {
    g_sound.soundMode.store(1);
    g_sound.soundStarted.store(0);
    SetSoundThreadState(-1);
    g_sound.soundPausedByFocus = 0;
    g_sound.soundOutputOn = false;
}

void SetSoundThreadState(int8_t state) {
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    {
        std::lock_guard<std::mutex> announce(announceLock);
        g_sound.soundThreadState.store(state);
    }
    announced.notify_all();
}

// --- the sound tree ---------------------------------------------------------------------------

SoundNode* CreateSoundNode(SoundNode* parent, const char* name, bool group, int64_t orderKey) {
    ObjectNode* node = CreateRootNode(name ? name : "");
    if (!node) return nullptr;
    node->isGroup = group ? 1 : 0;
    node->hash = ObjectNameHash(node->name, static_cast<size_t>(node->nameLength)) | (group ? OBJECT_GROUP_BIT : 0);
    if (!CreateSoundPayload(node)) {
        FreeObjectNode(node);
        return nullptr;
    }
    if (parent) InsertChildNode(parent, node, orderKey);
    else node->orderKey = orderKey;
    return node;
}

void UnlinkSoundNode(SoundNode* node) { UnlinkObjectNode(node); }

void FreeSoundNode(SoundNode* node) { FreeObjectNode(node); }

int AttachSoundTreePayload(ObjectNode* node, int) {
    if (SoundChannelOf(node)) return 0;
    return CreateSoundPayload(node) ? 0 : -1;
}

void RegisterSoundTreePayload() { RegisterTreePayloadConstructor(TREE_SOUNDS, AttachSoundTreePayload); }

int CreateSoundTree() {
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    if (!TreeRoot(TREE_SOUNDS)) {
        SoundNode* root = CreateSoundNode(nullptr, "", true, 0);
        if (!root) return -1;
        if (!CreateSoundNode(root, "S0", true, 1)) {
            FreeSoundNode(root);
            return -1;
        }
        SetTreeRoot(TREE_SOUNDS, root);
        SetTreeCurrentPath(TREE_SOUNDS, "S0");
        return 0;
    }
    // Built by start-up: make sure the root and "S0" carry channels.
    if (AttachSoundTreePayload(TreeRoot(TREE_SOUNDS), 1)) return -1;
    for (SoundNode* n = SoundNodeFirstChild(TreeRoot(TREE_SOUNDS)); n; n = SoundNodeNext(n))
        if (AttachSoundTreePayload(n, 0)) return -1;
    return 0;
}

void FreeSoundTree() {
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    FreeSoundNode(TreeRoot(TREE_SOUNDS));
    SetTreeRoot(TREE_SOUNDS, nullptr);
    for (SoundNode* n : soundDeadNodes) FreeSoundNode(n);
    soundDeadNodes.clear();
}

// --- the ring ---------------------------------------------------------------------------------

void InitSoundRing() {
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    for (int i = 0; i < SOUND_RING_SIZE; ++i) {
        g_soundRing.node[i] = nullptr;
        g_soundRing.code[i] = 0;
        g_soundRing.arg[i] = 0;
        g_soundRing.name[i] = soundReqNameStore[i];
        g_soundRing.name[i][0] = 0;
        g_soundRing.done[i].store(1);
        delete g_soundRing.source[i];
        g_soundRing.source[i] = nullptr;
    }
    g_soundRing.write = g_soundRing.read = 0;
    const SoundRequestHandler handlers[SOUND_REQ_CODE_COUNT] = {
        nullptr,          SoundReqLoad,         SoundReqPlay,          SoundReqPause,      SoundReqFadeOutStop,
        SoundReqSetVolume, SoundReqSetFadeTarget, SoundReqSetLoopCount, SoundReqSetEnd,     SoundReqSetStart,
        SoundReqSetLoopStart, SoundReqSetPan,   SoundReqSetSpeed,      SoundReqPing,       SoundReqUnload,
    };
    std::copy(handlers, handlers + SOUND_REQ_CODE_COUNT, g_soundRing.handlers);
}

// The thread's wait between passes: a request or the end wakes it at once instead of leaving
// it to notice them at its next poll, so a request is served without delay and shutdown does
// not wait out a sleep.
namespace {
std::mutex wakeLock;
std::condition_variable wake;
bool wakeAsked = false;

void WaitForSoundPass(uint32_t ms) {
    std::unique_lock<std::mutex> hold(wakeLock);
    PlatformWaitMs(wake, hold, ms, [] { return wakeAsked; });
    wakeAsked = false;
}
}  // namespace

void WakeSoundThread() {
    {
        std::lock_guard<std::mutex> hold(wakeLock);
        wakeAsked = true;
    }
    wake.notify_one();
}

int PostSoundRequest(SoundNode* node, uint8_t code, int32_t arg, const char* name, std::unique_ptr<SoundSource> source) {
    int slot;
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        slot = g_soundRing.write;
        int next = (slot + 1) % SOUND_RING_SIZE;
        if (next == g_soundRing.read) {
            ReportError(ERR_SOUND_RING_FULL, 0);
            return -1;  // the source, if any, is freed here with the refused request
        }
        g_soundRing.node[slot] = node;
        g_soundRing.code[slot] = code;
        g_soundRing.arg[slot] = arg;
        CopySjisBounded(g_soundRing.name[slot], SOUND_REQ_NAME_SIZE, name ? name : "");
        delete g_soundRing.source[slot];
        g_soundRing.source[slot] = source.release();
        g_soundRing.done[slot].store(0);
        g_soundRing.write = next;
    }
    WakeSoundThread();
    return slot;
}

int WaitSoundRequest(int slot) {
    if (slot < 0 || slot >= SOUND_RING_SIZE) return -1;
    // A request the thread will never run (the thread is gone or quitting) is not waited for.
    std::unique_lock<std::mutex> hold(announceLock);
    for (;;) {
        if (g_soundRing.done[slot].load() != 0) return 0;
        if (GetSoundThreadState() != 0) return -1;
        announced.wait(hold);  // woken by the pass that runs it or by the thread's end
    }
}

void RunSoundRequests() {
    bool ran = false;
    while (g_soundRing.read != g_soundRing.write) {
        int slot = g_soundRing.read;
        uint8_t code = g_soundRing.code[slot];
        if (g_soundRing.node[slot] && code > 0 && code < SOUND_REQ_CODE_COUNT && g_soundRing.handlers[code])
            g_soundRing.handlers[code](slot);
        // A prepared source the handler did not take goes with the request.
        delete g_soundRing.source[slot];
        g_soundRing.source[slot] = nullptr;
        {
            std::lock_guard<std::mutex> announce(announceLock);
            g_soundRing.done[slot].store(1);
        }
        g_soundRing.read = (slot + 1) % SOUND_RING_SIZE;
        ran = true;
    }
    if (ran) announced.notify_all();
    // Every request that could name a removed node has run: the nodes can go now.
    for (SoundNode* n : soundDeadNodes) FreeSoundNode(n);
    soundDeadNodes.clear();
}

int PostSoundLoad(SoundNode* node, const char* resolvedName, uint8_t format) {
    // Reading and decoding (a compressed WAV is converted here) happen on the caller's thread
    // without the engine lock, so a long load never holds up the sound thread's refills.
    std::unique_ptr<SoundSource> source;
    int64_t key;
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        key = SoundNodeOrderKey(node);
    }
    if (PrepareSoundSource(resolvedName, format, key, &source) != 0) source.reset();
    // Without a picture the load leaves the channel idle.
    return PostSoundRequest(node, SOUND_REQ_LOAD, 1, resolvedName, std::move(source));
}

void ReleaseSoundNode(SoundNode* node) {
    int slot = PostSoundRequest(node, SOUND_REQ_UNLOAD, 0);
    if (slot >= 0 && WaitSoundRequest(slot) == 0) {
        // The unload has run and nothing later in the ring names the node (its poster is
        // this thread, which posts nothing more for it): free it now.
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        UnlinkSoundNode(node);
        FreeSoundNode(node);
        return;
    }
    // The unload was refused or has not run: unlink now, so no lookup finds the node, and
    // free it only after the ring has run past every request that may still name it.
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    UnlinkSoundNode(node);
    soundDeadNodes.push_back(node);
}

void DeleteSoundObject(SoundNode* node) {
    if (SoundNodeIsGroup(node)) {
        for (;;) {
            SoundNode* child;
            {
                std::lock_guard<std::recursive_mutex> hold(EngineLock());
                child = SoundNodeFirstChild(node);
            }
            if (!child) break;
            DeleteSoundObject(child);
        }
    }
    ReleaseSoundNode(node);
}

// --- the thread -------------------------------------------------------------------------------

int CreateSoundOutput() {
    // Sound follows the platform: the audio device only beside SDL's windows, the clock-driven
    // output when the platform runs headless (or has not started). A window without a sound
    // device plays no sound at all: scripts are told that sound is off.
    const bool headless = PlatformBackend() != PLATFORM_BACKEND_SDL;
    return InitAudioOutput(headless) == AUDIO_BACKEND_NONE ? -1 : 0;
}

void ShutdownSoundOutput() {
    if (!g_sound.soundOutputOn) return;
    ShutdownAudioOutput();
    g_sound.soundOutputOn = false;
    // A capture the run was asked to write and could not: the run has failed (status 1).
    std::string capture;
    if (const int err = AudioCaptureError(&capture)) ReportErrorFmt(ERR_OUTPUT_NOT_WRITTEN, 1, capture, std::strerror(err));
}

// The focus rule: pause the whole tree while the engine is paused or (unless it runs while
// inactive) its window is inactive; resume when both are over.
static void ApplySoundPauseRule() {
    uint8_t paused = 0, active = 1, runInactive = 0;
    if (g_soundCallouts.readPauseInputs) g_soundCallouts.readPauseInputs(&paused, &active, &runInactive);
    SoundNode* first = SoundNodeFirstChild(TreeRoot(TREE_SOUNDS));
    if (!runInactive) {
        if (paused == 1 || (active == 0 && g_sound.soundPausedByFocus == 0)) {
            if (!g_sound.soundPausedByFocus) {
                g_sound.soundPausedByFocus = 1;
                SetSubtreePaused(first, 1);
            }
        } else if (paused == 0 && active == 1 && g_sound.soundPausedByFocus == 1) {
            g_sound.soundPausedByFocus = 0;
            SetSubtreePaused(first, 0);
        }
    } else {
        if (paused == 1 && g_sound.soundPausedByFocus == 0) {
            g_sound.soundPausedByFocus = 1;
            SetSubtreePaused(first, 1);
        } else if (paused == 0 && g_sound.soundPausedByFocus == 1) {
            g_sound.soundPausedByFocus = 0;
            SetSubtreePaused(first, 0);
        }
    }
}

namespace {

// The longest the thread sleeps with nothing due (nothing playing, or sound off): only a
// guard, since a request, a change of the pause inputs and the end all wake it.
constexpr uint32_t SOUND_IDLE_WAIT_MS = 500;
// The shortest wait between passes that have work due: the pass interval the streaming was
// built around, so no channel is served more often than it always was. A buffer half is due
// about every half second and has another half second of sound queued behind it.
constexpr uint32_t SOUND_MIN_WAIT_MS = 20;
// The mixer moves the cursors a device block at a time: waking a little after the computed
// time finds the cursor past it rather than a block short.
constexpr uint32_t SOUND_DUE_MARGIN_MS = 3;

// One pass; *nextWaitMs receives how long the thread may sleep before the next one.
bool RunServicePass(uint32_t* nextWaitMs) {
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    uint32_t wait = SOUND_IDLE_WAIT_MS;
    if (TreeRoot(TREE_SOUNDS)) {
        ApplySoundPauseRule();
        RunSoundRequests();
        SoundNode* first = SoundNodeFirstChild(TreeRoot(TREE_SOUNDS));
        UpdateSoundFades(first);
        TrackSoundPositions(first);
        RefillSoundBuffers(first);
        if (nextWaitMs) {
            uint32_t due = NextSoundWorkDueMs(first, SOUND_IDLE_WAIT_MS);
            wait = due >= SOUND_IDLE_WAIT_MS ? SOUND_IDLE_WAIT_MS : std::max(due + SOUND_DUE_MARGIN_MS, SOUND_MIN_WAIT_MS);
        }
    }
    if (nextWaitMs) *nextWaitMs = wait;
    return QuitRequested() != 0;
}

}  // namespace

bool RunSoundServicePass() { return RunServicePass(nullptr); }

// The thread sleeps until a pass has work: the next buffer half, loop end or fade step, a
// posted request (which wakes it at once) or the end.
static void SoundServiceLoop() {
    uint32_t due = SOUND_MIN_WAIT_MS;
    uint32_t lastPass = PlatformTimeMs();
    for (;;) {
        bool pending;
        {
            std::lock_guard<std::recursive_mutex> hold(EngineLock());
            pending = g_soundRing.read != g_soundRing.write;
        }
        WaitForSoundPass(pending ? 3 : due);
        // Passes lie at least a millisecond apart, as the sleeps between them always made
        // them: a fade stepped twice in one millisecond takes no step (a fade of 0 ms reaches
        // its target a millisecond on), and would undo a volume its pass's requests just set.
        if (PlatformTimeMs() == lastPass) PlatformSleepMs(1);
        lastPass = PlatformTimeMs();
        if (RunServicePass(&due)) break;
    }
}

namespace {
struct PauseInputs {
    uint8_t paused = 0, active = 1, runInactive = 0;
    bool operator==(const PauseInputs&) const = default;
};
PauseInputs lastPauseInputs;
}  // namespace

void NoteSoundPauseInputs() {
    if (!g_soundCallouts.readPauseInputs || g_sound.soundThreadState.load() != 0) return;
    // A pass under way applies the rule itself: no need to wait for it.
    std::unique_lock<std::recursive_mutex> hold(EngineLock(), std::try_to_lock);
    if (!hold.owns_lock()) return;
    PauseInputs now;
    g_soundCallouts.readPauseInputs(&now.paused, &now.active, &now.runInactive);
    if (now == lastPauseInputs) return;
    lastPauseInputs = now;
    hold.unlock();
    WakeSoundThread();
}

static void ReleaseChannelsUnder(SoundNode* first) {
    for (SoundNode* n = first; n; n = SoundNodeNext(n)) {
        if (SoundNodeIsGroup(n)) ReleaseChannelsUnder(SoundNodeFirstChild(n));
        if (SoundChannel* ch = SoundChannelOf(n)) {
            ReleaseSoundChannel(ch);
            ch->state = SOUND_IDLE;
        }
    }
}

// True when a channel other than the silent "ROOT" still has a buffer: it was sounding when
// the last pass turned it down.
static bool AnyBufferBesideSilence(SoundNode* first) {
    for (SoundNode* n = first; n; n = SoundNodeNext(n)) {
        if (SoundNodeIsGroup(n) && AnyBufferBesideSilence(SoundNodeFirstChild(n))) return true;
        SoundChannel* ch = SoundChannelOf(n);
        if (ch && ch->buffer && SoundNodeOrderKey(n) != SOUND_SILENCE_KEY) return true;
    }
    return false;
}

void ReleaseAllChannels() {
    // The last pass turned every sounding channel down to a whisper; releasing a buffer stops
    // it dead, so the turned-down sound is let through the output first and the cut is not
    // heard as a click. That is one more mix of the device (a block, about 23 ms, at most),
    // waited for without the engine lock, and only when something was sounding: the headless
    // output is heard by nobody and the silent "ROOT" has nothing to cut.
    bool sounding;
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        sounding = TreeRoot(TREE_SOUNDS) && AnyBufferBesideSilence(SoundNodeFirstChild(TreeRoot(TREE_SOUNDS)));
    }
    if (sounding) WaitForNextAudioMix(100);
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    if (TreeRoot(TREE_SOUNDS)) {
        ReleaseChannelsUnder(SoundNodeFirstChild(TreeRoot(TREE_SOUNDS)));
        if (SoundChannel* ch = SoundChannelOf(TreeRoot(TREE_SOUNDS))) ReleaseSoundChannel(ch);
    }
}

void SoundThreadMain() {
    if (g_sound.soundMode.load() != 0) {
        int r = CreateSoundOutput();
        g_sound.soundStarted.store(1);
        Announce();
        if (r == 0) {
            g_sound.soundMode.store(1);
            g_sound.soundOutputOn = true;
        } else {
            if (g_sound.soundMode.load() == 2)
                ShowMessageF(SjisText("サウンド初期化エラー"), "%s",
                             SjisText("利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"));
            else
                ShowMessageF(SjisText("サウンド初期化エラー"), "%s",
                             SjisText("サウンド機能が無効になっています。アプリケーション終了までサウンドは出力されません。"));
            g_sound.soundMode.store(0);
        }
    } else {
        g_sound.soundStarted.store(1);
        Announce();
    }
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        SetSoundThreadState(0);
    }
    SoundServiceLoop();
    ReleaseAllChannels();
    ShutdownSoundOutput();
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    SetSoundThreadState(1);
}

int StartSoundThread() {
    try {
        soundThread = std::thread(SoundThreadMain);
    } catch (const std::exception&) {
        ShowMessageF(nullptr, "%s", SjisText("[エラー]\n\nSoundスレッドが作成できませんでした。"));
        return -1;
    }
    return 0;
}

int CreateRootSound() {
    SoundNode* node;
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        node = CreateSoundNode(TreeRoot(TREE_SOUNDS), "ROOT", false, SOUND_SILENCE_KEY);
        if (!node) return -1;
        std::strcpy(SoundChannelOf(node)->name, " ");
        SoundChannelOf(node)->format = SOUND_FORMAT_WAV;
    }
    PostSoundRequest(node, SOUND_REQ_SET_VOLUME, 2);
    PostSoundRequest(node, SOUND_REQ_LOAD, 0, " ");
    PostSoundRequest(node, SOUND_REQ_PLAY, 0);
    return 0;
}

int InitSound() {
    if (CreateSoundTree() != 0) return -1;
    InitSoundRing();
    g_sound.soundStarted.store(0);
    SetSoundThreadState(-1);
    StartSoundThread();
    const uint32_t start = PlatformTimeMs();
    for (;;) {
        int8_t state;
        uint8_t started;
        {
            std::lock_guard<std::recursive_mutex> hold(EngineLock());
            state = GetSoundThreadState();
            started = g_sound.soundStarted.load();
        }
        if (state == 0) {
            if (g_sound.soundMode.load() != 0) return CreateRootSound();
            return 0;
        }
        // The thread has run and already ended: the run was asked to end (a termination signal)
        // before this look. The start goes on to the main loop, which ends the run.
        if (state == 1 && started) return QuitRequested() ? 0 : -1;
        const uint32_t waited = PlatformTimeMs() - start;
        if (!started && waited >= SOUND_START_TIMEOUT_MS) {
            ShowMessageF("", "%s", SjisText("DirectSoundの初期化でフリーズを検出しました。\r\n強制的に終了します。"));
            std::lock_guard<std::recursive_mutex> hold(EngineLock());
            SetSoundThreadState(1);
            if (soundThread.joinable()) soundThread.detach();
            return -1;
        }
        // Woken when the output's start has returned or the thread runs; until the output
        // has started, no later than the time limit.
        std::unique_lock<std::mutex> hold(announceLock);
        auto ready = [] { return g_sound.soundThreadState.load() == 0 || g_sound.soundStarted.load() != 0; };
        if (started) announced.wait(hold, [] { return g_sound.soundThreadState.load() != -1; });
        else PlatformWaitMs(announced, hold, SOUND_START_TIMEOUT_MS - waited, ready);
    }
}

void WaitSoundThreadEnd() {
    WakeSoundThread();  // the quit flag is set: the thread's next pass is its last
    {
        std::unique_lock<std::mutex> hold(announceLock);
        announced.wait(hold, [] { return g_sound.soundThreadState.load() != 0; });
    }
    if (soundThread.joinable()) soundThread.join();
}
