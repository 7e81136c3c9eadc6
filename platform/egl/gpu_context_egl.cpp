// The drawing device on OpenGL ES 3.0 through EGL. Owns the library handles, the display and
// context, the back buffer, the vertex buffer, the three programs and the samplers. The
// libraries are opened through their tables (platform/imports/egl_import.h) on the first
// GpuOpenDevice, never at start-up. Rows are kept top-down everywhere: target row 0 is GL window
// row 0, so uploads and read-backs copy rows straight and only the red and blue bytes trade
// places at the edge.
#include "platform/gpu_context.h"
#include "platform/egl/egl_probes.h"

#include "platform/imports/egl_import.h"
#include "platform/imports/import_table.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Draws textured four-vertex strips into textures without a window and hands pixels in and out as
// BGRA bytes. One file-wide device record holds the state shared by these functions, so an open
// has to come first, and the drawing calls pass through a check that the device is open, not lost
// and current on the calling thread. Pixels enter through the upload, are bound to stages or
// passed as effect parameters, are drawn into the chosen target, and leave through the read-back.
// The back buffer is an ordinary texture that stands in when no target or source is named.
// Textures carry the generation they were made on, so those that outlive a close or reopen are
// recognised as stale and their GL names are left alone.
struct GpuTexture {
    GLuint texture;
    GLuint framebuffer;  // made the first time the texture becomes a render target
    int32_t width, height;
    GpuTextureFormat format;
    uint64_t generation;  // the device generation it was made on
};

namespace {

// Both tables, and the one entry taken only once a robust context is made.
struct Api : EglImportTable, GlesImportTable {
    void* eglLibrary = nullptr;
    void* glesLibrary = nullptr;
    PFNGLGETGRAPHICSRESETSTATUSEXTPROC glGetGraphicsResetStatus = nullptr;
};

// There is a single instance of this. The libraries and the display outlive a close and serve the
// next open, while the context and the GL names are made afresh each time.
struct Device {
    Api gl;
    bool loaded = false;
    // The EGL name the tables were filled from, compared on the next open to see whether another
    // library is wanted.
    char loadedName[256] = {};
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    bool open = false;
    // Latched: once set it stays until the device is closed or opened again, and Usable refuses
    // drawing meanwhile although open is still true.
    bool lost = false;
    // Goes up on each successful context creation and again on close. From 1, an open gives 2 and
    // textures are stamped 2; closing gives 3 and reopening 4, so a texture stamped 2 can never
    // match again.
    uint64_t generation = 1;
    GpuTexture* backBuffer = nullptr;
    GLuint vertexArray = 0, vertexBuffer = 0;
    GLuint programs[3] = {};
    GLuint samplers[2] = {};  // point, linear
    // Borrowed pointers, not owned. GpuReleaseTexture clears a matching entry, otherwise the next
    // draw would read a freed texture.
    GpuTexture* stageTexture[GPU_STAGE_COUNT] = {};
    // Size of the current render target. GpuDrawStrip passes it to the vertex shader, so it has to
    // change together with the bound framebuffer.
    int32_t targetWidth = 0, targetHeight = 0;
    GLuint targetFramebuffer = 0;
    // Conversion buffer shared by uploads and read-backs. It is resized for each use and keeps its
    // capacity, which saves an allocation per call; its contents mean nothing between calls.
    std::vector<uint8_t> scratch;
    int scopeDepth = 0;
};

Device gpuDevice;

// Writes a printf-style reason, cut to fit and always terminated. Callers may pass a null buffer
// or size 0 when they do not want the text.
void SetWhy(char* why, size_t size, const char* fmt, ...) {
    if (!why || size == 0) return;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(why, size, fmt, args);
    va_end(args);
}

// Fills both tables, or does nothing when the wanted EGL library is already loaded. It relies on
// GpuOpenDevice having closed the device first, because changing libraries terminates the display
// that a context would still be using.
bool LoadLibraries(char* why, size_t whySize) {
    Api& a = gpuDevice.gl;
    // Read on every open rather than once, so a change of the variable takes effect the next time
    // the device is opened. Unset and empty both mean the default name.
    const char* eglName = std::getenv("QUAVEN_EGL_LIBRARY");
    if (!eglName || !*eglName) eglName = "libEGL.so.1";
    if (gpuDevice.loaded && std::strcmp(eglName, gpuDevice.loadedName) == 0) return true;
    if (gpuDevice.loaded) {
        // Another library was asked for: let go of the old display. The old library stays
        // mapped, since drivers do not all survive being unloaded.
        if (gpuDevice.display != EGL_NO_DISPLAY) a.eglTerminate(gpuDevice.display);
        gpuDevice.display = EGL_NO_DISPLAY;
        gpuDevice.loaded = false;
        // Clears the entries along with the handles, so no pointer into the former library can be
        // called by mistake.
        a = Api{};
    }
    std::string error;
    a.eglLibrary = OpenImportTable(eglName, static_cast<EglImportTable*>(&a), &error);
    if (!a.eglLibrary) {
        SetWhy(why, whySize, "no EGL library (%s)", error.c_str());
        return false;
    }
    // The EGL table has to be filled before this call, since the lookup passed here goes through
    // its eglGetProcAddress.
    a.glesLibrary = OpenImportTable("libGLESv2.so.2", static_cast<GlesImportTable*>(&a), &error, IMPORT_LOCAL,
                                    [](const char* name) {
                                        return reinterpret_cast<void*>(gpuDevice.gl.eglGetProcAddress(name));
                                    });
    if (!a.glesLibrary) {
        SetWhy(why, whySize, "no GLES library (%s)", error.c_str());
        // The two libraries are kept as a pair: without GLES the EGL one is closed too, and the
        // next open starts from an empty table.
        CloseImportLibrary(a.eglLibrary);
        a = Api{};
        return false;
    }
    // Set only after both tables are filled, so a failed attempt is tried again in full.
    gpuDevice.loaded = true;
    std::snprintf(gpuDevice.loadedName, sizeof gpuDevice.loadedName, "%s", eglName);
    return true;
}

// A display without a window: Mesa's surfaceless platform, then the first EGL device, then the
// default display.
EGLDisplay OpenDisplay() {
    Api& a = gpuDevice.gl;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(a.eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // Asking with no display gives the client extensions. An EGL without that notion answers null,
    // which the has check below treats as naming no extension.
    const char* clientExtensions = a.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto has = [&](const char* name) { return clientExtensions && std::strstr(clientExtensions, name); };
    EGLint major = 0, minor = 0;
    if (getPlatformDisplay && has("EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY && a.eglInitialize(d, &major, &minor)) return d;
    }
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(a.eglGetProcAddress("eglQueryDevicesEXT"));
    if (getPlatformDisplay && queryDevices && has("EGL_EXT_platform_device")) {
        EGLDeviceEXT devices[4];
        EGLint count = 0;
        if (queryDevices(4, devices, &count) && count > 0) {
            EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
            if (d != EGL_NO_DISPLAY && a.eglInitialize(d, &major, &minor)) return d;
        }
    }
    EGLDisplay d = a.eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && a.eglInitialize(d, &major, &minor)) return d;
    return EGL_NO_DISPLAY;
}

// Makes a context of the given major version, sharing nothing with another. It returns
// EGL_NO_CONTEXT on failure and leaves the choice of a weaker request to GpuOpenDevice.
EGLContext CreateContext(EGLDisplay display, int major, bool robust) {
    Api& a = gpuDevice.gl;
    EGLConfig config = EGL_NO_CONFIG_KHR;
    const char* extensions = a.eglQueryString(display, EGL_EXTENSIONS);
    // With this extension a context needs no config. Without it one must be chosen that can render
    // the requested ES version, and finding none ends the attempt.
    if (!extensions || !std::strstr(extensions, "EGL_KHR_no_config_context")) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, major >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT,
                                     EGL_NONE};
        EGLint count = 0;
        if (!a.eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) return EGL_NO_CONTEXT;
    }
    // The list holds name and value pairs closed by EGL_NONE: three entries for a plain context,
    // five for a robust one.
    EGLint attributes[8];
    int n = 0;
    attributes[n++] = EGL_CONTEXT_MAJOR_VERSION;
    attributes[n++] = major;
    if (robust) {
        // Asks that a graphics reset loses the context and is reported, which is what lets
        // GpuDeviceState notice it.
        attributes[n++] = EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT;
        attributes[n++] = EGL_LOSE_CONTEXT_ON_RESET_EXT;
    }
    attributes[n++] = EGL_NONE;
    return a.eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
}

