// Fuzz target for the CSV reader of the text-reading command, over the data as its count pass
// sees it and with the line break its store pass adds: every field handed out must lie inside
// the data and be no longer than the field limit, and no pass gives more fields than bytes.
// The store pass also puts the fields into a string variable as the command does, until an
// element past its end is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/platform_commands.h"
#include "base/engine_state.h"
#include "script/dispatch.h"
#include "script/variables.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace {

struct FieldCheck {
    const uint8_t* begin;
    size_t size;
    int64_t fields = 0;
    std::string last;
};

void TakeField(void* context, const char* field, size_t length) {
    auto* check = static_cast<FieldCheck*>(context);
    const auto* p = reinterpret_cast<const uint8_t*>(field);
    if (length > CSV_FIELD_MAX) std::abort();
    if (length > 0 && (p < check->begin || p + length > check->begin + check->size)) std::abort();
    check->last.assign(field, length);  // reads every byte of the field
    check->fields++;
}

constexpr int32_t CSV_VARIABLE = 1000;
constexpr int32_t CSV_ELEMENTS = 64;

struct StoreCheck {
    FieldCheck fields;
    int32_t next = 0;
    bool failed = false;
};

// As the command stores: element by element until one is refused.
void StoreField(void* context, const char* field, size_t length) {
    auto* store = static_cast<StoreCheck*>(context);
    TakeField(&store->fields, field, length);
    if (store->failed) return;
    if (SetStringElement(CSV_VARIABLE, store->next, field, length) < 0) store->failed = true;
    store->next++;
}

FuzzSeed Text(const char* s) { return FuzzSeed(s, s + std::strlen(s)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PlantFuzzSeeds(argc, argv,
                   {Text("a,b,c\r\n1,2,3\r\n"), Text("\"quoted, comma\",'single, too', x\n\n,\n"),
                    Text("\x82\xa0,\x82\xa2\r\n\x82"), Text("  lead,\ttab ,end"), Text(",,,\r\r\n\n")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read one byte past the data is caught.
    std::vector<uint8_t> bytes(data, data + size);
    FieldCheck counted{bytes.data(), bytes.size(), 0, {}};
    ParseCsvFields(bytes.data(), bytes.size(), TakeField, &counted);
    if (counted.fields > int64_t(size) + 1) std::abort();
    static bool once = [] {
        InitScriptTables();
        g_variableTable.variables.assign(size_t(CSV_VARIABLE) + 1, VariableRecord{});
        g_variableTable.variableCount = CSV_VARIABLE + 1;
        VariableRecord& v = g_variableTable.variables[size_t(CSV_VARIABLE)];
        v.type = VAR_TYPE_STRING;
        v.dimCount = 1;
        v.sizes[0] = CSV_ELEMENTS;
        v.count = CSV_ELEMENTS;
        return true;
    }();
    (void)once;
    g_variableTable.variables[size_t(CSV_VARIABLE)].strings.assign(size_t(CSV_ELEMENTS), std::string());
    bytes.push_back('\r');
    bytes.push_back('\n');
    StoreCheck stored{{bytes.data(), bytes.size(), 0, {}}};
    ParseCsvFields(bytes.data(), bytes.size(), StoreField, &stored);
    if (stored.fields.fields > int64_t(size) + 2) std::abort();
    if (stored.failed != (stored.next > CSV_ELEMENTS)) std::abort();
    for (const std::string& s : g_variableTable.variables[size_t(CSV_VARIABLE)].strings)
        if (s.size() > CSV_FIELD_MAX) std::abort();
    ResetProcessFlags();
    return 0;
}
