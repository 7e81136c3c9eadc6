// Whole-buffer inflate: the fast path gives zlib's bytes and zlib's verdict on good, short,
// damaged, mis-sized and empty streams, and on the hand-made streams that libdeflate accepts and
// zlib refuses.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/zlib_inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& data, int level) {
    uLongf n = compressBound(data.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), data.size(), level), Z_OK);
    out.resize(n);
    return out;
}

Bytes Text(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t("the quick brown fox "[i % 20] + (i / 1000) % 3);
    return out;
}

Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    std::mt19937 rng(seed);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

struct Outcome {
    int status;
    size_t produced;
    Bytes bytes;  // the produced bytes, on success
};

Outcome RunInflate(int (*inflate)(uint8_t*, size_t, const uint8_t*, size_t, size_t*), const Bytes& stream, size_t room) {
    Bytes out(room + 1, 0xA5);
    Outcome o{};
    o.status = inflate(out.data(), room, stream.data(), stream.size(), &o.produced);
    if (o.status == Z_OK) {
        EXPECT_LE(o.produced, room);
        EXPECT_EQ(out[room], 0xA5) << "wrote past the room";
        o.bytes.assign(out.begin(), out.begin() + std::ptrdiff_t(o.produced));
    }
    return o;
}

struct StreamCase {
    std::string what;
    Bytes stream;
    size_t room;
    int status;  // what zlib says, for the record
};

std::vector<StreamCase> Cases() {
    const Bytes text = Text(70000), noise = Noise(5000, 3);
    const Bytes good = Compress(text, 9), stored = Compress(noise, 0), fast = Compress(text, 1);
    std::vector<StreamCase> c;
    c.push_back({"good, exact room", good, text.size(), Z_OK});
    c.push_back({"stored blocks", stored, noise.size(), Z_OK});
    c.push_back({"level 1", fast, text.size(), Z_OK});
    c.push_back({"room larger than the data", good, text.size() + 100, Z_OK});
    c.push_back({"room one byte short", good, text.size() - 1, Z_BUF_ERROR});
    c.push_back({"room half the data", good, text.size() / 2, Z_BUF_ERROR});
    c.push_back({"room 0 for data", good, 0, Z_DATA_ERROR});  // zlib's own quirk for no room
    c.push_back({"empty input", Bytes{}, 100, Z_DATA_ERROR});
    c.push_back({"empty input, room 0", Bytes{}, 0, Z_DATA_ERROR});
    c.push_back({"empty data, exact room", Compress(Bytes{}, 6), 0, Z_OK});
    c.push_back({"empty data, some room", Compress(Bytes{}, 6), 10, Z_OK});
    c.push_back({"header only", Bytes(good.begin(), good.begin() + 2), text.size(), Z_DATA_ERROR});
    c.push_back({"cut in the middle", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), text.size(), Z_DATA_ERROR});
    c.push_back({"checksum missing", Bytes(good.begin(), good.end() - 4), text.size(), Z_BUF_ERROR});
    c.push_back({"checksum missing, room to spare", Bytes(good.begin(), good.end() - 4), text.size() + 1, Z_DATA_ERROR});
    Bytes bad = good;
    bad[bad.size() - 1] ^= 1;
    c.push_back({"wrong checksum", bad, text.size(), Z_DATA_ERROR});
    bad = good;
    bad[1] ^= 1;
    c.push_back({"header check fails", bad, text.size(), Z_DATA_ERROR});
    bad = good;
    bad[0] = 0x88;  // window size 2^16: more than zlib allows
    bad[1] = uint8_t(31 - ((bad[0] << 8) % 31));
    c.push_back({"window too large", bad, text.size(), Z_DATA_ERROR});
    bad = good;
    bad[1] = uint8_t((bad[1] | 0x20) & 0xE0);
    bad[1] = uint8_t(bad[1] + (31 - ((bad[0] << 8 | bad[1]) % 31)) % 31);
    c.push_back({"asks for a dictionary", bad, text.size(), Z_DATA_ERROR});
    bad = good;
    bad[2] = 0x07;  // block type 3
    c.push_back({"reserved block type", bad, text.size(), Z_DATA_ERROR});
    bad = good;
    bad[good.size() / 2] ^= 0x10;
    c.push_back({"one bit flipped inside", bad, text.size(), Z_DATA_ERROR});
    bad = stored;
    bad[4] ^= 0xFF;  // the stored block's length no longer matches its complement
    c.push_back({"stored length damaged", bad, noise.size(), Z_DATA_ERROR});
    Bytes trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    c.push_back({"bytes after the stream", trailing, text.size(), Z_OK});
    return c;
}

