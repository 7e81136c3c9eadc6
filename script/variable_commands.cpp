// Variable operation and query commands. Every position and count a script gives is checked
// against the text or array it names; an error is reported and the command stops before
// anything is read or written out of place.
#include "script/variable_commands.h"

#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "base/assign_ops.h"
#include "script/dispatch.h"
#include "script/number_text.h"
#include "script/project_files.h"
#include "script/variable_commands_text.h"
#include "script/variables.h"

namespace {

// Argument ids of the operation command.
enum : int {
    OPS_SOURCE = 0, OPS_DEST = 1, OPS_REMOVE = 2, OPS_EXTRACT = 3, OPS_FIRST = 4, OPS_COUNT = 5,
    OPS_CONVERT = 6, OPS_UPPER = 7, OPS_MB_UPPER = 8, OPS_LOWER = 9, OPS_MB_LOWER = 10,
    OPS_FULL_WIDTH = 11, OPS_HALF_WIDTH = 12, OPS_RESIZE = 13, OPS_INSERT = 14, OPS_DELETE = 15,
    // The three group ids each open a run of four: 17 to 20, 21 to 24 and 25 to 28. GroupMask adds
    // 0 to 3 to the first id of a run, so a new id must stay out of these ranges.
    OPS_RESET = 16, OPS_RESET_INT = 17, OPS_RESET_REAL = 21, OPS_RESET_STRING = 25,
};
// Argument ids of the query command.
enum : int {
    QUERY_VARIABLE = 0, QUERY_RESULT = 1, QUERY_TYPE = 2, QUERY_CHAR_SIZE = 3, QUERY_DIMS = 4,
    // The dimension sizes take ids 5 to 12, reached as QUERY_DIM_SIZE + d for d from 0 to 7, which
    // is why the next id is 13.
    QUERY_DIM_SIZE = 5, QUERY_CHARS = 13, QUERY_SEARCH = 14, QUERY_INT = 15, QUERY_REAL = 16,
    QUERY_TEXT = 17, QUERY_START = 18,
};

// A null rec means that the argument was not given or that its variable has no record; type()
// turns both cases into VAR_TYPE_NONE. The pointer is looked up once and not refreshed, so a
// reference taken before a resize must not be used after it.
struct ElementRef {
    int32_t var = -1;
    int32_t element = 0;
    VariableRecord* rec = nullptr;
    int type() const { return rec ? rec->type : VAR_TYPE_NONE; }
};

ElementRef ArgElementRef(const CommandCall& call, int id) {
    ElementRef r;
    if (!call.Present(id)) return r;
    r.var = call.Variable(id);
    r.element = call.Element(id);
    r.rec = FindVariable(r.var);
    return r;
}

// The result is a copy, so it stays valid while the same element is being overwritten. A missing
// variable or a null string reads as empty text.
std::string ElementText(const ElementRef& r) {
    const char* t = r.rec ? ReadStringElement(r.var, r.element) : nullptr;
    return t ? t : "";
}

// Returns the failure value as well as reporting, so that a caller can report and stop in one
// return statement.
int Fail(int32_t code) {
    ReportScriptError(code, 1);
    return -1;
}

// Step 2: between a number and a text.
int Convert(const ElementRef& src, const ElementRef& dst) {
    const int s = src.type(), d = dst.type();
    if ((s <= 2 && d <= 2) || s == d) return Fail(ERR_VAROPS_NUMERIC_PAIR);
    switch (s) {
    case VAR_TYPE_INT:
        StoreStringElement(dst.var, dst.element, FormatInt64(ReadIntElement(src.var, src.element)).c_str());
        return 0;
    case VAR_TYPE_REAL:
        StoreStringElement(dst.var, dst.element, FormatRealFixed(ReadFloatElement(src.var, src.element)).c_str());
        return 0;
    case VAR_TYPE_STRING: {
        // A text source gets through the pair check above even without a destination, because the
        // two types differ.
        if (!dst.rec) return Fail(ERR_VAR_WRONG_KIND);  // no destination to receive the number
        NumberText n;
        switch (ParseNumberText(ElementText(src).c_str(), &n)) {
        case NUMBER_TEXT_BAD_HEX: return -1;
        case NUMBER_TEXT_NOT_NUMBER: return Fail(ERR_NOT_NUMBER);
        // The store is chosen by what the text holds, not by the type of the destination.
        case NUMBER_TEXT_REAL: StoreFloatElement(dst.var, dst.element, n.realValue); return 0;
        default: StoreIntElement(dst.var, dst.element, n.intValue); return 0;
        }
    }
    default: return 0;
    }
}

// An absent destination is accepted because the result then goes back to the source. One that is
// given but has no record has type VAR_TYPE_NONE and is refused.
bool TextOperands(const CommandCall& call, const ElementRef& src, const ElementRef& dst) {
    return src.type() == VAR_TYPE_STRING && (!call.Present(OPS_DEST) || dst.type() == VAR_TYPE_STRING);
}

// Stores a text result into the destination when one is given, else back into the source.
void StoreTextResult(const CommandCall& call, const ElementRef& src, const ElementRef& dst, const std::string& text) {
    // Callers run TextOperands first, so whichever side is chosen here is known to be a string
    // variable.
    const ElementRef& to = call.Present(OPS_DEST) ? dst : src;
    SetStringElement(to.var, to.element, text.data(), text.size());
}

// Steps 3 and 4: extract or remove a run of characters.
int CutText(const CommandCall& call, const ElementRef& src, const ElementRef& dst, bool extract) {
    if (!TextOperands(call, src, dst)) return Fail(ERR_VAROPS_NOT_STRING);
    const std::string text = ElementText(src);
    // Positions start at 1 and are counted in characters, while start and end are byte offsets.
    // For "ABCDE" with first 2 and count 3 they become 1 and 4: extracting gives "BCD", removing
    // leaves "AE". With the default count of 0, extracting gives empty text and removing changes
    // nothing.
    const int64_t first = call.Present(OPS_FIRST) ? call.Int(OPS_FIRST) : 1;
    const int64_t count = call.Present(OPS_COUNT) ? call.Int(OPS_COUNT) : 0;
    size_t start = 0, end = 0;
    // Both range failures leave before the store, so a bad position or count changes neither
    // variable.
    switch (FindSjisSpan(text, first, count, &start, &end)) {
    case TEXT_SPAN_FIRST_PAST_END: return Fail(extract ? ERR_VAROPS_EXTRACT_FIRST : ERR_VAROPS_REMOVE_FIRST);
    case TEXT_SPAN_COUNT_PAST_END: return Fail(extract ? ERR_VAROPS_EXTRACT_COUNT : ERR_VAROPS_REMOVE_COUNT);
    default: break;
    }
    StoreTextResult(call, src, dst, extract ? text.substr(start, end - start) : text.substr(0, start) + text.substr(end));
    return 0;
}

// Step 5: the case and width changes, each from the unchanged source text.
int ChangeText(const CommandCall& call, const ElementRef& src, const ElementRef& dst) {
    // Every requested change rereads the source and stores its own result. With a separate
    // destination the last one in this order wins: full width plus upper case on "ab" ends as a
    // plain "AB". Without a destination each result lands in the source, so the next change builds
    // on it.
    static const int ORDER[] = {OPS_FULL_WIDTH, OPS_HALF_WIDTH, OPS_UPPER, OPS_MB_UPPER, OPS_LOWER, OPS_MB_LOWER};
    for (int id : ORDER) {
        if (!call.Present(id)) continue;
        if (!TextOperands(call, src, dst)) return Fail(ERR_VAROPS_NOT_STRING);
        std::string text = ElementText(src);
        switch (id) {
        case OPS_FULL_WIDTH: text = ToFullWidth(text); break;
        case OPS_HALF_WIDTH: text = ToHalfWidth(text); break;
        case OPS_UPPER: UpperCaseAscii(&text); break;
        case OPS_MB_UPPER: UpperCaseMultibyte(&text); break;
        case OPS_LOWER: LowerCaseName(text.data()); break;
        default: LowerCaseMultibyte(&text); break;
        }
        StoreTextResult(call, src, dst, text);
    }
    return 0;
}

// Shows the message for a missing variable too. After a true result the callers can use rec and
// sizes[0] without another null check.
bool OneDimensional(const ElementRef& r, const char* utf8Message) {
    if (r.rec && r.rec->dimCount == 1) return true;
    ShowMessageF("", SjisText(utf8Message));
    return false;
}

// Copies element from into element to of a one-dimensional variable through the typed stores.
void CopyElement(const ElementRef& v, int64_t from, int64_t to) {
    // The indices are narrowed to 32 bits without a range check, so callers must pass positions
    // inside the array.
    const int32_t f = int32_t(from), t = int32_t(to);
    switch (v.type()) {
    case VAR_TYPE_INT: StoreIntElement(v.var, t, ReadIntElement(v.var, f)); break;
    case VAR_TYPE_REAL: StoreFloatElement(v.var, t, ReadFloatElement(v.var, f)); break;
    case VAR_TYPE_STRING: {
        const char* s = ReadStringElement(v.var, f);
        // The text is copied out before the store, so nothing depends on s once the variable is
        // being written.
        const std::string copy = s ? s : "";
        StoreStringElement(v.var, t, copy.c_str());
        break;
    }
    default: break;
    }
}

void ClearElement(const ElementRef& v, int64_t index) {
    // An index outside the array is ignored, which DeleteElement relies on for positions past the
    // end. rec must not be null here.
    if (index < 0 || index >= v.rec->count) return;
    const int32_t i = int32_t(index);
    switch (v.type()) {
    case VAR_TYPE_INT: StoreIntElement(v.var, i, 0); break;
    case VAR_TYPE_REAL: StoreFloatElement(v.var, i, 0.0); break;
    case VAR_TYPE_STRING: StoreStringElement(v.var, i, ""); break;
    default: break;
    }
}

int ResizeArray(const CommandCall& call, const ElementRef& src) {
    if (!OneDimensional(src, "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。")) return -1;
    const int64_t old = src.rec->sizes[0];
    // The new size is the operator applied to the current size, so the lower limit has to be
    // tested on the result and not on the argument.
    const int64_t size = ApplyAssignOp(call.Operator(OPS_RESIZE), old, call.Int(OPS_RESIZE));
    if (size < 1) {
        ShowMessageF("", SjisText("変更後の配列サイズが不正です。"));
        return -1;
    }
    if (size == old) return 0;
    return ResizeVariable(src.var, size) == 0 ? 0 : -1;
}

int InsertElement(const CommandCall& call, const ElementRef& src) {
    if (!OneDimensional(src, "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。")) return -1;
    const int64_t n = src.rec->sizes[0];
    const int64_t i = call.Int(OPS_INSERT);
    if (i < 0) return Fail(ERR_SUBSCRIPT_RANGE);
    // From the last position on there is nothing to shift: with 5 elements, an index of 4 or more
    // just clears element 4.
    if (i >= n - 1) {
        ClearElement(src, n - 1);
        return 0;
    }
    // Runs from the top down so that each element is read before it is overwritten. With 5
    // elements and i = 1 the copies are 3 to 4, 2 to 3 and 1 to 2, then element 1 is cleared. The
    // array keeps its size, so the old last value is lost.
    for (int64_t k = n - 1; k >= i + 1; k--) CopyElement(src, k - 1, k);
    ClearElement(src, i);
    return 0;
}

int DeleteElement(const CommandCall& call, const ElementRef& src) {
    if (!OneDimensional(src, "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。")) return -1;
    const int64_t n = src.rec->sizes[0];
    const int64_t i = call.Int(OPS_DELETE);
    if (i < 0) return Fail(ERR_SUBSCRIPT_RANGE);
    // Deleting the last element only clears it; an index past the end changes nothing and still
    // succeeds.
    if (i >= n - 1) {
        ClearElement(src, i);
        return 0;
    }
    // Runs upward, the reverse of the insert, for the same reason. With 5 elements and i = 1 the
    // copies are 2 to 1, 3 to 2 and 4 to 3, and then the vacated element 4 is cleared.
    for (int64_t k = i; k <= n - 2; k++) CopyElement(src, k + 1, k);
    ClearElement(src, n - 1);
    return 0;
}

// Bit g is set when argument firstId + g is given, so the first and third of a group make 1 + 4 =
// 5.
int GroupMask(const CommandCall& call, int firstId) {
    int mask = 0;
    for (int g = 0; g < 4; g++)
        if (call.Present(firstId + g)) mask |= 1 << g;
    return mask;
}

int64_t SearchArray(const CommandCall& call, const ElementRef& v) {
    if (v.type() < VAR_TYPE_INT || v.type() > VAR_TYPE_STRING) return 0;
    // Only the first dimension's length is scanned, even in an array of more dimensions, and the
    // element count caps it.
    int64_t n = v.rec->sizes[0];
    if (n > v.rec->count) n = v.rec->count;
    const int64_t start = call.Present(QUERY_START) ? call.Int(QUERY_START) : 0;
    // A start at or past the end skips the loop and gives -1, the same answer as no match. The
    // caller has already refused a negative start.
    for (int64_t i = start; i < n; i++) {
        const int32_t e = int32_t(i);
        switch (v.type()) {
        case VAR_TYPE_INT:
            if (ReadIntElement(v.var, e) == call.Int(QUERY_INT)) return i;
            break;
        case VAR_TYPE_REAL:
            if (ReadFloatElement(v.var, e) == double(call.Int(QUERY_REAL))) return i;
            break;
        default: {
            const char* s = ReadStringElement(v.var, e);
            if (s && std::strcmp(s, call.Text(QUERY_TEXT)) == 0) return i;
            break;
        }
        }
    }
    return -1;
}

// Gives an empty string for a code or id outside the loaded lists. The pointer refers to text held
// by g_project, so it must not outlive that entry.
const char* LoadedArgName(int code, int id) {
    if (code < 0 || size_t(code) >= g_project.commandList.size()) return "";
    const auto& names = g_project.commandList[size_t(code)].argNames;
    return id >= 0 && size_t(id) < names.size() ? names[size_t(id)].c_str() : "";
}

}  // namespace

