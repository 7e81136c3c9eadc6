// Save data on plain values: the save-file layout, the compressed records kept per data number
// until a save file is written, and the builders and parsers of variable, group and image
// records. Nothing here knows the interpreter or the layer tree; save/save_commands.cpp maps
// script variables and layers onto these records. Every parser treats its bytes as untrusted:
// each size and count is checked against the bytes and the target before anything is
// allocated or copied, and nothing is written to a target until the whole record has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "image/image_buffer.h"

// ---- Layout ---------------------------------------------------------------------------------

constexpr uint8_t SAVE_MAGIC[4] = {'Q', 'V', 'S', 'D'};
constexpr uint32_t SAVE_VERSION = 480;
constexpr int SAVE_DATA_NUMBER_COUNT = 1024;           // data numbers 1 to 1024
constexpr uint32_t SAVE_TABLE_OFFSET = 16;             // offset of data number n at 12 + 4n
constexpr uint32_t SAVE_FIRST_ENTRY_OFFSET = 16 + 4 * SAVE_DATA_NUMBER_COUNT;  // 4112
constexpr uint32_t SAVE_RECORD_HEADER_SIZE = 12;
constexpr uint32_t SAVE_ENTRY_PREFIX_SIZE = 4;         // the data number before each record
constexpr uint32_t SAVE_IMAGE_BLOCK_SIZE = 1600;       // the layer block of an image body
constexpr uint32_t SAVE_IMAGE_WIDTH_OFFSET = 120;      // within the layer block
constexpr uint32_t SAVE_IMAGE_HEIGHT_OFFSET = 124;
constexpr uint32_t SAVE_IMAGE_BODY_PREFIX = 8 + SAVE_IMAGE_BLOCK_SIZE;  // before the pixels
constexpr uint32_t SAVE_BYTE_COUNT_MAX = 40000000;     // a variable body's values or texts
// One restored text element: the longest text a string element holds, so that every text the
// engine saves loads back; only a damaged record claims more.
constexpr uint32_t SAVE_STRING_MAX = 65534;
constexpr size_t SAVE_NAME_MAX = 32;                   // bytes of a save name before ".sd"
constexpr int SAVE_MAX_DIMENSIONS = 8;
// The largest body each record kind can have: numbers or texts up to the byte-count limit
// behind eight dimension sizes, or an 8192 x 8192 image.
constexpr uint64_t SAVE_VARIABLE_BODY_MAX = 8 + 4 * SAVE_MAX_DIMENSIONS + 4 + uint64_t(SAVE_BYTE_COUNT_MAX);
constexpr uint64_t SAVE_IMAGE_BODY_MAX = SAVE_IMAGE_BODY_PREFIX + uint64_t(IMAGE_MAX_SIDE) * 4 * IMAGE_MAX_SIDE;
// zlib's stream cannot expand its input more than about 1032 times; a stored size that claims
// more than that is not a stream zlib wrote.
constexpr uint64_t SAVE_INFLATE_RATIO_MAX = 1032;

enum SaveRecordKind : uint8_t { SAVE_KIND_VARIABLE = 0, SAVE_KIND_IMAGE = 1, SAVE_KIND_GROUP = 2 };
enum SaveValueType : uint32_t { SAVE_TYPE_INT = 1, SAVE_TYPE_REAL = 2, SAVE_TYPE_STRING = 3 };

// ---- Outcomes (the error codes are in base/error_codes.h) ------------------------------------

// Outcomes that are not error reports (the callers show the matching message box or stay quiet).
constexpr int32_t SAVE_OK = 0;
constexpr int32_t SAVE_SILENT = -1;            // -1 without a report
constexpr int32_t SAVE_CORRUPT_STRING = -2;    // a text longer than SAVE_STRING_MAX (reported as 901200)
constexpr int32_t SAVE_UNCOMPRESS_FAILED = -3; // a stream that does not inflate (reported as 901200)
constexpr int32_t SAVE_OUT_OF_MEMORY = -4;     // the out-of-memory box of the command
constexpr int32_t SAVE_TOO_LARGE = -5;         // a record the format's 32-bit sizes cannot hold
constexpr int32_t SAVE_COMPRESS_FAILED = -6;
constexpr int32_t SAVE_IMAGE_TOO_LARGE = -7;   // the image-size box, then 100010
constexpr int32_t SAVE_BAD_DATA_NUMBER = -8;   // the bad-data-number box (an old entry's number)

// ---- Record header ---------------------------------------------------------------------------

struct SaveRecordHeader {
    uint8_t kind = 0;
    uint8_t compressed = 1;
    uint16_t variable = 0;      // kind 0: the variable number's low 16 bits
    uint32_t storedSize = 0;    // bytes after the header
    uint32_t unpackedSize = 0;  // body bytes before compression (a group: its measured sizes)
};
// Writes the 12 header bytes over buffer at offset; false when they are not all inside it.
bool PatchSaveRecordHeader(std::vector<uint8_t>& buffer, size_t offset, const SaveRecordHeader& header);
// False when fewer than 12 bytes remain.
bool ReadSaveRecordHeader(ByteReader& reader, SaveRecordHeader* header);

