// The loader of platform/imports/xlib_import.h: libX11 and libXext opened by their sonames and
// their entries taken from them, once, with their symbols offered to the libraries opened after
// them, as SDL opens them.
#include "platform/imports/xlib_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<XlibImportTable> xlib{"libX11.so.6", IMPORT_GLOBAL};
constinit ImportedLibrary<XextImportTable> xext{"libXext.so.6", IMPORT_GLOBAL};

}  // namespace

bool LoadXlib() { return xlib.Load(); }

bool LoadXext() {
    const bool haveXlib = xlib.Load();
    return xext.Load() && haveXlib;
}

const XlibImportTable& XlibImports() { return xlib.table; }
const XextImportTable& XextImports() { return xext.table; }
