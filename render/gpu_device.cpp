// The GPU drawing device. No device is built yet: start-up is told the device is up and every
// layer is still drawn by the processor, so no texture is built, nothing is drawn on the device
// and release has nothing to free.
#include "render/gpu_device.h"

int InitDirect3D() { return 0; }
int BuildLayerTextures(ObjectNode*, Layer*, int32_t, int32_t, int32_t) { return 0; }
int DrawGpuFrameNow() { return 0; }
void ReleaseCaptureTextures() {}
void ReleaseDirect3D() {}
