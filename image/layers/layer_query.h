// The layer delete and layer query commands: removing a layer or a whole group, and reading one
// attribute of a layer, or one pixel of its image, into a script variable.
#pragma once

#include <cstdint>

struct CommandCall;  // script/dispatch.h

struct ObjectNode;
struct Layer;

// Bounding-box edges of the pixels whose alpha is not 0: -1 each when there is none.
struct LayerAlphaBounds {
    int64_t top = -1, bottom = -1, left = -1, right = -1;
};
LayerAlphaBounds FindLayerAlphaBounds(const Layer* layer);

// The layer's position in its window: the sum of the low 32 bits of x and y of the node and of
// every ancestor below the tree root.
void LayerWindowPosition(const ObjectNode* node, int64_t* x, int64_t* y);

// Deletes a layer node (a group with everything below it). The tree root is never deleted;
// a window root, the message target and the off-screen layer drop their pointers first.
void DeleteLayerNode(ObjectNode* node);

// The layer delete command (slot 3). 0, or -1 when the arguments or the path are bad.
int32_t CmdLayerDelete(CommandCall& call);
// The layer query command (slot 4). 0, or -1 when the arguments or the path are bad or the
// layer point query lacks a coordinate.
int32_t CmdLayerGet(CommandCall& call);
