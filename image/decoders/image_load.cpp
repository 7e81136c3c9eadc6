// Loading images by name: buffer allocation, decoder dispatch by file type, the transparent
// colour pass, the missing-picture image, PSD refusal and the E-mote placeholder.
#include "image/decoders/image_load.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "image/decoders/decode_bmp.h"
#include "image/image_callouts.h"
#include "image/decoders/decode_common.h"
#include "image/decoders/decode_gif.h"
#include "image/decoders/decode_jpeg.h"
#include "image/decoders/decode_png.h"
#include "image/decoders/decode_qcg.h"
#include "image/pixels/image_workers.h"
#include "base/murmur_hash.h"
#include "platform/picture_memory.h"

const char* g_imageCommandName = "";

uint8_t* AllocPicturePages(size_t bytes, bool clear, std::span<const uint8_t> hashIn, uint32_t* hashOut,
                           size_t sourceBytes) {
    const bool beyondSource = sourceBytes < SIZE_MAX / PICTURE_FILL_RATIO && bytes > sourceBytes * PICTURE_FILL_RATIO;
    if (beyondSource) {
        // calloc takes a large block straight from the kernel, whose pages read as zero until
        // written: nothing is touched here.
        auto* block = static_cast<uint8_t*>(clear ? std::calloc(bytes, 1) : std::malloc(bytes));
        if (block && hashOut) *hashOut = MurmurHash2(hashIn.data(), hashIn.size());
        return block;
    }
    const size_t size = PictureMemoryBlockSize(bytes);
    // A block of one huge page or less is not worth a hand-off to the workers.
    if (size <= PREPARE_STEP) {
        auto* block = static_cast<uint8_t*>(clear ? AllocPictureMemory(bytes) : AllocPictureMemoryUncleared(bytes));
        if (block && hashOut) *hashOut = MurmurHash2(hashIn.data(), hashIn.size());
        return block;
    }
    auto* block = static_cast<uint8_t*>(AllocPictureMemoryUncleared(bytes));
    if (!block) return nullptr;
    std::atomic<int32_t> nextTask{0};
    ImageJob job{};
    job.type = JOB_PREPARE_PICTURE;
    job.prepare = PrepareJobParams{block, size, clear, hashIn.data(), hashIn.size(), hashOut, &nextTask};
    PostImageTaskSet(job);
    return block;
}

