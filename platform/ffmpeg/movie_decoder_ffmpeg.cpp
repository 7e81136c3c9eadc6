// The movie decoding service over FFmpeg: libavformat demuxes, libavcodec decodes, libswscale
// turns pictures into BGRA at the engine's size and libswresample turns the soundtrack into the
// mixer's format. One decode thread per movie fills two queues (pictures, samples) a little
// ahead of what the engine and the mixer have asked for, and sleeps on a condition variable when
// both are far enough ahead; the consumers wake it as they take from the queues.
//
// This file is built alone into the movie module (libquaven-movie.so), which the engine loads
// at start-up for a game that ships movie files, or else the first time a movie is opened
// (platform/movie_decoder.cpp): FFmpeg and the hundred-odd libraries it brings are then never
// loaded by a game without movies. The module reaches
// the mixer only through the audio calls it is handed when it is loaded.
#include "platform/movie_decoder_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio.h"

namespace {

// The engine's audio service, as handed over at load.
MovieAudioCalls audioCalls;

// How far the decoder runs ahead of what was asked for: pictures by time and by count (each
// is a whole BGRA picture, 3.6 MB at 1280 x 720), the soundtrack by time.
constexpr int64_t DECODE_AHEAD_MS = 500;
constexpr size_t MAX_READY_PICTURES = 4;
constexpr int64_t DECODE_AHEAD_SAMPLES = AUDIO_OUTPUT_RATE / 2;
// Pictures kept waiting at most; beyond this the oldest is dropped (a file whose streams are
// interleaved far apart, or damaged timestamps, must not fill memory).
constexpr size_t MAX_QUEUED_PICTURES = 48;
// Picture packets kept compressed while the sound is read ahead; beyond this they are decoded
// at once (and the picture queue's own bound applies).
constexpr size_t MAX_HELD_PACKETS = 1024;
// Silence put before a soundtrack that starts after the picture, at most.
constexpr int64_t MAX_LEADING_SILENCE_MS = 5000;
// Timestamps beyond a day are damage, not a movie.
constexpr int64_t MAX_TIME_MS = 24LL * 3600 * 1000;
// The largest picture a file may declare.
constexpr int MAX_SOURCE_SIDE = 8192;
// Soundtrack samples kept waiting at most (a minute), whatever the file claims.
constexpr size_t MAX_QUEUED_SAMPLES = static_cast<size_t>(AUDIO_OUTPUT_RATE) * 60 * AUDIO_OUTPUT_CHANNELS;
constexpr int MEMORY_IO_BLOCK = 32768;
// The longest a paced mix waits for the decoder's samples before it plays silence instead.
constexpr int64_t PACED_SOUND_WAIT_MS = 5000;
// Picture buffers kept for reuse. A picture of 1280 x 720 is 3.6 MB: allocating it afresh each
// time costs the page faults and zero-fill of a new mapping, several times the conversion
// itself, so the buffers of pictures shown or dropped go back to the decoder.
constexpr size_t MAX_SPARE_PICTURES = 4;

struct QueuedPicture {
    std::vector<uint8_t> bgra;
    int32_t width = 0, height = 0;
    int64_t timeMs = 0;
};

struct MemorySource {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<MemorySource*>(opaque);
    if (m->position >= m->bytes.size()) return AVERROR_EOF;
    const size_t n = std::min(static_cast<size_t>(size), m->bytes.size() - m->position);
    std::memcpy(buf, m->bytes.data() + m->position, n);
    m->position += n;
    return static_cast<int>(n);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<MemorySource*>(opaque);
    const int64_t size = static_cast<int64_t>(m->bytes.size());
    if (whence & AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(m->position); break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    if (offset > size || offset < -size) return -1;
    const int64_t target = base + offset;
    if (target < 0 || target > size) return -1;
    m->position = static_cast<size_t>(target);
    return target;
}

}  // namespace

struct MovieDecoder {
    MovieOptions options;
    MovieInfo info;

