// Loaders of the compiled project in qvbin\: every file is read whole through the file sources
// and parsed through ByteReader; counts, sizes, offsets and numbers are checked against the
// file before anything is allocated or indexed, and a damaged file is refused with 901010.
#include "script/project_files.h"

#include <cstdio>
#include <cstring>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/sjis.h"
#include "base/error_report.h"
#include "files/file_location.h"
#include "script/dispatch.h"
#include "script/quick_instructions.h"
#include "script/expression.h"
#include "base/script_hash.h"
#include "script/script_key.h"
#include "script/variables.h"

// Fills g_project and the variable table from the compiled files and points the SYSTEM task at its
// start label. The parsers collect into local values and commit after their last check, so a
// refused file leaves the previous table standing. The order of loading matters: labels are
// checked against the script-file count, and script bodies look up their constant jump labels
// while they are parsed. Bodies are not loaded with the tables but one by one, when a task is
// first bound to them. Unloading drops scripts, variables and labels but keeps the command list
// and error texts.
const char* const SCRIPT_KEY_TEXT = SCRIPT_KEY_SOURCE_TEXT;

// Computed once at start-up from SCRIPT_KEY_TEXT; every body is unscrambled with it.
static uint8_t scriptKey[4];

// Owns the loaded tables. CommandName, CommandArgName and ErrnoText return pointers into its
// strings, so those pointers end when the command list is replaced or the project is reset.
LoadedProject g_project;

const char* CommandArgName(int code, int id) {
    if (code < 0 || size_t(code) >= g_project.commandList.size()) return "";
    const auto& names = g_project.commandList[size_t(code)].argNames;
    return id >= 0 && size_t(id) < names.size() ? names[size_t(id)].c_str() : "";
}

int64_t ProjectKeyCode(int64_t number) {
    // Numbers outside 0 to 255 give -1, which no table entry can produce because the entries are
    // unsigned bytes.
    return number >= 0 && number < 256 ? int64_t(g_project.scriptKeyCodes[number]) : -1;
}

const char* ErrnoText(int err) { return err >= 0 && err < ERRNO_TEXT_COUNT ? g_project.errnoTexts[err].c_str() : ""; }

// Has to run before the first ParseScriptBody, because Unscramble uses the key without checking
// that it was built.
void BuildScriptKey() { ComputeScriptKey(scriptKey); }

const char* CommandName(int code) {
    if (code < 0 || size_t(code) >= g_project.commandList.size()) return "";
    return g_project.commandList[size_t(code)].name.c_str();
}

// Returns 1 so that a parser can report and leave in one statement; ParseScriptBody negates it to
// get -1.
static int Damaged(const char* fileName) {
    ReportErrorFmt(ERR_COMPILED_FILE_DAMAGED, 1, fileName);
    return 1;
}

// Reads a NUL-terminated text; fails the reader when no terminator is left in the file.
static std::string ReadCString(ByteReader& r) {
    const size_t start = r.pos;
    while (r.Ok() && r.Remaining() > 0) {
        // The reader already stands behind the terminator, hence the minus 1: a text "ab" starting
        // at 10 leaves the position at 13, and 13 - 1 - 10 gives the length 2.
        if (r.U8() == 0) return std::string(reinterpret_cast<const char*>(r.data.data() + start), r.pos - 1 - start);
    }
    // The empty text returned here looks like a real empty text, so callers must test r.Ok()
    // before they use it.
    r.failed = true;
    return std::string();
}

static int ReadProjectFile(const char* name, std::vector<uint8_t>* out) {
    FileLocation loc;
    if (ReadFileByName(&loc, name, 1, 1) != 0) return -1;
    *out = std::move(loc.data);
    return 0;
}

// ---- Error texts --------------------------------------------------------------------------

bool ScriptReportLocation(std::string* fileName, int32_t* line) {
    if (!g_script.curTask || !g_script.curTask->body) return false;
    if (g_script.curTask->scriptFile >= g_project.scriptFileNames.size()) return false;
    *fileName = g_project.scriptFileNames[g_script.curTask->scriptFile];
    const auto& lines = g_script.curTask->body->lines;
    *line = g_script.curCommandPos >= 0 && size_t(g_script.curCommandPos) < lines.size() ? lines[size_t(g_script.curCommandPos)] : 0;
    return true;
}

