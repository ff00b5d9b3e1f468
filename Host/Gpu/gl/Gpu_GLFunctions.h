// The OpenGL 3.3 core entry points the gl backend calls, loaded once through SDL from the
// context's library into one table (no OpenGL 4 entry point is listed, so none can be called).
#pragma once

// Builds a struct of OpenGL function pointers from a single macro list. The list names each entry
// point once, as a pair of pointer type and member name, and the struct expands it to get one
// member per pair. Members start null and become callable only after Load has run with a GL
// context current, so loading has to come before any call through the table. The debug callback
// stands apart from the list because a context may lack it.
#define GL_GLEXT_PROTOTYPES 0
#include <GL/glcorearb.h>

// Each X(type, name) pairs a function pointer type from glcorearb.h with the GL name less its gl
// prefix, so Clear stands for glClear. The list does nothing by itself: whoever expands it passes
// a macro as X and gets it applied to each pair in turn. It stays defined after this header, so
// other code can walk the same pairs and keep in step with the struct. The list is one logical
// line joined by backslashes: a new entry needs one unless it is last, and a // comment inside
// would swallow the entries after it.
#define ZK_GL_FUNCTIONS(X)                                                              \
    X(PFNGLGETSTRINGPROC, GetString)                                                    \
    X(PFNGLGETSTRINGIPROC, GetStringi)                                                  \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                \
    X(PFNGLGETFLOATVPROC, GetFloatv)                                                    \
    X(PFNGLGETERRORPROC, GetError)                                                      \
    X(PFNGLENABLEPROC, Enable)                                                          \
    X(PFNGLDISABLEPROC, Disable)                                                        \
    X(PFNGLVIEWPORTPROC, Viewport)                                                      \
    X(PFNGLSCISSORPROC, Scissor)                                                        \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                    \
    X(PFNGLBLENDEQUATIONPROC, BlendEquation)                                            \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                                  \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                    \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                    \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                    \
    X(PFNGLDEPTHRANGEPROC, DepthRange)                                                  \
    X(PFNGLSTENCILFUNCPROC, StencilFunc)                                                \
    X(PFNGLSTENCILMASKPROC, StencilMask)                                                \
    X(PFNGLSTENCILOPPROC, StencilOp)                                                    \
    X(PFNGLPOLYGONMODEPROC, PolygonMode)                                                \
    X(PFNGLFRONTFACEPROC, FrontFace)                                                    \
    X(PFNGLCULLFACEPROC, CullFace)                                                      \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                          \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                  \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                            \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                            \
    X(PFNGLGETTEXIMAGEPROC, GetTexImage)                                                \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                            \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                        \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                  \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                        \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                              \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                        \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                          \
    X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                                                \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                                  \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                      \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                      \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                \
    X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, RenderbufferStorageMultisample)          \
    X(PFNGLGETRENDERBUFFERPARAMETERIVPROC, GetRenderbufferParameteriv)                  \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                        \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                  \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                  \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                            \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                  \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                  \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                            \
    X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange)                                          \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                                \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                        \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                  \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                        \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                        \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, VertexAttribIPointer)                              \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                  \
    X(PFNGLCREATESHADERPROC, CreateShader)                                              \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                              \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                            \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                      \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                              \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                            \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                              \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                              \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                    \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                            \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                  \
    X(PFNGLGETACTIVEATTRIBPROC, GetActiveAttrib)                                        \
    X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)                                    \
    X(PFNGLGETACTIVEUNIFORMPROC, GetActiveUniform)                                      \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                  \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                    \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                    \
    X(PFNGLUNIFORM1IVPROC, Uniform1iv)                                                  \
    X(PFNGLUNIFORM2IVPROC, Uniform2iv)                                                  \
    X(PFNGLUNIFORM3IVPROC, Uniform3iv)                                                  \
    X(PFNGLUNIFORM4IVPROC, Uniform4iv)                                                  \
    X(PFNGLUNIFORM1UIVPROC, Uniform1uiv)                                                \
    X(PFNGLUNIFORM2UIVPROC, Uniform2uiv)                                                \
    X(PFNGLUNIFORM3UIVPROC, Uniform3uiv)                                                \
    X(PFNGLUNIFORM4UIVPROC, Uniform4uiv)                                                \
    X(PFNGLUNIFORM1FVPROC, Uniform1fv)                                                  \
    X(PFNGLUNIFORM2FVPROC, Uniform2fv)                                                  \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv)                                                  \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                                  \
    X(PFNGLUNIFORMMATRIX2FVPROC, UniformMatrix2fv)                                      \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv)                                      \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                                      \
    X(PFNGLGENSAMPLERSPROC, GenSamplers)                                                \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                                          \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                                \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                                    \
    X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf)                                    \
    X(PFNGLCLEARBUFFERFVPROC, ClearBufferfv)                                            \
    X(PFNGLCLEARBUFFERFIPROC, ClearBufferfi)                                            \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                  \
    X(PFNGLCLEARPROC, Clear)                                                            \
    X(PFNGLFLUSHPROC, Flush)                                                            \
    X(PFNGLFENCESYNCPROC, FenceSync)                                                    \
    X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync)                                          \
    X(PFNGLDELETESYNCPROC, DeleteSync)                                                  \
    X(PFNGLFINISHPROC, Finish)

namespace gpu::gl {
// A plain table of pointers that owns nothing, so a copy holds the same addresses and destroying
// one releases nothing. Calling through a member that is still null is undefined behaviour, so a
// table whose Load returned false must not be used as if it were complete. On some platforms,
// Windows among them, the addresses GL hands out belong to the context that was current when they
// were fetched, so a table should be used with the context it was loaded from.
// DebugMessageCallback can be null even in a loaded table and has to be tested before use.
struct Functions {
// Turns one pair into a member declaration: X(PFNGLCLEARPROC, Clear) becomes PFNGLCLEARPROC Clear
// = nullptr; and is then called as a member, without the gl prefix. The semicolon belongs to the
// macro because the list puts no separator between its entries. The null initialiser gives a table
// that was never loaded a known state instead of stray addresses.
#define ZK_GL_DECLARE(type, name) type name = nullptr;
    // Declares the members in list order, so adding, removing or moving a pair changes the
    // struct's layout and everything that includes this header must be rebuilt. A name listed
    // twice fails to compile here as a duplicate member. A pair with the wrong pointer type may
    // still compile, and calls would then go through the wrong signature, so the two halves of an
    // entry must be checked against each other. The helper macro is undefined straight after,
    // which keeps it out of the files that include this one.
    ZK_GL_FUNCTIONS(ZK_GL_DECLARE)
#undef ZK_GL_DECLARE
    PFNGLDEBUGMESSAGECALLBACKPROC DebugMessageCallback = nullptr;  // GL_KHR_debug, when listed
    // Loads every entry point from the current context; false when one is missing.
    bool Load(const char** missing);
};
}  // namespace gpu::gl
