// The loader of platform/vorbisfile_import.h: libvorbisfile opened by its soname and its entries
// taken from it, once.
#include "platform/vorbisfile_import.h"

#include "platform/import_table.h"

namespace {

ImportedLibrary<VorbisfileImportTable> vorbisfile{"libvorbisfile.so.3"};

}  // namespace

bool LoadVorbisfileLibrary() { return vorbisfile.Load(); }

const char* PlatformVorbisfileLoadError() { return vorbisfile.error.c_str(); }

const VorbisfileImportTable& VorbisfileImports() { return vorbisfile.table; }
