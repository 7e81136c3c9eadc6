// The loader of platform/imports/xlib_import.h: libX11, libXext, libX11-xcb and libxcb opened by
// their sonames and their entries taken from them, once. libX11 and libXext are opened with
// their symbols offered to the libraries opened after them, as SDL opens them.
#include "platform/imports/xlib_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<XlibImportTable> xlib{"libX11.so.6", IMPORT_GLOBAL};
constinit ImportedLibrary<XextImportTable> xext{"libXext.so.6", IMPORT_GLOBAL};
// Mesa's too; opened here if nobody has yet.
constinit ImportedLibrary<X11XcbImportTable> x11xcb{"libX11-xcb.so.1"};
// libX11's own connection library: it is there whenever a display is.
constinit ImportedLibrary<XcbImportTable> xcb{"libxcb.so.1", IMPORT_IF_LOADED};

}  // namespace

bool LoadXlib() { return xlib.Load(); }

bool LoadXext() {
    const bool haveXlib = xlib.Load();
    return xext.Load() && haveXlib;
}

bool LoadXcbModifierMap() {
    const bool haveX11Xcb = x11xcb.Load();
    return xcb.Load() && haveX11Xcb;
}

const XlibImportTable& XlibImports() { return xlib.table; }
const XextImportTable& XextImports() { return xext.table; }
const X11XcbImportTable& X11XcbImports() { return x11xcb.table; }
const XcbImportTable& XcbImports() { return xcb.table; }
