// Task commands: start (at a label, from a saved task-state text), end, query, the script-list
// query and WAIT, with the printable task-state text that saves a running script.
#include <cstring>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "platform/clock.h"
#include "script/dispatch.h"
#include "script/expression.h"
#include "script/project_files.h"
#include "script/task_state.h"
#include "script/variables.h"

// The task handlers take a task by path, or the running one from g_script, and read or change its
// ScriptTask payload. A result of 0 lets the script run on, while -1 ends the task's turn, so it
// serves for failures, for waits and for a task that ended itself. CmdTaskQuery saves a task's
// position and stacks through BuildTaskStateText, and CmdTaskStart restores them through
// ParseTaskStateText, so both must keep the same field order and widths. Restoring sets only the
// script's number; CmdTaskStart binds the matching body afterwards.
int JumpToLabel(int32_t index);

// ---- Task-state text ---------------------------------------------------------------------

static void PutLetters(std::string* out, uint32_t v, int letters) {
    // Writes four bits per letter, highest first, with 'a' for 0 up to 'p' for 15: 47 in two
    // letters is 0x2F and gives "cp". Bits above the width are dropped.
    for (int i = letters - 1; i >= 0; i--) out->push_back(char('a' + ((v >> (4 * i)) & 15)));
}

// Returns the text's length, or -1 for a null argument. With empty stacks the text takes 38 bytes
// plus the script name; an open IF adds 18, a call level 20 and a loop 34. Parameters, returned
// values and pending waits are not written.
int BuildTaskStateText(std::string* out, const ScriptTask* task) {
    if (!out || !task) return -1;
    out->clear();
    for (int i = 1; i <= 8; i++) out->push_back(char(i));
    // Each depth is held to 0..63, because the reader refuses 64 and above.
    const int ifDepth = task->ifDepth < 0 ? 0 : task->ifDepth > TASK_STACK_SIZE - 1 ? TASK_STACK_SIZE - 1 : task->ifDepth;
    PutLetters(out, uint32_t(ifDepth), 2);
    for (int k = 0; k < ifDepth; k++) {
        PutLetters(out, uint32_t(task->ifs[k].loopDepth), 2);
        PutLetters(out, uint32_t(task->ifs[k].ifPos), 8);
        PutLetters(out, uint32_t(task->ifs[k].endPos), 8);
    }
    const int callDepth = task->callDepth < 0 ? 0 : task->callDepth > TASK_STACK_SIZE - 1 ? TASK_STACK_SIZE - 1 : task->callDepth;
    PutLetters(out, uint32_t(callDepth), 2);
    for (int k = 0; k < callDepth; k++) {
        // A level without a frame is written as zeros, which keeps the later fields at the
        // positions the reader expects.
        const CallFrame* f = task->frames[k].get();
        PutLetters(out, f ? uint32_t(f->ifDepth) : 0, 2);
        PutLetters(out, f ? uint32_t(f->loopDepth) : 0, 2);
        PutLetters(out, f ? uint32_t(f->returnPos) : 0, 8);
        PutLetters(out, f ? uint32_t(f->scriptFile) : 0, 8);
    }
    const int loopDepth = task->loopDepth < 0 ? 0 : task->loopDepth > TASK_STACK_SIZE - 1 ? TASK_STACK_SIZE - 1 : task->loopDepth;
    PutLetters(out, uint32_t(loopDepth), 2);
    for (int k = 0; k < loopDepth; k++) {
        const LoopRecord& r = task->loops[k];
        PutLetters(out, uint32_t(r.ifDepth), 2);
        PutLetters(out, uint32_t(r.start), 8);
        PutLetters(out, uint32_t(r.end), 8);
        // Only the low 32 bits of counter and limit are kept. The reader widens them with their
        // sign, so -2 goes out as "pppppppo" and comes back as -2.
        PutLetters(out, uint32_t(uint64_t(r.counter)), 8);
        PutLetters(out, uint32_t(uint64_t(r.limit)), 8);
    }
    PutLetters(out, task->messageEndWords[1], 8);
    PutLetters(out, uint32_t(task->pc), 8);
    const std::string name = task->scriptFile < g_project.scriptFileNames.size() ? g_project.scriptFileNames[task->scriptFile] : "";
    PutLetters(out, uint32_t(name.size()), 8);
    out->append(name);
    return int(out->size());
}

