// The Layer record: defaults, sharing between nodes, release, the blank image, pending values,
// re-ordering and swapping, dirty propagation and the size limits of layer buffers.
#include "tests/test_layer_scene.h"

#include "image/image_buffer.h"

namespace {

// These tests work on the record and the tree directly, without a script. Nodes carry names and
// order and point to reference-counted layers, which carry the image and attributes. A change is
// written to a pending field with its flag, CommitLayerChanges moves it to the current value and
// marks the window root dirty, composing draws it, and ResetDirtyRects clears the marks. Each test
// calls SetUpScene first, with its own window size, since nothing exists before that.
class LayerRecord : public LayerScene {};

TEST_F(LayerRecord, DefaultsAndWindowRoot) {
    SetUpScene(32, 24);
    Layer* root = RootLayer();
    EXPECT_EQ(root->width, 32);
    EXPECT_EQ(root->height, 24);
    EXPECT_EQ(root->windowRoot, 1);
    EXPECT_EQ(root->refCount, 1);
    Layer* l = AddLayer("W0/a", 0, 0, 4, 4, 0);
    EXPECT_EQ(l->opacity, 256);
    EXPECT_EQ(l->ruleThreshold, 256);
    EXPECT_EQ(l->visible, 1);
    EXPECT_EQ(l->scaleX, 10000);
    EXPECT_EQ(l->saturation, 128);
    EXPECT_EQ(l->emoteColor, 0x808080);
    EXPECT_GT(root->presentRect.left, root->presentRect.right);  // empty present rectangle
}

TEST_F(LayerRecord, SharedLayerLivesUntilTheLastNode) {
    SetUpScene(16, 16);
    Layer* l = AddLayer("W0/a", 1, 2, 4, 4, 0, false, 5);
    ObjectNode* b = CreateObjectNode(TreeRoot(TREE_LAYERS), "W0/b", 0, 1);
    ASSERT_EQ(ShareNodePayload(b, l), l);
    EXPECT_EQ(l->refCount, 2);
    // Sharing to no node must not take a reference: the count is 2 before this call and 1 after
    // the single free below.
    EXPECT_EQ(ShareNodePayload(nullptr, l), nullptr);
    // l stays valid here because b still holds it; after the second free it must no longer be
    // read.
    FreeLayerNode(Find("W0/a", 0));
    EXPECT_EQ(Find("W0/a", 0), nullptr);
    EXPECT_EQ(l->refCount, 1);
    EXPECT_EQ(NodeLayer(Find("W0/b", 0))->x, 1);  // image and attributes kept
    FreeLayerNode(Find("W0/b", 0));
    EXPECT_EQ(Find("W0/b", 0), nullptr);
}

TEST_F(LayerRecord, DeletingTheWindowRootClearsTheWindow) {
    SetUpScene(16, 16);
    AddLayer("W0/a", 0, 0, 4, 4, 0);
    DeleteObjectSubtree(Root());
    // This pointer leads to the node just deleted, so it would dangle if it were not cleared with
    // it.
    EXPECT_EQ(g_layerRoots.windowRoots[0], nullptr);
    EXPECT_EQ(TreeRoot(TREE_LAYERS)->firstChild, nullptr);
}

TEST_F(LayerRecord, ClearLayerImageGivesOneTransparentGreyPixel) {
    SetUpScene(8, 8);
    Layer* l = AddLayer("W0/a", 0, 0, 5, 5, 0, false, 1, true);
    ASSERT_EQ(ClearLayerImage(l, "x"), 0);
    EXPECT_EQ(l->width, 1);
    EXPECT_EQ(l->height, 1);
    EXPECT_EQ(l->hasAlpha, 0);
    uint32_t px;
    std::memcpy(&px, l->pixels, 4);
    EXPECT_EQ(px, 0x00808080u);
}

TEST_F(LayerRecord, LoadingAMissingPictureGivesTheBlankImage) {
    SetUpScene(8, 8);
    Layer* l = AddLayer("W0/a", 0, 0, 5, 5, 0, false, 1, true);
    // An old name is planted so that the check below shows the failed load clearing it.
    std::strcpy(l->imageFileName, "old");
    // A missing picture counts as success (0): the layer gets the blank pixel instead of keeping
    // its old image.
    ASSERT_EQ(LoadLayerImage(l, "no_such_picture_anywhere"), 0);
    EXPECT_EQ(l->imageFileName[0], '\0');
    EXPECT_EQ(l->width, 1);
    EXPECT_EQ(l->height, 1);
    uint32_t px;
    std::memcpy(&px, l->pixels, 4);
    EXPECT_EQ(px, g_transparentColor);
    // Overwrites the blank pixel, so the load with an empty name has to write it again to pass.
    Fill(l, 3);
    ASSERT_EQ(LoadLayerImage(l, ""), 0);
    std::memcpy(&px, l->pixels, 4);
    EXPECT_EQ(px, g_transparentColor);
    EXPECT_EQ(l->hasAlpha, 0);
}

TEST_F(LayerRecord, PendingValuesApplyOncePerFrame) {
    SetUpScene(16, 16);
    Layer* l = AddLayer("W0/a", 0, 0, 4, 4, 0);
    // Draws the new layer first, so that the marks checked later come from the pending values.
    Frame();
    l->pendingOpacity = 100;
    // There is one pending slot and no queue, so the later value, 50, is the one committed.
    l->pendingOpacity = 50;  // a second command in the same frame
    l->pendingOpacityFlag = 1;
    l->pendingVisible = 1;  // equal to the current value: nothing to mark
    l->pendingVisibleFlag = 1;
    CommitLayerChanges(TreeRoot(TREE_LAYERS)->firstChild);
    EXPECT_EQ(l->opacity, 50);
    EXPECT_EQ(l->pendingOpacityFlag, 0);
    EXPECT_EQ(RootLayer()->dirty, 1);
    ComposeWindowRoot(Root(), 1, nullptr);
    // Clears the marks left by the first change; otherwise the root would still be dirty and the
    // check for an unchanged value would fail.
    ResetDirtyRects(TreeRoot(TREE_LAYERS)->firstChild);
    l->pendingOpacity = 50;
    l->pendingOpacityFlag = 1;
    CommitLayerChanges(TreeRoot(TREE_LAYERS)->firstChild);
    EXPECT_EQ(RootLayer()->dirty, 0);  // the same value marks nothing
    // A pending value outside 0..256 is stored as asked (drawing limits it).
    l->pendingOpacity = 300;
    l->pendingOpacityFlag = 1;
    CommitLayerChanges(TreeRoot(TREE_LAYERS)->firstChild);
    EXPECT_EQ(l->opacity, 300);
}

TEST_F(LayerRecord, ReorderAndSwap) {
    SetUpScene(16, 16);
    AddLayer("W0/a", 0, 0, 1, 1, 10);
    AddLayer("W0/long_name", 5, 6, 1, 1, 20);
    AddLayer("W0/c", 0, 0, 1, 1, 20);
    ObjectNode* a = Find("W0/a", 0);
    // The order goes from a, long_name, c to long_name, c, a.
    ReorderObjectNode(a, 20);  // equal key: after the sibling with that key
    EXPECT_EQ(Root()->lastChild, a);
    ObjectNode* b = Find("W0/long_name", 0);
    Layer* la = NodeLayer(a);
    Layer* lb = NodeLayer(b);
    // The names trade nodes while each name keeps its place: "long_name" stays at x = 5 and now
    // shows what was a's layer, so la->x goes from 0 to 5. The layer pointers are taken before the
    // swap to follow the records.
    ASSERT_EQ(SwapLayers(a, b, 1), 0);
    EXPECT_STREQ(a->name, "long_name");
    EXPECT_STREQ(b->name, "a");
    EXPECT_EQ(Find("W0/a", 0), b);
    // Mode 1: each name keeps its position; the images trade.
    EXPECT_EQ(la->x, 5);
    EXPECT_EQ(lb->x, 0);
    EXPECT_EQ(SwapLayerOrder(nullptr, b), 0);
}

TEST_F(LayerRecord, PropagateDirtyStartsAtTheOrigin) {
    SetUpScene(16, 16);
    Layer* l = AddLayer("W0/a", 4, 5, 3, 3, 0);
    l->dirtyCount = 0;
    l->dirty = 0;
    PropagateDirtyRect(Find("W0/a", 0));
    // The rectangle is inclusive and reaches from the parent's origin to the layer's far corner: 4
    // + 3 - 1 = 6 and 5 + 3 - 1 = 7. It covers more than the layer itself.
    EXPECT_EQ(l->dirtyRect.left, 0);
    EXPECT_EQ(l->dirtyRect.top, 0);
    EXPECT_EQ(l->dirtyRect.right, 6);
    EXPECT_EQ(l->dirtyRect.bottom, 7);
    EXPECT_EQ(l->changed, 1);
}

TEST_F(LayerRecord, BufferSizesAreLimitedOnBothSides) {
    SetUpScene(8, 8);
    Layer* l = AddLayer("W0/a", 0, 0, 2, 2, 0);
    uint8_t* before = l->pixels;
    EXPECT_EQ(AllocLayerPixels(l, 100, IMAGE_MAX_SIDE + 1), -1);  // tall as well as wide
    // A refused size must leave the old buffer and dimensions in place, as the layer is still
    // drawn from them.
    EXPECT_EQ(l->pixels, before);
    EXPECT_EQ(l->width, 2);
    // Resets the process-wide quit flag between refusals so that none carries over to the next
    // call.
    g_process.quitRequested.store(0);
    EXPECT_EQ(AllocLayerPixels(l, IMAGE_MAX_SIDE + 1, 1), -1);
    g_process.quitRequested.store(0);
    EXPECT_EQ(CreateBlankLayer("W0/big", 10, 9000, 0), nullptr);
    g_process.quitRequested.store(0);
    Layer* blank = CreateBlankLayer("W0/blank", 6, 4, 3);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->fullRedraw, 1);
    EXPECT_EQ(blank->dirtyRect.right, 5);
    // The last byte of the buffer, 6 * 4 * 4 - 1 = 95, shows that the clearing reaches its end.
    EXPECT_EQ(blank->pixels[6 * 4 * 4 - 1], 0);
    // Kind 1: the blank layer is created as a group, not as a leaf.
    EXPECT_NE(Find("W0/blank", 1), nullptr);
}

}  // namespace
