// The font service over fontconfig and FreeType: the font list (installed families plus the
// Windows Japanese face names mapped to installed substitutes) and the 1-bit glyph drawing
// that stands in for a GDI TextOut into a monochrome bitmap. Both libraries (and the XML and
// Brotli libraries under them) are opened by the first list or glyph through their tables
// (platform/imports/font_import.h), not by the dynamic linker at process start: the list is made
// after start-up, and a game may draw no text at all.
#include "platform/freetype/font_freetype.h"

#include "platform/imports/font_import.h"
#include "platform/text_codec.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

struct PlatformGlyphFont {
    FT_Face face = nullptr;
    int32_t ascent = 0;        // pixels from the top of the cell to the baseline
    FT_Pos boldStrength = 0;   // 26.6 widening for a synthesised bold, 0 when regular
};

namespace {

FT_Library ftLibrary = nullptr;
std::once_flag ftOnce;
// FreeType lets faces of one library be used on several threads at once (a face on one thread
// at a time), but not made or released at once: the text subsystem and the platform's own
// windows open theirs on different threads.
std::mutex faceLock;

FT_Library FreeTypeLibrary() {
    std::call_once(ftOnce, [] {
        if (!LoadFontLibraries() || FT_Init_FreeType(&ftLibrary) != 0) ftLibrary = nullptr;
    });
    return ftLibrary;
}

// ---- Code page 932 to Unicode, one character at a time, remembered per code --------------

constexpr uint32_t CODE_UNKNOWN = 0xFFFFFFFFu;
std::array<uint32_t, 65536> unicodeOf;
std::once_flag unicodeOnce;
std::mutex unicodeLock;

uint32_t DecodeFirstUtf8(const std::string& s) {
    if (s.empty()) return 0xFFFD;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    if (p[0] < 0x80) return p[0];
    if ((p[0] & 0xE0) == 0xC0 && n >= 2) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    if ((p[0] & 0xF0) == 0xE0 && n >= 3) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if ((p[0] & 0xF8) == 0xF0 && n >= 4)
        return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return 0xFFFD;
}

uint32_t UnicodeOfSjis(const char* text, size_t length) {
    std::call_once(unicodeOnce, [] { unicodeOf.fill(CODE_UNKNOWN); });
    if (length == 0) return 0;
    unsigned char b0 = static_cast<unsigned char>(text[0]);
    uint32_t key = b0;
    if (length >= 2) key = (b0 << 8) | static_cast<unsigned char>(text[1]);
    std::lock_guard<std::mutex> guard(unicodeLock);
    uint32_t& slot = unicodeOf[key];
    if (slot == CODE_UNKNOWN) {
        if (length == 1 && b0 < 0x80) slot = b0;  // control codes too, which iconv may refuse
        else slot = DecodeFirstUtf8(Cp932ToUtf8(std::string_view(text, length >= 2 ? 2 : 1)));
    }
    return slot;
}

// ---- Font list -----------------------------------------------------------------------------

struct Family {
    std::string primary;               // UTF-8, the Japanese name when the family has one
    std::vector<std::string> names;    // UTF-8, all names fontconfig gives
    bool japanese = false;
    uint8_t pitch = FONT_PITCH_VARIABLE;
    std::string file;
    int32_t index = 0;
    int score = 1 << 30;               // distance from a plain regular face; lower is better
};

uint8_t PitchOfSpacing(int spacing) {
    switch (spacing) {
        case FC_MONO: case FC_DUAL: case FC_CHARCELL: return FONT_PITCH_FIXED;
        case FC_PROPORTIONAL: return FONT_PITCH_VARIABLE;
        default: return FONT_PITCH_VARIABLE;
    }
}

// fontconfig's set-up is one per process: a list made on one thread while another ends it
// (FcFini) fails an assertion inside fontconfig. The text's list worker and the platform's own
// windows (menus, the text-input dialog) may list at the same moment, so one lists at a time.
std::mutex listLock;

std::map<std::string, Family> EnumerateFamilies() {
    std::map<std::string, Family> families;  // keyed by the first (usually English) name
    std::lock_guard<std::mutex> listing(listLock);
    if (!LoadFontLibraries() || !FcInit()) return families;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_SPACING, FC_LANG, FC_WEIGHT,
                                            FC_SLANT, FC_WIDTH, FC_FILE, FC_INDEX, FC_OUTLINE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!set) {
        FcFini();
        return families;
    }
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcBool outline = FcTrue;
        FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
        FcChar8* file = nullptr;
        if (!outline || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        std::vector<std::string> names;
        std::string japaneseName;
        FcChar8* name = nullptr;
        for (int k = 0; FcPatternGetString(font, FC_FAMILY, k, &name) == FcResultMatch; ++k) {
            std::string n(reinterpret_cast<const char*>(name));
            if (n.empty() || std::find(names.begin(), names.end(), n) != names.end()) continue;
            names.push_back(n);
            FcChar8* lang = nullptr;
            if (FcPatternGetString(font, FC_FAMILYLANG, k, &lang) == FcResultMatch &&
                std::strcmp(reinterpret_cast<const char*>(lang), "ja") == 0 && japaneseName.empty())
                japaneseName = n;
        }
        if (names.empty()) continue;
        Family& fam = families[names[0]];
        if (fam.names.empty()) {
            fam.names = names;
            fam.primary = japaneseName.empty() ? names[0] : japaneseName;
        }
        int spacing = FC_PROPORTIONAL, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        int width = FC_WIDTH_NORMAL, index = 0;
        FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        FcPatternGetInteger(font, FC_WIDTH, 0, &width);
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcLangSet* langs = nullptr;
        bool japanese = FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
                        FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
        // The face that draws the family is its plainest style; ties go to the smaller file
        // path so the choice does not depend on the order fontconfig reports files in.
        int score = std::abs(weight - FC_WEIGHT_REGULAR) + (slant != FC_SLANT_ROMAN ? 1000 : 0) +
                    std::abs(width - FC_WIDTH_NORMAL) * 4;
        std::string path(reinterpret_cast<const char*>(file));
        if (score < fam.score || (score == fam.score && path < fam.file)) {
            fam.score = score;
            fam.file = path;
            fam.index = index;
            fam.pitch = PitchOfSpacing(spacing);
        }
        fam.japanese = fam.japanese || japanese;
    }
    FcFontSetDestroy(set);
    // The list is made once; fontconfig's configuration is not needed afterwards.
    FcFini();
    return families;
}