uint8_t* AllocImageBuffer(ImageBuffer* image, int64_t width, int64_t height, const char* name, size_t sourceBytes) {
    if (width > IMAGE_MAX_SIDE) {
        ShowMessageF("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    size_t bytes = ImageBufferBytes(width, height);
    size_t oldBytes = image->pixels ? ImageBufferBytes(image->width, image->height) : 0;
    // A fresh buffer (every decoder's) comes cleared, a large one on huge pages where the
    // system grants them (platform/picture_memory.h): the decode then writes it whole.
    uint8_t* pixels = nullptr;
    if (bytes && !image->pixels) pixels = AllocPicturePages(bytes, true, {}, nullptr, sourceBytes);
    else if (bytes) pixels = static_cast<uint8_t*>(std::realloc(image->pixels, bytes));
    if (!pixels) {
        DebugTrace("image", "メモリ確保エラーです。[%s](%d, %d)", name ? name : "", width, height);
        if (name) ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, name);
        else ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    if (image->pixels && bytes > oldBytes) std::memset(pixels + oldBytes, 0, bytes - oldBytes);
    image->pixels = pixels;
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    return pixels;
}

void FillTransparentPixels(ImageBuffer* image) {
    if (!image->pixels) return;
    // Most pictures hold few clear pixels or none: sixteen pixels are tested at once (the test
    // vectorises) and only a group holding one is written.
    constexpr size_t GROUP = 16;
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    uint8_t* pixels = image->pixels;
    size_t i = 0;
    for (; i + GROUP <= count; i += GROUP) {
        const uint8_t* group = pixels + i * 4;
        unsigned clear = 0;
        for (size_t k = 0; k < GROUP; ++k) clear |= group[k * 4 + 3] == 0;
        if (!clear) continue;
        for (size_t k = 0; k < GROUP; ++k)
            if (group[k * 4 + 3] == 0) PutU32LE(pixels + (i + k) * 4, g_transparentColor);
    }
    for (; i < count; ++i)
        if (pixels[i * 4 + 3] == 0) PutU32LE(pixels + i * 4, g_transparentColor);
}

void ApplyTransparentColour(int fileType, ImageBuffer* image) {
    // BMP, PNG and JPEG pictures without an alpha channel come out with alpha 255 everywhere,
    // so the pass would find nothing. GIF is the exception: the pixels outside its first image
    // stay clear whether or not it declares a transparent colour.
    if (image->hasAlpha || fileType == FILE_TYPE_GIF) FillTransparentPixels(image);
}

int ClearImageToTransparent(ImageBuffer* image) {
    if (!AllocImageBuffer(image, 1, 1, nullptr)) return -1;
    PutU32LE(image->pixels, g_transparentColor);
    image->hasAlpha = false;
    return 0;
}

void ResetFrameClock() {
    if (g_imageCallouts.resetFrameClock) g_imageCallouts.resetFrameClock();
}

int DecodePsdImage(FileLocation* location, ImageBuffer* image, const char* name) {
    DecoderFileRelease release{location};
    if (!ReadDecoderFile(location, name)) return -1;
    ReportScriptErrorFmt(ERR_PSD_NOT_DRAWN, 1, name);
    return -1;
}

int Load_PSB(FileLocation* location, ImageBuffer* image, const char* name, void* owner) {
    if (!AllocImageBuffer(image, 2, 2, name)) return -1;
    // The placeholder is transparent, whatever the buffer held before.
    for (int i = 0; i < 4; ++i) std::memcpy(image->pixels + 4 * i, &g_transparentColor, 4);
    image->hasAlpha = true;
    if (!g_imageCallouts.loadPsbModel) return 0;
    return g_imageCallouts.loadPsbModel(location, name, owner) == 0 ? 0 : -1;
}

int DecodeImageMemory(int fileType, std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    switch (fileType) {
    case FILE_TYPE_BMP: return DecodeBmpMemory(file, image, name);
    case FILE_TYPE_PNG: return DecodePngMemory(file, image, name);
    case FILE_TYPE_JPEG: return DecodeJpegMemory(file, image, name);
    case FILE_TYPE_GIF: return DecodeGifMemory(file, image, name);
    case FILE_TYPE_QCG: return DecodeQcgMemory(file, image, name);
    default: return -1;
    }
}

int DecodeLocatedImage(FileLocation* location, ImageBuffer* image, const char* resolvedName,
                       const char* callerName, void* owner) {
    // Decoding goes into a fresh buffer so that a failed load leaves the old picture whole.
    ImageBuffer decoded;
    switch (location->fileType) {
    case FILE_TYPE_BMP:
        if (DecodeBmpImage(location, &decoded, resolvedName) != 0) return -1;
        break;
    case FILE_TYPE_PNG:
        if (DecodePngImage(location, &decoded, resolvedName) != 0) return -1;
        break;
    case FILE_TYPE_JPEG:
        if (DecodeJpegImage(location, &decoded, resolvedName) != 0) {
            ReportError(ERR_JPEG_DECODE, 1);
            return -1;
        }
        break;
    case FILE_TYPE_GIF:
        if (DecodeGifImage(location, &decoded, resolvedName) != 0) {
            ReportError(ERR_GIF_DECODE, 1);
            return -1;
        }
        break;
    case FILE_TYPE_PSD:
        DecodePsdImage(location, &decoded, resolvedName);
        return -1;
    case FILE_TYPE_QCG:
        if (DecodeQcgImage(location, &decoded, resolvedName) != 0) return -1;
        break;
    case FILE_TYPE_PSB:
        if (Load_PSB(location, &decoded, resolvedName, owner) != 0) return -1;
        break;
    default:
        ReportErrorFmt(ERR_FILE_TYPE, 1, g_imageCommandName, callerName);
        return -1;
    }
    ApplyTransparentColour(location->fileType, &decoded);
    *image = std::move(decoded);
    return 0;
}

int LoadImageByName(ImageBuffer* image, const char* name, ImageLoadInfo* info) {
    ImageLoadInfo local;
    if (!info) info = &local;
    info->fileType = FILE_TYPE_NONE;
    info->resolvedName[0] = '\0';
    FileLocation location;
    char nameCopy[FILE_NAME_MAX + 1];  // resolution rewrites separators in the name it is given
    CopySjisBounded(nameCopy, sizeof nameCopy, name);
    int found = ResolveResourceName(&location, info->resolvedName, sizeof info->resolvedName, nameCopy, 0);
    if (found < 0) return -1;
    if (found == 1) return ClearImageToTransparent(image);
    info->fileType = location.fileType;
    if (DecodeLocatedImage(&location, image, info->resolvedName, name, info->owner) != 0) return -1;
    ResetFrameClock();
    return 0;
}
