// The Layer record and the layer-tree operations built on the named-object tree.
#include "image/layers/layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "image/layers/compositor.h"
#include "image/layers/frame_sequence.h"
#include "image/image_callouts.h"
#include "image/image_buffer.h"
#include "image/decoders/image_load.h"
#include "image/pixels/pixel_ops.h"
#include "base/object_tree.h"


// Creates, shares, fills, marks and frees the Layer payloads of the layer tree's nodes. A payload
// is attached with a reference count of 1, gains one for each further node that shares it, and is
// released through the node's payloadFree hook, where the last share frees the pixels and the
// frame sequence. Image changes replace the pixel buffer without marking anything, so the caller
// has to mark the node dirty. PropagateDirtyRect carries a change up to the ancestors, and
// CommitLayerChanges turns pending visibility and opacity into drawn values. The window-root table
// and the windowRoot mark in the layer have to change together, because freeing a node consults
// the mark before it searches the table.
ImageCallouts g_imageCallouts;
LayerRoots g_layerRoots;

void ResetLayerRoots() { g_layerRoots = LayerRoots{}; }

// The cast is unchecked, so node must belong to the layer tree; a node of another tree would have
// its payload misread as a Layer.
Layer* NodeLayer(const ObjectNode* node) { return node ? static_cast<Layer*>(node->payload) : nullptr; }

namespace {

void InitLayerDefaults(Layer* l) {
    // The record comes from malloc, so zeroing it gives null pointers, empty texts and cleared
    // flags; the lines below set just the fields whose neutral value is not zero.
    std::memset(l, 0, sizeof *l);
    l->presentRect = EMPTY_PRESENT_RECT;
    l->refCount = 1;
    l->width = 1;
    l->height = 1;
    l->opacity = 256;
    l->ruleThreshold = 256;
    l->visible = 1;
    l->scaleX = 10000;
    l->scaleY = 10000;
    l->saturation = 128;
    l->emoteColor = 0x808080;
    l->gpu.emoteScale[0] = l->gpu.emoteScale[1] = l->gpu.emoteScale[2] = 1.0f;
    l->gpu.emoteFlag = 1;
}

// Drops one share; the last share frees the pixels, the sequence and the record.
void ReleaseLayerShare(void* payload) {
    Layer* l = static_cast<Layer*>(payload);
    if (!l) return;
    // With two nodes sharing the layer the count is 2: the first release leaves 1 and returns
    // here, the second reaches 0 and goes on to free everything.
    if (--l->refCount > 0) return;
    // FreeLayerNode clears this mark before it releases the payload, so the search runs for roots
    // released by another route. The hook receives no node, hence the match by payload.
    if (l->windowRoot) {
        // A tree freed as a whole: no window may keep pointing at its root.
        for (ObjectNode*& root : g_layerRoots.windowRoots) {
            if (root && root->payload == l) root = nullptr;
        }
    }
    // Both callouts receive the layer itself, so they have to run while the record still exists.
    // Either may be unset.
    if (l->tiles.tiles && g_imageCallouts.releaseLayerTextures) g_imageCallouts.releaseLayerTextures(l);
    if (g_imageCallouts.releaseLayerEmote) g_imageCallouts.releaseLayerEmote(l);
    std::free(l->pixels);
    l->pixels = nullptr;
    DetachFrameSequence(l);
    l->kind = LAYER_KIND_IMAGE;
    std::free(l);
}

}  // namespace

namespace {

// The tree's root stops after the plain Layer and has no pixels. Another node gets an image of
// window 0's logical size, with 1 standing in for a side that is unknown or not positive.
int ConstructLayerTreePayload(ObjectNode* node, int isRoot) {
    Layer* l = CreateLayerPayload(node);
    if (!l) return -1;
    if (isRoot) return 0;
    ImageWindowView main;
    const bool haveMain = g_imageCallouts.readWindow && g_imageCallouts.readWindow(0, &main);
    int32_t width = haveMain && main.logicalWidth > 0 ? main.logicalWidth : 1;
    int32_t height = haveMain && main.logicalHeight > 0 ? main.logicalHeight : 1;
    if (AllocLayerPixels(l, width, height) != 0) return -1;
    l->dirty = 1;
    l->fullRedraw = 1;
    l->dirtyRect = LayerRect{0, 0, width - 1, height - 1};
    PropagateDirtyRect(node);
    // A slot already taken is left alone. The mark is set along with the slot so that freeing this
    // node later also empties the slot.
    if (haveMain && !g_layerRoots.windowRoots[0]) {
        g_layerRoots.windowRoots[0] = node;
        l->windowRoot = 1;
    }
    return 0;
}

}  // namespace

