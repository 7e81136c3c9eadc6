// The loader of platform/imports/sdl_import.h: libSDL2 opened by its soname and every function of the
// table taken from it, once. The library stays loaded for the rest of the run: SDL's threads and
// callbacks may outlive any one caller.
#include "platform/imports/sdl_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<SdlImportTable> sdl{"libSDL2-2.0.so.0"};

}  // namespace

bool LoadSdlLibrary() { return sdl.Load(); }

const char* PlatformSdlLoadError() { return sdl.error; }

const SdlImportTable& SdlImports() {
    sdl.Load();
    return sdl.table;
}