namespace {

// Undoes PutLetters. A character outside 'a'..'p' or the end of the text clears ok and leaves pos
// there, so later reads fail too and the parser can test ok once after several reads.
struct LetterReader {
    const char* text;
    size_t length;
    size_t pos = 0;
    bool ok = true;
    uint32_t Read(int letters) {
        uint32_t v = 0;
        for (int i = 0; i < letters; i++) {
            if (pos >= length || text[pos] < 'a' || text[pos] > 'p') {
                ok = false;
                return 0;
            }
            v = (v << 4) | uint32_t(text[pos++] - 'a');
        }
        return v;
    }
};

}  // namespace

// Returns the number of bytes used, 0 when the text is refused or a frame cannot be allocated, and
// -1 for a null argument, so a caller can treat anything up to 0 as failure.
int ParseTaskStateText(const char* text, size_t length, ScriptTask* task) {
    if (!text || !task) return -1;
    static const char MAGIC[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (length < 8 || std::memcmp(text, MAGIC, 8) != 0) {
        ReportError(ERR_STORED_DATA_DAMAGED, 1);
        return 0;
    }
    // Everything is read into a copy first, so a refused text leaves the task untouched.
    LetterReader r{text, length, 8};
    IfRecord ifs[TASK_STACK_SIZE];
    LoopRecord loops[TASK_STACK_SIZE];
    struct FrameState {
        int32_t ifDepth, loopDepth, returnPos;
        uint32_t scriptFile;
    } frames[TASK_STACK_SIZE];
    const uint32_t ifDepth = r.Read(2);
    // Two letters can say up to 255 but the arrays hold 64 records, so a larger depth must stop
    // here, before the loop writes past their end.
    if (ifDepth >= TASK_STACK_SIZE) r.ok = false;
    for (uint32_t k = 0; r.ok && k < ifDepth; k++) {
        ifs[k].loopDepth = int32_t(r.Read(2));
        ifs[k].ifPos = int32_t(r.Read(8));
        ifs[k].endPos = int32_t(r.Read(8));
    }
    const uint32_t callDepth = r.ok ? r.Read(2) : 0;
    if (callDepth >= TASK_STACK_SIZE) r.ok = false;
    for (uint32_t k = 0; r.ok && k < callDepth; k++) {
        frames[k].ifDepth = int32_t(r.Read(2));
        frames[k].loopDepth = int32_t(r.Read(2));
        frames[k].returnPos = int32_t(r.Read(8));
        frames[k].scriptFile = r.Read(8);
        if (frames[k].scriptFile >= uint32_t(g_project.scriptFileCount)) r.ok = false;
    }
    const uint32_t loopDepth = r.ok ? r.Read(2) : 0;
    if (loopDepth >= TASK_STACK_SIZE) r.ok = false;
    for (uint32_t k = 0; r.ok && k < loopDepth; k++) {
        loops[k].ifDepth = int32_t(r.Read(2));
        loops[k].start = int32_t(r.Read(8));
        loops[k].end = int32_t(r.Read(8));
        loops[k].counter = int32_t(r.Read(8));
        loops[k].limit = int32_t(r.Read(8));
    }
    const uint32_t messageWord = r.ok ? r.Read(8) : 0;
    const uint32_t pc = r.ok ? r.Read(8) : 0;
    const uint32_t nameLength = r.ok ? r.Read(8) : 0;
    // pos never passes length, so the subtraction cannot wrap, however large the stored name
    // length is.
    if (!r.ok || nameLength > length - r.pos) {
        ReportError(ERR_STORED_DATA_DAMAGED, 1);
        return 0;
    }
    // At most 262 bytes of the name are compared, but pos moves over all of it, so the returned
    // count covers the full name.
    std::string name(text + r.pos, nameLength > 262 ? 262 : nameLength);
    r.pos += nameLength;
    int32_t script = -1;
    for (int32_t i = 0; i < int32_t(g_project.scriptFileNames.size()); i++) {
        if (CompareNamesNoCase(g_project.scriptFileNames[size_t(i)].c_str(), name.c_str()) == 0) {
            script = i;
            break;
        }
    }
    if (script < 0) {
        ReportErrorFmt(ERR_STATE_SCRIPT, 1, CommandName(CMD_TASK_START), name.c_str());
        return 0;
    }
    // Allocation is the last step that can fail, so it comes before any depth, record or position
    // is written. The copy below can then use each frame without a null check.
    for (uint32_t k = 0; k < callDepth; k++) {
        if (!TaskFrame(task, int(k))) return 0;
    }
    task->ifDepth = int32_t(ifDepth);
    for (uint32_t k = 0; k < ifDepth; k++) task->ifs[k] = ifs[k];
    task->callDepth = int32_t(callDepth);
    for (uint32_t k = 0; k < callDepth; k++) {
        CallFrame* f = task->frames[k].get();
        f->ifDepth = frames[k].ifDepth;
        f->loopDepth = frames[k].loopDepth;
        f->returnPos = frames[k].returnPos;
        f->scriptFile = uint16_t(frames[k].scriptFile);
    }
    task->loopDepth = int32_t(loopDepth);
    for (uint32_t k = 0; k < loopDepth; k++) task->loops[k] = loops[k];
    task->messageEndWords[1] = messageWord;
    task->pc = int32_t(pc);
    task->scriptFile = uint16_t(script);
    return int(r.pos);
}

// ---- Commands ---------------------------------------------------------------------------------

// Normalises argument id 0 into path; the node (or null), or -1 in *result after a report.
static ObjectNode* NamedTask(const CommandCall& call, int code, char* path, int* result) {
    *result = 0;
    if (NormalizeObjectPath(path, call.Text(0), TreeCurrentPath(TREE_TASKS), 0) < 0) {
        *result = -1;
        return nullptr;
    }
    // A null node with *result still 0 means that no task has this path; callers must test *result
    // first to tell this from a bad path.
    return FindObjectByPath(TreeRoot(TREE_TASKS), path, 0);
}

// Applies an assignment operator to a task's order key. An unknown operator or a division by 0
// keeps the base. Subtraction, multiplication and division are held to at least 1, so 5 - 8 gives
// 1, while a plain assignment of -3 stays -3.
static int64_t ApplyKeyOp(int64_t base, int op, int64_t value) {
    int64_t r = base;
    switch (op) {
    case 0: r = value; break;
    // Unsigned arithmetic wraps on overflow, where signed overflow would be undefined.
    case 1: r = int64_t(uint64_t(base) + uint64_t(value)); break;
    case 2: r = int64_t(uint64_t(base) - uint64_t(value)); break;
    case 3: r = int64_t(uint64_t(base) * uint64_t(value)); break;
    // Dividing the lowest 64-bit value by -1 overflows, so -1 is handled as a wrapping negation.
    case 4: r = value == 0 ? base : value == -1 ? int64_t(0 - uint64_t(base)) : base / value; break;
    default: break;
    }
    if (op >= 2 && op <= 4 && r < 1) r = 1;
    return int64_t(int32_t(uint32_t(uint64_t(r))));
}

// Starts, changes or restores a task. The order matters: the label sets script and position first,
// the runnable flags then override the defaults of a new task, and a state text comes last and
// replaces the label's position. A task that does not exist is created only when a label is given.
int32_t CmdTaskStart(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_TASK_START)) return -1;
    char path[OBJECT_PATH_SIZE] = "";
    ObjectNode* node = nullptr;
    const bool named = call.Present(0) && call.Text(0)[0] != '\0';
    if (named) {
        const int r = NormalizeObjectPath(path, call.Text(0), TreeCurrentPath(TREE_TASKS), 0);
        if (r < 0) return -1;
        // NamedTask lets a result of 1 through, but here it is refused, since a group path cannot
        // name a task to start.
        if (r == 1) {
            ReportScriptErrorFmt(ERR_TASK_GROUP_PATH, 1, CommandName(CMD_TASK_START), path);
            return -1;
        }
        node = FindObjectByPath(TreeRoot(TREE_TASKS), path, 0);
    } else {
        node = g_script.curTaskNode;
        if (node && node->name) CopySjisBounded(path, sizeof path, node->name);
    }
    const int keySlot = call.args.map[3];
    int64_t key = 1;
    // Slot 0 means that no key was given. The operator works on the task's present key, or on 1
    // for a task still to be created, so adding 5 creates it with key 6.
    if (keySlot) {
        const int64_t base = node ? int64_t(int32_t(uint32_t(uint64_t(node->orderKey)))) : 1;
        key = ApplyKeyOp(base, call.args.operators[keySlot], call.args.values[keySlot]);
        if (node) ReorderObjectNode(node, key);
    }
    if (!node && !call.Present(34)) {
        ReportScriptErrorFmt(ERR_TASK_MISSING, 1, CommandName(CMD_TASK_START), path);
        return -1;
    }
    ScriptTask* task = node ? static_cast<ScriptTask*>(node->payload) : nullptr;
    if (call.Present(34)) {
        const std::string label = call.Text(34);
        const int32_t index = FindLabel(label.data(), label.size());
        if (index < 0) {
            ReportScriptErrorFmt(ERR_LABEL_MISSING, 1, label.c_str());
            return -1;
        }
        // Creation waits until the label is known to exist, so a misspelt label leaves no empty
        // task in the tree.
        if (!node) {
            node = CreateObjectNode(TreeRoot(TREE_TASKS), path, 0, key);
            if (!node) return -1;
            task = CreateTaskPayload(node);
            if (!task) {
                // This node has not run yet, so it is freed at once rather than through
                // EndTaskNode, which waits for the end of the pass.
                FreeObjectNode(node);
                return -1;
            }
        }
        if (!task) return -1;
        const LabelRecord& l = g_project.labels[size_t(index)];
        task->pc = l.instruction;
        if (BindTaskToScriptBody(task, l.scriptFile) != 0) return -1;
        // All start parameters are cleared first, so values from an earlier start cannot show
        // through where this call gives none.
        for (int i = 0; i < TASK_PARAM_COUNT; i++) {
            task->startInts[i] = 0;
            task->startReals[i] = 0;
            task->startStrings[i].clear();
        }
        // Arguments 4..13 fill startInts[0..9] and 14..23 fill startReals[0..9]; with i = 10 these
        // are arguments 13 and 23, both stored at index 9.
        for (int i = 1; i <= 10; i++) {
            if (call.Present(3 + i)) task->startInts[i - 1] = call.Int(3 + i);
            if (call.Present(13 + i)) task->startReals[i - 1] = double(call.Int(13 + i));
        }
    }
    if (!task) return -1;
    if (call.Present(1)) task->runnable[0] = uint8_t(call.Int(1));
    if (call.Present(2)) task->runnable[1] = uint8_t(call.Int(2));
    if (call.Present(35)) {
        const uint16_t before = task->scriptFile;
        const std::string state = call.Text(35);
        if (ParseTaskStateText(state.data(), state.size(), task) <= 0) return -1;
        // The body is bound again only when the state text names another script or the task has no
        // body yet.
        if (task->scriptFile != before || !task->body) {
            if (BindTaskToScriptBody(task, task->scriptFile) != 0) return -1;
        }
    }
    if (call.Present(37)) {
        // Set after the last failing return, so a refused start asks for no extra pass.
        g_script.rerunScripts = 1;
        if (keySlot && node) {
            key = ApplyKeyOp(int64_t(int32_t(uint32_t(uint64_t(node->orderKey)))), call.args.operators[keySlot],
                             call.args.values[keySlot]);
            ReorderObjectNode(node, key);
        }
    }
    return 0;
}

