// The whole of a file as text (a log the engine or a program wrote, a file in /proc), byte for
// byte; empty when it is missing or cannot be read.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
