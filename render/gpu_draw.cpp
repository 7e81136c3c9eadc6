// GPU layer drawing and the GPU frame: each texture layer is one quad per tile placed by its
// position, scale, rotation centre and angles, with its opacity in the vertex colour, its blend
// mode as stage and blend states, and a rule transition or cross-fade through one of the two
// transition programs. The frame draws window 0's tree into the back buffer and reads it back
// into the off-screen layer, after rebuilding the device and every layer's tiles when the
// device was lost or must be re-created.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_report.h"
#include "base/object_tree.h"
#include "base/sjis.h"
#include "base/engine_settings.h"
#include "image/layers/compositor.h"
#include "image/layers/layer.h"
#include "image/layers/layer_command.h"
#include "render/gpu_device.h"
#include "render/render_callouts.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// The signed fractional part of e as the 16.16 fixed-point value sees it.
double FixedFraction(double e) {
    const int64_t fixed = static_cast<int64_t>(e * 65536.0);  // truncated toward zero
    return static_cast<double>(fixed % 65536) / 65536.0;
}

bool HasOwnOpacityColour(uint8_t mode) {
    switch (mode) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 98: case 100: return true;
    default: return false;
    }
}

GpuStage MakeStage(GpuStageOp cop, GpuStageArg c1, GpuStageArg c2, GpuStageOp aop, GpuStageArg a1, GpuStageArg a2) {
    return GpuStage{cop, c1, c2, aop, a1, a2};
}

const GpuStage STAGE_OFF = MakeStage(GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT, GPU_STAGE_DISABLE,
                                     GPU_ARG_TEXTURE, GPU_ARG_CURRENT);

// The states of a blend mode, written over the states in force. A mode without states of its
// own leaves them as the previous draw set them. Returns whether the mode has its own.
bool ApplyBlendModeStates(uint8_t mode, uint32_t g, GpuDrawState* s, GpuTexture** stage1) {
    switch (mode) {
    case 0:  // normal
        s->textureFactor = g << 24;
        s->stage[0] = MakeStage(GPU_STAGE_SELECT_ARG1, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE,
                                GPU_ARG_TEXTURE, GPU_ARG_TFACTOR);
        s->stage[1] = MakeStage(GPU_STAGE_SELECT_ARG1, GPU_ARG_TEXTURE, GPU_ARG_CURRENT, GPU_STAGE_DISABLE,
                                GPU_ARG_TEXTURE, GPU_ARG_TFACTOR);
        s->srcBlend = GPU_BLEND_SRC_ALPHA;
        s->destBlend = GPU_BLEND_INV_SRC_ALPHA;
        s->blendOp = GPU_BLEND_OP_ADD;
        return true;
    case 1:  // add
        s->stage[0] = MakeStage(GPU_STAGE_SELECT_ARG1, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE,
                                GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE);
        s->stage[1] = STAGE_OFF;
        s->srcBlend = GPU_BLEND_SRC_ALPHA;
        s->destBlend = GPU_BLEND_ONE;
        s->blendOp = GPU_BLEND_OP_ADD;
        return true;
    case 2:  // subtract
        s->stage[0] = MakeStage(GPU_STAGE_MODULATE, GPU_ARG_DIFFUSE, GPU_ARG_TEXTURE, GPU_STAGE_MODULATE,
                                GPU_ARG_DIFFUSE, GPU_ARG_TEXTURE);
        s->stage[1] = STAGE_OFF;
        s->srcBlend = GPU_BLEND_SRC_ALPHA;
        s->destBlend = GPU_BLEND_ONE;
        s->blendOp = GPU_BLEND_OP_REV_SUBTRACT;
        return true;
    case 3:  // multiply: transparent parts turn white, which multiplies by one
        *stage1 = g_gpuDevice.whiteTexture;
        s->textureFactor = 0xFFFFFFFF;
        s->stage[0] = MakeStage(GPU_STAGE_MODULATE, GPU_ARG_DIFFUSE, GPU_ARG_TEXTURE, GPU_STAGE_MODULATE,
                                GPU_ARG_DIFFUSE, GPU_ARG_TEXTURE);
        s->stage[1] = MakeStage(GPU_STAGE_BLEND_CURRENT_ALPHA, GPU_ARG_CURRENT, GPU_ARG_TEXTURE,
                                GPU_STAGE_SELECT_ARG1, GPU_ARG_CURRENT, GPU_ARG_TEXTURE);
        s->srcBlend = GPU_BLEND_ZERO;
        s->destBlend = GPU_BLEND_SRC_COLOR;
        s->blendOp = GPU_BLEND_OP_ADD;
        return true;
    case 5:  // screen: transparent parts turn black, which screens to nothing
        *stage1 = g_gpuDevice.blackTexture;
        s->stage[0] = MakeStage(GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE,
                                GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE);
        s->stage[1] = MakeStage(GPU_STAGE_BLEND_CURRENT_ALPHA, GPU_ARG_CURRENT, GPU_ARG_TEXTURE,
                                GPU_STAGE_SELECT_ARG1, GPU_ARG_CURRENT, GPU_ARG_TEXTURE);
        s->srcBlend = GPU_BLEND_INV_DEST_COLOR;
        s->destBlend = GPU_BLEND_ONE;
        s->blendOp = GPU_BLEND_OP_ADD;
        return true;
    case 6:  // lighten
        s->stage[0] = MakeStage(GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE,
                                GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE);
        s->stage[1] = STAGE_OFF;
        s->srcBlend = GPU_BLEND_ONE;
        s->destBlend = GPU_BLEND_ONE;
        s->blendOp = GPU_BLEND_OP_MAX;
        return true;
    case 7:  // darken: transparent parts turn to the factor's white
        s->textureFactor = 0xFFFFFFFF;
        s->stage[0] = MakeStage(GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE,
                                GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE);
        s->stage[1] = MakeStage(GPU_STAGE_BLEND_CURRENT_ALPHA, GPU_ARG_CURRENT, GPU_ARG_TFACTOR,
                                GPU_STAGE_SELECT_ARG1, GPU_ARG_CURRENT, GPU_ARG_TFACTOR);
        s->srcBlend = GPU_BLEND_ONE;
        s->destBlend = GPU_BLEND_ONE;
        s->blendOp = GPU_BLEND_OP_MIN;
        return true;
    case 9:  // exclusion
        s->stage[0] = MakeStage(GPU_STAGE_MODULATE, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE, GPU_STAGE_MODULATE,
                                GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE);
        s->stage[1] = STAGE_OFF;
        s->srcBlend = GPU_BLEND_INV_DEST_COLOR;
        s->destBlend = GPU_BLEND_INV_SRC_COLOR;
        s->blendOp = GPU_BLEND_OP_ADD;
        return true;
    default:
        return false;
    }
}

