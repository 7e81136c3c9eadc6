// Reading a sound object for scripts: the level of the sample playing now, and every property
// the sound query answers. Called on the script side with EngineLock() held.
#include "sound/sound.h"

// Answers a numeric property id from the channel's fields, returning a kind that tells the caller
// whether the number or the text output was filled. The two level ids instead go to the audio
// buffer, where one frame at the play cursor is locked and one sample becomes an unsigned
// magnitude. A level of -1 means it could not be read.
int32_t GetSoundLevel(SoundNode* node, bool right) {
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch || !ch->buffer) return -1;
    const AudioFormat& f = ch->formatRecord;
    if ((f.channels != 1 && f.channels != 2) || (f.bitsPerSample != 8 && f.bitsPerSample != 16)) return -1;
    uint32_t cursor;
    if (!AudioBufferGetPosition(ch->buffer, &cursor, nullptr)) return -1;
    // Bytes in one sample of every channel: 16-bit stereo gives 16 / 8 * 2 = 4, with the right
    // sample starting 2 bytes in.
    const uint32_t frame = f.bitsPerSample / 8 * f.channels;
    AudioLock lock;
    if (!AudioBufferLock(ch->buffer, cursor, frame, &lock)) return -1;
    int32_t level = -1;
    // A frame split by the buffer's end is not read.
    if (lock.size1 >= frame) {
        const uint8_t* p = lock.part1;
        if (right && f.channels == 2) p += f.bitsPerSample / 8;
        // Unsigned 8-bit samples rest at 128, so 0 becomes -128 and level 128. Widening to 32 bits
        // lets -32768 negate to 32768 without overflow.
        int32_t v = f.bitsPerSample == 8 ? int32_t(p[0]) - 128 : int32_t(int16_t(p[0] | (p[1] << 8)));
        level = v < 0 ? -v : v;
    }
    lock.size1 = lock.size2 = 0;  // nothing was written: put nothing back
    AudioBufferUnlock(ch->buffer, lock);
    return level;
}

int32_t GetSoundLevelLeft(SoundNode* node) { return GetSoundLevel(node, false); }
int32_t GetSoundLevelRight(SoundNode* node) { return GetSoundLevel(node, true); }

int QuerySoundValue(SoundNode* node, int id, int64_t* number, const char** text) {
    SoundChannel* ch = SoundChannelOf(node);
    if (!ch) return SOUND_QUERY_NONE;
    int64_t v;
    switch (id) {
    case 1: v = ch->format > 0 ? 1 : 0; break;
    case 2: v = ch->enabled; break;
    case 3: v = ch->state >= SOUND_STARTING ? 1 : 0; break;
    case 4: v = ch->paused; break;
    case 5: v = ch->volume; break;
    case 6: v = ch->pan; break;
    case 7: v = ch->speed; break;
    // Hands out the channel's own storage, so the caller must copy it before releasing the lock,
    // as CmdSoundQuery does.
    case 8:
        *text = ch->name;
        return SOUND_QUERY_TEXT;
    case 9: v = ch->format; break;
    case 10: v = ch->startMs; break;
    case 11: v = ch->loopStartMs; break;
    case 12: v = ch->endMs; break;
    case 13: v = ch->loopCount; break;
    case 14: v = ch->loopsPlayed; break;
    // Bytes to milliseconds: 88200 bytes at 176400 per second give 500. A zero rate yields 0
    // instead of a division by zero.
    case 15: v = ch->bytesPerSecond ? ch->playedBytes * 1000 / ch->bytesPerSecond : 0; break;
    case 16: v = ch->lengthMs; break;
    case 17: v = ch->formatRecord.channels; break;
    case 18: v = ch->formatRecord.bitsPerSample; break;
    case 19: v = ch->formatRecord.samplesPerSecond; break;
    case 20: v = GetSoundLevelLeft(node); break;
    case 21: v = GetSoundLevelRight(node); break;
    case 22: v = ch->decodeKind; break;
    default: return SOUND_QUERY_NONE;
    }
    *number = v;
    return SOUND_QUERY_NUMBER;
}
