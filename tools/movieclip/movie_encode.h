// Making movie clips in memory with libavcodec's encoders, for the tools, tests, benchmarks and
// the demo that need a movie (the engine itself only decodes): MPEG-1 or MPEG-2 video of solid
// colours, one colour per frame, with an MP2 tone, in an MPEG program stream.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

// Turns a recipe into a complete MPEG program stream held in memory. EncodeMovieClip sets up a
// muxer and one encoder for each wanted stream, then builds frames in time order and passes each
// to Flush, which hands the finished packets to the muxer; SolidYuv gives the colour of each video
// frame. The encoders must be open before the header is written, the header must come before the
// packets, and both encoders must be drained before the trailer. The first failure text makes the
// later stages skip, and control still reaches the shared release code at the end.
struct MovieClipRecipe {
    int mpegVersion = 1;            // 1: MPEG-1 video in an MPEG-1 system stream; 2: MPEG-2 in a VOB stream
    int width = 160, height = 120;  // even sides
    int framesPerSecond = 25;       // a rate the codec allows (24, 25, 30, 50, 60)
    std::vector<uint32_t> colours;  // 0xRRGGBB of each frame; empty: no video stream
    bool audio = true;              // an MP2 tone as long as the video (or audioMs)
    int audioChannels = 2;          // 1 or 2, the tone the same in each
    int audioRate = 44100;          // a rate MP2 allows (22050, 24000, 32000, 44100, 48000...)
    int audioMs = 0;                // the tone's length when there is no video
    double toneHz = 441.0;
    int toneAmplitude = 8000;       // peak of the 16-bit sine
    // Pictures that are not one solid colour: a horizontal gradient over the colour (so that a
    // decoder works on real detail, as benchmarks want).
    bool gradient = false;
};