int ParseErrorTexts(std::span<const uint8_t> file) {
    const char* fileName = "qvbin\\qve.qbn";
    ByteReader r(file);
    // The count stands at offset 8 and the entries begin at 16, after four bytes that are skipped.
    r.Seek(8);
    const int32_t n = r.I32();
    r.Skip(4);
    if (!r.Ok() || n < 0) return Damaged(fileName);
    std::vector<ErrorTextEntry> table;
    // The count is never used to reserve memory: the table grows per entry read, so an inflated
    // count ends at the end of the file. Entries past ERROR_TEXT_TABLE_MAX are left unread and do
    // not make the file damaged.
    for (int32_t i = 0; i < n && size_t(i) < ERROR_TEXT_TABLE_MAX; i++) {
        ErrorTextEntry e;
        e.code = r.I32();
        e.text = ReadCString(r);
        if (!r.Ok()) return Damaged(fileName);
        table.push_back(std::move(e));
    }
    SetErrorTextTable(std::move(table));
    return 0;
}

int LoadErrorTexts() {
    std::vector<uint8_t> file;
    if (ReadProjectFile("qvbin\\qve.qbn", &file)) return 1;
    return ParseErrorTexts(file);
}

// ---- Command list ---------------------------------------------------------------------------

int ParseCommandList(std::span<const uint8_t> file) {
    const char* fileName = "qvbin\\qvc.qbn";
    ByteReader r(file);
    r.Seek(8);
    const int32_t n = r.I32();
    r.Skip(4);
    // Command codes are bytes in a body; more than 256 entries cannot be meant.
    if (!r.Ok() || n < 0 || n > 256) return Damaged(fileName);
    std::vector<LoadedCommand> list(static_cast<size_t>(n));
    for (auto& cmd : list) {
        cmd.name = ReadCString(r);
        const uint8_t a = r.U8();
        // Checked before the inner loop, so the argument lists of a command cannot grow beyond the
        // id limit.
        if (a > COMMAND_ARG_ID_LIMIT) return Damaged(fileName);
        for (int j = 0; j < a; j++) {
            cmd.argNames.push_back(ReadCString(r));
            const uint8_t type = r.U8();
            const uint8_t check = r.U8();
            if (type > ARG_TYPE_RAW || check > 28) return Damaged(fileName);
            cmd.argTypes.push_back(type);
            cmd.argChecks.push_back(check);
        }
        if (!r.Ok()) return Damaged(fileName);
    }
    // Held locally until the key codes behind them have been read as well; a file cut off in this
    // last part then changes nothing in g_project.
    std::string errnoTexts[ERRNO_TEXT_COUNT];
    for (auto& t : errnoTexts) t = ReadCString(r);
    uint8_t keys[256];
    r.Copy(keys, sizeof keys);
    if (!r.Ok()) return Damaged(fileName);
    g_project.commandList = std::move(list);
    for (int i = 0; i < ERRNO_TEXT_COUNT; i++) g_project.errnoTexts[i] = std::move(errnoTexts[i]);
    std::memcpy(g_project.scriptKeyCodes, keys, sizeof keys);
    // Comes after the new command list is in place, and thus before any body of this project
    // copies its handlers.
    BindCommandHandlers();
    return 0;
}

int LoadCommandList() {
    std::vector<uint8_t> file;
    if (ReadProjectFile("qvbin\\qvc.qbn", &file)) return 1;
    return ParseCommandList(file);
}

// ---- Variable table ---------------------------------------------------------------------------

int ParseVariableTable(std::span<const uint8_t> file) {
    ByteReader r(file);
    r.Seek(4);
    const int32_t version = r.I32();
    const int32_t highest = r.I32();
    const int32_t value = r.I32();
    if (!r.Ok()) return Damaged("qvbin\\qvt.qbn");
    // A table of another version gets its own error and -1, while damage gives 1;
    // LoadScriptsAndVariables treats both as failure.
    if (version != VARIABLE_TABLE_VERSION) {
        ReportError(ERR_VARIABLE_TABLE_VERSION, 1);
        return -1;
    }
    // Variable numbers are 16-bit everywhere in compiled scripts.
    if (highest < 0 || highest > 65535) return Damaged("qvbin\\qvt.qbn");
    // Cleared first so that resize builds fresh records instead of keeping old ones with the same
    // numbers.
    g_variableTable.variables.clear();
    // The file gives the highest number, not a count: 0 makes one record and 65535 makes 65536.
    g_variableTable.variables.resize(size_t(highest) + 1);
    g_variableTable.variableCount = highest + 1;
    g_project.variableTableValue = value;
    return 0;
}

