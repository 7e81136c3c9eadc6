// Layout and software drawing of the platform's own menus (popups and menu bars) into BGRA
// pictures. Captions are drawn glyph by glyph through the font service with the first face
// that covers Japanese; without any font the menus still draw, only without text.
#include "platform/menu_draw.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/font.h"

namespace {

constexpr int32_t CELL = 14;            // glyph cell height of menu text
constexpr int32_t GLYPH_SIDE = 16;      // the 1-bit glyph picture's side (a multiple of 8)
constexpr int32_t ROW = PLATFORM_MENU_BAR_HEIGHT;
constexpr int32_t SEPARATOR_ROW = 8;
constexpr int32_t MARK_WIDTH = 20;      // left column for the tick, right column for the submenu mark
constexpr int32_t HINT_GAP = 24;        // between a caption and its key hint
constexpr int32_t BAR_PAD = 8;          // on each side of a bar entry's caption
constexpr int32_t MIN_POPUP_WIDTH = 80;

constexpr uint32_t COLOR_FACE = 0xFFF0F0F0u;
constexpr uint32_t COLOR_FRAME = 0xFF808080u;
constexpr uint32_t COLOR_TEXT = 0xFF000000u;
constexpr uint32_t COLOR_GREY_TEXT = 0xFF8D8D8Du;
constexpr uint32_t COLOR_HOT = 0xFF3399FFu;     // 0xAARRGGBB
constexpr uint32_t COLOR_HOT_TEXT = 0xFFFFFFFFu;
constexpr uint32_t COLOR_SEPARATOR = 0xFFB8B8B8u;

struct Glyph {
    std::vector<uint8_t> bits;  // GLYPH_SIDE x GLYPH_SIDE, 1 = background
    int32_t advance = 0;
};

// The one face menus are drawn with, opened on first use and kept for the run.
struct MenuFont {
    std::once_flag once;
    PlatformGlyphFont* font = nullptr;
    std::mutex lock;
    std::map<uint32_t, Glyph> glyphs;
};
MenuFont menuFont;

// True when the face draws Latin letters of its own: "A" and "I" differ (a face without them
// draws both as its one missing glyph).
bool DrawsLatin(PlatformGlyphFont* font) {
    const PlatformFontService* service = PlatformSystemFontService();
    std::vector<uint8_t> a(GLYPH_SIDE * GLYPH_SIDE / 8, 0xFF), i(a);
    service->DrawGlyph(font, "A", 1, a.data(), GLYPH_SIDE);
    service->DrawGlyph(font, "I", 1, i.data(), GLYPH_SIDE);
    return a != i;
}

PlatformGlyphFont* OpenMenuFont() {
    std::call_once(menuFont.once, [] {
        // The first face that covers Japanese and draws Latin letters too; failing that the
        // first Japanese face, failing that any face.
        const PlatformFontService* service = PlatformSystemFontService();
        std::vector<PlatformFontEntry> fonts = service->ListFonts();
        PlatformGlyphFont* fallback = nullptr;
        int tried = 0;
        for (const PlatformFontEntry& f : fonts) {
            if (f.notJapanese != 0 || f.filePath.empty() || tried >= 16) continue;
            ++tried;
            PlatformGlyphFont* font = service->OpenFont(f, CELL, 400);
            if (!font) continue;
            if (DrawsLatin(font)) {
                service->CloseFont(fallback);
                menuFont.font = font;
                return;
            }
            if (!fallback) fallback = font;
            else service->CloseFont(font);
        }
        if (!fallback)
            for (const PlatformFontEntry& f : fonts)
                if (!f.filePath.empty() && (fallback = service->OpenFont(f, CELL, 400))) break;
        menuFont.font = fallback;
    });
    return menuFont.font;
}

bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The glyph of one character (1 or 2 bytes). Half-width characters advance by their ink,
// full-width ones by the whole cell.
const Glyph& GlyphOf(const char* text, size_t length) {
    uint32_t code = static_cast<uint8_t>(text[0]);
    if (length == 2) code = (code << 8) | static_cast<uint8_t>(text[1]);
    std::lock_guard<std::mutex> guard(menuFont.lock);
    auto it = menuFont.glyphs.find(code);
    if (it != menuFont.glyphs.end()) return it->second;
    Glyph g;
    g.bits.assign(GLYPH_SIDE * GLYPH_SIDE / 8, 0xFF);
    if (PlatformGlyphFont* font = OpenMenuFont()) PlatformSystemFontService()->DrawGlyph(font, text, length, g.bits.data(), GLYPH_SIDE);
    if (length == 2) {
        g.advance = CELL;
    } else {
        int32_t right = -1;
        for (int32_t y = 0; y < GLYPH_SIDE; ++y)
            for (int32_t x = 0; x < GLYPH_SIDE; ++x)
                if (!((g.bits[y * (GLYPH_SIDE / 8) + x / 8] >> (7 - (x & 7))) & 1)) right = std::max(right, x);
        g.advance = right < 0 ? CELL / 3 : right + 2;
    }
    return menuFont.glyphs.emplace(code, std::move(g)).first->second;
}

// A caption as shown: mnemonic marks taken out, split at the first tab into text and hint.
void SplitCaption(const std::string& caption, std::string* text, std::string* hint) {
    text->clear();
    hint->clear();
    std::string* out = text;
    for (size_t i = 0; i < caption.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(caption[i]);
        if (IsLeadByte(b) && i + 1 < caption.size()) {
            out->append(caption, i, 2);
            ++i;
        } else if (b == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') { out->push_back('&'); ++i; }
        } else if (b == '\t' && out == text) {
            out = hint;
        } else if (b >= 0x20) {
            out->push_back(static_cast<char>(b));
        }
    }
}

template <typename F>
void ForEachChar(const std::string& s, F f) {
    for (size_t i = 0; i < s.size();) {
        size_t n = IsLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
        f(s.data() + i, n);
        i += n;
    }
}

int32_t TextWidth(const std::string& s) {
    int32_t w = 0;
    ForEachChar(s, [&](const char* p, size_t n) { w += GlyphOf(p, n).advance; });
    return w;
}

void PutPixel(const MenuCanvas& c, int32_t x, int32_t y, uint32_t argb) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
    uint8_t* p = c.bgra + (static_cast<size_t>(y) * c.width + x) * 4;
    p[0] = static_cast<uint8_t>(argb);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb >> 16);
    p[3] = 0xFF;
}

