// Screen capture of one layer into another and sprite paste into a texture layer's tiles: the
// two layer effects that work on the drawing device. Both need a device; without one (outside
// GPU layer mode, or after the fallback to processor drawing) they change nothing.
#pragma once

struct ObjectNode;

// Draws the source layer as the GPU frame would (position, scale, rotation, opacity, blend
// mode) into a transparent black window-sized picture and makes that the target's image.
// Without a device, a source or a target nothing changes. Returns 0.
int CaptureScreenToLayer(ObjectNode* source, ObjectNode* target);

// Uploads the source's pixels into the target texture layer's existing tiles, keeping the
// target's pixels in memory, size and grid. Refused (-1, nothing changed) without a device, a
// target with tiles, or a source at least as large as the target; -1 also when an upload
// failed. 0 on success.
int PasteLayerSprite(ObjectNode* source, ObjectNode* target);