// Binds the context to the calling thread without any surface, since drawing goes to framebuffer
// objects. The early return matters because this runs in nearly every call, and a real
// eglMakeCurrent may flush the pipeline.
bool MakeCurrent() {
    if (!gpuDevice.open) return false;
    Api& a = gpuDevice.gl;
    if (a.eglGetCurrentContext() == gpuDevice.context) return true;
    return a.eglMakeCurrent(gpuDevice.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gpuDevice.context) == EGL_TRUE;
}

// Ready to draw: open, not lost, bound to this thread.
bool Usable() { return gpuDevice.open && !gpuDevice.lost && MakeCurrent(); }

// True when the texture's GL names belong to the present context. It accepts null but does not
// look at the lost flag, so callers pair it with Usable or test the flag themselves.
bool Live(const GpuTexture* t) { return t && t->generation == gpuDevice.generation && gpuDevice.open; }

// Y is not flipped, so vertex row 0 lands in GL row 0. For a target 800 wide, x = -0.5 maps to -1
// and x = 799.5 to +1. The incoming w is a reciprocal and must not be 0; multiplying by its
// inverse cancels in the GPU's divide and leaves only perspective-correct interpolation. The
// version directive must open the string, with no line break before it.
const char* const VERTEX_SHADER = R"(#version 300 es
layout(location = 0) in vec4 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inTex0;
uniform vec2 uTargetSize;
out vec4 vColor;
out vec2 vTex0;
void main() {
    // Pixel centres of the vertex space lie on whole numbers, those of GL on halves.
    float w = 1.0 / inPosition.w;
    vec2 ndc = (inPosition.xy + 0.5) / uTargetSize * 2.0 - 1.0;
    gl_Position = vec4(ndc * w, 0.0, w);
    vColor = inColor.zyxw;  // the colour's bytes are blue, green, red, alpha
    vTex0 = inTex0;
}
)";

