// The user's data and documents folders (XDG), and the executable's own path.
#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// A set but empty HOME counts as unset and falls through to the password database, with "/" as the
// last resort.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "/";
    return "/";
}

// Keeps a lone "/" intact: "/data//" becomes "/data", while "/" stays "/".
std::string WithoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string PlatformUserDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative path is ignored, as the XDG rules ask, and the default folder is used.
    if (data && data[0] == '/') return WithoutTrailingSlash(data);
    return HomeFolder() + "/.local/share";
}

std::string PlatformDocumentsFolder() {
    std::string home = HomeFolder();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dirs = (config && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(dirs);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home "/home/u", the value "$HOME/Docs" becomes "/home/u/Docs".
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        // An empty or relative value does not end the search; a later matching line may still
        // supply the folder.
        if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
    }
    return home + "/Documents";
}

std::string PlatformExecutablePath() {
    char buffer[4096];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return buffer;
}
