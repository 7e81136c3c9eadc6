// The layer command: names one layer by path, creates it when the arguments say how, and applies
// every argument present in one fixed order. Visibility and opacity only become pending values
// (applied once per frame); position and size changes widen the dirty rectangles over the old
// area at once, and every change (a new picture, a mask and a new layer among them) widens them
// over the new area at the end. Every text copied into a fixed field of the layer is measured
// first, and every size is checked in 64 bits before it is narrowed.
#include "image/layers/layer_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/engine_settings.h"
#include "base/sjis.h"
#include "image/layers/compositor.h"
#include "image/image_buffer.h"
#include "image/image_callouts.h"
#include "image/decoders/image_load.h"
#include "image/layers/layer.h"
#include "image/layers/layer_query.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"

namespace {

// Argument ids of the layer command.
enum LayerArg : int {
    LA_PATH = 0, LA_NUMBER = 1, LA_VISIBLE = 2, LA_OPACITY = 3, LA_X = 4, LA_Y = 5, LA_ORDER = 6,
    LA_WIDTH = 7, LA_HEIGHT = 8, LA_TEXTURE_ATTR = 11, LA_TEXTURE = 12, LA_OFFSCREEN = 13, LA_DRAW_NOW = 14,
    LA_X100 = 15, LA_Y100 = 16, LA_SCALE_X = 17, LA_SCALE_Y = 18, LA_YAW = 19, LA_PITCH = 20, LA_ROLL = 21,
    LA_CENTRE_X = 22, LA_CENTRE_Y = 23, LA_EMOTE_X = 24, LA_EMOTE_Y = 25, LA_SPARE = 26, LA_SATURATION = 27,
    LA_EMOTE_COLOR = 28, LA_PARTNER = 30, LA_CROSS_FADE = 31, LA_SHRINK = 32, LA_IMAGE = 33, LA_SHARE = 34,
    LA_MASK = 35, LA_THRESHOLD = 37, LA_RULE = 38, LA_RULE_NUMBER = 39, LA_VAGUENESS = 40, LA_BLEND = 41,
    LA_USER_A = 43, LA_USER_B = 44,
};

constexpr int32_t TEXTURE_TILE_WIDTH = 512;
constexpr int32_t TEXTURE_TILE_HEIGHT = 256;

const char* LayerCommandName() { return CommandName(CMD_LAYER); }

const char* ArgName(int code, int id) { return CommandArgName(code, id); }

// Sides of a layer image: 1 to 8192. Too wide or too high shows the size box and reports
// 100010; a side below 1 is an argument out of range. Both fatal; false after the report.
bool CheckLayerSize(int64_t width, int64_t height, int widthId, int heightId) {
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) {
        ShowMessageF("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportError(ERR_NO_MEMORY, 1);
        return false;
    }
    if (width < 1 || height < 1) {
        int id = width < 1 ? widthId : heightId;
        ReportScriptErrorFmt(ERR_ARG_RANGE, 1, LayerCommandName(), ArgName(CMD_LAYER, id), width < 1 ? width : height,
                             int64_t{1}, int64_t{IMAGE_MAX_SIDE});
        return false;
    }
    return true;
}

// Copies a path text into a 261-byte field of the layer. A text that cannot fit could never
// name a layer (object paths hold at most 255 bytes): it is reported as a path too long
// instead of being cut into a different name.
bool CopyLayerText(char* field, const char* text) {
    size_t length = std::strlen(text);
    if (length >= LAYER_TEXT_SIZE) {
        ReportScriptErrorFmt(ERR_OBJECT_PATH_LONG, 1, text);
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

// A float angle as the 64-bit integer the operators work on: truncated toward zero, NaN as 0,
// beyond the 64-bit range saturated (the conversion itself would be undefined there).
int64_t FloatToInt64(float f) {
    if (std::isnan(f)) return 0;
    if (f >= 9.2233720368547758e18f) return INT64_MAX;
    if (f <= -9.2233720368547758e18f) return INT64_MIN;
    return static_cast<int64_t>(f);
}

// x and its hundredths form move together (the hundredths of a huge x wrap rather than overflow).
int64_t Hundredths(int64_t v) { return WrapMul(v, 100); }

// Widens the dirty rectangles over the node's current area before it moves or resizes. The
// group's own widening works in its parent's placement, not in the parent's pixels: inside a
// group placed away from the corner that misses the old area, so the area is also marked in
// each parent's own pixels.
void WidenOldArea(ObjectNode* node) {
    if (node->isGroup) PropagateDirtyRect(node);
    MarkDirty(node);
}

// Applies one 64-bit attribute by its operator; true when the value changed.
bool ApplyInt64(const CommandCall& call, int id, int64_t* field) {
    if (!call.Present(id)) return false;
    int64_t v = ApplyAssignOp(call.Operator(id, ASSIGN_SET), *field, call.Int(id));
    if (v == *field) return false;
    *field = v;
    return true;
}

// Applies one attribute with the operator clamped to 0..maximum; the result is narrowed to the
// field's width as the record stores it.
template <class T>
bool ApplyClamped(const CommandCall& call, int id, T* field, int64_t maximum) {
    if (!call.Present(id)) return false;
    T v = static_cast<T>(ApplyAssignOpClamped(call.Operator(id, ASSIGN_SET), *field, call.Int(id), 0, maximum));
    if (v == *field) return false;
    *field = v;
    return true;
}

bool ApplyAngle(const CommandCall& call, int id, float* field) {
    if (!call.Present(id)) return false;
    float v = static_cast<float>(ApplyAssignOp(call.Operator(id, ASSIGN_SET), FloatToInt64(*field), call.Int(id)));
    if (v == *field) return false;
    *field = v;
    return true;
}

// Group resize: the image gets the new size, cleared; the group is recomposed at once.
int ResizeGroup(ObjectNode* node, Layer* layer, int64_t width, int64_t height) {
    WidenOldArea(node);
    if (!CheckLayerSize(width, height, LA_WIDTH, LA_HEIGHT)) return -1;
    if (AllocLayerPixels(layer, width, height) != 0) return -1;
    layer->dirty = 1;
    layer->fullRedraw = 1;
    layer->dirtyRect = LayerRect{0, 0, layer->width - 1, layer->height - 1};
    // The whole image stays in the rectangle: the widening below must not restart it from the
    // group's placement in its parent.
    if (layer->dirtyCount == 0) layer->dirtyCount = 1;
    PropagateDirtyRect(node);
    MarkDirty(node);
    CommitLayerChanges(FirstTreeNode(TREE_LAYERS));
    ComposeLayerTree(node, 1);
    return 0;
}

// Leaf canvas: a new width x height image of opaque black holding the old image's top-left block.
int ResizeLeafCanvas(ObjectNode* node, Layer* layer, int64_t width, int64_t height) {
    if (!CheckLayerSize(width, height, LA_WIDTH, LA_HEIGHT)) return -1;
    MarkDirty(node);
    size_t bytes = ImageBufferBytes(width, height);
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(bytes));
    if (!pixels) {
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, layer->imageFileName);
        return -1;
    }
    std::memset(pixels, 0, bytes);
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) pixels[4 * i + 3] = 0xFF;
    if (layer->pixels) {
        const int32_t copyW = std::min(w, layer->width), copyH = std::min(h, layer->height);
        for (int32_t y = 0; y < copyH; y++)
            std::memcpy(pixels + size_t(y) * size_t(w) * 4, layer->pixels + size_t(y) * size_t(layer->width) * 4,
                        size_t(copyW) * 4);
    }
    std::free(layer->pixels);
    layer->pixels = pixels;
    layer->width = w;
    layer->height = h;
    MarkDirty(node);
    return 0;
}

