// Movie benchmarks on one 1280 x 720 MPEG-2 clip made at the start of the run (two seconds at
// 25 pictures a second, a gradient so the decoder has detail to work on, an MP2 tone), each
// beside references measured on the same clip in the same run:
//   - Decode/ffmpeg: plain FFmpeg, demux and decode every picture, no conversion (the floor);
//   - Decode/ffmpegToBgra: the same plus one sws_scale of each picture to 1280 x 720 BGRA;
//   - Decode/quaven: the engine's movie path (platform/movie_decoder.h, its module loaded by
//     the first open) in paced mode, which takes every picture due, converted to BGRA at the
//     movie rectangle's size, through its decode thread and queue. Its counters give the ratios to both references ("vs_ffmpeg",
//     "vs_ffmpeg_bgra"), all per picture;
//   - Play/quaven: the clip played at its own rate on the real clock as the engine plays it in a
//     window: a 60 Hz frame step takes the picture due, copies it as presentation does, and the
//     soundtrack is mixed; "cpu_share" is the process's CPU time over the wall time (1.0 = one
//     core busy), beside "ffmpeg_share", the plain decode's CPU for the same clip over the same
//     length, and the pictures dropped for lateness.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/movie_decoder.h"
#include "tools/movieclip/movie_encode.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720, FPS = 25, SECONDS = 2;
constexpr int PICTURES = FPS * SECONDS;

// The clip, written once to a temporary file that every benchmark opens.
const std::string& ClipPath() {
    static std::string path = [] {
        MovieClipRecipe recipe;
        recipe.mpegVersion = 2;
        recipe.width = WIDTH;
        recipe.height = HEIGHT;
        recipe.framesPerSecond = FPS;
        recipe.gradient = true;
        const uint32_t palette[] = {0xD02020, 0x20B040, 0x2040D0, 0xF0F0F0, 0x808080};
        for (int i = 0; i < PICTURES; ++i) recipe.colours.push_back(palette[(i / 5) % 5]);
        std::string error;
        std::vector<uint8_t> clip = EncodeMovieClip(recipe, &error);
        if (clip.empty()) {
            std::fprintf(stderr, "bench_movie: cannot make the clip: %s\n", error.c_str());
            std::exit(1);
        }
        char name[] = "/tmp/quaven-bench-movie-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || write(fd, clip.data(), clip.size()) != static_cast<ssize_t>(clip.size())) {
            std::fprintf(stderr, "bench_movie: cannot write the clip\n");
            std::exit(1);
        }
        close(fd);
        std::atexit([] { std::remove(ClipPath().c_str()); });
        return std::string(name);
    }();
    return path;
}

double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Plain FFmpeg over the clip with the decoder set up as the engine sets it up (two threads);
// with toBgra each picture is also converted as the engine converts it. Returns the pictures
// decoded.
int PlainDecode(bool toBgra) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, ClipPath().c_str(), nullptr, nullptr) < 0) return 0;
    int pictures = 0;
    AVCodecContext* c = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> bgra(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    if (index >= 0) {
        const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
        c = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (c && avcodec_parameters_to_context(c, format->streams[index]->codecpar) >= 0) {
            c->thread_count = 2;
            if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
        }
    }
    auto drain = [&] {
        while (c && avcodec_receive_frame(c, frame) == 0) {
            ++pictures;
            if (toBgra) {
                scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                              WIDTH, HEIGHT, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
                int stride[4] = {WIDTH * 4, 0, 0, 0};
                if (scaler) sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, stride);
            }
            benchmark::DoNotOptimize(frame->data[0][0]);
            av_frame_unref(frame);
        }
    };
    while (c && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(c, packet) >= 0) drain();
        av_packet_unref(packet);
    }
    if (c && avcodec_send_packet(c, nullptr) >= 0) drain();
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    return pictures;
}

// The engine's path in paced mode: every picture due is taken, none dropped. Returns the
// pictures taken.
int EngineDecode() {
    MovieDecoder* movie = OpenMovieFile(ClipPath().c_str(), MovieOptions{true, false}, nullptr);
    if (!movie) return 0;
    SetMovieFrameSize(movie, WIDTH, HEIGHT);
    int pictures = 0;
    if (StartMovie(movie)) {
        MoviePicture picture;
        for (int64_t t = 0; !IsMovieFinished(movie, t); t += 1000 / FPS) {
            if (TakeMoviePicture(movie, t, &picture)) ++pictures;
            benchmark::DoNotOptimize(picture.bgra);
        }
    }
    CloseMovie(movie);
    return pictures;
}

