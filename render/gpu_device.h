// The GPU drawing device: brought up at start-up (or left down, so that the processor draws) and
// released at shutdown together with the textures that capture the screen.
#pragma once

#include <cstdint>

struct Layer;
struct ObjectNode;

// 0 the device is up, 1 fall back to processor drawing, -1 stop.
int InitDirect3D();
// Gives the layer its tile textures in GPU layer mode (texture attribute, tile width, tile
// height); 0, or non-zero on failure.
int BuildLayerTextures(ObjectNode* node, Layer* layer, int32_t attribute, int32_t tileWidth, int32_t tileHeight);
// Draws the GPU frame at once and copies it into the offscreen layer; 0.
int DrawGpuFrameNow();
// Releases the textures holding screen captures; harmless when there are none.
void ReleaseCaptureTextures();
// Releases the device; harmless when it never came up.
void ReleaseDirect3D();
