// Variable records, their creation from the compiled definitions and by declaration, resizing,
// the element routines, and the interpreter's own system variables.
#include "script/variables.h"

#include <cmath>
#include <cstring>
#include <new>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "script/expression.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/system_variable_table.h"
#include "script/script_task.h"

// Holds the table of script variables and fills it: WalkDefinitions reads the compiled
// definitions, writes each selected record's shape, and hands the record to the Dim routine of its
// type, which counts the elements and allocates them. The element routines then look a record up
// by number and check the index before they touch a vector. Numbers below FIRST_USER_VARIABLE are
// read through g_systemVariableHooks, whose starting entries are the interpreter's functions at
// the end, which take their values from the current task, its call frame and the object trees. A
// record's shape has to be in place before a Dim routine is called, because the count is worked
// out from it.
VariableTable g_variableTable;

// The entries are positional and follow the member order of SystemVariableHooks. They are constant
// addresses, so the table is usable before any start-up code runs.
SystemVariableHooks g_systemVariableHooks = {
    ReadInterpreterIntVariable, ReadInterpreterFloatVariable, ReadInterpreterStringVariable,
    AssignInterpreterIntVariable, AssignInterpreterStringVariable,
};

// Text that fits is returned whole without looking at its characters. Otherwise whole characters
// are stepped over from the start, since a byte's role is known only from the ones before it. A
// one-byte character followed by two double-byte ones, cut to 4 bytes, gives 3: the steps reach 1,
// then 3, and the next would reach 5.
size_t BoundedTextLength(const char* text, size_t length, size_t max) {
    if (length <= max) return length;
    size_t i = 0;
    while (i < max) {
        size_t step = IsSjisLeadByte(uint8_t(text[i])) ? 2 : 1;
        if (i + step > max) break;
        i += step;
    }
    return i;
}

static int ReportNoMemory() {
    ReportScriptError(ERR_NO_MEMORY, 1);
    return -1;
}

// Multiplies the sizes already stored in the record and writes count only when the whole shape is
// accepted. No dimensions gives a count of 1, a plain single value. Sizes 10, 20 and 3 give 600.
int UpdateElementCount(int32_t number) {
    VariableRecord* rec = FindVariable(number);
    if (!rec) {
        ReportScriptError(ERR_EXPR_NO_VARIABLE, 1);
        return -1;
    }
    if (rec->dimCount < 0 || rec->dimCount > VAR_MAX_DIMENSIONS) {
        ReportScriptError(ERR_VAR_NO_ELEMENTS, 1);
        return -1;
    }
    // Checked at every step so that eight large sizes cannot overflow the product.
    int64_t count = 1;
    bool tooMany = false;
    for (int k = 0; k < rec->dimCount; k++) {
        if (rec->sizes[k] <= 0) {
            ReportScriptError(ERR_VAR_NO_ELEMENTS, 1);
            return -1;
        }
        count *= rec->sizes[k];
        // Once over the limit the product is pinned just above it, so the next multiplication by a
        // 32-bit size still fits in 64 bits. The loop goes on rather than returning, so that a
        // later size of zero or less is reported as having no elements instead of as too many.
        if (count > VAR_MAX_ELEMENTS) {
            tooMany = true;
            count = VAR_MAX_ELEMENTS + 1;
        }
    }
    if (tooMany) {
        ReportScriptErrorFmt(ERR_VAR_TOO_MANY, 1, int64_t(VAR_MAX_ELEMENTS));
        return -1;
    }
    rec->count = count;
    return 0;
}

// The shape is checked before the old elements are released, so a refused declaration
// leaves the variable as it was.
static VariableRecord* PrepareDim(int32_t number, uint8_t type) {
    VariableRecord* rec = FindVariable(number);
    if (!rec) {
        ReportScriptError(ERR_EXPR_NO_VARIABLE, 1);
        return nullptr;
    }
    const int64_t oldCount = rec->count;
    // Reads the dimCount and sizes the caller has already put in the record; no shape is passed
    // in.
    if (UpdateElementCount(number) < 0) {
        rec->count = oldCount;
        return nullptr;
    }
    rec->type = type;
    return rec;
}