// The mask layer's blue bytes become this layer's alpha. A mask path naming nothing is ignored;
// *masked tells whether the alpha was rewritten.
int ApplyMask(const CommandCall& call, Layer* layer, bool* masked) {
    *masked = false;
    const char* text = call.Text(LA_MASK);
    if (!*text) return 0;
    char maskPath[OBJECT_PATH_SIZE];
    if (NormalizeObjectPath(maskPath, text, TreeCurrentPath(TREE_LAYERS), 0) < 0) return -1;
    Layer* mask = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), maskPath, 0));
    if (!mask) return 0;
    if (mask->width != layer->width || mask->height != layer->height || !mask->pixels || !layer->pixels) {
        ShowMessageF("", "%s", SjisText("レイヤ画像とマスクレイヤ画像のサイズが異なります。"));
        SetQuitRequested();
        return -1;
    }
    const size_t count = size_t(layer->width) * size_t(layer->height);
    for (size_t i = 0; i < count; i++) layer->pixels[4 * i + 3] = mask->pixels[4 * i];
    layer->hasAlpha = 1;
    *masked = true;
    return 0;
}

// One layer command at work: the call, the layer's path (as given, with its number, and made
// absolute), the node and its Layer once found or made, the size arguments, and whether
// anything changed that must reach the screen.
struct LayerCall {
    CommandCall& call;
    char layerWork[LAYER_PATH_WORK_SIZE] = {};
    char layerPath[OBJECT_PATH_SIZE] = {};
    ObjectNode* node = nullptr;
    Layer* layer = nullptr;
    bool hasWidth = false, hasHeight = false;
    int64_t width = -1, height = -1;  // -1 when absent
    bool change = false;
};

