// Loading images by name: the allocation rule of image buffers, the choice of decoder by file
// type, the one colour of fully transparent pixels, the missing-picture image, PSD refusal and
// the E-mote model placeholder. Decoders write into an ImageBuffer; putting that buffer onto a
// layer is the layer code's step (it moves the buffer into its Layer).
#pragma once

#include <cstdint>
#include <span>

#include "files/file_location.h"
#include "image/image_buffer.h"

// Blue, green, red 0x80 with alpha 0: every alpha-0 pixel of a loaded image, the pixel of a
// missing picture and new canvas margins. (Shared with the pixel code; one definition is kept
// when the image headers are reconciled.)
inline constexpr uint32_t g_transparentColor = 0x00808080;

// A picture block of bytes (platform/picture_memory.h) made ready for its writer: the image
// workers fault its pages in together, clearing them when clear is set (the first touch of
// fresh memory is most of what a large picture costs on a virtual machine, and the kernel
// takes faults on several processors at once). With hashOut set, MurmurHash2 of hashIn is
// stored there, computed beside that work. Null when memory runs out (then nothing is hashed
// and nothing is reported). The caller frees the block with std::free.
//
// sourceBytes, when known, is the size of the file the picture is decoded from. Memory that
// file cannot fill (more than PICTURE_FILL_RATIO bytes of picture for each of its bytes) is not
// made ready beforehand: a small damaged or hostile file that claims a huge picture then costs
// nothing until its data really is decoded, and the pages a decode never writes are never
// touched (they read as zero).
uint8_t* AllocPicturePages(size_t bytes, bool clear, std::span<const uint8_t> hashIn = {},
                           uint32_t* hashOut = nullptr, size_t sourceBytes = SIZE_MAX);

// About the most that deflate, the densest of the picture formats' codings, expands one byte
// into; real pictures stay far below it.
constexpr size_t PICTURE_FILL_RATIO = 1024;

// Resizes image to width x height: 4 x width x (height + 1) + 4 bytes, the leading bytes of the
// old pixels kept, the rest cleared. A width above 8192 shows the size message and reports
// 100010; no memory reports 104030 with name (100010 without). Both fatal. Returns the pixels
// or null; on null the image is left as it was.
// sourceBytes as for AllocPicturePages, when a decoder allocates its fresh picture.
uint8_t* AllocImageBuffer(ImageBuffer* image, int64_t width, int64_t height, const char* name,
                          size_t sourceBytes = SIZE_MAX);

// Gives every pixel whose alpha byte is 0 the colour g_transparentColor.
void FillTransparentPixels(ImageBuffer* image);

// The pass a load makes after its decode: FillTransparentPixels for a picture of that file
// type that can hold a pixel of alpha 0 (one with alpha, or any GIF); nothing for the rest.
void ApplyTransparentColour(int fileType, ImageBuffer* image);

// Makes image a 1 x 1 picture of g_transparentColor with has-alpha clear; 0, or -1 after a
// reported allocation failure.
int ClearImageToTransparent(ImageBuffer* image);

// The frame-pacing clock restarts after every successful load (a long decode must not count as
// a late frame), through the image callouts.
void ResetFrameClock();

// Name of the layer command, for the report of a located file that is not an image (100030).
// The interpreter sets it from its command names at start-up; empty until then.
extern const char* g_imageCommandName;

// E-mote models (.psb) are a 2 x 2 placeholder handed with the caller's owner (the layer) to
// the image callouts' model loader.

// What a load found, for the caller's bookkeeping (a .psb load makes its layer an E-mote layer).
struct ImageLoadInfo {
    void* owner = nullptr;  // handed to the E-mote model loader
    uint8_t fileType = FILE_TYPE_NONE;  // 0 when no source held the name
    char resolvedName[FILE_NAME_MAX + 1] = {};
};

// Loads the image named by a script (with or without its extension) into image. A name that no
// source holds is no error: image becomes 1 x 1 of g_transparentColor. On success every alpha-0
// pixel holds g_transparentColor and the frame clock restarts. Returns 0, or -1 after an error
// was reported; on failure image is left as it was. info may be null.
int LoadImageByName(ImageBuffer* image, const char* name, ImageLoadInfo* info = nullptr);

// Decodes a located file by its file type with the reports of a failed load (as
// LoadImageByName does after locating); the file image is read and released here. 0 or -1.
int DecodeLocatedImage(FileLocation* location, ImageBuffer* image, const char* resolvedName,
                       const char* callerName, void* owner);

// Decodes a file image held in memory by its file type (1 BMP, 2 PNG, 3 JPEG, 4 GIF, 8 QCG),
// without the transparent-colour pass. 0 on success, non-zero on failure (after the decoder's
// own reports).
int DecodeImageMemory(int fileType, std::span<const uint8_t> file, ImageBuffer* image, const char* name);

// Photoshop files are never decoded: the file is read, then 100220 is reported. Always -1.
int DecodePsdImage(FileLocation* location, ImageBuffer* image, const char* name);

// E-mote model: a 2 x 2 placeholder with has-alpha set, then the model loader when a driver is
// loaded. 0 or -1.
int Load_PSB(FileLocation* location, ImageBuffer* image, const char* name, void* owner);
