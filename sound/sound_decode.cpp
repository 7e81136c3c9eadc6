// Sound decoding: reading a sound file into its decoded picture, opening a channel on it,
// creating its one-second buffer, filling one half of that buffer, seeking, and speed.
// Ogg Vorbis has no persistent decoder: each half is decoded by opening the stream anew over
// the image in memory. PCM WAV data plays from the image in place; other WAV encodings are
// converted to 16-bit PCM once, when the file is prepared (the platform's converter, reading
// from memory).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "files/file_location.h"
#include "platform/sound_decoder.h"
#include "sound/sound.h"

namespace {

// Opens the stream of a channel's image, reading from its start; null when it cannot.
PlatformOggStream* OpenOggStream(SoundChannel* ch) {
    return PlatformOpenOggStream(ch->source->image.data(), ch->source->image.size());
}

// --- formats told once ------------------------------------------------------------------------

std::mutex toldLock;
std::set<uint32_t> toldFormats;

void TellUndecodableOnce(uint32_t formatTag, const char* why) {
    std::lock_guard<std::mutex> hold(toldLock);
    if (!toldFormats.insert(formatTag).second) return;
    std::fprintf(stderr, "quaven: WAV format 0x%04X cannot be played: %s\n", formatTag, why);
}

// --- WAV --------------------------------------------------------------------------------------

struct WavChunks {
    uint32_t fmtOffset = 0, fmtSize = 0;
    uint32_t dataOffset = 0, dataSize = 0;
    bool fmt = false, data = false;
};

// Walks the RIFF chunks. Every chunk is bounded by both the RIFF size and the image: a data
// chunk that claims more than the file holds keeps only the bytes that are there.
int FindWavChunks(const std::vector<uint8_t>& image, WavChunks* out) {
    ByteReader r(image.data(), image.size());
    char id[4];
    r.Copy(id, 4);
    uint32_t riffSize = r.U32();
    if (!r.Ok() || std::memcmp(id, "RIFF", 4) != 0) return SOUND_ERR_WAV_RIFF;
    r.Copy(id, 4);
    if (!r.Ok() || std::memcmp(id, "WAVE", 4) != 0) return SOUND_ERR_WAV_WAVE;
    const uint64_t end = std::min<uint64_t>(uint64_t(riffSize) + 8, image.size());
    uint64_t at = 12;
    while (at + 8 <= end) {
        r.Seek(at);
        r.Copy(id, 4);
        uint32_t size = r.U32();
        if (!r.Ok()) break;
        uint64_t body = at + 8;
        uint32_t kept = static_cast<uint32_t>(std::min<uint64_t>(size, end - body));
        if (!out->fmt && std::memcmp(id, "fmt ", 4) == 0) {
            if (kept < 14) return SOUND_ERR_WAV_FMT;
            out->fmt = true;
            out->fmtOffset = static_cast<uint32_t>(body);
            out->fmtSize = kept;
        } else if (!out->data && std::memcmp(id, "data", 4) == 0) {
            out->data = true;
            out->dataOffset = static_cast<uint32_t>(body);
            out->dataSize = kept;
        }
        if (out->fmt && out->data) return 0;
        at = body + size + (size & 1);
    }
    if (!out->fmt) return SOUND_ERR_WAV_FMT;
    return SOUND_ERR_WAV_DATA;
}

// Converts a compressed WAV image to 16-bit PCM of the same channels and rate.
int ConvertWavToPcm(const std::vector<uint8_t>& image, uint32_t formatTag, SoundSource* src) {
    // The converter is opened by the first file that needs it.
    if (!PlatformWavConverterReady()) {
        TellUndecodableOnce(formatTag, PlatformWavConverterError());
        return SOUND_ERR_CONVERT_FORMAT;
    }
    int32_t channels = 0, rate = 0;
    PlatformWavReader* reader = PlatformOpenWavReader(image.data(), image.size(), &channels, &rate);
    if (!reader) {
        TellUndecodableOnce(formatTag, "no decoder for this encoding");
        return SOUND_ERR_CONVERT_FORMAT;
    }
    int result = 0;
    if (channels < 1 || channels > 8 || rate < int(AUDIO_FREQUENCY_MIN) || rate > int(AUDIO_FREQUENCY_MAX)) {
        TellUndecodableOnce(formatTag, "channels or rate out of range");
        result = SOUND_ERR_CONVERT_FORMAT;
    }
    std::vector<uint8_t> pcm;
    const size_t frameBytes = static_cast<size_t>(channels) * 2;
    while (result == 0) {
        constexpr int64_t BLOCK = 8192;
        size_t have = pcm.size();
        if (static_cast<int64_t>(have + BLOCK * frameBytes) > SOUND_PCM_MAX_BYTES) { result = SOUND_ERR_CONVERT_ALLOC; break; }
        try {
            pcm.resize(have + BLOCK * frameBytes);
        } catch (const std::bad_alloc&) {
            result = SOUND_ERR_CONVERT_ALLOC;
            break;
        }
        int64_t got = PlatformReadWavFrames(reader, reinterpret_cast<int16_t*>(pcm.data() + have), BLOCK);
        pcm.resize(have + static_cast<size_t>(got) * frameBytes);
        if (got < BLOCK) break;
    }
    if (result == 0 && PlatformWavReaderFailed(reader) && pcm.empty()) result = SOUND_ERR_CONVERT_FAILED;
    PlatformCloseWavReader(reader);
    if (result) return result;
    src->image = std::move(pcm);
    src->decodeKind = SOUND_DECODE_CONVERTED;
    src->pcm.channels = static_cast<uint16_t>(channels);
    src->pcm.samplesPerSecond = static_cast<uint32_t>(rate);
    src->pcm.bitsPerSample = 16;
    src->pcm.blockAlign = static_cast<uint16_t>(frameBytes);
    src->pcmOffset = 0;
    src->pcmSize = static_cast<uint32_t>(src->image.size());
    return 0;
}

int ParseWav(std::vector<uint8_t> image, SoundSource* src) {
    WavChunks chunks;
    int r = FindWavChunks(image, &chunks);
    if (r) return r;
    ByteReader fmt(image.data() + chunks.fmtOffset, chunks.fmtSize);
    uint16_t tag = fmt.U16();
    uint16_t channels = fmt.U16();
    uint32_t rate = fmt.U32();
    fmt.U32();  // average bytes per second: recomputed from the frame
    uint16_t blockAlign = fmt.U16();
    uint16_t bits = chunks.fmtSize >= 16 ? fmt.U16() : 0;
    bool pcm = tag == 1;
    if (tag == 0xFFFE && chunks.fmtSize >= 40) {
        // The extensible record names its real encoding in the first two bytes of its GUID.
        ByteReader ext(image.data() + chunks.fmtOffset + 24, 2);
        pcm = ext.U16() == 1;
    }
    if (pcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32) && channels >= 1 && channels <= 8 &&
        blockAlign == channels * bits / 8 && rate >= AUDIO_FREQUENCY_MIN && rate <= AUDIO_FREQUENCY_MAX) {
        src->decodeKind = SOUND_DECODE_IN_PLACE;
        src->pcm = {channels, rate, blockAlign, bits};
        src->pcmOffset = chunks.dataOffset;
        src->pcmSize = chunks.dataSize - chunks.dataSize % blockAlign;
        src->image = std::move(image);
    } else {
        r = ConvertWavToPcm(image, tag, src);
        if (r) return r;
    }
    const int64_t perSecond = int64_t(src->pcm.blockAlign) * src->pcm.samplesPerSecond;
    src->lengthMs = perSecond ? int64_t(src->pcmSize) * 1000 / perSecond : 0;
    src->format = SOUND_FORMAT_WAV;
    return 0;
}