// PrepareDim sets count and type first, then a vector of that many copies of initial replaces the
// old elements. Earlier values are not kept, unlike in ResizeVariable.
int DimIntVariable(int32_t number, int64_t initial) {
    VariableRecord* rec = PrepareDim(number, VAR_TYPE_INT);
    if (!rec) return -1;
    try {
        // The new vector is complete before the swap, so a failed allocation reaches the catch
        // with the old vector untouched. The temporary then frees the old storage.
        std::vector<int64_t>(size_t(rec->count), initial).swap(rec->ints);
    } catch (const std::bad_alloc&) {
        return ReportNoMemory();
    }
    // Swapping with an empty temporary gives the memory back, which clear() need not do. It also
    // leaves the other two vectors empty, and the read routines rely on that to return 0 for a
    // variable of another type.
    std::vector<double>().swap(rec->reals);
    std::vector<std::string>().swap(rec->strings);
    return 0;
}

int DimFloatVariable(int32_t number, double initial) {
    VariableRecord* rec = PrepareDim(number, VAR_TYPE_REAL);
    if (!rec) return -1;
    try {
        std::vector<double>(size_t(rec->count), initial).swap(rec->reals);
    } catch (const std::bad_alloc&) {
        return ReportNoMemory();
    }
    std::vector<int64_t>().swap(rec->ints);
    std::vector<std::string>().swap(rec->strings);
    return 0;
}

int DimStringVariable(int32_t number, const char* text, size_t length) {
    VariableRecord* rec = PrepareDim(number, VAR_TYPE_STRING);
    if (!rec) return -1;
    // A null text counts as empty whatever length says. The cut is made once here, before the
    // string is copied into every element.
    length = BoundedTextLength(text ? text : "", text ? length : 0, STRING_VALUE_MAX);
    try {
        std::vector<std::string>(size_t(rec->count), std::string(text ? text : "", length)).swap(rec->strings);
    } catch (const std::bad_alloc&) {
        return ReportNoMemory();
    }
    std::vector<int64_t>().swap(rec->ints);
    std::vector<double>().swap(rec->reals);
    return 0;
}

// Elements below both the old and the new count keep their values; added ones are zero or empty.
// Both limits are checked before the record is changed.
int ResizeVariable(int32_t number, int64_t newCount) {
    VariableRecord* rec = FindVariable(number);
    if (!rec) {
        ReportScriptError(ERR_EXPR_NO_VARIABLE, 1);
        return -1;
    }
    if (newCount > VAR_MAX_ELEMENTS) {
        ReportScriptErrorFmt(ERR_VAR_TOO_MANY, 1, int64_t(VAR_MAX_ELEMENTS));
        return -1;
    }
    if (newCount <= 0) {
        ReportScriptError(ERR_VAR_NO_ELEMENTS, 1);
        return -1;
    }
    try {
        switch (rec->type) {
        case VAR_TYPE_INT: rec->ints.resize(size_t(newCount), 0); break;
        case VAR_TYPE_REAL: rec->reals.resize(size_t(newCount), 0.0); break;
        case VAR_TYPE_STRING: rec->strings.resize(size_t(newCount)); break;
        // A record without a type has no elements to resize, but its shape below is still updated.
        default: break;
        }
    } catch (const std::bad_alloc&) {
        return ReportNoMemory();
    }
    // Written only after the vector has been resized, so running out of memory leaves the shape
    // alone.
    rec->sizes[0] = int32_t(newCount);
    // With no dimensions UpdateElementCount would ignore sizes[0]: a resize to 5 would end with a
    // count of 1.
    if (rec->dimCount < 1) rec->dimCount = 1;
    return UpdateElementCount(number);
}

