// Sound channels: the request handlers that change a channel, the volume and pan laws, group
// volumes, pausing, fades, play-position tracking with loop ends, and the refill of each
// playing buffer by halves. Everything here runs on the sound thread under EngineLock().
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "platform/clock.h"
#include "sound/sound.h"

SoundChannel* CreateSoundPayload(SoundNode* node) {
    auto* ch = new (std::nothrow) SoundChannel;
    if (!ch) {
        ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    if (node) {
        node->payload = ch;
        node->payloadFree = FreeSoundPayload;
    }
    return ch;
}

void FreeSoundPayload(void* channel) {
    auto* ch = static_cast<SoundChannel*>(channel);
    ReleaseSoundChannel(ch);
    delete ch;
}

// --- conversions ------------------------------------------------------------------------------

int32_t VolumeToHundredthsDb(int32_t volume) {
    // Zero and anything below it is silence: no logarithm ever sees a value <= 0.
    if (volume <= 0) return AUDIO_VOLUME_MIN;
    int32_t db = static_cast<int32_t>(std::trunc(4000.0 * std::log10(volume / 256.0)));
    return std::clamp(db, AUDIO_VOLUME_MIN, 0);
}

int32_t PanToHundredthsDb(int32_t pan) {
    if (pan < 0 || pan > 512) return 0;
    int32_t side = pan <= 256 ? pan : 512 - pan;
    int32_t a = VolumeToHundredthsDb(side);
    return pan <= 256 ? a : -a;
}

// --- volume, pan, groups ----------------------------------------------------------------------

void SetChannelVolume(SoundNode* node, int32_t volume) {
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch || !ch->buffer) return;
    AudioBufferSetVolume(ch->buffer, VolumeToHundredthsDb(volume));
}

void SetChannelPan(SoundChannel* ch, int32_t pan) {
    if (!g_sound.soundOutputOn || !ch->buffer) return;
    AudioBufferSetPan(ch->buffer, PanToHundredthsDb(pan));
}

int32_t GetEffectiveVolume(SoundNode* node) {
    int32_t v = SOUND_VOLUME_FULL;
    // The unnamed tree root does not take part.
    for (SoundNode* n = node; n && SoundNodeParent(n); n = SoundNodeParent(n)) {
        SoundChannel* ch = SoundChannelOf(n);
        int32_t own = ch && ch->enabled == 1 ? ch->volume : 0;
        v = static_cast<int32_t>((int64_t(v) * own) >> 8);
    }
    return v;
}

void ApplyVolumeToSubtree(SoundNode* firstChild) {
    for (SoundNode* n = firstChild; n; n = SoundNodeNext(n)) {
        if (SoundNodeIsGroup(n)) ApplyVolumeToSubtree(SoundNodeFirstChild(n));
        else SetChannelVolume(n, GetEffectiveVolume(n));
    }
}

void ApplyChannelVolume(SoundNode* node, int32_t volume) {
    if (!g_sound.soundOutputOn || !node) return;
    if (SoundNodeIsGroup(node)) {
        ApplyVolumeToSubtree(SoundNodeFirstChild(node));
        return;
    }
    SoundNode* parent = SoundNodeParent(node);
    int32_t scale = parent ? GetEffectiveVolume(parent) : SOUND_VOLUME_FULL;
    SetChannelVolume(node, static_cast<int32_t>((int64_t(volume) * scale) >> 8));
}

// Silences a leaf, or every leaf under a group.
static void SilenceNode(SoundNode* node) {
    if (SoundNodeIsGroup(node)) ApplyVolumeToSubtree(SoundNodeFirstChild(node));
    else SetChannelVolume(node, 0);
}

// Turned down to a whisper (at quit and before a delayed fade).
static void TurnDown(SoundNode* node) {
    if (SoundNodeIsGroup(node)) {
        ApplyVolumeToSubtree(SoundNodeFirstChild(node));
        return;
    }
    SoundNode* parent = SoundNodeParent(node);
    int32_t v = parent && SoundNodeParent(parent) ? (2 * GetEffectiveVolume(parent)) >> 8 : 2;
    SetChannelVolume(node, v);
}

int IsEnabledUpTree(SoundNode* node) {
    for (SoundNode* n = node; n && SoundNodeParent(n); n = SoundNodeParent(n)) {
        SoundChannel* ch = SoundChannelOf(n);
        if (ch && ch->enabled != 1) return 0;
    }
    return 1;
}

