// Shared libraries through the POSIX dynamic loader.
#include "platform/shared_library.h"

#include <dlfcn.h>

PlatformLibrary PlatformOpenLibrary(const char* path) {
    if (!path || !*path) return nullptr;
    // Local binding: two plug-ins may export the same names without one shadowing the other.
    // Never unmapped: a driver may leave thread-local data or threads of its own behind, and
    // its code and data must outlive them; closing only drops our reference.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* PlatformLibrarySymbol(PlatformLibrary library, const char* symbol) {
    if (!library || !symbol) return nullptr;
    return dlsym(library, symbol);
}

void PlatformCloseLibrary(PlatformLibrary library) {
    if (library) dlclose(library);
}