    // Demuxing and decoding: used by the decode thread only once it runs.
    MemorySource* memory = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoIndex = -1, audioIndex = -1;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    // What the resampler was made for: a damaged stream may change any of them between frames,
    // and a resampler fed planes of another shape reads past them.
    int resamplerFormat = -1, resamplerRate = 0;
    AVChannelLayout resamplerLayout = {};
    int64_t originMs = 0;        // the container's start time: every time is counted from it
    int64_t frameDurationMs = 40;
    int64_t nextVideoMs = 0;     // stands in for a missing timestamp
    bool audioStarted = false;
    std::thread thread;
    bool started = false;

    // Shared with the consumers, under lock.
    std::mutex lock;
    std::condition_variable wake;     // the decoder: room to decode; consumers: something new
    bool stopping = false;
    bool endOfFile = false;
    bool soundComplete = false;       // the whole soundtrack was decoded (or the decoder ended)
    int32_t frameWidth = 0, frameHeight = 0;
    std::deque<QueuedPicture> pictures;
    std::vector<std::vector<uint8_t>> spare;  // buffers of pictures done with
    int64_t lastPictureMs = -1;       // the newest picture decoded (queued or not)
    int64_t videoEndMs = 0;           // the last picture's end
    int64_t videoWantMs = 0;          // the newest time a picture was asked for
    std::deque<int16_t> samples;      // interleaved stereo, 44100 Hz
    uint64_t samplesDecoded = 0;      // frames appended since the start
    uint64_t samplesPulled = 0;       // frames the mixer took
    uint64_t samplesWanted = 0;       // the end of the mixer's latest request
    uint64_t dropped = 0;

