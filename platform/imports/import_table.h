// Libraries the engine opens on first use instead of through the dynamic linker at process
// start: each one's functions are listed in a table (a record of pointers with a Fill(take)
// member, as platform/imports/sdl_import.h has), filled from the library by its soname. A start that
// never needs the library never maps it nor the libraries it depends on.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

// Opens soname and fills *table from it; false with *error saying why when the library or one
// of its entries is missing. The library stays loaded for the rest of the run (what it hands out
// may outlive any one caller).
template <class Table>
bool FillImportTable(const char* soname, Table* table, std::string* error) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        *error = why ? why : soname;
        return false;
    }
    const char* missing = nullptr;
    Table filled;
    const bool complete = filled.Fill([&](const char* name) {
        void* entry = dlsym(library, name);
        if (!entry) missing = name;
        return entry;
    });
    if (!complete) {
        *error = std::string(soname) + " lacks " + (missing ? missing : "an entry");
        return false;
    }
    *table = filled;
    return true;
}

// One library opened on first use: its soname, its table and the outcome of the one load.
// Declared constinit: it is complete before any code runs, so a library asked for from a
// constructor that runs before the others (the message box process serves its box from one)
// finds its soname, whatever the order the objects were linked in.
template <class Table>
struct ImportedLibrary {
    constexpr explicit ImportedLibrary(const char* name) : soname(name) {}

    const char* soname;
    Table table{};  // filled by the load, read-only afterwards
    // Why the load failed (empty when it did not). A plain array: not every compiler can make a
    // std::string member before any code runs.
    char error[512] = {};
    bool loaded = false;
    std::once_flag once;

    // Opens the library and fills the table, once for the run (thread-safe); false when it
    // cannot, with error saying why.
    bool Load() {
        std::call_once(once, [this] {
            std::string why;
            loaded = FillImportTable(soname, &table, &why);
            std::snprintf(error, sizeof error, "%s", why.c_str());
        });
        return loaded;
    }
};
