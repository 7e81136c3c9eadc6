// The layer compositor: every change widens the dirty rectangle of each group above it
// (MarkDirty); once per frame each window's tree is recomposed bottom-up over those rectangles
// only, children hidden under an opaque child being skipped, the rows shared over the image
// workers. The root's present rectangle then tells presentation what to put on the window,
// and ResetDirtyRects empties the bookkeeping.
#pragma once

#include <cstdint>

struct ObjectNode;
struct Layer;

// Widens the dirty rectangles of node's ancestors over node's area (and sets their changed
// flags). Returns 0.
int MarkDirty(ObjectNode* node);

// Recomposes a group's dirty rectangle: childCall 0 for a window root, 1 for a group composed
// as a child (also called directly by commands that need a group's picture now). 0, or -1
// after a composition error (a nested group's error ends its parents' composition too).
int ComposeLayerTree(ObjectNode* group, int childCall);

// One window's composition: nothing when the window or its root is hidden; else recomposes
// the root when something changed. shownFrame (may be null) is set when composition ran.
// Returns QuitRequested(), or -1 after a composition error.
int ComposeWindowRoot(ObjectNode* root, uint8_t windowVisible, uint8_t* shownFrame);

// The frame step's composition of game window 0..3 from its root in g_layerRoots.windowRoots, with the
// window's visibility and picture-shown flag as ComposeWindowRoot takes them. In GPU layer mode
// a pending GPU redraw first draws the main window's texture layers into the off-screen layer.
int ComposeWindow(int window, uint8_t windowVisible, uint8_t* shownFrame);

void AccumulatePresentRect(ObjectNode* node);

// Clears the dirty state of node, every following sibling and, recursively, their children.
// A group whose dirty rectangle was not recomposed this frame (it lay beneath an opaque
// sibling, or its window was not drawn) keeps its dirty rectangle for the next composition.
void ResetDirtyRects(ObjectNode* node);
