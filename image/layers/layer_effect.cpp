// The layer effect command and the registration of the layer effect commands.
#include "image/layers/layer_effect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "image/layers/composite_op.h"
#include "image/layers/compositor.h"
#include "image/pixels/filter.h"
#include "image/image_buffer.h"
#include "image/image_callouts.h"
#include "image/layers/frame_sequence.h"
#include "image/layers/layer.h"
#include "image/layers/layer_pixels.h"
#include "image/pixels/layer_effect_pixels.h"
#include "image/pixels/resample.h"
#include "image/pixels/rotate.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"

namespace {

// Supplies the argument name that the error reports of this command put in their text.
const char* ArgName(int id) { return CommandArgName(CMD_LAYER_EFFECT, id); }

const char* CommandNameOfEffect() { return CommandName(CMD_LAYER_EFFECT); }

// Builds "path" or "path.N" from a path argument and its number argument.
std::string LayerArgPath(const CommandCall& call, int pathId, int numberId) {
    // The number is joined in decimal, so path "bg" with number 3 gives "bg.3"; without a number
    // the path text is used as it stands.
    std::string path = call.Text(pathId);
    if (call.Present(numberId)) path.append(1, '.').append(std::to_string(call.Int(numberId)));
    return path;
}

// Resolves a path argument against the layer tree's current path. 1 group, 0 leaf, -1 after
// a report.
int ResolveLayerPath(const std::string& name, char* out) {
    return NormalizeObjectPath(out, name.c_str(), TreeCurrentPath(TREE_LAYERS), 0);
}

// P1 compared unsigned against lo..hi; false after the report.
bool CheckP1(int64_t p1, uint64_t lo, uint64_t hi) {
    // The cast turns a negative P1 into a huge unsigned value, so the upper bound refuses it too:
    // -1 becomes 2^64 - 1, which is above 256.
    const uint64_t v = static_cast<uint64_t>(p1);
    if (v >= lo && v <= hi) return true;
    // The report shows P1 in its signed form, so a script that passed -1 sees -1 and not the
    // converted value.
    ReportScriptErrorFmt(ERR_ARG_RANGE, 1, CommandNameOfEffect(), ArgName(EFFECT_ARG_P1), p1,
                         static_cast<int64_t>(lo), static_cast<int64_t>(hi));
    return false;
}

// Tells whether the script gave any pixel edge itself. It has to ask the call, because by the time
// an option runs the edges in EffectCall are already filled with defaults. The edges in hundredths
// don't count here.
bool AnyRectArg(const CommandCall& call) {
    return call.Present(EFFECT_ARG_LEFT) || call.Present(EFFECT_ARG_TOP) || call.Present(EFFECT_ARG_RIGHT) ||
           call.Present(EFFECT_ARG_BOTTOM);
}

// Reports the error and always returns false, so a caller can return it directly as a failed
// check; in RunOption the form "RefuseWithArg(...) ? 0 : -1" therefore gives -1.
bool RefuseWithArg(int32_t code, int option) {
    ReportScriptErrorFmt(code, 1, CommandNameOfEffect(), ArgName(option));
    return false;
}

// Everything the operations need, gathered once.
struct EffectCall {
    ObjectNode* source = nullptr;
    // Filled from the front; entries at index n and above stay null, and the operations receive
    // them as null.
    ObjectNode* layers[3] = {nullptr, nullptr, nullptr};  // B, C, D
    // Number of target slots in use, 0 to 3. With 0 there is no target, which the NeedTarget
    // options refuse and the others pass on to the operation.
    int32_t n = 0;
    int64_t p1 = 0, p2 = 0;
    // Pixel edges, with right and bottom inclusive: a source 640 wide defaults to left 0 and right
    // 639.
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    // The same edges in hundredths of a pixel. Each can be given by its own argument, so they need
    // not agree with the pixel edges; only resampling reads them.
    int64_t left100 = 0, top100 = 0, right100 = 0, bottom100 = 0;
    int64_t width100 = 0, height100 = 0;
};

// Common path of the filter options: passes the pixel rectangle, the first target (null if none)
// and P1 and P2 narrowed to 32 bits, then maps any nonzero result to -1.
int Filter(const EffectCall& c, int32_t code, int32_t fillMode = 0) {
    return ApplyLayerFilter(code, c.source, c.layers[0], c.left, c.top, c.right, c.bottom, ScriptInt32(c.p1),
                            ScriptInt32(c.p2), c.n, fillMode) == 0 ? 0 : -1;
}

// Filter with a P1 range; -1 after the report.
int RangedFilter(const EffectCall& c, int32_t code, uint64_t hi) {
    if (!CheckP1(c.p1, 0, hi)) return -1;
    return Filter(c, code);
}

// Resampling works in hundredths, but the limits are checked on whole pixels after integer
// division: a width100 of 199 counts as 1 and passes, 99 counts as 0 and is refused. A size left
// out altogether is 0 and so ends in the range report. The undivided hundredths go on to
// ResampleLayer.
int Resample(const EffectCall& c, int32_t mode) {
    const int64_t w = c.width100 / 100, h = c.height100 / 100;
    if (w < 1 || w > IMAGE_MAX_SIDE) {
        ReportScriptErrorFmt(ERR_ARG_RANGE, 1, CommandNameOfEffect(), ArgName(EFFECT_ARG_WIDTH), w, int64_t(1),
                             int64_t(IMAGE_MAX_SIDE));
        return -1;
    }
    if (h < 1 || h > IMAGE_MAX_SIDE) {
        ReportScriptErrorFmt(ERR_ARG_RANGE, 1, CommandNameOfEffect(), ArgName(EFFECT_ARG_HEIGHT), h, int64_t(1),
                             int64_t(IMAGE_MAX_SIDE));
        return -1;
    }
    return ResampleLayer(c.source, c.layers[0], c.left100, c.top100, c.right100, c.bottom100, c.width100, c.height100,
                         c.n, mode) == 0 ? 0 : -1;
}

int SelectTextSlot(int64_t slot, const char* commandName, const char* argName) {
    // Without a registered callout the selection counts as successful, so the command carries on.
    return g_imageCallouts.selectTextSlot ? g_imageCallouts.selectTextSlot(slot, commandName, argName) : 0;
}

// Guards the options that cannot work on the source alone. Only the first target is assured; an
// option that also takes C or D passes those slots on as they are, null when not given.
bool NeedTarget(const EffectCall& c, int32_t code, int option) {
    if (c.n >= 1) return true;
    return RefuseWithArg(code, option);
}

// Draws the text argument into the source layer with the current font slot.
int DrawEffectText(const CommandCall& call, const EffectCall& c) {
    // A missing text fails the command without a report from here, while a missing callout just
    // draws nothing and succeeds.
    if (!call.Present(EFFECT_ARG_TEXT)) return -1;
    if (g_imageCallouts.drawLayerText)
        g_imageCallouts.drawLayerText(c.source, call.Text(EFFECT_ARG_TEXT), c.left, c.top, ScriptInt32(c.p1));
    return 0;
}

// Brings a group source's picture up to date before an effect reads it.
void ComposeGroupSource(ObjectNode* node) {
    Layer* l = NodeLayer(node);
    if (!l) return;
    // The whole picture is marked as changed, so that composing covers all of it and not just what
    // changed last. The rectangle is inclusive: 640 by 480 gives 0, 0, 639, 479.
    l->fullRedraw = 1;
    l->dirty = 1;
    l->dirtyRect = LayerRect{0, 0, static_cast<int64_t>(l->width) - 1, static_cast<int64_t>(l->height) - 1};
    // An existing count is kept; only zero is raised, so the rectangle set above counts as at
    // least one entry.
    if (l->dirtyCount == 0) l->dirtyCount = 1;
    // Changes are committed before composing, starting at the root's first child and not at this
    // group.
    if (TreeRoot(TREE_LAYERS)) CommitLayerChanges(TreeRoot(TREE_LAYERS)->firstChild);
    ComposeLayerTree(node, 1);
}

// Runs one option; returns true when it decided the command's result (in *result).
bool RunOption(const CommandCall& call, const EffectCall& c, int option, int* result) {
    // Stores the command's result and returns true, so each deciding case can finish with one
    // return statement.
    auto done = [result](int r) {
        *result = r;
        return true;
    };
    const int64_t value = call.Int(option);
    switch (option) {
    case 24: return done(Resample(c, RESAMPLE_NEAREST));
    // The option's own value picks a variant on top of a base for each option: value 3 gives mode
    // 23 here and 33 for option 26. The clamp keeps the sum well inside 32 bits.
    case 25: return done(Resample(c, static_cast<int32_t>(20 + std::clamp<int64_t>(value, -1000, 1000))));
    case 26: return done(Resample(c, static_cast<int32_t>(30 + std::clamp<int64_t>(value, -1000, 1000))));
    case 27: return done(Resample(c, static_cast<int32_t>(40 + std::clamp<int64_t>(value, -1000, 1000))));
    case 28: return done(Resample(c, static_cast<int32_t>(50 + std::clamp<int64_t>(value, -1000, 1000))));
    case 29:
        // Rotation takes no rectangle, so a pixel edge given by the script is refused instead of
        // being ignored.
        if (AnyRectArg(call)) return done(RefuseWithArg(ERR_EFFECT_ROTATE_RECT, 29) ? 0 : -1);
        return done(RotateLayer(c.source, c.layers[0], c.p1, c.n,
                                static_cast<int32_t>(10 + std::clamp<int64_t>(value, -1000, 1000))) == 0 ? 0 : -1);
    case 31: return done(RangedFilter(c, FILTER_SATURATION, 256));
    case 32: return done(RangedFilter(c, FILTER_COLOUR_BALANCE, 0xFFFFFF));
    case 33: return done(RangedFilter(c, FILTER_SEPIA, 0xFFFFFF));
    case 42: return done(RangedFilter(c, FILTER_BRIGHTNESS, 256));
    case 43: return done(RangedFilter(c, FILTER_THRESHOLD, 256));
    case 44: return done(RangedFilter(c, FILTER_FLIP, 1));
    case 45: return done(RangedFilter(c, FILTER_MIRROR, 1));
    case 46:
        // P1 is checked before the rectangle, so a call with both mistakes reports the P1 range.
        if (!CheckP1(c.p1, 0, 256)) return done(-1);
        if (AnyRectArg(call)) return done(RefuseWithArg(ERR_EFFECT_MOSAIC_RECT, 46) ? 0 : -1);
        return done(Filter(c, FILTER_MOSAIC));
    case 47: return done(RangedFilter(c, FILTER_BOX_BLUR, 256));
    case 48: return done(RangedFilter(c, FILTER_BLUR_H, 256));
    case 49: return done(RangedFilter(c, FILTER_BLUR_V, 256));
    case 51: return done(RangedFilter(c, FILTER_SHADOW, 256));
    case 52: return done(RangedFilter(c, FILTER_SHADOW_SUMS, 256));
    case 50: return done(RangedFilter(c, FILTER_BOX_BLUR_SUMS, 256));
    case 53:
        if (!CheckP1(c.p1, 0, 256)) return done(-1);
        if (AnyRectArg(call)) return done(RefuseWithArg(ERR_EFFECT_SCATTER_RECT, 53) ? 0 : -1);
        return done(Filter(c, FILTER_SCATTER));
    case 54: return done(Filter(c, FILTER_WAVE_H));
    case 55: return done(Filter(c, FILTER_WAVE_V));
    case 56: return done(Filter(c, FILTER_WAVE_HV));
    case 61: return done(Filter(c, FILTER_SWIRL));
    case 57: return done(RangedFilter(c, FILTER_NEGATIVE, 1));
    case 58: return done(Filter(c, FILTER_FILL, FILL_OPAQUE_COLOUR));
    case 59: return done(Filter(c, FILTER_FILL, FILL_ALPHA));
    case 60: return done(Filter(c, FILTER_FILL, FILL_COLOUR_ALPHA));
    case 62:
        // Success returns false on purpose: choosing the font slot doesn't end the command, so a
        // text option in the same call can draw with it.
        if (SelectTextSlot(value, "layereffect", "font") != 0) return done(-1);
        return false;
    case 63:
        if (DrawEffectText(call, c) != 0) return done(-1);
        // Drawing text doesn't end the command either; a later option, such as a composite, can
        // still run on the source that now holds the text.
        return false;
    case 34:
        if (!NeedTarget(c, ERR_EFFECT_COMPOSITE_NO_TARGET, 34)) return done(-1);
        return done(CompositeLayer(c.source, c.layers[0], c.left, c.top));
    case 35:
        if (!NeedTarget(c, ERR_EFFECT_COMPOSITE_NO_TARGET, 35)) return done(-1);
        return done(CompositeLayerDual(c.source, c.layers[0], c.left, c.top));
    case 36:
        if (!NeedTarget(c, ERR_EFFECT_COMPOSITE_NO_TARGET, 36)) return done(-1);
        return done(CompositeMasked(c.source, c.layers[0], c.layers[1], c.left, c.top, c.p1));
    case 37:
        if (!NeedTarget(c, ERR_EFFECT_COMPOSITE_NO_TARGET, 37)) return done(-1);
        return done(CompositeRuleTransition(c.source, c.layers[0], c.layers[1], c.layers[2], c.left, c.top, c.p1, c.p2));
    case 38:
        if (!NeedTarget(c, ERR_EFFECT_COMPOSITE_NO_TARGET, 38)) return done(-1);
        return done(KeepDifferentPixels(c.source, c.layers[0], c.left, c.top));
    case 39:
        if (!NeedTarget(c, ERR_EFFECT_COMPOSITE_NO_TARGET, 39)) return done(-1);
        return done(KeepEqualPixels(c.source, c.layers[0], c.left, c.top));
    case 40:
        if (!CheckP1(c.p1, 0, 15)) return done(-1);
        return done(TrimLayerToOpaque(c.source, c.layers[0], c.n, static_cast<int32_t>(c.p1)));
    case 41: return done(ResizeLayerCanvas(c.source, c.layers[0], c.n, c.left, c.right, c.top, c.bottom));
    case 64:
        if (!NeedTarget(c, ERR_EFFECT_COPY_NO_TARGET, 64)) return done(-1);
        return done(Filter(c, FILTER_COPY_ATTRIBUTES));
    case 65:
        if (!NeedTarget(c, ERR_EFFECT_COPY_NO_TARGET, 65)) return done(-1);
        return done(Filter(c, FILTER_COPY));
    case 66:
    case 67:
        if (AnyRectArg(call)) return done(RefuseWithArg(ERR_EFFECT_SWAP_RECT, option) ? 0 : -1);
        if (!NeedTarget(c, ERR_EFFECT_SWAP_NO_TARGET, option)) return done(-1);
        return done(SwapLayers(c.source, c.layers[0], option == 66 ? 1 : 2) == 0 ? 0 : -1);
    case 68:
        if (g_imageCallouts.pasteLayerSprite) g_imageCallouts.pasteLayerSprite(c.source, c.layers[0]);
        // The redraw is requested even when no paste callout is registered.
        g_layerRoots.redrawNeeded = 1;
        return done(0);
    case 69:
        if (g_imageCallouts.captureScreenToLayer) g_imageCallouts.captureScreenToLayer(c.source, c.layers[0]);
        return done(0);
    default:
        return false;
    }
}

// The order in which present options are tried, which is not numeric. The first one that decides
// the result ends the command: with 24 and 31 both present, only 24 runs. Option 62 must stay
// ahead of 63 so that the text uses the chosen font slot. A new option needs an entry here as well
// as a case in RunOption; without the entry it is never tried.
constexpr int OPTION_ORDER[] = {24, 25, 26, 27, 28, 29, 31, 32, 33, 42, 43, 44, 45, 46, 47, 48, 49, 51, 52, 50,
                                53, 54, 55, 56, 61, 57, 58, 59, 60, 62, 63, 34, 35, 36, 37, 38, 39, 40, 41, 64,
                                65, 66, 67, 68, 69};

// The resampling, composite, compare and canvas options take coordinates that may lie outside the
// source, such as a negative offset. Presence alone decides, so one of them in the call turns
// clipping off for the whole call.
bool KeepsRectangleUncut(const CommandCall& call) {
    for (int id : {24, 25, 26, 27, 28, 34, 35, 36, 37, 38, 39, 41})
        if (call.Present(id)) return true;
    return false;
}

}  // namespace

