// Background loading: one 1920 x 1080 photograph-like picture (gradients, noise and hard edges,
// so that it compresses like a photograph, not like a flat test card) made at the start of the
// run and written as PNG (libpng), JPEG (libjpeg, quality 90), QCG (our writer, two zlib parts)
// and as a zlib entry of a pack (the packer, qpack). Each is then decoded through the engine's
// own loaders beside the libraries' own decode of the same bytes in the same run:
// the engine's side being what a load does once the file is in memory: DecodeImageMemory, then
// the transparent-colour pass (ApplyTransparentColour):
//   PNG:  the engine's loader    vs  libpng's simplified reader straight to BGRA (the photograph,
//         whose sRGB chunk the plain path takes; and a 1280 x 720 picture of noise in stored
//         deflate blocks, the start-up benchmark's, beside a copy of the file as well)
//   JPEG: the engine's loader    vs  libjpeg-turbo straight to BGRA, whole-image reads
//   QCG:  the engine's loader (1 and 2 workers)  vs  zlib's uncompress of the two parts, and libdeflate's
//   pack: ReadFileByName of the zlib entry   vs  zlib's uncompress of the same stream, and libdeflate's
// Every figure is the median of the runs in milliseconds; the ratio is engine / reference
// (1.00 = as fast as the library itself).
//   bench_decode [runs]     (default 15)
#include <cstddef>
#include <cstdio>
// libjpeg's header expects size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <libdeflate.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/paths.h"
#include "files/file_location.h"
#include "files/appended_pack.h"
#include "files/pack_index.h"
#include "image/decoders/decode_jpeg.h"
#include "image/decoders/decode_png.h"
#include "image/decoders/decode_qcg.h"
#include "image/decoders/image_load.h"
#include "image/pixels/image_workers.h"
#include "tools/qcgenc/qcg_write.h"

namespace {

constexpr int W = 1920, H = 1080;

// BGRA pixels: two crossing gradients, a few hard-edged shapes of their own colour, and
// per-pixel noise of a few levels, as a camera leaves it.
std::vector<uint8_t> MakePicture() {
    std::vector<uint8_t> px(size_t(W) * H * 4);
    std::mt19937 rng(20);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            double fx = double(x) / W, fy = double(y) / H;
            double r = 40 + 150 * fx + 30 * std::sin(fy * 9);
            double g = 60 + 120 * fy + 25 * std::cos(fx * 7);
            double b = 170 - 90 * fx * fy;
            // Hard edges: a disc, a band and a checker of large cells in the lower right.
            double dx = x - 600.0, dy = y - 450.0;
            if (dx * dx + dy * dy < 220.0 * 220.0) { r = 230 - 40 * fy; g = 200; b = 60 + 50 * fx; }
            if (y > 800 && y < 860) { r *= 0.35; g *= 0.35; b *= 0.35; }
            if (x > 1300 && y > 500 && ((x / 80 + y / 80) & 1)) { r = 250 - r * 0.3; g = 240 - g * 0.3; b = 230 - b * 0.3; }
            double n = noise(rng);
            uint8_t* p = &px[(size_t(y) * W + x) * 4];
            p[0] = uint8_t(std::clamp(b + n, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(g + n, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(r + n, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return px;
}

std::vector<uint8_t> WritePng(const std::vector<uint8_t>& bgra) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_BGR;  // an opaque photograph is stored as RGB, as tools write it
    std::vector<uint8_t> bgr(size_t(W) * H * 3);
    for (size_t i = 0; i < size_t(W) * H; ++i) std::memcpy(&bgr[i * 3], &bgra[i * 4], 3);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bgr.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgr.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

std::vector<uint8_t> WriteJpeg(const std::vector<uint8_t>& bgra) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&bgra[size_t(c.next_scanline) * W * 4]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// A 32-bit BMP of the picture: what a game keeps as a zlib pack entry when it ships
// uncompressed pictures and lets the pack compress them.
std::vector<uint8_t> WriteBmp(const std::vector<uint8_t>& bgra) {
    std::vector<uint8_t> out(54, 0);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i)); };
    out[0] = 'B'; out[1] = 'M';
    put32(2, uint32_t(54 + bgra.size()));
    put32(10, 54); put32(14, 40); put32(18, W); put32(22, H);
    out[26] = 1; out[28] = 32;
    for (int y = H - 1; y >= 0; --y) out.insert(out.end(), &bgra[size_t(y) * W * 4], &bgra[size_t(y + 1) * W * 4]);
    return out;
}

// A 1280 x 720 RGB picture of noise as the start-up benchmark's game ships it: one IDAT of
// zlib level 6, which stores incompressible rows in stored blocks, every row filter "none".
std::vector<uint8_t> WriteNoisePng(int w, int h) {
    std::mt19937 rng(7);
    std::vector<uint8_t> rows;
    rows.reserve(size_t(w * 3 + 1) * h);
    for (int y = 0; y < h; ++y) {
        rows.push_back(0);
        for (int i = 0; i < w * 3; ++i) rows.push_back(uint8_t(rng()));
    }
    std::vector<uint8_t> z(compressBound(uLong(rows.size())));
    uLongf zSize = z.size();
    if (compress2(z.data(), &zSize, rows.data(), uLong(rows.size()), 6) != Z_OK) return {};
    z.resize(zSize);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* kind, const uint8_t* data, size_t n) {
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
        size_t start = out.size();
        out.insert(out.end(), kind, kind + 4);
        out.insert(out.end(), data, data + n);
        uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
    };
    const uint8_t ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                              uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 2, 0, 0, 0};
    chunk("IHDR", ihdr, sizeof ihdr);
    chunk("IDAT", z.data(), z.size());
    chunk("IEND", nullptr, 0);
    return out;
}

