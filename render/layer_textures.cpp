// Layer textures: a layer's image as a grid of power-of-two tiles on the drawing device, built
// from its pixels through one staging buffer that lives for the whole run, refilled in place by
// sprite paste, released with the layer or the device.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/sjis.h"
#include "base/engine_settings.h"
#include "image/layers/layer.h"
#include "render/gpu_device.h"


namespace {

// The descending order matters: TileSize overwrites its result with each step that still covers
// the remainder, so the last match is the smallest. A remainder of 300 passes 8192 down to 512 and
// stays at 512.
constexpr int32_t TILE_LADDER[] = {8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16};
constexpr size_t INITIAL_STAGING_BYTES = 4194304;

uint8_t* stagingBuffer;
size_t stagingBytes;

// The smallest ladder size not below remaining, narrowed by every limit above 0.
int32_t TileSize(int32_t remaining, int32_t deviceLimit, int32_t recordLimit, int32_t requestLimit) {
    // A remainder above 8192 matches no step and keeps this size; SplitAxis then covers the rest
    // with further tiles.
    int32_t size = TILE_LADDER[0];
    for (int32_t step : TILE_LADDER)
        if (step >= remaining) size = step;
    // Limits are applied after the ladder, so a limit that is not a ladder size becomes the tile
    // size as it stands.
    for (int32_t limit : {deviceLimit, recordLimit, requestLimit})
        if (limit > 0) size = std::min(size, limit);
    return size;
}

// Splits length into tile sizes; the count, or -1 when it would reach 32.
int SplitAxis(int32_t length, int32_t deviceLimit, int32_t recordLimit, int32_t requestLimit, int32_t* sizes,
              int32_t* remainingAtOverflow) {
    int32_t remaining = length;
    int count = 0;
    // The last tile may reach past the end, leaving remaining negative. A length of 800 with a
    // limit of 512 gives 512 and 512, ending at -224; a length of 0 gives no tiles.
    while (remaining > 0) {
        const int32_t size = TileSize(remaining, deviceLimit, recordLimit, requestLimit);
        sizes[count] = size;
        remaining -= size;
        count += 1;
        // The size is stored before this test, so the caller's array needs LAYER_TILE_AXIS_MAX + 1
        // entries.
        if (count > LAYER_TILE_AXIS_MAX) {
            *remainingAtOverflow = remaining;
            return -1;
        }
    }
    return count;
}

// The buffer only grows, and growing may move it, so stagingBuffer must be read again after each
// call.
bool EnsureStaging(size_t bytes) {
    if (stagingBuffer && stagingBytes >= bytes) return true;
    // The first allocation is at least 4194304 bytes, enough for a 1024 x 1024 tile at 4 bytes a
    // pixel; later ones take exactly what is asked.
    const size_t want = std::max(bytes, stagingBuffer ? bytes : INITIAL_STAGING_BYTES);
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated, and stagingBuffer must still point to it.
    auto* grown = static_cast<uint8_t*>(std::realloc(stagingBuffer, want));
    if (!grown) {
        ShowMessageF("", "%s", SjisText("メモリ不足エラー."));
        return false;
    }
    stagingBuffer = grown;
    stagingBytes = want;
    return true;
}

// Copies the part of the source image under the tile at (x0, y0), w x h, into the staging
// buffer; what lies right of or below the image is transparent black.
void StageTile(const Layer* source, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    // The stride follows the source's own width, which may exceed the requested width, and is
    // 64-bit so that the row offset cannot overflow 32 bits.
    const int64_t sourceRow = int64_t{source->width} * 4;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = stagingBuffer + static_cast<size_t>(y) * w * 4;
        const int32_t row = y0 + y;
        int32_t copy = 0;
        if (row < height) {
            // With width 800, x0 512 and w 512, 288 pixels are copied and the remaining 224 are
            // cleared below.
            copy = std::clamp(width - x0, 0, w);
            if (copy > 0) std::memcpy(dst, source->pixels + row * sourceRow + int64_t{x0} * 4, size_t(copy) * 4);
        }
        // The buffer still holds the previous tile, so without this its pixels would show in the
        // padding. Rows below the image have copy at 0 and are cleared whole.
        std::memset(dst + size_t(copy) * 4, 0, size_t(w - copy) * 4);
    }
}

GpuTextureFormat TextureFormat() {
    return UserSettingsView().textureFormat == GPU_TEXTURE_FORMAT_16BIT ? GPU_TEXTURE_RGBA4444 : GPU_TEXTURE_BGRA8;
}

}  // namespace

// Passes its arguments through the shared device request, with the layer as both source and owner,
// and has the grid built anew.
int QV_PASTESPRITE(Layer* layer, int32_t tileLimitWidth, int32_t tileLimitHeight) {
    if (!layer) return -1;
    TextureRequest& r = g_gpuDevice.request;
    r.width = layer->width;
    r.height = layer->height;
    r.centreX = layer->width / 2.0f;
    r.centreY = layer->height / 2.0f;
    r.tileLimitWidth = tileLimitWidth;
    r.tileLimitHeight = tileLimitHeight;
    r.source = layer;
    r.owner = layer;
    return CreateLayerTextures(false);
}

void ReleaseLayerTextures(Layer* layer) {
    if (!layer || !layer->tiles.tiles) return;
    GpuDeviceScope scope;
    // The count must be taken before the grid's dimensions are zeroed.
    const int count = layer->tiles.columns * layer->tiles.rows;
    for (int i = 0; i < count; ++i) GpuReleaseTexture(layer->tiles.tiles[i]);
    std::free(layer->tiles.tiles);
    layer->tiles.tiles = nullptr;
    layer->tiles.columns = layer->tiles.rows = 0;
}

