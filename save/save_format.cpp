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

uint64_t MeasureImageRecord(int32_t width, int32_t height) {
    return uint64_t(uint32_t(width)) * 4 * uint64_t(uint32_t(height)) + SAVE_RECORD_HEADER_SIZE + SAVE_IMAGE_BODY_PREFIX;
}

// zlib's compressBound, kept in 64 bits so that no layer size can wrap it.
uint64_t GetVariableCompressBound(uint64_t size) {
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}
uint64_t GetImageCompressBound(uint64_t size) { return GetVariableCompressBound(size); }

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

// An image record's stream, read in order: the layer block and the sizes it gives, checked on
// Open, then the pixels in as many reads as the caller likes, then the end. Loading reads the
// pixels into the picture; judging an old file reads them through a small window, so that it
// costs no picture's memory. Both see the same checks in the same order.
class ImageRecordStream {
public:
    ImageRecordStream() = default;
    ImageRecordStream(const ImageRecordStream&) = delete;
    ImageRecordStream& operator=(const ImageRecordStream&) = delete;
    ~ImageRecordStream() {
        if (open_) inflateEnd(&zs_);
    }

    // SAVE_OK, or what is wrong; width and height are set once the block has been read.
    int32_t Open(std::span<const uint8_t> stored, uint32_t unpacked) {
        if (unpacked < SAVE_IMAGE_BODY_PREFIX) return ERR_SAVE_NO_IMAGE_BLOCK;
        if (unpacked > SAVE_IMAGE_BODY_MAX || !ExpandsPlausibly(stored, unpacked)) return ERR_SAVE_BYTE_COUNT;
        if (inflateInit(&zs_) != Z_OK) return SAVE_OUT_OF_MEMORY;
        open_ = true;
        zs_.next_in = const_cast<Bytef*>(stored.data());
        zs_.avail_in = static_cast<uInt>(stored.size());
        uint8_t prefix[SAVE_IMAGE_BODY_PREFIX];
        if (!Inflate(prefix, sizeof prefix)) return SAVE_UNCOMPRESS_FAILED;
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
        if (ended_) return SAVE_UNCOMPRESS_FAILED;
        return SAVE_OK;
    }

    // Exactly size more bytes into out; false when the stream fails or has ended.
    bool Read(uint8_t* out, size_t size) { return !ended_ && Inflate(out, size); }

    // Whether the stream ends here: only its checksum may remain, and no further data.
    bool EndsHere() {
        if (ended_) return true;
        uint8_t extra;
        zs_.next_out = &extra;
        zs_.avail_out = 1;
        return inflate(&zs_, Z_NO_FLUSH) == Z_STREAM_END && zs_.avail_out == 1;
    }

    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelBytes = 0;

private:
    bool Inflate(uint8_t* out, size_t size) {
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

    z_stream zs_{};
    bool open_ = false;
    bool ended_ = false;
};

}  // namespace

int32_t InflateImageBody(std::span<const uint8_t> stored, uint32_t unpacked, ImageBuffer* image, int32_t* width,
                         int32_t* height) {
    ImageRecordStream stream;
    const int32_t rc = stream.Open(stored, unpacked);
    *width = stream.width;
    *height = stream.height;
    if (rc != SAVE_OK) return rc;
    ImageBuffer fresh;
    if (!fresh.Allocate(stream.width, stream.height)) return ERR_FILE_NO_MEMORY;
    if (!stream.Read(fresh.pixels, stream.pixelBytes) || !stream.EndsHere()) return SAVE_UNCOMPRESS_FAILED;
    *image = std::move(fresh);
    return SAVE_OK;
}

namespace {

// An image record's stream checked without room for its pixels (see ImageRecordStream).
bool ImageStreamIsWhole(std::span<const uint8_t> stored, uint32_t unpacked) {
    ImageRecordStream stream;
    if (stream.Open(stored, unpacked) != SAVE_OK) return false;
    std::vector<uint8_t> window(size_t(1) << 16);
    for (uint64_t left = stream.pixelBytes; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, window.size()));
        if (!stream.Read(window.data(), n)) return false;
        left -= n;
    }
    return stream.EndsHere();
}

