// qvasm: writes every compiled project file the engine loads from a small readable text form
// (see README.md). Used by the tests and the demo game; the command list it writes comes from
// the engine's own command table, compiled into this tool.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct AssembledProject {
    std::map<std::string, std::vector<uint8_t>> files;  // "qvbin/qvc.qbn" -> bytes
    std::map<std::string, int32_t> variables;           // variable name -> number
};

// Assembles source; false with *error set on a mistake: "NAME:N: ..." with the source's name
// when one is given, else "line N: ...".
bool AssembleProject(const std::string& source, AssembledProject* out, std::string* error,
                     const std::string& sourceName = {});

// One script source of the per-file form.
struct SourceFile {
    std::string name;        // shown in messages: "name:line: ..."
    std::string text;
    std::string scriptName;  // the script file's name in the compiled list (Shift-JIS); empty: name
};

// Assembles several sources, each its own script file named after it, with the source line of
// every instruction counted within its file (what the engine shows for a running script's
// error). `script` statements are refused here. false with *error set ("name:N: ...").
bool AssembleSourceFiles(const std::vector<SourceFile>& files, AssembledProject* out, std::string* error);

// Writes the files below folder (creating folder/qvbin); false when a file cannot be written.
bool WriteProjectFiles(const AssembledProject& project, const std::string& folder);
