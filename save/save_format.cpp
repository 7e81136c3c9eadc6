// Save records on plain values: building compressed variable, group and image records, and
// reading them back with every size checked before it is trusted.
#include "save/save_format.h"

#include <zlib.h>

#include "base/byte_writer.h"
#include "base/error_codes.h"
#include "base/zlib_inflate.h"

#include <algorithm>
#include <cstring>
#include <new>

std::vector<uint8_t> g_saveRecords[SAVE_DATA_NUMBER_COUNT];

namespace {

// Variable bodies are serialised here before compression. It starts at 1 MiB and grows to twice
// the largest body seen, so that growing is rare.
std::vector<uint8_t> saveScratch;
constexpr size_t SAVE_SCRATCH_FIRST = 1048576;

bool IsNumberType(uint32_t t) { return t == SAVE_TYPE_INT || t == SAVE_TYPE_REAL; }

// Elements a record of v carries: the whole variable, or one element.
int64_t RecordElementCount(const SaveVariableSource& v, bool whole) { return whole ? v.count : 1; }

// Body bytes of a variable record, or UINT64_MAX when the variable's shape is not one the
// format can describe.
uint64_t VariableBodySize(const SaveVariableSource& v, bool whole, int32_t element) {
    if (v.dimCount < 0 || v.dimCount > SAVE_MAX_DIMENSIONS) return UINT64_MAX;
    const int64_t n = RecordElementCount(v, whole);
    if (n < 0) return UINT64_MAX;
    uint64_t size = 8 + (whole ? 4 * uint64_t(v.dimCount) : 0);
    if (IsNumberType(v.type)) return size + 4 + 8 * uint64_t(n);
    if (v.type != SAVE_TYPE_STRING) return size;
    size += 4;
    for (int64_t k = 0; k < n; ++k) {
        const int32_t index = whole ? static_cast<int32_t>(k) : element;
        size += 4 + v.readString(index).size();
    }
    return size;
}

}  // namespace

bool PatchSaveRecordHeader(std::vector<uint8_t>& buffer, size_t offset, const SaveRecordHeader& h) {
    std::vector<uint8_t> bytes;
    ByteWriter w(bytes);
    w.U8(h.kind);
    w.U8(h.compressed);
    w.U16(h.variable);
    w.U32(h.storedSize);
    w.U32(h.unpackedSize);
    return ByteWriter(buffer).PatchBytes(offset, bytes.data(), bytes.size());
}

bool ReadSaveRecordHeader(ByteReader& r, SaveRecordHeader* h) {
    h->kind = r.U8();
    h->compressed = r.U8();
    h->variable = r.U16();
    h->storedSize = r.U32();
    h->unpackedSize = r.U32();
    return r.Ok();
}

void FreeSaveRecordBuffers(int index) {
    if (index == -1) {
        for (auto& b : g_saveRecords) std::vector<uint8_t>().swap(b);
        return;
    }
    if (index >= 0 && index < SAVE_DATA_NUMBER_COUNT) std::vector<uint8_t>().swap(g_saveRecords[index]);
}

uint64_t MeasureVariableRecord(const SaveVariableSource& v, bool whole, int32_t element) {
    const uint64_t body = VariableBodySize(v, whole, element);
    return body == UINT64_MAX ? body : SAVE_RECORD_HEADER_SIZE + body;
}

