// Shared libraries through the POSIX dynamic loader.
#include "platform/shared_library.h"

#include <dlfcn.h>

PlatformLibrary PlatformOpenLibrary(const char* path) {
    if (!path || !*path) return nullptr;
    // Local binding: two plug-ins may export the same names without one shadowing the other.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* PlatformLibrarySymbol(PlatformLibrary library, const char* symbol) {
    if (!library || !symbol) return nullptr;
    return dlsym(library, symbol);
}

void PlatformCloseLibrary(PlatformLibrary library) {
    if (library) dlclose(library);
}
