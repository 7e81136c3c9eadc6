// Capture and sprite paste on the drawing device.
#include "render/capture.h"

#include "image/layers/compositor.h"
#include "image/layers/layer.h"
#include "render/gpu_device.h"
#include "render/render_callouts.h"

int CaptureScreenToLayer(ObjectNode* source, ObjectNode* target) {
    Layer* from = NodeLayer(source);
    Layer* to = NodeLayer(target);
    const PresentView main = MainWindowView();
    if (!g_gpuDevice.open || !from || !to || !main.exists) return 0;
    GpuDeviceScope scope;
    if (GpuSetRenderTarget(g_gpuDevice.captureTexture) != 0) return 0;
    ClearBackBuffer();
    DrawLayer(from, nullptr, nullptr, true, from->blendMode);
    const int32_t w = main.logicalWidth, h = main.logicalHeight;
    // The buffer size is checked in 64 bits; a failure is reported and the target keeps its image.
    if (AllocLayerPixels(to, w, h) != 0) return 0;
    MarkDirty(target);
    CaptureRenderTarget(g_gpuDevice.captureTexture, to->pixels, w, h);
    // The next GPU frame makes the back buffer the render target again.
    return 0;
}

int PasteLayerSprite(ObjectNode* source, ObjectNode* target) {
    Layer* from = NodeLayer(source);
    Layer* to = NodeLayer(target);
    if (!g_gpuDevice.open || !from || !to || !to->tiles.tiles) return -1;
    GpuDeviceScope scope;
    TextureRequest& r = g_gpuDevice.request;
    r.width = to->width;
    r.height = to->height;
    r.centreX = static_cast<float>(to->rotationCentreX);
    r.centreY = static_cast<float>(to->rotationCentreY);
    r.tileLimitWidth = to->tiles.tileLimitWidth;
    r.tileLimitHeight = to->tiles.tileLimitHeight;
    r.source = from;
    r.owner = to;
    return CreateLayerTextures(true) != 0 ? -1 : 0;
}
