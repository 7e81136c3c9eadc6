// The sound subsystem: the sound tree and its channels, the request ring between the script
// side and the sound thread, streaming into the platform's one-second buffers, and the
// decoding of Ogg Vorbis and WAV files. Everything the sound code shares is declared here.
//
// Threads: the sound thread owns every channel and the platform buffers; it holds
// EngineLock() for each whole service pass. The script side posts requests and reads channel
// fields under the same lock and never holds it while it waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "base/object_tree.h"

struct CommandCall;  // script/dispatch.h

struct SoundChannel;

// --- the sound tree ---------------------------------------------------------------------------
// The sound tree is one of the engine's named-object trees; every node carries a SoundChannel
// as its payload. The sound code reaches nodes through these accessors only.
using SoundNode = ObjectNode;

inline SoundNode* SoundNodeParent(const SoundNode* n) { return n->parent; }
inline SoundNode* SoundNodeFirstChild(const SoundNode* n) { return n->firstChild; }
inline SoundNode* SoundNodeNext(const SoundNode* n) { return n->next; }
inline bool SoundNodeIsGroup(const SoundNode* n) { return n->isGroup != 0; }
inline int64_t SoundNodeOrderKey(const SoundNode* n) { return n->orderKey; }
inline SoundChannel* SoundChannelOf(const SoundNode* n) { return n ? static_cast<SoundChannel*>(n->payload) : nullptr; }

// Creates a node with its channel under parent, kept in ascending key order with equal keys
// in insertion order. Null after a report (100010) when memory runs out.
SoundNode* CreateSoundNode(SoundNode* parent, const char* name, bool group, int64_t orderKey);
// Detaches a node (and its subtree) from its parent.
void UnlinkSoundNode(SoundNode* node);
// Frees a node, its subtree and their channels (releasing their buffers).
void FreeSoundNode(SoundNode* node);

constexpr int64_t SOUND_SILENCE_KEY = 999999999;

// The tree's payload constructor for CreateObjectTrees (the root and "S0" get channels).
// Registered by RegisterSoundTreePayload before the trees are built.
int AttachSoundTreePayload(ObjectNode* node, int isRoot);
void RegisterSoundTreePayload();
// Builds the sound tree alone (root and "S0" with channels) when start-up has not; gives
// channels to a root and "S0" built without them. 0, or -1 on failure.
int CreateSoundTree();
// Frees the sound tree (after the sound thread has ended).
void FreeSoundTree();

// --- channels ---------------------------------------------------------------------------------

enum SoundFormat : uint8_t { SOUND_FORMAT_NONE = 0, SOUND_FORMAT_OGG = 1, SOUND_FORMAT_WAV = 2 };
enum SoundDecodeKind : uint8_t { SOUND_DECODE_IN_PLACE = 0, SOUND_DECODE_OGG = 1, SOUND_DECODE_CONVERTED = 2 };
enum SoundState : int8_t {
    SOUND_IDLE = 0,
    SOUND_LOADED = 1,
    SOUND_STARTING = 2,   // starting or fading towards the target
    SOUND_PLAYING = 3,
    SOUND_FADING_OUT = 4,
};

constexpr int SOUND_NAME_SIZE = 261;
constexpr int SOUND_CHUNK_BYTES = 4096;    // decoder chunk, and the staging overshoot
constexpr int SOUND_VOLUME_FULL = 256;
constexpr int SOUND_PAN_CENTRE = 256;
constexpr int SOUND_SPEED_NATIVE = 256;
// Decoded sound larger than this is refused (keeps every size within 32 bits).
constexpr int64_t SOUND_PCM_MAX_BYTES = int64_t(1) << 30;

// The decoded picture of a sound file: the file image (Ogg, PCM WAV) or the PCM that a
// compressed WAV was converted to, the PCM format the buffer plays, and where the PCM lies.
// It is prepared once, outside the engine lock, and kept while the channel keeps its name,
// so pausing, resuming and replaying never read or convert the file again.
struct SoundSource {
    std::vector<uint8_t> image;
    uint8_t format = SOUND_FORMAT_NONE;
    uint8_t decodeKind = SOUND_DECODE_IN_PLACE;
    AudioFormat pcm;
    uint32_t pcmOffset = 0;  // PCM data within image (WAV)
    uint32_t pcmSize = 0;
    int64_t lengthMs = 0;
    std::string name;        // the resolved name it was read from
};

