// Ogg Vorbis decoding over libvorbisfile (platform/sound_decoder.h). A stream reads its image
// through callbacks over memory: every seek is checked against the image, so a damaged length
// or offset in the data cannot take a read outside it.
#include "platform/sound_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/imports/vorbisfile_import.h"

static_assert(PLATFORM_OGG_ERR_HOLE == OV_HOLE && PLATFORM_OGG_ERR_BAD_LINK == OV_EBADLINK,
              "the named read errors pass through unchanged");

struct PlatformOggStream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    OggVorbis_File file;
};

namespace {

size_t OggMemRead(void* destination, size_t size, size_t count, void* source) {
    auto* r = static_cast<PlatformOggStream*>(source);
    if (size == 0 || r->pos >= r->size) return 0;
    size_t want = (count > SIZE_MAX / size) ? SIZE_MAX : size * count;
    size_t n = std::min(want, r->size - r->pos) / size * size;  // whole items only
    std::memcpy(destination, r->data + r->pos, n);
    r->pos += n;
    return n / size;
}

// Every seek stays inside the image: a position before its start or past its end is refused.
int OggMemSeek(void* source, ogg_int64_t offset, int origin) {
    auto* r = static_cast<PlatformOggStream*>(source);
    int64_t base;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(r->pos); break;
    case SEEK_END: base = static_cast<int64_t>(r->size); break;
    default: return -1;
    }
    if (offset < -base || offset > static_cast<int64_t>(r->size) - base) return -1;
    r->pos = static_cast<size_t>(base + offset);
    return 0;
}

int OggMemClose(void*) { return 1; }

long OggMemTell(void* source) { return static_cast<long>(static_cast<PlatformOggStream*>(source)->pos); }

const ov_callbacks OGG_MEM_CALLBACKS = {OggMemRead, OggMemSeek, OggMemClose, OggMemTell};

}  // namespace

bool PlatformOggDecoderReady() { return LoadVorbisfileLibrary(); }

const char* PlatformOggDecoderError() { return PlatformVorbisfileLoadError(); }

PlatformOggStream* PlatformOpenOggStream(const uint8_t* image, size_t size) {
    if (!LoadVorbisfileLibrary()) return nullptr;
    auto* stream = new (std::nothrow) PlatformOggStream;
    if (!stream) return nullptr;
    stream->data = image;
    stream->size = size;
    if (ov_open_callbacks(stream, &stream->file, nullptr, 0, OGG_MEM_CALLBACKS) < 0) {
        // A failed open has already released what it made.
        delete stream;
        return nullptr;
    }
    return stream;
}

void PlatformCloseOggStream(PlatformOggStream* stream) {
    if (!stream) return;
    ov_clear(&stream->file);
    delete stream;
}

void PlatformDescribeOggStream(PlatformOggStream* stream, PlatformOggInfo* info) {
    *info = {};
    info->seekable = ov_seekable(&stream->file) != 0;
    info->streams = static_cast<int32_t>(ov_streams(&stream->file));
    if (const vorbis_info* vi = ov_info(&stream->file, -1)) {
        info->hasFormat = true;
        info->channels = vi->channels;
        info->rate = static_cast<int32_t>(std::clamp<long>(vi->rate, INT32_MIN, INT32_MAX));
    }
    if (info->seekable) info->seconds = ov_time_total(&stream->file, -1);
}

int PlatformSeekOggTime(PlatformOggStream* stream, double seconds) { return ov_time_seek(&stream->file, seconds); }

int PlatformSeekOggFrame(PlatformOggStream* stream, int64_t frame) { return ov_pcm_seek(&stream->file, frame); }

int64_t PlatformOggFrameAt(PlatformOggStream* stream) { return ov_pcm_tell(&stream->file); }

long PlatformReadOgg(PlatformOggStream* stream, uint8_t* out, int32_t bytes) {
    return ov_read(&stream->file, reinterpret_cast<char*>(out), bytes, 0, 2, 1, nullptr);
}
