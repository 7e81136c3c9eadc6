// The layer delete and layer query commands. Both name the layer as the layer command does,
// except that a number does not force a leaf lookup. A missing layer is no error for either:
// delete does nothing and the query answers 0, 0.0 or the empty text.
#include "image/layers/layer_query.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "image/layers/compositor.h"
#include "image/image_callouts.h"
#include "image/layers/layer.h"
#include "image/layers/layer_command.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/variables.h"

namespace {

// Argument ids of the layer query.
enum LayerGetArg : int {
    // LG_RESULT names the variable that receives the answer. LG_POINT_X and LG_POINT_Y only refine
    // another query, so they are missing from QUERY_ORDER; for LG_BOUNDS, LG_POINT_X selects an
    // edge instead of a coordinate.
    LG_PATH = 0, LG_NUMBER = 1, LG_EXISTS = 2, LG_VISIBLE = 3, LG_OPACITY = 4, LG_X = 5, LG_Y = 6, LG_ORDER = 7,
    LG_THRESHOLD = 9, LG_RULE = 10, LG_VAGUENESS = 11, LG_BLEND = 12, LG_WIDTH = 13, LG_HEIGHT = 14,
    LG_X100 = 15, LG_Y100 = 16, LG_SCALE_X = 17, LG_SCALE_Y = 18, LG_EMOTE_X = 19, LG_EMOTE_Y = 20,
    LG_SPARE = 21, LG_KIND = 22, LG_WINDOW_COLOR = 23, LG_WINDOW_ALPHA = 24, LG_WINDOW_PIXEL = 25,
    LG_COLOR = 26, LG_BOUNDS = 27, LG_USER_A = 28, LG_USER_B = 29, LG_RESULT = 30, LG_POINT_X = 31,
    LG_POINT_Y = 32,
};

// The order in which the first present argument chooses the answer.
constexpr int QUERY_ORDER[] = {
    LG_EXISTS, LG_VISIBLE, LG_OPACITY, LG_THRESHOLD, LG_RULE, LG_VAGUENESS, LG_X, LG_Y, LG_ORDER, LG_BLEND,
    LG_WIDTH, LG_HEIGHT, LG_X100, LG_Y100, LG_SCALE_X, LG_SCALE_Y, LG_EMOTE_X, LG_EMOTE_Y, LG_SPARE, LG_KIND,
    LG_WINDOW_COLOR, LG_WINDOW_ALPHA, LG_WINDOW_PIXEL, LG_COLOR, LG_BOUNDS, LG_USER_A, LG_USER_B,
};

// Does no range check, so callers test the point with InsideLayer first. The index is computed in
// size_t to avoid 32-bit overflow. The bytes 10, 20, 30, FF in hex give 0xFF302010.
uint32_t PixelAt(const Layer* l, int64_t x, int64_t y) {
    const uint8_t* p = l->pixels + 4 * (size_t(y) * size_t(l->width) + size_t(x));
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t ColorOf(uint32_t bgra) { return bgra & 0xFFFFFF; }  // 0xRRGGBB is the pixel's low three bytes

// Also false for a layer without pixels, which makes it the guard for PixelAt.
bool InsideLayer(const Layer* l, int64_t x, int64_t y) {
    return l->pixels && x >= 0 && y >= 0 && x < l->width && y < l->height;
}

// Walks up through the parents. A node counts as part of its own subtree, and a null node is in
// none.
bool InSubtree(const ObjectNode* node, const ObjectNode* top) {
    for (const ObjectNode* n = node; n; n = n->parent)
        if (n == top) return true;
    return false;
}

// The pixel of a layer under a point of a window, or false when there is none. Window numbers
// count from 1 (the main window); 0 and below name no window.
bool WindowPointPixel(const CommandCall& call, const ObjectNode* node, const Layer* l, int64_t windowArg, uint32_t* pixel) {
    // Numbers above 3 are treated as window 3. The callout counts from 0, so window 1 is passed as
    // 0.
    const int64_t n = std::clamp<int64_t>(windowArg, 0, 3);
    if (n == 0) return false;
    ImageWindowView w;
    if (!g_imageCallouts.readWindow || !g_imageCallouts.readWindow(int(n - 1), &w)) return false;
    // Each coordinate falls back to the mouse position by itself, so a script may give just one of
    // them.
    const int64_t px = call.Present(LG_POINT_X) ? call.Int(LG_POINT_X) : w.mouseX;
    const int64_t py = call.Present(LG_POINT_Y) ? call.Int(LG_POINT_Y) : w.mouseY;
    // The point must lie inside the window's logical area, even if the layer extends beyond it.
    if (px < 0 || py < 0 || px >= w.logicalWidth || py >= w.logicalHeight) return false;
    int64_t lx = 0, ly = 0;
    LayerWindowPosition(node, &lx, &ly);
    // Subtracting the layer's window position turns the point into image coordinates: point (120,
    // 50) over a layer at (100, 40) reads pixel (20, 10).
    if (!InsideLayer(l, px - lx, py - ly)) return false;
    *pixel = PixelAt(l, px - lx, py - ly);
    return true;
}

// Stores the answer for a missing layer: 0, 0.0 or the empty text by the variable's type.
int StoreNothing(const CommandCall& call) {
    // Without a record for the result variable there is no type to go by, so nothing is stored and
    // the command still succeeds.
    const VariableRecord* rec = FindVariable(call.Variable(LG_RESULT));
    if (!rec) return 0;
    if (rec->type == VAR_TYPE_STRING) return call.StoreString(LG_RESULT, "", 0) == 0 ? 0 : -1;
    if (rec->type == VAR_TYPE_REAL) return call.StoreReal(LG_RESULT, 0.0) == 0 ? 0 : -1;
    return call.StoreInt(LG_RESULT, 0) == 0 ? 0 : -1;
}

}  // namespace

// Scans the alpha bytes row by row from the top. The edges are inclusive: visible pixels at (5, 2)
// and (3, 4) give top 2, bottom 4, left 3 and right 5. A layer without pixels keeps the -1
// defaults.
LayerAlphaBounds FindLayerAlphaBounds(const Layer* layer) {
    LayerAlphaBounds b;
    if (!layer || !layer->pixels) return b;
    for (int32_t y = 0; y < layer->height; y++) {
        const uint8_t* row = layer->pixels + size_t(y) * size_t(layer->width) * 4;
        for (int32_t x = 0; x < layer->width; x++) {
            if (row[4 * x + 3] == 0) continue;
            // The first hit sets all four edges. Without this step the minimum for the left edge
            // would stay at the default -1.
            if (b.top < 0) {
                b.top = b.bottom = y;
                b.left = b.right = x;
            }
            // Rows are visited downwards, so the latest hit is the lowest and needs no comparison.
            b.bottom = y;
            b.left = std::min<int64_t>(b.left, x);
            b.right = std::max<int64_t>(b.right, x);
        }
    }
    return b;
}

void LayerWindowPosition(const ObjectNode* node, int64_t* x, int64_t* y) {
    *x = *y = 0;
    // The walk ends at the tree root, whose own position is not added, or at the first node that
    // has no layer.
    for (const ObjectNode* n = node; n && n != TreeRoot(TREE_LAYERS); n = n->parent) {
        const Layer* l = NodeLayer(n);
        if (!l) break;
        *x += static_cast<int32_t>(l->x);
        *y += static_cast<int32_t>(l->y);
    }
}

// The steps depend on their order: drop the off-screen pointer, mark the area, then free. The
// pointer is tested against the whole subtree, since deleting a group also frees a target nested
// inside it.
void DeleteLayerNode(ObjectNode* node) {
    if (!node || node == TreeRoot(TREE_LAYERS)) return;
    // The off-screen target would otherwise point at a freed node.
    if (g_layerRoots.offscreenLayer && InSubtree(g_layerRoots.offscreenLayer, node)) g_layerRoots.offscreenLayer = nullptr;
    // Must come before the free, as it needs the node and its layer.
    MarkDirty(node);
    if (node->isGroup) DeleteObjectSubtree(node);
    else FreeLayerNode(node);
}

int32_t CmdLayerDelete(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_LAYER_DELETE) != 0) return -1;
    char deleteWork[LAYER_PATH_WORK_SIZE] = {};
    char deletePath[OBJECT_PATH_SIZE] = {};
    bool numbered = false;
    // The arguments 0 and 1 are this command's ids for path and number. The returned kind is
    // passed on to the lookup, and a negative one means the path could not be built.
    const int kind = BuildLayerPath(call, deleteWork, deletePath, 0, 1, &numbered);
    if (kind < 0) return -1;
    ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), deletePath, kind);
    if (!node || !NodeLayer(node)) return 0;
    DeleteLayerNode(node);
    return 0;
}