// zlib's compressBound, kept in 64 bits so that no layer size can wrap it.
uint64_t GetVariableCompressBound(uint64_t size) {
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

int32_t SerializeVariable(std::vector<uint8_t>& body, const SaveVariableSource& v, bool whole, int32_t element) {
    const uint64_t size = VariableBodySize(v, whole, element);
    if (size > UINT32_MAX) return SAVE_TOO_LARGE;
    try {
        body.clear();
        body.reserve(static_cast<size_t>(size));
        ByteWriter w(body);
        w.U32(v.type);
        if (whole) {
            w.U32(static_cast<uint32_t>(v.dimCount));
            for (int i = 0; i < v.dimCount; ++i) w.U32(static_cast<uint32_t>(v.sizes[i]));
        } else {
            w.U32(0);
        }
        const int64_t n = RecordElementCount(v, whole);
        if (IsNumberType(v.type)) {
            w.U32(static_cast<uint32_t>(8 * n));
            for (int64_t k = 0; k < n; ++k) {
                const int32_t index = whole ? static_cast<int32_t>(k) : element;
                uint64_t bits;
                if (v.type == SAVE_TYPE_INT) {
                    bits = static_cast<uint64_t>(v.readInt(index));
                } else {
                    const double d = v.readReal(index);
                    std::memcpy(&bits, &d, 8);
                }
                w.U64(bits);
            }
        } else if (v.type == SAVE_TYPE_STRING) {
            w.U32(static_cast<uint32_t>(size - body.size() - 4));
            for (int64_t k = 0; k < n; ++k) {
                const int32_t index = whole ? static_cast<int32_t>(k) : element;
                const std::string_view s = v.readString(index);
                w.U32(static_cast<uint32_t>(s.size()));
                w.Text(s);
            }
        }
    } catch (const std::bad_alloc&) {
        return SAVE_OUT_OF_MEMORY;
    }
    return SAVE_OK;
}

int32_t AppendVariableRecord(std::vector<uint8_t>& buffer, const SaveVariableSource& v, bool whole, int32_t element) {
    const size_t old = buffer.size();
    try {
        const uint64_t bodySize = VariableBodySize(v, whole, element);
        if (bodySize > UINT32_MAX) return SAVE_TOO_LARGE;
        // A load takes at most SAVE_BYTE_COUNT_MAX bytes of values or texts: a record of more
        // could be written but never loaded back.
        const uint64_t shape = 12 + (whole ? 4 * uint64_t(v.dimCount) : 0);
        if ((IsNumberType(v.type) || v.type == SAVE_TYPE_STRING) && bodySize - shape > SAVE_BYTE_COUNT_MAX)
            return ERR_SAVE_BYTE_COUNT;
        if (saveScratch.capacity() < bodySize)
            saveScratch.reserve(std::max<size_t>(SAVE_SCRATCH_FIRST, static_cast<size_t>(2 * bodySize)));
        const int32_t rc = SerializeVariable(saveScratch, v, whole, element);
        if (rc != SAVE_OK) return rc;
        const uint64_t bound = GetVariableCompressBound(saveScratch.size());
        buffer.resize(old + SAVE_RECORD_HEADER_SIZE + static_cast<size_t>(bound));
        uLongf packed = static_cast<uLongf>(bound);
        const int z = compress2(buffer.data() + old + SAVE_RECORD_HEADER_SIZE, &packed, saveScratch.data(),
                                static_cast<uLong>(saveScratch.size()), 1);
        if (z != Z_OK || packed > UINT32_MAX) {
            buffer.resize(old);
            return z == Z_MEM_ERROR ? SAVE_OUT_OF_MEMORY : SAVE_COMPRESS_FAILED;
        }
        SaveRecordHeader h;
        h.kind = SAVE_KIND_VARIABLE;
        h.variable = static_cast<uint16_t>(v.number);
        h.storedSize = static_cast<uint32_t>(packed);
        h.unpackedSize = static_cast<uint32_t>(saveScratch.size());
        PatchSaveRecordHeader(buffer, old, h);
        buffer.resize(old + SAVE_RECORD_HEADER_SIZE + packed);
    } catch (const std::bad_alloc&) {
        buffer.resize(old);
        return SAVE_OUT_OF_MEMORY;
    }
    return SAVE_OK;
}

int32_t AppendGroupRecord(std::vector<uint8_t>& buffer, std::span<const SaveVariableSource> variables) {
    const size_t old = buffer.size();
    auto fail = [&](int32_t rc) {
        buffer.resize(old);
        return rc;
    };
    for (const SaveVariableSource& v : variables)
        if (v.number < 0 || v.number > 0xFFFF) return SAVE_TOO_LARGE;
    try {
        buffer.resize(old + SAVE_RECORD_HEADER_SIZE);
    } catch (const std::bad_alloc&) {
        return fail(SAVE_OUT_OF_MEMORY);
    }
    uint64_t unpacked = 0;
    for (const SaveVariableSource& v : variables) {
        const int32_t rc = AppendVariableRecord(buffer, v, true, 0);
        if (rc != SAVE_OK) return fail(rc);
        unpacked += MeasureVariableRecord(v, true, 0);
    }
    const uint64_t stored = buffer.size() - old - SAVE_RECORD_HEADER_SIZE;
    if (stored > UINT32_MAX || unpacked > UINT32_MAX) return fail(SAVE_TOO_LARGE);
    SaveRecordHeader h;
    h.kind = SAVE_KIND_GROUP;
    h.storedSize = static_cast<uint32_t>(stored);
    h.unpackedSize = static_cast<uint32_t>(unpacked);
    PatchSaveRecordHeader(buffer, old, h);
    return SAVE_OK;
}

namespace {

// Runs deflate over input, appending its output to buffer (grown as needed). Z_OK or Z_STREAM_END
// on success.
int DeflateInto(std::vector<uint8_t>& buffer, z_stream& zs, const uint8_t* input, size_t size, int flush) {
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(size);
    for (;;) {
        const size_t used = buffer.size();
        const size_t room = std::max<size_t>(65536, std::min<size_t>(used, size_t(64) << 20));
        buffer.resize(used + room);
        zs.next_out = buffer.data() + used;
        zs.avail_out = static_cast<uInt>(room);
        const int z = deflate(&zs, flush);
        buffer.resize(used + room - zs.avail_out);
        if (z == Z_STREAM_ERROR) return z;
        if (flush == Z_FINISH ? z == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) return z;
        if (z == Z_BUF_ERROR && zs.avail_out != 0) return z;  // no progress possible
    }
}

}  // namespace

// Image bodies are deflated piece by piece straight into the record (the same zlib stream a
// one-shot compression at level 1 gives), so a large layer is never copied into a scratch body.
int32_t AppendImageRecord(std::vector<uint8_t>& buffer, const uint8_t* pixels, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return SAVE_TOO_LARGE;
    const uint64_t pixelBytes = uint64_t(width) * 4 * uint64_t(height);
    std::vector<uint8_t> prefix;
    ByteWriter w(prefix);
    w.U32(SAVE_IMAGE_BLOCK_SIZE);
    w.U32(static_cast<uint32_t>(pixelBytes));
    w.Zeros(SAVE_IMAGE_BLOCK_SIZE);
    w.PatchU32(8 + SAVE_IMAGE_WIDTH_OFFSET, static_cast<uint32_t>(width));
    w.PatchU32(8 + SAVE_IMAGE_HEIGHT_OFFSET, static_cast<uint32_t>(height));

    const size_t old = buffer.size();
    z_stream zs{};
    if (deflateInit(&zs, 1) != Z_OK) return SAVE_OUT_OF_MEMORY;
    int32_t result = SAVE_OK;
    try {
        buffer.resize(old + SAVE_RECORD_HEADER_SIZE);
        int z = DeflateInto(buffer, zs, prefix.data(), prefix.size(), Z_NO_FLUSH);
        std::vector<uint8_t> zeros;
        if (!pixels) zeros.assign(size_t(width) * 4, 0);
        const size_t chunk = size_t(16) << 20;
        for (uint64_t done = 0; z != Z_STREAM_ERROR && done < pixelBytes;) {
            const uint8_t* in;
            size_t n;
            if (pixels) {
                in = pixels + done;
                n = static_cast<size_t>(std::min<uint64_t>(chunk, pixelBytes - done));
            } else {
                in = zeros.data();
                n = zeros.size();
            }
            z = DeflateInto(buffer, zs, in, n, Z_NO_FLUSH);
            done += n;
        }
        if (z != Z_STREAM_ERROR) z = DeflateInto(buffer, zs, nullptr, 0, Z_FINISH);
        const uint64_t packed = buffer.size() - old - SAVE_RECORD_HEADER_SIZE;
        if (z != Z_STREAM_END || packed > UINT32_MAX) {
            result = SAVE_COMPRESS_FAILED;
        } else {
            SaveRecordHeader h;
            h.kind = SAVE_KIND_IMAGE;
            h.storedSize = static_cast<uint32_t>(packed);
            h.unpackedSize = static_cast<uint32_t>(SAVE_IMAGE_BODY_PREFIX + pixelBytes);
            PatchSaveRecordHeader(buffer, old, h);
            if (buffer.capacity() - buffer.size() > (size_t(1) << 20)) buffer.shrink_to_fit();
        }
    } catch (const std::bad_alloc&) {
        result = SAVE_OUT_OF_MEMORY;
    }
    deflateEnd(&zs);
    if (result != SAVE_OK) buffer.resize(old);
    return result;
}

int32_t CheckVariableBody(std::span<const uint8_t> body, const SaveVariableTarget& target, bool whole,
                          SaveVariableBody* out) {
    *out = SaveVariableBody{};
    ByteReader r(body);
    const uint32_t type = r.U32();
    if (!r.Ok()) return ERR_SAVE_BYTE_COUNT;
    if (type != target.type) {
        if (type < SAVE_TYPE_INT || type > SAVE_TYPE_STRING) return ERR_STORED_DATA_DAMAGED;
        if (target.type >= SAVE_TYPE_INT && target.type <= SAVE_TYPE_STRING) return ERR_SAVE_TYPE;
        return SAVE_SILENT;
    }
    out->type = type;
    // Both without a type: a record of nothing restores nothing.
    if (type < SAVE_TYPE_INT || type > SAVE_TYPE_STRING) return SAVE_OK;

    const uint32_t d = r.U32();
    if (!r.Ok()) return ERR_SAVE_BYTE_COUNT;
    if (d > uint32_t(SAVE_MAX_DIMENSIONS)) return ERR_STORED_DATA_DAMAGED;
    out->dimCount = d;
    for (uint32_t i = 0; i < d; ++i) out->sizes[i] = r.U32();
    const uint32_t byteCount = r.U32();
    if (!r.Ok() || byteCount > SAVE_BYTE_COUNT_MAX) return ERR_SAVE_BYTE_COUNT;
    if (whole) {
        if (int64_t(d) != target.dimCount) return ERR_SAVE_DIMENSIONS;
        for (uint32_t i = 0; i < d; ++i)
            if (out->sizes[i] != static_cast<uint32_t>(target.sizes[i])) return ERR_SAVE_DIMENSION_SIZE;
    } else if (d != 0) {
        return ERR_SAVE_DIMENSIONS;
    }

    // The engine trusted the byte count from here on; a count that disagrees with the shape
    // just checked, or runs past the body, is a damaged file.
    const int64_t n = whole ? target.count : 1;
    if (n < 1 || n > int64_t(SAVE_BYTE_COUNT_MAX)) return ERR_SAVE_BYTE_COUNT;
    if (byteCount > r.Remaining()) return ERR_SAVE_BYTE_COUNT;
    if (IsNumberType(type)) {
        if (uint64_t(byteCount) != 8 * uint64_t(n)) return ERR_SAVE_BYTE_COUNT;
        out->values = r.Bytes(byteCount);
    } else {
        if (uint64_t(byteCount) < 4 * uint64_t(n)) return ERR_SAVE_BYTE_COUNT;
        ByteReader texts(r.Bytes(byteCount));
        try {
            out->strings.reserve(static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return SAVE_OUT_OF_MEMORY;
        }
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t length = texts.U32();
            if (!texts.Ok()) return ERR_SAVE_BYTE_COUNT;
            if (length > SAVE_STRING_MAX) return SAVE_CORRUPT_STRING;
            auto bytes = texts.Bytes(length);
            if (!texts.Ok()) return ERR_SAVE_BYTE_COUNT;
            out->strings.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        if (texts.Remaining() != 0) return ERR_SAVE_BYTE_COUNT;
    }
    out->hasValues = true;
    return SAVE_OK;
}

void ApplyVariableBody(const SaveVariableBody& body, const SaveVariableTarget& target, bool whole, int32_t element,
                       const SaveVariableSink& sink) {
    if (!body.hasValues) return;
    const int64_t n = whole ? target.count : 1;
    const int64_t first = whole ? 0 : element;
    ByteReader values(body.values);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t index = first + k;
        if (index < 0 || index >= target.count) continue;
        const int32_t at = static_cast<int32_t>(index);
        if (IsNumberType(body.type)) {
            values.Seek(8 * uint64_t(k));
            const uint64_t bits = values.U64();
            if (!values.Ok()) return;  // the body holds fewer values than checked for
            if (body.type == SAVE_TYPE_INT) {
                sink.storeInt(at, static_cast<int64_t>(bits));
            } else {
                double d;
                std::memcpy(&d, &bits, 8);
                sink.storeReal(at, d);
            }
        } else {
            sink.storeString(at, body.strings[static_cast<size_t>(k)]);
        }
    }
}

int32_t SplitGroupRecord(std::span<const uint8_t> stored, std::vector<SaveGroupMember>* members) {
    members->clear();
    ByteReader r(stored);
    while (r.Remaining() > 0) {
        SaveGroupMember m;
        if (!ReadSaveRecordHeader(r, &m.header) || m.header.kind != SAVE_KIND_VARIABLE) return ERR_SAVE_BYTE_COUNT;
        m.stored = r.Bytes(m.header.storedSize);
        if (!r.Ok()) return ERR_SAVE_BYTE_COUNT;
        members->push_back(m);
    }
    return SAVE_OK;
}

namespace {

bool ExpandsPlausibly(std::span<const uint8_t> stored, uint64_t unpacked) {
    return unpacked <= uint64_t(stored.size()) * SAVE_INFLATE_RATIO_MAX + 64;
}

}  // namespace

int32_t UncompressSaveData(std::span<const uint8_t> stored, uint32_t unpacked, std::vector<uint8_t>* out) {
    if (unpacked > SAVE_VARIABLE_BODY_MAX || !ExpandsPlausibly(stored, unpacked)) return ERR_SAVE_BYTE_COUNT;
    try {
        out->assign(unpacked, 0);
    } catch (const std::bad_alloc&) {
        return SAVE_OUT_OF_MEMORY;
    }
    size_t length = 0;
    const int z = InflateZlibStream(out->data(), out->size(), stored.data(), stored.size(), &length);
    if (z != Z_OK || length != unpacked) {
        out->clear();
        return z == Z_MEM_ERROR ? SAVE_OUT_OF_MEMORY : SAVE_UNCOMPRESS_FAILED;
    }
    return SAVE_OK;
}

namespace {

// A record's zlib stream read in order, as many bytes at a time as the caller likes: it never
// needs room for the whole body.
class RecordStream {
public:
    RecordStream() = default;
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;
    ~RecordStream() {
        if (open_) inflateEnd(&zs_);
    }

    // False when zlib cannot start.
    bool Begin(std::span<const uint8_t> stored) {
        if (inflateInit(&zs_) != Z_OK) return false;
        open_ = true;
        zs_.next_in = const_cast<Bytef*>(stored.data());
        zs_.avail_in = static_cast<uInt>(stored.size());
        return true;
    }

    // Exactly size more bytes into out; false when the stream fails or ends first.
    bool Read(uint8_t* out, size_t size) {
        if (ended_) return size == 0;
        zs_.next_out = out;
        zs_.avail_out = static_cast<uInt>(size);
        while (zs_.avail_out > 0) {
            const int z = inflate(&zs_, Z_NO_FLUSH);
            if (z == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (z != Z_OK) return false;
        }
        return zs_.avail_out == 0;
    }

    // Reads and drops size bytes through a small window.
    bool Skip(uint64_t size) {
        uint8_t window[16384];
        while (size > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof window));
            if (!Read(window, n)) return false;
            size -= n;
        }
        return true;
    }

    // Whether the stream ends here: only its checksum may remain, and no further data.
    bool EndsHere() {
        if (ended_) return true;
        uint8_t extra;
        zs_.next_out = &extra;
        zs_.avail_out = 1;
        return inflate(&zs_, Z_NO_FLUSH) == Z_STREAM_END && zs_.avail_out == 1;
    }

private:
    z_stream zs_{};
    bool open_ = false;
    bool ended_ = false;
};

// An image record's layer block and the sizes it gives, checked on Open, before any pixel is
// read. Loading reads the pixels into the picture; judging without a picture reads them
// through a small window, so that it costs no picture's memory. Both see the same checks in the
// same order.
struct ImageRecordStream {
    // SAVE_OK, or what is wrong; width and height are set once the block has been read.
    int32_t Open(std::span<const uint8_t> stored, uint32_t unpacked) {
        if (unpacked < SAVE_IMAGE_BODY_PREFIX) return ERR_SAVE_NO_IMAGE_BLOCK;
        if (unpacked > SAVE_IMAGE_BODY_MAX || !ExpandsPlausibly(stored, unpacked)) return ERR_SAVE_BYTE_COUNT;
        if (!stream.Begin(stored)) return SAVE_OUT_OF_MEMORY;
        uint8_t prefix[SAVE_IMAGE_BODY_PREFIX];
        if (!stream.Read(prefix, sizeof prefix)) return SAVE_UNCOMPRESS_FAILED;
        ByteReader block(prefix, sizeof prefix);
        if (block.U32() != SAVE_IMAGE_BLOCK_SIZE) return ERR_SAVE_NO_IMAGE_BLOCK;
        pixelBytes = block.U32();
        block.Seek(8 + SAVE_IMAGE_WIDTH_OFFSET);
        width = block.I32();
        block.Seek(8 + SAVE_IMAGE_HEIGHT_OFFSET);
        height = block.I32();
        if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return SAVE_IMAGE_TOO_LARGE;
        const uint64_t expected = uint64_t(width) * 4 * uint64_t(height);
        if (pixelBytes != expected || uint64_t(unpacked) != SAVE_IMAGE_BODY_PREFIX + expected) return ERR_SAVE_BYTE_COUNT;
        return SAVE_OK;
    }

    RecordStream stream;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelBytes = 0;
};

}  // namespace

