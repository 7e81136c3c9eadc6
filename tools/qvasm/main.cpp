// qvasm SOURCE FOLDER: assembles SOURCE and writes FOLDER/qvbin/*.qbn.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/qvasm/assembler.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvasm SOURCE FOLDER\n");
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
    if (!AssembleProject(ss.str(), &project, &error)) {
        std::fprintf(stderr, "qvasm: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!WriteProjectFiles(project, argv[2])) {
        std::fprintf(stderr, "qvasm: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