int LoadVariableTable() {
    std::vector<uint8_t> file;
    if (ReadProjectFile("qvbin\\qvt.qbn", &file)) return 1;
    return ParseVariableTable(file);
}

// ---- Script-file list ---------------------------------------------------------------------------

int ParseScriptFileList(std::span<const uint8_t> file) {
    const char* fileName = "qvbin\\qvt_list.qbn";
    ByteReader r(file);
    r.Seek(8);
    const int32_t c = r.I32();
    // Each entry takes at least 28 bytes, so a count the file cannot hold is refused before
    // anything is allocated from it.
    if (!r.Ok() || c < 0 || c > 65536 || uint64_t(c) * 28 > r.Remaining()) return Damaged(fileName);
    std::vector<std::string> names(static_cast<size_t>(c));
    std::vector<int32_t> values;
    for (int32_t i = 0; i < c; i++) {
        const int32_t s = r.I32();
        const int32_t m = r.I32();
        if (!r.Ok() || m < 0) return Damaged(fileName);
        auto bytes = r.Bytes(uint32_t(m));
        r.Skip(16);
        const int32_t value = r.I32();
        if (!r.Ok()) return Damaged(fileName);
        // The number s picks the slot for the name, so entries may come in any order. With a
        // repeated s the later name stays, and a number that no entry gives keeps an empty name.
        if (s < 0 || s >= c) {
            ReportError(ERR_SCRIPT_NUMBER_RANGE, 1);
            return 1;
        }
        names[size_t(s)].assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        values.push_back(value);
    }
    g_project.scriptFileCount = c;
    g_project.scriptFileNames = std::move(names);
    g_project.scriptFileValues = std::move(values);
    // Destroys the loaded bodies. Tasks hold plain pointers into them, so a task must be bound
    // again before it runs. The new slots stay null until LoadScriptBody fills them.
    g_project.scriptBodies.clear();
    g_project.scriptBodies.resize(size_t(c));  // AllocScriptBodyTable
    return 0;
}

int LoadScriptFileList() {
    std::vector<uint8_t> file;
    if (ReadProjectFile("qvbin\\qvt_list.qbn", &file)) return 1;
    return ParseScriptFileList(file);
}

// ---- Variable definitions -------------------------------------------------------------------------

int ParseVariableDefinitions(std::span<const uint8_t> file) {
    const char* fileName = "qvbin\\qvv.qbn";
    // The whole walk is checked here so that the creators can trust the layout.
    ByteReader r(file);
    r.Seek(8);
    const uint16_t d = r.U16();
    // One definition is 6 skipped bytes, type, dimension count, 4 bytes per dimension and then a
    // start value by type. Type 1 with two dimensions takes 6 + 1 + 1 + 8 + 8 = 24 bytes.
    for (uint32_t i = 0; i < d && r.Ok(); i++) {
        r.Skip(6);
        const uint8_t type = r.U8();
        const uint8_t dims = r.U8();
        if (dims > 8) return Damaged(fileName);
        r.Skip(uint64_t(dims) * 4);
        if (type == 1 || type == 2) r.Skip(8);
        else if (type == 3) r.Skip(r.U16());
    }
    if (!r.Ok()) return Damaged(fileName);
    // Keeps the raw file, header included, so offsets into it are the same as in the file.
    g_project.variableDefinitions.assign(file.begin(), file.end());
    return 0;
}

int LoadVariableDefinitions() {
    std::vector<uint8_t> file;
    if (ReadProjectFile("qvbin\\qvv.qbn", &file)) return 1;
    return ParseVariableDefinitions(file);
}

// ---- Labels -----------------------------------------------------------------------------------------