// Operation 0 ends the chain, 1 takes the first argument, 2 multiplies, 3 blends by the running
// alpha. Arguments 0 to 3 mean texture, vertex colour, running result and factor; GpuDrawStrip
// passes the state's numbers unchanged, so its enums must agree. A stage that names a missing
// texture is skipped and the running result goes on; the second argument counts only for
// operations above 1. Sampler arrays need constant indices in this GLSL version, hence the two
// written-out texture calls.
const char* const STAGES_SHADER = R"(#version 300 es
precision highp float;
in vec4 vColor;
in vec2 vTex0;
uniform sampler2D uStageTexture[2];
uniform int uHasTexture[2];
uniform int uColorOp[2];
uniform int uColorArg1[2];
uniform int uColorArg2[2];
uniform int uAlphaOp[2];
uniform int uAlphaArg1[2];
uniform int uAlphaArg2[2];
uniform vec4 uFactor;
out vec4 fragColor;
vec4 Arg(int a, vec4 tex, vec4 current) {
    if (a == 0) return tex;
    if (a == 1) return vColor;
    if (a == 2) return current;
    return uFactor;
}
void main() {
    vec4 current = vColor;
    for (int i = 0; i < 2; ++i) {
        if (uColorOp[i] == 0) break;
        bool namesTexture = uColorArg1[i] == 0 || (uColorOp[i] > 1 && uColorArg2[i] == 0) ||
                            (uAlphaOp[i] != 0 && (uAlphaArg1[i] == 0 || (uAlphaOp[i] > 1 && uAlphaArg2[i] == 0)));
        if (uHasTexture[i] == 0 && namesTexture) continue;
        vec4 tex = i == 0 ? texture(uStageTexture[0], vTex0) : texture(uStageTexture[1], vTex0);
        vec4 c1 = Arg(uColorArg1[i], tex, current);
        vec4 c2 = Arg(uColorArg2[i], tex, current);
        vec3 rgb = c1.rgb;
        if (uColorOp[i] == 2) rgb = c1.rgb * c2.rgb;
        else if (uColorOp[i] == 3) rgb = c1.rgb * current.a + c2.rgb * (1.0 - current.a);
        float alpha = current.a;
        if (uAlphaOp[i] != 0) {
            vec4 a1 = Arg(uAlphaArg1[i], tex, current);
            vec4 a2 = Arg(uAlphaArg2[i], tex, current);
            alpha = a1.a;
            if (uAlphaOp[i] == 2) alpha = a1.a * a2.a;
            else if (uAlphaOp[i] == 3) alpha = a1.a * current.a + a2.a * (1.0 - current.a);
        }
        current = vec4(rgb, alpha);
    }
    fragColor = current;
}
)";

// Pass0 of the transition effect.
const char* const CROSS_FADE_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTex0;
uniform sampler2D Samp1;
uniform sampler2D Samp2;
uniform float QV_AlphaVal;
uniform float QV_FadeVal;
out vec4 fragColor;
void main() {
    vec4 c = texture(Samp1, vTex0) * (1.0 - QV_FadeVal) + texture(Samp2, vTex0) * QV_FadeVal;
    c.a *= QV_AlphaVal;
    fragColor = c;
}
)";

// Pass1 of the transition effect.
const char* const RULE_SHADER = R"(#version 300 es
precision highp float;
in vec2 vTex0;
uniform sampler2D Samp1;
uniform sampler2D Samp2;
uniform float QV_AlphaVal;
uniform float QV_FadeVal;
uniform float QV_FadeVal2;
out vec4 fragColor;
void main() {
    vec4 c = texture(Samp1, vTex0);
    c.a = c.a * clamp((QV_FadeVal - texture(Samp2, vTex0).r / 2.0) * QV_FadeVal2, 0.0, 1.0) * QV_AlphaVal;
    fragColor = c;
}
)";

// Builds one program from the shared vertex shader and the given fragment shader. It returns 0 on
// failure with the driver's log in why, and leaves no shader or program behind.
GLuint CompileProgram(const char* fragmentSource, char* why, size_t whySize) {
    Api& a = gpuDevice.gl;
    auto compile = [&](GLenum type, const char* source) -> GLuint {
        GLuint s = a.glCreateShader(type);
        a.glShaderSource(s, 1, &source, nullptr);
        a.glCompileShader(s);
        GLint ok = 0;
        a.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[512] = {};
            a.glGetShaderInfoLog(s, sizeof log, nullptr, log);
            SetWhy(why, whySize, "shader: %s", log);
            a.glDeleteShader(s);
            return 0;
        }
        return s;
    };
    GLuint vs = compile(GL_VERTEX_SHADER, VERTEX_SHADER);
    GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragmentSource) : 0;
    if (!fs) {
        if (vs) a.glDeleteShader(vs);
        return 0;
    }
    GLuint p = a.glCreateProgram();
    a.glAttachShader(p, vs);
    a.glAttachShader(p, fs);
    a.glLinkProgram(p);
    // Attached shaders are only marked here; GL frees them when the program itself is deleted, so
    // no handles need to be kept.
    a.glDeleteShader(vs);
    a.glDeleteShader(fs);
    GLint ok = 0;
    a.glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        a.glGetProgramInfoLog(p, sizeof log, nullptr, log);
        SetWhy(why, whySize, "program: %s", log);
        a.glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Makes the objects that last as long as the context. On failure it returns with part of them
