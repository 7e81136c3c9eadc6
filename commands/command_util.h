// Small helpers the platform commands share: storing an answer into the variable element an
// argument named, and Shift-JIS-aware name preparation.
#pragma once

#include <cstdint>
#include <string>

#include "base/sjis.h"
#include "script/dispatch.h"
#include "script/variables.h"

// Stores a number the way StoreIntElement does (integer or real element; an element outside
// the variable is passed over; a text variable is error 101140). Nothing without the argument.
inline void StoreAnswerInt(const CommandCall& call, int id, int64_t value) {
    if (call.Present(id)) StoreIntElement(call.Variable(id), call.Element(id), value);
}

// The "nothing" answer by the target's type: 0, 0.0 or the empty text; a variable of any other
// type (not created) gets nothing.
inline void StoreEmptyAnswer(const CommandCall& call, int id) {
    if (!call.Present(id)) return;
    const VariableRecord* rec = FindVariable(call.Variable(id));
    if (!rec) return;
    if (rec->type == VAR_TYPE_INT) StoreIntElement(call.Variable(id), call.Element(id), 0);
    else if (rec->type == VAR_TYPE_REAL) StoreFloatElement(call.Variable(id), call.Element(id), 0.0);
    else if (rec->type == VAR_TYPE_STRING) StoreStringElement(call.Variable(id), call.Element(id), "");
}

// The type of the variable an argument names (VAR_TYPE_NONE when none).
inline int AnswerType(const CommandCall& call, int id) {
    const VariableRecord* rec = call.Present(id) ? FindVariable(call.Variable(id)) : nullptr;
    return rec ? rec->type : VAR_TYPE_NONE;
}

// Every single-byte '/' of text becomes '\\' (double-byte characters are stepped over), and
// with lower the text is lower-cased as file names are.
inline std::string GameFileName(const char* text, bool lower) {
    std::string name = text ? text : "";
    for (size_t i = 0; i < name.size();) {
        const size_t step = IsSjisLeadByte(uint8_t(name[i])) && i + 1 < name.size() ? 2 : 1;
        if (step == 1 && name[i] == '/') name[i] = '\\';
        i += step;
    }
    if (lower) {
        name.push_back('\0');
        LowerCaseName(name.data());
        name.pop_back();
    }
    return name;
}