// Resolves the source, then finds or creates the targets, fills in default numbers, clips the
// rectangle to the source where the options allow it, and tries the present options in
// OPTION_ORDER. The order matters, since the defaults and the clipping need the source's size, and
// a group has to be composed before its pixels are read.
int32_t CmdLayerEffect(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_LAYER_EFFECT)) return -1;
    char path[OBJECT_PATH_SIZE];
    EffectCall c;

    const int kind = ResolveLayerPath(LayerArgPath(call, EFFECT_ARG_SOURCE, EFFECT_ARG_SOURCE_NO), path);
    if (kind < 0) return -1;
    c.source = FindObjectByPath(TreeRoot(TREE_LAYERS), path, kind == 1 ? 1 : 0);
    Layer* S = NodeLayer(c.source);
    // A source that doesn't exist or has no layer data is not an error: the command ends quietly,
    // before any target is created.
    if (!S) return 0;
    if (c.source->isGroup) ComposeGroupSource(c.source);

    // The last target present sets the count, so giving D makes the loop below resolve B and C as
    // well.
    if (call.Present(EFFECT_ARG_B)) c.n = 1;
    if (call.Present(EFFECT_ARG_C)) c.n = 2;
    if (call.Present(EFFECT_ARG_D)) c.n = 3;
    for (int k = 0; k < c.n; k++) {
        // Adding k relies on the ids of B, C and D, and those of their numbers, being consecutive.
        const std::string name = LayerArgPath(call, EFFECT_ARG_B + k, EFFECT_ARG_B_NO + k);
        const int r = ResolveLayerPath(name, path);
        if (r < 0) return -1;
        if (r == 1) {
            ReportScriptErrorFmt(ERR_EFFECT_GROUP_TARGET, 1, CommandNameOfEffect(), name);
            return -1;
        }
        ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), path, 0);
        // A missing target is created on the spot, so a script can name a new layer as the
        // destination. A node that exists without layer data only gets the data.
        if (!node) {
            node = CreateObjectNode(TreeRoot(TREE_LAYERS), path, 0, 1);
            if (!node || !CreateLayerPayload(node)) return -1;
        } else if (!NodeLayer(node) && !CreateLayerPayload(node)) {
            return -1;
        }
        c.layers[k] = node;
        MarkDirty(node);
    }

    c.p1 = call.Int(EFFECT_ARG_P1);
    c.p2 = call.Int(EFFECT_ARG_P2);
    c.left = call.Present(EFFECT_ARG_LEFT) ? call.Int(EFFECT_ARG_LEFT) : 0;
    c.top = call.Present(EFFECT_ARG_TOP) ? call.Int(EFFECT_ARG_TOP) : 0;
    c.right = call.Present(EFFECT_ARG_RIGHT) ? call.Int(EFFECT_ARG_RIGHT) : static_cast<int64_t>(S->width) - 1;
    c.bottom = call.Present(EFFECT_ARG_BOTTOM) ? call.Int(EFFECT_ARG_BOTTOM) : static_cast<int64_t>(S->height) - 1;
    // Hundredths default to the pixel values times 100 (limited so the product cannot wrap).
    auto hundredths = [&call](int id, int64_t pixels) {
        // Example: right 639 becomes 63900. The limit of 2^40 times 100 is about 1.1 * 10^14, far
        // inside 64 bits. A value given directly in hundredths is taken unchanged.
        return call.Present(id) ? call.Int(id) : std::clamp<int64_t>(pixels, -(int64_t(1) << 40), int64_t(1) << 40) * 100;
    };
    c.left100 = hundredths(EFFECT_ARG_LEFT100, c.left);
    c.top100 = hundredths(EFFECT_ARG_TOP100, c.top);
    c.right100 = hundredths(EFFECT_ARG_RIGHT100, c.right);
    c.bottom100 = hundredths(EFFECT_ARG_BOTTOM100, c.bottom);
    const int64_t width = call.Present(EFFECT_ARG_WIDTH) ? call.Int(EFFECT_ARG_WIDTH) : 0;
    const int64_t height = call.Present(EFFECT_ARG_HEIGHT) ? call.Int(EFFECT_ARG_HEIGHT) : 0;
    c.width100 = hundredths(EFFECT_ARG_WIDTH100, width);
    c.height100 = hundredths(EFFECT_ARG_HEIGHT100, height);

    if (!KeepsRectangleUncut(call)) {
        const int64_t w = S->width, h = S->height;
        c.left = std::clamp<int64_t>(c.left, 0, w - 1);
        c.right = std::clamp<int64_t>(c.right, 0, w - 1);
        c.top = std::clamp<int64_t>(c.top, 0, h - 1);
        c.bottom = std::clamp<int64_t>(c.bottom, 0, h - 1);
        // The upper limit is the last pixel in hundredths: for width 640 it is 64000 - 100 =
        // 63900, matching the pixel limit of 639.
        c.left100 = std::clamp<int64_t>(c.left100, 0, w * 100 - 100);
        c.right100 = std::clamp<int64_t>(c.right100, 0, w * 100 - 100);
        c.top100 = std::clamp<int64_t>(c.top100, 0, h * 100 - 100);
        c.bottom100 = std::clamp<int64_t>(c.bottom100, 0, h * 100 - 100);
    }

    for (int option : OPTION_ORDER) {
        if (!call.Present(option)) continue;
        int result = 0;
        if (RunOption(call, c, option, &result)) return result;
    }
    SelectTextSlot(0, nullptr, nullptr);  // text drawn by the next command starts from slot 0
    return 0;
}

// Also registers the frame sequence commands, so one call binds both groups.
void RegisterLayerEffectCommands() {
    RegisterCommandHandler(CMD_LAYER_EFFECT, CmdLayerEffect);
    RegisterFrameSequenceCommands();
}