// Conversion, extraction and removal each end the command, tested in that order, so anything else
// requested with them is ignored. The later steps can be combined in one call; when one fails the
// rest are skipped, but what earlier steps stored remains.
int32_t CmdVariableOps(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_VARIABLE_OPS) != 0) return -1;
    const ElementRef src = ArgElementRef(call, OPS_SOURCE);
    const ElementRef dst = ArgElementRef(call, OPS_DEST);
    if (call.Present(OPS_CONVERT)) return Convert(src, dst);
    if (call.Present(OPS_EXTRACT)) return CutText(call, src, dst, true);
    if (call.Present(OPS_REMOVE)) return CutText(call, src, dst, false);
    if (ChangeText(call, src, dst) != 0) return -1;
    if (call.Present(OPS_RESIZE) && ResizeArray(call, src) != 0) return -1;
    // The shape may have changed: look the record up again.
    const ElementRef array = ArgElementRef(call, OPS_SOURCE);
    if (call.Present(OPS_INSERT) && InsertElement(call, array) != 0) return -1;
    if (call.Present(OPS_DELETE) && DeleteElement(call, array) != 0) return -1;
    if (call.Present(OPS_RESET) &&
        ResetVariables(-1, GroupMask(call, OPS_RESET_INT), GroupMask(call, OPS_RESET_REAL), GroupMask(call, OPS_RESET_STRING)) != 0)
        return -1;
    return 0;
}

