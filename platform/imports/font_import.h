// fontconfig and FreeType reached through tables filled on first use, instead of through the
// dynamic linker at process start: the font list is made after start-up, and a game may draw no
// text at all, so neither they nor the XML and Brotli libraries under them are mapped before the
// first font list or glyph asks. Files that call them include this header instead of the
// libraries' own; the engine is not linked against either, so a call to a function not in the
// lists below fails to link.
#pragma once

#include "platform/imports/import_entries.h"
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#define QV_FONTCONFIG_ENTRIES(X) \
    X(FcInit) \
    X(FcFini) \
    X(FcFontList) \
    X(FcFontSetDestroy) \
    X(FcLangSetHasLang) \
    X(FcObjectSetBuild) \
    X(FcObjectSetDestroy) \
    X(FcPatternCreate) \
    X(FcPatternDestroy) \
    X(FcPatternGetBool) \
    X(FcPatternGetInteger) \
    X(FcPatternGetLangSet) \
    X(FcPatternGetString)

#define QV_FREETYPE_ENTRIES(X) \
    X(FT_Init_FreeType) \
    X(FT_New_Face) \
    X(FT_Done_Face) \
    X(FT_Select_Charmap) \
    X(FT_Set_Charmap) \
    X(FT_Get_Sfnt_Table) \
    X(FT_Request_Size) \
    X(FT_Select_Size) \
    X(FT_Get_Char_Index) \
    X(FT_Load_Glyph) \
    X(FT_Outline_EmboldenXY) \
    X(FT_Render_Glyph)

struct FontconfigImportTable {
    QV_FONTCONFIG_ENTRIES(QV_IMPORT_SLOT)

    // Fills every entry with take(its name); false at the first one take cannot give.
    template <class Take>
    bool Fill(Take take) {
        QV_FONTCONFIG_ENTRIES(QV_IMPORT_FILL)
        return true;
    }
};

struct FreetypeImportTable {
    QV_FREETYPE_ENTRIES(QV_IMPORT_SLOT)

    template <class Take>
    bool Fill(Take take) {
        QV_FREETYPE_ENTRIES(QV_IMPORT_FILL)
        return true;
    }
};

// Opens both libraries and fills their tables, once for the run (thread-safe). False when one
// cannot be had: the font list is then empty and no glyph is drawn.
bool LoadFontLibraries();

// The tables. Only called after LoadFontLibraries succeeded.
const FontconfigImportTable& FontconfigImports();
const FreetypeImportTable& FreetypeImports();

#define FcInit (FontconfigImports().FcInit)
#define FcFini (FontconfigImports().FcFini)
#define FcFontList (FontconfigImports().FcFontList)
#define FcFontSetDestroy (FontconfigImports().FcFontSetDestroy)
#define FcLangSetHasLang (FontconfigImports().FcLangSetHasLang)
#define FcObjectSetBuild (FontconfigImports().FcObjectSetBuild)
#define FcObjectSetDestroy (FontconfigImports().FcObjectSetDestroy)
#define FcPatternCreate (FontconfigImports().FcPatternCreate)
#define FcPatternDestroy (FontconfigImports().FcPatternDestroy)
#define FcPatternGetBool (FontconfigImports().FcPatternGetBool)
#define FcPatternGetInteger (FontconfigImports().FcPatternGetInteger)
#define FcPatternGetLangSet (FontconfigImports().FcPatternGetLangSet)
#define FcPatternGetString (FontconfigImports().FcPatternGetString)
#define FT_Init_FreeType (FreetypeImports().FT_Init_FreeType)
#define FT_New_Face (FreetypeImports().FT_New_Face)
#define FT_Done_Face (FreetypeImports().FT_Done_Face)
#define FT_Select_Charmap (FreetypeImports().FT_Select_Charmap)
#define FT_Set_Charmap (FreetypeImports().FT_Set_Charmap)
#define FT_Get_Sfnt_Table (FreetypeImports().FT_Get_Sfnt_Table)
#define FT_Request_Size (FreetypeImports().FT_Request_Size)
#define FT_Select_Size (FreetypeImports().FT_Select_Size)
#define FT_Get_Char_Index (FreetypeImports().FT_Get_Char_Index)
#define FT_Load_Glyph (FreetypeImports().FT_Load_Glyph)
#define FT_Outline_EmboldenXY (FreetypeImports().FT_Outline_EmboldenXY)
#define FT_Render_Glyph (FreetypeImports().FT_Render_Glyph)