// A row-vector rotation as yaw, pitch, roll: roll about z first, then pitch about x, then yaw
// about y.
struct Rotation {
    double m[3][3];
};

Rotation YawPitchRoll(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double rz[3][3] = {{cr, sr, 0}, {-sr, cr, 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, cp, sp}, {0, -sp, cp}};
    const double ry[3][3] = {{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}};
    double zx[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) zx[i][j] += rz[i][k] * rx[k][j];
    Rotation r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += zx[i][k] * ry[k][j];
    return r;
}

GpuTexture* TileAt(const Layer* layer, int index) {
    if (!layer || !layer->tiles.tiles || index >= layer->tiles.columns * layer->tiles.rows) return nullptr;
    return layer->tiles.tiles[index];
}

// The layer a partner path names, or null; false when the path cannot be made absolute.
bool FindPathLayer(const char* text, Layer** out) {
    *out = nullptr;
    if (!text[0]) return true;
    char path[OBJECT_PATH_SIZE];
    const int kind = NormalizeObjectPath(path, text, TreeCurrentPath(TREE_LAYERS), 1);
    if (kind < 0) return false;
    *out = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), path, kind));
    return true;
}

// The last size mismatch of the off-screen layer that was reported, so a wrong size is told
// once per change rather than on every frame.
int32_t reportedMismatch[4] = {-1, -1, -1, -1};

void TransferToOffscreenLayer() {
    Layer* target = NodeLayer(OffscreenLayerNode());
    if (!target || !target->pixels) return;
    const PresentView main = MainWindowView();
    const int32_t w = main.logicalWidth, h = main.logicalHeight;
    if (target->width != w || target->height != h) {
        const int32_t key[4] = {target->width, target->height, w, h};
        if (std::memcmp(key, reportedMismatch, sizeof key) != 0) {
            std::memcpy(reportedMismatch, key, sizeof key);
            ShowMessageF("", SjisText("転送先バッファとオフスクリーンバッファのサイズが異なります。\r\n(%d, %d) --- (%d, %d)"),
                         target->width, target->height, w, h);
        }
        return;
    }
    reportedMismatch[0] = -1;
    CaptureRenderTarget(nullptr, target->pixels, w, h);
    MarkDirty(OffscreenLayerNode());
}

// Every distinct window root once; a root that lies inside another window's tree is walked
// with that tree. visit returns false to end the walk.
template <class F>
void ForEachWindowRoot(F&& visit) {
    for (int i = 0; i < WINDOW_ROOT_COUNT; ++i) {
        ObjectNode* root = WindowRootNode(i);
        if (!root) continue;
        bool covered = false;
        for (int j = 0; j < WINDOW_ROOT_COUNT && !covered; ++j) {
            ObjectNode* other = WindowRootNode(j);
            if (!other || j == i) continue;
            if (other == root) {
                covered = j < i;
                continue;
            }
            for (ObjectNode* n = root->parent; n && !covered; n = n->parent) covered = n == other;
        }
        if (!covered && !visit(root)) return;
    }
}

}  // namespace