// The payload of every sound node. A group uses only volume, enabled and paused.
struct SoundChannel {
    char name[SOUND_NAME_SIZE] = {};
    uint8_t format = SOUND_FORMAT_NONE;
    uint8_t enabled = 1;
    uint8_t decodeKind = SOUND_DECODE_IN_PLACE;
    int8_t state = SOUND_IDLE;
    uint8_t paused = 0;
    int32_t loopCount = 0;
    int32_t loopsPlayed = 0;
    int32_t loopsLeft = 0;
    int64_t playedBytes = 0;
    int64_t lengthMs = 0;
    int32_t startMs = 0;
    int32_t loopStartMs = 0;
    uint32_t pauseTime = 0;
    bool pausedTimeSet = false;
    int32_t endMs = 0;
    int32_t loopStartCopy = 0;
    int32_t endCopy = 0;
    int32_t pan = SOUND_PAN_CENTRE;
    int32_t speed = 0;
    int32_t volume = SOUND_VOLUME_FULL;
    int32_t fadeFrom = 0;
    int32_t fadeTarget = SOUND_VOLUME_FULL;
    int32_t previousTarget = SOUND_VOLUME_FULL;
    int32_t fadeMs = 0;
    int32_t slope = 0;
    uint32_t fadeStart = 0;
    uint32_t fadeDone = 0;
    bool fadeDoneSet = false;
    std::unique_ptr<SoundSource> source;
    std::unique_ptr<uint8_t[]> staging;
    std::unique_ptr<uint8_t[]> carry;
    int32_t writeOffset = 0;
    uint32_t lastCursor = 0;
    int64_t decodedBytes = 0;
    uint8_t halfFlag = 0;
    int64_t sourcePosition = 0;
    int32_t carryBytes = 0;
    int64_t pendingSilence = 0;
    int64_t bytesPerSecond = 0;
    AudioBuffer* buffer = nullptr;
    int32_t bufferBytes = 0;
    AudioFormat formatRecord;
    // The last load of this name could not be read or decoded: a play does not read the
    // file again under the engine lock (a new load or an unload clears it).
    bool loadFailed = false;
};

// Allocates a channel with the initial values and attaches it to node (which then frees it);
// null (100010 reported) when memory runs out.
SoundChannel* CreateSoundPayload(SoundNode* node);
void FreeSoundPayload(void* channel);

// Conversions to the platform's units.
int32_t VolumeToHundredthsDb(int32_t volume);                   // 0..256 -> -10000..0
int32_t PanToHundredthsDb(int32_t pan);                         // 0..512 -> -10000..10000
uint32_t SpeedToFrequency(int32_t speed, uint32_t rate);        // 0..512 -> rate/2..rate*3/2

// Channel operations (sound thread, under EngineLock()).
void SetChannelVolume(SoundNode* node, int32_t volume);
void SetChannelPan(SoundChannel* channel, int32_t pan);
void SetChannelSpeed(SoundChannel* channel, int32_t speed);
int32_t GetEffectiveVolume(SoundNode* node);
void ApplyChannelVolume(SoundNode* node, int32_t volume);
void ApplyVolumeToSubtree(SoundNode* firstChild);
int IsEnabledUpTree(SoundNode* node);
int IsPausedUpTree(SoundNode* node);
int SetChannelPaused(SoundNode* node, int flag);
int SetSubtreePaused(SoundNode* firstChild, int flag);
int SetNodePausedTree(SoundNode* node, int flag);
int PauseChannel(SoundNode* node);
int ResumeChannel(SoundNode* node);
int StartChannelPlayback(SoundChannel* channel, SoundNode* node, int32_t positionMs, int errorBase);
// Releases the buffer, staging and carry; keepSource keeps the decoded picture for a replay.
void ReleaseSoundChannel(SoundChannel* channel, bool keepSource = false);
void ReleaseChannelBuffers(SoundChannel* channel);
int UpdateSoundFades(SoundNode* firstChild);
int TrackSoundPositions(SoundNode* firstChild);
int RefillSoundBuffers(SoundNode* firstChild);
// Milliseconds until the walks above next have work, at most limitMs: a running fade steps
// every SOUND_FADE_STEP_MS; a playing buffer wants its next half when its cursor crosses the
// middle or wraps; a loop end is due when the play position reaches it (the last one stops
// the sound, which scripts see). Paused channels have nothing due.
uint32_t NextSoundWorkDueMs(SoundNode* firstChild, uint32_t limitMs);
constexpr uint32_t SOUND_FADE_STEP_MS = 20;

// --- reading a sound for scripts (under EngineLock()) ------------------------------------------

// The absolute sample value at the play cursor (0..128 for 8-bit, 0..32768 for 16-bit data):
// the first channel, or for the right level the second (the only one when mono). -1 without a
// buffer, for other than 1 or 2 channels or 8 or 16 bits, or when the frame cannot be read.
int32_t GetSoundLevelLeft(SoundNode* node);
int32_t GetSoundLevelRight(SoundNode* node);

