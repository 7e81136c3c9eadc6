// Layer-level pixel operations: a filter, a resampling or a rotation of a layer's image, its
// result put onto the source layer or a target layer. The pixel work is done by the kernels on
// bare buffers in image/pixels/; this file decides which buffer is written, installs it and
// marks what changed.
#include "image/layers/layer_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/engine_settings.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/object_tree.h"
#include "image/image_buffer.h"
#include "image/image_callouts.h"
#include "image/layers/compositor.h"
#include "image/layers/layer.h"
#include "image/pixels/cpu_features.h"
#include "image/pixels/filter.h"
#include "image/pixels/layer_effect_pixels.h"
#include "image/pixels/resample.h"
#include "image/pixels/rotate.h"
#include "image/pixels/scaler.h"

// Applies filters, resampling and rotation to layer images and decides whether a result goes into
// an existing buffer or a new one. The three operations first resolve their nodes to layers and
// return 0 without changing anything when there is no usable image. A new buffer is filled by a
// kernel before InstallLayerPixels hands it to the layer, so a failed allocation leaves the old
// image in place. The layer owns its pixels and they are released with std::free, so an installed
// buffer must come from malloc or a matching allocator. Areas are marked dirty around size
// changes, because the old and the new extent can differ.
void InstallLayerPixels(Layer* layer, uint8_t* pixels, int32_t width, int32_t height) {
    if (!layer) return;
    // Installing the buffer the layer already holds must not free it, or the layer would keep a
    // dangling pointer.
    if (layer->pixels != pixels) std::free(layer->pixels);
    layer->pixels = pixels;
    layer->width = width;
    layer->height = height;
}

namespace {

// Copies placement, blending, rule and emote settings. Pixels, width and height are left out on
// purpose of the call order: the caller has already installed an image of the target's own, and
// copying the pointer would give one buffer two owners.
void CopyLayerAttributes(const Layer* s, Layer* t) {
    t->visible = s->visible;
    t->opacity = s->opacity;
    t->userValueA = s->userValueA;
    t->userValueB = s->userValueB;
    t->x = s->x;
    t->y = s->y;
    t->ruleThreshold = s->ruleThreshold;
    t->ruleVagueness = s->ruleVagueness;
    t->blendMode = s->blendMode;
    t->hasAlpha = s->hasAlpha;
    std::memcpy(t->rulePath, s->rulePath, sizeof t->rulePath);
    std::memcpy(t->ruleTarget, s->ruleTarget, sizeof t->ruleTarget);
    t->ruleTargetKind = s->ruleTargetKind;
    std::memcpy(t->partnerPath, s->partnerPath, sizeof t->partnerPath);
    t->x100 = s->x100;
    t->y100 = s->y100;
    t->scaleX = s->scaleX;
    t->scaleY = s->scaleY;
    t->rotationCentreX = s->rotationCentreX;
    t->rotationCentreY = s->rotationCentreY;
    t->emoteX = s->emoteX;
    t->emoteY = s->emoteY;
    t->spareValue = s->spareValue;
    t->yaw = s->yaw;
    t->pitch = s->pitch;
    t->roll = s->roll;
    t->saturation = s->saturation;
    t->emoteColor = s->emoteColor;
    t->crossFade = s->crossFade;
}

}  // namespace

