// Text drawn straight into a layer in a font slot's style, for the layer effect command.
#include "text/layer_text.h"

#include <climits>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "image/layers/compositor.h"
#include "image/layers/layer.h"
#include "script/dispatch.h"
#include "text/font_slots.h"
#include "text/glyph.h"
#include "text/text_state.h"

int SelectLayerTextSlot(int64_t slot, const char* commandName, const char* argName) {
    if (slot < 0 || slot >= FONT_SLOT_COUNT) {
        ReportScriptErrorFmt(ERR_ARG_RANGE, 1, commandName ? commandName : "", argName ? argName : "", slot, 0,
                             FONT_SLOT_COUNT - 1);
        return -1;
    }
    SetFontSlot(static_cast<int32_t>(slot));
    return 0;
}

int64_t DrawLayerText(ObjectNode* node, const char* text, int64_t x, int64_t y, int32_t outline) {
    Layer* layer = NodeLayer(node);
    if (!layer || !layer->pixels || !text || !text[0]) return x;
    // The writers set has-alpha only when a glyph really writes alpha (an opaque fill keeps an
    // opaque layer opaque).
    bool hasAlpha = layer->hasAlpha != 0;
    GlyphTarget target{layer->pixels, layer->width, layer->height, static_cast<size_t>(layer->width) * 4, &hasAlpha};
    const FontSlotStyle& style = g_text.fontSlotStyles[g_text.curFontSlot];
    bool drawn = false;
    for (const char* p = text; *p;) {
        // A pen beyond the 32-bit range lies outside every layer, and so does the rest.
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) break;
        const size_t length = SjisCharLength(p);
        char ch[3] = {p[0], length == 2 ? p[1] : '\0', '\0'};
        p += length;
        x += DrawTextGlyph(ch, style.colour, style.colour2, style.gradient, style.orientation, style.size, style.height,
                           style.bold, style.antiAlias, outline, static_cast<int32_t>(x), static_cast<int32_t>(y),
                           style.cellFlag, target);
        drawn = true;
    }
    if (drawn) {
        layer->hasAlpha = hasAlpha ? 1 : 0;
        MarkDirty(node);
    }
    return x;
}