int IsPausedUpTree(SoundNode* node) {
    for (SoundNode* n = node; n && SoundNodeParent(n); n = SoundNodeParent(n)) {
        SoundChannel* ch = SoundChannelOf(n);
        if (ch && ch->paused) return 1;
    }
    return 0;
}

static bool CountsAsPaused(SoundNode* node) { return IsPausedUpTree(node) || g_sound.soundPausedByFocus; }

// --- releasing --------------------------------------------------------------------------------

void ReleaseChannelBuffers(SoundChannel* ch) {
    if (ch->buffer) {
        AudioBufferStop(ch->buffer);
        ReleaseAudioBuffer(ch->buffer);
        ch->buffer = nullptr;
    }
    ch->staging.reset();
    ch->carry.reset();
}

void ReleaseSoundChannel(SoundChannel* ch, bool keepSource) {
    ReleaseChannelBuffers(ch);
    if (!keepSource) ch->source.reset();
    ch->startMs = 0;
    ch->loopStartMs = 0;
}

// --- pausing ----------------------------------------------------------------------------------

static int32_t CursorAdvance(SoundChannel* ch, uint32_t cursor) {
    int64_t advance = int64_t(cursor) - int64_t(ch->lastCursor);
    if (cursor < ch->lastCursor) advance += ch->bufferBytes;
    return static_cast<int32_t>(advance);
}

int PauseChannel(SoundNode* node) {
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch || ch->state < SOUND_STARTING || ch->pausedTimeSet) return 0;
    if (QuitRequested()) {
        TurnDown(node);
        ch->state = SOUND_IDLE;
        return 0;
    }
    if (!ch->buffer) return -410;
    uint32_t cursor;
    if (!AudioBufferGetPosition(ch->buffer, &cursor, nullptr)) return -420;
    ch->playedBytes += CursorAdvance(ch, cursor);
    ch->lastCursor = cursor;
    ReleaseChannelBuffers(ch);
    ch->pauseTime = PlatformTimeMs();
    ch->pausedTimeSet = true;
    return 0;
}

static int ResumeChannelBuffer(SoundNode* node, SoundChannel* ch);

int ResumeChannel(SoundNode* node) {
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch || ch->state < SOUND_STARTING || !ch->pausedTimeSet) return 0;
    int r = ResumeChannelBuffer(node, ch);
    if (r < 0) {
        // A sound that cannot be rebuilt stops rather than sit silent in a sounding state.
        SetChannelVolume(node, 0);
        ReleaseSoundChannel(ch, true);
        ch->pausedTimeSet = false;
        ch->pauseTime = 0;
        ch->state = SOUND_IDLE;
    }
    return r;
}

static int ResumeChannelBuffer(SoundNode* node, SoundChannel* ch) {
    ch->halfFlag = 1;
    ch->startMs = ch->bytesPerSecond ? static_cast<int32_t>(ch->playedBytes * 1000 / ch->bytesPerSecond) : 0;
    ch->playedBytes = 0;
    ch->lastCursor = 0;
    ch->sourcePosition = 0;
    ch->pendingSilence = 0;
    ch->carryBytes = 0;
    // The decoded picture is still there: the channel reopens on it without reading or
    // converting the file again, and the end position survives.
    int r = OpenSoundChannel(ch, true);
    if (r) return r;
    if (ch->startMs >= ch->endMs) ch->startMs = 0;
    SeekChannelMs(ch, ch->startMs);
    ch->playedBytes = ch->decodedBytes;
    ch->halfFlag = 1;
    ch->writeOffset = 0;
    r = RefillChannelHalf(ch);
    if (r) return r;
    ApplyChannelVolume(node, ch->fadeTarget);
    SetChannelPan(ch, ch->pan);
    SetChannelSpeed(ch, ch->speed);
    if (!ch->buffer) return -430;
    if (!AudioBufferPlay(ch->buffer, true)) return -440;
    ch->pauseTime = 0;
    ch->pausedTimeSet = false;
    return 0;
}

int SetChannelPaused(SoundNode* node, int flag) {
    if (flag == 1) return PauseChannel(node);
    if (flag == 0 && IsEnabledUpTree(node) && !IsPausedUpTree(node)) return ResumeChannel(node);
    return 0;
}

