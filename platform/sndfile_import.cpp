// The loader of platform/sndfile_import.h: libsndfile opened by its soname and its entries taken
// from it, once.
#include "platform/sndfile_import.h"

#include <mutex>
#include <string>

#include "platform/import_table.h"

namespace {

constexpr const char* SNDFILE_LIBRARY = "libsndfile.so.1";

// Filled by the load, read-only afterwards.
SndfileImportTable g_table;
std::once_flag g_loadOnce;
bool g_loaded = false;
std::string g_loadError;

void Load() { g_loaded = FillImportTable(SNDFILE_LIBRARY, &g_table, &g_loadError); }

}  // namespace

bool LoadSndfileLibrary() {
    std::call_once(g_loadOnce, Load);
    return g_loaded;
}

const char* PlatformSndfileLoadError() { return g_loadError.c_str(); }

const SndfileImportTable& SndfileImports() { return g_table; }
