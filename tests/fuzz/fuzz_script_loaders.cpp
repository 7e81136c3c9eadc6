// Fuzz target for the compiled-project loaders: the first byte picks a file kind, the rest is
// the file. A body that loads is also run for a few instructions in a task, so the evaluator
// and the command handlers see the damaged bytes too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "script/variables.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tools/qvasm/assembler.h"

namespace {

// The parts of the minimal project an input can disturb, rebuilt after it.
enum ProjectPart : unsigned { COMMAND_LIST = 1, VARIABLE_TABLE = 2, SCRIPT_LIST = 4, WHOLE_PROJECT = 7 };

// A minimal loaded project: the engine's command list, 2000 variables, one script file. The
// files are built once; only the parts an input may have changed are parsed again, since
// parsing the whole project for every input cost more than most inputs themselves.
void PrepareProject(unsigned parts) {
    static std::vector<uint8_t> cmd, vt, list;
    if (cmd.empty()) {
        InitScriptTables();
        cmd.assign(16, 0);
        const auto& table = CommandCatalog();
        cmd[8] = uint8_t(table.size());
        for (const CommandSpec& c : table) {
            cmd.insert(cmd.end(), c.name.begin(), c.name.end());
            cmd.push_back(0);
            cmd.push_back(uint8_t(c.args.size()));
            for (const ArgSpec& a : c.args) {
                cmd.insert(cmd.end(), a.name.begin(), a.name.end());
                cmd.push_back(0);
                cmd.push_back(a.type);
                cmd.push_back(a.check);
            }
        }
        for (int i = 0; i < 37; i++) cmd.push_back(0);
        cmd.resize(cmd.size() + 256, 0);
        vt.assign(16, 0);
        vt[4] = 493 & 0xff;
        vt[5] = 493 >> 8;
        vt[8] = 2000 & 0xff;
        vt[9] = 2000 >> 8;
        list.assign(12, 0);
        list[8] = 1;
        list.resize(12 + 28, 0);
    }
    if (parts & COMMAND_LIST) ParseCommandList(cmd);
    if (parts & VARIABLE_TABLE) ParseVariableTable(vt);
    if (parts & SCRIPT_LIST) ParseScriptFileList(list);
}

// Puts every variable back as the table's parse leaves it (no type, no elements) without
// making the table again: only the records an input touched are reset. Not instrumented for
// coverage: it is this program's own bookkeeping, run over 2000 records per input.
__attribute__((no_sanitize("coverage"))) void ClearVariables() {
    static const VariableRecord PRISTINE;
    for (VariableRecord& v : g_variableTable.variables) {
        const bool touched = v.group != PRISTINE.group || v.type != PRISTINE.type || v.dimCount != PRISTINE.dimCount ||
                             std::memcmp(v.sizes, PRISTINE.sizes, sizeof v.sizes) != 0 || v.count != 0 ||
                             !v.ints.empty() || !v.reals.empty() || !v.strings.empty();
        if (touched) v = VariableRecord{};
    }
}

}  // namespace

// Seeds: every file of a small assembled project, behind the byte that picks its kind.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static const char* const FILES[8] = {"qvbin/qve.qbn", "qvbin/qvc.qbn", "qvbin/qvt.qbn", "qvbin/qvt_list.qbn",
                                          "qvbin/qvv.qbn", "qvbin/qvl.qbn", "qvbin/qvcfg.qbn", "qvbin/qvt00000.qbn"};
    AssembledProject project;
    std::string error;
    const char* source = R"(project width=320, height=240, title="seed", visible=1
error 101300 "block %s outside %s"
var int n = 2
var real r[3] = 0.5
var str s[2][2] = "x"
SYSTEM_START:
  n = n * 3 + 1
  r[1] = r[0] * 2.0
  s[1][0] = s[0][1] + str(n)
  if n > 3
    loop 2
      n -= 1
    endloop
  endif
  gosub SUB, i1=4
  end
