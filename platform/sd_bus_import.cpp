// The loader of platform/sd_bus_import.h: libsystemd opened by its soname and the sd-bus entries
// taken from it, once.
#include "platform/sd_bus_import.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/import_table.h"

namespace {

constexpr const char* SYSTEMD_LIBRARY = "libsystemd.so.0";

// Filled by the load, read-only afterwards.
SdBusImportTable g_table;
std::once_flag g_loadOnce;
bool g_loaded = false;

void Load() {
    std::string error;
    g_loaded = FillImportTable(SYSTEMD_LIBRARY, &g_table, &error);
    if (!g_loaded) std::fprintf(stderr, "quaven: no D-Bus (tray icon, screen-saver inhibit): %s\n", error.c_str());
}

}  // namespace

bool SessionBusMayExist() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool LoadSdBusLibrary() {
    std::call_once(g_loadOnce, Load);
    return g_loaded;
}

const SdBusImportTable& SdBusImports() { return g_table; }