enum SoundQueryKind : int { SOUND_QUERY_NONE = 0, SOUND_QUERY_NUMBER = 1, SOUND_QUERY_TEXT = 2 };
// One property of the sound query by its argument id (1..22): a number or the file name.
int QuerySoundValue(SoundNode* node, int id, int64_t* number, const char** text);

// --- the sound commands ------------------------------------------------------------------------

int32_t CmdSound(CommandCall& call);        // code 87: create or change a sound object, play, stop, pause
int32_t CmdSoundDelete(CommandCall& call);  // code 88
int32_t CmdSoundQuery(CommandCall& call);   // code 89
// Registers the three handlers and the sound tree's payload constructor; start-up calls it
// with the other one-time tables, before the compiled scripts are loaded.
void RegisterSoundCommands();

// --- decoding ---------------------------------------------------------------------------------

// Reads and decodes a sound file by its resolved name (or the generated silence for the
// silence key) into a decoded picture. Safe on any thread and without the engine lock.
int PrepareSoundSource(const char* name, uint8_t format, int64_t orderKey, std::unique_ptr<SoundSource>* out);
// Decodes a file image already in memory (format SOUND_FORMAT_OGG or SOUND_FORMAT_WAV).
int ParseSoundImage(std::vector<uint8_t> image, uint8_t format, std::unique_ptr<SoundSource>* out);
// The 4044-byte half second of silence the "ROOT" node plays.
std::vector<uint8_t> MakeSilenceWav();

int LoadSoundSource(SoundChannel* channel, int64_t orderKey);
int OpenSoundChannel(SoundChannel* channel, bool keepEnd);
int CreateChannelBuffer(SoundChannel* channel, const AudioFormat& format);
int RefillChannelHalf(SoundChannel* channel);
int SeekChannelMs(SoundChannel* channel, int64_t ms);
int WriteBufferHalf(int32_t writeOffset, AudioBuffer* buffer, int32_t bytes, const uint8_t* source);

// Internal result codes of decoding (never shown to scripts).
enum : int {
    SOUND_ERR_IMAGE_PRESENT = -1010,
    SOUND_ERR_NOT_FOUND = -1020,
    SOUND_ERR_OGG_OPEN = -1030,
    SOUND_ERR_OGG_NOT_SEEKABLE = -1040,
    SOUND_ERR_OGG_STREAMS = -1045,
    SOUND_ERR_OGG_INFO = -1050,
    SOUND_ERR_CARRY_EXISTS = -1060,
    SOUND_ERR_CARRY_ALLOC = -1070,
    SOUND_ERR_STAGING_EXISTS = -1080,
    SOUND_ERR_STAGING_ALLOC = -1090,
    SOUND_ERR_CREATE_BUFFER = -1120,
    SOUND_ERR_WAV_RIFF = -10040,
    SOUND_ERR_WAV_WAVE = -10050,
    SOUND_ERR_WAV_FMT = -10060,
    SOUND_ERR_WAV_DATA = -10080,
    SOUND_ERR_WAV_CHUNKS = -10090,
    SOUND_ERR_CONVERT_FORMAT = -10200,
    SOUND_ERR_CONVERT_ALLOC = -10220,
    SOUND_ERR_CONVERT_FAILED = -10310,
    SOUND_ERR_SEEK_OPEN = -2010,
    SOUND_ERR_SEEK = -2020,
    SOUND_ERR_REFILL_OPEN = -3010,
    SOUND_ERR_REFILL_SEEK = -3020,
    SOUND_ERR_REFILL_WRITE = -3030,
    SOUND_ERR_OGG_HOLE = -90001,
    SOUND_ERR_OGG_BADLINK = -90002,
};

// --- the request ring and the sound thread ----------------------------------------------------

constexpr int SOUND_RING_SIZE = 1024;
constexpr int SOUND_REQ_NAME_SIZE = 256;

enum SoundRequestCode : uint8_t {
    SOUND_REQ_LOAD = 1,
    SOUND_REQ_PLAY = 2,
    SOUND_REQ_PAUSE = 3,
    SOUND_REQ_FADE_OUT_STOP = 4,
    SOUND_REQ_SET_VOLUME = 5,
    SOUND_REQ_SET_FADE_TARGET = 6,
    SOUND_REQ_SET_LOOP_COUNT = 7,
    SOUND_REQ_SET_END = 8,
    SOUND_REQ_SET_START = 9,
    SOUND_REQ_SET_LOOP_START = 10,
    SOUND_REQ_SET_PAN = 11,
    SOUND_REQ_SET_SPEED = 12,
    SOUND_REQ_PING = 13,
    SOUND_REQ_UNLOAD = 14,
    SOUND_REQ_CODE_COUNT = 15,
};