int32_t InflateImageBody(std::span<const uint8_t> stored, uint32_t unpacked, ImageBuffer* image, int32_t* width,
                         int32_t* height) {
    ImageRecordStream record;
    const int32_t rc = record.Open(stored, unpacked);
    *width = record.width;
    *height = record.height;
    if (rc != SAVE_OK) return rc;
    ImageBuffer fresh;
    if (!fresh.Allocate(record.width, record.height)) return ERR_FILE_NO_MEMORY;
    if (!record.stream.Read(fresh.pixels, record.pixelBytes) || !record.stream.EndsHere()) return SAVE_UNCOMPRESS_FAILED;
    *image = std::move(fresh);
    return SAVE_OK;
}

namespace {

// An image record's stream checked without room for its pixels.
bool ImageStreamIsWhole(std::span<const uint8_t> stored, uint32_t unpacked) {
    ImageRecordStream record;
    return record.Open(stored, unpacked) == SAVE_OK && record.stream.Skip(record.pixelBytes) &&
           record.stream.EndsHere();
}

// A variable body read through a record's stream, with what the body check below asks of a
// reader: words, skips, and the bytes the unpacked size says are left.
class StreamBodyReader {
public:
    StreamBodyReader(RecordStream& stream, uint64_t unpacked) : stream_(stream), left_(unpacked) {}
    bool Ok() const { return ok_; }
    uint64_t Remaining() const { return ok_ ? left_ : 0; }
    uint32_t U32() {
        uint8_t bytes[4] = {};
        if (!Take(4) || !stream_.Read(bytes, 4)) ok_ = false;
        return ok_ ? ByteReader(bytes, sizeof bytes).U32() : 0;
    }
    bool Skip(uint64_t n) {
        if (!Take(n) || !stream_.Skip(n)) ok_ = false;
        return ok_;
    }

private:
    bool Take(uint64_t n) {
        if (!ok_ || n > left_) return ok_ = false;
        left_ -= n;
        return true;
    }
    RecordStream& stream_;
    uint64_t left_;
    bool ok_ = true;
};

// Judges a variable body without a target, through a ByteReader over the body or a
// StreamBodyReader over its stream: what the engine writes always holds together, whatever
// variable it is loaded into later. The type is one a variable can have, the values or texts are
// as many as the dimension sizes give (one without dimensions), they fill the byte count, the
// byte count ends the body, and no text is longer than a text can be. SAVE_OK; 108070 when the
// body holds together but its byte count word is above the limit: that word alone decides;
// 901200 otherwise.
template <class Reader>
int32_t JudgeVariableBody(Reader& r) {
    const uint32_t type = r.U32();
    const uint32_t d = r.U32();
    if (!r.Ok() || type > SAVE_TYPE_STRING) return ERR_SAVE_DAMAGED;
    // A record of a variable without values: its dimension words, if any, are all it has.
    if (type < SAVE_TYPE_INT) return SAVE_OK;
    if (d > uint32_t(SAVE_MAX_DIMENSIONS)) return ERR_SAVE_DAMAGED;
    // Held below 2^32: no byte count a 32-bit word holds accounts for more elements.
    uint64_t count = 1;
    for (uint32_t i = 0; i < d; ++i) count = std::min<uint64_t>(count * r.U32(), uint64_t(1) << 32);
    const uint32_t byteCount = r.U32();
    if (!r.Ok() || byteCount != r.Remaining()) return ERR_SAVE_DAMAGED;
    if (IsNumberType(type)) {
        if (uint64_t(byteCount) != 8 * count || !r.Skip(byteCount)) return ERR_SAVE_DAMAGED;
    } else {
        uint64_t found = 0;
        for (uint64_t left = byteCount; left > 0; ++found) {
            if (left < 4) return ERR_SAVE_DAMAGED;
            const uint32_t length = r.U32();
            if (!r.Ok() || length > SAVE_STRING_MAX || length > left - 4 || !r.Skip(length)) return ERR_SAVE_DAMAGED;
            left -= 4 + uint64_t(length);
        }
        if (found != count) return ERR_SAVE_DAMAGED;
    }
    return byteCount > SAVE_BYTE_COUNT_MAX ? ERR_SAVE_BYTE_COUNT : SAVE_OK;
}

// Judges a variable record (a single one or a group's member) and keeps its body in *body when
// it is whole. A body larger than any a load takes is judged through its stream, never held:
// only whether it holds together decides between 108070 and damage.
int32_t JudgeVariableRecord(const SaveRecordHeader& header, std::span<const uint8_t> stored,
                            std::vector<uint8_t>* body) {
    if (header.compressed != 1 || header.storedSize != stored.size()) return ERR_SAVE_DAMAGED;
    if (header.unpackedSize > SAVE_VARIABLE_BODY_MAX) {
        if (!ExpandsPlausibly(stored, header.unpackedSize)) return ERR_SAVE_DAMAGED;
        RecordStream stream;
        if (!stream.Begin(stored)) return SAVE_OUT_OF_MEMORY;
        StreamBodyReader reader(stream, header.unpackedSize);
        const int32_t verdict = JudgeVariableBody(reader);
        return verdict == ERR_SAVE_BYTE_COUNT && stream.EndsHere() ? ERR_SAVE_BYTE_COUNT : ERR_SAVE_DAMAGED;
    }
    std::vector<uint8_t> inflated;
    const int32_t rc = UncompressSaveData(stored, header.unpackedSize, &inflated);
    if (rc == SAVE_OUT_OF_MEMORY) return rc;
    if (rc != SAVE_OK) return ERR_SAVE_DAMAGED;
    ByteReader reader(inflated);
    const int32_t verdict = JudgeVariableBody(reader);
    if (verdict == SAVE_OK && body) *body = std::move(inflated);
    return verdict;
}

}  // namespace

