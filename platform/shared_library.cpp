// Shared libraries a game brings with it, through the engine's one loader.
#include "platform/shared_library.h"

#include "platform/imports/import_table.h"

PlatformLibrary PlatformOpenLibrary(const char* path) {
    // Local binding: two plug-ins may export the same names without one shadowing the other.
    // Never unmapped: a driver may leave thread-local data or threads of its own behind, and
    // its code and data must outlive them; closing only drops our reference.
    return OpenImportLibrary(path, IMPORT_NEVER_UNMAPPED, nullptr);
}

void* PlatformLibrarySymbol(PlatformLibrary library, const char* symbol) { return ImportEntry(library, symbol); }

void PlatformCloseLibrary(PlatformLibrary library) { CloseImportLibrary(library); }