int ParseLabelList(std::span<const uint8_t> file) {
    const char* fileName = "qvbin\\qvl.qbn";
    ByteReader r(file);
    r.Seek(8);
    const int32_t n = r.I32();
    int32_t buckets[256];
    for (auto& b : buckets) b = r.I32();
    // A label with an empty name takes 13 bytes: 1 for the name length, 4 for the hash, 4 for the
    // instruction, 2 for the script file and 1 for each depth. The test comes before reserve, so
    // the count cannot ask for more memory than the file justifies.
    if (!r.Ok() || n < 0 || uint64_t(n) * 13 > r.Remaining()) return Damaged(fileName);
    std::vector<LabelRecord> labels;
    labels.reserve(size_t(n));
    for (int32_t i = 0; i < n; i++) {
        LabelRecord l;
        const uint8_t m = r.U8();
        auto name = r.Bytes(m);
        l.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
        l.hash = r.U32();
        l.instruction = r.I32();
        l.scriptFile = r.U16();
        l.ifDepth = r.U8();
        l.loopDepth = r.U8();
        if (!r.Ok()) return Damaged(fileName);
        // Needs the script-file list loaded first, since scriptFileCount is the limit here. The
        // depths are copied into a task when it starts at the label, so they must fit its stacks.
        if (l.scriptFile >= g_project.scriptFileCount || l.instruction < 0 ||
            l.ifDepth >= TASK_STACK_SIZE || l.loopDepth >= TASK_STACK_SIZE)
            return Damaged(fileName);
        labels.push_back(std::move(l));
    }
    g_project.labels = std::move(labels);
    std::memcpy(g_project.labelBuckets, buckets, sizeof buckets);
    // Names whose hash has a top byte of 0 are searched from the first record, whatever the file
    // says for that bucket.
    g_project.labelBuckets[0] = 0;
    return 0;
}

int LoadLabelList() {
    std::vector<uint8_t> file;
    if (ReadProjectFile("qvbin\\qvl.qbn", &file)) return 1;
    return ParseLabelList(file);
}

// Returns the index of the label in g_project.labels, or -1. The top byte of the hash selects
// where the search starts: a hash of 0x2A001234 uses bucket 42.
int32_t FindLabel(const char* name, size_t length) {
    const uint32_t h = ScriptNameHash(name, length);
    const int32_t start = g_project.labelBuckets[h >> 24];
    const int32_t count = int32_t(g_project.labels.size());
    // Also covers an empty label table, where a start of 0 is already at the count.
    if (start < 0 || start >= count) return -1;
    // Runs to the end of the table, not of the bucket, so a label is found if it stands at or
    // after its bucket's start. Among equal names the first one from there wins. The hash is
    // compared first to spare most byte comparisons.
    for (int32_t i = start; i < count; i++) {
        const LabelRecord& l = g_project.labels[size_t(i)];
        if (l.hash == h && l.name.size() == length && std::memcmp(l.name.data(), name, length) == 0) return i;
    }
    return -1;
}

// ---- Project settings ---------------------------------------------------------------------------------

int ParseProjectSettings(std::span<const uint8_t> file) {
    ByteReader r(file);
    r.Seek(16);
    // Starts from the current settings, so that fields the file does not carry survive the store
    // at the end and the desktop size is at hand.
    ProjectSettings s = ProjectSettingsView();
    int32_t width = r.I32();
    int32_t height = r.I32();
    const int32_t visible = r.I32();
    r.Copy(s.imageExtOrder, 8);
    r.Copy(s.soundExtOrder, 4);
    const int32_t frameThread = r.I32();
    const int32_t debugMode = r.I32();
    const int32_t soundMode = r.I32();
    const int32_t resizable = r.I32();
    const int32_t styleOption = r.I32();
    r.Skip(16);
    const uint16_t titleLength = r.U16();
    if (!r.Ok()) {
        Damaged("qvbin\\qvcfg.qbn");
        return 1;
    }
    // Only 0 by 0 asks for the desktop size, which skips the range test. A single zero, such as 0
    // by 600, falls through and is refused.
    if (width == 0 && height == 0) {
        width = s.desktopWidth;
        height = s.desktopHeight;
    } else if (width < 128 || width > 8192 || height < 16 || height > 8192) {
        ReportError(ERR_PROJECT_SETTING_RANGE, 1);
        return 1;
    }
    if (titleLength > PROJECT_TITLE_MAX) {
        ReportError(ERR_PROJECT_TITLE_LONG, 1);
        return 1;
    }
    auto title = r.Bytes(titleLength);
    if (!r.Ok()) {
        Damaged("qvbin\\qvcfg.qbn");
        return 1;
    }
    if (frameThread != 0 && frameThread != 1) {
        ReportError(ERR_PROJECT_SETTING_RANGE, 1);
        return 1;
    }
    s.width = width;
    s.height = height;
    s.visible = uint8_t(visible);
    s.title.assign(reinterpret_cast<const char*>(title.data()), title.size());
    // The stored title is never empty; a missing one becomes a single space.
    if (s.title.empty()) s.title.assign(1, ' ');
    s.frameThreadMode = uint8_t(frameThread);
    s.debugMode = uint8_t(debugMode);
    s.soundMode = uint8_t(soundMode);
    s.resizableWindow = uint8_t(resizable);
    s.windowStyleOption = uint8_t(styleOption);
    StoreProjectSettings(s);
    return 0;
}