    // The engine's side.
    QueuedPicture current;
    uint64_t serial = 0;
    AudioStream* stream = nullptr;
    int32_t soundVolume = 0;          // hundredths of a dB, kept for a stream made later
};

namespace {

void FreeDecoder(MovieDecoder* m) {
    if (m->resampler) swr_free(&m->resampler);
    av_channel_layout_uninit(&m->resamplerLayout);
    if (m->scaler) sws_freeContext(m->scaler);
    if (m->video) avcodec_free_context(&m->video);
    if (m->audio) avcodec_free_context(&m->audio);
    if (m->format) avformat_close_input(&m->format);
    if (m->io) {
        av_freep(&m->io->buffer);
        avio_context_free(&m->io);
    }
    delete m->memory;
    delete m;
}

AVCodecContext* OpenCodec(AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    if (avcodec_parameters_to_context(c, stream->codecpar) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    c->pkt_timebase = stream->time_base;
    c->thread_count = 2;
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
}

int64_t ToMs(int64_t ts, AVRational base) { return av_rescale_q(ts, base, AVRational{1, 1000}); }

MovieResult Probe(MovieDecoder* m) {
    if (avformat_find_stream_info(m->format, nullptr) < 0) return MOVIE_ERROR_FORMAT;
    m->videoIndex = av_find_best_stream(m->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m->videoIndex < 0) return MOVIE_ERROR_NO_VIDEO;
    AVStream* vs = m->format->streams[m->videoIndex];
    if (vs->codecpar->width < 1 || vs->codecpar->height < 1 || vs->codecpar->width > MAX_SOURCE_SIDE ||
        vs->codecpar->height > MAX_SOURCE_SIDE)
        return MOVIE_ERROR_NO_VIDEO;
    m->video = OpenCodec(vs);
    if (!m->video) return MOVIE_ERROR_CODEC;
    m->info.width = vs->codecpar->width;
    m->info.height = vs->codecpar->height;
    AVRational rate = vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) m->frameDurationMs = std::clamp<int64_t>(av_rescale(1000, rate.den, rate.num), 1, 1000);

    if (m->options.withAudio) {
        m->audioIndex = av_find_best_stream(m->format, AVMEDIA_TYPE_AUDIO, -1, m->videoIndex, nullptr, 0);
        if (m->audioIndex >= 0) {
            m->audio = OpenCodec(m->format->streams[m->audioIndex]);
            if (!m->audio || m->audio->sample_rate < 1 || m->audio->ch_layout.nb_channels < 1) {
                // A soundtrack that cannot be decoded leaves a silent movie, not a failure.
                if (m->audio) avcodec_free_context(&m->audio);
                m->audioIndex = -1;
            }
        }
    }
    m->info.hasAudio = m->audioIndex >= 0;
    // The first picture is the movie's start: a soundtrack that begins a little earlier in the
    // container starts with it instead of holding the picture back.
    m->originMs = vs->start_time != AV_NOPTS_VALUE          ? ToMs(vs->start_time, vs->time_base)
                  : m->format->start_time != AV_NOPTS_VALUE ? ToMs(m->format->start_time, AV_TIME_BASE_Q)
                                                            : 0;
    if (m->format->duration != AV_NOPTS_VALUE && m->format->duration > 0)
        m->info.durationMs = ToMs(m->format->duration, AV_TIME_BASE_Q);
    return MOVIE_OK;
}

MovieDecoder* Finish(MovieDecoder* m, MovieResult r, MovieResult* result) {
    if (r == MOVIE_OK) r = Probe(m);
    if (result) *result = r;
    if (r == MOVIE_OK) return m;
    FreeDecoder(m);
    return nullptr;
}

// Keeps a picture's buffer for the next conversion (called with the lock held).
void Recycle(MovieDecoder* m, std::vector<uint8_t>&& bytes) {
    if (m->spare.size() < MAX_SPARE_PICTURES && !bytes.empty()) m->spare.push_back(std::move(bytes));
}

// --- the decode thread -----------------------------------------------------------------------

// Converts one decoded picture and queues it (called without the lock held).
void QueuePicture(MovieDecoder* m, AVFrame* frame) {
    int64_t ts = frame->best_effort_timestamp;
    int64_t ms = ts != AV_NOPTS_VALUE ? ToMs(ts, m->format->streams[m->videoIndex]->time_base) - m->originMs
                                      : m->nextVideoMs;
    ms = std::clamp<int64_t>(ms, 0, MAX_TIME_MS);
    m->nextVideoMs = ms + m->frameDurationMs;
    int32_t w, h;
    bool late;
    QueuedPicture p;
    {
        std::lock_guard<std::mutex> hold(m->lock);
        w = m->frameWidth;
        h = m->frameHeight;
        m->lastPictureMs = std::max(m->lastPictureMs, ms);
        m->videoEndMs = std::max(m->videoEndMs, ms + m->frameDurationMs);
        // Already behind the engine: converting it would only make the next one late too.
        late = !m->options.paced && ms + m->frameDurationMs <= m->videoWantMs;
        if (late || w < 1 || h < 1) {
            if (late) ++m->dropped;
            m->wake.notify_all();
            return;
        }
        if (!m->spare.empty()) {
            p.bgra = std::move(m->spare.back());
            m->spare.pop_back();
        }
    }
    if (frame->width < 1 || frame->height < 1 || frame->width > MAX_SOURCE_SIDE || frame->height > MAX_SOURCE_SIDE) return;
    m->scaler = sws_getCachedContext(m->scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m->scaler) return;
    // Every byte is written by the conversion: a reused buffer of the same size is not cleared.
    p.bgra.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    p.width = w;
    p.height = h;
    p.timeMs = ms;
    uint8_t* dst[4] = {p.bgra.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    if (sws_scale(m->scaler, frame->data, frame->linesize, 0, frame->height, dst, dstStride) != h) return;
    std::lock_guard<std::mutex> hold(m->lock);
    // Pictures come out of the decoder in presentation order; one that goes back in time
    // (damaged timestamps) replaces what it would overtake.
    while (!m->pictures.empty() && m->pictures.back().timeMs >= ms) {
        Recycle(m, std::move(m->pictures.back().bgra));
        m->pictures.pop_back();
    }
    if (m->pictures.size() >= MAX_QUEUED_PICTURES) {
        Recycle(m, std::move(m->pictures.front().bgra));
        m->pictures.pop_front();
        ++m->dropped;
    }
    m->pictures.push_back(std::move(p));
    m->wake.notify_all();
}

// Makes the resampler for this frame's format, rate and channel layout unless the one made for
// the previous frame still fits. False when the frame cannot be converted.
bool FitResampler(MovieDecoder* m, const AVFrame* frame) {
    if (frame->nb_samples < 1 || frame->sample_rate < 1 || !frame->extended_data ||
        frame->ch_layout.nb_channels < 1) {
        return false;
    }
    if (m->resampler && m->resamplerFormat == frame->format && m->resamplerRate == frame->sample_rate &&
        av_channel_layout_compare(&m->resamplerLayout, &frame->ch_layout) == 0) {
        return true;
    }
    swr_free(&m->resampler);
    av_channel_layout_uninit(&m->resamplerLayout);
    m->resamplerFormat = -1;
    AVChannelLayout in;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
        return false;
    }
    AVChannelLayout out;
    av_channel_layout_default(&out, AUDIO_OUTPUT_CHANNELS);
    int r = swr_alloc_set_opts2(&m->resampler, &out, AV_SAMPLE_FMT_S16, AUDIO_OUTPUT_RATE, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (r < 0 || swr_init(m->resampler) < 0) {
        swr_free(&m->resampler);
        return false;
    }
    if (av_channel_layout_copy(&m->resamplerLayout, &frame->ch_layout) < 0) {
        swr_free(&m->resampler);
        return false;
    }
    m->resamplerFormat = frame->format;
    m->resamplerRate = frame->sample_rate;
    return true;
}

void QueueSamples(MovieDecoder* m, AVFrame* frame) {
    if (!FitResampler(m, frame)) return;
    if (!m->audioStarted) {
        m->audioStarted = true;
        int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
            int64_t ms = ToMs(ts, m->format->streams[m->audioIndex]->time_base) - m->originMs;
            ms = std::clamp<int64_t>(ms, 0, MAX_LEADING_SILENCE_MS);
            std::lock_guard<std::mutex> hold(m->lock);
            const size_t frames = static_cast<size_t>(ms * AUDIO_OUTPUT_RATE / 1000);
            m->samples.insert(m->samples.end(), frames * AUDIO_OUTPUT_CHANNELS, 0);
            m->samplesDecoded += frames;
        }
    }
    const int capacity = swr_get_out_samples(m->resampler, frame->nb_samples);
    if (capacity <= 0) return;
    std::vector<int16_t> out(static_cast<size_t>(capacity) * AUDIO_OUTPUT_CHANNELS);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int got = swr_convert(m->resampler, dst, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got <= 0) return;
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->samples.size() + static_cast<size_t>(got) * AUDIO_OUTPUT_CHANNELS > MAX_QUEUED_SAMPLES) return;
    m->samples.insert(m->samples.end(), out.begin(), out.begin() + static_cast<size_t>(got) * AUDIO_OUTPUT_CHANNELS);
    m->samplesDecoded += static_cast<uint64_t>(got);
    m->wake.notify_all();
}

void Drain(MovieDecoder* m, AVCodecContext* c, AVFrame* frame) {
    while (avcodec_receive_frame(c, frame) == 0) {
        if (c == m->video) QueuePicture(m, frame);
        else QueueSamples(m, frame);
        av_frame_unref(frame);
    }
}

// More pictures are wanted: fewer than MAX_READY_PICTURES wait to be shown and the newest is
// less than DECODE_AHEAD_MS ahead of what was asked for.
bool VideoWanted(const MovieDecoder* m) {
    return m->pictures.size() < MAX_READY_PICTURES && m->lastPictureMs < m->videoWantMs + DECODE_AHEAD_MS;
}

// More of the soundtrack is wanted (false when there is none to hand over).
bool AudioWanted(const MovieDecoder* m) {
    return m->audioIndex >= 0 && m->stream &&
           m->samplesDecoded < m->samplesWanted + static_cast<uint64_t>(DECODE_AHEAD_SAMPLES);
}

// Reads the file in order; sound packets are decoded as they come (their queue is bounded by
// QueueSamples), picture packets only while pictures are wanted. While the soundtrack wants
// data and the pictures do not, picture packets are kept as they are (compressed) until they
// are: a container whose sound lies well behind its pictures is read ahead for the sound
// without converting a pile of pictures nobody asked for yet.
void DecodeLoop(MovieDecoder* m) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::deque<AVPacket*> held;  // picture packets read ahead for the sound's sake
    bool readEnd = false;
    bool stopped = false;
    if (packet && frame) {
        for (;;) {
            bool wantVideo;
            {
                std::unique_lock<std::mutex> hold(m->lock);
                m->wake.wait(hold, [&] { return m->stopping || VideoWanted(m) || (!readEnd && AudioWanted(m)); });
                if (m->stopping) {
                    stopped = true;
                    break;
                }
                wantVideo = VideoWanted(m);
            }
            if (wantVideo && !held.empty()) {
                AVPacket* p = held.front();
                held.pop_front();
                // A damaged packet is skipped: the decoder picks up again at the next good one.
                if (avcodec_send_packet(m->video, p) >= 0) Drain(m, m->video, frame);
                av_packet_free(&p);
                continue;
            }
            if (readEnd) break;  // pictures wanted, none left to read
            if (av_read_frame(m->format, packet) < 0) {
                readEnd = true;
                // The soundtrack is complete: what its decoder still holds comes out now.
                if (m->audio && m->stream && avcodec_send_packet(m->audio, nullptr) >= 0) Drain(m, m->audio, frame);
                std::lock_guard<std::mutex> hold(m->lock);
                m->soundComplete = true;
                m->wake.notify_all();
                continue;
            }
            if (packet->stream_index == m->videoIndex && !wantVideo && held.size() < MAX_HELD_PACKETS) {
                AVPacket* p = av_packet_alloc();
                if (p) {
                    av_packet_move_ref(p, packet);
                    held.push_back(p);
                    continue;
                }
            }
            AVCodecContext* c = packet->stream_index == m->videoIndex                  ? m->video
                                : packet->stream_index == m->audioIndex && m->stream ? m->audio
                                                                                     : nullptr;
            if (c && avcodec_send_packet(c, packet) >= 0) Drain(m, c, frame);
            av_packet_unref(packet);
        }
        if (!stopped) {
            // Every packet was read and decoded: the pictures the decoder still holds.
            if (avcodec_send_packet(m->video, nullptr) >= 0) Drain(m, m->video, frame);
            if (!readEnd && m->audio && m->stream && avcodec_send_packet(m->audio, nullptr) >= 0) Drain(m, m->audio, frame);
        }
    }
    for (AVPacket*& p : held) av_packet_free(&p);
    av_frame_free(&frame);
    av_packet_free(&packet);
    std::lock_guard<std::mutex> hold(m->lock);
    m->endOfFile = true;
    m->soundComplete = true;
    m->wake.notify_all();
}