// Works on the request in g_gpuDevice, which the caller fills first. With reuse the owner's
// existing textures are refilled; otherwise its grid is replaced. Returns 0, or -1 when refused or
// failed.
int CreateLayerTextures(bool reuse) {
    TextureRequest& r = g_gpuDevice.request;
    Layer* owner = r.owner;
    Layer* source = r.source;
    if (!owner || !source) return -1;
    const bool emote = owner->kind == LAYER_KIND_EMOTE && EmoteDriverLoaded();
    if (!emote && (!source->pixels || source->width < r.width || source->height < r.height)) {
        // Reading a smaller source at the owner's size would run past its pixels.
        ShowMessageF("", SjisText("貼り付け元の画像が小さすぎます。(%d, %d) --- (%d, %d)"), source->width,
                     source->height, r.width, r.height);
        return -1;
    }
    // The old grid is released before the new one is worked out, so a later failure does not bring
    // it back.
    if (!reuse) ReleaseLayerTextures(owner);

    int32_t columnWidths[LAYER_TILE_AXIS_MAX + 1] = {}, rowHeights[LAYER_TILE_AXIS_MAX + 1] = {};
    int32_t rest = 0;
    int columns = SplitAxis(r.width, g_gpuDevice.maxTextureWidth, g_gpuDevice.tileLimitWidth, r.tileLimitWidth, columnWidths, &rest);
    if (columns < 0) {
        ShowMessageF(nullptr, "%s", "TXNUM Overflow Error.");
        return -1;
    }
    int rows = SplitAxis(r.height, g_gpuDevice.maxTextureHeight, g_gpuDevice.tileLimitHeight, r.tileLimitHeight, rowHeights, &rest);
    if (rows < 0) {
        ShowMessageF("", "TYNUM Overflow Error. SX = %d, SY = %d, mRest = %d", r.width, r.height, rest);
        return -1;
    }
    // The emote case replaces the split with a single tile of back buffer size, and no pixels are
    // staged or uploaded for it.
    if (emote) {
        columns = rows = 1;
        columnWidths[0] = g_gpuDevice.backBufferWidth;
        rowHeights[0] = g_gpuDevice.backBufferHeight;
    }
    LayerTextureTiles& t = owner->tiles;
    if (reuse) {
        // Only the textures that exist are filled: a grid of another shape is refused, never
        // indexed past its table.
        if (!t.tiles || t.columns != columns || t.rows != rows) return -1;
        // Equal counts do not prove equal sizes: widths of 200 and 300 can both give one column,
        // of 256 and 512.
        for (int c = 0; c < columns; ++c)
            if (t.columnWidths[c] != columnWidths[c]) return -1;
        for (int y = 0; y < rows; ++y)
            if (t.rowHeights[y] != rowHeights[y]) return -1;
    } else if (columns > 0 && rows > 0) {
        // Zeroed entries keep each slot null until its texture is created. An empty picture gets
        // no table, and the loops below then touch none.
        t.tiles = static_cast<GpuTexture**>(std::calloc(size_t(columns) * rows, sizeof(GpuTexture*)));
        if (!t.tiles) {
            ShowMessageF("", "%s", SjisText("メモリ不足エラー."));
            return -1;
        }
        // SplitAxis has already capped both counts at LAYER_TILE_AXIS_MAX, so they fit in a byte.
        t.columns = static_cast<uint8_t>(columns);
        t.rows = static_cast<uint8_t>(rows);
        std::memcpy(t.columnWidths, columnWidths, sizeof columnWidths);
        std::memcpy(t.rowHeights, rowHeights, sizeof rowHeights);
    }

    int32_t y0 = 0;
    for (int row = 0; row < rows; ++row) {
        int32_t x0 = 0;
        const int32_t h = rowHeights[row];
        for (int col = 0; col < columns; ++col) {
            const int32_t w = columnWidths[col];
            // The table is row by row; the reference lets a newly created texture go straight into
            // its slot.
            GpuTexture*& tile = t.tiles[row * columns + col];
            if (!emote && !EnsureStaging(static_cast<size_t>(w) * h * 4)) return -1;
            if (!emote) StageTile(source, r.width, r.height, x0, y0, w, h);
            if (!reuse) {
                tile = GpuCreateTexture(w, h, TextureFormat());
                if (!tile) {
                    ShowMessageF("", "%s",
                                 SjisText("テクスチャを生成できませんでした。\r\nVRAM容量不足の可能性があります。\r\n\r\n※"
                                          "解決方法\r\n一度ゲームを終了してから[QVSettings.exe]を起動して頂き、ゲーム画面の"
                                          "描画方法の項目を【 CPU(バイリニア) 】にセットして\r\n起動し直していただければ動作"
                                          "いたします。"));
                    return -1;
                }
            }
            // A failed upload is reported, but the loop carries on and the result is still 0.
            if (!emote && tile &&
                GpuUploadTexture(tile, stagingBuffer, int64_t{w} * 4, UserSettingsView().textureDither != 0) != 0)
                ShowMessageF(SjisText("エラー"), "%s", SjisText("サーフェス転送失敗。"));
            x0 += w;
        }
        y0 += h;
    }
    // The cast drops the fraction, so a width of 5 with centre 2.5 stores 2.
    owner->rotationCentreX = static_cast<int64_t>(r.centreX);
    owner->rotationCentreY = static_cast<int64_t>(r.centreY);
    owner->width = r.width;
    owner->height = r.height;
    t.tileLimitWidth = r.tileLimitWidth;
    t.tileLimitHeight = r.tileLimitHeight;
    // Only a successful run clears the size and centre; owner, source and tile limits stay in the
    // request.
    r.width = r.height = 0;
    r.centreX = r.centreY = 0;
    return 0;
}