TEST(ZlibInflate, TableOfStreamsGivesZlibsBytesAndVerdict) {
    for (const StreamCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        Outcome slow = RunInflate(InflateZlibStreamWithZlib, c.stream, c.room);
        Outcome fast = RunInflate(InflateZlibStream, c.stream, c.room);
        EXPECT_EQ(slow.status, c.status);
        EXPECT_EQ(fast.status, slow.status);
        EXPECT_EQ(fast.produced, slow.produced);
        EXPECT_EQ(fast.bytes, slow.bytes);
    }
}

TEST(ZlibInflate, DamagedStreamsGetZlibsVerdictAndBytes) {
    // Random damage to streams of text, noise and runs at every level: the fast path accepts
    // exactly what zlib accepts, with zlib's bytes, and refuses with zlib's status.
    std::mt19937 rng(11);
    int accepted = 0, refused = 0;
    for (int s = 0; s < 300; ++s) {
        const size_t n = rng() % 3000;
        Bytes data = s % 3 == 0 ? Noise(n, uint32_t(s)) : s % 3 == 1 ? Text(n) : Bytes(n, uint8_t(s));
        const Bytes stream = Compress(data, int(rng() % 10));
        for (int m = 0; m < 60; ++m) {
            Bytes d = stream;
            switch (rng() % 3) {
            case 0: d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: d[rng() % d.size()] = uint8_t(rng()); break;
            default: d.resize(rng() % d.size()); break;
            }
            const size_t room = rng() % 4 == 0 ? rng() % (n + 10) : n;
            Outcome slow = RunInflate(InflateZlibStreamWithZlib, d, room);
            Outcome fast = RunInflate(InflateZlibStream, d, room);
            ASSERT_EQ(fast.status, slow.status) << s << "/" << m;
            ASSERT_EQ(fast.produced, slow.produced) << s << "/" << m;
            ASSERT_EQ(fast.bytes, slow.bytes) << s << "/" << m;
            ++(fast.status == Z_OK ? accepted : refused);
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// ---- streams libdeflate accepts and zlib refuses, made bit by bit ------------------------------

// Deflate bits, least significant first; Huffman codewords go most significant bit first.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    void Put(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() = uint8_t(bytes.back() | ((value >> i) & 1) << used);
            ++used;
        }
    }
    void PutCode(uint32_t code, int n) {
        for (int i = n - 1; i >= 0; --i) Put(code >> i, 1);
    }
    void Align() { used = 8; }
};

// Canonical codewords for the lengths.
std::vector<uint32_t> Canonical(const std::vector<int>& lens) {
    int count[16] = {}, next[16] = {};
    for (int l : lens) count[l]++;
    count[0] = 0;
    for (int l = 1, code = 0; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lens.size());
    for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s]) codes[s] = uint32_t(next[lens[s]]++);
    return codes;
}

// A dynamic block header: the counts as declared, the lengths written one by one through a
// complete code-length code, then any extra run given (a run of zeros by symbol 18).
struct DynamicCodes {
    std::vector<int> litlen, distance;
    std::vector<uint32_t> litlenCodes, distanceCodes;
};

DynamicCodes PutDynamicHeader(BitWriter* w, bool final, const std::vector<int>& litlen, const std::vector<int>& distance,
                              int zeroRunAtEnd = 0) {
    w->Put(final ? 1 : 0, 1);
    w->Put(2, 2);
    w->Put(uint32_t(litlen.size() - 257), 5);
    w->Put(uint32_t(distance.size() - 1), 5);
    w->Put(19 - 4, 4);
    static const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> pre(19);
    for (int s = 0; s < 19; ++s) pre[s] = s < 13 ? 4 : 5;  // 13/16 + 6/32: complete
    for (int i = 0; i < 19; ++i) w->Put(uint32_t(pre[ORDER[i]]), 3);
    const std::vector<uint32_t> preCodes = Canonical(pre);
    std::vector<int> all = litlen;
    all.insert(all.end(), distance.begin(), distance.end());
    all.resize(all.size() - size_t(zeroRunAtEnd));
    for (int l : all) w->PutCode(preCodes[size_t(l)], pre[size_t(l)]);
    if (zeroRunAtEnd) {
        // Symbol 18 repeats zero 11..138 times; a run longer than what is left overruns.
        w->PutCode(preCodes[18], pre[18]);
        w->Put(uint32_t(std::max(zeroRunAtEnd, 11) + 20 - 11), 7);
    }
    return {litlen, distance, Canonical(litlen), Canonical(distance)};
}

