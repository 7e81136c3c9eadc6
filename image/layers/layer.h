// The Layer record: the payload of every node of the layer tree. It holds the node's image, its
// placement in the parent group, its drawing attributes, the visibility and opacity changes the
// script asked for (applied once per frame), the compositor's dirty bookkeeping and the values
// the GPU drawing and E-mote players keep per layer. One Layer may be shared by several
// nodes through its reference count. This unit also owns the small tree operations the layer
// commands use: blank group layers, swapping, subtree deletion, dirty propagation and the
// per-frame commit of pending values.
#pragma once

#include <cstddef>
#include <cstdint>

struct ObjectNode;
struct FrameSequence;
struct GpuTexture;

#include "base/object_tree.h"  // OBJECT_PATH_SIZE
#include "image/decoders/image_load.h"  // g_transparentColor, loading by name

constexpr size_t LAYER_TEXT_SIZE = 261;

enum LayerKind : uint8_t { LAYER_KIND_IMAGE = 0, LAYER_KIND_TEXTURE = 1, LAYER_KIND_EMOTE = 2 };

// Inclusive rectangle with 64-bit edges; left greater than right means empty.
struct LayerRect {
    int64_t left, top, right, bottom;
};
constexpr LayerRect EMPTY_PRESENT_RECT = {999999999, 999999999, -999999999, -999999999};

// Texture tiles of a texture or E-mote layer on the drawing device: a grid of at most
// LAYER_TILE_AXIS_MAX columns and rows, each column and row with its own size, the tile of
// (row, column) at row x columns + column. The table is sized for the grid it holds.
constexpr int LAYER_TILE_AXIS_MAX = 31;
struct LayerTextureTiles {
    GpuTexture** tiles;          // columns x rows entries (owned, std::free), null entries allowed
    uint8_t columns, rows;
    int32_t tileLimitWidth, tileLimitHeight;  // the limits the grid was built with
    int32_t columnWidths[LAYER_TILE_AXIS_MAX + 1];
    int32_t rowHeights[LAYER_TILE_AXIS_MAX + 1];
};

// GPU and E-mote handles (texture handles, the E-mote player and what the engine set on
// it, kept so that a device rebuild can bring a re-created player back to the same state).
struct LayerGpuBlock {
    void* textures;
    void* emotePlayer;
    float emoteScale[3];         // scale factors A, B, C
    uint8_t emoteFlag;
    char* emoteSnapshot;         // saved variables before a rebuild (std::malloc), or null
    char* emoteTimeline[2];      // main and blended timeline started last (std::malloc), or null
    float emoteTimelineWeight;   // the blended timeline's weight
};

struct Layer {
    uint8_t windowRoot;          // the node is a game window's root layer
    uint8_t messageTarget;       // the node is the message output's target layer
    int32_t dirtyCount;          // widenings since the last reset; 0: dirty rect unset
    LayerRect presentRect;       // area to present
    LayerRect dirtyRect;         // area to recompose, in the layer's own pixels
    uint8_t dirty;
    uint8_t fullRedraw;
    uint8_t changed;             // the layer or something below it changed
    uint8_t compositorFlag;      // set while the compositor has recomposed this group this frame
    char rulePath[LAYER_TEXT_SIZE];        // the rule layer as the script named it (queries return it)
    char ruleTarget[OBJECT_PATH_SIZE];     // that name made absolute when it was set (SetLayerRule)
    uint8_t ruleTargetKind;                // 1: ruleTarget names a group, 0: a leaf
    int64_t refCount;
    int64_t userValueA, userValueB;
    int64_t x, y;
    int32_t width, height;
    int16_t opacity;             // 0..256 (the layer command may store more; drawing limits it)
    int16_t ruleThreshold;       // 0..256; 256 means no transition
    int16_t ruleVagueness;
    uint8_t hasAlpha;
    uint8_t blendMode;           // 0..18 (any byte may be stored; others draw as normal)
    uint8_t visible;
    uint8_t pendingVisible;
    uint8_t pendingVisibleFlag;
    int16_t pendingOpacity;
    uint8_t pendingOpacityFlag;
    uint8_t* pixels;             // width x height BGRA, with the spare row; owned (std::free)
    uint8_t inPlaceShrink;
    FrameSequence* frameSequence;
    uint8_t kind;                // LayerKind
    LayerTextureTiles tiles;
    int64_t x100, y100;
    int64_t scaleX, scaleY;      // 10000 = 100 %
    int64_t rotationCentreX, rotationCentreY;
    int64_t emoteX, emoteY;
    int64_t spareValue;
    float yaw, pitch, roll;
    int32_t saturation;          // 128 unchanged
    int32_t emoteColor;          // 0xRRGGBB, 0x808080 neutral
    char partnerPath[LAYER_TEXT_SIZE];
    int16_t crossFade;
    char imageFileName[LAYER_TEXT_SIZE];
    LayerGpuBlock gpu;
};

