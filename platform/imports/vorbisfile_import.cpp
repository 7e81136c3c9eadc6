// The loader of platform/imports/vorbisfile_import.h: libvorbisfile opened by its soname and its entries
// taken from it, once.
#include "platform/imports/vorbisfile_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<VorbisfileImportTable> g_vorbisfile{"libvorbisfile.so.3"};

}  // namespace

bool LoadVorbisfileLibrary() { return g_vorbisfile.Load(); }

const char* PlatformVorbisfileLoadError() { return g_vorbisfile.error.c_str(); }

const VorbisfileImportTable& VorbisfileImports() { return g_vorbisfile.table; }
