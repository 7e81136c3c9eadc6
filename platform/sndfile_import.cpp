// The loader of platform/sndfile_import.h: libsndfile opened by its soname and its entries taken
// from it, once.
#include "platform/sndfile_import.h"

#include "platform/import_table.h"

namespace {

ImportedLibrary<SndfileImportTable> sndfile{"libsndfile.so.1"};

}  // namespace

bool LoadSndfileLibrary() { return sndfile.Load(); }

const char* PlatformSndfileLoadError() { return sndfile.error.c_str(); }

const SndfileImportTable& SndfileImports() { return sndfile.table; }
