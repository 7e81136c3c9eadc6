// The platform's own text: the face, a cache of its glyphs and a software writer into BGRA
// pictures. Glyphs are drawn one character at a time through the font service.
#include "platform/ui_text.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/font.h"

namespace {

constexpr int32_t GLYPH_SIDE = 16;  // the 1-bit glyph picture's side (a multiple of 8)
static_assert(GLYPH_SIDE >= UI_TEXT_CELL && GLYPH_SIDE % 8 == 0, "a glyph picture holds the cell");

struct Glyph {
    std::vector<uint8_t> bits;  // GLYPH_SIDE x GLYPH_SIDE, 1 = background
    int32_t advance = 0;
};

// The one face, opened on first use and kept for the run, and its glyphs.
struct UiFont {
    std::once_flag once;
    PlatformGlyphFont* font = nullptr;
    std::mutex lock;
    std::map<uint32_t, Glyph> glyphs;
};
UiFont uiFont;

bool Ink(const Glyph& g, int32_t x, int32_t y) { return !((g.bits[y * (GLYPH_SIDE / 8) + x / 8] >> (7 - (x & 7))) & 1); }

// True when the face draws Latin letters of its own: "A" and "I" differ (a face without them
// draws both as its one missing glyph).
bool DrawsLatin(PlatformGlyphFont* font) {
    const PlatformFontService* service = PlatformSystemFontService();
    std::vector<uint8_t> a(GLYPH_SIDE * GLYPH_SIDE / 8, 0xFF), i(a);
    service->DrawGlyph(font, "A", 1, a.data(), GLYPH_SIDE);
    service->DrawGlyph(font, "I", 1, i.data(), GLYPH_SIDE);
    return a != i;
}

PlatformGlyphFont* OpenUiFont() {
    std::call_once(uiFont.once, [] {
        // The first face that covers Japanese and draws Latin letters too; failing that the
        // first Japanese face, failing that any face.
        const PlatformFontService* service = PlatformSystemFontService();
        std::vector<PlatformFontEntry> fonts = service->ListFonts();
        PlatformGlyphFont* fallback = nullptr;
        int tried = 0;
        for (const PlatformFontEntry& f : fonts) {
            if (f.notJapanese != 0 || f.filePath.empty() || tried >= 16) continue;
            ++tried;
            PlatformGlyphFont* font = service->OpenFont(f, UI_TEXT_CELL, 400);
            if (!font) continue;
            if (DrawsLatin(font)) {
                service->CloseFont(fallback);
                uiFont.font = font;
                return;
            }
            if (!fallback) fallback = font;
            else service->CloseFont(font);
        }
        if (!fallback)
            for (const PlatformFontEntry& f : fonts)
                if (!f.filePath.empty() && (fallback = service->OpenFont(f, UI_TEXT_CELL, 400))) break;
        uiFont.font = fallback;
    });
    return uiFont.font;
}

// The glyph of one character (1 or 2 bytes). Half-width characters advance by their ink,
// full-width ones by the whole cell.
const Glyph& GlyphOf(const char* text, size_t length) {
    uint32_t code = static_cast<uint8_t>(text[0]);
    if (length == 2) code = (code << 8) | static_cast<uint8_t>(text[1]);
    PlatformGlyphFont* font = OpenUiFont();
    std::lock_guard<std::mutex> guard(uiFont.lock);
    auto it = uiFont.glyphs.find(code);
    if (it != uiFont.glyphs.end()) return it->second;
    Glyph g;
    g.bits.assign(GLYPH_SIDE * GLYPH_SIDE / 8, 0xFF);
    if (font) PlatformSystemFontService()->DrawGlyph(font, text, length, g.bits.data(), GLYPH_SIDE);
    if (length == 2) {
        g.advance = UI_TEXT_CELL;
    } else {
        int32_t right = -1;
        for (int32_t y = 0; y < GLYPH_SIDE; ++y)
            for (int32_t x = 0; x < GLYPH_SIDE; ++x)
                if (Ink(g, x, y)) right = std::max(right, x);
        g.advance = right < 0 ? UI_TEXT_CELL / 3 : right + 2;
    }
    return uiFont.glyphs.emplace(code, std::move(g)).first->second;
}

size_t CharLength(const std::string& s, size_t i) { return IsUiLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1; }

void PutPixel(const UiCanvas& c, int32_t x, int32_t y, uint32_t argb) {
    uint8_t* p = c.bgra + (static_cast<size_t>(y) * c.width + x) * 4;
    p[0] = static_cast<uint8_t>(argb);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb >> 16);
    p[3] = 0xFF;
}

}  // namespace

bool IsUiLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

int32_t UiCharWidth(const std::string& sjis, size_t i, size_t* length) {
    *length = CharLength(sjis, i);
    return GlyphOf(sjis.data() + i, *length).advance;
}

int32_t UiTextWidth(const std::string& sjis) {
    int32_t w = 0;
    for (size_t i = 0, n = 0; i < sjis.size(); i += n) w += UiCharWidth(sjis, i, &n);
    return w;
}

void DrawUiText(const UiCanvas& c, const std::string& sjis, int32_t x, int32_t y, uint32_t argb, const UiRect& clip) {
    const int32_t x0 = std::max(0, clip.x), y0 = std::max(0, clip.y);
    const int32_t x1 = std::min(c.width, clip.x + clip.w), y1 = std::min(c.height, clip.y + clip.h);
    for (size_t i = 0, n = 0; i < sjis.size(); i += n) {
        n = CharLength(sjis, i);
        const Glyph& g = GlyphOf(sjis.data() + i, n);
        for (int32_t gy = 0; gy < GLYPH_SIDE; ++gy)
            for (int32_t gx = 0; gx < GLYPH_SIDE; ++gx) {
                const int32_t px = x + gx, py = y + gy;
                if (px >= x0 && px < x1 && py >= y0 && py < y1 && Ink(g, gx, gy)) PutPixel(c, px, py, argb);
            }
        x += g.advance;
    }
}

void DrawUiText(const UiCanvas& c, const std::string& sjis, int32_t x, int32_t y, uint32_t argb) {
    DrawUiText(c, sjis, x, y, argb, UiRect{0, 0, c.width, c.height});
}

void FillUiRect(const UiCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
    const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const int32_t x1 = std::min(c.width, x + w), y1 = std::min(c.height, y + h);
    for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) PutPixel(c, xx, yy, argb);
}

void FrameUiRect(const UiCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
    FillUiRect(c, x, y, w, 1, argb);
    FillUiRect(c, x, y + h - 1, w, 1, argb);
    FillUiRect(c, x, y, 1, h, argb);
    FillUiRect(c, x + w - 1, y, 1, h, argb);
}
