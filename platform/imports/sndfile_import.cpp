// The loader of platform/imports/sndfile_import.h: libsndfile opened by its soname and its entries taken
// from it, once.
#include "platform/imports/sndfile_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<SndfileImportTable> g_sndfile{"libsndfile.so.1"};

}  // namespace

bool LoadSndfileLibrary() { return g_sndfile.Load(); }

const char* PlatformSndfileLoadError() { return g_sndfile.error.c_str(); }

const SndfileImportTable& SndfileImports() { return g_sndfile.table; }
