// The loader of platform/imports/vorbisfile_import.h: libvorbisfile opened by its soname and its entries
// taken from it, once.
#include "platform/imports/vorbisfile_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<VorbisfileImportTable> vorbisfile{"libvorbisfile.so.3"};

}  // namespace

bool LoadVorbisfileLibrary() { return vorbisfile.Load(); }

const char* PlatformVorbisfileLoadError() { return vorbisfile.error; }

const VorbisfileImportTable& VorbisfileImports() { return vorbisfile.table; }