int ParseOgg(std::vector<uint8_t> image, SoundSource* src) {
    // The decoder is opened by the first Ogg sound; every later call on a stream follows a
    // parse that got here.
    if (!PlatformOggDecoderReady()) {
        static std::once_flag told;
        std::call_once(told, [] { std::fprintf(stderr, "quaven: Ogg Vorbis cannot be played: %s\n", PlatformOggDecoderError()); });
        return SOUND_ERR_OGG_OPEN;
    }
    PlatformOggStream* stream = PlatformOpenOggStream(image.data(), image.size());
    if (!stream) return SOUND_ERR_OGG_OPEN;
    PlatformOggInfo info;
    PlatformDescribeOggStream(stream, &info);
    PlatformCloseOggStream(stream);
    int r = 0;
    if (!info.seekable) r = SOUND_ERR_OGG_NOT_SEEKABLE;
    else if (info.streams != 1) r = SOUND_ERR_OGG_STREAMS;
    else if (!info.hasFormat) r = SOUND_ERR_OGG_INFO;
    else if (info.channels < 1 || info.channels > 8 || info.rate < int32_t(AUDIO_FREQUENCY_MIN) ||
             info.rate > int32_t(AUDIO_FREQUENCY_MAX)) r = SOUND_ERR_OGG_INFO;
    if (r) return r;
    src->lengthMs = info.seconds > 0 && info.seconds < 1e9 ? static_cast<int64_t>(info.seconds * 1000) : 0;
    src->pcm.channels = static_cast<uint16_t>(info.channels);
    src->pcm.samplesPerSecond = static_cast<uint32_t>(info.rate);
    src->pcm.bitsPerSample = 16;
    src->pcm.blockAlign = static_cast<uint16_t>(info.channels * 2);
    src->decodeKind = SOUND_DECODE_OGG;
    src->format = SOUND_FORMAT_OGG;
    src->image = std::move(image);
    return 0;
}