void RegisterLayerTreePayload() { RegisterTreePayloadConstructor(TREE_LAYERS, ConstructLayerTreePayload); }

Layer* CreateLayerPayload(ObjectNode* node) {
    if (!node) return nullptr;
    Layer* l = static_cast<Layer*>(std::malloc(sizeof(Layer)));
    if (!l) {
        ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    InitLayerDefaults(l);
    // The old payload is released after the new one was allocated, so running out of memory leaves
    // the node with what it had.
    if (node->payload && node->payloadFree) node->payloadFree(node->payload);
    node->payload = l;
    node->payloadFree = ReleaseLayerShare;
    return l;
}

Layer* ShareNodePayload(ObjectNode* node, Layer* layer) {
    if (!node || !layer) return nullptr;
    // Without this early return, re-attaching a layer whose count is 1 would free it in the next
    // line and then attach the freed record.
    if (node->payload == layer) return layer;
    if (node->payload && node->payloadFree) node->payloadFree(node->payload);
    layer->refCount++;
    node->payload = layer;
    node->payloadFree = ReleaseLayerShare;
    return layer;
}

void FreeLayerNode(ObjectNode* node) {
    if (!node) return;
    Layer* l = NodeLayer(node);
    if (l && l->windowRoot) {
        // Clearing the mark first spares the release hook a second search. The loop does not stop
        // at a match, since one node may stand in several slots.
        l->windowRoot = 0;
        for (ObjectNode*& root : g_layerRoots.windowRoots) {
            if (root == node) root = nullptr;
        }
    }
    if (l && l->messageTarget) {
        l->messageTarget = 0;
        if (g_imageCallouts.messageTargetFreed) g_imageCallouts.messageTargetFreed(node);
    }
    // FreeObjectNode unlinks the node, frees its name and releases the payload share; the
    // children were already taken out by DeleteObjectSubtree when this is a group.
    FreeObjectNode(node);
}

void DeleteObjectSubtree(ObjectNode* node) {
    if (!node) return;
    ObjectNode* child = node->firstChild;
    while (child) {
        // The sibling link is read before the child is freed, because the child's memory is gone
        // afterwards.
        ObjectNode* next = child->next;
        if (child->firstChild) DeleteObjectSubtree(child);
        else FreeLayerNode(child);
        child = next;
    }
    FreeLayerNode(node);
}

int AllocLayerPixels(Layer* layer, int64_t width, int64_t height) {
    if (!layer) return -1;
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) {
        ShowMessageF("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportError(ERR_NO_MEMORY, 1);
        return -1;
    }
    size_t bytes = ImageBufferBytes(width, height);
    // A byte count of 0 is handled like a failed allocation. The old pixels are freed further
    // down, once the new buffer exists, so the layer stays usable after an error.
    uint8_t* p = bytes ? AllocPicturePages(bytes, true) : nullptr;
    if (!p) {
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, layer->imageFileName);  // the text names the picture being made
        return -1;
    }
    std::free(layer->pixels);
    layer->pixels = p;
    layer->width = static_cast<int32_t>(width);
    layer->height = static_cast<int32_t>(height);
    return 0;
}

int ClearLayerImage(Layer* layer, const char*) {
    if (!layer) return -1;
    // Cleared ahead of the allocation, so the flag is off even when this returns -1 and the old
    // pixels stay.
    layer->hasAlpha = 0;
    if (AllocLayerPixels(layer, 1, 1) != 0) return -1;
    uint32_t px = g_transparentColor;
    std::memcpy(layer->pixels, &px, 4);
    ResetFrameClock();
    return 0;
}

