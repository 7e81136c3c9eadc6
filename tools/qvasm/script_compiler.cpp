// The game folder's script sources compiled as one project, laid out as the engine's hand-over
// records, with mistakes named by source file and line.
#include "tools/qvasm/script_compiler.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text_codec.h"
#include "tools/qvasm/assembler.h"

namespace {

void PutI32(std::vector<unsigned char>* out, int32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

std::vector<ScriptSource> ReadScriptSources(const std::string& gameFolder) {
    namespace fs = std::filesystem;
    std::vector<ScriptSource> sources;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(gameFolder, ec)) {
        std::string name = e.path().filename().string();
        if (!e.is_regular_file(ec) || !EndsWithNoCase(name, ".qvs")) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sources.push_back({name, text.str()});
    }
    std::sort(sources.begin(), sources.end(),
              [](const ScriptSource& a, const ScriptSource& b) { return a.name < b.name; });
    return sources;
}

bool CompileScriptSources(const std::vector<ScriptSource>& sources, std::vector<unsigned char>* records,
                          int* count, std::string* error) {
    if (sources.empty()) {
        *error = "no script source (*.qvs) in the game folder";
        return false;
    }
    // Each file is one script file, named as the engine's error report and editor button show
    // it: the file's name within the game folder, in the engine's Shift-JIS.
    std::vector<SourceFile> files;
    for (const ScriptSource& s : sources) files.push_back({s.name, s.text, Utf8ToCp932(s.name)});
    AssembledProject project;
    if (!AssembleSourceFiles(files, &project, error)) return false;
    records->clear();
    for (const auto& [path, bytes] : project.files) {
        std::string name = path;
        std::replace(name.begin(), name.end(), '/', '\\');
        PutI32(records, static_cast<int32_t>(name.size() + 1));
        records->insert(records->end(), name.begin(), name.end());
        records->push_back(0);
        PutI32(records, static_cast<int32_t>(bytes.size()));
        records->insert(records->end(), bytes.begin(), bytes.end());
    }
    *count = static_cast<int>(project.files.size());
    return true;
}