// Gives -1 when the file cannot be read and 1 when its contents are refused.
int LoadProjectSettings() {
    std::vector<uint8_t> file;
    if (ReadProjectFile("qvbin\\qvcfg.qbn", &file)) return -1;
    const int r = ParseProjectSettings(file);
    return r;
}

// ---- Script bodies ----------------------------------------------------------------------------------------

static void Unscramble(uint8_t* p, size_t n) {
    // XOR restores the bytes, and the key index restarts with each call. ParseScriptBody therefore
    // makes one call per section: after a command section of 6 bytes the descriptors begin with
    // key byte 0, not 2.
    for (size_t i = 0; i < n; i++) p[i] ^= scriptKey[i & 3];
}

// Resolves a constant label expression at load; -1 when it reads a variable or names none.
static int32_t ResolveConstantLabel(const ScriptBody& body, const ArgDescriptor& d) {
    // Added in 64 bits, because two large 32-bit values could wrap round and pass the test.
    if (uint64_t(d.offset) + d.length > body.exprSize) return -1;
    std::string text;
    ExprResult found;
    EvalExprString(&text, body.exprBase + d.offset, d.length, &found);
    if (found.variableBlocked || found.failed) return -1;
    return FindLabel(text.data(), text.size());
}

// Decodes every descriptor's expression once, so that running an instruction does not take
// its expressions apart again. Descriptors whose offset and length are jump targets decode to
// items nobody runs, or do not decode at all; either is harmless.
static void DecodeBodyExpressions(ScriptBody* body) {
    // Remembers start indexes instead of pointers, since exprItems may move in memory while it
    // grows. If descriptor 0 yields 3 items, descriptor 1 starts at index 3.
    std::vector<uint32_t> first(body->descriptors.size(), 0);
    body->exprItems.clear();
    for (size_t i = 0; i < body->descriptors.size(); i++) {
        ArgDescriptor& a = body->descriptors[i];
        first[i] = uint32_t(body->exprItems.size());
        a.decoded = uint64_t(a.offset) + a.length <= body->exprSize &&
                    DecodeExprItems(body->exprBase + a.offset, a.length, &body->exprItems);
        a.itemCount = a.decoded ? uint32_t(body->exprItems.size()) - first[i] : 0;
    }
    // Pointers are set only now that the list has its final size; adding items later could leave
    // them dangling.
    for (size_t i = 0; i < body->descriptors.size(); i++) {
        ArgDescriptor& a = body->descriptors[i];
        a.items = a.decoded ? body->exprItems.data() + first[i] : nullptr;
    }
}