int ApplyLayerFilter(int32_t code, ObjectNode* source, ObjectNode* target, int64_t left, int64_t top, int64_t right,
                     int64_t bottom, int32_t p1, int32_t p2, int32_t hasTarget, int32_t fillMode) {
    Layer* S = NodeLayer(source);
    if (!S || !S->pixels || S->width < 1 || S->height < 1) return 0;
    Layer* T = hasTarget ? NodeLayer(target) : nullptr;
    // A requested target that has no layer ends the call here; it does not fall back to changing
    // the source.
    if (hasTarget && !T) return 0;
    if (!IsKnownFilter(code)) return 0;
    // The command cuts the rectangle already; cut again so no caller can index outside.
    const int32_t l = static_cast<int32_t>(std::clamp<int64_t>(left, 0, S->width - 1));
    // The clamp runs on 64-bit values before the narrowing cast, so a huge coordinate cannot wrap.
    // For a width of 100, -5 becomes 0 and 250 becomes 99.
    const int32_t t = static_cast<int32_t>(std::clamp<int64_t>(top, 0, S->height - 1));
    const int32_t r = static_cast<int32_t>(std::clamp<int64_t>(right, 0, S->width - 1));
    const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(bottom, 0, S->height - 1));
    if (l > r || t > b) return 0;  // an empty rectangle filters nothing
    // Both edges are inclusive: l = 10 and r = 19 give a width of 10.
    const int32_t rw = r - l + 1, rh = b - t + 1;
    const FilterSource src{S->pixels, S->width, S->height, S->hasAlpha != 0};
    // This chooses the output size. Whole-image filters produce an image of the source's size,
    // others one of just the rectangle.
    const bool whole = FilterWorksOnWholeImage(code);
    // Stays -1 unless the filter reports an alpha flag of its own; 0 or more replaces the layer's
    // flag.
    int32_t fillAlpha = -1;

    // Here the size does not change, so the kernel writes straight into the source's buffer, which
    // is also its input, and no new image has to be installed.
    if (!hasTarget && whole) {
        RunFilterPixels(code, src, S->pixels, l, t, r, b, p1, p2, fillMode, &fillAlpha);
        if (fillAlpha >= 0) S->hasAlpha = static_cast<uint8_t>(fillAlpha);
        MarkDirty(source);
        return 0;
    }
    const int32_t ow = whole ? S->width : rw, oh = whole ? S->height : rh;
    uint8_t* out = AllocEffectPixels(ow, oh, ERR_FILE_NO_MEMORY);
    if (!out) return -1;
    // The output starts as a copy of the source, so pixels the filter does not write, such as
    // those outside the rectangle, keep their image.
    if (whole) std::memcpy(out, S->pixels, static_cast<size_t>(ow) * oh * 4);
    // On failure only the new buffer is released. Nothing has been installed yet, so both layers
    // still hold their old images.
    if (RunFilterPixels(code, src, out, l, t, r, b, p1, p2, fillMode, &fillAlpha) != 0) {
        std::free(out);
        ReportError(ERR_FILE_NO_MEMORY, 1);
        return -1;
    }
    if (!hasTarget) {
        // The source may shrink to the rectangle, so its area is marked once with the old size and
        // again after the install with the new one.
        MarkDirty(source);
        InstallLayerPixels(S, out, ow, oh);
        MarkDirty(source);
        return 0;
    }
    InstallLayerPixels(T, out, ow, oh);
    MarkDirty(target);
    // Attributes are copied after the first mark, because they move the target: the mark above
    // covers the place it had before.
    if (code == FILTER_COPY_ATTRIBUTES) {
        CopyLayerAttributes(S, T);
        // The target now lies at the source's position: its new area is marked there.
        MarkDirty(target);
    }
    // The flag follows the pixels for every filter with a target, not just for the attribute copy.
    // It has to be set before the fill result below, which takes precedence.
    T->hasAlpha = S->hasAlpha;
    // A fill into a target decides the target's flag; the source's image is unchanged.
    if (fillAlpha >= 0) T->hasAlpha = static_cast<uint8_t>(fillAlpha);
    // The callout is optional. Its last argument is true for the plain copy and false for the copy
    // with attributes.
    if ((code == FILTER_COPY_ATTRIBUTES || code == FILTER_COPY) && g_imageCallouts.moveEmotePlayer)
        g_imageCallouts.moveEmotePlayer(S, T, code == FILTER_COPY);
    return 0;
}