// The Windows face names of a Japanese system, each with the substitutes tried in order.
struct WindowsFace {
    const char* name;        // UTF-8
    uint8_t pitch;
    const char* const* substitutes;
};

const char* const FIXED_GOTHIC[] = {"IPAGothic", "IPAexGothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP",
                                    "VL Gothic", "Takao Gothic", nullptr};
const char* const PROP_GOTHIC[] = {"IPAPGothic", "IPAexGothic", "Noto Sans CJK JP", "IPAGothic",
                                   "VL PGothic", "Takao PGothic", nullptr};
const char* const FIXED_MINCHO[] = {"IPAMincho", "IPAexMincho", "Noto Serif CJK JP", "Takao Mincho", nullptr};
const char* const PROP_MINCHO[] = {"IPAPMincho", "IPAexMincho", "Noto Serif CJK JP", "IPAMincho",
                                   "Takao PMincho", nullptr};

const WindowsFace WINDOWS_FACES[] = {
    {"ＭＳ ゴシック", FONT_PITCH_FIXED, FIXED_GOTHIC},
    {"ＭＳ Ｐゴシック", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"ＭＳ 明朝", FONT_PITCH_FIXED, FIXED_MINCHO},
    {"ＭＳ Ｐ明朝", FONT_PITCH_VARIABLE, PROP_MINCHO},
    {"MS UI Gothic", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"ＭＳ ＵＩ Gothic", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"MS Gothic", FONT_PITCH_FIXED, FIXED_GOTHIC},
    {"MS PGothic", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"MS Mincho", FONT_PITCH_FIXED, FIXED_MINCHO},
    {"MS PMincho", FONT_PITCH_VARIABLE, PROP_MINCHO},
    {"メイリオ", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"Meiryo", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"Meiryo UI", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"游ゴシック", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"Yu Gothic", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"Yu Gothic UI", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"游明朝", FONT_PITCH_VARIABLE, PROP_MINCHO},
    {"Yu Mincho", FONT_PITCH_VARIABLE, PROP_MINCHO},
    {"BIZ UDゴシック", FONT_PITCH_FIXED, FIXED_GOTHIC},
    {"BIZ UDPゴシック", FONT_PITCH_VARIABLE, PROP_GOTHIC},
    {"BIZ UD明朝", FONT_PITCH_FIXED, FIXED_MINCHO},
    {"BIZ UDP明朝", FONT_PITCH_VARIABLE, PROP_MINCHO},
};