// Takes the image by value because it is unscrambled in place and then kept by the body. Returns 0
// or -1, and on -1 the caller's body has not been touched.
int ParseScriptBody(ScriptBody* body, std::vector<uint8_t> image, const char* fileName) {
    ByteReader r(image.data(), image.size());
    r.Seek(8);
    const int32_t n = r.I32();
    const int32_t c = r.I32();
    const int32_t d = r.I32();
    const int32_t e = r.I32();
    const int32_t l = r.I32();
    if (!r.Ok() || n < 0 || c < 0 || d < 0 || e < 0 || l < 0) return -Damaged(fileName);
    // The header is 32 bytes. The sum is 64-bit, as four sizes near the 32-bit limit would
    // overflow a smaller type.
    const uint64_t total = 32ull + uint64_t(c) + uint64_t(d) + uint64_t(e) + uint64_t(l);
    // Each instruction takes 4 bytes in the command section and 4 in the line section, so this
    // also bounds the arrays sized from n below.
    if (total > image.size() || uint64_t(n) * 4 > uint64_t(c) || uint64_t(n) * 4 > uint64_t(l))
        return -Damaged(fileName);
    uint8_t* cmd = image.data() + 32;
    uint8_t* desc = cmd + c;
    uint8_t* expr = desc + d;
    uint8_t* lines = expr + e;
    Unscramble(cmd, size_t(c));
    Unscramble(desc, size_t(d));
    Unscramble(expr, size_t(e));
    Unscramble(lines, size_t(l));

    ScriptBody b;
    b.count = n;
    b.codes.resize(size_t(n));
    b.argCounts.resize(size_t(n));
    b.perCounts.resize(size_t(n));
    b.firstDescriptor.resize(size_t(n));
    b.lines.resize(size_t(n));
    size_t cursor = 0;  // in descriptors
    // A descriptor is 12 bytes: four single bytes, then a 32-bit length and a 32-bit offset.
    const size_t descCount = size_t(d) / 12;
    ByteReader cmdReader(cmd, size_t(c));
    ByteReader lineReader(lines, size_t(l));
    for (int32_t i = 0; i < n; i++) {
        b.codes[size_t(i)] = cmdReader.U8();
        b.argCounts[size_t(i)] = cmdReader.U8();
        b.perCounts[size_t(i)] = cmdReader.U8();
        cmdReader.Skip(1);
        // Instructions own consecutive runs of descriptors. Argument counts of 2, 0 and 3 give
        // first descriptors 0, 2 and 2, and a total of 5.
        b.firstDescriptor[size_t(i)] = uint32_t(cursor);
        cursor += b.argCounts[size_t(i)];
        if (cursor > descCount) return -Damaged(fileName);
        b.lines[size_t(i)] = lineReader.I32();
    }
    if (!cmdReader.Ok() || !lineReader.Ok()) return -Damaged(fileName);
    // Sized by what the instructions use; descriptors left over in the section are not taken.
    b.descriptors.resize(cursor);
    ByteReader descReader(desc, size_t(d));
    for (ArgDescriptor& a : b.descriptors) {
        a.id = descReader.U8();
        a.spare = descReader.U8();
        a.kind = descReader.U8();
        a.op = descReader.U8();
        a.length = descReader.U32();
        a.offset = descReader.U32();
    }
    if (!descReader.Ok()) return -Damaged(fileName);
    b.exprSize = uint32_t(e);
    b.handlers[0].assign(size_t(n), DispatchWhenResumed);
    b.handlers[1].resize(size_t(n));
    for (int32_t i = 0; i < n; i++) {
        const uint8_t code = b.codes[size_t(i)];
        // The pointer is copied into the body, so later changes to g_commandHandlers do not reach
        // bodies already parsed. Codes beyond the table and empty slots both end at CmdUnknown,
        // which leaves no null handler to call.
        b.handlers[1][size_t(i)] = code < COMMAND_SLOT_COUNT ? g_commandHandlers[code] : CmdUnknown;
        if (!b.handlers[1][size_t(i)]) b.handlers[1][size_t(i)] = CmdUnknown;
    }
    b.image = std::move(image);
    // Taken from the image after it has moved into b. The move into *body keeps the same buffer,
    // but a copied ScriptBody would still point into the image of its source.
    b.exprBase = b.image.data() + 32 + c + d;
    *body = std::move(b);

    // Constant jump labels are looked up once here; the evaluator runs with variables off so
    // that a label computed from a variable is left for run time.
    RegisterOperatorHandlers(0);
    for (int32_t i = 0; i < n; i++) {
        const uint8_t code = body->codes[size_t(i)];
        const uint32_t first = body->firstDescriptor[size_t(i)];
        const uint32_t count = body->argCounts[size_t(i)];
        // A goto has its label in the first descriptor only; a gosub can have several, marked by
        // id 0. The stored value is an index into g_project.labels, so the labels must be loaded
        // before any body and not replaced under it.
        if (code == CMD_GOTO && count > 0) {
            ArgDescriptor& a = body->descriptors[first];
            a.label = ResolveConstantLabel(*body, a);
        } else if (code == CMD_GOSUB) {
            for (uint32_t k = 0; k < count; k++) {
                ArgDescriptor& a = body->descriptors[first + k];
                if (a.id == 0) a.label = ResolveConstantLabel(*body, a);
            }
        }
    }
    // Variables must be switched on again before this function returns, so no early return may be
    // added between the two calls.
    RegisterOperatorHandlers(1);
    DecodeBodyExpressions(body);
    SpecialiseInstructions(body);
    return 0;
}