// A variable body read without a target: what the engine writes always holds together, whatever
// variable it is loaded into later. The type is one a variable can have, the values or texts are
// as many as the dimension sizes give (one without dimensions), they fill the byte count, the
// byte count ends the body, and no text is longer than a text can be.
bool VariableBodyHoldsTogether(std::span<const uint8_t> body) {
    ByteReader r(body);
    const uint32_t type = r.U32();
    const uint32_t d = r.U32();
    if (!r.Ok() || type > SAVE_TYPE_STRING) return false;
    // A record of a variable without values: its dimension words, if any, are all it has.
    if (type < SAVE_TYPE_INT) return true;
    if (d > uint32_t(SAVE_MAX_DIMENSIONS)) return false;
    uint64_t count = 1;
    for (uint32_t i = 0; i < d; ++i) count = std::min<uint64_t>(count * r.U32(), uint64_t(SAVE_BYTE_COUNT_MAX) + 1);
    const uint32_t byteCount = r.U32();
    if (!r.Ok() || byteCount > SAVE_BYTE_COUNT_MAX || byteCount != r.Remaining()) return false;
    if (IsNumberType(type)) return uint64_t(byteCount) == 8 * count;
    ByteReader texts(r.Bytes(byteCount));
    uint64_t found = 0;
    while (texts.Ok() && texts.Remaining() > 0) {
        const uint32_t length = texts.U32();
        if (!texts.Ok() || length > SAVE_STRING_MAX) return false;
        texts.Bytes(length);
        ++found;
    }
    return texts.Ok() && found == count;
}

// Whether a variable record is one the format describes whole but whose values or texts are more
// than a load takes: its stream begins with a body of a known type and shape whose byte count is
// above the limit and accounts for the unpacked size exactly. Only the body's first words are
// inflated.
bool IsOversizedVariableRecord(std::span<const uint8_t> stored, uint32_t unpacked) {
    if (unpacked <= SAVE_VARIABLE_BODY_MAX || !ExpandsPlausibly(stored, unpacked)) return false;
    uint8_t head[8 + 4 * SAVE_MAX_DIMENSIONS + 4] = {};
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(stored.data());
    zs.avail_in = static_cast<uInt>(stored.size());
    zs.next_out = head;
    zs.avail_out = sizeof head;
    int z = Z_OK;
    while (zs.avail_out > 0 && z == Z_OK) z = inflate(&zs, Z_NO_FLUSH);
    const size_t got = sizeof head - zs.avail_out;
    inflateEnd(&zs);
    if (z != Z_OK && z != Z_STREAM_END) return false;
    ByteReader r(head, got);
    const uint32_t type = r.U32();
    const uint32_t d = r.U32();
    if (!r.Ok() || type < SAVE_TYPE_INT || type > SAVE_TYPE_STRING || d > uint32_t(SAVE_MAX_DIMENSIONS)) return false;
    for (uint32_t i = 0; i < d; ++i) r.U32();
    const uint32_t byteCount = r.U32();
    return r.Ok() && byteCount > SAVE_BYTE_COUNT_MAX && uint64_t(unpacked) == 12 + 4 * uint64_t(d) + byteCount;
}

}  // namespace

bool SaveRecordIsWhole(const SaveRecordHeader& header, std::span<const uint8_t> stored) {
    if (header.compressed != 1 || header.storedSize != stored.size()) return false;
    std::vector<uint8_t> body;
    switch (header.kind) {
        case SAVE_KIND_VARIABLE:
            return UncompressSaveData(stored, header.unpackedSize, &body) == SAVE_OK && VariableBodyHoldsTogether(body);
        case SAVE_KIND_IMAGE:
            return ImageStreamIsWhole(stored, header.unpackedSize);
        case SAVE_KIND_GROUP: {
            std::vector<SaveGroupMember> members;
            if (SplitGroupRecord(stored, &members) != SAVE_OK) return false;
            for (const SaveGroupMember& m : members)
                if (!SaveRecordIsWhole(m.header, m.stored)) return false;
            return true;
        }
        default:
            return false;
    }
}

int32_t CheckLoadedRecord(const SaveRecordHeader& header, std::span<const uint8_t> stored) {
    if (header.compressed == 1 && header.storedSize == stored.size()) {
        if (header.kind == SAVE_KIND_VARIABLE && IsOversizedVariableRecord(stored, header.unpackedSize))
            return ERR_SAVE_BYTE_COUNT;
        if (header.kind == SAVE_KIND_GROUP) {
            std::vector<SaveGroupMember> members;
            if (SplitGroupRecord(stored, &members) != SAVE_OK) return ERR_SAVE_DAMAGED;
            for (const SaveGroupMember& m : members)
                if (const int32_t rc = CheckLoadedRecord(m.header, m.stored); rc != SAVE_OK) return rc;
            return SAVE_OK;
        }
    }
    return SaveRecordIsWhole(header, stored) ? SAVE_OK : ERR_SAVE_DAMAGED;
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
    if (fileSize < SAVE_FIRST_ENTRY_OFFSET || !readAt(0, head, sizeof head)) return ERR_SAVE_MAGIC;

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
        if ((header.storedSize && !readAt(at + sizeof entryHead, stored.data(), stored.size())) ||
            !SaveRecordIsWhole(header, stored))
            return ERR_SAVE_DAMAGED;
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