// ---- Pending records -------------------------------------------------------------------------

// One buffer per data number (index n - 1); an empty buffer means nothing is pending. Each holds
// one record: a single record, or a group record with its sub-records.
extern std::vector<uint8_t> g_saveRecords[SAVE_DATA_NUMBER_COUNT];
// Releases the pending record of data number index + 1, or all of them for -1 (also at shutdown).
void FreeSaveRecordBuffers(int index);

// ---- Variables ---------------------------------------------------------------------------------

// What a variable record is built from. The readers answer for element indexes inside the
// variable (callers pass no others); a text element that has no text reads as empty.
struct SaveVariableSource {
    int32_t number = 0;
    uint8_t type = 0;          // 1 integer, 2 real, 3 string, anything else: no values
    int8_t dimCount = 0;
    int32_t sizes[SAVE_MAX_DIMENSIONS] = {};
    int64_t count = 1;         // elements of the whole variable
    std::function<int64_t(int32_t)> readInt;
    std::function<double(int32_t)> readReal;
    std::function<std::string_view(int32_t)> readString;
};

// Measured size of a record (header included): an element 32 for a number, length + 28 for a
// text, 20 otherwise; a whole variable 20 + 4 x dimensions plus 4 + 8 x count for numbers or
// 4 + the sum of (4 + length) for texts. Computed in 64 bits.
uint64_t MeasureVariableRecord(const SaveVariableSource& v, bool whole, int32_t element);
// Room compression may need for size input bytes (zlib's own bound, in 64 bits).
uint64_t GetVariableCompressBound(uint64_t size);

// Writes a variable body into body (replacing its contents). SAVE_OK, SAVE_TOO_LARGE when a
// count does not fit the format's 32-bit fields, SAVE_OUT_OF_MEMORY.
int32_t SerializeVariable(std::vector<uint8_t>& body, const SaveVariableSource& v, bool whole, int32_t element);

// Append one compressed record to buffer. On failure buffer keeps its old contents. SAVE_OK,
// SAVE_OUT_OF_MEMORY, SAVE_TOO_LARGE, SAVE_COMPRESS_FAILED, or 108070 when its values or texts
// are more than a load takes (SAVE_BYTE_COUNT_MAX bytes).
int32_t AppendVariableRecord(std::vector<uint8_t>& buffer, const SaveVariableSource& v, bool whole, int32_t element);
// A group record of whole variables in the given order; each variable number must be below
// 65536 (the format names them in 16 bits), else SAVE_TOO_LARGE.
int32_t AppendGroupRecord(std::vector<uint8_t>& buffer, std::span<const SaveVariableSource> variables);
// An image record of width x height top-down BGRA pixels (rows of width x 4 bytes; null pixels
// save a cleared image). Sides must be 1 to 8192, else SAVE_TOO_LARGE. Its unpacked size is the
// body's: the 1608 bytes before the pixels and width x 4 x height.
int32_t AppendImageRecord(std::vector<uint8_t>& buffer, const uint8_t* pixels, int32_t width, int32_t height);

// The parsed and checked body of a variable record.
struct SaveVariableTarget {
    uint8_t type = 0;
    int8_t dimCount = 0;
    int32_t sizes[SAVE_MAX_DIMENSIONS] = {};
    int64_t count = 1;
};
struct SaveVariableBody {
    uint32_t type = 0;
    uint32_t dimCount = 0;
    uint32_t sizes[SAVE_MAX_DIMENSIONS] = {};
    std::span<const uint8_t> values;           // numbers: 8 bytes per element
    std::vector<std::string_view> strings;     // texts, each at most SAVE_STRING_MAX bytes
    bool hasValues = false;                    // false: the saved type carries no values
};
// Checks a decompressed variable body against the target it is about to be restored into, in
// the order the engine has always checked: saved type (900000, 102120, or SAVE_SILENT when the
// target has no type yet), dimension count (900000), byte count (108070), shape (108080,
// 108090); then that every count fits the body and the target (108070) and that each text is
// at most SAVE_STRING_MAX bytes (SAVE_CORRUPT_STRING). SAVE_OK when the body can be restored as a whole.
int32_t CheckVariableBody(std::span<const uint8_t> body, const SaveVariableTarget& target, bool whole,
                          SaveVariableBody* out);

// Where a checked body is written. Indexes are element numbers of the target.
struct SaveVariableSink {
    std::function<void(int32_t, int64_t)> storeInt;
    std::function<void(int32_t, double)> storeReal;
    std::function<void(int32_t, std::string_view)> storeString;
};
// Writes a checked body: a whole variable from element 0, one element at element (an element
// outside the target is passed over, as every command passes over such elements).
void ApplyVariableBody(const SaveVariableBody& body, const SaveVariableTarget& target, bool whole,
                       int32_t element, const SaveVariableSink& sink);

// ---- Groups --------------------------------------------------------------------------------------