int ResampleLayer(ObjectNode* source, ObjectNode* target, int64_t left, int64_t top, int64_t right, int64_t bottom,
                  int64_t newWidth, int64_t newHeight, int32_t n, int32_t mode) {
    Layer* S = NodeLayer(source);
    ObjectNode* rn = n ? target : source;
    Layer* R = NodeLayer(rn);
    if (!S || !R || !S->pixels || S->width < 1 || S->height < 1) return 0;
    // Unknown modes leave before anything is marked or allocated; otherwise the switch below would
    // install a buffer that no kernel has filled.
    if (mode != RESAMPLE_NEAREST && mode != RESAMPLE_BILINEAR && mode != RESAMPLE_BICUBIC &&
        mode != RESAMPLE_SUPERSAMPLED && mode != RESAMPLE_LANCZOS)
        return 0;
    // Sizes arrive in hundredths and are cut down to whole pixels: 12345 gives 123, while 99 gives
    // 0 and is refused.
    const int64_t W = newWidth / 100, H = newHeight / 100;
    if (W < 1 || H < 1 || W > IMAGE_MAX_SIDE || H > IMAGE_MAX_SIDE) return -1;
    // The limit is in pixels and the rectangle in hundredths, hence the factor. Unlike the filter
    // rectangle, this one may reach outside the image, negative coordinates included.
    constexpr int64_t LIMIT = static_cast<int64_t>(RESAMPLE_COORD_LIMIT) * 100;
    const int32_t l = static_cast<int32_t>(std::clamp(left, -LIMIT, LIMIT));
    const int32_t t = static_cast<int32_t>(std::clamp(top, -LIMIT, LIMIT));
    const int32_t r = static_cast<int32_t>(std::clamp(right, -LIMIT, LIMIT));
    const int32_t b = static_cast<int32_t>(std::clamp(bottom, -LIMIT, LIMIT));
    MarkDirty(rn);
    // A buffer shared with the source is never written while it is read.
    const bool sameSize = n && W == R->width && H == R->height;
    // A layer that allows it keeps its larger buffer when both sides get smaller; the image then
    // fills only the front part of that allocation.
    const bool shrink = n && R->inPlaceShrink == 1 && W < R->width && H < R->height;
    const bool reuse = (sameSize || shrink) && R->pixels != S->pixels;
    uint8_t* dst;
    if (reuse) {
        dst = R->pixels;
        if (!dst) return -1;
    } else {
        dst = AllocEffectPixels(W, H);
        if (!dst) return -1;
        R->hasAlpha = S->hasAlpha;
    }
    const int32_t w = static_cast<int32_t>(W), h = static_cast<int32_t>(H);
    // The fraction is kept for the kernels that work in hundredths (bilinear and supersampled).
    // The others get whole pixels.
    const int32_t w100 = static_cast<int32_t>(newWidth), h100 = static_cast<int32_t>(newHeight);
    switch (mode) {
    case RESAMPLE_NEAREST:
        ScaleNearest(dst, S->pixels, l / 100, t / 100, r / 100, b / 100, S->width, S->height, w, h);
        break;
    case RESAMPLE_BILINEAR:
        // The threaded version needs both the processor feature and the user's setting.
        if (g_cpuFeatures.sse && UserSettingsView().allowSse) ScaleBilinearThreaded(dst, S->pixels, l, t, r, b, S->width, S->height, w100, h100);
        else ScaleBilinear(dst, S->pixels, l, t, r, b, S->width, S->height, w100, h100);
        break;
    case RESAMPLE_BICUBIC:
        ResampleBicubic(dst, S->pixels, l / 100, t / 100, r / 100, b / 100, S->width, S->height, w, h);
        break;
    case RESAMPLE_SUPERSAMPLED:
        ResampleSupersampled(dst, S->pixels, l, t, r, b, S->width, S->height, w100, h100);
        break;
    case RESAMPLE_LANCZOS:
        // This kernel takes no rectangle and resamples the whole source. When it fails, only a new
        // buffer may be freed, since a reused one still belongs to the result layer.
        if (ResampleKernel(dst, S->pixels, S->width, S->height, w, h) != 0) {
            if (!reuse) std::free(dst);
            return -1;
        }
        break;
    }
    // Buffer and size are unchanged, so the mark made before the resampling already covers the
    // area.
    if (reuse && sameSize) return 0;
    if (!reuse) InstallLayerPixels(R, dst, w, h);
    // Needed for the in-place shrink, which skips the install; after an install these lines store
    // the same values again.
    R->width = w;
    R->height = h;
    MarkDirty(rn);
    return 0;
}

int RotateLayer(ObjectNode* source, ObjectNode* target, int64_t angle, int32_t n, int32_t mode) {
    Layer* S = NodeLayer(source);
    ObjectNode* rn = n ? target : source;
    Layer* R = NodeLayer(rn);
    if (!S || !R || !S->pixels || S->width < 1 || S->height < 1) return 0;
    if (mode != ROTATE_CHECKED && mode != ROTATE_SPANS) return 0;
    const int32_t W = S->width, H = S->height;
    // B's own buffer is used when it has the source's size (and is not the source's buffer).
    const bool reuse = n && R->pixels && R->pixels != S->pixels && R->width == W && R->height == H;
    // The result has the source's size at any angle. When the source is its own result a second
    // buffer is still allocated, because the kernel reads the source while it writes.
    uint8_t* dst = reuse ? R->pixels : AllocEffectPixels(W, H);
    if (!dst) return -1;
    if (mode == ROTATE_CHECKED) RotateImageChecked(dst, S->pixels, W, H, angle);
    else RotateImageSpans(dst, S->pixels, W, H, angle);
    const uint8_t sourceAlpha = S->hasAlpha;
    if (!reuse) {
        MarkDirty(rn);  // the old area, before the size may change
        InstallLayerPixels(R, dst, W, H);
    }
    MarkDirty(rn);
    // A turn by a multiple of 180 degrees covers the same rectangle, so the source's flag stays
    // valid. Other angles can leave uncovered corners and set the flag to 1, quarter turns
    // included.
    R->hasAlpha = ReduceAngle(angle) % 180 != 0 ? 1 : sourceAlpha;
    return 0;
}