// Creates the missing node of a leaf path: a new Layer for an image, else a share of another
// layer's. Null when the command ends (*result holds its value).
ObjectNode* CreateLeaf(const CommandCall& call, const char* layerPath, int64_t key, int32_t* result) {
    *result = -1;
    const bool image = call.Present(LA_IMAGE), share = call.Present(LA_SHARE);
    if (!image && !share) {
        if (EngineSwitchOn(1)) {
            ReportScriptErrorFmt(ERR_LAYER_LEAF_MISSING, 1, LayerCommandName(), layerPath);
            return nullptr;
        }
        *result = 0;
        return nullptr;
    }
    if (key == -1) {
        ReportScriptErrorFmt(ERR_NO_ORDER_KEY, 1, LayerCommandName());
        return nullptr;
    }
    ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), layerPath, 0, key);
    if (!node) return nullptr;
    if (image) {
        CreateLayerPayload(node);
    } else if (*call.Text(LA_SHARE)) {
        char sharePath[OBJECT_PATH_SIZE];
        if (NormalizeObjectPath(sharePath, call.Text(LA_SHARE), TreeCurrentPath(TREE_LAYERS), 0) >= 0) {
            Layer* source = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), sharePath, 0));
            if (source) ShareNodePayload(node, source);
            else ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, LayerCommandName(), call.Text(LA_SHARE));
        }
    }
    if (!NodeLayer(node)) {
        FreeObjectNode(node);
        return nullptr;
    }
    return node;
}

// Creates the missing group of a group path with a cleared image of the given size. Null when
// the command ends (*result holds its value): no size or no key is no error, an image or a
// share for a group is.
ObjectNode* CreateGroup(LayerCall& c, int64_t key, int32_t* result) {
    *result = -1;
    if (c.call.Present(LA_IMAGE) || c.call.Present(LA_SHARE)) {
        ReportScriptErrorFmt(ERR_LAYER_GROUP_IMAGE, 1, LayerCommandName());
        return nullptr;
    }
    if (!c.hasWidth || !c.hasHeight || key == -1) {
        *result = 0;
        return nullptr;
    }
    if (!CheckLayerSize(c.width, c.height, LA_WIDTH, LA_HEIGHT)) return nullptr;
    if (!CreateBlankLayer(c.layerPath, static_cast<int32_t>(c.width), static_cast<int32_t>(c.height), key))
        return nullptr;
    return FindObjectByPath(TreeRoot(TREE_LAYERS), c.layerPath, 1);
}

