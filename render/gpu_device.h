// GPU layer drawing on the off-screen drawing device (platform/gpu_context.h): the device record
// and its set-up and release, the layer textures (tiles), drawing texture layers with their
// position, scale, rotation, opacity, blend mode and transitions, the GPU frame with the
// recovery from a lost device, and the read-back into the off-screen layer. Everything runs on
// the thread that runs the frame step and the script commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gpu_context.h"

struct ObjectNode;
struct Layer;

// Largest tile of a layer texture, set at start-up.
constexpr int32_t GPU_TILE_LIMIT_WIDTH = 512;
constexpr int32_t GPU_TILE_LIMIT_HEIGHT = 256;
// The 16-bit texture setting's format code (UserSettingsView().textureFormat); anything else is 8 bits a channel.
constexpr int32_t GPU_TEXTURE_FORMAT_16BIT = 26;

// The parameters of the next tile build, filled by its caller.
struct TextureRequest {
    float centreX, centreY;
    int32_t width, height;
    int32_t tileLimitWidth, tileLimitHeight;  // 0: no limit
    Layer* source;                            // whose pixels are uploaded
    Layer* owner;                             // whose tiles are built or filled
};

// The one GPU device record.
struct GpuDeviceRecord {
    bool open;
    GpuTexture* whiteTexture;    // opaque white of the main window's size (GPU layer mode only)
    GpuTexture* blackTexture;    // opaque black, same
    GpuTexture* captureTexture;  // render target of capture, back-buffer size
    GpuTexture* renderTexture;   // a second render target of the back-buffer size
    int32_t tileLimitWidth, tileLimitHeight;
    TextureRequest request;
    bool capsChecked;      // the limits below come from the first device of the run
    GpuDrawState states;   // the states in force: a blend mode without its own keeps them
    int32_t backBufferWidth, backBufferHeight;  // main window size when the device was made
    int32_t maxTextureWidth, maxTextureHeight;  // 256 until the first device is read
};
extern GpuDeviceRecord g_gpuDevice;

// Puts the engine in GPU layer mode: texture layers are drawn on the device and read back into
// the off-screen layer, frames still go out through the processor path. The E-mote driver
// binding calls it when its driver has loaded; the device is made later by GpuStartDevice.
void EnterGpuLayerMode();

// Makes the device and everything on it. 0 ready; 1 failed, processor drawing can go on (the
// caller falls back and says so); -1 a render target could not be made (the caller quits).
int GpuStartDevice();
// Releases what GpuStartDevice made; in GPU layer mode first the white and black textures and
// the tiles of every window's texture layers. Safe without a device.
void GpuStopDevice();
// Releases the capture and render textures (before a rebuild and at shutdown).
void ReleaseCaptureTextures();
// Fills the current render target with transparent black.
void ClearBackBuffer();
// True while the E-mote driver is loaded (its layers then draw their players).
bool EmoteDriverLoaded();

// Builds a layer's tiles from its own pixels with the given tile limits (old tiles released).
// 0, or -1 when the build failed.
int QV_PASTESPRITE(Layer* layer, int32_t tileLimitWidth, int32_t tileLimitHeight);
// Releases every tile texture of the layer and its tile table, binding the device to the calling
// thread for it (the delete command may run on another thread than the last frame); the grid
// becomes 0 x 0. A null layer or one without tiles is left alone.
void ReleaseLayerTextures(Layer* layer);
// Builds (reuse off) or refills (reuse on) the tiles of g_gpuDevice.request's owner from its
// source. 0 or -1.
int CreateLayerTextures(bool reuse);

// Draws the visible texture layers of a group, children first to last, groups before their
// own layer. 0, or -1 when a rule or partner path cannot be made absolute.
int DrawLayerTree(ObjectNode* group);
// Draws one layer's tiles into the current render target. 0, or -1 when the device refused.
int DrawLayer(Layer* layer, Layer* ruleLayer, Layer* partnerLayer, bool opacityOn, uint8_t blendMode);

// Draws window 0's texture layers and copies the picture into the off-screen layer, rebuilding
// the device first when it was lost or must be re-created (also the layer command's draw-now
// argument and the compositor's pending GPU redraw). Returns 0.
int GpuDrawFrame();
// Re-creates the device and every window's layer tiles. 0, or -1 after falling back to
// processor drawing.
int ResetDeviceAndReload();
// Mode 1 releases, mode 2 rebuilds the tiles of every texture layer in the group and below.
// 0, or -1 when a rebuild failed.
int ReloadGroupTextures(ObjectNode* group, int mode);
// Copies width x height pixels of a render target (null: the back buffer) into BGRA rows of
// width x 4 bytes. Returns 0; on any failure the destination is left as it was.
int CaptureRenderTarget(GpuTexture* source, uint8_t* pixels, int32_t width, int32_t height);

// The layer command's texture-layer argument: makes the layer's tiles from its pixels with the
// given tile limits (the texture attribute has no effect). 0, or -1 when the build failed.
int BuildLayerTextures(ObjectNode* node, Layer* layer, int32_t attribute, int32_t tileWidth, int32_t tileHeight);
