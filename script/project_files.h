// The compiled project: the files of qvbin\ that the script compiler writes (error texts,
// command list, variable table, script list, variable definitions, labels, project settings
// and one body per script file), their loaders, the label list and the start of "SYSTEM".
// Every file is untrusted: the loaders read through ByteReader and refuse a damaged file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/engine_settings.h"
#include "script/command_catalog.h"
#include "script/script_task.h"

constexpr int32_t VARIABLE_TABLE_VERSION = 493;
constexpr int ERRNO_TEXT_COUNT = 37;
constexpr int PROJECT_TITLE_MAX = 128;

// The fixed text whose CRC-32 (most significant byte first) scrambles script bodies.
extern const char* const SCRIPT_KEY_TEXT;
void BuildScriptKey();

// The command list as loaded.
struct LoadedCommand {
    std::string name;
    std::vector<std::string> argNames;
    std::vector<uint8_t> argTypes;
    std::vector<uint8_t> argChecks;
};

struct LabelRecord {
    std::string name;
    uint32_t hash = 0;
    int32_t instruction = 0;
    uint16_t scriptFile = 0;
    uint8_t ifDepth = 0;
    uint8_t loopDepth = 0;
};

// Everything the loaders read from qvbin\ (the project settings aside, which go to
// g_projectSettings). Empty until a project is loaded; ResetLoadedProject empties it again.
struct LoadedProject {
    std::vector<LoadedCommand> commandList;  // index = command code
    std::string errnoTexts[ERRNO_TEXT_COUNT];
    uint8_t scriptKeyCodes[256] = {};
    int32_t variableTableValue = 0;

    // Script files.
    int32_t scriptFileCount = 0;
    std::vector<std::string> scriptFileNames;  // by script number
    std::vector<int32_t> scriptFileValues;     // in file order
    std::vector<std::unique_ptr<ScriptBody>> scriptBodies;

    // Variable definitions (kept for InitScriptVariables and ResetVariables).
    std::vector<uint8_t> variableDefinitions;

    std::vector<LabelRecord> labels;
    int32_t labelBuckets[256] = {};
};
extern LoadedProject g_project;

// What the other folders read of the loaded project.
// The name of argument id of command code as the project spells it ("" when it has none).
const char* CommandArgName(int code, int id);
// The key code a script's key number stands for, or -1 for a number outside 0..255.
int64_t ProjectKeyCode(int64_t number);
// The project's text for C library error err, or "" outside the table.
const char* ErrnoText(int err);

// The name of a command code from the loaded list ("" when unknown).
const char* CommandName(int code);

// Where the running task stands (script file name and source line) for the location header of
// script reports; false when no task is current or no file names are loaded.
bool ScriptReportLocation(std::string* fileName, int32_t* line);

// Each loader reads its file through the file sources, returns 0, or non-zero after a report.
int LoadErrorTexts();
int LoadCommandList();
int LoadVariableTable();
int LoadScriptFileList();
int LoadVariableDefinitions();
int LoadLabelList();
// Loads qvcfg into g_projectSettings only (the engine shell applies it; a zero picture size
// takes g_projectSettings' desktop size, which the caller sets first). 0; -1 when the file is
// missing or unreadable; 1 after a value error (all reported).
int LoadProjectSettings();
// 0; 1 when a loader failed; -1 when "SYSTEM" or the label SYSTEM_START is missing.
int LoadCompiledScripts();
// Its second half, over the error texts and command list already loaded: the variable table,
// the script-file list (every body unloaded), the variable definitions and the variables they
// create, the labels, and the SYSTEM task at SYSTEM_START. Same results.
int LoadScriptsAndVariables();

// The same parsers over bytes already in memory (tests and fuzzing use them directly).
int ParseErrorTexts(std::span<const uint8_t> file);
int ParseCommandList(std::span<const uint8_t> file);
int ParseVariableTable(std::span<const uint8_t> file);
int ParseScriptFileList(std::span<const uint8_t> file);
int ParseVariableDefinitions(std::span<const uint8_t> file);
int ParseLabelList(std::span<const uint8_t> file);
int ParseProjectSettings(std::span<const uint8_t> file);
// Decodes a body image (scrambled as stored) into body; 0, or -1 after a report.
int ParseScriptBody(ScriptBody* body, std::vector<uint8_t> image, const char* fileName);

// Loads script body n once (an unreadable file leaves an empty body); 1, or 0 when n is not
// a script number (reported).
int LoadScriptBody(int32_t n);
// The index of the label named by length bytes, or -1.
int32_t FindLabel(const char* name, size_t length);
// Loads body n and points task at it; 0, or -1 after a report.
int BindTaskToScriptBody(ScriptTask* task, int32_t n);

// Frees everything loaded: the project record, the error texts, the variables and the
// current task (shutdown, and tests that load several projects in one process).
void ResetLoadedProject();
// Frees what LoadScriptsAndVariables loads, keeping the error texts and the command list.
void UnloadScriptsAndVariables();
