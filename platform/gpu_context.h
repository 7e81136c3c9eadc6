// The off-screen drawing device: one OpenGL ES 3.0 context reached through EGL without a window
// (the same under the SDL and headless backends), with a back buffer, textures that can also be
// render targets, one vertex buffer of pre-transformed vertices, the texture-stage combiner the
// layer blend modes are written in, the two transition programs, and read-back into BGRA memory.
// The engine's render code asks for everything here and names no GL call. The EGL and GLES
// libraries are opened only when a device is first opened, so a run that never draws on the
// device never loads them.
#pragma once

#include <cstddef>
#include <cstdint>

struct GpuTexture;  // owned by whoever created it; dies (goes stale) with the device

enum GpuTextureFormat : uint8_t {
    GPU_TEXTURE_BGRA8 = 0,     // 8 bits a channel
    GPU_TEXTURE_RGBA4444 = 1,  // the 16-bit texture setting: 4 bits a channel
};

// The vertex of every draw, 84 bytes: a pre-transformed position in target pixels whose pixel
// centres lie on whole numbers (so a quad from x - 0.5 to x + w - 0.5 covers exactly the pixels
// x .. x + w - 1), depth (not used), reciprocal w, the colour as 0xAARRGGBB, and eight texture
// coordinate pairs (the programs read the first).
struct GpuVertex {
    float x, y, z, rhw;
    uint32_t color;
    float tex[8][2];
};
static_assert(sizeof(GpuVertex) == 84, "the vertex layout is fixed at 84 bytes");

// The texture-stage combiner of the drawing without a program: stage 0 starts from the vertex
// colour; each stage combines two arguments into the current value; a disabled colour operation
// ends the cascade. A stage without a texture whose arguments name its texture passes the
// current value through.
enum GpuStageOp : uint8_t {
    GPU_STAGE_DISABLE = 0,
    GPU_STAGE_SELECT_ARG1 = 1,
    GPU_STAGE_MODULATE = 2,
    GPU_STAGE_BLEND_CURRENT_ALPHA = 3,  // arg1 x current alpha + arg2 x (1 - current alpha)
};
enum GpuStageArg : uint8_t {
    GPU_ARG_TEXTURE = 0,
    GPU_ARG_DIFFUSE = 1,  // the vertex colour
    GPU_ARG_CURRENT = 2,  // the previous stage's result (the vertex colour at stage 0)
    GPU_ARG_TFACTOR = 3,  // the texture factor
};
struct GpuStage {
    GpuStageOp colorOp;
    GpuStageArg colorArg1, colorArg2;
    GpuStageOp alphaOp;  // DISABLE keeps the current alpha
    GpuStageArg alphaArg1, alphaArg2;
};
constexpr int GPU_STAGE_COUNT = 2;

enum GpuBlendFactor : uint8_t {
    GPU_BLEND_ZERO,
    GPU_BLEND_ONE,
    GPU_BLEND_SRC_COLOR,
    GPU_BLEND_INV_SRC_COLOR,
    GPU_BLEND_SRC_ALPHA,
    GPU_BLEND_INV_SRC_ALPHA,
    GPU_BLEND_DEST_COLOR,
    GPU_BLEND_INV_DEST_COLOR,
};
enum GpuBlendOp : uint8_t {
    GPU_BLEND_OP_ADD,
    GPU_BLEND_OP_SUBTRACT,      // source - destination
    GPU_BLEND_OP_REV_SUBTRACT,  // destination - source
    GPU_BLEND_OP_MIN,
    GPU_BLEND_OP_MAX,
};
enum GpuFilter : uint8_t { GPU_FILTER_POINT = 0, GPU_FILTER_LINEAR = 1 };

// Everything a draw reads besides its textures. Blending is always on and applies the same
// factors to colour and alpha.
struct GpuDrawState {
    GpuStage stage[GPU_STAGE_COUNT];
    uint32_t textureFactor;  // 0xAARRGGBB
    GpuBlendFactor srcBlend, destBlend;
    GpuBlendOp blendOp;
    GpuFilter filter;  // both samplers of the stage drawing; always clamped, never mipmapped
};