double Ms(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs each contender in turn, once per round, so that load on the machine falls on all of
// them alike; returns the median of each.
std::vector<double> Race(int runs, const std::vector<std::function<void()>>& contenders) {
    std::vector<std::vector<double>> times(contenders.size());
    for (auto& f : contenders) f();  // warm caches and first-use allocations
    for (int r = 0; r < runs; ++r)
        for (size_t i = 0; i < contenders.size(); ++i) times[i].push_back(Ms(contenders[i]));
    std::vector<double> out;
    for (auto& t : times) out.push_back(Median(t));
    return out;
}

void Line(const char* what, double ms, const char* refName, double refMs) {
    std::printf("  %-34s %8.2f ms   %-34s %8.2f ms   ratio %.2f\n", what, ms, refName, refMs, ms / refMs);
}

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench_decode: %s\n", what);
    std::exit(1);
}

// A fresh output buffer for each decode, as a loader needs one; not cleared, so the libraries
// pay only for the pages they write, as the engine does.
using Fresh = std::unique_ptr<uint8_t[]>;

// libpng's own decode: its simplified reader, which reads the whole image straight to BGRA.
void LibpngDecode(const std::vector<uint8_t>& file, Fresh* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) Die("libpng refused the PNG");
    image.format = PNG_FORMAT_BGRA;
    out->reset(new uint8_t[PNG_IMAGE_SIZE(image)]);
    if (!png_image_finish_read(&image, nullptr, out->get(), 0, nullptr)) Die("libpng failed the PNG");
}

// libjpeg-turbo's own decode: its BGRA output, many rows per call.
void LibjpegDecode(const std::vector<uint8_t>& file, Fresh* out) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&d);
    out->reset(new uint8_t[size_t(d.output_width) * d.output_height * 4]);
    JSAMPROW rows[16];
    while (d.output_scanline < d.output_height) {
        for (int i = 0; i < 16; ++i)
            rows[i] = out->get() + size_t(std::min<unsigned>(d.output_scanline + i, d.output_height - 1)) * d.output_width * 4;
        jpeg_read_scanlines(&d, rows, 16);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

void ZlibUncompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    uLongf length = outSize;
    if (uncompress(out, &length, in, inSize) != Z_OK || length != outSize) Die("zlib failed");
}

void LibdeflateUncompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (libdeflate_zlib_decompress(d, in, inSize, out, outSize, nullptr) != LIBDEFLATE_SUCCESS) Die("libdeflate failed");
    libdeflate_free_decompressor(d);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // Picture-sized blocks stay with the allocator once freed, for the engine and the libraries
    // alike. Otherwise which of them gets fresh pages from the system depends on the order of
    // the frees, and on this virtual machine the first write to fresh pages costs several times
    // the decode itself (tens of milliseconds a picture), which would be what the figures show.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    const std::vector<uint8_t> picture = MakePicture();
    const std::vector<uint8_t> png = WritePng(picture);
    const std::vector<uint8_t> jpeg = WriteJpeg(picture);
    const std::vector<uint8_t> qcg = EncodeQcg(picture.data(), W, H, QCG_MODE_ZLIB);
    const std::vector<uint8_t> bmp = WriteBmp(picture);
    if (png.empty() || qcg.empty()) Die("cannot write the pictures");

    // The pack: one zlib entry "bg.bmp", written by the packer into a private game folder.
    const std::string root = "/tmp/bench_decode_" + std::to_string(::getpid());
    std::filesystem::create_directories(root + "/src");
    std::filesystem::create_directories(root + "/game");
    {
        std::ofstream f(root + "/src/bg.bmp", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    }
    const std::string command = std::string("'") + QUAVEN_QPACK + "' pack --zlib '" + root + "/src' '" + root + "/game/data.qpf'";
    if (std::system(command.c_str()) != 0) Die("qpack failed");
    std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/game/", root.c_str());
    ResetPackIndex();
    if (OpenFileSources(g_paths.gameFolder, AppendedPack{}) != 0) Die("the pack index failed");
    std::vector<uint8_t> packStream;  // the entry's zlib stream as stored, for the reference
    {
        std::ifstream f(root + "/game/data.qpf", std::ios::binary);
        std::vector<uint8_t> pack((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ByteReader r(pack.data(), pack.size());
        r.Seek(32 + 4 + 1 + 6 + 2 + 4);  // hash, length code, "bg.bmp", type, compression, size
        uint32_t stored = r.U32();
        uint64_t offset = r.U64();
        if (!r.Ok() || offset + stored > pack.size()) Die("cannot find the entry's stream");
        packStream.assign(pack.begin() + std::ptrdiff_t(offset), pack.begin() + std::ptrdiff_t(offset + stored));
    }
    std::filesystem::remove_all(root + "/src");

    std::printf("bench_decode: %d x %d picture; PNG %zu bytes, JPEG %zu bytes, QCG %zu bytes, pack entry %zu -> %zu bytes; median of %d runs\n",
                W, H, png.size(), jpeg.size(), qcg.size(), packStream.size(), bmp.size(), runs);

    Fresh scratch;
    // Each decode goes into a fresh buffer that then replaces the picture shown, as a layer's
    // load does (the old picture stays whole until the new one has decoded); the libraries'
    // buffers are replaced the same way.
    ImageBuffer shown;
    auto engine = [&](int fileType, const std::vector<uint8_t>& f) {
        return [&, fileType] {
            ImageBuffer image;
            if (DecodeImageMemory(fileType, f, &image, "bench") != 0) Die("the engine's decoder failed");
            ApplyTransparentColour(fileType, &image);
            shown = std::move(image);
        };
    };

    std::vector<double> t = Race(runs, {engine(FILE_TYPE_PNG, png), [&] { LibpngDecode(png, &scratch); }});
    std::printf("PNG\n");
    Line("engine loader", t[0], "libpng simplified, to BGRA", t[1]);

    // The start-up benchmark's pictures: what a decode costs when the inflate is only copies.
    const std::vector<uint8_t> noise = WriteNoisePng(1280, 720);
    if (noise.empty()) Die("cannot write the noise picture");
    t = Race(runs, {engine(FILE_TYPE_PNG, noise), [&] { LibpngDecode(noise, &scratch); },
                    [&] {
                        scratch.reset(new uint8_t[size_t(1280) * 720 * 4]);
                        std::memcpy(scratch.get(), noise.data(), std::min(noise.size(), size_t(1280) * 720 * 4));
                    }});
    std::printf("PNG of noise, 1280 x 720 RGB, stored deflate blocks (%zu bytes)\n", noise.size());
    Line("engine loader", t[0], "libpng simplified, to BGRA", t[1]);
    Line("engine loader", t[0], "memcpy of the file", t[2]);

    t = Race(runs, {engine(FILE_TYPE_JPEG, jpeg), [&] { LibjpegDecode(jpeg, &scratch); }});
    std::printf("JPEG\n");
    Line("engine loader", t[0], "libjpeg-turbo, to BGRA", t[1]);

    ByteReader qr(qcg.data(), qcg.size());
    qr.Seek(32);
    const uint32_t u1 = qr.U32(), p1 = qr.U32();
    qr.Seek(48);
    const uint32_t u2 = qr.U32(), p2 = qr.U32();
    auto zlibParts = [&] {
        scratch.reset(new uint8_t[size_t(u1) + u2]);
        ZlibUncompress(qcg.data() + 56, p1, scratch.get(), u1);
        ZlibUncompress(qcg.data() + 56 + p1, p2, scratch.get() + u1, u2);
    };
    auto libdeflateParts = [&] {
        scratch.reset(new uint8_t[size_t(u1) + u2]);
        LibdeflateUncompress(qcg.data() + 56, p1, scratch.get(), u1);
        LibdeflateUncompress(qcg.data() + 56 + p1, p2, scratch.get() + u1, u2);
    };
    g_imageWorkers.workerCount = 1;
    t = Race(runs, {engine(FILE_TYPE_QCG, qcg), zlibParts, libdeflateParts});
    std::printf("QCG (two zlib parts)\n");
    Line("engine loader, 1 worker", t[0], "zlib uncompress of both parts", t[1]);
    Line("engine loader, 1 worker", t[0], "libdeflate of both parts", t[2]);
    g_imageWorkers.workerCount = 2;
    if (CreateImageWorkers() != 0) Die("cannot start the image workers");
    t = Race(runs, {engine(FILE_TYPE_QCG, qcg), zlibParts, libdeflateParts});
    Line("engine loader, 2 workers", t[0], "zlib uncompress of both parts", t[1]);
    Line("engine loader, 2 workers", t[0], "libdeflate of both parts", t[2]);
    DestroyImageWorkers();

    t = Race(runs, {[&] {
                        FileLocation location;
                        if (ReadFileByName(&location, "bg.bmp", 1, 1) != 0 || location.data.size() != bmp.size())
                            Die("the pack entry did not read");
                    },
                    [&] {
                        scratch.reset(new uint8_t[bmp.size()]);
                        ZlibUncompress(packStream.data(), packStream.size(), scratch.get(), bmp.size());
                    },
                    [&] {
                        scratch.reset(new uint8_t[bmp.size()]);
                        LibdeflateUncompress(packStream.data(), packStream.size(), scratch.get(), bmp.size());
                    }});
    std::printf("Pack entry (zlib)\n");
    Line("engine ReadFileByName", t[0], "zlib uncompress of the stream", t[1]);
    Line("engine ReadFileByName", t[0], "libdeflate of the stream", t[2]);

    std::filesystem::remove_all(root);
    return 0;
}