int32_t JudgeSaveRecord(const SaveRecordHeader& header, std::span<const uint8_t> stored, bool keepImage,
                        LoadedRecord* keep) {
    if (keep) *keep = LoadedRecord{};
    if (header.compressed != 1 || header.storedSize != stored.size()) return ERR_SAVE_DAMAGED;
    switch (header.kind) {
        case SAVE_KIND_VARIABLE:
            return JudgeVariableRecord(header, stored, keep ? &keep->body : nullptr);
        case SAVE_KIND_IMAGE: {
            if (!keep || !keepImage) return ImageStreamIsWhole(stored, header.unpackedSize) ? SAVE_OK : ERR_SAVE_DAMAGED;
            int32_t width = 0, height = 0;
            const int32_t rc = InflateImageBody(stored, header.unpackedSize, &keep->image, &width, &height);
            // A body without its layer block, sides no image of the engine has, sizes that
            // disagree or a stream that does not inflate whole: the record is damaged.
            return rc == SAVE_OK || rc == ERR_FILE_NO_MEMORY || rc == SAVE_OUT_OF_MEMORY ? rc : ERR_SAVE_DAMAGED;
        }
        case SAVE_KIND_GROUP: {
            std::vector<SaveGroupMember> members;
            if (SplitGroupRecord(stored, &members) != SAVE_OK) return ERR_SAVE_DAMAGED;
            std::vector<std::vector<uint8_t>> bodies(keep ? members.size() : 0);
            uint64_t kept = 0;
            for (size_t i = 0; i < members.size(); ++i) {
                std::vector<uint8_t> body;
                const int32_t rc = JudgeVariableRecord(members[i].header, members[i].stored, keep ? &body : nullptr);
                if (rc != SAVE_OK) return rc;
                if (keep && kept + body.size() <= SAVE_GROUP_KEPT_BODIES_MAX) {
                    kept += body.size();
                    bodies[i] = std::move(body);
                }
            }
            if (keep) {
                keep->members = std::move(members);
                keep->memberBodies = std::move(bodies);
            }
            return SAVE_OK;
        }
        default:
            return ERR_SAVE_DAMAGED;
    }
}

