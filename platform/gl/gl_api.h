// The OpenGL entry points the GL device uses, loaded at run time from the
// context's own loader (EGL or SDL), so nothing links against a particular
// GL library version. One table per context: entry points may differ
// between contexts of different kinds.
#pragma once

#include <GL/glcorearb.h>

#include <functional>
#include <string>

namespace fw::gl {

// name, type suffix: each entry becomes `PFNGL<TYPE>PROC <name>`.
#define FW_GL_FUNCTIONS(X)                                   \
  X(GetString, GETSTRING)                                    \
  X(GetIntegerv, GETINTEGERV)                                \
  X(GetError, GETERROR)                                      \
  X(Enable, ENABLE)                                          \
  X(Disable, DISABLE)                                        \
  X(Viewport, VIEWPORT)                                      \
  X(Scissor, SCISSOR)                                        \
  X(ClearColor, CLEARCOLOR)                                  \
  X(ClearDepth, CLEARDEPTH)                                  \
  X(Clear, CLEAR)                                            \
  X(ColorMask, COLORMASK)                                    \
  X(DepthMask, DEPTHMASK)                                    \
  X(DepthFunc, DEPTHFUNC)                                    \
  X(CullFace, CULLFACE)                                      \
  X(FrontFace, FRONTFACE)                                    \
  X(BlendFunc, BLENDFUNC)                                    \
  X(PixelStorei, PIXELSTOREI)                                \
  X(ReadPixels, READPIXELS)                                  \
  X(Finish, FINISH)                                          \
  X(Flush, FLUSH)                                            \
  X(DrawElements, DRAWELEMENTS)                              \
  X(DrawArrays, DRAWARRAYS)                                  \
  X(GenTextures, GENTEXTURES)                                \
  X(DeleteTextures, DELETETEXTURES)                          \
  X(BindTexture, BINDTEXTURE)                                \
  X(TexImage2D, TEXIMAGE2D)                                  \
  X(TexSubImage2D, TEXSUBIMAGE2D)                            \
  X(TexParameteri, TEXPARAMETERI)                            \
  X(ActiveTexture, ACTIVETEXTURE)                            \
  X(GenBuffers, GENBUFFERS)                                  \
  X(DeleteBuffers, DELETEBUFFERS)                            \
  X(BindBuffer, BINDBUFFER)                                  \
  X(BufferData, BUFFERDATA)                                  \
  X(CreateShader, CREATESHADER)                              \
  X(DeleteShader, DELETESHADER)                              \
  X(ShaderSource, SHADERSOURCE)                              \
  X(CompileShader, COMPILESHADER)                            \
  X(GetShaderiv, GETSHADERIV)                                \
  X(GetShaderInfoLog, GETSHADERINFOLOG)                      \
  X(CreateProgram, CREATEPROGRAM)                            \
  X(DeleteProgram, DELETEPROGRAM)                            \
  X(AttachShader, ATTACHSHADER)                              \
  X(BindAttribLocation, BINDATTRIBLOCATION)                  \
  X(LinkProgram, LINKPROGRAM)                                \
  X(GetProgramiv, GETPROGRAMIV)                              \
  X(GetProgramInfoLog, GETPROGRAMINFOLOG)                    \
  X(UseProgram, USEPROGRAM)                                  \
  X(GetUniformLocation, GETUNIFORMLOCATION)                  \
  X(Uniform1i, UNIFORM1I)                                    \
  X(Uniform1f, UNIFORM1F)                                    \
  X(Uniform3fv, UNIFORM3FV)                                  \
  X(Uniform4fv, UNIFORM4FV)                                  \
  X(UniformMatrix4fv, UNIFORMMATRIX4FV)                      \
  X(EnableVertexAttribArray, ENABLEVERTEXATTRIBARRAY)        \
  X(DisableVertexAttribArray, DISABLEVERTEXATTRIBARRAY)      \
  X(VertexAttribPointer, VERTEXATTRIBPOINTER)                \
  X(VertexAttrib2f, VERTEXATTRIB2F)                          \
  X(GenFramebuffers, GENFRAMEBUFFERS)                        \
  X(DeleteFramebuffers, DELETEFRAMEBUFFERS)                  \
  X(BindFramebuffer, BINDFRAMEBUFFER)                        \
  X(FramebufferRenderbuffer, FRAMEBUFFERRENDERBUFFER)        \
  X(CheckFramebufferStatus, CHECKFRAMEBUFFERSTATUS)          \
  X(GenRenderbuffers, GENRENDERBUFFERS)                      \
  X(DeleteRenderbuffers, DELETERENDERBUFFERS)                \
  X(BindRenderbuffer, BINDRENDERBUFFER)                      \
  X(RenderbufferStorage, RENDERBUFFERSTORAGE)                \
  X(BlitFramebuffer, BLITFRAMEBUFFER)

// Present only in newer contexts (vertex arrays are mandatory in a core
// profile, reset status is 4.5 or robustness); may be null.
#define FW_GL_OPTIONAL_FUNCTIONS(X) \
  X(GenVertexArrays, GENVERTEXARRAYS) \
  X(DeleteVertexArrays, DELETEVERTEXARRAYS) \
  X(BindVertexArray, BINDVERTEXARRAY) \
  X(GetGraphicsResetStatus, GETGRAPHICSRESETSTATUS) \
  X(GetFramebufferAttachmentParameteriv, GETFRAMEBUFFERATTACHMENTPARAMETERIV)

struct Api {
#define FW_GL_MEMBER(name, type) PFNGL##type##PROC name = nullptr;
  FW_GL_FUNCTIONS(FW_GL_MEMBER)
  FW_GL_OPTIONAL_FUNCTIONS(FW_GL_MEMBER)
#undef FW_GL_MEMBER
};

using ProcLoader = std::function<void*(const char* name)>;

// Fills every entry through `load` ("glClear" and so on). Throws DxError
// naming the first required entry point the context does not offer.
Api LoadApi(const ProcLoader& load);

// The context's major and minor version, from GL_VERSION.
struct Version {
  int major = 0;
  int minor = 0;
};
Version ParseVersion(const char* versionString);

}  // namespace fw::gl
