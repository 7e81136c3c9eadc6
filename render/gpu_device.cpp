// The GPU device record: entering GPU layer mode, making the device with its fixed states, its
// render targets and the white and black textures, and releasing all of it. The device itself
// (context, programs, vertex buffer) is the platform's; this unit decides what lives on it.
#include "render/gpu_device.h"

#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/object_tree.h"
#include "base/sjis.h"
#include "base/engine_settings.h"
#include "image/layers/layer.h"
#include "render/render_callouts.h"

RenderCallouts g_renderCallouts;

PresentView MainWindowView() { return g_renderCallouts.windowView ? g_renderCallouts.windowView(0) : PresentView{}; }

GpuDeviceRecord g_gpuDevice = {false, nullptr, nullptr, nullptr, nullptr, GPU_TILE_LIMIT_WIDTH,
                               GPU_TILE_LIMIT_HEIGHT, {}, false, {}, 0, 0, 256, 256};

namespace {

GpuTextureFormat TextureFormat() {
    return UserSettingsView().textureFormat == GPU_TEXTURE_FORMAT_16BIT ? GPU_TEXTURE_RGBA4444 : GPU_TEXTURE_BGRA8;
}

// The states of the first draw after the device is made: a blend mode without states of its
// own then draws as the normal mode does at full opacity, not with whatever the driver had.
GpuDrawState InitialStates() {
    GpuDrawState s{};
    s.stage[0] = GpuStage{GPU_STAGE_SELECT_ARG1, GPU_ARG_TEXTURE, GPU_ARG_DIFFUSE,
                          GPU_STAGE_MODULATE,    GPU_ARG_TEXTURE, GPU_ARG_TFACTOR};
    s.stage[1] = GpuStage{GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT,
                          GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT};
    s.textureFactor = 0xFFFFFFFF;
    s.srcBlend = GPU_BLEND_SRC_ALPHA;
    s.destBlend = GPU_BLEND_INV_SRC_ALPHA;
    s.blendOp = GPU_BLEND_OP_ADD;
    s.filter = GPU_FILTER_LINEAR;
    return s;
}

// A texture of the main window's size filled with one opaque colour (0xAARRGGBB).
GpuTexture* SolidTexture(int32_t width, int32_t height, uint32_t argb) {
    GpuTexture* t = GpuCreateTexture(width, height, TextureFormat());
    if (!t) return nullptr;
    const size_t count = static_cast<size_t>(width) * height;
    uint32_t* pixels = static_cast<uint32_t*>(std::malloc(count * 4));
    if (!pixels) {
        GpuReleaseTexture(t);
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) pixels[i] = argb;  // little-endian: blue, green, red, alpha
    const int uploaded = GpuUploadTexture(t, reinterpret_cast<uint8_t*>(pixels), int64_t{width} * 4, false);
    std::free(pixels);
    if (uploaded != 0) {
        GpuReleaseTexture(t);
        return nullptr;
    }
    return t;
}

void ReleaseTexture(GpuTexture*& t) {
    GpuReleaseTexture(t);
    t = nullptr;
}

// Opens the device for the main window. 0, or 1 when there is none.
int GpuOpenMainDevice() {
    const PresentView main = MainWindowView();
    const int32_t width = main.logicalWidth > 0 ? main.logicalWidth : 1;
    const int32_t height = main.logicalHeight > 0 ? main.logicalHeight : 1;
    g_gpuDevice.backBufferWidth = width;
    g_gpuDevice.backBufferHeight = height;
    GpuDeviceCaps caps{};
    char why[256] = {};
    if (GpuOpenDevice(width, height, &caps, why, sizeof why) != 0) {
        DebugTrace("gpu", "%s", why);
        ShowMessageF(nullptr, "%s", SjisText("[DX]オブジェクトを生成できませんでした。"));
        return 1;
    }
    g_gpuDevice.open = true;
    if (!g_gpuDevice.capsChecked) {
        g_gpuDevice.capsChecked = true;
        g_gpuDevice.maxTextureWidth = caps.maxTextureWidth;
        g_gpuDevice.maxTextureHeight = caps.maxTextureHeight;
        if (caps.shaderLevel < 20) {
            ShowMessageF(SjisText("環境チェック"), "%s",
                         SjisText("ビデオカードにピクセルシェーダ 2.0以降 が実装されていません。\r\nビデオカードが推奨スペッ"
                                  "ク(※DirectX9.0 に対応したAGP/PCI-E接続ビデオカード、もしくはチップセット)を\r\n満たし"
                                  "ていない可能性があります。\r\n\r\n[QVSettings.exe]を起動して頂き、ゲーム画面の描画方法の"
                                  "項目を【 CPU(バイリニア) 】にセットして\r\n起動し直していただければ動作いたします。"));
            GpuCloseDevice();
            g_gpuDevice.open = false;
            return 1;
        }
    }
    return 0;
}

int SetDeviceStates() {
    g_gpuDevice.states = InitialStates();
    g_gpuDevice.renderTexture = GpuCreateTexture(g_gpuDevice.backBufferWidth, g_gpuDevice.backBufferHeight, TextureFormat());
    if (!g_gpuDevice.renderTexture) {
        ShowMessageF(nullptr, "%s", SjisText("Render テクスチャを生成できませんでした。"));
        return -1;
    }
    g_gpuDevice.captureTexture = GpuCreateTexture(g_gpuDevice.backBufferWidth, g_gpuDevice.backBufferHeight, TextureFormat());
    if (!g_gpuDevice.captureTexture) {
        ShowMessageF(nullptr, "%s", SjisText("GetSS テクスチャを生成できませんでした。"));
        return -1;
    }
    if (UserSettingsView().gpuLayerMode) {
        g_gpuDevice.whiteTexture = SolidTexture(g_gpuDevice.backBufferWidth, g_gpuDevice.backBufferHeight, 0xFFFFFFFF);
        if (!g_gpuDevice.whiteTexture) ShowMessageF("", "%s", "WHITETEXBUF ERROR.");
        g_gpuDevice.blackTexture = SolidTexture(g_gpuDevice.backBufferWidth, g_gpuDevice.backBufferHeight, 0xFF000000);
        if (!g_gpuDevice.blackTexture) ShowMessageF("", "%s", "BLACKTEXBUF ERROR.");
    }
    return 0;
}

void ReleaseWindowTextures() {
    for (int window = 0; window < WINDOW_ROOT_COUNT; ++window)
        if (ObjectNode* root = WindowRootNode(window)) ReloadGroupTextures(root, 1);
}

}  // namespace