// ---- Element routines --------------------------------------------------------------------

static VariableRecord* ElementRecord(int32_t number, int32_t index) {
    VariableRecord* rec = FindVariable(number);
    // Refuses silently, leaving the caller to choose its failure value. The callers also compare
    // the index with the vector they use, because count alone does not tell which vector holds the
    // elements.
    if (!rec || index < 0 || index >= rec->count) return nullptr;
    return rec;
}

// The variable's type decides the stored form, so an integer put into a real variable is
// converted. A result of -1 means there is no such element; a variable of another kind is
// reported, left unchanged and gives 0.
int StoreIntElement(int32_t number, int32_t index, int64_t value) {
    VariableRecord* rec = ElementRecord(number, index);
    if (!rec) return -1;
    if (rec->type == VAR_TYPE_INT && size_t(index) < rec->ints.size()) rec->ints[size_t(index)] = value;
    else if (rec->type == VAR_TYPE_REAL && size_t(index) < rec->reals.size()) rec->reals[size_t(index)] = double(value);
    else ReportScriptError(ERR_VAR_WRONG_KIND, 1);
    return 0;
}

int StoreFloatElement(int32_t number, int32_t index, double value) {
    VariableRecord* rec = ElementRecord(number, index);
    if (!rec) return -1;
    // A plain cast of a double outside the 64-bit range is undefined behaviour, so the conversion
    // goes through TruncToInt64.
    if (rec->type == VAR_TYPE_INT && size_t(index) < rec->ints.size()) rec->ints[size_t(index)] = TruncToInt64(value);
    else if (rec->type == VAR_TYPE_REAL && size_t(index) < rec->reals.size()) rec->reals[size_t(index)] = value;
    else ReportScriptError(ERR_VAR_WRONG_KIND, 1);
    return 0;
}

// The quiet form: a missing element is skipped without a report and the result is 0 either way.
// SetStringElement does the type check and returns -1 before it comes here.
int StoreStringBytes(int32_t number, int32_t index, const char* bytes, size_t n) {
    VariableRecord* rec = ElementRecord(number, index);
    if (!rec || size_t(index) >= rec->strings.size()) return 0;
    n = BoundedTextLength(bytes ? bytes : "", bytes ? n : 0, STRING_VALUE_MAX);
    rec->strings[size_t(index)].assign(bytes ? bytes : "", n);
    return 0;
}

int SetStringElement(int32_t number, int32_t index, const char* bytes, size_t n) {
    VariableRecord* rec = ElementRecord(number, index);
    if (!rec) return -1;
    if (rec->type != VAR_TYPE_STRING) {
        ReportScriptError(ERR_VAR_WRONG_KIND, 1);
        return -1;
    }
    return StoreStringBytes(number, index, bytes, n);
}

// The length comes from strlen, so text ends at its first zero byte. Callers with zero bytes
// inside their text need SetStringElement.
int StoreStringElement(int32_t number, int32_t index, const char* text) {
    return SetStringElement(number, index, text, text ? std::strlen(text) : 0);
}

int64_t ReadIntElement(int32_t number, int32_t index) {
    VariableRecord* rec = ElementRecord(number, index);
    if (!rec) return 0;
    // System values are computed on each read and not taken from the record, but the record must
    // still exist and its count must cover the index, or the hook is never asked.
    if (number < FIRST_USER_VARIABLE) return ReadIntSystemVariable(number, index);
    return size_t(index) < rec->ints.size() ? rec->ints[size_t(index)] : 0;
}

double ReadFloatElement(int32_t number, int32_t index) {
    VariableRecord* rec = ElementRecord(number, index);
    if (!rec) return 0.0;
    if (number < FIRST_USER_VARIABLE) return ReadFloatSystemVariable(number, index);
    return size_t(index) < rec->reals.size() ? rec->reals[size_t(index)] : 0.0;
}