// --- filling halves ---------------------------------------------------------------------------

int64_t MsToBytes(const SoundChannel* ch, int64_t ms) { return ms * ch->bytesPerSecond / 1000; }

int32_t BlockAlign(const SoundChannel* ch) { return std::max<int32_t>(1, ch->formatRecord.blockAlign); }

// The format's own silent value: unsigned 8-bit samples rest at 128 (0 is full scale there),
// signed 16-bit ones at 0.
uint8_t SilenceByte(const SoundChannel* ch) { return ch->formatRecord.bitsPerSample == 8 ? 0x80 : 0; }

int SeekPcmMs(SoundChannel* ch, int64_t p);
int SeekOggMs(SoundChannel* ch, PlatformOggStream* stream, int64_t p);

// The shared part of seeking: the position clamp, the leading silence and decoded bytes.
int64_t SeekCommon(SoundChannel* ch, int64_t p) {
    if (p >= ch->lengthMs) p = ch->lengthMs - 10;
    if (p < 0) {
        ch->pendingSilence += MsToBytes(ch, -p);
        ch->pendingSilence -= ch->pendingSilence % BlockAlign(ch);
    }
    ch->decodedBytes = MsToBytes(ch, p);
    return std::max<int64_t>(p, 0);
}

int SeekPcmMs(SoundChannel* ch, int64_t p) {
    p = SeekCommon(ch, p);
    int64_t offset = MsToBytes(ch, p);
    offset -= offset % BlockAlign(ch);
    const int64_t size = ch->source->pcmSize;
    ch->sourcePosition = offset < size ? offset : std::max<int64_t>(0, size - BlockAlign(ch));
    return 0;
}

int SeekOggMs(SoundChannel* ch, PlatformOggStream* stream, int64_t p) {
    p = SeekCommon(ch, p);
    if (PlatformSeekOggTime(stream, static_cast<double>(p) / 1000.0) != 0) return SOUND_ERR_SEEK;
    ch->sourcePosition = PlatformOggFrameAt(stream);
    return 0;
}

// Decodes (Ogg) or copies (PCM) the next half into the staging buffer. stream is null for PCM.
int FillHalf(SoundChannel* ch, PlatformOggStream* stream) {
    const int32_t half = ch->bufferBytes / 2;
    uint8_t* staging = ch->staging.get();
    int32_t a = ch->carryBytes;
    if (a > 0) std::memcpy(staging, ch->carry.get(), static_cast<size_t>(a));
    int64_t produced = 0;
    const int32_t align = BlockAlign(ch);
    bool wrapped = false, producedSinceWrap = false;
    while (a < half) {
        if (ch->pendingSilence > 0) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(ch->pendingSilence, half - a));
            std::memset(staging + a, SilenceByte(ch), static_cast<size_t>(n));
            ch->pendingSilence -= n;
            a += n;
            continue;
        }
        const int64_t endBytes = MsToBytes(ch, ch->endMs);
        const int64_t done = ch->decodedBytes + produced;
        int64_t chunk = done + SOUND_CHUNK_BYTES < endBytes ? SOUND_CHUNK_BYTES : endBytes - done;
        if (chunk < 0) chunk = 0;
        chunk -= chunk % align;
        int32_t got = 0;
        if (stream) {
            if (chunk >= 32) {
                long n = PlatformReadOgg(stream, staging + a, static_cast<int32_t>(chunk));
                if (n < 0) {
                    // The staging buffer goes with the error; RefillChannelHalf refuses to
                    // decode into a channel without one, so nothing writes into freed memory.
                    ch->staging.reset();
                    return n == PLATFORM_OGG_ERR_HOLE       ? SOUND_ERR_OGG_HOLE
                         : n == PLATFORM_OGG_ERR_BAD_LINK ? SOUND_ERR_OGG_BADLINK
                                                          : static_cast<int>(n);
                }
                got = static_cast<int32_t>(n);
            }
        } else {
            const int64_t size = ch->source->pcmSize;
            int64_t left = ch->sourcePosition < size ? size - ch->sourcePosition : 0;
            chunk = std::min(chunk, left);
            if (chunk > 0) {
                std::memcpy(staging + a, ch->source->image.data() + ch->source->pcmOffset + ch->sourcePosition,
                            static_cast<size_t>(chunk));
                ch->sourcePosition += chunk;
                got = static_cast<int32_t>(chunk);
            }
        }
        a += got;
        produced += got;
        if (got) producedSinceWrap = true;
        if (got == 0) {
            // The end position: pad the last loop with silence, or wrap to the loop start. A
            // loop that yields nothing between two wraps (its end at or before its start)
            // is padded too, so the decoder never spins.
            if (ch->loopsLeft == 1 || (wrapped && !producedSinceWrap)) {
                std::memset(staging + a, SilenceByte(ch), static_cast<size_t>(half - a));
                a = half;
                break;
            }
            if (ch->loopsLeft > 1) ch->loopsLeft -= 1;
            ch->endCopy = ch->endMs;
            ch->loopStartCopy = ch->loopStartMs;
            if (ch->loopStartMs >= ch->endMs) ch->loopStartMs = 0;
            if (stream) {
                if (SeekOggMs(ch, stream, ch->loopStartMs) < 0) return SOUND_ERR_SEEK;
            } else {
                SeekPcmMs(ch, ch->loopStartMs);
            }
            produced = 0;
            wrapped = true;
            producedSinceWrap = false;
        }
    }
    ch->decodedBytes += produced;
    if (stream) ch->sourcePosition = PlatformOggFrameAt(stream);
    ch->carryBytes = a - half;
    if (ch->carryBytes > 0) std::memcpy(ch->carry.get(), staging + half, static_cast<size_t>(ch->carryBytes));
    else ch->carryBytes = 0;
    return 0;
}

}  // namespace

