// What the image subsystem asks of the subsystems above it: the frame clock, the E-mote model
// loader, the GPU device and the message output. The engine shell fills every entry at
// start-up; a test of the image code alone may leave an entry null, and each entry says what
// null means.
#pragma once

#include <cstdint>

struct FileLocation;
struct Layer;
struct ObjectNode;

struct ImageCallouts {
    // Restarts the frame-pacing clock after a successful load, so that a long decode does not
    // count as a late frame (null: nothing).
    void (*resetFrameClock)();
    // Loads the E-mote model (.psb) of owner (the layer) from the located file under its
    // resolved name; 0 loaded or no driver loaded (the 2 x 2 placeholder stays), non-zero failed
    // and reported there (null: the placeholder only).
    int (*loadPsbModel)(FileLocation* location, const char* resolvedName, void* owner);
    // Gives the layer its tile textures in GPU layer mode (texture attribute, tile width, tile
    // height); 0, or non-zero on failure (null: nothing is built).
    int (*buildLayerTextures)(ObjectNode* node, Layer* layer, int32_t attribute, int32_t tileWidth,
                              int32_t tileHeight);
    // Draws the GPU frame at once and copies it into g_offscreenLayer (null: nothing drawn).
    int (*drawGpuFrameNow)();
    // A node flagged as the message target is being freed: the message output drops its pointer
    // before the node goes (null: nobody holds one).
    void (*messageTargetFreed)(ObjectNode* node);
    // A layer record is being freed: its E-mote player and the state kept for it go, and no
    // player slot keeps pointing at it (null: the layer never had any).
    void (*releaseLayerEmote)(Layer* layer);
};
extern ImageCallouts g_imageCallouts;