int LoadLayerImage(Layer* layer, const char* name) {
    if (!layer) return -1;
    layer->imageFileName[0] = '\0';
    if (!name || !*name) return ClearLayerImage(layer, name);
    ImageBuffer image;
    ImageLoadInfo info;
    info.owner = layer;
    int result = LoadImageByName(&image, name, &info);
    // A loader that reports success but delivers no pixels counts as a failure, so the layer's
    // pixels are not replaced by a null buffer.
    if (result != 0 || image.Empty()) return result != 0 ? result : -1;
    // The decoded buffer (same allocator, same spare row) becomes the layer's own.
    std::free(layer->pixels);
    layer->pixels = image.pixels;
    layer->width = image.width;
    layer->height = image.height;
    layer->hasAlpha = image.hasAlpha ? 1 : 0;
    // Ownership has passed to the layer; emptying the local buffer leaves a single owner for the
    // pixels.
    image.pixels = nullptr;
    image.width = image.height = 0;
    // The kind is the model loader's to change: only a player made from the model makes an
    // E-mote layer, so a placeholder loaded without a driver leaves the layer as it was.
    return 0;
}

Layer* CreateBlankLayer(const char* path, int32_t width, int32_t height, int64_t orderKey) {
    if (!path) {
        ReportError(ERR_OBJECT_NO_PATH, 1);
        return nullptr;
    }
    // Sizes are refused before the node is created, so a bad size adds nothing to the tree.
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE || width < 1 || height < 1) {
        ShowMessageF("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    ObjectNode* node = CreateObjectNode(TreeRoot(TREE_LAYERS), path, 1, orderKey);
    if (!node) return nullptr;
    Layer* l = CreateLayerPayload(node);
    if (!l) return nullptr;
    if (AllocLayerPixels(l, width, height) != 0) return nullptr;
    l->dirty = 1;
    l->fullRedraw = 1;
    l->dirtyRect = LayerRect{0, 0, width - 1, height - 1};
    PropagateDirtyRect(node);
    return l;
}

// Walks from node to the root and stops at the first node without a Layer. A first marking starts
// at 0, 0: x = 100 and width = 50 give 0..149. A later marking with x = -20 spans -20..29 and
// widens that to -20..149.
void PropagateDirtyRect(ObjectNode* node) {
    for (ObjectNode* n = node; n; n = n->parent) {
        Layer* l = NodeLayer(n);
        if (!l) break;
        // Narrowing to 32 bits keeps the sums below far from 64-bit overflow, however large the
        // stored position is.
        int64_t left = static_cast<int32_t>(l->x), top = static_cast<int32_t>(l->y);
        int64_t right = left + l->width - 1, bottom = top + l->height - 1;
        l->changed = 1;
        if (l->dirtyCount == 0) {
            l->dirtyRect = LayerRect{0, 0, right, bottom};
            l->dirty = 1;
            l->dirtyCount = 1;
        } else {
            l->dirtyRect.left = std::min(l->dirtyRect.left, left);
            l->dirtyRect.top = std::min(l->dirtyRect.top, top);
            l->dirtyRect.right = std::max(l->dirtyRect.right, right);
            l->dirtyRect.bottom = std::max(l->dirtyRect.bottom, bottom);
            l->dirty = 1;
            // The count stops at its maximum: wrapping round could bring it back to 0, which means
            // that no rectangle is set.
            if (l->dirtyCount < INT32_MAX) l->dirtyCount++;
        }
    }
}

void CommitLayerChanges(ObjectNode* first) {
    for (ObjectNode* n = first; n; n = n->next) {
        Layer* l = NodeLayer(n);
        if (l) {
            bool change = false;
            if (l->pendingVisibleFlag) {
                // The request is used up even if the value turns out equal; in that case nothing
                // is marked and no redraw is asked for.
                l->pendingVisibleFlag = 0;
                if (l->pendingVisible != l->visible) {
                    l->visible = l->pendingVisible;
                    change = true;
                }
            }
            if (l->pendingOpacityFlag) {
                l->pendingOpacityFlag = 0;
                if (l->pendingOpacity != l->opacity) {
                    l->opacity = l->pendingOpacity;
                    change = true;
                }
            }
            if (change) {
                g_layerRoots.redrawNeeded = 1;
                MarkDirty(n);
            }
        }
        if (n->isGroup && n->firstChild) CommitLayerChanges(n->firstChild);
    }
}

int SwapLayerOrder(ObjectNode* a, ObjectNode* b) {
    if (!a || !b) return 0;
    // Both keys are read first, since the first reorder overwrites a's. With keys 10 and 20, a
    // moves to 20 and b then takes the saved 10.
    int64_t keyA = a->orderKey, keyB = b->orderKey;
    ReorderObjectNode(a, keyB);
    ReorderObjectNode(b, keyA);
    return 1;
}

// The pixels stay with their nodes while names and order keys change over. With A at x = 10, key 1
// and B at x = 200, key 2, mode 1 leaves B's picture under the name A at x = 10, key 1.
int SwapLayers(ObjectNode* a, ObjectNode* b, int mode) {
    // Marked before the exchange, while the positions still describe the areas to be redrawn.
    MarkDirty(a);
    MarkDirty(b);
    SwapLayerOrder(a, b);
    if (!a || !b) return 0;
    SwapObjectNodeNames(a, b);
    Layer* la = NodeLayer(a);
    Layer* lb = NodeLayer(b);
    if (!la || !lb || mode == 0) return 0;
    std::swap(la->x, lb->x);
    std::swap(la->y, lb->y);
    std::swap(la->x100, lb->x100);
    std::swap(la->y100, lb->y100);
    // A mode other than 0 and 2 ends up with names, depth and positions exchanged.
    if (mode == 2) {
        std::swap(la->visible, lb->visible);
        std::swap(la->opacity, lb->opacity);
        std::swap(la->ruleThreshold, lb->ruleThreshold);
        std::swap(la->ruleVagueness, lb->ruleVagueness);
        std::swap(la->blendMode, lb->blendMode);
    }
    // Each image now lies where the other was: the larger one reaches past the areas marked
    // above, so both are marked again in their new places.
    MarkDirty(a);
    MarkDirty(b);
    return 0;
}

void DetachFrameSequence(Layer* layer) {
    if (!layer || !layer->frameSequence) return;
    FreeFrameSequence(layer->frameSequence);
    // Clearing the pointer makes a repeated call harmless, including the one made when the layer
    // itself is released.
    layer->frameSequence = nullptr;
}

int SetLayerRule(Layer* layer, const char* text) {
    if (!layer) return -1;
    // The text must not be null. Up to 260 bytes fit, as the field also holds the terminator.
    const size_t length = std::strlen(text);
    if (length >= LAYER_TEXT_SIZE) {
        ReportScriptErrorFmt(ERR_OBJECT_PATH_LONG, 1, text);
        return -1;
    }
    char target[OBJECT_PATH_SIZE] = {};
    int kind = 0;
    // An empty text skips the path work and stores an empty target with kind 0, which removes the
    // rule.
    if (length > 0) {
        kind = NormalizeObjectPath(target, text, TreeCurrentPath(TREE_LAYERS), 1);
        if (kind < 0) return -1;
    }
    // The layer is written after both checks have passed, so the name, its absolute path and its
    // kind stay in step.
    std::memcpy(layer->rulePath, text, length + 1);
    std::memcpy(layer->ruleTarget, target, sizeof target);
    layer->ruleTargetKind = static_cast<uint8_t>(kind);
    return 0;
}

ObjectNode* FindLayerRuleNode(const Layer* layer) {
    // A new layer is zeroed, so its empty rulePath already means no rule before SetLayerRule is
    // first called.
    if (!layer || layer->rulePath[0] == '\0') return nullptr;
    return FindObjectByPath(TreeRoot(TREE_LAYERS), layer->ruleTarget, layer->ruleTargetKind);
}