// Ending another task returns 0 and the script goes on. Ending the running one returns -1, so that
// none of its further instructions run.
int32_t CmdTaskEnd(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_TASK_END)) return -1;
    if (call.Present(0)) {
        char path[OBJECT_PATH_SIZE];
        int result;
        ObjectNode* node = NamedTask(call, CMD_TASK_END, path, &result);
        if (result < 0) return -1;
        ScriptTask* t = node ? static_cast<ScriptTask*>(node->payload) : nullptr;
        // Tested before the missing-task check, so the name SYSTEM gets the system-task error even
        // when no such node is found.
        if (std::strcmp(path, "SYSTEM") == 0 || (t && t->isSystem)) {
            ReportScriptErrorFmt(ERR_TASK_SYSTEM, 1, CommandName(CMD_TASK_END));
            return -1;
        }
        if (!node) {
            ReportScriptErrorFmt(ERR_TASK_MISSING, 1, CommandName(CMD_TASK_END), path);
            return -1;
        }
        const bool self = node == g_script.curTaskNode;
        EndTaskNode(node);
        return self ? -1 : 0;
    }
    if (!g_script.curTask || g_script.curTask->isSystem) {
        ReportScriptErrorFmt(ERR_TASK_SYSTEM, 1, CommandName(CMD_TASK_END));
        return -1;
    }
    EndTaskNode(g_script.curTaskNode);
    return -1;
}