std::vector<PlatformFontEntry> FreeTypeListFonts() {
    std::map<std::string, Family> families = EnumerateFamilies();
    std::vector<PlatformFontEntry> list;
    std::map<std::string, const Family*> byName;
    for (const auto& [key, fam] : families) {
        for (const std::string& n : fam.names) byName.emplace(n, &fam);
        PlatformFontEntry e;
        e.faceName = Utf8ToCp932(fam.primary);
        for (const std::string& n : fam.names)
            if (n != fam.primary) e.otherNames.push_back(Utf8ToCp932(n));
        e.notJapanese = fam.japanese ? 0 : 1;
        e.pitch = fam.pitch;
        e.filePath = fam.file;
        e.faceIndex = fam.index;
        list.push_back(std::move(e));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const PlatformFontEntry& a, const PlatformFontEntry& b) { return a.faceName < b.faceName; });
    // A Windows name that is installed under its own name needs no substitute.
    auto listed = [&list](const std::string& sjis) {
        return std::any_of(list.begin(), list.end(), [&](const PlatformFontEntry& e) { return e.faceName == sjis; });
    };
    const Family* anyJapanese = nullptr;
    for (const auto& [key, fam] : families)
        if (fam.japanese && (!anyJapanese || fam.primary < anyJapanese->primary)) anyJapanese = &fam;
    for (const WindowsFace& wf : WINDOWS_FACES) {
        std::string sjis = Utf8ToCp932(wf.name);
        if (listed(sjis)) continue;
        const Family* sub = nullptr;
        for (const char* const* s = wf.substitutes; *s && !sub; ++s) {
            auto it = byName.find(*s);
            if (it != byName.end() && it->second->japanese) sub = it->second;
        }
        if (!sub) sub = anyJapanese;  // any Japanese face beats having no such name at all
        if (!sub) continue;
        PlatformFontEntry e;
        e.faceName = sjis;
        e.notJapanese = 0;
        e.pitch = wf.pitch;  // layout follows the face the game asked for
        e.filePath = sub->file;
        e.faceIndex = sub->index;
        list.push_back(std::move(e));
    }
    return list;
}

// ---- Glyphs --------------------------------------------------------------------------------