SUB:
  return i1=n
)";
    if (!AssembleProject(source, &project, &error)) {
        std::fprintf(stderr, "fuzz_script_loaders: the seed project does not assemble: %s\n", error.c_str());
        return 0;
    }
    FuzzSeeds seeds;
    for (uint8_t kind = 0; kind < 8; ++kind) {
        auto it = project.files.find(FILES[kind]);
        if (it != project.files.end()) seeds.push_back(WithPrefix(kind, it->second));
    }
    PlantFuzzSeeds(argc, argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        PrepareProject(WHOLE_PROJECT);
    }
    g_process.quitRequested = 0;
    std::span<const uint8_t> file(data + 1, size - 1);
    // What this input replaced or wrote is put back afterwards: a list an input may replace
    // is set aside while it parses and moved back after it (parsing the minimal project's lists
    // again cost more than most inputs), and variables are cleared in place rather than made
    // again (the table is 2000 records).
    bool variablesWritten = false;
    switch (data[0] % 8) {
    case 0: ParseErrorTexts(file); break;
    case 1: {
        std::vector<LoadedCommand> commands = std::move(g_project.commandList);
        std::string errnoTexts[ERRNO_TEXT_COUNT];
        for (int i = 0; i < ERRNO_TEXT_COUNT; i++) errnoTexts[i].swap(g_project.errnoTexts[i]);
        uint8_t keys[256];
        std::memcpy(keys, g_project.scriptKeyCodes, sizeof keys);
        ParseCommandList(file);
        g_project.commandList = std::move(commands);
        for (int i = 0; i < ERRNO_TEXT_COUNT; i++) errnoTexts[i].swap(g_project.errnoTexts[i]);
        std::memcpy(g_project.scriptKeyCodes, keys, sizeof keys);
        break;
    }
    case 2: {
        std::vector<VariableRecord> table = std::move(g_variableTable.variables);
        const int32_t count = g_variableTable.variableCount, value = g_project.variableTableValue;
        g_variableTable.variables.clear();
        ParseVariableTable(file);
        g_variableTable.variables = std::move(table);
        g_variableTable.variableCount = count;
        g_project.variableTableValue = value;
        break;
    }
    case 3: {
        const int32_t count = g_project.scriptFileCount;
        std::vector<std::string> names = std::move(g_project.scriptFileNames);
        std::vector<int32_t> values = std::move(g_project.scriptFileValues);
        std::vector<std::unique_ptr<ScriptBody>> bodies = std::move(g_project.scriptBodies);
        ParseScriptFileList(file);
        g_project.scriptFileCount = count;
        g_project.scriptFileNames = std::move(names);
        g_project.scriptFileValues = std::move(values);
        g_project.scriptBodies = std::move(bodies);
        break;
    }
    case 4:
        if (ParseVariableDefinitions(file) == 0) {
            InitScriptVariables(-1);
            variablesWritten = true;
        }
        break;
    case 5: ParseLabelList(file); break;
    case 6: ParseProjectSettings(file); break;
    default: {
        ScriptBody body;
        if (ParseScriptBody(&body, std::vector<uint8_t>(file.begin(), file.end()), "fuzz") != 0) break;
        ScriptTask task;
        task.body = &body;
        static CommandCall call;  // its hundred text buffers are kept from input to input
        g_process.quitRequested = 0;
        g_script.curTask = &task;
        g_script.curTaskNode = nullptr;
        variablesWritten = true;
        // Run a bounded number of instructions directly (no scheduler, no task tree).
        for (int i = 0; i < 64 && !QuitRequested() && task.pc >= 0 && task.pc < body.count; i++) {
            const int32_t pos = task.pc;
            task.pc = pos + 1;
            g_script.curCommandPos = pos;
            const uint8_t code = body.codes[size_t(pos)];
            // Commands that end or start tasks need the tree; the rest run as they are.
            if (code == CMD_TASK_START || code == CMD_TASK_END || code == CMD_RETURN) continue;
            call.code = code;
            call.task = &task;
            call.taskNode = nullptr;
            call.position = pos;
            call.quick = &body.quick[size_t(pos)];
            if (body.handlers[1][size_t(pos)](call) != 0) break;
        }
        g_script.curTask = nullptr;
        break;
    }
    }
    if (variablesWritten) ClearVariables();
    g_process.quitRequested = 0;
    return 0;
}