constexpr int WINDOW_ROOT_COUNT = 4;
// The layers' links to the frame and the windows.
struct LayerRoots {
    // Set by the image and E-mote code when something must be drawn although no layer changed;
    // the frame step reads and clears it.
    uint8_t redrawNeeded = 0;
    // The game windows' root layers by window number 0..3: the group whose composed picture the
    // window shows, or null. Layers own the table: a new layer tree's first group becomes the
    // main window's root, the window command puts another group in, and a root that is freed
    // leaves its slot, so no window is left pointing at a freed node.
    ObjectNode* windowRoots[WINDOW_ROOT_COUNT] = {};
    // The node whose layer receives the GPU picture (null: none). Set by the layer command;
    // cleared when that node is deleted.
    ObjectNode* offscreenLayer = nullptr;
};
extern LayerRoots g_layerRoots;
// Puts the record back as at start: no window roots, no offscreen layer, nothing to redraw.
// For a layer tree made anew in the same process; it frees nothing.
void ResetLayerRoots();

// What the other folders use of the layers' links to the frame and the windows.
// The root layer group of game window 0..3 (null: none, or outside 0..3).
inline ObjectNode* WindowRootNode(int window) {
    return window >= 0 && window < WINDOW_ROOT_COUNT ? g_layerRoots.windowRoots[window] : nullptr;
}
// Puts group (null: none) in window's slot; the caller keeps the group's window-root mark.
inline void SetWindowRootNode(int window, ObjectNode* group) {
    if (window >= 0 && window < WINDOW_ROOT_COUNT) g_layerRoots.windowRoots[window] = group;
}
// The node whose layer receives the GPU's picture (null: none).
inline ObjectNode* OffscreenLayerNode() { return g_layerRoots.offscreenLayer; }
// Something must be drawn although no layer changed; the frame step reads and clears it.
inline void RequestRedraw() { g_layerRoots.redrawNeeded = 1; }
inline void ClearRedrawRequest() { g_layerRoots.redrawNeeded = 0; }

// The Layer of a layer-tree node (null for a null node or a node without one).
Layer* NodeLayer(const ObjectNode* node);


// Registers the layer tree's payload constructor with the object trees; start-up calls it
// before CreateObjectTrees. The root gets a plain Layer; the first group "W0" gets a cleared
// image of the main window's logical size and becomes window 0's root layer.
void RegisterLayerTreePayload();

// A new Layer with its defaults attached to node; null for a null node, or after reporting
// 100010 (fatal) when memory runs out.
Layer* CreateLayerPayload(ObjectNode* node);

// Attaches an existing Layer to a second node (reference count + 1); returns it. Null node:
// null, nothing changed.
Layer* ShareNodePayload(ObjectNode* node, Layer* layer);

// Removes one node from the tree and releases its share of the Layer.
void FreeLayerNode(ObjectNode* node);

// Frees every descendant of node depth first, then node itself.
void DeleteObjectSubtree(ObjectNode* node);

// Allocates a cleared w x h pixel buffer for a layer (replacing the old one). Sides above 8192
// show the size box and report 100010; no memory reports 104030; both fatal, -1, layer unchanged.
int AllocLayerPixels(Layer* layer, int64_t width, int64_t height);

// A blank 1 x 1 image of g_transparentColor, has-alpha cleared; 0, or -1 when allocation failed.
int ClearLayerImage(Layer* layer, const char* name);

// Empties the layer's image file name and loads the named image into it (an empty name gives
// the blank image); the loader's result, 0 on success. A model file for which the E-mote
// driver made a player makes the layer an E-mote layer; without a driver it is a 2 x 2
// transparent picture and the kind stays.
int LoadLayerImage(Layer* layer, const char* name);

// Creates a group node at path with a cleared width x height image; null after a report.
Layer* CreateBlankLayer(const char* path, int32_t width, int32_t height, int64_t orderKey);

// Marks node and all its ancestors dirty over their own rectangles.
void PropagateDirtyRect(ObjectNode* node);

// Applies pending visibility and opacity in the sibling list from first and in every group
// below it, marking what changed.
void CommitLayerChanges(ObjectNode* first);

// Exchanges the order keys of two nodes; 1, or 0 when either is null.
int SwapLayerOrder(ObjectNode* a, ObjectNode* b);

// Exchanges two nodes' identities: mode 0 names and depth, 1 also positions, 2 also visibility,
// opacity, rule and blend mode. Returns 0.
int SwapLayers(ObjectNode* a, ObjectNode* b, int mode);

// Releases the layer's frame sequence. Null layer or none attached: nothing.
void DetachFrameSequence(Layer* layer);

// Gives the layer the rule layer text names (empty: no rule). The name is made absolute against
// the layer tree's current path now, once, so that drawing only has to look the path up. 0, or -1
// after a fatal report when the text or the path it makes is too long; the layer is then unchanged.
int SetLayerRule(Layer* layer, const char* text);

// The node the layer's rule names at this moment, found by its absolute path: null when the
// layer has no rule or no such layer exists now. The rule holds no node, so a rule layer deleted
// later is simply not found and one made later under the same path is.
ObjectNode* FindLayerRuleNode(const Layer* layer);
