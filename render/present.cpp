// Presentation of composed frames through the platform's picture present.
#include "render/present.h"

#include <algorithm>
#include <mutex>

#include "base/engine_state.h"
#include "base/engine_settings.h"
#include "image/pixels/cpu_features.h"
#include "image/pixels/image_workers.h"
#include "image/layers/layer.h"
#include "image/pixels/scaler.h"

PresentCallouts g_presentCallouts = {nullptr};

namespace {

// What the main window last received: a partial present is only valid when the scaled picture
// around the change is exactly what the window already shows, and a partial scale only when
// the screen buffer still holds the whole scale of the same root layer.
struct PresentedPicture {
    bool valid;
    int32_t gameW, gameH, offsetX, offsetY, layerW, layerH;
    int32_t scaler;  // 0 none, 1 nearest, 2 bilinear, 3 bilinear on workers
    const Layer* layer;
    const uint8_t* screenBuffer;
};
PresentedPicture presented[4];

void Send(PlatformWindow window, const uint8_t* bgra, int32_t w, int32_t h, int32_t destX, int32_t destY,
          const PlatformRect* part) {
    if (window) PlatformPresent(window, bgra, w, h, w * 4, destX, destY, part);
}

PlatformRect ClippedPresentRect(const Layer* l) {
    const LayerRect& r = l->presentRect;
    int64_t x0 = std::clamp<int64_t>(r.left, 0, l->width), y0 = std::clamp<int64_t>(r.top, 0, l->height);
    int64_t x1 = std::clamp<int64_t>(r.right + 1, 0, l->width), y1 = std::clamp<int64_t>(r.bottom + 1, 0, l->height);
    return PlatformRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                       static_cast<int32_t>(y1 - y0)};
}

// Scales the root picture into the screen buffer at the game-area size: the whole picture, or
// with `changed` only the part of the buffer that reads the changed source pixels. Returns the
// part of the buffer that was written.
ScaleRect ScaleIntoScreenBuffer(const PresentView& v, const Layer* l, int32_t scaler, const ScaleRect* changed) {
    ScaleRect written{};
    if (scaler == 1) {
        ScaleNearest(v.screenBuffer, l->pixels, 0, 0, l->width - 1, l->height - 1, l->width, l->height,
                     v.gameAreaWidth, v.gameAreaHeight, changed, &written);
    } else if (scaler == 3) {
        ScaleBilinearThreaded(v.screenBuffer, l->pixels, 0, 0, (l->width - 1) * 100, (l->height - 1) * 100,
                              l->width, l->height, v.gameAreaWidth * 100, v.gameAreaHeight * 100,
                              changed, &written);
    } else {
        ScaleBilinear(v.screenBuffer, l->pixels, 0, 0, (l->width - 1) * 100, (l->height - 1) * 100, l->width,
                      l->height, v.gameAreaWidth * 100, v.gameAreaHeight * 100, changed, &written);
    }
    return written;
}

}  // namespace

void InvalidatePresentedPictures() {
    for (PresentedPicture& p : presented) p.valid = false;
}

namespace {

void PresentMainPicture(const PresentView& window, ObjectNode* root);

}  // namespace

void PresentFrame(const PresentView& window, ObjectNode* root) {
    PresentMainPicture(window, root);
    if (window.index == 0 && window.handle && g_presentCallouts.drawOverMainWindow && !QuitRequested())
        g_presentCallouts.drawOverMainWindow(window.handle);
}