// The path, the lookup, the order key and the creation of a missing layer. False when the
// command ends here with *result.
bool FindOrCreateLayer(LayerCall& c, int32_t* result) {
    *result = -1;
    bool numbered = false;
    const int kind = BuildLayerPath(c.call, c.layerWork, c.layerPath, LA_PATH, LA_NUMBER, &numbered);
    if (kind < 0) return false;
    const bool groupPath = kind == 1 && !numbered;
    c.node = FindObjectByPath(TreeRoot(TREE_LAYERS), c.layerPath, groupPath ? 1 : 0);
    c.hasWidth = c.call.Present(LA_WIDTH);
    c.hasHeight = c.call.Present(LA_HEIGHT);
    c.width = c.hasWidth ? c.call.Int(LA_WIDTH) : -1;
    c.height = c.hasHeight ? c.call.Int(LA_HEIGHT) : -1;

    // An existing node moves to its new key at once; a new one is made under it.
    int64_t key = numbered ? c.call.Int(LA_NUMBER) : -1;
    if (c.call.Present(LA_ORDER)) {
        const int64_t k =
            ApplyAssignOpMin(c.call.Operator(LA_ORDER, ASSIGN_SET), c.node ? c.node->orderKey : 1, c.call.Int(LA_ORDER), 1);
        if (c.node) {
            ReorderObjectNode(c.node, k);
            c.change = true;
        } else {
            key = k;
        }
    }

    if (!c.node && !groupPath) {
        c.node = CreateLeaf(c.call, c.layerPath, key, result);
        if (!c.node) return false;
        // A layer made after the first frame (a shared image above all) must reach the screen
        // even when no other argument changes it.
        c.change = true;
    } else if (!c.node) {
        c.node = CreateGroup(c, key, result);
        if (!c.node) return false;
    }
    c.layer = NodeLayer(c.node);
    *result = -1;
    return c.layer != nullptr;
}

// A new picture for a leaf. It may be larger than the old one: its whole area is marked at the
// end, after any move.
int LoadImageArgument(LayerCall& c) {
    if (!c.call.Present(LA_IMAGE)) return 0;
    if (c.node->isGroup) {
        ReportScriptErrorFmt(ERR_LAYER_GROUP_IMAGE, 1, LayerCommandName());
        return -1;
    }
    MarkDirty(c.node);
    g_imageCommandName = LayerCommandName();
    if (LoadLayerImage(c.layer, c.call.Text(LA_IMAGE)) != 0) {
        SetQuitRequested();
        return -1;
    }
    c.change = true;
    return 0;
}

// A mask rewrites the layer's alpha: what it hides or uncovers must show at once.
int ApplyMaskArgument(LayerCall& c) {
    if (!c.call.Present(LA_MASK)) return 0;
    bool masked = false;
    if (ApplyMask(c.call, c.layer, &masked) != 0) return -1;
    c.change |= masked;
    return 0;
}

// The rule layer's name, with its number when one is given; made absolute here, once.
int ApplyRuleArgument(LayerCall& c) {
    if (!c.call.Present(LA_RULE)) return 0;
    char scratch[LAYER_PATH_WORK_SIZE];
    if (c.call.Present(LA_RULE_NUMBER))
        std::snprintf(scratch, sizeof scratch, "%s.%lld", c.call.Text(LA_RULE),
                      static_cast<long long>(c.call.Int(LA_RULE_NUMBER)));
    else
        std::snprintf(scratch, sizeof scratch, "%s", c.call.Text(LA_RULE));
    if (SetLayerRule(c.layer, scratch) != 0) return -1;
    c.change = true;
    return 0;
}

// Visibility and opacity wait for the frame's commit; they mark nothing here.
void StorePendingVisibility(LayerCall& c) {
    Layer* layer = c.layer;
    if (c.call.Present(LA_VISIBLE)) {
        layer->pendingVisible = static_cast<uint8_t>(c.call.Int(LA_VISIBLE));
        layer->pendingVisibleFlag = 1;
    }
    if (c.call.Present(LA_OPACITY)) {
        layer->pendingOpacity = static_cast<int16_t>(
            ApplyAssignOpClamped(c.call.Operator(LA_OPACITY, ASSIGN_SET), layer->opacity, c.call.Int(LA_OPACITY), 0, 256));
        layer->pendingOpacityFlag = 1;
    }
}