void PutSymbol(BitWriter* w, const std::vector<int>& lens, const std::vector<uint32_t>& codes, int symbol) {
    w->PutCode(codes[size_t(symbol)], lens[size_t(symbol)]);
}

// Fixed codes: literal/length and distance.
void PutFixedLitlen(BitWriter* w, int symbol) {
    if (symbol < 144) w->PutCode(uint32_t(0x30 + symbol), 8);
    else if (symbol < 256) w->PutCode(uint32_t(0x190 + symbol - 144), 9);
    else if (symbol < 280) w->PutCode(uint32_t(symbol - 256), 7);
    else w->PutCode(uint32_t(0xC0 + symbol - 280), 8);
}

// A zlib stream around the deflate data, its checksum taken over what libdeflate decodes it to
// (the bytes a lenient reader would hand out).
Bytes Wrap(const Bytes& deflate, Bytes* decodedOut = nullptr) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes decoded(1 << 20);
    size_t produced = 0;
    const bool ok = libdeflate_deflate_decompress(d, deflate.data(), deflate.size(), decoded.data(), decoded.size(),
                                                  &produced) == LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    EXPECT_TRUE(ok) << "the hand-made block does not decode in libdeflate";
    decoded.resize(ok ? produced : 0);
    Bytes out(2 + deflate.size() + 4);
    out[0] = 0x78;
    out[1] = 0x9C;
    std::copy(deflate.begin(), deflate.end(), out.begin() + 2);
    const uLong adler = adler32(adler32(0, nullptr, 0), decoded.data(), uInt(decoded.size()));
    for (int i = 0; i < 4; ++i) out[2 + deflate.size() + size_t(i)] = uint8_t(adler >> (24 - 8 * i));
    if (decodedOut) *decodedOut = decoded;
    return out;
}

// A literal/length code: 'a' and 'b', end of block, and length symbols 257..260 and 286/287 when
// asked, all lengths chosen to make the code complete.
std::vector<int> SmallLitlen(size_t count) {
    std::vector<int> l(count, 0);
    l['a'] = 2;
    l['b'] = 3;
    l[256] = 3;
    l[257] = 2;
    l[258] = 3;
    l[259] = 3;
    return l;  // 1/4 + 1/8 + 1/8 + 1/4 + 1/8 + 1/8 = 1
}

struct LenientCase {
    std::string what;
    Bytes stream;
    size_t room;
};