int SetSubtreePaused(SoundNode* firstChild, int flag) {
    // Every node is visited: one sound that fails to pause or resume (it is stopped) must not
    // leave the rest of the tree paused. The first failure is returned.
    int first = 0;
    for (SoundNode* n = firstChild; n; n = SoundNodeNext(n)) {
        int r = SetChannelPaused(n, flag);
        if (r < 0 && first == 0) first = r;
        if (SoundNodeIsGroup(n)) {
            r = SetSubtreePaused(SoundNodeFirstChild(n), flag);
            if (r < 0 && first == 0) first = r;
        }
    }
    return first;
}

int SetNodePausedTree(SoundNode* node, int flag) {
    int r = SetChannelPaused(node, flag);
    if (r < 0) return r;
    if (SoundNodeIsGroup(node)) return SetSubtreePaused(SoundNodeFirstChild(node), flag);
    return 0;
}

// --- starting ---------------------------------------------------------------------------------

static void ResetTiming(SoundChannel* ch) {
    ch->lastCursor = 0;
    ch->carryBytes = 0;
    ch->fadeStart = PlatformTimeMs();
    ch->fadeDone = 0;
    ch->fadeDoneSet = false;
    ch->pendingSilence = 0;
}

static int32_t Slope(int32_t difference, int32_t fadeMs) {
    int64_t scaled = int64_t(difference) * 1024;
    return static_cast<int32_t>(fadeMs > 0 ? scaled / fadeMs : scaled);
}

int StartChannelPlayback(SoundChannel* ch, SoundNode* node, int32_t positionMs, int errorBase) {
    if (positionMs >= ch->endMs) positionMs = 0;
    int r = SeekChannelMs(ch, positionMs);
    if (r) return r;
    ch->playedBytes = ch->decodedBytes;
    ch->halfFlag = 1;
    ch->writeOffset = 0;
    r = RefillChannelHalf(ch);
    if (r) return r;
    SilenceNode(node);
    SetChannelPan(ch, ch->pan);
    if (!ch->buffer) return -1;
    if (!AudioBufferSetPosition(ch->buffer, 0) || !AudioBufferPlay(ch->buffer, true)) return -errorBase;
    ch->fadeFrom = 0;
    ch->slope = Slope(ch->fadeTarget, ch->fadeMs);
    ch->state = SOUND_STARTING;
    return 1;
}

// --- request handlers -------------------------------------------------------------------------

static SoundNode* SlotNode(int slot) { return g_soundRing.node[slot]; }

static void StopAndRelease(SoundNode* node, SoundChannel* ch, bool keepSource) {
    SilenceNode(node);
    ReleaseSoundChannel(ch, keepSource);
    ch->pausedTimeSet = false;
    ch->pauseTime = 0;
    ch->state = SOUND_IDLE;
}

int SoundReqLoad(int slot) {
    SoundNode* node = SlotNode(slot);
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch) return -1;
    if (ch->state != SOUND_IDLE) {
        StopAndRelease(node, ch, false);
        return 0;
    }
    CopySjisBounded(ch->name, SOUND_NAME_SIZE, g_soundRing.name[slot]);
    ch->loopsLeft = 0;
    ch->halfFlag = 1;
    ch->pan = SOUND_PAN_CENTRE;
    ch->speed = SOUND_SPEED_NATIVE;
    ch->startMs = ch->loopStartMs = ch->endMs = 0;
    ch->playedBytes = 0;
    ch->loopStartCopy = ch->endCopy = 0;
    ReleaseChannelBuffers(ch);
    int r;
    if (g_soundRing.source[slot]) {
        // Prepared by the poster outside the lock: only attaching it happens here.
        ch->source.reset(g_soundRing.source[slot]);
        g_soundRing.source[slot] = nullptr;
        r = OpenSoundChannel(ch, false);
        if (r) ReleaseSoundChannel(ch);
    } else if (g_soundRing.arg[slot] == 1) {
        // The poster already tried this file and could not read or decode it.
        ReleaseSoundChannel(ch);
        r = SOUND_ERR_NOT_FOUND;
    } else {
        if (ch->source && ch->source->name != ch->name) ch->source.reset();
        r = LoadSoundSource(ch, SoundNodeOrderKey(node));
    }
    ch->loadFailed = r != 0;
    if (r) return r;
    ch->state = SOUND_LOADED;
    return 0;
}

// A sound started while it (or an ancestor, or the whole tree) is paused is paused at once:
// the walks leave paused channels alone, so a running buffer would repeat its first second.
static int HoldIfPaused(SoundNode* node) { return CountsAsPaused(node) ? PauseChannel(node) : 0; }