// Resolves the layer, picks one query by QUERY_ORDER and stores one value. Further query arguments
// in the same call are ignored: with both LG_X and LG_WIDTH present, the answer is x.
int32_t CmdLayerGet(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_LAYER_GET) != 0) return -1;
    char getWork[LAYER_PATH_WORK_SIZE] = {};
    char getPath[OBJECT_PATH_SIZE] = {};
    bool numbered = false;
    const int kind = BuildLayerPath(call, getWork, getPath, LG_PATH, LG_NUMBER, &numbered);
    if (kind < 0) return -1;
    const ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), getPath, kind);
    const Layer* l = NodeLayer(node);
    // This is also how the existence query answers 0; the case for it below is reached only when
    // the layer was found.
    if (!l) return StoreNothing(call);

    int chosen = -1;
    for (int id : QUERY_ORDER) {
        if (call.Present(id)) {
            chosen = id;
            break;
        }
    }
    int64_t v = 0;
    uint32_t pixel = 0;
    switch (chosen) {
    case LG_EXISTS: v = 1; break;
    case LG_VISIBLE: v = l->visible; break;
    case LG_OPACITY: v = l->opacity; break;
    case LG_THRESHOLD: v = l->ruleThreshold; break;
    // Text is stored directly, since the shared exit stores an integer. strnlen bounds the read
    // even if the field is filled to its end without a terminator.
    case LG_RULE: return call.StoreString(LG_RESULT, l->rulePath, strnlen(l->rulePath, LAYER_TEXT_SIZE)) == 0 ? 0 : -1;
    case LG_VAGUENESS: v = l->ruleVagueness; break;
    case LG_X: v = l->x; break;
    case LG_Y: v = l->y; break;
    // The order belongs to the tree node, not to the layer.
    case LG_ORDER: v = node->orderKey; break;
    case LG_BLEND: v = l->blendMode; break;
    case LG_WIDTH: v = l->width; break;
    case LG_HEIGHT: v = l->height; break;
    case LG_X100: v = l->x100; break;
    case LG_Y100: v = l->y100; break;
    case LG_SCALE_X: v = l->scaleX; break;
    case LG_SCALE_Y: v = l->scaleY; break;
    case LG_EMOTE_X: v = l->emoteX; break;
    case LG_EMOTE_Y: v = l->emoteY; break;
    case LG_SPARE: v = l->spareValue; break;
    case LG_KIND: v = l->kind; break;
    case LG_WINDOW_COLOR:
        // The query argument itself holds the window number. A miss gives -1, which no colour can
        // equal because colours run from 0 to 0xFFFFFF.
        v = WindowPointPixel(call, node, l, call.Int(chosen), &pixel) ? ColorOf(pixel) : -1;
        break;
    case LG_WINDOW_ALPHA:
        v = WindowPointPixel(call, node, l, call.Int(chosen), &pixel) ? int64_t(pixel >> 24) : -1;
        break;
    case LG_WINDOW_PIXEL:
        // The cast to int32_t keeps all four bytes but makes the result signed: 0xFF302010 is
        // stored as -13623280.
        v = WindowPointPixel(call, node, l, call.Int(chosen), &pixel) ? int64_t(int32_t(pixel)) : -1;
        break;
    case LG_COLOR: {
        // Both coordinates are required here, with no fallback to the mouse. They count from the
        // layer's own top left corner, not the window's.
        if (!call.Present(LG_POINT_X) || !call.Present(LG_POINT_Y)) {
            ReportScriptErrorFmt(ERR_LAYER_POINT_MISSING, 1, CommandName(CMD_LAYER_GET), CommandArgName(CMD_LAYER_GET, LG_COLOR));
            return -1;
        }
        const int64_t x = call.Int(LG_POINT_X), y = call.Int(LG_POINT_Y);
        v = InsideLayer(l, x, y) ? ColorOf(PixelAt(l, x, y)) : -1;
        break;
    }
    case LG_BOUNDS: {
        const LayerAlphaBounds b = FindLayerAlphaBounds(l);
        // LG_POINT_X selects the edge. An image with no visible pixel answers -1 for edges 1 to 4,
        // and another selector answers 0.
        switch (call.Int(LG_POINT_X)) {
        case 1: v = b.top; break;
        case 2: v = b.bottom; break;
        case 3: v = b.left; break;
        case 4: v = b.right; break;
        default: v = 0; break;
        }
        break;
    }
    case LG_USER_A: v = l->userValueA; break;
    case LG_USER_B: v = l->userValueB; break;
    // Reached when no query argument was present, so the variable is still written.
    default: v = 0; break;
    }
    return call.StoreInt(LG_RESULT, v) == 0 ? 0 : -1;
}