// made, and GpuOpenDevice then calls GpuCloseDevice, which deletes the names that are not 0.
bool CreateObjects(char* why, size_t whySize) {
    Api& a = gpuDevice.gl;
    const char* sources[3] = {STAGES_SHADER, CROSS_FADE_SHADER, RULE_SHADER};
    for (int i = 0; i < 3; ++i) {
        gpuDevice.programs[i] = CompileProgram(sources[i], why, whySize);
        if (!gpuDevice.programs[i]) return false;
    }
    // Sampler uniforms are set on the program in use and stay with it, so the texture units are
    // assigned once here and not on each draw.
    a.glUseProgram(gpuDevice.programs[GPU_PROGRAM_STAGES]);
    const GLint units[2] = {0, 1};
    a.glUniform1iv(a.glGetUniformLocation(gpuDevice.programs[GPU_PROGRAM_STAGES], "uStageTexture"), 2, units);
    for (int i = 1; i < 3; ++i) {
        a.glUseProgram(gpuDevice.programs[i]);
        a.glUniform1i(a.glGetUniformLocation(gpuDevice.programs[i], "Samp1"), 0);
        a.glUniform1i(a.glGetUniformLocation(gpuDevice.programs[i], "Samp2"), 1);
    }
    // Sampler objects override the filter and wrap settings of the bound texture, so one texture
    // can be drawn with point or linear filtering without being changed.
    a.glGenSamplers(2, gpuDevice.samplers);
    for (int i = 0; i < 2; ++i) {
        const GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
        a.glSamplerParameteri(gpuDevice.samplers[i], GL_TEXTURE_MIN_FILTER, filter);
        a.glSamplerParameteri(gpuDevice.samplers[i], GL_TEXTURE_MAG_FILTER, filter);
        a.glSamplerParameteri(gpuDevice.samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        a.glSamplerParameteri(gpuDevice.samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    a.glGenVertexArrays(1, &gpuDevice.vertexArray);
    a.glBindVertexArray(gpuDevice.vertexArray);
    a.glGenBuffers(1, &gpuDevice.vertexBuffer);
    // The buffer has to be bound before the attribute pointers are set, because each pointer
    // records the buffer bound at that moment.
    a.glBindBuffer(GL_ARRAY_BUFFER, gpuDevice.vertexBuffer);
    // Room for exactly one strip. GpuDrawStrip overwrites it in place on each draw.
    a.glBufferData(GL_ARRAY_BUFFER, 4 * sizeof(GpuVertex), nullptr, GL_DYNAMIC_DRAW);
    const GLsizei stride = sizeof(GpuVertex);
    a.glEnableVertexAttribArray(0);
    a.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(GpuVertex, x)));
    a.glEnableVertexAttribArray(1);
    // Normalised, so the shader sees each colour byte as 0.0 to 1.0.
    a.glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                            reinterpret_cast<void*>(offsetof(GpuVertex, color)));
    // Eight coordinate pairs lie one after another in the vertex and go to locations 2 to 9; pair
    // 3, for example, starts 24 bytes into tex.
    for (int k = 0; k < 8; ++k) {
        a.glEnableVertexAttribArray(2 + k);
        a.glVertexAttribPointer(2 + k, 2, GL_FLOAT, GL_FALSE, stride,
                                reinterpret_cast<void*>(offsetof(GpuVertex, tex) + k * 2 * sizeof(float)));
    }
    a.glDisable(GL_DEPTH_TEST);
    a.glDisable(GL_CULL_FACE);
    a.glDisable(GL_DITHER);
    // Blending stays on from here; an opaque draw is expressed by the factors one and zero.
    a.glEnable(GL_BLEND);
    // The scratch rows have no padding. With GL's default alignment of 4, a 4444 row three pixels
    // wide would be read as 8 bytes instead of 6 and the picture would shear.
    a.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    a.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return a.glGetError() == GL_NO_ERROR;
}