const char* ReadStringElement(int32_t number, int32_t index) {
    VariableRecord* rec = ElementRecord(number, index);
    if (!rec || rec->type != VAR_TYPE_STRING || size_t(index) >= rec->strings.size()) return nullptr;
    if (number < FIRST_USER_VARIABLE) {
        std::string text;
        GetSystemStringVar(number, index, &text);
        // The computed text is kept in the record so that the returned pointer outlives the local
        // string. The next read of the same element overwrites it.
        rec->strings[size_t(index)] = text;
    }
    return rec->strings[size_t(index)].c_str();
}

// ---- Creation from the compiled definitions -------------------------------------------------

// Walks the definitions; selected(scope, group, script, type) picks the ones to create.
template <class Select>
static int WalkDefinitions(Select selected) {
    ByteReader r(g_project.variableDefinitions.data(), g_project.variableDefinitions.size());
    // The entry count is a 16-bit value after the first 8 bytes, and the entries follow it
    // directly.
    r.Seek(8);
    const uint16_t count = r.U16();
    std::string text;
    for (uint32_t i = 0; i < count && r.Ok(); i++) {
        const uint8_t scope = r.U8();
        const uint8_t group = r.U8();
        const uint16_t script = r.U16();
        const uint16_t number = r.U16();
        const uint8_t type = r.U8();
        const uint8_t dims = r.U8();
        int32_t sizes[VAR_MAX_DIMENSIONS] = {};
        // Every size is read even beyond VAR_MAX_DIMENSIONS, to keep the reader in step with the
        // entry; the extra ones are not stored. Such an entry is refused below only if it is
        // selected.
        for (int k = 0; k < dims; k++) {
            uint32_t s = r.U32();
            if (k < VAR_MAX_DIMENSIONS) sizes[k] = int32_t(s);
        }
        int64_t iv = 0;
        double dv = 0;
        std::span<const uint8_t> expr;
        // The initial value depends on the type: 64 bits for an integer or a real, or a 16-bit
        // length followed by that many bytes of expression for a string.
        if (type == VAR_TYPE_INT) iv = r.I64();
        else if (type == VAR_TYPE_REAL) dv = r.F64();
        else if (type == VAR_TYPE_STRING) expr = r.Bytes(r.U16());
        if (!r.Ok()) break;  // checked when the file was loaded; a short tail is never used
        // Entries vary in length, so one can be passed over only after all its fields have been
        // read.
        if (!selected(scope, group, script, type)) continue;
        VariableRecord* rec = FindVariable(number);
        if (!rec) {
            ReportErrorFmt(ERR_VAR_DEFINITION_RANGE, 1, int(number));
            return -1;
        }
        // Has to come before the narrowing to int8_t, where 200 dimensions would turn negative.
        if (dims > VAR_MAX_DIMENSIONS) {
            ReportErrorFmt(ERR_COMPILED_FILE_DAMAGED, 1, "qvbin\\qvv.qbn");
            return -1;
        }
        // The shape goes in before the Dim call, since PrepareDim counts the elements from the
        // record.
        rec->group = group;
        rec->dimCount = int8_t(dims);
        std::memcpy(rec->sizes, sizes, sizeof sizes);
        int result = 0;
        if (type == VAR_TYPE_INT) result = DimIntVariable(number, iv);
        else if (type == VAR_TYPE_REAL) result = DimFloatVariable(number, dv);
        else if (type == VAR_TYPE_STRING) {
            text.clear();
            // A string's initial value is an expression evaluated on each walk, so a reset works
            // it out afresh instead of restoring an earlier text.
            EvalExprString(&text, expr.data(), uint32_t(expr.size()));
            result = DimStringVariable(number, text.data(), text.size());
        } else {
            rec->type = VAR_TYPE_NONE;
        }
        if (result < 0) return -1;
    }
    return 0;
}