// What computes a pixel: the stages above, or one of the two transition programs. Both
// programs read texture1 and texture2 at texture coordinate 0 through linear clamped samplers.
enum GpuProgram : uint8_t {
    GPU_PROGRAM_STAGES = 0,
    GPU_PROGRAM_CROSS_FADE = 1,  // texture1 x (1 - fade) + texture2 x fade, all channels; alpha x alphaVal
    GPU_PROGRAM_RULE = 2,        // texture1 with alpha x saturate((fade - texture2.red / 2) x fade2) x alphaVal
};
struct GpuProgramParams {
    GpuTexture* texture1;
    GpuTexture* texture2;  // null reads as opaque black
    float alphaVal, fadeVal, fadeVal2;
};

struct GpuDeviceCaps {
    int32_t maxTextureWidth, maxTextureHeight;
    int32_t shaderLevel;  // 30 for an ES 3.0 context or later; 0 when only an older one exists
    char renderer[128];   // the driver's renderer text, for the system summary
};

enum GpuDeviceStatus : uint8_t {
    GPU_DEVICE_READY = 0,
    GPU_DEVICE_CLOSED = 1,  // no device is open
    GPU_DEVICE_LOST = 2,    // the context was lost: close and open again; every texture is stale
};

// Opens the device with a back buffer of width x height. 0 ready; 1 no usable device: the EGL
// or GLES library is missing (QUAVEN_EGL_LIBRARY names another EGL library), no display or no
// context could be made; why (when not null) then holds the reason. A device that only offers a
// context older than ES 3.0 opens with shaderLevel 0 and can draw nothing: the caller closes it.
// Opening an open device closes it first.
int GpuOpenDevice(int32_t width, int32_t height, GpuDeviceCaps* caps, char* why, size_t whySize);
// Releases the context and everything on it; textures still held become stale. Safe to call
// when nothing is open.
void GpuCloseDevice();
GpuDeviceStatus GpuDeviceState();

// Binds the device to the calling thread for a stretch of work and unbinds it when the
// outermost scope ends, so the next stretch may run on another thread. Calls outside a scope
// bind the device to their thread and leave it bound.
struct GpuDeviceScope {
    GpuDeviceScope();
    ~GpuDeviceScope();
    GpuDeviceScope(const GpuDeviceScope&) = delete;
    GpuDeviceScope& operator=(const GpuDeviceScope&) = delete;
};

// A texture of width x height that can be drawn from and drawn into; contents undefined until
// uploaded or drawn. Null when there is no device or the driver refused.
GpuTexture* GpuCreateTexture(int32_t width, int32_t height, GpuTextureFormat format);
// Frees a texture (a stale one only loses its record). Null is ignored.
void GpuReleaseTexture(GpuTexture* texture);
int32_t GpuTextureWidth(const GpuTexture* texture);
int32_t GpuTextureHeight(const GpuTexture* texture);
bool GpuTextureIsStale(const GpuTexture* texture);
// Replaces the whole texture from top-down BGRA rows (texture width pixels a row, rowBytes
// apart). A 4-bit texture rounds each channel, with error diffusion when dither is set.
// 0, or -1 for a stale texture, a lost device or a driver error.
int GpuUploadTexture(GpuTexture* texture, const uint8_t* bgra, int64_t rowBytes, bool dither);

// The render target of the following clears and draws: a texture, or the back buffer (null).
// 0, or -1 when there is no device or the texture is stale.
int GpuSetRenderTarget(GpuTexture* target);
// Fills the whole render target with 0xAARRGGBB.
void GpuClear(uint32_t color);
// The texture of stage 0 or 1 of the stage drawing (null: none).
void GpuSetStageTexture(int stage, GpuTexture* texture);
// Draws the four vertices as a triangle strip into the render target. params is read only by
// the two programs. 0, or -1 when there is no device or the draw failed.
int GpuDrawStrip(const GpuVertex vertices[4], const GpuDrawState& state, GpuProgram program,
                 const GpuProgramParams* params);
// Copies width x height pixels from the top-left of a texture (or of the back buffer, null) into
// top-down BGRA rows rowBytes apart. 0, or -1 (nothing written) when the size exceeds the
// source, there is no device or the source is stale.
int GpuReadPixels(GpuTexture* source, uint8_t* bgra, int32_t width, int32_t height, int64_t rowBytes);