namespace {

void PresentMainPicture(const PresentView& window, ObjectNode* root) {
    // A repaint from the window thread waits for a composition (or scaling) under way on the
    // frame thread, so it never shows a half-composed picture or shares the scaler tables.
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    Layer* l = NodeLayer(root);
    if (QuitRequested() || !l || !l->pixels) return;
    int64_t pw = l->presentRect.right - l->presentRect.left + 1;
    int64_t ph = l->presentRect.bottom - l->presentRect.top + 1;
    if (pw <= 0 || ph <= 0 || window.gameAreaWidth <= 0 || window.gameAreaHeight <= 0) return;
    int32_t index = std::clamp(window.index, 0, 3);

    if (index != 0) {
        // Sub-windows are never scaled: only the changed part needs to travel.
        PlatformRect part = ClippedPresentRect(l);
        Send(window.handle, l->pixels, l->width, l->height, static_cast<int32_t>(l->x), static_cast<int32_t>(l->y), &part);
        return;
    }

    int32_t scaler = 0;  // 0: the layer's pixels go out as they are
    bool bilinearThreaded = g_cpuFeatures.sse && UserSettingsView().allowSse;
    int32_t bilinear = bilinearThreaded ? 3 : 2;
    const int32_t gameW = window.gameAreaWidth, gameH = window.gameAreaHeight;
    if (window.fullScreen || window.stretchedWindow) {
        if (UserSettingsView().aspectMode != 0 && UserSettingsView().useBilinearScaling == 1) scaler = bilinear;
        else if (!window.fullScreen) scaler = bilinear;
        else scaler = 1;  // plain stretch and nearest-neighbour give the same sampling here
    } else {
        if (pw == gameW && ph == gameH) scaler = 0;
        else if (l->width == gameW && l->height == gameH) scaler = 0;  // 1:1: only the change
        else scaler = UserSettingsView().useBilinearScaling == 1 ? bilinear : 1;
    }

    PresentedPicture now{true,   gameW,     gameH, window.offsetX, window.offsetY, l->width, l->height,
                         scaler, l, window.screenBuffer};
    PresentedPicture& last = presented[index];
    bool sameSetting = last.valid && last.gameW == now.gameW && last.gameH == now.gameH && last.offsetX == now.offsetX &&
                       last.offsetY == now.offsetY && last.layerW == now.layerW && last.layerH == now.layerH &&
                       last.scaler == now.scaler && last.layer == now.layer && last.screenBuffer == now.screenBuffer;
    last = now;

    if (scaler == 0) {
        PlatformRect part = ClippedPresentRect(l);
        Send(window.handle, l->pixels, l->width, l->height, window.offsetX + static_cast<int32_t>(l->x),
             window.offsetY + static_cast<int32_t>(l->y), sameSetting ? &part : nullptr);
        return;
    }
    if (!window.screenBuffer) {
        last.valid = false;
        return;
    }
    // Only the pixels that read the change are scaled again (the buffer holds the rest from the
    // last present), and only they are sent.
    PlatformRect changedPart = ClippedPresentRect(l);
    ScaleRect changed{changedPart.x, changedPart.y, changedPart.x + changedPart.width, changedPart.y + changedPart.height};
    ScaleRect written = ScaleIntoScreenBuffer(window, l, scaler, sameSetting ? &changed : nullptr);
    PlatformRect part{written.x0, written.y0, written.x1 - written.x0, written.y1 - written.y0};
    if (part.width <= 0 || part.height <= 0) return;
    Send(window.handle, window.screenBuffer, gameW, gameH, window.offsetX, window.offsetY, sameSetting ? &part : nullptr);
}

}  // namespace

int PresentToWindow(const PresentView& window) {
    Layer* l = NodeLayer(window.rootLayer);
    bool hidden = !window.visible || !window.rootLayer || !l || !l->visible;
    int32_t index = std::clamp(window.index, 0, 3);
    if (hidden) {
        if (window.pictureShown && *window.pictureShown) {
            *window.pictureShown = 0;
            if (window.handle) PlatformClearWindow(window.handle, 0xFF000000u);
            presented[index].valid = false;
        }
    } else if (l->changed) {
        if (window.pictureShown) *window.pictureShown = 1;
        PresentFrame(window, window.rootLayer);
    }
    return QuitRequested();
}

void RepaintWindow(const PresentView& window) {
    Layer* l = NodeLayer(window.rootLayer);
    if (!window.visible || !l || !l->visible) return;
    l->presentRect = LayerRect{0, 0, l->width - 1, l->height - 1};
    presented[std::clamp(window.index, 0, 3)].valid = false;
    PresentFrame(window, window.rootLayer);
}