// Position: the old area is widened before each change, the new one at the end.
void ApplyPosition(LayerCall& c) {
    struct Axis {
        int plainId, hundredthsId;
        int64_t *plain, *hundredths;
    };
    Layer* layer = c.layer;
    for (const Axis& a : {Axis{LA_X, LA_X100, &layer->x, &layer->x100}, Axis{LA_Y, LA_Y100, &layer->y, &layer->y100}}) {
        if (c.call.Present(a.plainId)) {
            int64_t v = ApplyAssignOp(c.call.Operator(a.plainId, ASSIGN_SET), *a.plain, c.call.Int(a.plainId));
            if (v != *a.plain) {
                WidenOldArea(c.node);
                *a.plain = v;
                *a.hundredths = Hundredths(v);
                c.change = true;
            }
        }
        if (c.call.Present(a.hundredthsId)) {
            int64_t v = ApplyAssignOp(c.call.Operator(a.hundredthsId, ASSIGN_SET), *a.hundredths, c.call.Int(a.hundredthsId));
            if (v != *a.hundredths) {
                WidenOldArea(c.node);
                *a.hundredths = v;
                *a.plain = v / 100;
                c.change = true;
            }
        }
    }
}

// Size: a group gets a new cleared image, a leaf with a new picture a new canvas.
int ApplySize(LayerCall& c) {
    if (!c.hasWidth && !c.hasHeight) return 0;
    if (c.node->isGroup)
        return ResizeGroup(c.node, c.layer, c.hasWidth ? c.width : c.layer->width, c.hasHeight ? c.height : c.layer->height);
    if (!c.call.Present(LA_IMAGE)) {
        ReportScriptErrorFmt(ERR_LAYER_SIZE_NO_IMAGE, 1, LayerCommandName());
        return -1;
    }
    if (!c.hasWidth || !c.hasHeight) {
        ReportScriptErrorFmt(ERR_LAYER_SIZE_PAIR, 1, LayerCommandName());
        return -1;
    }
    return ResizeLeafCanvas(c.node, c.layer, c.width, c.height);
}

// Rule threshold, rule vagueness and blend mode; vagueness and mode ignore the operator.
void ApplyTransitionAndBlend(LayerCall& c) {
    Layer* layer = c.layer;
    c.change |= ApplyClamped(c.call, LA_THRESHOLD, &layer->ruleThreshold, 256);
    if (c.call.Present(LA_VAGUENESS)) {
        int16_t v = static_cast<int16_t>(c.call.Int(LA_VAGUENESS));
        c.change |= v != layer->ruleVagueness;
        layer->ruleVagueness = v;
    }
    if (c.call.Present(LA_BLEND)) {
        uint8_t v = static_cast<uint8_t>(c.call.Int(LA_BLEND));
        c.change |= v != layer->blendMode;
        layer->blendMode = v;
    }
}

// The device's share of the layer: its textures (in the device layer mode only) and the
// off-screen target.
int ApplyDeviceTargets(LayerCall& c) {
    if (c.call.Present(LA_TEXTURE) && c.call.Int(LA_TEXTURE) == 1 && UserSettingsView().gpuLayerMode) {
        if (c.layer->kind == LAYER_KIND_IMAGE) c.layer->kind = LAYER_KIND_TEXTURE;
        const int32_t attribute =
            c.call.Present(LA_TEXTURE_ATTR) ? static_cast<int32_t>(c.call.Int(LA_TEXTURE_ATTR) - 1) : 0;
        if (g_imageCallouts.buildLayerTextures &&
            g_imageCallouts.buildLayerTextures(c.node, c.layer, attribute, TEXTURE_TILE_WIDTH, TEXTURE_TILE_HEIGHT) != 0)
            return -1;
        c.change = true;
    }
    if (c.call.Present(LA_OFFSCREEN)) {
        if (c.call.Int(LA_OFFSCREEN) == 1) g_layerRoots.offscreenLayer = c.node;
        else if (c.call.Int(LA_OFFSCREEN) == 0) g_layerRoots.offscreenLayer = nullptr;
    }
    return 0;
}

