// Fuzz target for the save-file reader: the input is a save file (or, by its first byte, a bare
// record or body) read the way LOAD reads it, against targets of every type and shape.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "save/save_file.h"
#include "save/save_format.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/test_save_fixtures.h"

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

const SaveVariableTarget TARGETS[] = {
    Target(1, {}), Target(1, {10}), Target(2, {3, 4}), Target(3, {}), Target(3, {5}), Target(0, {2}),
};

void CheckBody(std::span<const uint8_t> body) {
    for (const SaveVariableTarget& t : TARGETS) {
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

// As LOAD takes a record: judged whole first, then restored from what the judgement kept.
void LoadRecord(const SaveRecordHeader& header, std::span<const uint8_t> stored) {
    for (bool keepImage : {false, true}) {
        LoadedRecord kept;
        if (JudgeSaveRecord(header, stored, keepImage, &kept) != SAVE_OK) continue;
        if (header.kind == SAVE_KIND_VARIABLE) CheckBody(kept.body);
        for (const std::vector<uint8_t>& body : kept.memberBodies) CheckBody(body);
    }
}

}  // namespace

// Seeds: a save file of three data numbers, bare records and bare bodies, all from the writer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const PlainVariable one = PlainVariable::Make(SAVE_TYPE_INT, {});
    const PlainVariable ints = PlainVariable::Make(SAVE_TYPE_INT, {10});
    const PlainVariable reals = PlainVariable::Make(SAVE_TYPE_REAL, {3, 4}, 1001);
    const PlainVariable texts = PlainVariable::Make(SAVE_TYPE_STRING, {5}, 1002);
    FuzzSeeds seeds;
    std::vector<uint8_t> pending[SAVE_DATA_NUMBER_COUNT];
    AppendVariableRecord(pending[0], ints.Source(), true, 0);
    const SaveVariableSource group[] = {reals.Source(), texts.Source()};
    AppendGroupRecord(pending[1], group);
    uint8_t pixels[3 * 2 * 4];
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = uint8_t(i * 21);
    AppendImageRecord(pending[1023], pixels, 3, 2);
    for (const std::vector<uint8_t>& record : {pending[0], pending[1], pending[1023]}) seeds.push_back(WithPrefix(0x40, record));
    std::vector<uint8_t> element;
    AppendVariableRecord(element, texts.Source(), false, 2);
    seeds.push_back(WithPrefix(0x41, element));
    for (const PlainVariable* v : {&one, &ints, &reals, &texts}) {
        std::vector<uint8_t> body;
        SerializeVariable(body, v->Source(), true, 0);
        seeds.push_back(WithPrefix(0x80, body));
    }
    char folder[] = "/tmp/quaven_fuzz_save_XXXXXX";
    if (mkdtemp(folder)) {
        const std::string path = std::string(folder) + "/seed.sd";
        if (WriteSaveFile(path, std::span<const std::vector<uint8_t>>(pending, SAVE_DATA_NUMBER_COUNT)).code == SAVE_OK)
            seeds.push_back(WithPrefix(0x00, fixtures::ReadFile(path)));
        std::filesystem::remove_all(folder);
    }
    PlantFuzzSeeds(argc, argv, seeds);
    return 0;
}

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
