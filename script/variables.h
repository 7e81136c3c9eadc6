// Script variables: one VariableRecord per number, created from the compiled definitions or
// by the declaration commands, with the element routines every command reads and writes
// through. Numbers below 1000 are system variables whose values the engine computes; their
// reads and assignments go through g_systemVariableHooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int VAR_TYPE_NONE = 0, VAR_TYPE_INT = 1, VAR_TYPE_REAL = 2, VAR_TYPE_STRING = 3;
constexpr int VAR_MAX_DIMENSIONS = 8;
constexpr int64_t VAR_MAX_ELEMENTS = 4000000;
constexpr size_t STRING_VALUE_MAX = 65534;  // bytes of one string element or value
constexpr int32_t FIRST_USER_VARIABLE = 1000;

struct VariableRecord {
    uint8_t group = 0;
    uint8_t type = VAR_TYPE_NONE;
    int8_t dimCount = 0;
    int32_t sizes[VAR_MAX_DIMENSIONS] = {};
    int64_t count = 0;
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<std::string> strings;
};

// The script variables: the records by number and how many of them are in use.
struct VariableTable {
    std::vector<VariableRecord> variables;
    int32_t variableCount = 0;
};
extern VariableTable g_variableTable;
// How many variable numbers the loaded table has (0 before a project is loaded).
inline int32_t VariableCount() { return g_variableTable.variableCount; }

// The record of number, or null when the table has none.
inline VariableRecord* FindVariable(int64_t number) {
    if (number < 0 || number >= g_variableTable.variableCount) return nullptr;
    // Checked against the table's bytes: its size would take a division on every lookup.
    const size_t bytes = size_t(reinterpret_cast<const char*>(std::to_address(g_variableTable.variables.end())) -
                                reinterpret_cast<const char*>(g_variableTable.variables.data()));
    if (size_t(number) * sizeof(VariableRecord) >= bytes) return nullptr;
    return g_variableTable.variables.data() + number;
}

// A user integer variable read as an integer expression reads it: element 0, or 0 when it has
// none. False when v is not a user integer variable (the expression evaluator reads it then).
inline bool ReadPlainIntVariable(int32_t v, int64_t* out) {
    if (v < FIRST_USER_VARIABLE) return false;
    const VariableRecord* rec = FindVariable(v);
    if (!rec || rec->type != VAR_TYPE_INT) return false;
    *out = rec->count > 0 && !rec->ints.empty() ? rec->ints[0] : 0;
    return true;
}

int InitScriptVariables(int32_t scriptNumber);
int ResetVariables(int32_t selector, int intGroups, int realGroups, int stringGroups);
int DimIntVariable(int32_t number, int64_t initial);
int DimFloatVariable(int32_t number, double initial);
int DimStringVariable(int32_t number, const char* text, size_t length);
int UpdateElementCount(int32_t number);
int ResizeVariable(int32_t number, int64_t newCount);

int StoreIntElement(int32_t number, int32_t index, int64_t value);
int StoreFloatElement(int32_t number, int32_t index, double value);
int StoreStringElement(int32_t number, int32_t index, const char* text);
int SetStringElement(int32_t number, int32_t index, const char* bytes, size_t n);
int StoreStringBytes(int32_t number, int32_t index, const char* bytes, size_t n);
int64_t ReadIntElement(int32_t number, int32_t index);
double ReadFloatElement(int32_t number, int32_t index);
// The element's text (valid until the element changes), or null.
const char* ReadStringElement(int32_t number, int32_t index);

// Cuts text to at most max bytes without splitting a double-byte character.
size_t BoundedTextLength(const char* text, size_t length, size_t max);

// ---- System variables ---------------------------------------------------------------------

// One table through which every read and assignment of a number below 1000 goes. Until the
// engine shell connects the subsystems it holds the interpreter's own readers (call parameters,
// loop counter, task names, tree paths); the shell puts the system-variable readers in their
// place, which chain to the interpreter's below for the numbers those serve. No entry is ever
// null.
struct SystemVariableHooks {
    int64_t (*readInt)(int32_t number, int64_t element);
    double (*readFloat)(int32_t number, int64_t element);
    void (*readString)(int32_t number, int64_t element, std::string* out);
    // 0 when stored, -1 after a report (not assignable, 101150).
    int (*assignInt)(int32_t number, int64_t element, int64_t value);
    int (*assignString)(int32_t number, int64_t element, const char* text, size_t length);
};
extern SystemVariableHooks g_systemVariableHooks;

int64_t ReadInterpreterIntVariable(int32_t number, int64_t element);
double ReadInterpreterFloatVariable(int32_t number, int64_t element);
void ReadInterpreterStringVariable(int32_t number, int64_t element, std::string* out);
int AssignInterpreterIntVariable(int32_t number, int64_t element, int64_t value);
int AssignInterpreterStringVariable(int32_t number, int64_t element, const char* text, size_t length);

inline int64_t ReadIntSystemVariable(int32_t n, int64_t e) { return g_systemVariableHooks.readInt(n, e); }
inline double ReadFloatSystemVariable(int32_t n, int64_t e) { return g_systemVariableHooks.readFloat(n, e); }
inline void GetSystemStringVar(int32_t n, int64_t e, std::string* out) { g_systemVariableHooks.readString(n, e, out); }