std::vector<uint8_t> MakeSilenceWav() {
    std::vector<uint8_t> w(4044, 128);
    std::memcpy(w.data(), "RIFF", 4);
    PutU32LE(w.data() + 4, 4036);
    std::memcpy(w.data() + 8, "WAVEfmt ", 8);
    PutU32LE(w.data() + 16, 16);
    PutU16LE(w.data() + 20, 1);
    PutU16LE(w.data() + 22, 1);
    PutU32LE(w.data() + 24, 8000);
    PutU32LE(w.data() + 28, 8000);
    PutU16LE(w.data() + 32, 1);
    PutU16LE(w.data() + 34, 8);
    std::memcpy(w.data() + 36, "data", 4);
    PutU32LE(w.data() + 40, 4000);
    return w;
}

int ParseSoundImage(std::vector<uint8_t> image, uint8_t format, std::unique_ptr<SoundSource>* out) {
    auto src = std::make_unique<SoundSource>();
    int r = format == SOUND_FORMAT_OGG ? ParseOgg(std::move(image), src.get())
          : format == SOUND_FORMAT_WAV ? ParseWav(std::move(image), src.get())
                                       : SOUND_ERR_NOT_FOUND;
    if (r) return r;
    *out = std::move(src);
    return 0;
}

int PrepareSoundSource(const char* name, uint8_t format, int64_t orderKey, std::unique_ptr<SoundSource>* out) {
    std::vector<uint8_t> image;
    if (orderKey == SOUND_SILENCE_KEY) {
        image = MakeSilenceWav();
        format = SOUND_FORMAT_WAV;
    } else {
        FileLocation location;
        if (!name || !*name || ReadFileByName(&location, name, 0, 1) < 0) return SOUND_ERR_NOT_FOUND;
        image = std::move(location.data);
    }
    int r = ParseSoundImage(std::move(image), format, out);
    if (r == 0) (*out)->name = name ? name : "";
    return r;
}

int CreateChannelBuffer(SoundChannel* ch, const AudioFormat& format) {
    // Decoded pictures only carry playable formats; this keeps every size below in range.
    if (format.blockAlign < 1 || format.blockAlign > 32 || format.samplesPerSecond < AUDIO_FREQUENCY_MIN ||
        format.samplesPerSecond > AUDIO_FREQUENCY_MAX)
        return SOUND_ERR_CREATE_BUFFER;
    ch->formatRecord = format;
    ch->bytesPerSecond = int64_t(format.blockAlign) * format.samplesPerSecond;
    ch->bufferBytes = static_cast<int32_t>(ch->bytesPerSecond);
    if (ch->carry) return SOUND_ERR_CARRY_EXISTS;
    ch->carry.reset(new (std::nothrow) uint8_t[SOUND_CHUNK_BYTES]);
    if (!ch->carry) return SOUND_ERR_CARRY_ALLOC;
    if (ch->staging) return SOUND_ERR_STAGING_EXISTS;
    const size_t stagingBytes = static_cast<size_t>(ch->bufferBytes / 2) + SOUND_CHUNK_BYTES;
    ch->staging.reset(new (std::nothrow) uint8_t[stagingBytes]);
    if (!ch->staging) return SOUND_ERR_STAGING_ALLOC;
    std::memset(ch->staging.get(), SilenceByte(ch), stagingBytes);
    if (g_sound.soundOutputOn) {
        ch->buffer = CreateAudioBuffer(format, static_cast<uint32_t>(ch->bufferBytes));
        if (!ch->buffer) return SOUND_ERR_CREATE_BUFFER;
    }
    return 0;
}