std::vector<LenientCase> LenientCases() {
    std::vector<LenientCase> c;
    {
        // 287 literal/length codes declared (zlib allows 286): "ab" then end.
        BitWriter w;
        auto codes = PutDynamicHeader(&w, true, SmallLitlen(287), {1, 1});
        for (int s : {int('a'), int('b'), 256}) PutSymbol(&w, codes.litlen, codes.litlenCodes, s);
        c.push_back({"287 literal/length codes declared", Wrap(w.bytes), 10});
    }
    {
        // 31 distance codes declared (zlib allows 30).
        BitWriter w;
        std::vector<int> dist(31, 0);
        dist[0] = 1;
        dist[1] = 1;
        auto codes = PutDynamicHeader(&w, true, SmallLitlen(257 + 3), dist);
        for (int s : {int('a'), int('b'), 256}) PutSymbol(&w, codes.litlen, codes.litlenCodes, s);
        c.push_back({"31 distance codes declared", Wrap(w.bytes), 10});
    }
    {
        // The last run of zero lengths goes past the declared count.
        BitWriter w;
        std::vector<int> dist(30, 0);
        dist[0] = 1;
        dist[1] = 1;
        auto codes = PutDynamicHeader(&w, true, SmallLitlen(260), dist, 28);
        for (int s : {int('a'), int('b'), 256}) PutSymbol(&w, codes.litlen, codes.litlenCodes, s);
        c.push_back({"run of code lengths overruns the count", Wrap(w.bytes), 10});
    }
    {
        // A fixed block spelling length symbol 286 (no length in deflate; libdeflate reads 258).
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLitlen(&w, 'a');
        PutFixedLitlen(&w, 286);
        w.PutCode(0, 5);  // distance 1
        PutFixedLitlen(&w, 256);
        c.push_back({"fixed block, length symbol 286", Wrap(w.bytes), 300});
    }
    {
        // A fixed block spelling distance symbol 30 after 30000 stored bytes.
        BitWriter w;
        w.Put(0, 1);
        w.Put(0, 2);
        w.Align();
        const uint16_t n = 30000;
        for (uint16_t v : {n, uint16_t(~n)}) {
            w.bytes.push_back(uint8_t(v));
            w.bytes.push_back(uint8_t(v >> 8));
        }
        for (int i = 0; i < n; ++i) w.bytes.push_back(uint8_t(i * 13));
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLitlen(&w, 257);  // length 3
        w.PutCode(30, 5);
        w.Put(0, 13);
        PutFixedLitlen(&w, 256);
        c.push_back({"fixed block, distance symbol 30", Wrap(w.bytes), 30003});
    }
    {
        // One 1-bit distance codeword, and a match that spells the other bit.
        BitWriter w;
        auto codes = PutDynamicHeader(&w, true, SmallLitlen(260), {1});
        PutSymbol(&w, codes.litlen, codes.litlenCodes, 'a');
        PutSymbol(&w, codes.litlen, codes.litlenCodes, 257);
        w.Put(1, 1);  // '1': not a codeword of this code
        PutSymbol(&w, codes.litlen, codes.litlenCodes, 256);
        c.push_back({"unused codeword of a one-codeword distance code", Wrap(w.bytes), 10});
    }
    {
        // No distance codes at all, and a match.
        BitWriter w;
        auto codes = PutDynamicHeader(&w, true, SmallLitlen(260), {0});
        PutSymbol(&w, codes.litlen, codes.litlenCodes, 'a');
        PutSymbol(&w, codes.litlen, codes.litlenCodes, 257);
        w.Put(0, 1);
        PutSymbol(&w, codes.litlen, codes.litlenCodes, 256);
        c.push_back({"a match in a block without distance codes", Wrap(w.bytes), 10});
    }
    {
        // A literal/length code of end-of-block alone, spelt with the unused bit.
        BitWriter w;
        std::vector<int> litlen(257, 0);
        litlen[256] = 1;
        PutDynamicHeader(&w, true, litlen, {1, 1});
        w.Put(1, 1);
        c.push_back({"unused codeword of a one-codeword literal/length code", Wrap(w.bytes), 10});
    }
    return c;
}

TEST(ZlibInflate, StreamsOnlyLibdeflateAcceptsGetZlibsVerdict) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (const LenientCase& c : LenientCases()) {
        SCOPED_TRACE(c.what);
        Bytes scratch(c.room);
        size_t produced = 0;
        // The case is what it claims: libdeflate takes it, zlib does not.
        ASSERT_EQ(libdeflate_zlib_decompress(d, c.stream.data(), c.stream.size(), scratch.data(), scratch.size(), &produced),
                  LIBDEFLATE_SUCCESS);
        Outcome slow = RunInflate(InflateZlibStreamWithZlib, c.stream, c.room);
        EXPECT_EQ(slow.status, Z_DATA_ERROR);
        Outcome fast = RunInflate(InflateZlibStream, c.stream, c.room);
        EXPECT_EQ(fast.status, slow.status);
    }
    libdeflate_free_decompressor(d);
}

TEST(ZlibInflate, BytesPastAShortStreamAreZeroed) {
    // libdeflate copies a match a word at a time and may leave copies past the last byte; the
    // room after a stream that ends early reads as zeros either way.
    Bytes data;
    for (int i = 0; i < 400; ++i) data.push_back(uint8_t("abcdefgh"[i % 8]));
    const Bytes stream = Compress(data, 9);
    for (size_t room : {data.size(), data.size() + 1, data.size() + 7, data.size() + 64, data.size() + 1000}) {
        for (auto inflate : {InflateZlibStream, InflateZlibStreamWithZlib}) {
            Bytes out(room, 0xA5);
            size_t produced = 0;
            ASSERT_EQ(inflate(out.data(), room, stream.data(), stream.size(), &produced), Z_OK);
            ASSERT_EQ(produced, data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
            EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(produced), out.end(), 0), std::ptrdiff_t(room - produced))
                << "room " << room;
        }
    }
}

}  // namespace