bool SaveRecordIsWhole(const SaveRecordHeader& header, std::span<const uint8_t> stored) {
    return JudgeSaveRecord(header, stored, false, nullptr) == SAVE_OK;
}

int32_t ReadSaveEntry(const SaveReadAtFn& readAt, uint64_t fileSize, int dataNumber, SaveEntry* entry) {
    uint8_t head[8];
    if (fileSize < sizeof head || !readAt(0, head, sizeof head)) return ERR_SAVE_MAGIC;
    ByteReader start(head, sizeof head);
    if (std::memcmp(start.Bytes(4).data(), SAVE_MAGIC, 4) != 0) return ERR_SAVE_MAGIC;
    if (start.U32() != SAVE_VERSION) return ERR_SAVE_VERSION;
    if (dataNumber < 1 || dataNumber > SAVE_DATA_NUMBER_COUNT) return ERR_SAVE_NO_ENTRY;
    // From here on the file says it is a save file: whatever does not hold together is damage
    // of the entry asked for (a file cut inside its table included).
    if (fileSize < SAVE_FIRST_ENTRY_OFFSET) return ERR_SAVE_DAMAGED;
    uint8_t slot[4];
    if (!readAt(12 + 4 * uint64_t(dataNumber), slot, 4)) return ERR_SAVE_DAMAGED;
    const uint64_t offset = ByteReader(slot, sizeof slot).U32();
    if (offset == 0) return ERR_SAVE_NO_ENTRY;
    const uint64_t recordAt = offset + SAVE_ENTRY_PREFIX_SIZE;
    if (offset < SAVE_FIRST_ENTRY_OFFSET || recordAt + SAVE_RECORD_HEADER_SIZE > fileSize) return ERR_SAVE_DAMAGED;
    uint8_t headerBytes[SAVE_ENTRY_PREFIX_SIZE + SAVE_RECORD_HEADER_SIZE];
    if (!readAt(offset, headerBytes, sizeof headerBytes)) return ERR_SAVE_DAMAGED;
    ByteReader hr(headerBytes, sizeof headerBytes);
    // The entry names its own data number: a table that leads elsewhere is damaged, and another
    // slot's record must never be served in its place.
    if (hr.U32() != uint32_t(dataNumber)) return ERR_SAVE_DAMAGED;
    ReadSaveRecordHeader(hr, &entry->header);
    if (entry->header.storedSize > fileSize - recordAt - SAVE_RECORD_HEADER_SIZE) return ERR_SAVE_DAMAGED;
    try {
        entry->stored.assign(entry->header.storedSize, 0);
    } catch (const std::bad_alloc&) {
        return SAVE_OUT_OF_MEMORY;
    }
    if (entry->header.storedSize &&
        !readAt(recordAt + SAVE_RECORD_HEADER_SIZE, entry->stored.data(), entry->header.storedSize))
        return ERR_SAVE_DAMAGED;
    return SAVE_OK;
}

