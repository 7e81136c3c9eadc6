// The loader of platform/vorbisfile_import.h: libvorbisfile opened by its soname and its entries
// taken from it, once.
#include "platform/vorbisfile_import.h"

#include <mutex>
#include <string>

#include "platform/import_table.h"

namespace {

constexpr const char* VORBISFILE_LIBRARY = "libvorbisfile.so.3";

// Filled by the load, read-only afterwards.
VorbisfileImportTable g_table;
std::once_flag g_loadOnce;
bool g_loaded = false;
std::string g_loadError;

void Load() { g_loaded = FillImportTable(VORBISFILE_LIBRARY, &g_table, &g_loadError); }

}  // namespace

bool LoadVorbisfileLibrary() {
    std::call_once(g_loadOnce, Load);
    return g_loaded;
}

const char* PlatformVorbisfileLoadError() { return g_loadError.c_str(); }

const VorbisfileImportTable& VorbisfileImports() { return g_table; }
