// Whole-buffer zlib inflate that gives zlib's result, faster than zlib.
//
// libdeflate's inflate is fast but more lenient than zlib in a few places inside deflate
// blocks: more than 286 length or 30 distance codes declared, a run of code lengths that
// overruns the declared count, the unused codeword of a one-codeword literal or distance code,
// any distance in a block without distance codes, and the reserved symbols (length codes 286 and
// 287, distance codes 30 and 31, which a fixed block can always spell). zlib refuses each of
// them, and a damaged stream must fail here as it fails in zlib. Checking a stream libdeflate
// accepted means decoding every symbol once more, which costs as much as the inflate itself.
// So the inflate here is our own, built for whole buffers the way libdeflate is (a 64-bit bit
// buffer refilled a word at a time, two-level decode tables, matches copied a word at a time)
// and holding to zlib's rules in the tables themselves: a codeword zlib refuses decodes to an
// entry that stops the inflate. It only ever answers "this is the stream's output"; whenever it
// stops, for any reason, zlib's uncompress runs and its status, length and bytes are the result.
// libdeflate still checks the Adler-32 (its checksum is several times faster than zlib's).
#include "base/zlib_inflate.h"

#include "base/byte_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace {

constexpr int MAX_CODE_BITS = 15;
constexpr int LITLEN_SYMBOLS = 288;
constexpr int DISTANCE_SYMBOLS = 32;
constexpr int LITLEN_DECLARED_MAX = 286;   // zlib's limit on HLIT + 257
constexpr int DISTANCE_DECLARED_MAX = 30;  // and on HDIST + 1
constexpr int LITLEN_TABLE_BITS = 10;
constexpr int DISTANCE_TABLE_BITS = 8;
constexpr int LENGTHS_TABLE_BITS = 7;  // the longest code-length codeword: no second level

