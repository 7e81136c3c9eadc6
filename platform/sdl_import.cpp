// The loader of platform/sdl_import.h: libSDL2 opened by its soname and every function of the
// table taken from it, once.
#include "platform/sdl_import.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

// Filled by the load, read-only afterwards.
SdlImportTable g_table;
std::once_flag g_loadOnce;
bool g_loaded = false;
std::string g_loadError;

constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

void Load() {
    void* library = dlopen(SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        g_loadError = error ? error : SDL_LIBRARY;
        return;
    }
    // The library stays loaded for the rest of the run: SDL's threads and callbacks may outlive
    // any one caller.
    SdlImportTable table;
    const char* missing = nullptr;
    bool complete = table.Fill([&](const char* name) {
        void* entry = dlsym(library, name);
        if (!entry) missing = name;
        return entry;
    });
    if (!complete) {
        g_loadError = std::string(SDL_LIBRARY) + " lacks " + (missing ? missing : "a function");
        return;
    }
    g_table = table;
    g_loaded = true;
}

}  // namespace

bool LoadSdlLibrary() {
    std::call_once(g_loadOnce, Load);
    return g_loaded;
}

const char* PlatformSdlLoadError() { return g_loadError.c_str(); }

const SdlImportTable& SdlImports() {
    LoadSdlLibrary();
    return g_table;
}
