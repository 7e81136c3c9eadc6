// The environment a test hands a program it starts: this process's own, with some names set to
// other values and some removed. Made before the fork, so the child only reads it.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

struct ChildEnvironment {
    // Each name of changes takes its value, or is left out when its value is unset.
    ChildEnvironment(const std::map<std::string, std::string>& changes, const std::string& unset) {
        for (char** e = environ; *e; ++e) {
            const std::string s = *e;
            if (!changes.count(s.substr(0, s.find('=')))) strings.push_back(s);
        }
        for (const auto& [name, value] : changes)
            if (value != unset) strings.push_back(name + "=" + value);
        for (std::string& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // The null-terminated array execve and posix_spawn take.
    char** Envp() { return pointers.data(); }

    std::vector<std::string> strings;
    std::vector<char*> pointers;
};