void EnterGpuLayerMode() {
    UserSettings settings = UserSettingsView();
    settings.gpuLayerMode = 1;
    settings.gpuPresent = 0;
    if (settings.useBilinearScaling > 1) settings.useBilinearScaling = 1;
    settings.fullScreenChangesMode = 0;
    StoreUserSettings(settings);
}

int GpuStartDevice() {
    // Made on the main thread at start-up, drawn with on the frame thread: let go of it here.
    GpuDeviceScope scope;
    if (GpuOpenMainDevice() != 0) return 1;
    if (EmoteDriverLoaded() && g_renderCallouts.attachEmoteDriver) {
        // The driver draws on this device: its object is made with it (a failure only means no
        // model will load).
        g_renderCallouts.attachEmoteDriver();
    }
    const int states = SetDeviceStates();
    if (states != 0) {
        ReleaseCaptureTextures();
        GpuStopDevice();
        return states;
    }
    return 0;
}

void ReleaseCaptureTextures() {
    ReleaseTexture(g_gpuDevice.captureTexture);
    ReleaseTexture(g_gpuDevice.renderTexture);
}

void GpuStopDevice() {
    GpuDeviceScope scope;
    if (UserSettingsView().gpuLayerMode) {
        ReleaseTexture(g_gpuDevice.whiteTexture);
        ReleaseTexture(g_gpuDevice.blackTexture);
        ReleaseWindowTextures();
    }
    // Whatever is still held goes stale with the device; its records are freed by their owners.
    GpuCloseDevice();
    g_gpuDevice.open = false;
}

void ClearBackBuffer() { GpuClear(0); }

bool EmoteDriverLoaded() { return g_renderCallouts.emoteLoaded && g_renderCallouts.emoteLoaded() != 0; }