int SoundReqPlay(int slot) {
    SoundNode* node = SlotNode(slot);
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch) return -1;
    ch->fadeMs = g_soundRing.arg[slot];
    uint32_t now = PlatformTimeMs();
    switch (ch->state) {
    case SOUND_IDLE: {
        if (!ch->name[0] || ch->loadFailed) return 0;
        ch->halfFlag = 1;
        ch->startMs = 0;
        ch->playedBytes = 0;
        ResetTiming(ch);
        ReleaseChannelBuffers(ch);
        int r = LoadSoundSource(ch, SoundNodeOrderKey(node));
        if (r) return r;
        r = StartChannelPlayback(ch, node, ch->startMs, 110);
        return r < 0 ? r : HoldIfPaused(node);
    }
    case SOUND_LOADED: {
        ResetTiming(ch);
        int r = StartChannelPlayback(ch, node, ch->startMs, 120);
        return r < 0 ? r : HoldIfPaused(node);
    }
    case SOUND_STARTING:
    case SOUND_PLAYING:
        ch->fadeStart = now;
        ch->fadeDone = 0;
        ch->fadeDoneSet = false;
        ch->fadeFrom = ch->volume;
        ch->slope = Slope(ch->state == SOUND_STARTING ? ch->fadeTarget - ch->previousTarget : ch->fadeTarget - ch->volume,
                          ch->fadeMs);
        ch->state = SOUND_STARTING;
        return 0;
    case SOUND_FADING_OUT:
        std::swap(ch->fadeFrom, ch->fadeTarget);
        StopAndRelease(node, ch, true);
        return 0;
    }
    return 0;
}

int SoundReqPause(int slot) {
    SoundNode* node = SlotNode(slot);
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch) return -1;
    ch->paused = static_cast<uint8_t>(g_soundRing.arg[slot]);
    return SetNodePausedTree(node, g_soundRing.arg[slot]);
}

int SoundReqFadeOutStop(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (!ch) return -1;
    if (ch->state < SOUND_STARTING) return 0;
    ch->fadeMs = g_soundRing.arg[slot];
    ch->fadeStart = PlatformTimeMs();
    ch->fadeDone = 0;
    ch->fadeDoneSet = false;
    ch->fadeFrom = ch->volume;
    ch->slope = Slope(-(ch->state == SOUND_STARTING ? ch->previousTarget : ch->volume), ch->fadeMs);
    ch->fadeTarget = 0;
    ch->state = SOUND_FADING_OUT;
    return 0;
}

int SoundReqSetVolume(int slot) {
    SoundNode* node = SlotNode(slot);
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch) return -1;
    int32_t v = g_soundRing.arg[slot];
    ch->volume = ch->previousTarget = ch->fadeTarget = v;
    ApplyChannelVolume(node, v);
    return 0;
}

int SoundReqSetFadeTarget(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (!ch) return -1;
    ch->previousTarget = ch->fadeTarget;
    ch->fadeTarget = g_soundRing.arg[slot];
    return 0;
}

int SoundReqSetLoopCount(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (ch && ch->state != SOUND_IDLE) ch->loopsLeft = g_soundRing.arg[slot];
    return 0;
}

int SoundReqSetEnd(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (ch && ch->state != SOUND_IDLE)
        ch->endMs = static_cast<int32_t>(std::min<int64_t>(g_soundRing.arg[slot], ch->lengthMs));
    return 0;
}

int SoundReqSetStart(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (ch && ch->state != SOUND_IDLE) ch->startMs = g_soundRing.arg[slot] < ch->lengthMs ? g_soundRing.arg[slot] : 0;
    return 0;
}

int SoundReqSetLoopStart(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (ch && ch->state != SOUND_IDLE) ch->loopStartMs = g_soundRing.arg[slot] < ch->lengthMs ? g_soundRing.arg[slot] : 0;
    return 0;
}

int SoundReqSetPan(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (ch && ch->state != SOUND_IDLE) {
        ch->pan = g_soundRing.arg[slot];
        SetChannelPan(ch, ch->pan);
    }
    return 0;
}

int SoundReqSetSpeed(int slot) {
    SoundChannel* ch = SoundChannelOf(SlotNode(slot));
    if (ch && ch->state != SOUND_IDLE) {
        ch->speed = g_soundRing.arg[slot];
        if (ch->buffer) SetChannelSpeed(ch, ch->speed);
    }
    return 0;
}

int SoundReqPing(int) { return 0; }