int32_t ReadSaveEntryFromBytes(std::span<const uint8_t> file, int dataNumber, SaveEntry* entry) {
    auto readAt = [file](uint64_t offset, void* out, size_t size) {
        if (offset > file.size() || size > file.size() - offset) return false;
        if (size) std::memcpy(out, file.data() + offset, size);
        return true;
    };
    return ReadSaveEntry(readAt, file.size(), dataNumber, entry);
}

int32_t FindSaveFileDamage(const SaveReadAtFn& readAt, uint64_t fileSize, int32_t* dataNumber) {
    *dataNumber = 0;
    uint8_t head[SAVE_FIRST_ENTRY_OFFSET];
    if (fileSize < 8 || !readAt(0, head, 8)) return ERR_SAVE_MAGIC;
    ByteReader start(head, 8);
    if (std::memcmp(start.Bytes(4).data(), SAVE_MAGIC, 4) != 0) return ERR_SAVE_MAGIC;
    if (start.U32() != SAVE_VERSION) return ERR_SAVE_VERSION;
    // From here on the file says it is a save file, and damage is a load's: a file cut inside its
    // table is the damage of the first slot it cuts, as a load of any slot calls it.
    if (fileSize < SAVE_FIRST_ENTRY_OFFSET || !readAt(0, head, sizeof head)) {
        *dataNumber = fileSize < SAVE_TABLE_OFFSET ? 1 : static_cast<int32_t>((fileSize - SAVE_TABLE_OFFSET) / 4 + 1);
        return ERR_SAVE_DAMAGED;
    }

    // Every entry in file order, each record judged whole; where each data number's entry starts.
    std::vector<uint64_t> entryAt(SAVE_DATA_NUMBER_COUNT + 1, 0);
    std::vector<uint8_t> stored;
    for (uint64_t at = SAVE_FIRST_ENTRY_OFFSET; at < fileSize;) {
        uint8_t entryHead[SAVE_ENTRY_PREFIX_SIZE + SAVE_RECORD_HEADER_SIZE] = {};
        // A few stray bytes after the last entry name no data number: the file is not one the
        // engine wrote.
        if (fileSize - at < SAVE_ENTRY_PREFIX_SIZE || !readAt(at, entryHead, SAVE_ENTRY_PREFIX_SIZE)) return ERR_SAVE_MAGIC;
        ByteReader r(entryHead, sizeof entryHead);
        const int32_t m = r.I32();
        if (m < 1 || m > SAVE_DATA_NUMBER_COUNT) {
            *dataNumber = m;
            return SAVE_BAD_DATA_NUMBER;
        }
        // An entry cut short or claiming more than the file holds is that entry's damage.
        *dataNumber = m;
        if (fileSize - at < sizeof entryHead || !readAt(at, entryHead, sizeof entryHead)) return ERR_SAVE_DAMAGED;
        SaveRecordHeader header;
        ReadSaveRecordHeader(r, &header);
        if (header.storedSize > fileSize - at - sizeof entryHead) return ERR_SAVE_DAMAGED;
        try {
            stored.resize(header.storedSize);
        } catch (const std::bad_alloc&) {
            return SAVE_OUT_OF_MEMORY;
        }
        if (header.storedSize && !readAt(at + sizeof entryHead, stored.data(), stored.size())) return ERR_SAVE_DAMAGED;
        // A record a load refuses is refused with the load's code.
        if (const int32_t verdict = JudgeSaveRecord(header, stored, false, nullptr); verdict != SAVE_OK) return verdict;
        *dataNumber = 0;
        entryAt[size_t(m)] = at;
        at += sizeof entryHead + header.storedSize;
    }
    ByteReader table(head + SAVE_TABLE_OFFSET, sizeof head - SAVE_TABLE_OFFSET);
    for (int n = 1; n <= SAVE_DATA_NUMBER_COUNT; ++n) {
        const uint32_t offset = table.U32();
        if (offset != 0 && offset != entryAt[size_t(n)]) {
            *dataNumber = n;
            return ERR_SAVE_DAMAGED;
        }
    }
    return SAVE_OK;
}
