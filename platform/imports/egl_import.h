// EGL and OpenGL ES 3.0 reached through tables filled when the drawing device is first opened,
// instead of through the dynamic linker at process start: only a drawing mode or GPU layer mode
// asks for the device, and a run without one never maps Mesa. Each table lists every function the
// device calls (platform/egl/gpu_context_egl.cpp opens the libraries through the loader of
// platform/imports/import_table.h); the engine is not linked against either library.
#pragma once

// Must stand before the includes. With it at 0 the EGL header declares the function pointer types
// but not the functions, so a direct call that bypasses the table fails to compile instead of
// asking the linker for the library. It has no effect in a source file that has already included
// the header, because the include guard skips the second reading.
#define EGL_EGL_PROTOTYPES 0
// The same switch for the core OpenGL ES header, under the same rule of order. The extension
// header has a switch of its own and declares no functions unless asked to.
#define GL_GLES_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

// Each row pairs a pointer type with the exact name the library exports, since the name is also
// the string looked up. The list is expanded once for the members and once for the filling, so a
// new row is all a new function needs. A line comment cannot stand between rows: the backslash at
// its end would draw the following rows into the comment.
#define QV_EGL_ENTRIES(X)                                                      \
    X(PFNEGLGETPROCADDRESSPROC, eglGetProcAddress)                               \
    X(PFNEGLGETDISPLAYPROC, eglGetDisplay)                                       \
    X(PFNEGLINITIALIZEPROC, eglInitialize)                                       \
    X(PFNEGLTERMINATEPROC, eglTerminate)                                         \
    X(PFNEGLQUERYSTRINGPROC, eglQueryString)                                     \
    X(PFNEGLBINDAPIPROC, eglBindAPI)                                             \
    X(PFNEGLCHOOSECONFIGPROC, eglChooseConfig)                                   \
    X(PFNEGLCREATECONTEXTPROC, eglCreateContext)                                 \
    X(PFNEGLDESTROYCONTEXTPROC, eglDestroyContext)                               \
    X(PFNEGLMAKECURRENTPROC, eglMakeCurrent)                                     \
    X(PFNEGLGETCURRENTCONTEXTPROC, eglGetCurrentContext)                         \
    X(PFNEGLGETERRORPROC, eglGetError)

// Every row is required: one name that cannot be found fails the whole table. An optional
// extension function listed here would therefore make the load fail wherever it is not offered.
// Rows are also looked up in this order, so the first one not found is the one named in the error.
#define QV_GLES_ENTRIES(X)                                                       \
    X(PFNGLGETSTRINGPROC, glGetString)                                           \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                       \
    X(PFNGLGETERRORPROC, glGetError)                                             \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                       \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                 \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                       \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                         \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                   \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                   \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                       \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                               \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                         \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                               \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                     \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                 \
    X(PFNGLVIEWPORTPROC, glViewport)                                             \
    X(PFNGLCLEARCOLORPROC, glClearColor)                                         \
    X(PFNGLCLEARPROC, glClear)                                                   \
    X(PFNGLENABLEPROC, glEnable)                                                 \
    X(PFNGLDISABLEPROC, glDisable)                                               \
    X(PFNGLBLENDFUNCPROC, glBlendFunc)                                           \
    X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                                   \
    X(PFNGLREADPIXELSPROC, glReadPixels)                                         \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                     \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                     \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                   \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                       \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                             \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                     \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                   \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                       \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                     \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                           \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                   \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                         \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                           \
    X(PFNGLUNIFORM1IVPROC, glUniform1iv)                                         \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                           \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                           \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                           \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                         \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                   \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                         \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                         \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                   \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                               \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                               \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)               \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                       \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                         \
    X(PFNGLGENSAMPLERSPROC, glGenSamplers)                                       \
    X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                                 \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)                                       \
    X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)                           \
    X(PFNGLFINISHPROC, glFinish)

// Turns a row into a member that starts as null: X(PFNGLCLEARPROC, glClear) becomes PFNGLCLEARPROC
// glClear = nullptr; and calling it before a successful Fill would be a call through a null
// pointer.
#define QV_GPU_SLOT(type, name) type name = nullptr;
// Turns the same row into a look-up of "glClear" whose result is cast to PFNGLCLEARPROC and stored
// in the member. The return leaves the function the macro is expanded in, so it fits only a
// function that returns bool and has a callable named take in scope. The type comes from the row,
// not from decltype as in import_entries.h, because with the prototypes switched off there is no
// declaration to take it from.
#define QV_GPU_FILL(type, name) \
    if (!(name = reinterpret_cast<type>(take(#name)))) return false;

// The EGL entries, all taken from the EGL library.
struct EglImportTable {
    // The members are plain pointers, so a filled table can be copied whole, which BindImportTable
    // relies on when it hands its result over.
    QV_EGL_ENTRIES(QV_GPU_SLOT)

    // Fills every entry with take(its name); false at the first one take cannot give.
    template <class Take>
    bool Fill(Take take) {
        // A failure part way leaves the earlier entries set and the later ones null.
        // BindImportTable therefore fills a local table and copies it out only when this returns
        // true; a direct caller must discard the table on false.
        QV_EGL_ENTRIES(QV_GPU_FILL)
        return true;
    }
};

// The OpenGL ES entries: from the GLES library, or where it lacks one, from eglGetProcAddress.
struct GlesImportTable {
    // The pointers hold only while the library they came from stays open, as the table keeps no
    // handle of its own.
    QV_GLES_ENTRIES(QV_GPU_SLOT)

    template <class Take>
    bool Fill(Take take) {
        // The order of sources lies in take, not here: the one BindImportTable passes asks the
        // library first and its fallback only for a name the library lacks. A fallback through
        // eglGetProcAddress needs the EGL table filled before this one. Such a pointer being
        // non-null does not prove that the driver supports the function, so a true result says
        // that each name was resolved, not that each call will work.
        QV_GLES_ENTRIES(QV_GPU_FILL)
        return true;
    }
};

#undef QV_GPU_SLOT
#undef QV_GPU_FILL