static bool ResultIsString(const CommandCall& call) {
    VariableRecord* rec = FindVariable(call.Variable(1));
    return rec && rec->type == VAR_TYPE_STRING;
}

static void StoreResultNumber(const CommandCall& call, int64_t v) {
    VariableRecord* rec = FindVariable(call.Variable(1));
    if (!rec) return;
    StoreIntElement(call.Variable(1), call.Element(1), v);
}

// A text result is dropped silently when the variable is missing or not a string.
static void StoreResultText(const CommandCall& call, const std::string& s) {
    if (ResultIsString(call)) SetStringElement(call.Variable(1), call.Element(1), s.data(), s.size());
}

// Without a path the running task is queried. A named task that does not exist is no error: the
// result becomes 0, or empty text in a string variable, which is how a script tests for existence.
int32_t CmdTaskQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_TASK_QUERY)) return -1;
    ObjectNode* node = g_script.curTaskNode;
    ScriptTask* t = g_script.curTask;
    bool running = true;
    if (call.Present(0)) {
        char path[OBJECT_PATH_SIZE];
        int result;
        node = NamedTask(call, CMD_TASK_QUERY, path, &result);
        if (result < 0) return -1;
        t = node ? static_cast<ScriptTask*>(node->payload) : nullptr;
        running = node == g_script.curTaskNode;
        if (!t) {
            VariableRecord* rec = FindVariable(call.Variable(1));
            if (!rec) return 0;
            if (rec->type == VAR_TYPE_STRING) SetStringElement(call.Variable(1), call.Element(1), "", 0);
            else StoreIntElement(call.Variable(1), call.Element(1), 0);
            return 0;
        }
    }
    if (!t) return 0;
    const ScriptBody* b = t->body;
    auto lineAt = [b](int64_t pos) { return b && pos >= 0 && pos < b->count ? b->lines[size_t(pos)] : 0; };
    const int32_t e = running ? lineAt(g_script.curCommandPos) : lineAt(int64_t(t->pc) - 1);
    const CallFrame* root = t->callDepth > 0 ? t->frames[0].get() : nullptr;
    const int32_t f = root ? root->line : e;
    auto scriptName = [](uint32_t n) { return n < g_project.scriptFileNames.size() ? g_project.scriptFileNames[n] : std::string(); };

    // The first selector present in this order wins: with 3 and 8 both given, only 3 is answered.
    if (call.Present(2)) {
        if (ResultIsString(call)) ReportScriptError(ERR_VAR_WRONG_KIND, 1);
        else StoreResultNumber(call, 1);
    } else if (call.Present(3)) StoreResultNumber(call, t->runnable[0]);
    else if (call.Present(4)) StoreResultNumber(call, t->runnable[1]);
    else if (call.Present(5)) StoreResultNumber(call, node ? node->orderKey : 0);
    else if (call.Present(6)) StoreResultText(call, scriptName(t->scriptFile));
    else if (call.Present(9)) StoreResultText(call, scriptName(root ? root->scriptFile : t->scriptFile));
    else if (call.Present(8)) StoreResultNumber(call, e);
    else if (call.Present(11)) StoreResultNumber(call, f);
    else if (call.Present(12)) StoreResultNumber(call, t->messageEndWords[0]);
    else if (call.Present(13)) StoreResultNumber(call, t->messageEndWords[1]);
    else if (call.Present(16)) StoreResultNumber(call, t->ifDepth);
    else if (call.Present(17)) StoreResultNumber(call, t->callDepth);
    else if (call.Present(18)) StoreResultNumber(call, t->loopDepth);
    else if (call.Present(7)) StoreResultNumber(call, t->scriptFile);
    else {
        // Arguments 10 and 19 are tested separately, so both can act. When the running task saves
        // itself, its counter is already past this query, so a restored task goes on after it.
        if (call.Present(10)) StoreResultNumber(call, root ? root->scriptFile : t->scriptFile);
        if (call.Present(19) && ResultIsString(call)) {
            std::string text;
            BuildTaskStateText(&text, t);
            StoreResultText(call, text);
        }
    }
    return 0;
}