// Answers one question per call: the first one present in the order tested below, with the others
// ignored.
int32_t CmdVariableQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_VARIABLE_QUERY) != 0) return -1;
    const ElementRef v = ArgElementRef(call, QUERY_VARIABLE);
    const int32_t resultVar = call.Variable(QUERY_RESULT), resultElement = call.Element(QUERY_RESULT);
    auto store = [&](int64_t value) {
        // Without a result argument the value is dropped and the command still succeeds.
        if (call.Present(QUERY_RESULT)) StoreIntElement(resultVar, resultElement, value);
        return 0;
    };
    if (call.Present(QUERY_TYPE)) return store(v.type());
    if (call.Present(QUERY_CHAR_SIZE)) {
        // A variable that is not a string is treated as empty text, so both cases end in the same
        // error.
        const std::string text = v.type() == VAR_TYPE_STRING ? ElementText(v) : std::string();
        if (text.empty()) {
            ReportScriptErrorFmt(ERR_VAROPS_EMPTY_TEXT, 1, CommandName(CMD_VARIABLE_QUERY),
                                 LoadedArgName(CMD_VARIABLE_QUERY, QUERY_CHAR_SIZE));
            return -1;
        }
        // Only the first character is judged, by its first byte.
        return store(IsSjisLeadByte(uint8_t(text[0])) ? 2 : 1);
    }
    if (call.Present(QUERY_DIMS)) return store(v.rec ? v.rec->dimCount : 0);
    for (int d = 0; d < 8; d++)
        if (call.Present(QUERY_DIM_SIZE + d)) return store(v.rec && d < v.rec->dimCount ? v.rec->sizes[d] : 0);
    if (call.Present(QUERY_CHARS)) {
        if (v.type() != VAR_TYPE_STRING) return Fail(ERR_VAROPS_NOT_STRING);
        return store(CountSjisChars(ElementText(v)));
    }
    if (call.Present(QUERY_SEARCH)) {
        if (call.Present(QUERY_START) && call.Int(QUERY_START) < 0) return Fail(ERR_SUBSCRIPT_RANGE);
        // A failed search is not a command error: -1 is stored as the result and the command
        // returns 0.
        return store(SearchArray(call, v));
    }
    return 0;
}

void RegisterVariableCommands() {
    // Each code must be the one its handler passes to EvaluateCommandArgs.
    RegisterCommandHandler(CMD_VARIABLE_OPS, CmdVariableOps);
    RegisterCommandHandler(CMD_VARIABLE_QUERY, CmdVariableQuery);
}
