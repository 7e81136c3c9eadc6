// What the image subsystem asks of the subsystems above it: the frame clock, the game windows'
// sizes and pointer, the E-mote model loader, the GPU device, text drawing and the message
// output. The engine shell fills every entry at start-up; a test of the image code alone may
// leave an entry null, and each entry says what null means.
#pragma once

#include <cstdint>

struct FileLocation;
struct Layer;
struct ObjectNode;

// What layers read of a game window: its picture size and the pointer over it, both in the
// picture's logical pixels.
struct ImageWindowView {
    int32_t logicalWidth = 0, logicalHeight = 0;
    int32_t mouseX = 0, mouseY = 0;
};

struct ImageCallouts {
    // Restarts the frame-pacing clock after a successful load, so that a long decode does not
    // count as a late frame (null: nothing).
    void (*resetFrameClock)();
    // Fills view for game window 0..3 and returns true; false (view untouched) when that window
    // has no record or the number names none (null: no window has one, so a new layer tree is
    // 1 x 1 and becomes no window's root, and no point of a window has a pixel).
    bool (*readWindow)(int window, ImageWindowView* view);
    // Loads the E-mote model (.psb) of owner (the layer) from the located file under its
    // resolved name; 0 loaded or no driver loaded (the 2 x 2 placeholder stays), non-zero failed
    // and reported there (null: the placeholder only).
    int (*loadPsbModel)(FileLocation* location, const char* resolvedName, void* owner);
    // Gives the layer its tile textures in GPU layer mode (texture attribute, tile width, tile
    // height); 0, or non-zero on failure (null: nothing is built).
    int (*buildLayerTextures)(ObjectNode* node, Layer* layer, int32_t attribute, int32_t tileWidth,
                              int32_t tileHeight);
    // Releases a layer's tile textures on the device (from whichever thread holds it) and its tile
    // table; the grid becomes 0 x 0. Called only for a layer that has tiles (null: no layer ever
    // gets tiles, as buildLayerTextures is null too).
    void (*releaseLayerTextures)(Layer* layer);
    // Draws the GPU frame at once and copies it into g_layerRoots.offscreenLayer (null: nothing drawn).
    int (*drawGpuFrameNow)();
    // The layer effect's capture: draws the source layer as the GPU frame would into the target's
    // image (null: nothing changes).
    int (*captureScreenToLayer)(ObjectNode* source, ObjectNode* target);
    // The layer effect's sprite paste into a texture layer's tiles: 0, or -1 refused or failed
    // (null: refused).
    int (*pasteLayerSprite)(ObjectNode* source, ObjectNode* target);
    // Makes font slot 0..7 current for text drawn into layers; any other slot is reported
    // against the command and argument named and -1 returned (null: 0, nothing changes).
    int (*selectTextSlot)(int64_t slot, const char* commandName, const char* argName);
    // Draws a line of Shift-JIS text into the layer's pixels at (x, y) in the current slot's
    // style with an outline or shadow; returns the pen's x after it (null: x, nothing drawn).
    int64_t (*drawLayerText)(ObjectNode* node, const char* text, int64_t x, int64_t y, int32_t outline);
    // A node flagged as the message target is being freed: the message output drops its pointer
    // before the node goes (null: nobody holds one).
    void (*messageTargetFreed)(ObjectNode* node);
    // A layer record is being freed: its E-mote player and the state kept for it go, and no
    // player slot keeps pointing at it (null: the layer never had any).
    void (*releaseLayerEmote)(Layer* layer);
    // The layer filter's copy into a target: source's E-mote player, if any, moves to the target
    // (with its scale when carryScale) (null: no player ever moves, as without the driver).
    void (*moveEmotePlayer)(Layer* source, Layer* target, bool carryScale);
};
extern ImageCallouts g_imageCallouts;
