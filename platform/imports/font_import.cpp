// The loader of platform/imports/font_import.h: fontconfig and FreeType opened by their sonames
// and their entries taken from them, once.
#include "platform/imports/font_import.h"

#include "platform/imports/import_table.h"

namespace {

constinit ImportedLibrary<FontconfigImportTable> fontconfig{"libfontconfig.so.1"};
constinit ImportedLibrary<FreetypeImportTable> freetype{"libfreetype.so.6"};

}  // namespace

bool LoadFontLibraries() {
    // Both are opened before either is judged, as one load.
    const bool haveFontconfig = fontconfig.Load();
    const bool haveFreetype = freetype.Load();
    return haveFontconfig && haveFreetype;
}

const FontconfigImportTable& FontconfigImports() { return fontconfig.table; }

const FreetypeImportTable& FreetypeImports() { return freetype.table; }
