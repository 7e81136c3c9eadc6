// WAV encodings other than PCM read out as 16-bit PCM over libsndfile (platform/sound_decoder.h),
// from the image in memory through its virtual I/O: every seek is checked against the image.
#include "platform/sound_decoder.h"

#include <algorithm>
#include <cstdio>  // SEEK_SET
#include <cstring>
#include <new>

#include "platform/imports/sndfile_import.h"

// Lets libsndfile read a sound held in memory as if it were a file. Opening hands the library five
// callbacks and the reader itself as their user pointer; each later frame read comes back through
// them and moves pos. The image is not copied, so it must outlive the reader.
struct PlatformWavReader {
    const uint8_t* data = nullptr;
    sf_count_t size = 0;
    sf_count_t pos = 0;
    SF_VIRTUAL_IO io{};  // kept with the reader: the library may call through it at any read
    SNDFILE* file = nullptr;
};

namespace {

sf_count_t SfLength(void* user) { return static_cast<PlatformWavReader*>(user)->size; }
sf_count_t SfSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<PlatformWavReader*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    sf_count_t to = base + offset;
    // The end itself is a valid position, past it is not. In a 100-byte image, -4 from the end
    // gives 96, while +1 is refused and pos stays put.
    if (to < 0 || to > m->size) return -1;
    m->pos = to;
    return m->pos;
}
sf_count_t SfRead(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<PlatformWavReader*>(user);
    if (count <= 0 || m->pos >= m->size) return 0;
    // A read across the end is cut short: 10 bytes asked at 96 of 100 yield 4.
    sf_count_t n = std::min(count, m->size - m->pos);
    std::memcpy(out, m->data + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n;
}
sf_count_t SfWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SfTell(void* user) { return static_cast<PlatformWavReader*>(user)->pos; }

}  // namespace

bool PlatformWavConverterReady() { return LoadSndfileLibrary(); }

const char* PlatformWavConverterError() { return PlatformSndfileLoadError(); }

PlatformWavReader* PlatformOpenWavReader(const uint8_t* image, size_t size, int32_t* channels, int32_t* rate) {
    if (!LoadSndfileLibrary()) return nullptr;
    auto* reader = new (std::nothrow) PlatformWavReader;
    if (!reader) return nullptr;
    reader->data = image;
    reader->size = static_cast<sf_count_t>(size);
    reader->io = {SfLength, SfSeek, SfRead, SfWrite, SfTell};
    SF_INFO info{};
    reader->file = sf_open_virtual(&reader->io, SFM_READ, &info, reader);
    if (!reader->file) {
        delete reader;
        return nullptr;
    }
    *channels = info.channels;
    *rate = info.samplerate;
    return reader;
}

// Counts frames, not samples: 100 stereo frames fill 200 values of out.
int64_t PlatformReadWavFrames(PlatformWavReader* reader, int16_t* out, int64_t frames) {
    sf_count_t got = sf_readf_short(reader->file, out, static_cast<sf_count_t>(frames));
    // An error looks like the end of the sound here; PlatformWavReaderFailed tells them apart.
    return got < 0 ? 0 : static_cast<int64_t>(got);
}

bool PlatformWavReaderFailed(PlatformWavReader* reader) { return sf_error(reader->file) != SF_ERR_NO_ERROR; }

void PlatformCloseWavReader(PlatformWavReader* reader) {
    if (!reader) return;
    // Closed before the delete, because the library still holds pointers to the reader and its io.
    sf_close(reader->file);
    delete reader;
}