// The mixer's pull, under the mixer's lock: never waits, whatever the mode. What the decoder
// has not made yet is silence; in paced mode the prepare below has waited for it already.
uint32_t PullSamples(void* user, int16_t* out, uint32_t frames) {
    auto* m = static_cast<MovieDecoder*>(user);
    std::lock_guard<std::mutex> hold(m->lock);
    m->samplesWanted = m->samplesPulled + frames;
    const uint32_t got = static_cast<uint32_t>(std::min<size_t>(frames, m->samples.size() / 2));
    std::copy_n(m->samples.begin(), static_cast<size_t>(got) * 2, out);
    m->samples.erase(m->samples.begin(), m->samples.begin() + static_cast<ptrdiff_t>(got) * 2);
    m->samplesPulled += got;
    m->wake.notify_all();
    return got;
}

// Paced: the headless mix is about to pull frames frames; waits, outside the mixer's lock, until
// the decoder has them or the soundtrack is complete, so the sound heard at a given time never
// depends on how fast the decoder ran. The decoder waits only until it is wanted (which this
// makes it), never for the mixer or the engine, so the wait ends; the deadline only keeps a
// decoder stuck inside FFmpeg from holding every sound of the engine.
void PrepareSamples(void* user, uint32_t frames) {
    auto* m = static_cast<MovieDecoder*>(user);
    if (!m->options.paced) return;
    std::unique_lock<std::mutex> hold(m->lock);
    m->samplesWanted = std::max(m->samplesWanted, m->samplesPulled + frames);
    m->wake.notify_all();
    m->wake.wait_for(hold, std::chrono::milliseconds(PACED_SOUND_WAIT_MS),
                     [&] { return m->soundComplete || m->stopping || m->samples.size() >= size_t{frames} * 2; });
}

