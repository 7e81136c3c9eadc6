// Layout and software drawing of the platform's own menus (popups and menu bars) into BGRA
// pictures. Captions are drawn with the platform's own text (platform/ui_text.h); without any
// font the menus still draw, only without text.
#include "platform/menu_draw.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Turns menu item lists into row or entry positions, paints them into a caller's canvas and maps
// points back to item indexes. A popup is laid out once and the same layout is passed to drawing
// and hit testing, while a bar's edges are worked out anew from its items each time. Both paths
// clean captions through SplitCaption before measuring or drawing, so the two agree. Nothing is
// kept between calls; the highlighted row is an index supplied by the caller.
constexpr int32_t CELL = UI_TEXT_CELL;  // glyph cell height of menu text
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

// A caption as shown: mnemonic marks taken out, split at the first tab into text and hint.
void SplitCaption(const std::string& caption, std::string* text, std::string* hint) {
    text->clear();
    hint->clear();
    std::string* out = text;
    for (size_t i = 0; i < caption.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(caption[i]);
        // A two-byte character is copied whole, because its second byte may itself look like a
        // lead byte and would put the scan out of step. A lead byte at the very end has no partner
        // and falls through to be copied alone.
        if (IsUiLeadByte(b) && i + 1 < caption.size()) {
            out->append(caption, i, 2);
            ++i;
        } else if (b == '&') {
            // A single "&" is dropped and the next character is handled by the next pass; "&&"
            // yields one "&". So "&Open\tCtrl+O" becomes "Open" and "Ctrl+O".
            if (i + 1 < caption.size() && caption[i + 1] == '&') { out->push_back('&'); ++i; }
        } else if (b == '\t' && out == text) {
            // Only the first tab switches to the hint; later ones fail the test below and vanish
            // like other control bytes.
            out = hint;
        } else if (b >= 0x20) {
            out->push_back(static_cast<char>(b));
        }
    }
}

int32_t TextWidth(const std::string& s) { return UiTextWidth(s); }

void FillRect(const MenuCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) { FillUiRect(c, x, y, w, h, argb); }

void DrawText(const MenuCanvas& c, const std::string& s, int32_t x, int32_t y, uint32_t argb) { DrawUiText(c, s, x, y, argb); }

void DrawTick(const MenuCanvas& c, int32_t x, int32_t y, uint32_t argb) {
    // A short stroke down to the right, then a long one up: two pixels thick.
    for (int32_t i = 0; i < 3; ++i) FillRect(c, x + i, y + 3 + i, 2, 2, argb);
    for (int32_t i = 0; i < 6; ++i) FillRect(c, x + 3 + i, y + 5 - i, 2, 2, argb);
}

void DrawSubmenuMark(const MenuCanvas& c, int32_t x, int32_t y, uint32_t argb) {
    // Columns 8, 6, 4 and 2 pixels high, each starting one lower, form a triangle pointing right.
    for (int32_t i = 0; i < 4; ++i) FillRect(c, x + i, y + i, 1, 8 - 2 * i, argb);
}

int32_t TextTop(int32_t rowTop) { return rowTop + (ROW - CELL) / 2; }

}  // namespace

// Separators need their own test, since enabled is true by default for them too.
bool MenuRowSelectable(const PlatformMenuItem& item) { return !item.separator && item.enabled; }

MenuPopupLayout LayoutMenuPopup(const std::vector<PlatformMenuItem>& items) {
    MenuPopupLayout l;
    int32_t textW = 0, hintW = 0;
    // Two pixels at the top, and two more added to the height below, hold the frame and a margin.
    // Item, separator, item gives tops 2, 22, 30 and height 52.
    int32_t y = 2;
    for (const PlatformMenuItem& item : items) {
        int32_t h = item.separator ? SEPARATOR_ROW : ROW;
        // Separators get a row as well, so a row index is always an item index.
        l.rowTop.push_back(y);
        l.rowHeight.push_back(h);
        y += h;
        if (item.separator) continue;
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        textW = std::max(textW, TextWidth(text));
        hintW = std::max(hintW, TextWidth(hint));
    }
    // The widest text and widest hint may come from different rows; adding both keeps the hint
    // column clear of every caption. Text 50 and hint 40 give 2 + 20 + 50 + 64 + 20 + 2 = 158;
    // without hints the gap goes too, giving 94.
    l.width = std::max(MIN_POPUP_WIDTH, 2 + MARK_WIDTH + textW + (hintW ? HINT_GAP + hintW : 0) + MARK_WIDTH + 2);
    l.height = y + 2;
    return l;
}

void DrawMenuPopup(const MenuCanvas& c, const std::vector<PlatformMenuItem>& items, const MenuPopupLayout& l,
                   int32_t hot) {
    FillRect(c, 0, 0, c.width, c.height, COLOR_FRAME);
    // The inset face leaves a one-pixel frame showing.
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
        // Grey wins over the highlight ink, so a disabled hot row still gets the hot background
        // but keeps grey text.
        uint32_t ink = !item.enabled ? COLOR_GREY_TEXT : isHot ? COLOR_HOT_TEXT : COLOR_TEXT;
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        DrawText(c, text, 2 + MARK_WIDTH, TextTop(top), ink);
        // Hints end at the submenu column's left edge, which relies on the canvas being as wide as
        // the layout.
        if (!hint.empty()) DrawText(c, hint, c.width - 2 - MARK_WIDTH - TextWidth(hint), TextTop(top), ink);
        if (item.checked) DrawTick(c, 6, top + 5, ink);
        if (!item.children.empty()) DrawSubmenuMark(c, c.width - 2 - MARK_WIDTH / 2 - 2, top + 6, ink);
    }
}

// Can return a separator or disabled row, so callers must still ask MenuRowSelectable. The
// two-pixel margins above and below the rows give -1.
int32_t MenuPopupRowAt(const MenuPopupLayout& l, int32_t x, int32_t y) {
    if (x < 0 || x >= l.width) return -1;
    for (size_t i = 0; i < l.rowTop.size(); ++i)
        if (y >= l.rowTop[i] && y < l.rowTop[i] + l.rowHeight[i]) return static_cast<int32_t>(i);
    return -1;
}

std::vector<int32_t> LayoutMenuBar(const std::vector<PlatformMenuItem>& items) {
    // Entry i spans edges[i] up to but not including edges[i + 1]. Text widths 30 and 40 give 0,
    // 46, 102; an empty list gives just 0.
    std::vector<int32_t> edges{0};
    for (const PlatformMenuItem& item : items) {
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        // Key hints are neither measured nor drawn in a bar.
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
        // One pixel short of the strip, so the line along its bottom stays visible.
        if (isHot) FillRect(c, edges[i], 0, edges[i + 1] - edges[i], ROW - 1, COLOR_HOT);
        std::string text, hint;
        SplitCaption(item.caption, &text, &hint);
        DrawText(c, text, edges[i] + BAR_PAD, TextTop(0),
                 !item.enabled ? COLOR_GREY_TEXT : isHot ? COLOR_HOT_TEXT : COLOR_TEXT);
    }
}

int32_t MenuBarEntryAt(const std::vector<PlatformMenuItem>& items, int32_t x) {
    std::vector<int32_t> edges = LayoutMenuBar(items);
    // Testing i + 1 stops before the closing edge, so an empty bar or an x past the last entry
    // gives -1. A separator's index can be returned.
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        if (x >= edges[i] && x < edges[i + 1]) return static_cast<int32_t>(i);
    return -1;
}
