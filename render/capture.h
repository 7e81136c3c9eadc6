// Screen capture of one layer into another and sprite paste into a texture layer's tiles: the
// two layer effects that work on the Direct3D side. This platform has no Direct3D device, so
// both behave as they do when no device exists.
#pragma once

struct ObjectNode;

// Draws the source layer as the GPU frame would into a window-sized image for the target.
// Without a device nothing is drawn and the target keeps its image. Returns 0.
int CaptureScreenToLayer(ObjectNode* source, ObjectNode* target);

// Uploads the source's pixels into the target texture layer's existing textures. Without a
// device there are no textures: nothing changes. Returns 0, or -1 when an upload failed.
int PasteLayerSprite(ObjectNode* source, ObjectNode* target);