// An unknown result variable ends the query quietly. The number selectors report an error for a
// string variable, and the name selector reports one for any other type.
int32_t CmdScriptListQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_SCRIPT_LIST_QUERY)) return -1;
    const int32_t v = call.Variable(5), el = call.Element(5);
    VariableRecord* rec = FindVariable(v);
    if (!rec) return 0;
    // The index counts from 1: 1 is the first script, and 0 or a value past the list gives 0 or an
    // empty name.
    const int64_t k = call.Int(4);
    auto number = [&](int64_t x) {
        if (rec->type == VAR_TYPE_STRING) ReportScriptError(ERR_VAR_WRONG_KIND, 1);
        else StoreIntElement(v, el, x);
    };
    if (call.Present(1)) number(g_project.scriptFileCount);
    else if (call.Present(2)) number(k >= 1 && k <= int64_t(g_project.scriptFileValues.size()) ? g_project.scriptFileValues[size_t(k - 1)] : 0);
    else if (call.Present(0)) {
        const std::string name = k >= 1 && k <= int64_t(g_project.scriptFileNames.size()) ? g_project.scriptFileNames[size_t(k - 1)] : "";
        if (rec->type == VAR_TYPE_STRING) SetStringElement(v, el, name.data(), name.size());
        else ReportScriptError(ERR_VAR_WRONG_KIND, 1);
    } else if (call.Present(3)) number(g_scriptCallouts.emoteLoaded ? g_scriptCallouts.emoteLoaded() : 0);
    else number(0);
    return 0;
}


// A frame count takes precedence over a time, and with both 0 the script goes straight on.
// Returning -1 ends the turn; as the counter is already past WAIT, the task later resumes at the
// next instruction.
int32_t CmdWait(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_WAIT)) return -1;
    ScriptTask* t = g_script.curTask;
    const int32_t frames = int32_t(uint32_t(uint64_t(call.Int(0))));
    if (frames != 0) {
        // A negative count would never run down; it waits no frame.
        t->waitFrames = frames > 0 ? frames : 0;
        return -1;
    }
    const int64_t ms = call.Int(1);
    if (ms != 0) {
        // The sum wraps in 32 bits: at clock 4294967000 a wait of 500 gives 204. Since any value
        // can be a real end time, waitingForTime marks the wait as pending.
        t->waitUntil = PlatformTimeMs() + uint32_t(uint64_t(ms));
        t->waitingForTime = 1;
        return -1;
    }
    return 0;
}