PlatformGlyphFont* FreeTypeOpenFont(const PlatformFontEntry& entry, int32_t cellHeight, int32_t weight) {
    FT_Library lib = FreeTypeLibrary();
    if (!lib || entry.filePath.empty()) return nullptr;
    if (cellHeight < 1) cellHeight = 1;
    if (cellHeight > 4096) cellHeight = 4096;
    FT_Face face = nullptr;
    {
        std::lock_guard<std::mutex> guard(faceLock);
        if (FT_New_Face(lib, entry.filePath.c_str(), entry.faceIndex, &face) != 0) return nullptr;
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && !face->charmap && face->num_charmaps > 0)
        FT_Set_Charmap(face, face->charmaps[0]);
    // A positive GDI height is the cell: ascent plus descent as the Windows metrics give
    // them. The em is scaled so that the cell comes out at that many pixels.
    int64_t upem = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    int64_t ascentUnits = face->ascender, descentUnits = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        ascentUnits = os2->usWinAscent;
        descentUnits = os2->usWinDescent;
    }
    int64_t cellUnits = ascentUnits + descentUnits;
    if (cellUnits <= 0) { ascentUnits = upem * 88 / 100; cellUnits = upem; }
    int64_t ppem = (cellHeight * upem + cellUnits / 2) / cellUnits;
    if (ppem < 1) ppem = 1;
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    req.width = 0;
    req.height = static_cast<FT_Long>(ppem * 64);
    if (FT_Request_Size(face, &req) != 0) {
        // Fixed-size (bitmap) faces take the nearest strike.
        if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    }
    auto* font = new PlatformGlyphFont;
    font->face = face;
    font->ascent = static_cast<int32_t>((ascentUnits * cellHeight + cellUnits / 2) / cellUnits);
    bool faceIsBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    if (weight >= 600 && !faceIsBold) font->boldStrength = std::max<FT_Pos>(64, static_cast<FT_Pos>(ppem * 64 / 24));
    return font;
}

void FreeTypeCloseFont(PlatformGlyphFont* font) {
    if (!font) return;
    if (font->face) {
        std::lock_guard<std::mutex> guard(faceLock);
        FT_Done_Face(font->face);
    }
    delete font;
}

void FreeTypeDrawGlyph(PlatformGlyphFont* font, const char* text, size_t length, uint8_t* bits, int32_t side) {
    if (!font || !font->face || !bits || side <= 0 || length == 0) return;
    FT_Face face = font->face;
    FT_UInt index = FT_Get_Char_Index(face, UnicodeOfSjis(text, length));
    FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO;
    if (font->boldStrength) flags |= FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(face, index, flags) != 0) return;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && font->boldStrength)
        FT_Outline_EmboldenXY(&slot->outline, font->boldStrength, 0);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return;
    const FT_Bitmap& bm = slot->bitmap;
    int32_t x0 = slot->bitmap_left;
    int32_t y0 = font->ascent - slot->bitmap_top;
    int32_t rowBytes = side / 8;
    const int32_t width = static_cast<int32_t>(bm.width);
    // A 1-bit glyph wholly inside the row is merged a byte at a time; anything else (grey
    // strikes, glyphs hanging over an edge) a pixel at a time with clipping.
    const bool bytewise = bm.pixel_mode == FT_PIXEL_MODE_MONO && x0 >= 0 && x0 + width <= side;
    for (int32_t r = 0; r < static_cast<int32_t>(bm.rows); ++r) {
        int32_t y = y0 + r;
        if (y < 0 || y >= side) continue;
        const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
        uint8_t* dst = bits + static_cast<size_t>(y) * rowBytes;
        if (bytewise) {
            const int32_t shift = x0 & 7;
            const int32_t srcBytes = (width + 7) / 8;
            for (int32_t k = 0; k < srcBytes; ++k) {
                unsigned b = src[k];
                if (k == srcBytes - 1 && (width & 7)) b &= 0xFFu << (8 - (width & 7));
                if (!b) continue;
                int32_t db = (x0 >> 3) + k;
                dst[db] &= static_cast<uint8_t>(~(b >> shift));
                if (shift && db + 1 < rowBytes) dst[db + 1] &= static_cast<uint8_t>(~(b << (8 - shift)));
            }
            continue;
        }
        for (int32_t c = 0; c < width; ++c) {
            bool ink;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) ink = (src[c >> 3] >> (7 - (c & 7))) & 1;
            else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) ink = src[c] >= 128;
            else ink = false;
            if (!ink) continue;
            int32_t x = x0 + c;
            if (x < 0 || x >= side) continue;
            dst[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
        }
    }
}

const PlatformFontService FREETYPE_SERVICE = {
    FreeTypeListFonts,
    FreeTypeOpenFont,
    FreeTypeCloseFont,
    FreeTypeDrawGlyph,
};

}  // namespace

const PlatformFontService* FreeTypeFontService() { return &FREETYPE_SERVICE; }
