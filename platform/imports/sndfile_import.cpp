// The loader of platform/imports/sndfile_import.h: libsndfile opened by its soname and its entries taken
// from it, once.
#include "platform/imports/sndfile_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<SndfileImportTable> sndfile{"libsndfile.so.1"};

}  // namespace

bool LoadSndfileLibrary() { return sndfile.Load(); }

const char* PlatformSndfileLoadError() { return sndfile.error; }

const SndfileImportTable& SndfileImports() { return sndfile.table; }