int DrawLayer(Layer* layer, Layer* ruleLayer, Layer* partnerLayer, bool opacityOn, uint8_t blendMode) {
    GpuTexture* first = TileAt(layer, 0);
    if (!layer || !first || GpuTextureIsStale(first) || !g_gpuDevice.open) return 0;
    const bool emote = layer->kind == LAYER_KIND_EMOTE && EmoteDriverLoaded();
    double X = layer->x100 / 100.0, Y = layer->y100 / 100.0;
    double SX = layer->scaleX / 100.0, SY = layer->scaleY / 100.0;
    const double CX = layer->rotationCentreX / 100.0, CY = layer->rotationCentreY / 100.0;
    double yaw = layer->yaw / 100.0, pitch = layer->pitch / 100.0, roll = layer->roll / 100.0;
    if (emote) {
        X = Y = 0;
        SX = SY = 100;
        yaw = pitch = roll = 0;
    }
    const uint32_t g = opacityOn ? static_cast<uint32_t>(std::clamp<int>(layer->opacity, 0, 255)) : 0;
    const uint32_t colour = HasOwnOpacityColour(blendMode) ? g * 0x01010101u : 0xFF000000u;
    const Rotation rot = YawPitchRoll(yaw * PI / 180, pitch * PI / 180, roll * PI / 180);

    GpuProgram program = GPU_PROGRAM_STAGES;
    Layer* second = nullptr;
    if (ruleLayer && layer->ruleVagueness >= 1) {
        program = GPU_PROGRAM_RULE;
        second = ruleLayer;
    } else if (partnerLayer) {
        program = GPU_PROGRAM_CROSS_FADE;
        second = partnerLayer;
    }
    GpuDrawState& states = g_gpuDevice.states;
    states.filter = UserSettingsView().samplerMagFilter == 0 ? GPU_FILTER_POINT : GPU_FILTER_LINEAR;
    const LayerTextureTiles& t = layer->tiles;
    double top = Y - 0.5;
    for (int row = 0; row < t.rows; ++row) {
        const double rowHeight = t.rowHeights[row];
        const double bottom = top + SY * rowHeight / 100;
        double left = X - 0.5;
        for (int col = 0; col < t.columns; ++col) {
            const double columnWidth = t.columnWidths[col];
            const double right = left + SX * columnWidth / 100;
            const int index = row * t.columns + col;
            const double du0 = FixedFraction(left) / columnWidth / 4, du1 = FixedFraction(right) / columnWidth / 4;
            const double dv0 = FixedFraction(top) / rowHeight / 4, dv1 = FixedFraction(bottom) / rowHeight / 4;
            const double corners[4][4] = {{left, bottom, du0, 1 + dv1},
                                          {right, bottom, 1 + du1, 1 + dv1},
                                          {left, top, du0, dv0},
                                          {right, top, 1 + du1, dv0}};
            GpuVertex v[4] = {};
            for (int k = 0; k < 4; ++k) {
                const double px = corners[k][0] - CX, py = corners[k][1] - CY;
                v[k].x = static_cast<float>(px * rot.m[0][0] + py * rot.m[1][0] + CX);
                v[k].y = static_cast<float>(px * rot.m[0][1] + py * rot.m[1][1] + CY);
                v[k].z = static_cast<float>(px * rot.m[0][2] + py * rot.m[1][2]);
                v[k].rhw = 1.0f;
                v[k].color = colour;
                v[k].tex[0][0] = static_cast<float>(corners[k][2]);
                v[k].tex[0][1] = static_cast<float>(corners[k][3]);
            }
            GpuTexture* tile = TileAt(layer, index);
            GpuTexture* stage1 = second ? TileAt(second, index) : nullptr;
            ApplyBlendModeStates(blendMode, g, &states, &stage1);
            GpuSetStageTexture(0, tile);
            GpuSetStageTexture(1, stage1);
            GpuProgramParams params{};
            if (program == GPU_PROGRAM_RULE) {
                params = GpuProgramParams{tile, TileAt(second, index), layer->opacity / 256.0f,
                                          static_cast<float>(layer->ruleThreshold * (256.0 / layer->ruleVagueness + 128) / 65536.0),
                                          static_cast<float>(layer->ruleVagueness)};
            } else if (program == GPU_PROGRAM_CROSS_FADE) {
                params = GpuProgramParams{tile, TileAt(second, index), layer->opacity / 256.0f, layer->crossFade / 256.0f, 0};
            }
            if (GpuDrawStrip(v, states, program, &params) != 0) return -1;
            left = right;
        }
        top = bottom;
    }
    GpuSetStageTexture(0, nullptr);
    GpuSetStageTexture(1, nullptr);
    return 0;
}