int InitScriptVariables(int32_t scriptNumber) {
    // With -1 the variables of scopes 1 and 3 are created; any other number creates the scope 2
    // variables belonging to that script.
    if (scriptNumber == -1)
        return WalkDefinitions([](uint8_t scope, uint8_t, uint16_t, uint8_t) { return scope == 1 || scope == 3; });
    return WalkDefinitions([scriptNumber](uint8_t scope, uint8_t, uint16_t script, uint8_t) {
        return scope == 2 && script == scriptNumber;
    });
}

// Recreates scope 1 variables with their initial values; a selector other than -1 does nothing and
// returns 0. Each mask has one bit per group, group 1 being the lowest: intGroups of 5 resets the
// integer variables of groups 1 and 3 and leaves 2 and 4.
int ResetVariables(int32_t selector, int intGroups, int realGroups, int stringGroups) {
    if (selector != -1) return 0;
    return WalkDefinitions([=](uint8_t scope, uint8_t group, uint16_t, uint8_t type) {
        if (scope != 1) return false;
        // A type or group outside the masks' range has no bit to test, so it is always reset. This
        // also keeps the shift below between 0 and 3.
        if (type < 1 || type > 3 || group < 1 || group > 4) return true;
        const int mask = type == 1 ? intGroups : type == 2 ? realGroups : stringGroups;
        return ((mask >> (group - 1)) & 1) != 0;
    });
}

// ---- The interpreter's system variables -------------------------------------------------------

static CallFrame* CurrentFrame() {
    // Null without a running task or with a call depth outside the frame array, and also when that
    // slot holds no frame, so the readers test the result before use.
    if (!g_script.curTask) return nullptr;
    int d = g_script.curTask->callDepth;
    if (d < 0 || d >= TASK_STACK_SIZE) return nullptr;
    return g_script.curTask->frames[d].get();
}

static int CountTasks() { return TreeRoot(TREE_TASKS) ? TreeRoot(TREE_TASKS)->childCount : 0; }

// For parameters and returned values e counts from 1, so e of 1 reads slot 0. Anything out of
// range gives 0 without a report.
int64_t ReadInterpreterIntVariable(int32_t number, int64_t e) {
    CallFrame* f = CurrentFrame();
    switch (number) {
    case SYSVAR_LOOP_COUNTER:
        if (!g_script.curTask || g_script.curTask->loopDepth <= 0 || g_script.curTask->loopDepth > TASK_STACK_SIZE) return 0;
        // loopDepth is the number of open loops, so the innermost one sits at loopDepth - 1.
        return g_script.curTask->loops[g_script.curTask->loopDepth - 1].counter;
    case SYSVAR_ALWAYS_999: return 999;
    case SYSVAR_CALL_INT:
        // Bounded twice: by the number of values given and by the size of the array. With two
        // parameters given, e of 3 reads 0.
        return f && e >= 1 && e <= f->params.count && e <= TASK_PARAM_COUNT ? f->params.ints[e - 1] : 0;
    case SYSVAR_CALL_GIVEN:
        if (!f) return 0;
        // Element 0 gives the number of parameters; the flags of the single parameters start at 1.
        if (e == 0) return f->params.count;
        return e >= 1 && e <= f->params.count && e <= TASK_PARAM_COUNT ? f->params.given[e - 1] : 0;
    case SYSVAR_RETURNED_INT:
        return f && e >= 1 && e <= f->returned.count && e <= TASK_PARAM_COUNT ? f->returned.ints[e - 1] : 0;
    case SYSVAR_RETURNED_GIVEN:
        if (!f) return 0;
        if (e == 0) return f->returned.count;
        return e >= 1 && e <= f->returned.count && e <= TASK_PARAM_COUNT ? f->returned.given[e - 1] : 0;
    case SYSVAR_TASK_INT: return g_script.curTask && e >= 1 && e <= TASK_PARAM_COUNT ? g_script.curTask->startInts[e - 1] : 0;
    case SYSVAR_TABLE_VERSION: return VARIABLE_TABLE_VERSION;
    case SYSVAR_SCRIPT_TICK: return g_script.scriptTick;
    case SYSVAR_VARIABLE_TABLE_VALUE: return g_project.variableTableValue;
    case SYSVAR_TASK_COUNT: return CountTasks();
    default: return 0;
    }
}