MovieDecoder* OpenFile(const char* nativePath, const MovieOptions& options, MovieResult* result) {
    auto* m = new MovieDecoder;
    m->options = options;
    if (!nativePath || avformat_open_input(&m->format, nativePath, nullptr, nullptr) < 0) {
        m->format = nullptr;
        return Finish(m, MOVIE_ERROR_OPEN, result);
    }
    return Finish(m, MOVIE_OK, result);
}

MovieDecoder* OpenBytes(std::vector<uint8_t> bytes, const MovieOptions& options, MovieResult* result) {
    auto* m = new MovieDecoder;
    m->options = options;
    m->memory = new MemorySource{std::move(bytes), 0};
    auto* buffer = static_cast<uint8_t*>(av_malloc(MEMORY_IO_BLOCK));
    m->io = buffer ? avio_alloc_context(buffer, MEMORY_IO_BLOCK, 0, m->memory, ReadMemory, nullptr, SeekMemory) : nullptr;
    if (!m->io) {
        av_free(buffer);
        return Finish(m, MOVIE_ERROR_OPEN, result);
    }
    m->format = avformat_alloc_context();
    if (!m->format) return Finish(m, MOVIE_ERROR_OPEN, result);
    m->format->pb = m->io;
    m->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&m->format, nullptr, nullptr, nullptr) < 0) {
        m->format = nullptr;  // freed by the failed open
        return Finish(m, MOVIE_ERROR_FORMAT, result);
    }
    return Finish(m, MOVIE_OK, result);
}

