// The registry read command. This system has no registry: every key path with a known root
// name answers as a key that cannot be opened does (0, 0.0 or the empty text), and a path
// without one stores nothing, so scripts take the same "not installed" branch they take when
// a key is missing.
#include <cstring>

#include "commands/command_util.h"
#include "commands/platform_commands.h"

namespace {


const char* const ROOT_NAMES[] = {
    "HKEY_CLASSES_ROOT\\", "HKEY_CURRENT_USER\\", "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
    "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\",
};

// The registry of this system: nothing can be opened.
int ReadRegistryString(const char* /*root*/, const char* /*subkey*/, const char* /*value*/, std::string* out) {
    out->clear();
    return -1;
}

}  // namespace

int32_t CmdRegistryRead(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_REGISTRY_READ)) return -1;
    bool readable = false;
    std::string subkey;
    const char* root = nullptr;
    if (call.Present(0)) {
        const std::string key = GameFileName(call.Text(0), false);
        for (const char* name : ROOT_NAMES)
            if (key.compare(0, std::strlen(name), name) == 0) root = name;
        if (!root) return 0;  // no known root name: nothing is stored
        subkey = key.substr(std::strlen(root));
        readable = true;
    }
    if (!call.Present(2)) return 0;
    std::string value;
    if (readable && ReadRegistryString(root, subkey.c_str(), call.Present(1) ? call.Text(1) : nullptr, &value) == 0) {
        if (AnswerType(call, 2) == VAR_TYPE_STRING)
            SetStringElement(call.Variable(2), call.Element(2), value.data(), value.size());
        return 0;
    }
    StoreEmptyAnswer(call, 2);
    return 0;
}