namespace movieclip {

// Converts to BT.601 studio range, luma 16 to 235 and chroma centred on 128. Pure red 0xFF0000
// gives y 81, u 90, v 240; white gives y 235 with both chromas at 128.
inline void SolidYuv(uint32_t rgb, uint8_t* y, uint8_t* u, uint8_t* v) {
    const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    *y = static_cast<uint8_t>(std::lround(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256));
    *u = static_cast<uint8_t>(std::lround(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256));
    *v = static_cast<uint8_t>(std::lround(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256));
}

// One frame in, then as many packets out as the encoder has ready, which may be none. "Again"
// means it wants more input and end-of-file means it is drained, so both count as success. A null
// frame starts the draining, after which the encoder takes no more frames.
inline bool Flush(AVFormatContext* oc, AVCodecContext* c, AVStream* st, AVFrame* frame, AVPacket* pkt) {
    if (avcodec_send_frame(c, frame) < 0) return false;
    for (;;) {
        int r = avcodec_receive_packet(c, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        // The encoder counts in its own ticks, but writing the header may give the stream another
        // time base. With a 90 kHz stream clock, tick 1 at 25 frames a second becomes 3600.
        av_packet_rescale_ts(pkt, c->time_base, st->time_base);
        pkt->stream_index = st->index;
        // This call takes over the packet's data and leaves pkt blank, so the loop can reuse it
        // without an unref.
        if (av_interleaved_write_frame(oc, pkt) < 0) return false;
    }
}

}  // namespace movieclip

// Encodes a clip; empty with *error set on failure.
inline std::vector<uint8_t> EncodeMovieClip(const MovieClipRecipe& recipe, std::string* error) {
    using namespace movieclip;
    std::vector<uint8_t> out;
    std::string failure;
    AVFormatContext* oc = nullptr;
    AVCodecContext* vc = nullptr;
    AVCodecContext* ac = nullptr;
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    AVFrame* vframe = av_frame_alloc();
    AVFrame* aframe = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    const bool video = !recipe.colours.empty();
    const int64_t frames = static_cast<int64_t>(recipe.colours.size());
    // Samples per channel, multiplied before dividing to keep precision: 100 frames at 25 a second
    // and 44100 Hz give 176400. Without video, 500 ms gives 22050.
    const int64_t totalSamples = video ? frames * recipe.audioRate / recipe.framesPerSecond : int64_t{recipe.audioMs} * recipe.audioRate / 1000;
    int64_t videoDone = 0, samplesDone = 0;
    // The log level is global to libavutil, so this also changes it for the rest of the process.
    av_log_set_level(std::getenv("MOVIECLIP_LOG") ? AV_LOG_INFO : AV_LOG_QUIET);

    // Keeps the first message only; an empty failure string is also the condition for each later
    // stage to run.
    auto fail = [&](const char* what) {
        if (failure.empty()) failure = what;
    };
    if (!vframe || !aframe || !pkt) fail("out of memory");
    if (failure.empty() && avformat_alloc_output_context2(&oc, nullptr, recipe.mpegVersion == 2 ? "vob" : "mpeg", nullptr) < 0)
        fail("no MPEG program stream muxer");
    if (failure.empty() && video) {
        const AVCodec* codec = avcodec_find_encoder(recipe.mpegVersion == 2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
        vc = codec ? avcodec_alloc_context3(codec) : nullptr;
        // The stream belongs to oc and is released with it, unlike the codec context, which is
        // freed separately.
        vs = vc ? avformat_new_stream(oc, nullptr) : nullptr;
        if (!vs) {
            fail("no MPEG video encoder");
        } else {
            vc->width = recipe.width;
            vc->height = recipe.height;
            // One tick is one frame, so a frame's index serves directly as its timestamp.
            vc->time_base = AVRational{1, recipe.framesPerSecond};
            vc->framerate = AVRational{recipe.framesPerSecond, 1};
            vc->pix_fmt = AV_PIX_FMT_YUV420P;
            // A quarter bit per pixel with a floor: 160 x 120 at 25 would give 120000 and is
            // raised to 400000, while 640 x 480 gets 1920000.
            vc->bit_rate = std::max<int64_t>(400000, int64_t{recipe.width} * recipe.height * recipe.framesPerSecond / 4);
            vc->gop_size = 12;
            // B-frames make the encoder hold pictures back and emit packets out of display order,
            // so packets lag behind the frames sent.
            vc->max_b_frames = 2;
            // Has to be set before the encoder is opened, as that is when it decides where its
            // headers go.
            if (oc->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(vc, codec, nullptr) < 0 || avcodec_parameters_from_context(vs->codecpar, vc) < 0)
                fail("cannot open the video encoder");
            vs->time_base = vc->time_base;
            vframe->format = vc->pix_fmt;
            vframe->width = vc->width;
            vframe->height = vc->height;
            // The buffer size is worked out from the format and sides set just above.
            if (failure.empty() && av_frame_get_buffer(vframe, 0) < 0) fail("out of memory");
        }
    }
    if (failure.empty() && recipe.audio) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
        ac = codec ? avcodec_alloc_context3(codec) : nullptr;
        as = ac ? avformat_new_stream(oc, nullptr) : nullptr;
        if (!as) {
            fail("no MP2 encoder");
        } else {
            ac->sample_fmt = AV_SAMPLE_FMT_S16;
            ac->sample_rate = recipe.audioRate;
            av_channel_layout_default(&ac->ch_layout, recipe.audioChannels);
            ac->bit_rate = recipe.audioRate >= 32000 ? 192000 : 64000;  // the half rates top out at 160 kbit/s
            ac->time_base = AVRational{1, recipe.audioRate};
            if (avcodec_open2(ac, codec, nullptr) < 0 || avcodec_parameters_from_context(as->codecpar, ac) < 0)
                fail("cannot open the MP2 encoder");
            as->time_base = ac->time_base;
            aframe->format = ac->sample_fmt;
            // The encoder sets frame_size when it opens (1152 samples for MP2), so this cannot
            // move above avcodec_open2.
            aframe->nb_samples = ac->frame_size;
            aframe->sample_rate = recipe.audioRate;
            av_channel_layout_default(&aframe->ch_layout, recipe.audioChannels);
            if (failure.empty() && av_frame_get_buffer(aframe, 0) < 0) fail("out of memory");
        }
    }
    if (failure.empty() && !video && !recipe.audio) fail("a clip needs a stream");
    // The muxer writes into a growing memory buffer in place of a file.
    if (failure.empty() && avio_open_dyn_buf(&oc->pb) < 0) fail("out of memory");
    if (failure.empty() && avformat_write_header(oc, nullptr) < 0) fail("cannot write the stream header");

    while (failure.empty()) {
        const bool moreVideo = video && videoDone < frames;
        const bool moreAudio = recipe.audio && samplesDone < totalSamples;
        if (!moreVideo && !moreAudio) break;
        // Feeds whichever stream is behind, video first on a tie. At 25 frames a second and 44100
        // Hz the order starts video 0, audio 0, audio 1152 (26 ms), then video 1 (40 ms).
        const bool takeVideo =
            moreVideo && (!moreAudio || av_compare_ts(videoDone, vc->time_base, samplesDone, ac->time_base) <= 0);
        if (takeVideo) {
            // The encoder may still hold a reference to the previous picture; this gives the frame
            // its own buffer before it is overwritten.
            if (av_frame_make_writable(vframe) < 0) { fail("out of memory"); break; }
            uint8_t y, u, v;
            SolidYuv(recipe.colours[static_cast<size_t>(videoDone)], &y, &u, &v);
            for (int row = 0; row < recipe.height; ++row) {
                uint8_t* line = vframe->data[0] + static_cast<ptrdiff_t>(row) * vframe->linesize[0];
                // The gradient shifts luma from -32 at the left to +31 at the right, plus 0 to 7
                // by row, and is clamped to the studio range.
                for (int x = 0; x < recipe.width; ++x)
                    line[x] = recipe.gradient ? static_cast<uint8_t>(std::clamp(y + (x * 64 / recipe.width) - 32 + (row & 7), 16, 235)) : y;
            }
            // 4:2:0 chroma planes have half the width and height, hence the even sides.
            for (int row = 0; row < recipe.height / 2; ++row) {
                std::fill_n(vframe->data[1] + static_cast<ptrdiff_t>(row) * vframe->linesize[1], recipe.width / 2, u);
                std::fill_n(vframe->data[2] + static_cast<ptrdiff_t>(row) * vframe->linesize[2], recipe.width / 2, v);
            }
            vframe->pts = videoDone++;
            if (!Flush(oc, vc, vs, vframe, pkt)) fail("video encoding failed");
        } else {
            if (av_frame_make_writable(aframe) < 0) { fail("out of memory"); break; }
            auto* s = reinterpret_cast<int16_t*>(aframe->data[0]);
            for (int i = 0; i < aframe->nb_samples; ++i) {
                // Counting from the clip's start keeps the sine's phase continuous across frames.
                // The last frame is filled up with silence: 176400 samples take 154 frames of
                // 1152, the final one holding 144 tone samples and 1008 zeros.
                const int64_t n = samplesDone + i;
                const int16_t value = n < totalSamples ? static_cast<int16_t>(std::lround(
                                                             recipe.toneAmplitude * std::sin(2 * M_PI * recipe.toneHz * double(n) / recipe.audioRate)))
                                                       : 0;
                for (int c = 0; c < recipe.audioChannels; ++c) s[recipe.audioChannels * i + c] = value;
            }
            aframe->pts = samplesDone;
            samplesDone += aframe->nb_samples;
            if (!Flush(oc, ac, as, aframe, pkt)) fail("audio encoding failed");
        }
    }
    // Without this drain the pictures still held back for B-frames would be lost.
    if (failure.empty() && vc && !Flush(oc, vc, vs, nullptr, pkt)) fail("video encoding failed");
    if (failure.empty() && ac && !Flush(oc, ac, as, nullptr, pkt)) fail("audio encoding failed");
    if (failure.empty() && av_write_trailer(oc) < 0) fail("cannot finish the stream");
    // Runs after a failure too, since closing the buffer is what hands over its memory to be
    // freed.
    if (oc && oc->pb) {
        uint8_t* bytes = nullptr;
        int size = avio_close_dyn_buf(oc->pb, &bytes);
        oc->pb = nullptr;
        if (failure.empty() && size > 0) out.assign(bytes, bytes + size);
        av_free(bytes);
    }
    // These release calls accept null, so a setup that stopped halfway needs no special case.
    avcodec_free_context(&vc);
    avcodec_free_context(&ac);
    avformat_free_context(oc);
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    av_packet_free(&pkt);
    if (!failure.empty()) out.clear();
    // Also written on success, as an empty string, which clears an older message.
    if (error) *error = failure;
    return out;
}