MovieInfo Info(const MovieDecoder* movie) { return movie ? movie->info : MovieInfo{}; }

void SetFrameSize(MovieDecoder* movie, int32_t width, int32_t height) {
    if (!movie) return;
    std::lock_guard<std::mutex> hold(movie->lock);
    movie->frameWidth = width < 1 ? 0 : std::min(width, MOVIE_MAX_FRAME_SIDE);
    movie->frameHeight = height < 1 ? 0 : std::min(height, MOVIE_MAX_FRAME_SIDE);
    if (!movie->frameWidth || !movie->frameHeight) movie->frameWidth = movie->frameHeight = 0;
}

bool Start(MovieDecoder* movie) {
    if (!movie) return false;
    if (movie->started) return true;
    if (movie->audioIndex >= 0 && audioCalls.running()) {
        // At its volume from the first pull, so the start is never heard at full volume. The
        // mixer may prepare (a paced prepare waits for samples) and pull from the moment the
        // stream exists, so nothing between here and the decoder's start may call the audio
        // service: a pump here would wait for a decoder that only this thread can start.
        movie->stream = audioCalls.createStream(PullSamples, PrepareSamples, movie, movie->soundVolume);
        if (!movie->stream) return false;
    }
    try {
        movie->thread = std::thread(DecodeLoop, movie);
    } catch (...) {
        {
            // No decoder will come: a pull made while the stream is released must not wait.
            std::lock_guard<std::mutex> hold(movie->lock);
            movie->stopping = true;
        }
        audioCalls.releaseStream(movie->stream);
        movie->stream = nullptr;
        return false;
    }
    movie->started = true;
    return true;
}