int OpenSoundChannel(SoundChannel* ch, bool keepEnd) {
    if (g_sound.soundMode.load() == 0) return 0;
    if (!ch->source) return SOUND_ERR_NOT_FOUND;
    const SoundSource& src = *ch->source;
    ch->lengthMs = src.lengthMs;
    if (!keepEnd) ch->endMs = static_cast<int32_t>(std::min<int64_t>(src.lengthMs, INT32_MAX));
    ch->decodeKind = src.decodeKind;
    return CreateChannelBuffer(ch, src.pcm);
}

int LoadSoundSource(SoundChannel* ch, int64_t orderKey) {
    // A replay keeps the picture decoded for the same name; anything else is read anew.
    if (ch->source && ch->source->name == ch->name) return OpenSoundChannel(ch, false);
    if (ch->source) return SOUND_ERR_IMAGE_PRESENT;
    std::unique_ptr<SoundSource> src;
    int r = PrepareSoundSource(ch->name, ch->format, orderKey, &src);
    if (r) return r;
    ch->source = std::move(src);
    r = OpenSoundChannel(ch, false);
    if (r) ReleaseSoundChannel(ch);  // a failed open never leaves the image attached
    return r;
}

int WriteBufferHalf(int32_t writeOffset, AudioBuffer* buffer, int32_t bytes, const uint8_t* source) {
    AudioLock lock;
    if (!AudioBufferLock(buffer, static_cast<uint32_t>(writeOffset), static_cast<uint32_t>(bytes), &lock)) return 1;
    std::memcpy(lock.part1, source, lock.size1);
    if (lock.size2) std::memcpy(lock.part2, source + lock.size1, lock.size2);
    return AudioBufferUnlock(buffer, lock) ? 0 : 1;
}

int RefillChannelHalf(SoundChannel* ch) {
    if (!ch->source || !ch->staging || !ch->carry) return SOUND_ERR_STAGING_ALLOC;
    const int32_t half = ch->bufferBytes / 2;
    int r;
    if (ch->format == SOUND_FORMAT_OGG && ch->source->format == SOUND_FORMAT_OGG) {
        PlatformOggStream* stream = OpenOggStream(ch);
        if (!stream) return SOUND_ERR_REFILL_OPEN;
        if (PlatformSeekOggFrame(stream, ch->sourcePosition) != 0) {
            PlatformCloseOggStream(stream);
            return SOUND_ERR_REFILL_SEEK;
        }
        r = FillHalf(ch, stream);
        PlatformCloseOggStream(stream);
    } else {
        r = FillHalf(ch, nullptr);
    }
    if (r) return r;
    if (ch->buffer && WriteBufferHalf(ch->writeOffset, ch->buffer, half, ch->staging.get())) return SOUND_ERR_REFILL_WRITE;
    return 0;
}

int SeekChannelMs(SoundChannel* ch, int64_t ms) {
    if (!ch->source) return SOUND_ERR_NOT_FOUND;
    if (ch->source->format == SOUND_FORMAT_OGG) {
        PlatformOggStream* stream = OpenOggStream(ch);
        if (!stream) return SOUND_ERR_SEEK_OPEN;
        SeekOggMs(ch, stream, ms);
        PlatformCloseOggStream(stream);
        return 0;
    }
    return SeekPcmMs(ch, ms);
}

uint32_t SpeedToFrequency(int32_t speed, uint32_t rate) {
    if (speed < 0 || speed > 512) speed = SOUND_SPEED_NATIVE;
    int64_t r = rate;
    return static_cast<uint32_t>(r + (int64_t(speed) - 256) * (r / 2) / 256);
}

void SetChannelSpeed(SoundChannel* ch, int32_t speed) {
    if (!ch->buffer) return;
    AudioBufferSetFrequency(ch->buffer, SpeedToFrequency(speed, ch->formatRecord.samplesPerSecond));
}