// A table entry. Bits 0-7: the bits the symbol takes (codeword at this level plus extra bits);
// bits 8-11: the codeword's bits at this level (or, for a second-level pointer, the bits that
// index that table); bits 16-31: the literal, the length or distance base, the code-length
// symbol, or where the second-level table starts.
constexpr uint32_t ENTRY_BITS = 0xFF;
constexpr uint32_t ENTRY_MATCH = 0x1000;     // a length: a distance follows
constexpr uint32_t ENTRY_END = 0x2000;       // end of block
constexpr uint32_t ENTRY_INVALID = 0x4000;   // zlib refuses this codeword
constexpr uint32_t ENTRY_SUBTABLE = 0x8000;  // the first bits of a longer codeword
constexpr uint32_t ENTRY_FLAGS = 0xF000;

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Room for the worst case of 288 symbols over a 10-bit first level (zlib's "enough" program
// gives 1332) with margin; a build that would not fit is refused, and zlib then decides.
constexpr int TABLE_ROOM = 2048;

struct DecodeTable {
    int bits;
    uint32_t entries[TABLE_ROOM];
};

enum CodeKind { CODE_LITLEN, CODE_DISTANCE, CODE_LENGTHS };

uint32_t Entry(uint32_t value, int codeBits, int extraBits, uint32_t flags) {
    return value << 16 | flags | uint32_t(codeBits) << 8 | uint32_t(codeBits + extraBits);
}

uint32_t SymbolEntry(CodeKind kind, int symbol, int codeBits) {
    if (kind == CODE_LITLEN) {
        if (symbol < 256) return Entry(uint32_t(symbol), codeBits, 0, 0);
        if (symbol == 256) return Entry(0, codeBits, 0, ENTRY_END);
        if (symbol >= 257 + 29) return Entry(0, codeBits, 0, ENTRY_INVALID);
        return Entry(LENGTH_BASE[symbol - 257], codeBits, LENGTH_EXTRA[symbol - 257], ENTRY_MATCH);
    }
    if (kind == CODE_DISTANCE) {
        if (symbol >= 30) return Entry(0, codeBits, 0, ENTRY_INVALID);
        return Entry(DISTANCE_BASE[symbol], codeBits, DISTANCE_EXTRA[symbol], 0);
    }
    return Entry(uint32_t(symbol), codeBits, 0, 0);
}

inline unsigned Reverse(unsigned code, int length) {
    unsigned r = 0;
    for (int i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// Builds the decode table from the code lengths under zlib's rules: an over-subscribed code is
// refused; an incomplete one only as a single 1-bit codeword (not for the code-length code,
// and its other bit decodes to nothing) or, for distances, as no codeword at all (every entry
// then decodes to nothing).
bool BuildDecodeTable(DecodeTable* t, const uint8_t* lengths, int n, CodeKind kind, int tableBits) {
    t->bits = tableBits;
    int count[MAX_CODE_BITS + 1] = {};
    for (int s = 0; s < n; ++s) count[lengths[s]]++;
    int longest = 0;
    for (int l = 1; l <= MAX_CODE_BITS; ++l)
        if (count[l]) longest = l;
    const unsigned size = 1u << tableBits;
    const uint32_t nothing = Entry(0, 1, 0, ENTRY_INVALID);
    if (longest == 0) {
        if (kind != CODE_DISTANCE) return false;  // no codes at all: nothing can end the block
        for (unsigned i = 0; i < size; ++i) t->entries[i] = nothing;
        return true;
    }
    int left = 1;
    for (int l = 1; l <= MAX_CODE_BITS; ++l) {
        left = (left << 1) - count[l];
        if (left < 0) return false;
    }
    const bool single = left > 0;
    if (single && (kind == CODE_LENGTHS || longest != 1)) return false;
    uint16_t sorted[LITLEN_SYMBOLS];
    int offsets[MAX_CODE_BITS + 2];
    offsets[1] = 0;
    for (int l = 1; l <= MAX_CODE_BITS; ++l) offsets[l + 1] = offsets[l] + count[l];
    for (int s = 0; s < n; ++s)
        if (lengths[s]) sorted[offsets[lengths[s]]++] = uint16_t(s);
    // Codewords in canonical order. A short one fills every slot its bits prefix; codewords that
    // share their first tableBits bits are consecutive and share one second-level table, sized
    // as the code being complete requires.
    unsigned code = 0, subPrefix = ~0u, subStart = 0, subBits = 0, next = size;
    int index = 0;
    for (int l = 1; l <= MAX_CODE_BITS; ++l, code <<= 1) {
        for (int k = 0; k < count[l]; ++k, ++code) {
            const int symbol = sorted[index++];
            const unsigned reversed = Reverse(code, l);
            if (l <= tableBits) {
                const uint32_t e = SymbolEntry(kind, symbol, l);
                for (unsigned slot = reversed; slot < size; slot += 1u << l) t->entries[slot] = e;
                continue;
            }
            const unsigned prefix = reversed & (size - 1);
            if (prefix != subPrefix) {
                subPrefix = prefix;
                subStart = next;
                subBits = unsigned(l - tableBits);
                unsigned used = unsigned(count[l] - k);
                while (used < (1u << subBits)) {
                    if (tableBits + int(++subBits) > MAX_CODE_BITS) return false;
                    used = (used << 1) + unsigned(count[tableBits + int(subBits)]);
                }
                next = subStart + (1u << subBits);
                if (next > TABLE_ROOM) return false;
                t->entries[prefix] = subStart << 16 | ENTRY_SUBTABLE | subBits << 8 | unsigned(tableBits);
            }
            const uint32_t e = SymbolEntry(kind, symbol, l - tableBits);
            for (unsigned slot = subStart + (reversed >> tableBits); slot < next; slot += 1u << (l - tableBits))
                t->entries[slot] = e;
        }
    }
    if (single) {
        // Codeword '0' is the symbol (filled above); '1' is none.
        for (unsigned i = 1; i < size; i += 2) t->entries[i] = nothing;
    }
    return true;
}

inline uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// LSB-first bits of the deflate data. Reads past the end give zero bits, counted; a stream
// that needs more than a few of them has ended too early.
struct BitReader {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t buffer = 0;
    unsigned count = 0;
    unsigned overread = 0;

    // At least 56 bits in the buffer afterwards. Bits above the count are the stream's own
    // next bits (or zero), so or-ing the same word in again later changes nothing.
    void Refill() {
        if (end - next >= 8) {
            buffer |= LoadLE64(next) << count;
            next += 7 - ((count >> 3) & 7);
            count |= 56;
            return;
        }
        while (count < 56) {
            if (next < end) buffer |= uint64_t(*next++) << count;
            else ++overread;
            count += 8;
        }
    }
    uint32_t Peek(unsigned n) const { return uint32_t(buffer & ((uint64_t(1) << n) - 1)); }
    void Drop(unsigned n) {
        buffer >>= n;
        count -= n;
    }
    uint32_t Take(unsigned n) {
        const uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    bool OutOfData() const { return overread > 8; }
    // Where the next whole byte starts once the bits of a partly read byte are dropped; null
    // when the reads have gone past the end.
    const uint8_t* AlignedPosition() {
        Drop(count & 7);
        if (overread * 8 > count) return nullptr;
        return next - (count >> 3) + overread;
    }
    void Restart(const uint8_t* at) {
        next = at;
        buffer = 0;
        count = 0;
        overread = 0;
    }
};

// Decodes the next symbol's entry and its value (the literal, or base plus extra bits), with
// its bits dropped. An entry flagged invalid has taken at least one bit.
inline uint32_t DecodeSymbol(const DecodeTable& t, BitReader* bits, uint32_t* value) {
    uint32_t e = t.entries[bits->Peek(unsigned(t.bits))];
    if (e & ENTRY_SUBTABLE) {
        bits->Drop(unsigned(t.bits));
        e = t.entries[(e >> 16) + bits->Peek(e >> 8 & 15)];
    }
    const uint64_t saved = bits->buffer;
    bits->Drop(e & ENTRY_BITS);
    const unsigned codeBits = e >> 8 & 15;
    const unsigned extraBits = (e & ENTRY_BITS) - codeBits;
    *value = (e >> 16) + uint32_t((saved >> codeBits) & ((uint64_t(1) << extraBits) - 1));
    return e;
}

struct Inflater {
    DecodeTable litlen;
    DecodeTable distance;
    DecodeTable lengths;
    uint8_t codeLengths[LITLEN_SYMBOLS + DISTANCE_SYMBOLS];
};

const Inflater* FixedTables() {
    static const Inflater* fixed = [] {
        auto* f = new Inflater;
        uint8_t l[LITLEN_SYMBOLS];
        for (int s = 0; s < LITLEN_SYMBOLS; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        BuildDecodeTable(&f->litlen, l, LITLEN_SYMBOLS, CODE_LITLEN, LITLEN_TABLE_BITS);
        uint8_t d[DISTANCE_SYMBOLS];
        std::memset(d, 5, sizeof d);
        BuildDecodeTable(&f->distance, d, DISTANCE_SYMBOLS, CODE_DISTANCE, DISTANCE_TABLE_BITS);
        return f;
    }();
    return fixed;
}

// Reads a dynamic block's code lengths under zlib's rules and builds its two tables.
bool ReadDynamicTables(Inflater* f, BitReader* bits) {
    bits->Refill();
    const int nlen = int(bits->Take(5)) + 257;
    const int ndist = int(bits->Take(5)) + 1;
    const int ncode = int(bits->Take(4)) + 4;
    if (nlen > LITLEN_DECLARED_MAX || ndist > DISTANCE_DECLARED_MAX) return false;
    static const uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t pre[19] = {};
    for (int i = 0; i < ncode; ++i) {
        bits->Refill();
        pre[ORDER[i]] = uint8_t(bits->Take(3));
    }
    if (!BuildDecodeTable(&f->lengths, pre, 19, CODE_LENGTHS, LENGTHS_TABLE_BITS)) return false;
    const int total = nlen + ndist;
    int have = 0;
    while (have < total) {
        bits->Refill();
        if (bits->OutOfData()) return false;
        const uint32_t e = f->lengths.entries[bits->Peek(LENGTHS_TABLE_BITS)];
        bits->Drop(e & ENTRY_BITS);
        const int symbol = int(e >> 16);
        if (symbol < 16) {
            f->codeLengths[have++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        int copy;
        if (symbol == 16) {
            if (have == 0) return false;
            value = f->codeLengths[have - 1];
            copy = 3 + int(bits->Take(2));
        } else if (symbol == 17) {
            copy = 3 + int(bits->Take(3));
        } else {
            copy = 11 + int(bits->Take(7));
        }
        if (have + copy > total) return false;
        std::memset(f->codeLengths + have, value, size_t(copy));
        have += copy;
    }
    if (f->codeLengths[256] == 0) return false;  // nothing could end the block
    return BuildDecodeTable(&f->litlen, f->codeLengths, nlen, CODE_LITLEN, LITLEN_TABLE_BITS) &&
           BuildDecodeTable(&f->distance, f->codeLengths + nlen, ndist, CODE_DISTANCE, DISTANCE_TABLE_BITS);
}

// Inflates one Huffman block to its end of block; false where zlib would stop or the room is
// short. The bits are worked on in a local copy: the table entries are 32-bit words the
// compiler would otherwise have to assume alias the bit count.
// On x86-64 a second copy for processors with BMI2 (shifts by a register without the flags
// dependency) is picked at load time. Not under ThreadSanitizer: the picking runs while the
// program is relocated, before the tool's runtime is set up, and the instrumented picker crashes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_THREAD__)
#define QUAVEN_INFLATE_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define QUAVEN_INFLATE_CLONES
#endif

QUAVEN_INFLATE_CLONES bool InflateHuffmanBlock(const DecodeTable& litlen, const DecodeTable& distance, BitReader* state, uint8_t* start,
                         uint8_t** cursor, uint8_t* end) {
    // The fast loop needs room for two literals and the longest match, plus the word a match
    // copy may write past its end, so that nothing in it checks the room.
    constexpr size_t FAST_ROOM = 2 + 258 + 8;
    BitReader bits = *state;
    uint8_t* out = *cursor;
    bool ended = false;
    for (;;) {
        const bool fast = size_t(end - out) >= FAST_ROOM;
        // A refill leaves at least 56 bits: two literals of a first-level codeword take at most
        // 20, and 48 cover the longest match (15 + 5 length bits, 15 + 13 distance bits).
        bits.Refill();
        if (bits.OutOfData()) break;
        uint32_t e = litlen.entries[bits.Peek(LITLEN_TABLE_BITS)];
        if (!(e & ENTRY_FLAGS)) {
            if (!fast && out == end) break;
            bits.Drop(e & ENTRY_BITS);
            *out++ = uint8_t(e >> 16);
            e = litlen.entries[bits.Peek(LITLEN_TABLE_BITS)];
            if (!(e & ENTRY_FLAGS)) {
                if (!fast && out == end) break;
                bits.Drop(e & ENTRY_BITS);
                *out++ = uint8_t(e >> 16);
                continue;
            }
            bits.Refill();
        }
        uint32_t length = 0;
        if (e & ENTRY_SUBTABLE) {
            bits.Drop(unsigned(litlen.bits));
            e = litlen.entries[(e >> 16) + bits.Peek(e >> 8 & 15)];
        }
        {
            const uint64_t saved = bits.buffer;
            bits.Drop(e & ENTRY_BITS);
            const unsigned codeBits = e >> 8 & 15;
            const unsigned extraBits = (e & ENTRY_BITS) - codeBits;
            length = (e >> 16) + uint32_t((saved >> codeBits) & ((uint64_t(1) << extraBits) - 1));
        }
        if (e & (ENTRY_INVALID | ENTRY_END)) {
            ended = !(e & ENTRY_INVALID);
            break;
        }
        if (!(e & ENTRY_MATCH)) {  // a literal with a long codeword
            if (out == end) break;
            *out++ = uint8_t(length);
            continue;
        }
        uint32_t dist = 0;
        if (DecodeSymbol(distance, &bits, &dist) & ENTRY_INVALID) break;
        if (dist > size_t(out - start) || length > size_t(end - out)) break;
        const uint8_t* from = out - dist;
        if (dist >= 8 && size_t(end - out) >= length + 8) {
            // Eight bytes at a time; the last word may run past the match, within the room, and
            // what it leaves there is overwritten by what follows or cleared at the end.
            uint8_t* to = out;
            const uint8_t* stop = out + length;
            do {
                uint64_t word;
                std::memcpy(&word, from, 8);
                std::memcpy(to, &word, 8);
                from += 8;
                to += 8;
            } while (to < stop);
        } else {
            for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
        }
        out += length;
    }
    *state = bits;
    *cursor = out;
    return ended;
}

// The whole stream: true with *produced set when it inflates cleanly into the room and its
// checksum holds, which is exactly when zlib's uncompress succeeds with the same bytes.
bool InflateStrict(uint8_t* out, size_t room, const uint8_t* in, size_t inSize, size_t* produced) {
    if (inSize < 2 + 4) return false;
    const unsigned header = unsigned(in[0]) << 8 | in[1];
    // Deflate, a window of at most 32 KiB, no preset dictionary, the check bits right.
    if ((in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) || header % 31 != 0) return false;
    thread_local std::unique_ptr<Inflater> inflater(new Inflater);
    BitReader bits{in + 2, in + inSize};
    uint8_t* cursor = out;
    uint8_t* const end = out + room;
    for (;;) {
        bits.Refill();
        if (bits.OutOfData()) return false;
        const uint32_t final = bits.Take(1);
        const uint32_t type = bits.Take(2);
        if (type == 0) {
            const uint8_t* at = bits.AlignedPosition();
            if (!at || bits.end - at < 4) return false;
            ByteReader lengths(at, 4);
            const unsigned len = lengths.U16(), nlen = lengths.U16();
            if (len != (~nlen & 0xFFFFu)) return false;
            at += 4;
            if (size_t(bits.end - at) < len || size_t(end - cursor) < len) return false;
            std::memcpy(cursor, at, len);
            cursor += len;
            bits.Restart(at + len);
        } else if (type == 1) {
            const Inflater* fixed = FixedTables();
            if (!InflateHuffmanBlock(fixed->litlen, fixed->distance, &bits, out, &cursor, end)) return false;
        } else if (type == 2) {
            Inflater* f = inflater.get();
            if (!ReadDynamicTables(f, &bits) || !InflateHuffmanBlock(f->litlen, f->distance, &bits, out, &cursor, end))
                return false;
        } else {
            return false;
        }
        if (final) break;
    }
    const uint8_t* trailer = bits.AlignedPosition();
    if (!trailer || bits.end - trailer < 4) return false;
    const uint32_t stored = uint32_t(trailer[0]) << 24 | uint32_t(trailer[1]) << 16 | uint32_t(trailer[2]) << 8 | trailer[3];
    const size_t length = size_t(cursor - out);
    if (libdeflate_adler32(1, out, length) != stored) return false;
    *produced = length;
    return true;
}

}  // namespace

int InflateZlibStreamWithZlib(uint8_t* out, size_t room, const uint8_t* in, size_t inSize, size_t* produced) {
    // zlib wants non-null pointers even for empty buffers.
    Bytef dummyOut = 0;
    const Bytef dummyIn = 0;
    uLongf length = room;
    int z = uncompress(room ? out : &dummyOut, &length, inSize ? in : &dummyIn, inSize);
    *produced = z == Z_OK ? static_cast<size_t>(length) : 0;
    if (z == Z_OK && length < room) std::memset(out + length, 0, room - length);
    return z;
}

int InflateZlibStream(uint8_t* out, size_t room, const uint8_t* in, size_t inSize, size_t* produced) {
    *produced = 0;
    size_t length = 0;
    if (out && InflateStrict(out, room, in, inSize, &length)) {
        if (length < room) std::memset(out + length, 0, room - length);  // word copies may have left bytes there
        *produced = length;
        return Z_OK;
    }
    return InflateZlibStreamWithZlib(out, room, in, inSize, produced);
}
