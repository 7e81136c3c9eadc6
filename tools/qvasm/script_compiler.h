// qvasm as the engine's script compiler in developer mode: it answers the engine's shared-memory
// hand-over, compiling the game folder's script sources into the compiled project files.
#pragma once

#include <string>
#include <vector>

struct ScriptSource {
    std::string name;  // as shown in messages: the file name within the game folder
    std::string text;
};

// The game folder's script sources: every "*.qvs" file directly in it (any case), in name order.
std::vector<ScriptSource> ReadScriptSources(const std::string& gameFolder);

// Assembles the sources, each one script file named after it, and lays the compiled files out as hand-over records
// ({int32 name length, name with '\\' separators and NUL, int32 size, data}); false with
// *error set as "FILE:LINE: message" naming the source line at fault.
bool CompileScriptSources(const std::vector<ScriptSource>& sources, std::vector<unsigned char>* records,
                          int* count, std::string* error);

// The compiler's side of the hand-over, run by "qvasm qv": the process exit status.
int ServeEngineAsScriptCompiler();
