// The E-mote driver interface: what a driver library ("QVEmote.so" in the game folder, beside
// "emotedriver.so") exports and what the engine hands it. Every entry is an exported C function
// named "QVEmote_" followed by its number; the engine binds all of them at load and uses none
// unless every one is there. A driver library includes this header and nothing else of the
// engine: the drawing device reaches it as the record of functions below, so the driver needs
// no engine symbol. docs/emote-driver.md lists the entries in a table.
//
// Conventions: a player is the driver's handle of one model instance; times are frames at 60 a
// second; timeline names are UTF-8, variable names are passed as the scripts hold them; every
// float is 32 bits. All calls come from the one thread that runs the frame step and the script
// commands.
#pragma once

#include <cstdint>

#include "platform/gpu_context.h"

extern "C" {

// What the driver may do on the drawing device. The render target is set by the engine before
// a draw (entry 121 names it again); positions of the vertices are target pixels.
struct QVEmoteDevice {
    // Draws four vertices as a triangle strip into the render target (GpuDrawStrip's contract).
    int (*drawStrip)(const GpuVertex vertices[4], const GpuDrawState* state);
    // Makes texture (null: the back buffer) the render target. 0, or -1.
    int (*setRenderTarget)(GpuTexture* texture);
    // Width and height of a texture in pixels.
    int32_t (*textureWidth)(const GpuTexture* texture);
    int32_t (*textureHeight)(const GpuTexture* texture);
    // The transform set last: 0 world, 1 view, 2 projection; 16 floats, row by row, for row
    // vectors (a point p maps to p x M).
    void (*getTransform)(int which, float out[16]);
};

// The argument of entry 2.
struct QVEmoteDeviceDesc {
    const QVEmoteDevice* device;
    void* reserved1;  // always null
    void* reserved2;  // always null
};

// The row callback of entry 3: pixels are 4 bytes each (blue, green, red, alpha), byteCount a
// multiple of 4.
typedef void (*QVEmoteRowFilter)(uint8_t* row, uint32_t byteCount);

typedef void* (*QVEmote2Fn)(const QVEmoteDeviceDesc* desc);                  // driver object, null on failure
typedef void (*QVEmote3Fn)(uint8_t* model, uint32_t size, QVEmoteRowFilter filter);  // filters texture rows in place
typedef void (*QVEmote102Fn)(void* driver);                                  // releases the driver object
typedef void (*QVEmote119Fn)(void* driver, const uint8_t* model, uint32_t size, void** player);  // null player: failure
typedef void (*QVEmote121Fn)(void* driver, GpuTexture* target);              // the target of the next draw
typedef void (*QVEmotePlayerFn)(void* player);                               // 202 release, 205, 236, 253, 256 draw
typedef void (*QVEmoteFlagFn)(void* player, uint8_t flag);                   // 208
typedef void (*QVEmoteSwitchFn)(void* player, int32_t on);                   // 212
typedef void (*QVEmoteFloatFn)(void* player, float value);                   // 214 A, 216 C, 218 B, 254 advance (frames)
typedef void (*QVEmote220Fn)(void* player, float x, float y, float, float);  // position
typedef void (*QVEmoteValueFn)(void* player, float value, float, float);     // 222 scale, 224 angle (radians)
typedef void (*QVEmote226Fn)(void* player, uint32_t rgba, float, float);     // colour 0xRRGGBBFF
typedef uint32_t (*QVEmote228Fn)(void* player);                              // variable count
typedef const char* (*QVEmote229Fn)(void* player, uint32_t index);          // variable name (driver-owned)
typedef void (*QVEmote233Fn)(void* player, const char* name, float value, float frames, float);
typedef float (*QVEmote234Fn)(void* player, const char* name);               // variable value
typedef void (*QVEmote235Fn)(void* player, float, float, float, float, float);
typedef uint8_t (*QVEmoteAskNameFn)(void* player, const char* timeline);    // 244 exists, 246 playing ("" any)
typedef void (*QVEmote245Fn)(void* player, const char* timeline, int32_t flags);  // 1 main, 3 blended
typedef void (*QVEmote247Fn)(void* player, const char* timeline);           // stop
typedef void (*QVEmote248Fn)(void* player, const char* timeline, float weight, float frames, float, float);
typedef void (*QVEmote251Fn)(void* player, const char* timeline, float frames, float);  // stop a blended timeline
typedef uint8_t (*QVEmoteAskFn)(void* player);                              // 252, 255 animating

}  // extern "C"
