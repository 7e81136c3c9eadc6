// Encoding 16-bit samples as one Ogg Vorbis stream in memory, for the tools and tests that
// make sound files (the engine itself only decodes).
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// Encodes interleaved 16-bit samples as one Ogg Vorbis stream (serial picks the stream id).
inline std::vector<uint8_t> EncodeOgg(int channels, int rate, const std::vector<int16_t>& samples, int serial = 1) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // Variable bit rate at quality 0.4. A channel count or rate the encoder has no mode for yields
    // an empty result.
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    // Copies the page at once, because its pointers lead into storage that os reuses. The header
    // pages are then flushed even if not full, so that audio starts on a fresh page as Vorbis in
    // Ogg requires.
    auto put = [&](const ogg_page& pg) {
        out.insert(out.end(), pg.header, pg.header + pg.header_len);
        out.insert(out.end(), pg.body, pg.body + pg.body_len);
    };
    while (ogg_stream_flush(&os, &page)) put(page);
    // Sample values per channel: 88200 stereo values make 44100 frames, and an incomplete last
    // frame is dropped.
    const int frames = static_cast<int>(samples.size() / channels);
    int done = 0;
    bool eos = false;
    while (!eos) {
        // 2500 frames go in as 1024, 1024 and 452; the next pass gets 0 and takes the other
        // branch.
        int n = std::min(1024, frames - done);
        if (n > 0) {
            // The library wants one float array per channel in the range -1 to 1, so the
            // interleaved input is split and scaled.
            float** buf = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) buf[c][i] = samples[static_cast<size_t>(done + i) * channels + c] / 32768.0f;
            vorbis_analysis_wrote(&vd, n);
            done += n;
        } else {
            // Zero samples announce the end of input. The encoder then marks its last packet, and
            // the page carrying that mark ends the outer loop.
            vorbis_analysis_wrote(&vd, 0);
        }
        // A chunk may complete no block or several, so this runs until none is ready.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &page)) {
                    put(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
    }
    // Teardown goes in reverse order of setup; vi comes last because vd refers to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}
