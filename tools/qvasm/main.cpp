// qvasm SOURCE FOLDER: assembles SOURCE and writes FOLDER/qvbin/*.qbn.
// qvasm qv: the script compiler of an engine in developer mode (started by the engine).
#include <cstdio>
#include <fstream>
#include <sstream>

#include <cstring>

#include "tools/qvasm/assembler.h"
#include "tools/qvasm/script_compiler.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "qv") == 0) return ServeEngineAsScriptCompiler();
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvasm SOURCE FOLDER | qvasm qv\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qvasm: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    AssembledProject project;
    std::string error;
    if (!AssembleProject(ss.str(), &project, &error, argv[1])) {
        std::fprintf(stderr, "qvasm: %s\n", error.c_str());
        return 1;
    }
    if (!WriteProjectFiles(project, argv[2])) {
        std::fprintf(stderr, "qvasm: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