double ReadInterpreterFloatVariable(int32_t number, int64_t e) {
    CallFrame* f = CurrentFrame();
    switch (number) {
    case SYSVAR_PI: return 3.141592653589793;
    case SYSVAR_CALL_REAL:
        return f && e >= 1 && e <= f->params.count && e <= TASK_PARAM_COUNT ? f->params.reals[e - 1] : 0.0;
    case SYSVAR_RETURNED_REAL:
        return f && e >= 1 && e <= f->returned.count && e <= TASK_PARAM_COUNT ? f->returned.reals[e - 1] : 0.0;
    case SYSVAR_TASK_REAL: return g_script.curTask && e >= 1 && e <= TASK_PARAM_COUNT ? g_script.curTask->startReals[e - 1] : 0.0;
    default: return 0.0;
    }
}

void ReadInterpreterStringVariable(int32_t number, int64_t e, std::string* out) {
    // Cleared first, so each case that finds no value leaves an empty string and not the caller's
    // old text.
    out->clear();
    CallFrame* f = CurrentFrame();
    switch (number) {
    case SYSVAR_CALL_STRING:
        if (f && e >= 1 && e <= f->params.count && e <= TASK_PARAM_COUNT) *out = f->params.strings[e - 1];
        break;
    case SYSVAR_RETURNED_STRING:
        if (f && e >= 1 && e <= f->returned.count && e <= TASK_PARAM_COUNT) *out = f->returned.strings[e - 1];
        break;
    case SYSVAR_TASK_STRING:
        if (g_script.curTask && e >= 1 && e <= TASK_PARAM_COUNT) *out = g_script.curTask->startStrings[e - 1];
        break;
    case SYSVAR_TASK_NAME:
        if (g_script.curTaskNode && g_script.curTaskNode->name) *out = g_script.curTaskNode->name;
        break;
    case SYSVAR_BYTE_TEXT:
        // Only the low eight bits are kept, so 321 gives the byte 65. Element 0 gives empty text,
        // not a zero byte.
        if (e != 0) out->push_back(char(uint8_t(e)));
        break;
    case SYSVAR_LAYER_PATH: *out = TreeCurrentPath(TREE_LAYERS); break;
    case SYSVAR_SOUND_PATH: *out = TreeCurrentPath(TREE_SOUNDS); break;
    case SYSVAR_TASK_PATH: *out = TreeCurrentPath(TREE_TASKS); break;
    case SYSVAR_MENU_PATH: *out = TreeCurrentPath(TREE_MENUS); break;
    default: break;
    }
}

// Refuses each number it is given, as none of the interpreter's integer values can be set by a
// script.
int AssignInterpreterIntVariable(int32_t, int64_t, int64_t) {
    ReportScriptError(ERR_VAR_NOT_ASSIGNABLE, 1);
    return -1;
}

int AssignInterpreterStringVariable(int32_t number, int64_t, const char* text, size_t length) {
    // Only the current paths of the layer and menu trees can be assigned; the sound and task paths
    // can be read but are refused here.
    const int tree = number == SYSVAR_LAYER_PATH  ? TREE_LAYERS
                     : number == SYSVAR_MENU_PATH ? TREE_MENUS
                                                  : -1;
    if (tree < 0) {
        ReportScriptError(ERR_VAR_NOT_ASSIGNABLE, 1);
        return -1;
    }
    // The text comes with a length and need not end in a zero, while SetTreeCurrentPath is given a
    // C string.
    std::string copy(text ? text : "", text ? length : 0);
    SetTreeCurrentPath(tree, copy.c_str());
    return 0;
}
