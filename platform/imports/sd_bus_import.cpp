// The loader of platform/imports/sd_bus_import.h: libsystemd opened by its soname and the sd-bus entries
// taken from it, once.
#include "platform/imports/sd_bus_import.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/imports/import_table.h"

namespace {

// A cheap look at the environment lets callers skip the library, while one shared object holds the
// table and error text behind the loader and accessor.
constinit ImportedLibrary<SdBusImportTable> systemd{"libsystemd.so.0"};

}  // namespace

bool SessionBusMayExist() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A non-empty address is believed without checking that anything listens there.
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    // For /run/user/1000 this tests /run/user/1000/bus; a plain file there counts as no bus.
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool LoadSdBusLibrary() {
    static std::once_flag reported;
    const bool loaded = systemd.Load();
    if (!loaded) {
        std::call_once(reported, [] {
            std::fprintf(stderr, "quaven: no D-Bus (tray icon, screen-saver inhibit): %s\n", systemd.error);
        });
    }
    return loaded;
}

// Never triggers the load itself, unlike SdlImports().
const SdBusImportTable& SdBusImports() { return systemd.table; }