int SoundReqUnload(int slot) {
    SoundNode* node = SlotNode(slot);
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch || ch->state == SOUND_IDLE) {
        // An idle channel may still hold a kept picture: an unload frees it.
        if (ch) {
            ch->name[0] = 0;
            ch->loadFailed = false;
            ReleaseSoundChannel(ch);
        }
        return 0;
    }
    ch->name[0] = 0;
    ch->loadFailed = false;
    StopAndRelease(node, ch, false);
    return 0;
}

// --- the walks of every pass ------------------------------------------------------------------

int UpdateSoundFades(SoundNode* firstChild) {
    for (SoundNode* n = firstChild; n; n = SoundNodeNext(n)) {
        if (SoundNodeIsGroup(n)) UpdateSoundFades(SoundNodeFirstChild(n));
        SoundChannel* ch = SoundChannelOf(n);
        if (!ch || (ch->state != SOUND_STARTING && ch->state != SOUND_FADING_OUT)) continue;
        uint32_t now = PlatformTimeMs();
        if (CountsAsPaused(n)) {
            // Paused time does not count towards the fade.
            if (ch->pausedTimeSet) {
                ch->fadeStart += now - ch->pauseTime;
                ch->pauseTime = now;
            }
            continue;
        }
        int32_t elapsed = static_cast<int32_t>(now - ch->fadeStart);
        if (ch->state == SOUND_FADING_OUT || elapsed >= 0) {
            int64_t v = int64_t(elapsed) * ch->slope / 1024 + ch->fadeFrom;
            bool reached = ch->slope < 0 ? v <= ch->fadeTarget : v >= ch->fadeTarget;
            // A fade whose slope rounds to 0 still ends when its time is up.
            if (elapsed >= ch->fadeMs && ch->slope == 0) reached = true;
            if (reached) {
                v = ch->fadeTarget;
                ch->fadeDone = now;
                ch->fadeDoneSet = true;
            }
            ApplyChannelVolume(n, static_cast<int32_t>(v));
            ch->volume = static_cast<int32_t>(v);
        } else {
            TurnDown(n);
        }
        if (ch->fadeDoneSet) {
            ch->fadeDone = 0;
            ch->fadeDoneSet = false;
            if (ch->state == SOUND_STARTING) {
                ch->state = SOUND_PLAYING;
            } else {
                ch->volume = SOUND_VOLUME_FULL;
                ch->fadeFrom = 0;
                ch->fadeTarget = ch->previousTarget = SOUND_VOLUME_FULL;
                ch->state = SOUND_IDLE;
                ReleaseSoundChannel(ch, true);
            }
        }
    }
    return 0;
}

// At quit every sounding channel is turned down and goes idle.
static void QuitChannel(SoundNode* n, SoundChannel* ch) {
    if (ch->state > SOUND_IDLE) {
        TurnDown(n);
        ch->state = SOUND_IDLE;
    }
}

// The walk the position and refill passes share: every node under firstChild, a group's
// subtree before the group itself. At quit each channel is turned down instead; otherwise
// action runs for each channel that sounds (starting, playing or fading out) and is not paused.
using SoundingChannelAction = void (*)(SoundNode* node, SoundChannel* channel);
static void WalkSoundingChannels(SoundNode* firstChild, SoundingChannelAction action) {
    for (SoundNode* n = firstChild; n; n = SoundNodeNext(n)) {
        if (SoundNodeIsGroup(n)) WalkSoundingChannels(SoundNodeFirstChild(n), action);
        SoundChannel* ch = SoundChannelOf(n);
        if (!ch) continue;
        if (QuitRequested()) {
            QuitChannel(n, ch);
            continue;
        }
        if (ch->state < SOUND_STARTING || CountsAsPaused(n)) continue;
        action(n, ch);
    }
}

// Advances the played bytes by what the play cursor moved; past the end a loop begins again,
// and the last loop releases the channel.
static void TrackChannelPosition(SoundNode*, SoundChannel* ch) {
    uint32_t cursor;
    if (!ch->buffer || !AudioBufferGetPosition(ch->buffer, &cursor, nullptr)) return;
    int32_t advance = CursorAdvance(ch, cursor);
    ch->lastCursor = cursor;
    const int64_t endMs = ch->endCopy ? ch->endCopy : ch->endMs;
    const int64_t loopStart = ch->endCopy ? ch->loopStartCopy : ch->loopStartMs;
    if (ch->bytesPerSecond && (ch->playedBytes + advance) * 1000 / ch->bytesPerSecond < endMs) {
        ch->playedBytes += advance;
        return;
    }
    ch->endCopy = ch->loopStartCopy = 0;
    int32_t played = ch->loopsPlayed + 1;
    if (played == ch->loopCount) {
        ch->loopCount = ch->loopsPlayed = 0;
        ch->playedBytes = 0;
        ReleaseSoundChannel(ch, true);
        ch->state = SOUND_IDLE;
    } else {
        ch->loopsPlayed = played;
        ch->playedBytes = loopStart * ch->bytesPerSecond / 1000;
    }
}