// Seconds per picture of the fastest of a few whole-clip runs.
template <class Fn>
double BestSecondsPerPicture(Fn fn, int rounds = 3) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = Now();
        const int n = fn();
        const double s = (Now() - t0) / (n > 0 ? n : 1);
        if (n > 0) best = std::min(best, s);
    }
    return best;
}

void BM_DecodeFfmpeg(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) n = PlainDecode(false);
    state.counters["pictures"] = n;
    state.counters["ms_per_picture"] = BestSecondsPerPicture([] { return PlainDecode(false); }) * 1e3;
}

void BM_DecodeFfmpegToBgra(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) n = PlainDecode(true);
    state.counters["pictures"] = n;
    state.counters["ms_per_picture"] = BestSecondsPerPicture([] { return PlainDecode(true); }) * 1e3;
}

void BM_DecodeQuaven(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) n = EngineDecode();
    if (n != PICTURES) {
        state.SkipWithError("the engine's path did not deliver every picture");
        return;
    }
    // The references are taken here too, alternately, so that a change in the machine's load
    // during the run falls on both sides of each ratio.
    double engine = 1e30, plain = 1e30, bgra = 1e30;
    for (int r = 0; r < 3; ++r) {
        engine = std::min(engine, BestSecondsPerPicture(EngineDecode, 1));
        plain = std::min(plain, BestSecondsPerPicture([] { return PlainDecode(false); }, 1));
        bgra = std::min(bgra, BestSecondsPerPicture([] { return PlainDecode(true); }, 1));
    }
    state.counters["pictures"] = n;
    state.counters["ms_per_picture"] = engine * 1e3;
    state.counters["vs_ffmpeg"] = engine / plain;
    state.counters["vs_ffmpeg_bgra"] = engine / bgra;
}

// The clip at its own rate on the real clock, with its soundtrack mixed, as a window plays it.
void BM_PlayQuaven(benchmark::State& state) {
    InitAudioOutput(true);
    double cpu = 0, wall = 0;
    uint64_t dropped = 0;
    int shown = 0;
    std::vector<uint8_t> window(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    for (auto _ : state) {
        MovieDecoder* movie = OpenMovieFile(ClipPath().c_str(), MovieOptions{false, true}, nullptr);
        if (!movie) {
            state.SkipWithError("the clip does not open");
            break;
        }
        SetMovieFrameSize(movie, WIDTH, HEIGHT);
        const double c0 = ProcessCpuSeconds(), t0 = Now();
        if (StartMovie(movie)) {
            MoviePicture picture;
            const auto start = std::chrono::steady_clock::now();
            for (int step = 0;; ++step) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(step * 1000000LL / 60));
                const int64_t t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
                PumpAudioOutput();
                if (TakeMoviePicture(movie, t, &picture) && picture.bgra) {
                    std::memcpy(window.data(), picture.bgra, window.size());  // what presenting copies
                    ++shown;
                }
                if (IsMovieFinished(movie, t) || t > SECONDS * 1000 + 5000) break;
            }
        }
        dropped += MovieDroppedPictures(movie);
        CloseMovie(movie);
        cpu += ProcessCpuSeconds() - c0;
        wall += Now() - t0;
    }
    ShutdownAudioOutput();
    const double c0 = ProcessCpuSeconds();
    int plain = 0;
    for (int i = 0; i < static_cast<int>(state.iterations()); ++i) plain += PlainDecode(false);
    const double plainCpu = ProcessCpuSeconds() - c0;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["cpu_share"] = cpu / wall;
    state.counters["ffmpeg_share"] = plainCpu / (iterations * SECONDS);
    state.counters["shown_per_play"] = shown / iterations;
    state.counters["dropped_per_play"] = static_cast<double>(dropped) / iterations;
    benchmark::DoNotOptimize(plain);
}

}  // namespace

BENCHMARK(BM_DecodeFfmpeg)->Name("Decode/ffmpeg")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeFfmpegToBgra)->Name("Decode/ffmpegToBgra")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeQuaven)->Name("Decode/quaven")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlayQuaven)->Name("Play/quaven")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