void FillRect(const MenuCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
    int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    int32_t x1 = std::min(c.width, x + w), y1 = std::min(c.height, y + h);
    for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) PutPixel(c, xx, yy, argb);
}

void DrawText(const MenuCanvas& c, const std::string& s, int32_t x, int32_t y, uint32_t argb) {
    ForEachChar(s, [&](const char* p, size_t n) {
        const Glyph& g = GlyphOf(p, n);
        for (int32_t gy = 0; gy < GLYPH_SIDE; ++gy)
            for (int32_t gx = 0; gx < GLYPH_SIDE; ++gx)
                if (!((g.bits[gy * (GLYPH_SIDE / 8) + gx / 8] >> (7 - (gx & 7))) & 1)) PutPixel(c, x + gx, y + gy, argb);
        x += g.advance;
    });
}

void DrawTick(const MenuCanvas& c, int32_t x, int32_t y, uint32_t argb) {
    // A short stroke down to the right, then a long one up: two pixels thick.
    for (int32_t i = 0; i < 3; ++i) FillRect(c, x + i, y + 3 + i, 2, 2, argb);
    for (int32_t i = 0; i < 6; ++i) FillRect(c, x + 3 + i, y + 5 - i, 2, 2, argb);
}

void DrawSubmenuMark(const MenuCanvas& c, int32_t x, int32_t y, uint32_t argb) {
    for (int32_t i = 0; i < 4; ++i) FillRect(c, x + i, y + i, 1, 8 - 2 * i, argb);
}

int32_t TextTop(int32_t rowTop) { return rowTop + (ROW - CELL) / 2; }

}  // namespace

bool MenuRowSelectable(const PlatformMenuItem& item) { return !item.separator && item.enabled; }

