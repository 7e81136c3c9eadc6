// Shared libraries a game brings with it (plug-in drivers): opening one by path, taking its
// exported entries by name, closing it (through the loader of platform/imports/import_table.h).
#pragma once

// An open library, or null.
using PlatformLibrary = void*;

// Opens the library at path (resolving all its symbols now); null when it is absent or cannot be
// loaded.
PlatformLibrary PlatformOpenLibrary(const char* path);
// The exported entry named symbol, or null.
void* PlatformLibrarySymbol(PlatformLibrary library, const char* symbol);
// Closes a library opened above; null is ignored.
void PlatformCloseLibrary(PlatformLibrary library);