int DrawLayerTree(ObjectNode* group) {
    Layer* own = NodeLayer(group);
    if (!group || !own || !own->pixels) return 0;
    for (ObjectNode* child = group->firstChild; child; child = child->next) {
        if (child->isGroup) DrawLayerTree(child);
        Layer* l = NodeLayer(child);
        if (!l || l->kind == LAYER_KIND_IMAGE || !l->visible || !l->pixels) continue;
        if (l->kind == LAYER_KIND_EMOTE && EmoteDriverLoaded() && g_renderCallouts.drawEmoteLayer) {
            GpuTexture* tile = TileAt(l, 0);
            if (tile && !GpuTextureIsStale(tile))
                g_renderCallouts.drawEmoteLayer(l, tile, g_gpuDevice.backBufferWidth, g_gpuDevice.backBufferHeight);
        }
        Layer* rule = NodeLayer(FindLayerRuleNode(l));
        Layer* partner = nullptr;
        if (!FindPathLayer(l->partnerPath, &partner)) return -1;
        DrawLayer(l, rule, partner, true, l->blendMode);
    }
    return 0;
}

int CaptureRenderTarget(GpuTexture* source, uint8_t* pixels, int32_t width, int32_t height) {
    if (!g_gpuDevice.open || !pixels) return 0;
    GpuReadPixels(source, pixels, width, height, int64_t{width} * 4);
    return 0;
}

int ReloadGroupTextures(ObjectNode* group, int mode) {
    Layer* own = NodeLayer(group);
    if (!group || !own || !own->pixels) return 0;
    for (ObjectNode* child = group->firstChild; child; child = child->next) {
        if (child->isGroup) ReloadGroupTextures(child, mode);
        Layer* l = NodeLayer(child);
        if (!l || l->kind == LAYER_KIND_IMAGE || !l->pixels) continue;
        if (mode == 1) {
            ReleaseLayerTextures(l);
            continue;
        }
        if (l->imageFileName[0]) {
            char name[LAYER_TEXT_SIZE];
            std::memcpy(name, l->imageFileName, sizeof name);
            // A model file re-creates the layer's player; it then gets back what was set on it.
            LoadLayerImage(l, name);
            if (g_renderCallouts.restoreEmoteLayer) g_renderCallouts.restoreEmoteLayer(l);
        }
        if (QV_PASTESPRITE(l, l->tiles.tileLimitWidth, l->tiles.tileLimitHeight) != 0) return -1;
    }
    return 0;
}

int ResetDeviceAndReload() {
    ReleaseCaptureTextures();
    GpuStopDevice();
    if (GpuStartDevice() != 0) {
        GpuStopDevice();
        FallBackToCpuDrawing();
        ShowMessageF("", "%s", SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
        return -1;
    }
    // Every window's texture layers lost their tiles with the device, not only window 0's.
    ForEachWindowRoot([](ObjectNode* root) { return ReloadGroupTextures(root, 2) == 0; });
    return 0;
}

int GpuDrawFrame() {
    if (!UserSettingsView().gpuPresent && !OffscreenLayerNode()) return 0;
    if (!g_gpuDevice.open) return 0;  // no device was ever made, or the fallback closed it
    GpuDeviceScope scope;
    bool rebuild = GpuDeviceState() == GPU_DEVICE_LOST;
    if (!UserSettingsView().gpuPresent && g_renderCallouts.takeDeviceRecreateRequest &&
        g_renderCallouts.takeDeviceRecreateRequest())
        rebuild = true;
    if (rebuild) {
        if (UserSettingsView().gpuPresent || UserSettingsView().gpuLayerMode != 1) return 0;
        // The players live on the device: their state is saved and they go with it, to be made
        // again from their model files by the reload.
        if (g_renderCallouts.releaseEmotePlayers) g_renderCallouts.releaseEmotePlayers();
        if (ResetDeviceAndReload() != 0) return 0;
        if (EmoteDriverLoaded()) {
            if (g_renderCallouts.setEmoteTransforms) g_renderCallouts.setEmoteTransforms();
            RequestRedraw();
        }
        ClearBackBuffer();
    }
    GpuSetRenderTarget(nullptr);
    ClearBackBuffer();
    DrawLayerTree(WindowRootNode(0));
    if (!UserSettingsView().gpuPresent && OffscreenLayerNode()) TransferToOffscreenLayer();
    return 0;
}

int BuildLayerTextures(ObjectNode*, Layer* layer, int32_t, int32_t tileWidth, int32_t tileHeight) {
    GpuDeviceScope scope;
    return QV_PASTESPRITE(layer, tileWidth, tileHeight);
}