// Fills the half of the buffer the write cursor has just left.
static void RefillChannel(SoundNode* n, SoundChannel* ch) {
    uint32_t cursor;
    if (!ch->buffer || !AudioBufferGetPosition(ch->buffer, nullptr, &cursor)) return;
    const uint32_t half = static_cast<uint32_t>(ch->bufferBytes / 2);
    int r = 0;
    if (ch->halfFlag == 1 && cursor < half) {
        ch->halfFlag = 2;
        ch->writeOffset = static_cast<int32_t>(half);
        r = RefillChannelHalf(ch);
    } else if (ch->halfFlag == 2 && cursor > half) {
        ch->halfFlag = 1;
        ch->writeOffset = 0;
        r = RefillChannelHalf(ch);
    }
    if (r < 0) {
        // A sound that cannot be decoded further stops; the other channels go on being
        // refilled in this same pass. Its picture stays, so a replay reads no file.
        StopAndRelease(n, ch, true);
    }
}

int TrackSoundPositions(SoundNode* firstChild) {
    WalkSoundingChannels(firstChild, TrackChannelPosition);
    return 0;
}

int RefillSoundBuffers(SoundNode* firstChild) {
    WalkSoundingChannels(firstChild, RefillChannel);
    return 0;
}

// --- when the next pass has work ----------------------------------------------------------------

namespace {

// Real-time milliseconds a buffer takes to play bytes at its current rate, rounded up.
uint32_t PlayTimeMs(const SoundChannel* ch, int64_t bytes, uint32_t hz) {
    if (bytes <= 0) return 0;
    const int64_t perSecond = int64_t(hz) * ch->formatRecord.blockAlign;
    if (perSecond <= 0) return UINT32_MAX;
    return static_cast<uint32_t>(std::min<int64_t>((bytes * 1000 + perSecond - 1) / perSecond, UINT32_MAX));
}

}  // namespace

uint32_t NextSoundWorkDueMs(SoundNode* firstChild, uint32_t limitMs) {
    uint32_t due = limitMs;
    for (SoundNode* n = firstChild; n; n = SoundNodeNext(n)) {
        if (SoundNodeIsGroup(n)) due = NextSoundWorkDueMs(SoundNodeFirstChild(n), due);
        SoundChannel* ch = SoundChannelOf(n);
        if (!ch || ch->state < SOUND_STARTING || CountsAsPaused(n)) continue;
        if (ch->state == SOUND_STARTING || ch->state == SOUND_FADING_OUT) due = std::min(due, SOUND_FADE_STEP_MS);
        uint32_t cursor = 0, hz = 0;
        if (!ch->buffer || !AudioBufferGetPosition(ch->buffer, &cursor, nullptr) ||
            !AudioBufferGetSettings(ch->buffer, nullptr, nullptr, &hz))
            continue;
        // The refill walk's test, turned into the bytes still to play before it passes.
        const int64_t half = ch->bufferBytes / 2;
        if (ch->halfFlag == 1) due = std::min(due, PlayTimeMs(ch, cursor < half ? 0 : ch->bufferBytes - int64_t(cursor), hz));
        else if (ch->halfFlag == 2)
            due = std::min(due, PlayTimeMs(ch, cursor > half ? 0 : half - int64_t(cursor) + ch->formatRecord.blockAlign, hz));
        // The position walk's loop-end test likewise: the end is passed once the played bytes
        // reach end x bytes per second / 1000, rounded up.
        if (ch->bytesPerSecond > 0) {
            const int64_t endMs = ch->endCopy ? ch->endCopy : ch->endMs;
            const int64_t endBytes = (endMs * ch->bytesPerSecond + 999) / 1000;
            due = std::min(due, PlayTimeMs(ch, endBytes - (ch->playedBytes + CursorAdvance(ch, cursor)), hz));
        }
    }
    return due;
}