using SoundRequestHandler = int (*)(int slot);

// The request ring from the script thread to the sound thread: one slot per request, written
// at write and taken at read; a slot's done flag is what a waiting sender watches. One record;
// InitSoundRing puts it back (and binds the handlers).
struct SoundRing {
    SoundNode* node[SOUND_RING_SIZE] = {};
    uint8_t code[SOUND_RING_SIZE] = {};
    int32_t arg[SOUND_RING_SIZE] = {};
    char* name[SOUND_RING_SIZE] = {};
    std::atomic<int32_t> done[SOUND_RING_SIZE];
    SoundSource* source[SOUND_RING_SIZE] = {};  // a load's prepared picture, owned by the slot
    int32_t write = 0;
    int32_t read = 0;
    SoundRequestHandler handlers[SOUND_REQ_CODE_COUNT] = {};
};
extern SoundRing g_soundRing;

// The sound subsystem's switches and the sound thread's life, in one record. ResetSoundFlags
// puts every field back to its start-up value; it is for a moment when no sound thread runs
// (before InitSound, after WaitSoundThreadEnd). The atomics are read on both threads.
struct SoundFlags {
    std::atomic<uint8_t> soundMode{1};         // 0 off, 1 on, 2 on with the stricter message
    std::atomic<uint8_t> soundStarted{0};
    std::atomic<int8_t> soundThreadState{-1};  // -1 not started, 0 running, 1 finished
    uint8_t soundPausedByFocus = 0;
    bool soundOutputOn = false;                // the platform's audio service runs for us
};
extern SoundFlags g_sound;
void ResetSoundFlags();

int8_t GetSoundThreadState();  // changed only under EngineLock()
void SetSoundThreadState(int8_t state);
// The sound mode from the project settings: 0 off, 1 on, 2 on with the stricter message.
inline uint8_t SoundMode() { return g_sound.soundMode.load(); }
inline void SetSoundMode(uint8_t mode) { g_sound.soundMode.store(mode); }

// What the sound thread asks of the subsystems above it. The engine shell fills every entry at
// start-up; a test of the sound code alone may leave an entry null, and each entry says what
// null means.
struct SoundCallouts {
    // The engine's pause inputs for the focus rule, read on the sound thread each pass: engine
    // paused, main window active, run while inactive (null: running and active).
    void (*readPauseInputs)(uint8_t* enginePaused, uint8_t* windowActive, uint8_t* runWhileInactive);
};
extern SoundCallouts g_soundCallouts;

int InitSound();
void InitSoundRing();
int StartSoundThread();
void SoundThreadMain();
int CreateSoundOutput();
void ShutdownSoundOutput();
int CreateRootSound();
void ReleaseAllChannels();
// One service pass (pause rule, requests, fades, positions, refills) under EngineLock().
// Returns true when the quit flag was seen.
bool RunSoundServicePass();
void RunSoundRequests();
// Wakes the sound thread and waits until it has ended (woken by its end, then joined); used
// by shutdown once the quit flag is set.
void WaitSoundThreadEnd();
// Has the sound thread run its next service pass now rather than at the end of its wait.
void WakeSoundThread();
// Called once a frame: wakes the sound thread when the pause rule's inputs (engine paused,
// main window active, run while inactive) changed since the last call, since the thread may
// otherwise sleep until its next buffer half is due.
void NoteSoundPauseInputs();

// Posts a request and wakes the sound thread for it. Returns the slot index, or -1 when the ring was full (110200 reported,
// nothing queued: nothing may wait for it). A name is copied; a load's prepared source is
// taken over by the ring (freed by it when refused).
int PostSoundRequest(SoundNode* node, uint8_t code, int32_t arg, const char* name = nullptr,
                     std::unique_ptr<SoundSource> source = nullptr);
// Waits (outside the lock, woken by the pass that runs it) until the request in slot has run. A refused post
// (slot -1) or a sound thread that is not running returns at once. 0 done, -1 not done.
int WaitSoundRequest(int slot);
// Prepares the file outside the lock and posts its load (argument 1: prepared by the poster,
// so a missing picture means the file failed and the sound thread does not try it again).
// The slot as PostSoundRequest.
int PostSoundLoad(SoundNode* node, const char* resolvedName, uint8_t format);
// Removes a leaf: unloads it, unlinks it and frees it once the sound thread can no longer
// reach it through the ring. Call without holding EngineLock().
void ReleaseSoundNode(SoundNode* node);
// Removes a group's children (children of child groups before their group), then the group.
void DeleteSoundObject(SoundNode* node);