// Returns 1 when the slot holds a body, even an empty one, and 0 only for a number outside the
// script list.
int LoadScriptBody(int32_t n) {
    if (n < 0 || n >= int32_t(g_project.scriptBodies.size())) {
        ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
        return 0;
    }
    if (g_project.scriptBodies[size_t(n)]) return 1;
    // The slot is filled before the file is read. An unreadable or refused file thus leaves an
    // empty body that counts as loaded, and later calls do not try the file again.
    g_project.scriptBodies[size_t(n)] = std::make_unique<ScriptBody>();
    char name[32];
    // Script 7 becomes qvt00007.qbn. The list holds at most 65536 files, so five digits are enough
    // and the name fits the buffer.
    std::snprintf(name, sizeof name, "qvbin\\qvt%05d.qbn", int(n));
    FileLocation loc;
    if (ReadFileByName(&loc, name, 0, 1) == 0) {
        if (ParseScriptBody(g_project.scriptBodies[size_t(n)].get(), std::move(loc.data), name) != 0)
            *g_project.scriptBodies[size_t(n)] = ScriptBody();  // refused: an empty body
    }
    InitScriptVariables(n);
    return 1;
}

// The project keeps ownership of the body; the task only borrows it. Fails for a null task or a
// number out of range, while a damaged file still binds, to an empty body.
int BindTaskToScriptBody(ScriptTask* task, int32_t n) {
    if (!task || !LoadScriptBody(n)) return -1;
    // Fits 16 bits because the script list is limited to 65536 entries.
    task->scriptFile = uint16_t(n);
    task->body = g_project.scriptBodies[size_t(n)].get();
    return 0;
}

// ---- The whole project ---------------------------------------------------------------------------------------

int LoadCompiledScripts() {
    InitScriptTables();
    if (LoadErrorTexts() || LoadCommandList()) return 1;
    return LoadScriptsAndVariables();
}

// Kept apart from the command list and error texts so that it can run again after
// UnloadScriptsAndVariables, which leaves those two loaded. Returns 1 when a load or the task
// set-up fails, and -1 when the start label or the SYSTEM node does not exist.
int LoadScriptsAndVariables() {
    if (LoadVariableTable() || LoadScriptFileList() || LoadVariableDefinitions()) return 1;
    // Runs after the definitions are stored and before any body exists; LoadScriptBody later makes
    // the same call with its own script number.
    if (InitScriptVariables(-1) != 0) return 1;
    if (LoadLabelList()) return 1;
    const int32_t i = FindLabel("SYSTEM_START", 12);
    if (i < 0) return -1;
    ObjectNode* node = FindObjectByPath(TreeRoot(TREE_TASKS), "SYSTEM", 0);
    if (!node) return -1;
    ScriptTask* task = static_cast<ScriptTask*>(node->payload);
    // A SYSTEM task left from an earlier load is reused and simply pointed at the new start label.
    if (!task) {
        task = CreateTaskPayload(node);
        if (!task) return 1;
        task->isSystem = 1;
    }
    const LabelRecord& label = g_project.labels[size_t(i)];
    if (BindTaskToScriptBody(task, label.scriptFile) != 0) return 1;
    // The position is set together with the if and loop depths recorded for the label, so that the
    // task's nesting matches the place where it starts.
    task->pc = label.instruction;
    task->ifDepth = label.ifDepth;
    task->loopDepth = label.loopDepth;
    return 0;
}

void ResetLoadedProject() {
    // Comes first because it also clears the variable table and the current task, which lie
    // outside g_project.
    UnloadScriptsAndVariables();
    g_project = LoadedProject{};
    SetErrorTextTable({});
}

void UnloadScriptsAndVariables() {
    g_variableTable.variables.clear();
    g_variableTable.variableCount = 0;
    g_project.scriptFileCount = 0;
    g_project.scriptFileNames.clear();
    g_project.scriptFileValues.clear();
    g_project.scriptBodies.clear();
    g_project.variableDefinitions.clear();
    g_project.labels.clear();
    std::memset(g_project.labelBuckets, 0, sizeof g_project.labelBuckets);
    // The bodies are gone by now, so the current task must not be followed any more;
    // ScriptReportLocation then returns false.
    g_script.curTask = nullptr;
    g_script.curTaskNode = nullptr;
}