void SetSoundVolume(MovieDecoder* movie, int32_t hundredthsDb) {
    if (!movie) return;
    movie->soundVolume = hundredthsDb;
    if (movie->stream) audioCalls.setVolume(movie->stream, hundredthsDb);
}

bool TakePicture(MovieDecoder* movie, int64_t timeMs, MoviePicture* picture) {
    if (!movie || !picture) return false;
    std::unique_lock<std::mutex> hold(movie->lock);
    movie->videoWantMs = std::max(movie->videoWantMs, timeMs);
    movie->wake.notify_all();
    bool fresh = false;
    for (;;) {
        while (!movie->pictures.empty() && movie->pictures.front().timeMs <= timeMs) {
            if (fresh) ++movie->dropped;
            Recycle(movie, std::move(movie->current.bgra));
            movie->current = std::move(movie->pictures.front());
            movie->pictures.pop_front();
            fresh = true;
        }
        // Paced: which picture is due at timeMs is known once a later one was decoded, or at
        // the end. The pictures taken above made room for the decoder to get there.
        if (!movie->options.paced || !movie->started || movie->endOfFile || movie->stopping ||
            movie->lastPictureMs > timeMs)
            break;
        movie->wake.notify_all();
        movie->wake.wait(hold);
    }
    if (fresh) {
        ++movie->serial;
        movie->wake.notify_all();
    }
    picture->bgra = movie->current.bgra.empty() ? nullptr : movie->current.bgra.data();
    picture->width = movie->current.width;
    picture->height = movie->current.height;
    picture->timeMs = movie->current.timeMs;
    picture->serial = movie->serial;
    return fresh;
}

bool IsFinished(MovieDecoder* movie, int64_t timeMs) {
    if (!movie) return true;
    std::lock_guard<std::mutex> hold(movie->lock);
    if (!movie->endOfFile || !movie->pictures.empty() || timeMs < movie->videoEndMs) return false;
    if (!movie->stream) return true;
    // The soundtrack is done when the mixer took all of it; a mixer that stopped pulling (no
    // device) does not hold the movie for more than a moment.
    const int64_t audioEndMs = static_cast<int64_t>(movie->samplesDecoded * 1000 / AUDIO_OUTPUT_RATE);
    return movie->samples.empty() || timeMs >= audioEndMs + 2000;
}

uint64_t DroppedPictures(MovieDecoder* movie) {
    if (!movie) return 0;
    std::lock_guard<std::mutex> hold(movie->lock);
    return movie->dropped;
}

void Close(MovieDecoder* movie) {
    if (!movie) return;
    // The stream goes first: once it is released the mixer never calls into the movie again.
    // The decoding thread still reads the pointer (as "has a soundtrack", never to use it), so
    // it is cleared only after that thread has ended.
    audioCalls.releaseStream(movie->stream);
    {
        std::lock_guard<std::mutex> hold(movie->lock);
        movie->stopping = true;
        movie->wake.notify_all();
    }
    if (movie->thread.joinable()) movie->thread.join();
    movie->stream = nullptr;
    FreeDecoder(movie);
}

const MovieDecoderOps OPS = {
    OpenFile, OpenBytes, Info, SetFrameSize, Start, SetSoundVolume, TakePicture, IsFinished, DroppedPictures, Close,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const MovieDecoderOps* QuavenMovieDecoderOps(uint32_t version,
                                                                                               const MovieAudioCalls* audio) {
    if (version != MOVIE_MODULE_VERSION || !audio || !audio->running || !audio->createStream || !audio->releaseStream ||
        !audio->setVolume)
        return nullptr;
    audioCalls = *audio;
    return &OPS;
}
