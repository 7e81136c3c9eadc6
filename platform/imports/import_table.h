// The one loader of the libraries the engine opens at run time instead of through the dynamic
// linker at process start. Each library's functions are listed in a table (a record of pointers
// with a Fill(take) member, as platform/imports/sdl_import.h has), filled from the library by
// its soname; a start that never needs the library never maps it nor the libraries it depends
// on. Every failure is told the same way: the library cannot be opened (the dynamic loader's own
// words), or "<soname> lacks <entry>". The engine's only calls of the dynamic loader are in this
// file (SourceRules checks it); modules and drivers opened by path come here too.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

// How a library is opened. Its symbols are bound at once either way.
// Kept to itself: two libraries may export the same names without one shadowing the other.
inline constexpr int IMPORT_LOCAL = RTLD_NOW | RTLD_LOCAL;
// Its symbols offered to the libraries opened after it, as SDL opens Xlib.
inline constexpr int IMPORT_GLOBAL = RTLD_NOW | RTLD_GLOBAL;
// Only when something else in the process has loaded it already: never mapped from here.
inline constexpr int IMPORT_IF_LOADED = RTLD_NOW | RTLD_NOLOAD;
// Never unmapped, even by its last close: for a driver that may leave thread-local data or
// threads of its own behind, whose code and data must outlive them.
inline constexpr int IMPORT_NEVER_UNMAPPED = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// Opens the library named soname (a soname or a path) with flags; null with *error saying why.
inline void* OpenImportLibrary(const char* soname, int flags, std::string* error) {
    void* library = soname && *soname ? dlopen(soname, flags) : nullptr;
    if (!library && error) {
        const char* why = dlerror();
        *error = why ? why : (soname ? soname : "no library named");
    }
    return library;
}

// The entry library exports under name, or null.
inline void* ImportEntry(void* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}

// Gives back one opening of a library; null is ignored.
inline void CloseImportLibrary(void* library) {
    if (library) dlclose(library);
}

// Where an entry the library lacks may be looked for next: nowhere.
struct NoImportFallback {
    void* operator()(const char*) const { return nullptr; }
};

// Fills *table from the open library: each entry by its name, or where the library lacks it,
// fallback(name) (a library's own look-up, as EGL's eglGetProcAddress). False with *error
// naming the first entry neither gives; *table is then left as it was.
template <class Table, class Fallback = NoImportFallback>
bool BindImportTable(void* library, const char* soname, Table* table, std::string* error,
                     Fallback fallback = {}) {
    const char* missing = nullptr;
    Table filled;
    const bool complete = filled.Fill([&](const char* name) {
        void* entry = ImportEntry(library, name);
        if (!entry) entry = fallback(name);
        if (!entry) missing = name;
        return entry;
    });
    if (!complete) {
        if (error) *error = std::string(soname) + " lacks " + (missing ? missing : "an entry");
        return false;
    }
    *table = filled;
    return true;
}

// Opens soname and fills *table from it. Returns the library, which stays open until the caller
// closes it, or null with *error saying why; a library that lacks an entry is closed again, as
// nothing of it is in use.
template <class Table, class Fallback = NoImportFallback>
void* OpenImportTable(const char* soname, Table* table, std::string* error, int flags = IMPORT_LOCAL,
                      Fallback fallback = {}) {
    void* library = OpenImportLibrary(soname, flags, error);
    if (!library) return nullptr;
    if (!BindImportTable(library, soname, table, error, fallback)) {
        CloseImportLibrary(library);
        return nullptr;
    }
    return library;
}

// One library opened on first use: its soname, how it is opened, its table and the outcome of
// the one load. The library stays loaded for the rest of the run (what it hands out may outlive
// any one caller). Declared constinit: it is complete before any code runs, so a library asked
// for from a constructor that runs before the others (the message box process serves its box
// from one) finds its soname, whatever the order the objects were linked in.
template <class Table>
struct ImportedLibrary {
    constexpr explicit ImportedLibrary(const char* name, int how = IMPORT_LOCAL) : soname(name), flags(how) {}

    const char* soname;
    int flags;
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
            loaded = OpenImportTable(soname, &table, &why, flags) != nullptr;
            std::snprintf(error, sizeof error, "%s", why.c_str());
        });
        return loaded;
    }
};