MenuPopupLayout LayoutMenuPopup(const std::vector<PlatformMenuItem>& items) {
    MenuPopupLayout l;
    int32_t textW = 0, hintW = 0;
    int32_t y = 2;
    for (const PlatformMenuItem& item : items) {
        int32_t h = item.separator ? SEPARATOR_ROW : ROW;
        l.rowTop.push_back(y);
        l.rowHeight.push_back(h);
        y += h;
        if (item.separator) continue;
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        textW = std::max(textW, TextWidth(text));
        hintW = std::max(hintW, TextWidth(hint));
    }
    l.width = std::max(MIN_POPUP_WIDTH, 2 + MARK_WIDTH + textW + (hintW ? HINT_GAP + hintW : 0) + MARK_WIDTH + 2);
    l.height = y + 2;
    return l;
}

void DrawMenuPopup(const MenuCanvas& c, const std::vector<PlatformMenuItem>& items, const MenuPopupLayout& l,
                   int32_t hot) {
    FillRect(c, 0, 0, c.width, c.height, COLOR_FRAME);
    FillRect(c, 1, 1, c.width - 2, c.height - 2, COLOR_FACE);
    for (size_t i = 0; i < items.size() && i < l.rowTop.size(); ++i) {
        const PlatformMenuItem& item = items[i];
        int32_t top = l.rowTop[i];
        if (item.separator) {
            FillRect(c, 4, top + SEPARATOR_ROW / 2, c.width - 8, 1, COLOR_SEPARATOR);
            continue;
        }
        bool isHot = static_cast<int32_t>(i) == hot;
        if (isHot) FillRect(c, 2, top, c.width - 4, l.rowHeight[i], COLOR_HOT);
        uint32_t ink = !item.enabled ? COLOR_GREY_TEXT : isHot ? COLOR_HOT_TEXT : COLOR_TEXT;
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        DrawText(c, text, 2 + MARK_WIDTH, TextTop(top), ink);
        if (!hint.empty()) DrawText(c, hint, c.width - 2 - MARK_WIDTH - TextWidth(hint), TextTop(top), ink);
        if (item.checked) DrawTick(c, 6, top + 5, ink);
        if (!item.children.empty()) DrawSubmenuMark(c, c.width - 2 - MARK_WIDTH / 2 - 2, top + 6, ink);
    }
}

int32_t MenuPopupRowAt(const MenuPopupLayout& l, int32_t x, int32_t y) {
    if (x < 0 || x >= l.width) return -1;
    for (size_t i = 0; i < l.rowTop.size(); ++i)
        if (y >= l.rowTop[i] && y < l.rowTop[i] + l.rowHeight[i]) return static_cast<int32_t>(i);
    return -1;
}

std::vector<int32_t> LayoutMenuBar(const std::vector<PlatformMenuItem>& items) {
    std::vector<int32_t> edges{0};
    for (const PlatformMenuItem& item : items) {
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        int32_t w = item.separator ? BAR_PAD : BAR_PAD + TextWidth(text) + BAR_PAD;
        edges.push_back(edges.back() + w);
    }
    return edges;
}

void DrawMenuBar(const MenuCanvas& c, const std::vector<PlatformMenuItem>& items, int32_t hot) {
    FillRect(c, 0, 0, c.width, ROW, COLOR_FACE);
    FillRect(c, 0, ROW - 1, c.width, 1, COLOR_SEPARATOR);
    std::vector<int32_t> edges = LayoutMenuBar(items);
    for (size_t i = 0; i < items.size(); ++i) {
        const PlatformMenuItem& item = items[i];
        if (item.separator) continue;
        bool isHot = static_cast<int32_t>(i) == hot;
        if (isHot) FillRect(c, edges[i], 0, edges[i + 1] - edges[i], ROW - 1, COLOR_HOT);
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        DrawText(c, text, edges[i] + BAR_PAD, TextTop(0),
                 !item.enabled ? COLOR_GREY_TEXT : isHot ? COLOR_HOT_TEXT : COLOR_TEXT);
    }
}

int32_t MenuBarEntryAt(const std::vector<PlatformMenuItem>& items, int32_t x) {
    std::vector<int32_t> edges = LayoutMenuBar(items);
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        if (x >= edges[i] && x < edges[i + 1]) return static_cast<int32_t>(i);
    return -1;
}
