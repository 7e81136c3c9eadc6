// Whole-buffer inflate: the fast path gives zlib's bytes and zlib's verdict on good, short,
// damaged, mis-sized and empty streams, and a damaged stream it accepts where zlib does not is
// one whose output is still exactly the original data.
#include <gtest/gtest.h>
#include <zlib.h>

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

TEST(ZlibInflate, DamagedStreamsFailAsZlibOrStillGiveTheOriginal) {
    // Random damage to streams of text, noise and runs at every level: wherever the fast path
    // refuses, the verdict is zlib's; wherever it accepts, the bytes are zlib's or, for the few
    // malformed block headers that libdeflate tolerates and zlib does not, the original data
    // that the stream's checksum vouches for.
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
            if (fast.status != Z_OK) {
                ++refused;
                ASSERT_EQ(fast.status, slow.status) << s << "/" << m;
                continue;
            }
            ++accepted;
            if (slow.status == Z_OK) {
                ASSERT_EQ(fast.bytes, slow.bytes) << s << "/" << m;
            } else {
                ASSERT_EQ(fast.bytes, data) << s << "/" << m;
            }
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
