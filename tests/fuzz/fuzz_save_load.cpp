// Fuzz target for the save-file reader: the input is a save file (or, by its first byte, a bare
// record or body) read the way LOAD reads it, against targets of every type and shape.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "save/save_format.h"

namespace {

SaveVariableTarget Target(uint8_t type, std::initializer_list<int32_t> dims) {
    SaveVariableTarget t;
    t.type = type;
    t.count = 1;
    for (int32_t d : dims) {
        t.sizes[t.dimCount++] = d;
        t.count *= d;
    }
    return t;
}

const SaveVariableTarget kTargets[] = {
    Target(1, {}), Target(1, {10}), Target(2, {3, 4}), Target(3, {}), Target(3, {5}), Target(0, {2}),
};

void CheckBody(std::span<const uint8_t> body) {
    for (const SaveVariableTarget& t : kTargets) {
        for (bool whole : {false, true}) {
            SaveVariableBody parsed;
            if (CheckVariableBody(body, t, whole, &parsed) != SAVE_OK) continue;
            // Restore into plain storage sized by the target: a write outside it would show.
            std::vector<int64_t> ints(size_t(t.count));
            std::vector<double> reals(size_t(t.count));
            std::vector<std::string> texts(size_t(t.count));
            SaveVariableSink sink;
            sink.storeInt = [&](int32_t i, int64_t v) { ints.at(size_t(i)) = v; };
            sink.storeReal = [&](int32_t i, double v) { reals.at(size_t(i)) = v; };
            sink.storeString = [&](int32_t i, std::string_view v) { texts.at(size_t(i)) = std::string(v); };
            ApplyVariableBody(parsed, t, whole, 1, sink);
        }
    }
}

void LoadRecord(const SaveRecordHeader& header, std::span<const uint8_t> stored) {
    std::vector<uint8_t> body;
    if (header.kind == SAVE_KIND_IMAGE) {
        ImageBuffer image;
        int32_t w, h;
        InflateImageBody(stored, header.unpackedSize, &image, &w, &h);
    } else if (header.kind == SAVE_KIND_GROUP) {
        std::vector<SaveGroupMember> members;
        if (SplitGroupRecord(stored, &members) != SAVE_OK) return;
        for (const SaveGroupMember& m : members)
            if (UncompressSaveData(m.stored, m.header.unpackedSize, &body) == SAVE_OK) CheckBody(body);
    } else if (UncompressSaveData(stored, header.unpackedSize, &body) == SAVE_OK) {
        CheckBody(body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    if (mode < 0x40) {
        // A whole save file: every data number the table names.
        for (int n : {0, 1, 2, 512, 1024, 1025}) {
            SaveEntry entry;
            if (ReadSaveEntryFromBytes(rest, n, &entry) == SAVE_OK) LoadRecord(entry.header, entry.stored);
        }
    } else if (mode < 0x80) {
        // A bare record: header and stored bytes.
        ByteReader r(rest);
        SaveRecordHeader header;
        if (ReadSaveRecordHeader(r, &header)) LoadRecord(header, rest.subspan(SAVE_RECORD_HEADER_SIZE));
    } else {
        // A bare decompressed variable body.
        CheckBody(rest);
    }
    return 0;
}