// The values the device drawing and the E-mote players read, in the order of their ids.
int ApplyPlayerValues(LayerCall& c) {
    Layer* layer = c.layer;
    const CommandCall& call = c.call;
    c.change |= ApplyInt64(call, LA_SCALE_X, &layer->scaleX);
    c.change |= ApplyInt64(call, LA_SCALE_Y, &layer->scaleY);
    c.change |= ApplyAngle(call, LA_YAW, &layer->yaw);
    c.change |= ApplyAngle(call, LA_PITCH, &layer->pitch);
    c.change |= ApplyAngle(call, LA_ROLL, &layer->roll);
    c.change |= ApplyInt64(call, LA_CENTRE_X, &layer->rotationCentreX);
    c.change |= ApplyInt64(call, LA_CENTRE_Y, &layer->rotationCentreY);
    c.change |= ApplyInt64(call, LA_EMOTE_X, &layer->emoteX);
    c.change |= ApplyInt64(call, LA_EMOTE_Y, &layer->emoteY);
    c.change |= ApplyInt64(call, LA_SPARE, &layer->spareValue);
    c.change |= ApplyClamped(call, LA_EMOTE_COLOR, &layer->emoteColor, 0x1000000);
    if (call.Present(LA_PARTNER)) {
        if (!CopyLayerText(layer->partnerPath, call.Text(LA_PARTNER))) return -1;
        c.change = true;
    }
    c.change |= ApplyClamped(call, LA_CROSS_FADE, &layer->crossFade, 256);
    c.change |= ApplyClamped(call, LA_SHRINK, &layer->inPlaceShrink, 1);
    return 0;
}

// Draw now: in the device layer mode the pending values are committed and the device frame is
// drawn before the command returns.
void DrawDeviceFrameNow(LayerCall& c) {
    if (!c.call.Present(LA_DRAW_NOW) || !UserSettingsView().gpuLayerMode) return;
    CommitLayerChanges(FirstTreeNode(TREE_LAYERS));
    if (g_imageCallouts.drawGpuFrameNow) g_imageCallouts.drawGpuFrameNow();
    c.change = true;
}

}  // namespace

int BuildLayerPath(const CommandCall& call, char* work, char* out, int textId, int numberId, bool* numberGiven) {
    *numberGiven = call.Present(numberId);
    if (*numberGiven)
        std::snprintf(work, LAYER_PATH_WORK_SIZE, "%s.%lld", call.Text(textId), static_cast<long long>(call.Int(numberId)));
    else
        std::snprintf(work, LAYER_PATH_WORK_SIZE, "%s", call.Text(textId));
    return NormalizeObjectPath(out, work, TreeCurrentPath(TREE_LAYERS), 0);
}

int32_t CmdLayer(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_LAYER) != 0) return -1;

    LayerCall c{call};
    int32_t result = -1;
    if (!FindOrCreateLayer(c, &result)) return result;
    ApplyClamped(call, LA_SATURATION, &c.layer->saturation, 256);
    if (LoadImageArgument(c) != 0 || ApplyMaskArgument(c) != 0 || ApplyRuleArgument(c) != 0) return -1;
    StorePendingVisibility(c);
    ApplyPosition(c);
    if (ApplySize(c) != 0) return -1;
    ApplyTransitionAndBlend(c);
    if (ApplyDeviceTargets(c) != 0 || ApplyPlayerValues(c) != 0) return -1;
    DrawDeviceFrameNow(c);
    ApplyInt64(call, LA_USER_A, &c.layer->userValueA);
    ApplyInt64(call, LA_USER_B, &c.layer->userValueB);
    // Every change widens the dirty rectangles over the layer's new area.
    if (c.change) {
        g_layerRoots.redrawNeeded = 1;
        MarkDirty(c.node);
    }
    return 0;
}

void RegisterLayerCommands() {
    RegisterCommandHandler(CMD_LAYER, CmdLayer);
    RegisterCommandHandler(CMD_LAYER_DELETE, CmdLayerDelete);
    RegisterCommandHandler(CMD_LAYER_GET, CmdLayerGet);
}