// Attaches the texture to a framebuffer of its own on first use. That leaves the new framebuffer
// bound, so both callers bind the one they want afterwards.
bool EnsureFramebuffer(GpuTexture* t) {
    Api& a = gpuDevice.gl;
    if (t->framebuffer) return true;
    a.glGenFramebuffers(1, &t->framebuffer);
    a.glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    a.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
    return a.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Needs the owning context current. The names are zeroed, which makes a second call harmless.
void DestroyTextureObjects(GpuTexture* t) {
    Api& a = gpuDevice.gl;
    if (t->framebuffer) a.glDeleteFramebuffers(1, &t->framebuffer);
    if (t->texture) a.glDeleteTextures(1, &t->texture);
    t->framebuffer = 0;
    t->texture = 0;
}

// The switch has no default, so a compiler can warn about an enumerator without a case; a value
// outside the enum falls back to one.
GLenum BlendFactor(GpuBlendFactor f) {
    switch (f) {
    case GPU_BLEND_ZERO: return GL_ZERO;
    case GPU_BLEND_ONE: return GL_ONE;
    case GPU_BLEND_SRC_COLOR: return GL_SRC_COLOR;
    case GPU_BLEND_INV_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case GPU_BLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case GPU_BLEND_INV_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GPU_BLEND_DEST_COLOR: return GL_DST_COLOR;
    case GPU_BLEND_INV_DEST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    }
    return GL_ONE;
}

// Minimum and maximum ignore the blend factors in GL. A value outside the enum falls back to
// adding.
GLenum BlendEquation(GpuBlendOp op) {
    switch (op) {
    case GPU_BLEND_OP_ADD: return GL_FUNC_ADD;
    case GPU_BLEND_OP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case GPU_BLEND_OP_REV_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case GPU_BLEND_OP_MIN: return GL_MIN;
    case GPU_BLEND_OP_MAX: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

// A null or stale texture unbinds the unit, so a name from an earlier context is never bound. The
// unit is left active, which is why creation and upload select unit 0 themselves.
void BindTextureUnit(int unit, GpuTexture* t, GLuint sampler) {
    Api& a = gpuDevice.gl;
    a.glActiveTexture(GL_TEXTURE0 + unit);
    a.glBindTexture(GL_TEXTURE_2D, Live(t) ? t->texture : 0);
    a.glBindSampler(unit, sampler);
}

// Unbinds before destroying, because EGL puts off the destruction of a context that is still
// current. It may be called again with no context left, as happens when the device is closed after
// a simulated loss.
void DropContext() {
    Api& a = gpuDevice.gl;
    if (gpuDevice.context != EGL_NO_CONTEXT) {
        if (a.eglGetCurrentContext() == gpuDevice.context)
            a.eglMakeCurrent(gpuDevice.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        a.eglDestroyContext(gpuDevice.display, gpuDevice.context);
    }
    gpuDevice.context = EGL_NO_CONTEXT;
}

}  // namespace

// Returns 0 on success and 1 on failure with the reason in why. Any open device is closed first,
// even when the new request then turns out to be invalid.
int GpuOpenDevice(int32_t width, int32_t height, GpuDeviceCaps* caps, char* why, size_t whySize) {
    GpuCloseDevice();
    if (caps) *caps = GpuDeviceCaps{};
    if (width <= 0 || height <= 0) {
        SetWhy(why, whySize, "no back-buffer size");
        return 1;
    }
    if (!LoadLibraries(why, whySize)) return 1;
    Api& a = gpuDevice.gl;
    if (gpuDevice.display == EGL_NO_DISPLAY) gpuDevice.display = OpenDisplay();
    if (gpuDevice.display == EGL_NO_DISPLAY) {
        SetWhy(why, whySize, "no EGL display");
        return 1;
    }
    if (!a.eglBindAPI(EGL_OPENGL_ES_API)) {
        SetWhy(why, whySize, "no OpenGL ES in EGL");
        return 1;
    }
    const char* extensions = a.eglQueryString(gpuDevice.display, EGL_EXTENSIONS);
    const bool robust = extensions && std::strstr(extensions, "EGL_EXT_create_context_robustness");
    int level = 30;
    // Requests go from the best to the least: ES 3 with reset notification, ES 3 without it, then
    // ES 2, which is reported as level 0 and gets no drawing objects.
    EGLContext context = CreateContext(gpuDevice.display, 3, robust);
    if (context == EGL_NO_CONTEXT && robust) context = CreateContext(gpuDevice.display, 3, false);
    if (context == EGL_NO_CONTEXT) {
        context = CreateContext(gpuDevice.display, 2, false);
        level = 0;
    }
    if (context == EGL_NO_CONTEXT) {
        SetWhy(why, whySize, "no OpenGL ES context (EGL error 0x%x)", a.eglGetError());
        return 1;
    }
    gpuDevice.context = context;
    // Open must be set before MakeCurrent, which refuses a closed device, and the generation must
    // rise before the back buffer is made and stamped with it.
    gpuDevice.open = true;
    gpuDevice.lost = false;
    gpuDevice.generation += 1;
    if (!MakeCurrent()) {
        SetWhy(why, whySize, "the context cannot be made current");
        GpuCloseDevice();
        return 1;
    }
    GLint maxSize = 0;
    a.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (caps) {
        caps->maxTextureWidth = maxSize;
        caps->maxTextureHeight = maxSize;
        caps->shaderLevel = level;
        const char* renderer = reinterpret_cast<const char*>(a.glGetString(GL_RENDERER));
        std::snprintf(caps->renderer, sizeof caps->renderer, "%s", renderer ? renderer : "");
    }
    if (level == 0) return 0;  // the caller looks at the level and closes
    a.glGetGraphicsResetStatus = reinterpret_cast<PFNGLGETGRAPHICSRESETSTATUSEXTPROC>(
        robust ? a.eglGetProcAddress("glGetGraphicsResetStatusEXT") : nullptr);
    if (!CreateObjects(why, whySize)) {
        GpuCloseDevice();
        return 1;
    }
    // The back buffer has to be stored before the target is set, since a null target resolves to
    // it.
    gpuDevice.backBuffer = GpuCreateTexture(width, height, GPU_TEXTURE_BGRA8);
    gpuDevice.targetFramebuffer = 0;
    if (!gpuDevice.backBuffer || GpuSetRenderTarget(nullptr) != 0) {
        SetWhy(why, whySize, "no back buffer of %d x %d", width, height);
        GpuCloseDevice();
        return 1;
    }
    return 0;
}

// Does nothing on a closed device, and keeps the libraries and display. Textures held by callers
// become stale but their records still have to be released.
void GpuCloseDevice() {
    if (!gpuDevice.open) return;
    Api& a = gpuDevice.gl;
    // After a loss, or when the context cannot be bound, no GL deletes are issued; the names are
    // simply forgotten below and the objects go with the context.
    if (!gpuDevice.lost && MakeCurrent()) {
        if (gpuDevice.backBuffer) DestroyTextureObjects(gpuDevice.backBuffer);
        for (GLuint& p : gpuDevice.programs)
            if (p) a.glDeleteProgram(p);
        if (gpuDevice.samplers[0]) a.glDeleteSamplers(2, gpuDevice.samplers);
        if (gpuDevice.vertexBuffer) a.glDeleteBuffers(1, &gpuDevice.vertexBuffer);
        if (gpuDevice.vertexArray) a.glDeleteVertexArrays(1, &gpuDevice.vertexArray);
    }
    delete gpuDevice.backBuffer;
    gpuDevice.backBuffer = nullptr;
    for (GLuint& p : gpuDevice.programs) p = 0;
    gpuDevice.samplers[0] = gpuDevice.samplers[1] = 0;
    gpuDevice.vertexBuffer = gpuDevice.vertexArray = 0;
    gpuDevice.stageTexture[0] = gpuDevice.stageTexture[1] = nullptr;
    DropContext();
    gpuDevice.open = false;
    gpuDevice.lost = false;
    gpuDevice.scopeDepth = 0;
    gpuDevice.generation += 1;  // every texture still held goes stale
}

// Asks the driver only while the device is not yet known to be lost. The answer is latched,
// because the driver may report no error again once the reset has finished. Without the reset
// query a device stays ready unless a loss is simulated.
GpuDeviceStatus GpuDeviceState() {
    if (!gpuDevice.open) return GPU_DEVICE_CLOSED;
    if (gpuDevice.lost) return GPU_DEVICE_LOST;
    if (gpuDevice.gl.glGetGraphicsResetStatus && MakeCurrent() &&
        gpuDevice.gl.glGetGraphicsResetStatus() != GL_NO_ERROR)
        gpuDevice.lost = true;
    return gpuDevice.lost ? GPU_DEVICE_LOST : GPU_DEVICE_READY;
}

// Leaves open set and the generation unchanged, so the device reports lost, and drawing stays
// refused until it is closed or opened anew.
void GpuSimulateDeviceLoss() {
    if (!gpuDevice.open || gpuDevice.lost) return;
    // What a reset leaves: the context and every object on it are gone.
    DropContext();
    gpuDevice.lost = true;
}

// Only counts; the context is bound later, by the first call that needs it.
GpuDeviceScope::GpuDeviceScope() { gpuDevice.scopeDepth += 1; }

// The end of the outermost scope unbinds the context, so another thread can take it, as a context
// is current on one thread at a time. The test for a depth above 0 matters when the device is
// closed inside a scope: that resets the count, and the remaining destructors must not go below 0.
GpuDeviceScope::~GpuDeviceScope() {
    if (gpuDevice.scopeDepth > 0 && --gpuDevice.scopeDepth == 0 && gpuDevice.open &&
        gpuDevice.context != EGL_NO_CONTEXT && gpuDevice.gl.eglGetCurrentContext() == gpuDevice.context)
        gpuDevice.gl.eglMakeCurrent(gpuDevice.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Returns null for an empty size, an unusable device or a GL failure such as lack of memory. The
// contents are undefined until something is uploaded, cleared or drawn.
GpuTexture* GpuCreateTexture(int32_t width, int32_t height, GpuTextureFormat format) {
    if (width <= 0 || height <= 0 || !Usable()) return nullptr;
    Api& a = gpuDevice.gl;
    // Drops errors left by earlier calls, so the check at the end speaks only for this texture.
    while (a.glGetError() != GL_NO_ERROR) {
    }
    auto* t = new GpuTexture{};
    t->width = width;
    t->height = height;
    t->format = format;
    t->generation = gpuDevice.generation;
    a.glGenTextures(1, &t->texture);
    a.glActiveTexture(GL_TEXTURE0);
    a.glBindTexture(GL_TEXTURE_2D, t->texture);
    if (format == GPU_TEXTURE_RGBA4444)
        a.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, width, height, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, nullptr);
    else
        a.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // There is a single level. Saying so, with a filter that needs no mipmaps, keeps the texture
    // complete; GL's default minifying filter would expect the smaller levels.
    a.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    a.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    a.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    a.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    a.glBindTexture(GL_TEXTURE_2D, 0);
    if (a.glGetError() != GL_NO_ERROR) {
        DestroyTextureObjects(t);
        delete t;
        return nullptr;
    }
    return t;
}

void GpuReleaseTexture(GpuTexture* texture) {
    if (!texture) return;
    for (GpuTexture*& s : gpuDevice.stageTexture)
        if (s == texture) s = nullptr;
    // A stale texture frees only its record: its names may since have been given to other objects
    // in the new context.
    if (Live(texture) && Usable()) DestroyTextureObjects(texture);
    delete texture;
}

int32_t GpuTextureWidth(const GpuTexture* texture) { return texture ? texture->width : 0; }
int32_t GpuTextureHeight(const GpuTexture* texture) { return texture ? texture->height : 0; }
// Null counts as stale. The lost flag is tested as well because a loss alone does not raise the
// generation.
bool GpuTextureIsStale(const GpuTexture* texture) { return !Live(texture) || gpuDevice.lost; }

// Replaces the whole texture. The source needs as many rows as the texture, rowBytes apart, with 4
// bytes per pixel; dither matters only for the 4444 format. Returns 0, or -1 on failure.
int GpuUploadTexture(GpuTexture* texture, const uint8_t* bgra, int64_t rowBytes, bool dither) {
    if (!Live(texture) || !bgra || !Usable()) return -1;
    Api& a = gpuDevice.gl;
    const int32_t w = texture->width, h = texture->height;
    std::vector<uint8_t>& out = gpuDevice.scratch;
    if (texture->format == GPU_TEXTURE_RGBA4444) {
        out.resize(static_cast<size_t>(w) * h * 2);
        // Error diffusion carries each channel's rounding error right and down.
        std::vector<float> error(dither ? static_cast<size_t>(w + 2) * 4 * 2 : 0, 0.0f);
        for (int32_t y = 0; y < h; ++y) {
            // Two error rows take turns by the parity of y. Each has a spare cell at both ends,
            // with pixel x at cell x + 1, so the shares going left of the first pixel and right of
            // the last stay inside the array.
            float* cur = dither ? &error[static_cast<size_t>(y & 1) * (w + 2) * 4] : nullptr;
            float* next = dither ? &error[static_cast<size_t>((y + 1) & 1) * (w + 2) * 4] : nullptr;
            // This row held the errors used up by the line above; left in place they would be
            // added a second time.
            if (dither) std::fill(next, next + (w + 2) * 4, 0.0f);
            const uint8_t* row = bgra + y * rowBytes;
            for (int32_t x = 0; x < w; ++x) {
                // Channels in the order red, green, blue, alpha.
                const uint8_t src[4] = {row[x * 4 + 2], row[x * 4 + 1], row[x * 4 + 0], row[x * 4 + 3]};
                uint16_t packed = 0;
                for (int c = 0; c < 4; ++c) {
                    float v = src[c];
                    if (dither) v += cur[(x + 1) * 4 + c];
                    // Maps 0 to 255 onto 0 to 15, where each step is worth 17. The value 100 gives
                    // 5.88, rounded to 6, which stands for 102.
                    int q = static_cast<int>(std::lround(std::clamp(v, 0.0f, 255.0f) * 15.0f / 255.0f));
                    if (dither) {
                        // Taken from the unclamped value, so an overshoot is passed on too: 260 is
                        // stored as 15, meaning 255, and leaves 5. For the value 100 the error is
                        // -2, of which the right neighbour gets -0.875 and the row below -0.375,
                        // -0.625 and -0.125.
                        const float e = v - q * 17.0f;
                        cur[(x + 2) * 4 + c] += e * 7.0f / 16.0f;
                        next[x * 4 + c] += e * 3.0f / 16.0f;
                        next[(x + 1) * 4 + c] += e * 5.0f / 16.0f;
                        next[(x + 2) * 4 + c] += e * 1.0f / 16.0f;
                    }
                    // Red takes the top four bits and alpha the lowest: 15, 0, 8, 15 packs to
                    // 0xF08F.
                    packed = static_cast<uint16_t>(packed | (q << (12 - 4 * c)));
                }
                // The packed value is stored in the machine's own byte order, as GL reads 16-bit
                // packed pixels.
                std::memcpy(&out[(static_cast<size_t>(y) * w + x) * 2], &packed, 2);
            }
        }
    } else {
        out.resize(static_cast<size_t>(w) * h * 4);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = bgra + y * rowBytes;
            uint8_t* dst = &out[static_cast<size_t>(y) * w * 4];
            for (int32_t x = 0; x < w; ++x) {
                dst[x * 4 + 0] = row[x * 4 + 2];
                dst[x * 4 + 1] = row[x * 4 + 1];
                dst[x * 4 + 2] = row[x * 4 + 0];
                dst[x * 4 + 3] = row[x * 4 + 3];
            }
        }
    }
    while (a.glGetError() != GL_NO_ERROR) {
    }
    a.glActiveTexture(GL_TEXTURE0);
    a.glBindTexture(GL_TEXTURE_2D, texture->texture);
    a.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA,
                      texture->format == GPU_TEXTURE_RGBA4444 ? GL_UNSIGNED_SHORT_4_4_4_4 : GL_UNSIGNED_BYTE,
                      out.data());
    a.glBindTexture(GL_TEXTURE_2D, 0);
    return a.glGetError() == GL_NO_ERROR ? 0 : -1;
}

// Null selects the back buffer. The viewport and the recorded size follow the target, so vertex
// positions are always in pixels of the texture being drawn to.
int GpuSetRenderTarget(GpuTexture* target) {
    if (!Usable()) return -1;
    GpuTexture* t = target ? target : gpuDevice.backBuffer;
    if (!Live(t) || !EnsureFramebuffer(t)) return -1;
    Api& a = gpuDevice.gl;
    a.glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    a.glViewport(0, 0, t->width, t->height);
    gpuDevice.targetWidth = t->width;
    gpuDevice.targetHeight = t->height;
    // Remembered so that GpuReadPixels can put the drawing target back.
    gpuDevice.targetFramebuffer = t->framebuffer;
    return 0;
}

int32_t GpuBackBufferWidth() { return gpuDevice.backBuffer ? gpuDevice.backBuffer->width : 0; }
int32_t GpuBackBufferHeight() { return gpuDevice.backBuffer ? gpuDevice.backBuffer->height : 0; }

void GpuClear(uint32_t color) {
    if (!Usable()) return;
    Api& a = gpuDevice.gl;
    // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 clears to
    // full red with alpha 128/255.
    a.glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                   (color >> 24) / 255.0f);
    a.glClear(GL_COLOR_BUFFER_BIT);
}

// Only stores the pointer; binding waits for the draw. Null empties the stage, and a stage number
// out of range is ignored.
void GpuSetStageTexture(int stage, GpuTexture* texture) {
    if (stage >= 0 && stage < GPU_STAGE_COUNT) gpuDevice.stageTexture[stage] = texture;
}

// Draws one strip into the current target and returns 0, or -1 when the device is unusable, the
// program is out of range or GL reports an error. Stage textures serve the stages program; the two
// effects take theirs from params.
int GpuDrawStrip(const GpuVertex vertices[4], const GpuDrawState& state, GpuProgram program,
                 const GpuProgramParams* params) {
    if (!Usable() || program > GPU_PROGRAM_RULE) return -1;
    Api& a = gpuDevice.gl;
    const GLuint p = gpuDevice.programs[program];
    a.glUseProgram(p);
    a.glUniform2f(a.glGetUniformLocation(p, "uTargetSize"), static_cast<float>(gpuDevice.targetWidth),
                  static_cast<float>(gpuDevice.targetHeight));
    if (program == GPU_PROGRAM_STAGES) {
        GLint hasTexture[2], colorOp[2], colorArg1[2], colorArg2[2], alphaOp[2], alphaArg1[2], alphaArg2[2];
        for (int i = 0; i < GPU_STAGE_COUNT; ++i) {
            GpuTexture* t = gpuDevice.stageTexture[i];
            // A stale texture counts as missing here, so the shader skips the stages that name it
            // instead of sampling nothing.
            hasTexture[i] = Live(t) ? 1 : 0;
            BindTextureUnit(i, t, gpuDevice.samplers[state.filter == GPU_FILTER_POINT ? 0 : 1]);
            colorOp[i] = state.stage[i].colorOp;
            colorArg1[i] = state.stage[i].colorArg1;
            colorArg2[i] = state.stage[i].colorArg2;
            alphaOp[i] = state.stage[i].alphaOp;
            alphaArg1[i] = state.stage[i].alphaArg1;
            alphaArg2[i] = state.stage[i].alphaArg2;
        }
        a.glUniform1iv(a.glGetUniformLocation(p, "uHasTexture"), 2, hasTexture);
        a.glUniform1iv(a.glGetUniformLocation(p, "uColorOp"), 2, colorOp);
        a.glUniform1iv(a.glGetUniformLocation(p, "uColorArg1"), 2, colorArg1);
        a.glUniform1iv(a.glGetUniformLocation(p, "uColorArg2"), 2, colorArg2);
        a.glUniform1iv(a.glGetUniformLocation(p, "uAlphaOp"), 2, alphaOp);
        a.glUniform1iv(a.glGetUniformLocation(p, "uAlphaArg1"), 2, alphaArg1);
        a.glUniform1iv(a.glGetUniformLocation(p, "uAlphaArg2"), 2, alphaArg2);
        const uint32_t f = state.textureFactor;
        a.glUniform4f(a.glGetUniformLocation(p, "uFactor"), ((f >> 16) & 0xFF) / 255.0f, ((f >> 8) & 0xFF) / 255.0f,
                      (f & 0xFF) / 255.0f, (f >> 24) / 255.0f);
    } else {
        const GpuProgramParams none{};
        const GpuProgramParams& e = params ? *params : none;
        // The effect's own samplers: linear, clamped, whatever the stage drawing uses.
        BindTextureUnit(0, e.texture1, gpuDevice.samplers[1]);
        BindTextureUnit(1, e.texture2, gpuDevice.samplers[1]);
        a.glUniform1f(a.glGetUniformLocation(p, "QV_AlphaVal"), e.alphaVal);
        a.glUniform1f(a.glGetUniformLocation(p, "QV_FadeVal"), e.fadeVal);
        if (program == GPU_PROGRAM_RULE) a.glUniform1f(a.glGetUniformLocation(p, "QV_FadeVal2"), e.fadeVal2);
    }
    // One pair of factors serves colour and alpha alike.
    a.glBlendFunc(BlendFactor(state.srcBlend), BlendFactor(state.destBlend));
    a.glBlendEquation(BlendEquation(state.blendOp));
    a.glBindVertexArray(gpuDevice.vertexArray);
    // The array buffer binding is not part of the vertex array object, so it has to be bound
    // separately for the upload below.
    a.glBindBuffer(GL_ARRAY_BUFFER, gpuDevice.vertexBuffer);
    a.glBufferSubData(GL_ARRAY_BUFFER, 0, 4 * sizeof(GpuVertex), vertices);
    // Vertices 0, 1, 2 and then 1, 2, 3 form the two triangles; with culling off, their winding
    // does not matter.
    a.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return a.glGetError() == GL_NO_ERROR ? 0 : -1;
}

// Copies the top-left width by height part of the source, or of the back buffer when it is null,
// into BGRA rows rowBytes apart. A size larger than the source is refused, and bytes between the
// end of a row and the next are left as they were.
int GpuReadPixels(GpuTexture* source, uint8_t* bgra, int32_t width, int32_t height, int64_t rowBytes) {
    if (!bgra || width <= 0 || height <= 0 || !Usable()) return -1;
    GpuTexture* t = source ? source : gpuDevice.backBuffer;
    if (!Live(t) || width > t->width || height > t->height || !EnsureFramebuffer(t)) return -1;
    Api& a = gpuDevice.gl;
    while (a.glGetError() != GL_NO_ERROR) {
    }
    a.glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    std::vector<uint8_t>& rgba = gpuDevice.scratch;
    rgba.resize(static_cast<size_t>(width) * height * 4);
    // RGBA bytes are a combination GL accepts for both texture formats, so 4444 pixels arrive
    // widened to 8 bits. The call waits until earlier drawing is finished.
    a.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const bool ok = a.glGetError() == GL_NO_ERROR;
    // Put back whether or not the read worked, so that later draws still go to the target chosen
    // before.
    a.glBindFramebuffer(GL_FRAMEBUFFER, gpuDevice.targetFramebuffer);
    // On failure the caller's buffer is not touched.
    if (ok) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = &rgba[static_cast<size_t>(y) * width * 4];
            uint8_t* dst = bgra + y * rowBytes;
            for (int32_t x = 0; x < width; ++x) {
                dst[x * 4 + 0] = src[x * 4 + 2];
                dst[x * 4 + 1] = src[x * 4 + 1];
                dst[x * 4 + 2] = src[x * 4 + 0];
                dst[x * 4 + 3] = src[x * 4 + 3];
            }
        }
    }
    return ok ? 0 : -1;
}