struct SaveGroupMember {
    SaveRecordHeader header;          // kind 0; header.variable names the variable (0 to 65535)
    std::span<const uint8_t> stored;  // the member's compressed body
};
// Splits a group record's stored bytes into its members. SAVE_OK, or 108070 when a member's
// header or stored bytes run past the group or a member is not a variable record.
int32_t SplitGroupRecord(std::span<const uint8_t> stored, std::vector<SaveGroupMember>* members);

// ---- Bodies ----------------------------------------------------------------------------------------

// zlib-decompresses stored into out, which becomes exactly unpacked bytes. SAVE_OK;
// SAVE_UNCOMPRESS_FAILED when the stream is damaged or does not give exactly unpacked bytes;
// 108070 when unpacked exceeds the largest variable body or what stored could expand to;
// SAVE_OUT_OF_MEMORY.
int32_t UncompressSaveData(std::span<const uint8_t> stored, uint32_t unpacked, std::vector<uint8_t>* out);

// Decompresses an image record's body straight into image. SAVE_OK; 108110 without the layer
// block; SAVE_IMAGE_TOO_LARGE for a side outside 1 to 8192 (*width and *height tell the sizes);
// 108070 when the pixel byte count or the unpacked size does not match the sizes; 104030 when
// the pixels cannot be allocated; SAVE_UNCOMPRESS_FAILED for a damaged stream. image is
// replaced only on success.
int32_t InflateImageBody(std::span<const uint8_t> stored, uint32_t unpacked, ImageBuffer* image,
                         int32_t* width, int32_t* height);

// What a load keeps of a record it has judged, so that nothing is inflated twice: a variable
// record's body, a group's members with their bodies, an image record's picture.
struct LoadedRecord {
    std::vector<uint8_t> body;                       // a variable record's body
    std::vector<SaveGroupMember> members;            // a group's members, in record order
    // One per member; empty where the body was not kept (past SAVE_GROUP_KEPT_BODIES_MAX).
    std::vector<std::vector<uint8_t>> memberBodies;
    ImageBuffer image;                               // an image record's picture, when asked for
};
// The inflated member bodies a group's judgement keeps for the restore, in all; a member whose
// body would take them past this is inflated again when it is restored. So a group load holds
// at most this, and one more body of at most SAVE_VARIABLE_BODY_MAX bytes, besides the entry.
constexpr uint64_t SAVE_GROUP_KEPT_BODIES_MAX = uint64_t(64) << 20;

// Judges a whole record before anything of it is restored, and keeps what it inflated in *keep
// (null: keeps nothing; an image's picture only when keepImage, else its stream is read
// through a small window). SAVE_OK when the record is whole: a variable record's stream gives
// exactly its unpacked size and its body holds together (a type a variable can have, as many
// values or texts as its dimension sizes give, a byte count that ends the body, every text at
// most SAVE_STRING_MAX bytes), an image record decodes, every member of a group is a whole
// variable record. 108070 when a variable record, or a member, holds together but its byte
// count word is above SAVE_BYTE_COUNT_MAX (such a body is read through a small window, never
// held); 901200 for any other damage; SAVE_OUT_OF_MEMORY; with keepImage, 104030 when the
// picture cannot be allocated.
int32_t JudgeSaveRecord(const SaveRecordHeader& header, std::span<const uint8_t> stored, bool keepImage,
                        LoadedRecord* keep);
// JudgeSaveRecord's SAVE_OK, keeping nothing. What a save file holds is judged by this before it
// is carried into a new file.
bool SaveRecordIsWhole(const SaveRecordHeader& header, std::span<const uint8_t> stored);

// ---- Save files ------------------------------------------------------------------------------------

struct SaveEntry {
    SaveRecordHeader header;
    std::vector<uint8_t> stored;
};
// Reads size bytes at offset; false when they cannot all be read.
using SaveReadAtFn = std::function<bool(uint64_t offset, void* out, size_t size)>;
// Reads the entry of dataNumber (1 to 1024) from a save file of fileSize bytes. SAVE_OK;
// 108030 (no magic), 108040, 102110 (no entry); 901200 when the file is cut inside its table,
// the entry or its stored bytes lie outside the file, or the table leads to an entry of another
// data number (a damaged table would otherwise serve another slot's record).
int32_t ReadSaveEntry(const SaveReadAtFn& readAt, uint64_t fileSize, int dataNumber, SaveEntry* entry);
// Checks a whole save file before a save builds on it, with the codes a load of the damaged
// entry gives. SAVE_OK; 108030 (no magic, stray bytes after the last entry), 108040;
// SAVE_BAD_DATA_NUMBER for an entry whose data number is outside 1 to 1024; 901200 for a file
// cut inside its table (*dataNumber: the first slot cut), an entry cut short or running past
// the end, a record that is not whole or a table offset that does not lead to an entry of its
// own data number; 108070 for a record that holds together but carries more than a load takes;
// SAVE_OUT_OF_MEMORY. *dataNumber names the entry or table slot at fault.
int32_t FindSaveFileDamage(const SaveReadAtFn& readAt, uint64_t fileSize, int32_t* dataNumber);
int32_t ReadSaveEntryFromBytes(std::span<const uint8_t> file, int dataNumber, SaveEntry* entry);
